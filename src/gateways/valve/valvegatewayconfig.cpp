#include "gateways/valve/valvegatewayconfig.h"

#include "common/cfgtable.h"
#include "common/commonfunc.h"

QString IntConvertErrorText(const QString& value) {
    return QStringLiteral("'%1' 不是有效的整数").arg(value);
}

namespace {

using C = ValveGatewayConfig;

// Not read as the other whole numbers: a missing or non-numeric value is a conversion error.
bool readPollInterval(const QStringList& lines, const CfgRow<C>& row, C& info,
                      const CfgReadContext& /*context*/) {
    return TryTextToInt(CfgText(lines, row.key), info.PollIntervalMs);
}

// In the order the keys are written; a missing required key stops the read.
constexpr CfgRow<C> kRows[] = {
    CfgRequired<C, &C::Mainid>("MAINID"),
    CfgRequired<C, &C::Parentid>("PARENTID"),
    CfgString<C, &C::ServerListIP>("ServerListIP"),
    CfgRequired<C, &C::ServerListPort>("ServerListPort"),
    CfgNumber<C, &C::CommProt>("CommProt", 0),
    CfgRequired<C, &C::Mastertmo>("Mastertmo"),
    CfgNumber<C, &C::MastertmoCntDisc>("MastertmoCntDisc", 50),
    CfgNumber<C, &C::EncryptMode>("encrymode", 0),
    CfgNumber<C, &C::MasterRTUPort>("MasterRTUPort", 9696),
    CfgRequired<C, &C::CommTimeoutMs>("Slavetmo", "ms"),
    CfgRequired<C, &C::RetryIntervalMs>("Recntinv", "ms"),
    CfgRequired<C, &C::PollIntervalMs>("queryinv", "ms")
        .readBy(&readPollInterval)
        .readJustBefore("Cli_ConnectPort"),
    CfgString<C, &C::Description>("ModMemo"),
    CfgNumber<C, &C::Imgindex>("IMGINDEX", 1).notWritten(),
    CfgNumber<C, &C::TransMode>("TransMode", 0),
    CfgNumber<C, &C::SlaveSersh>("SlaveSersh", 1),
    CfgNumber<C, &C::SlaveSershtmo>("SlaveSershtmo", 1000, "ms"),
    CfgHandshakeKey<C>(),
    CfgString<C, &C::DbType>("SqlType"),
    CfgString<C, &C::GatewayHost>("Cli_ConnectHost"),
    CfgRequired<C, &C::GatewayPort>("Cli_ConnectPort"),
    CfgString<C, &C::DbUser>("sqluser"),
    CfgString<C, &C::DbPassword>("sqlpwd"),
    CfgString<C, &C::DbName>("dbname"),
    CfgNumber<C, &C::DbIsolation>("DBIsolation", 0),
    CfgNumber<C, &C::DbResetThreshold>("resetcntcount", 1000),
};

}  // namespace

std::span<const CfgRow<ValveGatewayConfig>> ValveGatewayCfgTable() {
    return kRows;
}

bool ParseValveGatewayConfig(const QStringList& lines, ValveGatewayConfig& info,
                             const std::array<uint8_t, 8>& defaultKey, QString* conversionError) {
    const CfgRow<C>* failed =
        CfgReadTable(ValveGatewayCfgTable(), lines, info, CfgReadContext{defaultKey});
    if (failed) {
        if (failed->read == &readPollInterval && conversionError)
            *conversionError = IntConvertErrorText(CfgText(lines, failed->key));
        return false;
    }
    info.WorkState = -1;
    return true;
}

void WriteValveGatewayConfig(const ValveGatewayConfig& info, QStringList& lines) {
    CfgWriteTable(ValveGatewayCfgTable(), info, lines);
}

ValveGatewayDialogInputs ValveGatewayDialogLoad(const ValveGatewayConfig& info) {
    ValveGatewayDialogInputs in;
    in.GatewayHost = info.GatewayHost;
    in.GatewayPort = info.GatewayPort;
    in.CommTimeoutMs = info.CommTimeoutMs;
    in.RetryIntervalMs = info.RetryIntervalMs;
    in.PollIntervalMs = info.PollIntervalMs;
    in.Description = info.Description;
    in.DbUser = info.DbUser;
    in.DbPassword = info.DbPassword;
    in.DbName = info.DbName;
    return in;
}

ValveGatewayConfig ValveGatewayDialogSave(const ValveGatewayConfig& loaded,
                                          const ValveGatewayDialogInputs& in) {
    ValveGatewayConfig out;
    out.MastertmoCntDisc = 0;
    out.MasterRTUPort = 0;
    out.WorkState = 0;
    out.Imgindex = 0;
    out.SlaveSersh = 0;
    out.SlaveSershtmo = 0;
    out.DbResetThreshold = 0;
    out.Mainid = loaded.Mainid;
    out.Parentid = loaded.Parentid;
    out.GatewayHost = in.GatewayHost;
    out.GatewayPort = in.GatewayPort;
    out.CommTimeoutMs = in.CommTimeoutMs;
    out.RetryIntervalMs = in.RetryIntervalMs;
    out.PollIntervalMs = in.PollIntervalMs;
    out.Description = in.Description;
    out.DbUser = in.DbUser;
    out.DbPassword = in.DbPassword;
    out.DbName = in.DbName;
    return out;
}

void WriteValveGatewayDialogConfig(const ValveGatewayConfig& saved, QStringList& lines) {
    WriteValveGatewayConfig(saved, lines);
    // The dialog's record holds no key: its text is empty and reads back as the default.
    CfgSetText(lines, "SlaveSershKey", QString());
}

int ValveGatewayCommTimeout(const ValveGatewayConfig& info) {
    return info.CommTimeoutMs > 0 ? info.CommTimeoutMs : 1000;
}

int ValveGatewayRetryInterval(const ValveGatewayConfig& info) {
    return info.RetryIntervalMs >= 100 ? info.RetryIntervalMs : 100;
}
