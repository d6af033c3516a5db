#include "gateways/modbus/modbusgatewayconfig.h"

#include "common/cfgtext.h"
#include "common/commonfunc.h"
#include "link/handshake.h"

namespace {
void setIfNeeded(QStringList& lines, const char* key, int value, int def) {
    if (value != def || !CfgText(lines, key).isEmpty()) CfgSetInt(lines, key, value);
}
}  // namespace

bool ParseOrvaneCfg(const QStringList& lines, ModbusGatewayConfig& info,
                    const std::array<uint8_t, 8>& defaultKey) {
    info.WorkState = -1;
    if (!CfgRequiredInt(lines, "MAINID", info.Mainid)) return false;
    if (!CfgRequiredInt(lines, "PARENTID", info.Parentid)) return false;
    info.MasterListIP = CfgText(lines, "MasterListIP");
    if (!CfgRequiredInt(lines, "MasterListPort", info.MasterListPort)) return false;
    if (!CfgRequiredInt(lines, "Mastertmo", info.Mastertmo)) return false;
    CfgOptionalInt(lines, "MasterAuth", info.MasterAuth, 0);
    CfgOptionalInt(lines, "MastertmoCntDisc", info.MastertmoCntDisc, 50);
    if (!CfgRequiredInt(lines, "MasterProt", info.MasterProt)) return false;
    CfgOptionalInt(lines, "MasterAuth", info.MasterAuth, 0);
    CfgOptionalInt(lines, "MasterENRTU", info.MasterENRTU, 0);
    CfgOptionalInt(lines, "MasterRTUPort", info.MasterRTUPort, 9696);
    info.SlaveListIP = CfgText(lines, "SlaveListIP");
    if (!CfgRequiredInt(lines, "SlaveListPort", info.SlaveListPort)) return false;
    if (!CfgRequiredInt(lines, "Slavetmo", info.Slavetmo)) return false;
    if (!CfgRequiredInt(lines, "SlaveGRP", info.SlaveGRP)) return false;
    info.OrvaneMemo = CfgText(lines, "ModMemo");
    CfgOptionalInt(lines, "IMGINDEX", info.Imgindex, 1);
    CfgOptionalInt(lines, "TransMode", info.TransMode, 0);
    CfgOptionalInt(lines, "IDAuth", info.IDAuth, 0);
    CfgOptionalInt(lines, "SlaveResptmo", info.SlaveResptmo, 100);
    CfgOptionalInt(lines, "SlaveWFidResptmo", info.SlaveWFidResptmo, 300);
    CfgOptionalInt(lines, "SlaveSersh", info.SlaveSersh, 1);
    CfgOptionalInt(lines, "SlaveSershtmo", info.SlaveSershtmo, 1000);
    CfgOptionalInt(lines, "SlavePollMax", info.SlavePollMax,
                   ModbusGatewayConfig::kDefaultSlavePollMax);
    CfgOptionalInt(lines, "MasterPollMax", info.MasterPollMax,
                   ModbusGatewayConfig::kDefaultMasterPollMax);
    CfgOptionalInt(lines, "SlavePollIdle", info.SlavePollIdle,
                   ModbusGatewayConfig::kDefaultSlavePollIdle);
    CfgOptionalInt(lines, "MasterMissWait", info.MasterMissWait,
                   ModbusGatewayConfig::kDefaultMasterMissWait);
    info.MasterMissWait = info.MasterMissWait != 0 ? 1 : 0;
    CfgOptionalInt(lines, "UnRegDevMax", info.UnRegDevMax, 10000);
    if (info.UnRegDevMax < 1) info.UnRegDevMax = 10000;

    HandshakeKeyFromCfgText(CfgText(lines, "SlaveSershKey"), info.SlaveSerSHkey, defaultKey);
    return true;
}

void WriteOrvaneCfg(const ModbusGatewayConfig& info, QStringList& lines) {
    CfgSetInt(lines, "MAINID", info.Mainid);
    CfgSetInt(lines, "PARENTID", info.Parentid);
    CfgSetText(lines, "MasterListIP", info.MasterListIP);
    CfgSetInt(lines, "MasterListPort", info.MasterListPort);
    CfgSetInt(lines, "Mastertmo", info.Mastertmo);
    CfgSetInt(lines, "MastertmoCntDisc", info.MastertmoCntDisc);
    CfgSetInt(lines, "MasterProt", info.MasterProt);
    CfgSetInt(lines, "MasterAuth", info.MasterAuth);
    CfgSetInt(lines, "MasterENRTU", info.MasterENRTU);
    CfgSetInt(lines, "MasterRTUPort", info.MasterRTUPort);
    CfgSetText(lines, "SlaveListIP", info.SlaveListIP);
    CfgSetInt(lines, "SlaveListPort", info.SlaveListPort);
    CfgSetInt(lines, "Slavetmo", info.Slavetmo);
    CfgSetInt(lines, "SlaveGRP", info.SlaveGRP);
    CfgSetInt(lines, "SlaveResptmo", info.SlaveResptmo);
    CfgSetInt(lines, "SlaveWFidResptmo", info.SlaveWFidResptmo);
    CfgSetText(lines, "ModMemo", info.OrvaneMemo);
    CfgSetInt(lines, "TransMode", info.TransMode);
    CfgSetInt(lines, "IDAuth", info.IDAuth);
    CfgSetInt(lines, "SlaveSersh", info.SlaveSersh);
    CfgSetInt(lines, "SlaveSershtmo", info.SlaveSershtmo);
    CfgSetText(lines, "SlaveSershKey", HandshakeKeyText(info.SlaveSerSHkey));
    // Added later than the keys above: a stored text without them stays as it was unless a
    // value differs from its default.
    setIfNeeded(lines, "SlavePollMax", info.SlavePollMax,
                ModbusGatewayConfig::kDefaultSlavePollMax);
    setIfNeeded(lines, "MasterPollMax", info.MasterPollMax,
                ModbusGatewayConfig::kDefaultMasterPollMax);
    setIfNeeded(lines, "SlavePollIdle", info.SlavePollIdle,
                ModbusGatewayConfig::kDefaultSlavePollIdle);
    setIfNeeded(lines, "UnRegDevMax", info.UnRegDevMax, 10000);
    setIfNeeded(lines, "MasterMissWait", info.MasterMissWait,
                ModbusGatewayConfig::kDefaultMasterMissWait);
}
