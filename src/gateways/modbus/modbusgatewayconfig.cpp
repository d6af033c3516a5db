#include "gateways/modbus/modbusgatewayconfig.h"

#include <iterator>

#include "common/cfgtable.h"

namespace {

using C = ModbusGatewayConfig;

// In the order the keys are written; a missing required key stops the read.
constexpr CfgRow<C> kRows[] = {
    CfgRequired<C, &C::Mainid>("MAINID"),
    CfgRequired<C, &C::Parentid>("PARENTID"),
    CfgString<C, &C::MasterListIP>("MasterListIP"),
    CfgRequired<C, &C::MasterListPort>("MasterListPort"),
    CfgRequired<C, &C::Mastertmo>("Mastertmo", "ms"),
    CfgNumber<C, &C::MastertmoCntDisc>("MastertmoCntDisc", 50),
    CfgRequired<C, &C::MasterProt>("MasterProt"),
    CfgNumber<C, &C::MasterAuth>("MasterAuth", 0).readJustBefore("MasterProt"),
    CfgNumber<C, &C::MasterENRTU>("MasterENRTU", 0),
    CfgNumber<C, &C::MasterRTUPort>("MasterRTUPort", 9696),
    CfgString<C, &C::SlaveListIP>("SlaveListIP"),
    CfgRequired<C, &C::SlaveListPort>("SlaveListPort"),
    CfgRequired<C, &C::Slavetmo>("Slavetmo"),
    CfgRequired<C, &C::SlaveGRP>("SlaveGRP"),
    CfgNumber<C, &C::SlaveResptmo>("SlaveResptmo", 100, "ms"),
    CfgNumber<C, &C::SlaveWFidResptmo>("SlaveWFidResptmo", 300, "ms"),
    CfgString<C, &C::OrvaneMemo>("ModMemo"),
    CfgNumber<C, &C::Imgindex>("IMGINDEX", 1).notWritten(),
    CfgNumber<C, &C::TransMode>("TransMode", 0),
    CfgNumber<C, &C::IDAuth>("IDAuth", 0),
    CfgNumber<C, &C::SlaveSersh>("SlaveSersh", 1),
    CfgNumber<C, &C::SlaveSershtmo>("SlaveSershtmo", 1000, "ms"),
    CfgHandshakeKey<C>(),
    // Added later than the keys above: a stored text without them stays as it was unless a
    // value differs from its default.
    CfgNumber<C, &C::SlavePollMax>("SlavePollMax", C::kDefaultSlavePollMax).writtenWhenChanged(),
    CfgNumber<C, &C::MasterPollMax>("MasterPollMax", C::kDefaultMasterPollMax).writtenWhenChanged(),
    CfgNumber<C, &C::SlavePollIdle>("SlavePollIdle", C::kDefaultSlavePollIdle, "s")
        .writtenWhenChanged(),
    CfgNumber<C, &C::UnRegDevMax>("UnRegDevMax", C::kDefaultUnRegDevMax)
        .within(1)
        .writtenWhenChanged(),
    CfgNumber<C, &C::MasterMissWait>("MasterMissWait", C::kDefaultMasterMissWait)
        .writtenWhenChanged(),
};

}  // namespace

std::span<const CfgRow<ModbusGatewayConfig>> OrvaneCfgTable() {
    return kRows;
}

bool ParseOrvaneCfg(const QStringList& lines, ModbusGatewayConfig& info,
                    const std::array<uint8_t, 8>& defaultKey) {
    info.WorkState = -1;
    return CfgReadTable(OrvaneCfgTable(), lines, info, CfgReadContext{defaultKey}) == nullptr;
}

void WriteOrvaneCfg(const ModbusGatewayConfig& info, QStringList& lines) {
    CfgWriteTable(OrvaneCfgTable(), info, lines);
}
