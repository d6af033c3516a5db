/*
 * Converts a valve gateway's configuration between its key=value text lines and TGWCtrl_Info, and
 * between that record and its settings dialog's fields. ParseGWCtrlCfg reads required integers,
 * stopping with false when any CfgRequiredInt fails, along with optional integers with defaults,
 * texts and the handshake key; WriteGWCtrlCfg writes keys back. GWCtrlDialogLoad and
 * GWCtrlDialogSave copy the dialog's subset of fields, and WriteGWCtrlDialogCfg stores a saved
 * record. Two helpers put lower bounds on the timeout and retry interval.
 */
#include "gateways/valve/gwctrldef.h"

#include "common/cfgtext.h"
#include "common/commonfunc.h"
#include "link/handshake.h"

QString IntConvertErrorText(const QString& value) {
    return QStringLiteral("'%1' 不是有效的整数").arg(value);
}

// conversionError is written only for queryinv; any other failed required key returns false with
// it untouched, and info may already be partly filled.
bool ParseGWCtrlCfg(const QStringList& lines, TGWCtrl_Info& info,
                    const std::array<uint8_t, 8>& defaultKey, QString* conversionError) {
    if (!CfgRequiredInt(lines, "MAINID", info.Mainid)) return false;
    if (!CfgRequiredInt(lines, "PARENTID", info.Parentid)) return false;
    info.ServerListIP = CfgText(lines, "ServerListIP");
    if (!CfgRequiredInt(lines, "ServerListPort", info.ServerListPort)) return false;
    CfgOptionalInt(lines, "CommProt", info.CommProt, 0);
    if (!CfgRequiredInt(lines, "Mastertmo", info.Mastertmo)) return false;
    CfgOptionalInt(lines, "encrymode", info.加密方式, 0);
    CfgOptionalInt(lines, "MastertmoCntDisc", info.MastertmoCntDisc, 50);
    CfgOptionalInt(lines, "MasterRTUPort", info.MasterRTUPort, 9696);
    if (!CfgRequiredInt(lines, "Slavetmo", info.TCPIP通讯超时)) return false;
    if (!CfgRequiredInt(lines, "Recntinv", info.重试连接超时)) return false;
    info.群控网关说明 = CfgText(lines, "ModMemo");
    CfgOptionalInt(lines, "IMGINDEX", info.Imgindex, 1);
    // WorkState is not read from the text; it is -1 after every successful parse.
    info.WorkState = -1;
    CfgOptionalInt(lines, "TransMode", info.TransMode, 0);
    CfgOptionalInt(lines, "SlaveSersh", info.SlaveSersh, 1);
    CfgOptionalInt(lines, "SlaveSershtmo", info.SlaveSershtmo, 1000);
    HandshakeKeyFromCfgText(CfgText(lines, "SlaveSershKey"), info.SlaveSerSHkey, defaultKey);
    info.数据库类型 = CfgText(lines, "SqlType");
    info.网关IP = CfgText(lines, "Cli_ConnectHost");
    const QString queryinv = CfgText(lines, "queryinv");
    // queryinv goes through TryTextToInt rather than CfgRequiredInt so that the bad text can be
    // named: 'abc' gives IntConvertErrorText("abc").
    if (!TryTextToInt(queryinv, info.总轮询间隔)) {
        if (conversionError) *conversionError = IntConvertErrorText(queryinv);
        return false;
    }
    if (!CfgRequiredInt(lines, "Cli_ConnectPort", info.网关端口)) return false;
    info.数据库用户名 = CfgText(lines, "sqluser");
    info.数据库口令 = CfgText(lines, "sqlpwd");
    info.数据库名称 = CfgText(lines, "dbname");
    CfgOptionalInt(lines, "DBIsolation", info.数据库隔离级别, 0);
    CfgOptionalInt(lines, "resetcntcount", info.重置数据库连接阀值, 1000);
    return true;
}

