/*
 * Maps the valve gateway configuration to name=value lines through one row table that serves both
 * parsing and writing, and derives what the settings dialog loads and saves.
 * ParseValveGatewayConfig reads the rows in table order and stops at the first failing one;
 * WriteValveGatewayConfig writes the same rows back. The dialog functions copy a subset of fields
 * in and out, and the two time-out helpers clamp values before the link uses them.
 */
#include "gateways/valve/valvegatewayconfig.h"

#include "common/cfgtable.h"
#include "common/commonfunc.h"

QString IntConvertErrorText(const QString& value) {
    return QStringLiteral("'%1' 不是有效的整数").arg(value);
}

namespace {

using C = ValveGatewayConfig;

// Not read as the other whole numbers: a missing or non-numeric value is a conversion error.
bool ReadPollInterval(const QStringList& lines, const CfgRow<C>& row, C& info,
                      const CfgReadContext& /*context*/) {
    // Fails, and so stops the read, when queryinv is absent or not a whole number;
    // ParseValveGatewayConfig recognises this reader to report the conversion error.
    return TryTextToInt(CfgText(lines, row.key), info.pollIntervalMs);
}

// In the order the keys are written; a missing required key stops the read.
constexpr CfgRow<C> kRows[] = {
    CfgRequired<C, &C::mainid>("MAINID"),
    CfgRequired<C, &C::parentid>("PARENTID"),
    CfgString<C, &C::serverListIp>("ServerListIP"),
    CfgRequired<C, &C::serverListPort>("ServerListPort"),
    CfgNumber<C, &C::commProt>("CommProt", 0),
    CfgRequired<C, &C::mastertmo>("Mastertmo"),
    CfgNumber<C, &C::mastertmoCntDisc>("MastertmoCntDisc", 50),
    CfgNumber<C, &C::encryptMode>("encrymode", 0),
    CfgNumber<C, &C::masterRtuPort>("MasterRTUPort", 9696),
    CfgRequired<C, &C::commTimeoutMs>("Slavetmo", "ms"),
    CfgRequired<C, &C::retryIntervalMs>("Recntinv", "ms"),
    CfgRequired<C, &C::pollIntervalMs>("queryinv", "ms")
        .readBy(&ReadPollInterval)
        .readJustBefore("Cli_ConnectPort"),
    CfgString<C, &C::description>("ModMemo"),
    CfgNumber<C, &C::imgindex>("IMGINDEX", 1).notWritten(),
    CfgNumber<C, &C::transMode>("TransMode", 0),
    CfgNumber<C, &C::slaveSersh>("SlaveSersh", 1),
    CfgNumber<C, &C::slaveSershtmo>("SlaveSershtmo", 1000, "ms"),
    CfgHandshakeKey<C>(),
    CfgString<C, &C::dbType>("SqlType"),
    CfgString<C, &C::gatewayHost>("Cli_ConnectHost"),
    CfgRequired<C, &C::gatewayPort>("Cli_ConnectPort"),
    CfgString<C, &C::dbUser>("sqluser"),
    CfgString<C, &C::dbPassword>("sqlpwd"),
    CfgString<C, &C::dbName>("dbname"),
    CfgNumber<C, &C::dbIsolation>("DBIsolation", 0),
    CfgNumber<C, &C::dbResetThreshold>("resetcntcount", 1000),
};

}  // namespace

std::span<const CfgRow<ValveGatewayConfig>> ValveGatewayCfgTable() {
    return kRows;
}

bool ParseValveGatewayConfig(const QStringList& lines, ValveGatewayConfig& info,
                             const std::array<uint8_t, 8>& defaultKey, QString* conversionError) {
    // failed is null when every row was read; otherwise it points at the row that stopped the
    // read.
    const CfgRow<C>* failed =
        CfgReadTable(ValveGatewayCfgTable(), lines, info, CfgReadContext{defaultKey});
    if (failed) {
        // Only a failure of the queryinv row fills conversionError, with the text as it stands in
        // the lines; other failures return false with no text.
        if (failed->read == &ReadPollInterval && conversionError)
            *conversionError = IntConvertErrorText(CfgText(lines, failed->key));
        return false;
    }
    // workState is set only on a complete read; a failed parse leaves it as the caller had it.
    info.workState = -1;
    return true;
}

void WriteValveGatewayConfig(const ValveGatewayConfig& info, QStringList& lines) {
    CfgWriteTable(ValveGatewayCfgTable(), info, lines);
}

ValveGatewayDialogInputs ValveGatewayDialogLoad(const ValveGatewayConfig& info) {
    ValveGatewayDialogInputs in;
    // Only these nine fields reach the dialog; everything else in the saved record comes from
    // ValveGatewayDialogSave.
    in.gatewayHost = info.gatewayHost;
    in.gatewayPort = info.gatewayPort;
    in.commTimeoutMs = info.commTimeoutMs;
    in.retryIntervalMs = info.retryIntervalMs;
    in.pollIntervalMs = info.pollIntervalMs;
    in.description = info.description;
    in.dbUser = info.dbUser;
    in.dbPassword = info.dbPassword;
    in.dbName = info.dbName;
    return in;
}

ValveGatewayConfig ValveGatewayDialogSave(const ValveGatewayConfig& loaded,
                                          const ValveGatewayDialogInputs& in) {
    ValveGatewayConfig out;
    // Zeroed explicitly so that member defaults such as dbResetThreshold's 1000 do not survive
    // into the saved record.
    out.mastertmoCntDisc = 0;
    out.masterRtuPort = 0;
    out.workState = 0;
    out.imgindex = 0;
    out.slaveSersh = 0;
    out.slaveSershtmo = 0;
    out.dbResetThreshold = 0;
    // Only the identity fields are taken from the loaded record.
    out.mainid = loaded.mainid;
    out.parentid = loaded.parentid;
    out.gatewayHost = in.gatewayHost;
    out.gatewayPort = in.gatewayPort;
    out.commTimeoutMs = in.commTimeoutMs;
    out.retryIntervalMs = in.retryIntervalMs;
    out.pollIntervalMs = in.pollIntervalMs;
    out.description = in.description;
    out.dbUser = in.dbUser;
    out.dbPassword = in.dbPassword;
    out.dbName = in.dbName;
    return out;
}

void WriteValveGatewayDialogConfig(const ValveGatewayConfig& saved, QStringList& lines) {
    WriteValveGatewayConfig(saved, lines);
    // The dialog's record holds no key: its text is empty and reads back as the default.
    CfgSetText(lines, "SlaveSershKey", QString());
}

int ValveGatewayCommTimeout(const ValveGatewayConfig& info) {
    // Example: 0 or -5 gives 1000; 250 stays 250.
    return info.commTimeoutMs > 0 ? info.commTimeoutMs : 1000;
}

int ValveGatewayRetryInterval(const ValveGatewayConfig& info) {
    // Example: 50 gives 100; 100 and 2000 stay as they are.
    return info.retryIntervalMs >= 100 ? info.retryIntervalMs : 100;
}
