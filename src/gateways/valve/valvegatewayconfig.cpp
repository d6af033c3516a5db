#include "gateways/valve/valvegatewayconfig.h"

#include "common/cfgtext.h"
#include "common/commonfunc.h"
#include "link/handshake.h"

QString IntConvertErrorText(const QString& value) {
    return QStringLiteral("'%1' 不是有效的整数").arg(value);
}

bool ParseValveGatewayConfig(const QStringList& lines, ValveGatewayConfig& info,
                             const std::array<uint8_t, 8>& defaultKey, QString* conversionError) {
    if (!CfgRequiredInt(lines, "MAINID", info.Mainid)) return false;
    if (!CfgRequiredInt(lines, "PARENTID", info.Parentid)) return false;
    info.ServerListIP = CfgText(lines, "ServerListIP");
    if (!CfgRequiredInt(lines, "ServerListPort", info.ServerListPort)) return false;
    CfgOptionalInt(lines, "CommProt", info.CommProt, 0);
    if (!CfgRequiredInt(lines, "Mastertmo", info.Mastertmo)) return false;
    CfgOptionalInt(lines, "encrymode", info.EncryptMode, 0);
    CfgOptionalInt(lines, "MastertmoCntDisc", info.MastertmoCntDisc, 50);
    CfgOptionalInt(lines, "MasterRTUPort", info.MasterRTUPort, 9696);
    if (!CfgRequiredInt(lines, "Slavetmo", info.CommTimeoutMs)) return false;
    if (!CfgRequiredInt(lines, "Recntinv", info.RetryIntervalMs)) return false;
    info.Description = CfgText(lines, "ModMemo");
    CfgOptionalInt(lines, "IMGINDEX", info.Imgindex, 1);
    info.WorkState = -1;
    CfgOptionalInt(lines, "TransMode", info.TransMode, 0);
    CfgOptionalInt(lines, "SlaveSersh", info.SlaveSersh, 1);
    CfgOptionalInt(lines, "SlaveSershtmo", info.SlaveSershtmo, 1000);
    HandshakeKeyFromCfgText(CfgText(lines, "SlaveSershKey"), info.SlaveSerSHkey, defaultKey);
    info.DbType = CfgText(lines, "SqlType");
    info.GatewayHost = CfgText(lines, "Cli_ConnectHost");
    const QString queryinv = CfgText(lines, "queryinv");
    if (!TryTextToInt(queryinv, info.PollIntervalMs)) {
        if (conversionError) *conversionError = IntConvertErrorText(queryinv);
        return false;
    }
    if (!CfgRequiredInt(lines, "Cli_ConnectPort", info.GatewayPort)) return false;
    info.DbUser = CfgText(lines, "sqluser");
    info.DbPassword = CfgText(lines, "sqlpwd");
    info.DbName = CfgText(lines, "dbname");
    CfgOptionalInt(lines, "DBIsolation", info.DbIsolation, 0);
    CfgOptionalInt(lines, "resetcntcount", info.DbResetThreshold, 1000);
    return true;
}

void WriteValveGatewayConfig(const ValveGatewayConfig& info, QStringList& lines) {
    CfgSetInt(lines, "MAINID", info.Mainid);
    CfgSetInt(lines, "PARENTID", info.Parentid);
    CfgSetText(lines, "ServerListIP", info.ServerListIP);
    CfgSetInt(lines, "ServerListPort", info.ServerListPort);
    CfgSetInt(lines, "CommProt", info.CommProt);
    CfgSetInt(lines, "Mastertmo", info.Mastertmo);
    CfgSetInt(lines, "MastertmoCntDisc", info.MastertmoCntDisc);
    CfgSetInt(lines, "encrymode", info.EncryptMode);
    CfgSetInt(lines, "MasterRTUPort", info.MasterRTUPort);
    CfgSetInt(lines, "Slavetmo", info.CommTimeoutMs);
    CfgSetInt(lines, "Recntinv", info.RetryIntervalMs);
    CfgSetInt(lines, "queryinv", info.PollIntervalMs);
    CfgSetText(lines, "ModMemo", info.Description);
    CfgSetInt(lines, "TransMode", info.TransMode);
    CfgSetInt(lines, "SlaveSersh", info.SlaveSersh);
    CfgSetInt(lines, "SlaveSershtmo", info.SlaveSershtmo);
    CfgSetText(lines, "SlaveSershKey", HandshakeKeyText(info.SlaveSerSHkey));
    CfgSetText(lines, "SqlType", info.DbType);
    CfgSetText(lines, "Cli_ConnectHost", info.GatewayHost);
    CfgSetInt(lines, "Cli_ConnectPort", info.GatewayPort);
    CfgSetText(lines, "sqluser", info.DbUser);
    CfgSetText(lines, "sqlpwd", info.DbPassword);
    CfgSetText(lines, "dbname", info.DbName);
    CfgSetInt(lines, "DBIsolation", info.DbIsolation);
    CfgSetInt(lines, "resetcntcount", info.DbResetThreshold);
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