void WriteGWCtrlCfg(const TGWCtrl_Info& info, QStringList& lines) {
    CfgSetInt(lines, "MAINID", info.Mainid);
    CfgSetInt(lines, "PARENTID", info.Parentid);
    CfgSetText(lines, "ServerListIP", info.ServerListIP);
    CfgSetInt(lines, "ServerListPort", info.ServerListPort);
    CfgSetInt(lines, "CommProt", info.CommProt);
    CfgSetInt(lines, "Mastertmo", info.Mastertmo);
    CfgSetInt(lines, "MastertmoCntDisc", info.MastertmoCntDisc);
    CfgSetInt(lines, "encrymode", info.加密方式);
    CfgSetInt(lines, "MasterRTUPort", info.MasterRTUPort);
    CfgSetInt(lines, "Slavetmo", info.TCPIP通讯超时);
    CfgSetInt(lines, "Recntinv", info.重试连接超时);
    CfgSetInt(lines, "queryinv", info.总轮询间隔);
    CfgSetText(lines, "ModMemo", info.群控网关说明);
    CfgSetInt(lines, "TransMode", info.TransMode);
    CfgSetInt(lines, "SlaveSersh", info.SlaveSersh);
    CfgSetInt(lines, "SlaveSershtmo", info.SlaveSershtmo);
    CfgSetText(lines, "SlaveSershKey", HandshakeKeyText(info.SlaveSerSHkey));
    CfgSetText(lines, "SqlType", info.数据库类型);
    CfgSetText(lines, "Cli_ConnectHost", info.网关IP);
    CfgSetInt(lines, "Cli_ConnectPort", info.网关端口);
    CfgSetText(lines, "sqluser", info.数据库用户名);
    CfgSetText(lines, "sqlpwd", info.数据库口令);
    CfgSetText(lines, "dbname", info.数据库名称);
    CfgSetInt(lines, "DBIsolation", info.数据库隔离级别);
    CfgSetInt(lines, "resetcntcount", info.重置数据库连接阀值);
}

TGWCtrlDialogInputs GWCtrlDialogLoad(const TGWCtrl_Info& info) {
    TGWCtrlDialogInputs in;
    in.网关IP = info.网关IP;
    in.网关端口 = info.网关端口;
    in.TCPIP通讯超时 = info.TCPIP通讯超时;
    in.重试连接超时 = info.重试连接超时;
    in.总轮询间隔 = info.总轮询间隔;
    in.群控网关说明 = info.群控网关说明;
    in.数据库用户名 = info.数据库用户名;
    in.数据库口令 = info.数据库口令;
    in.数据库名称 = info.数据库名称;
    return in;
}

// Only Mainid and Parentid come from the loaded record and only the dialog's fields come from in;
// the listed counters and ports are zero, so writing the result stores zeros for them.
TGWCtrl_Info GWCtrlDialogSave(const TGWCtrl_Info& loaded, const TGWCtrlDialogInputs& in) {
    TGWCtrl_Info out;
    out.MastertmoCntDisc = 0;
    out.MasterRTUPort = 0;
    out.WorkState = 0;
    out.Imgindex = 0;
    out.SlaveSersh = 0;
    out.SlaveSershtmo = 0;
    out.重置数据库连接阀值 = 0;
    out.Mainid = loaded.Mainid;
    out.Parentid = loaded.Parentid;
    out.网关IP = in.网关IP;
    out.网关端口 = in.网关端口;
    out.TCPIP通讯超时 = in.TCPIP通讯超时;
    out.重试连接超时 = in.重试连接超时;
    out.总轮询间隔 = in.总轮询间隔;
    out.群控网关说明 = in.群控网关说明;
    out.数据库用户名 = in.数据库用户名;
    out.数据库口令 = in.数据库口令;
    out.数据库名称 = in.数据库名称;
    return out;
}

// The empty key must be set after WriteGWCtrlCfg, or the key text it wrote would remain.
void WriteGWCtrlDialogCfg(const TGWCtrl_Info& saved, QStringList& lines) {
    WriteGWCtrlCfg(saved, lines);
    // The dialog's record holds no key: its text is empty and reads back as the default.
    CfgSetText(lines, "SlaveSershKey", QString());
}

int GWCommTimeout(const TGWCtrl_Info& info) {
    // A zero or negative timeout falls back to 1000: 0 gives 1000 and 250 gives 250.
    return info.TCPIP通讯超时 > 0 ? info.TCPIP通讯超时 : 1000;
}

int GWRetryInterval(const TGWCtrl_Info& info) {
    // The retry interval never drops below 100: 40 gives 100 and 500 gives 500.
    return info.重试连接超时 >= 100 ? info.重试连接超时 : 100;
}
