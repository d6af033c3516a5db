/*
 * Describes the gateway configuration as one static table of rows, each tying a
 * ModbusGatewayConfig field to its key, default, unit and write rule. Reading and writing both
 * walk this same table, so ParseOrvaneCfg and WriteOrvaneCfg always agree on key names, defaults
 * and order.
 */
#include "gateways/modbus/modbusgatewayconfig.h"

#include <iterator>

#include "common/cfgtable.h"

namespace {

using C = ModbusGatewayConfig;

// In the order the keys are written; a missing required key stops the read.
constexpr CfgRow<C> kRows[] = {
    CfgRequired<C, &C::mainid>("MAINID"),
    CfgRequired<C, &C::parentid>("PARENTID"),
    CfgString<C, &C::masterListIp>("MasterListIP"),
    CfgRequired<C, &C::masterListPort>("MasterListPort"),
    CfgRequired<C, &C::mastertmo>("Mastertmo", "ms"),
    CfgNumber<C, &C::mastertmoCntDisc>("MastertmoCntDisc", 50),
    CfgRequired<C, &C::masterProt>("MasterProt"),
    CfgNumber<C, &C::masterAuth>("MasterAuth", 0).readJustBefore("MasterProt"),
    CfgNumber<C, &C::masterEnrtu>("MasterENRTU", 0),
    CfgNumber<C, &C::masterRtuPort>("MasterRTUPort", 9696),
    CfgString<C, &C::slaveListIp>("SlaveListIP"),
    CfgRequired<C, &C::slaveListPort>("SlaveListPort"),
    CfgRequired<C, &C::slavetmo>("Slavetmo"),
    CfgRequired<C, &C::slaveGrp>("SlaveGRP"),
    CfgNumber<C, &C::slaveResptmo>("SlaveResptmo", 100, "ms"),
    CfgNumber<C, &C::slaveWFidResptmo>("SlaveWFidResptmo", 300, "ms"),
    CfgString<C, &C::orvaneMemo>("ModMemo"),
    CfgNumber<C, &C::imgindex>("IMGINDEX", 1).notWritten(),
    CfgNumber<C, &C::transMode>("TransMode", 0),
    CfgNumber<C, &C::idAuth>("IDAuth", 0),
    CfgNumber<C, &C::slaveSersh>("SlaveSersh", 1),
    CfgNumber<C, &C::slaveSershtmo>("SlaveSershtmo", 1000, "ms"),
    CfgHandshakeKey<C>(),
    // Added later than the keys above: a stored text without them stays as it was unless a
    // value differs from its default.
    CfgNumber<C, &C::slavePollMax>("SlavePollMax", C::kDefaultSlavePollMax).writtenWhenChanged(),
    CfgNumber<C, &C::masterPollMax>("MasterPollMax", C::kDefaultMasterPollMax).writtenWhenChanged(),
    CfgNumber<C, &C::slavePollIdle>("SlavePollIdle", C::kDefaultSlavePollIdle, "s")
        .writtenWhenChanged(),
    CfgNumber<C, &C::unRegDevMax>("UnRegDevMax", C::kDefaultUnRegDevMax)
        .within(1)
        .writtenWhenChanged(),
    CfgNumber<C, &C::masterMissWait>("MasterMissWait", C::kDefaultMasterMissWait)
        .writtenWhenChanged(),
};

}  // namespace

// Returns a view of the static array itself; nothing is copied, and the span stays valid for the
// whole program.
std::span<const CfgRow<ModbusGatewayConfig>> OrvaneCfgTable() {
    return kRows;
}

bool ParseOrvaneCfg(const QStringList& lines, ModbusGatewayConfig& info,
                    const std::array<uint8_t, 8>& defaultKey) {
    // workState has no row in the table, so every parse sets it to -1, even one that stops early
    // at a missing key.
    info.workState = -1;
    // A null result from CfgReadTable means every required key was read; anything else gives
    // false, and info keeps whatever fields were filled before the stop.
    return CfgReadTable(OrvaneCfgTable(), lines, info, CfgReadContext{defaultKey}) == nullptr;
}

// Goes through the same rows as the parse, so their rules hold here too: IMGINDEX is read but
// marked notWritten, and the later keys such as SlavePollMax appear only when they differ from
// their defaults.
void WriteOrvaneCfg(const ModbusGatewayConfig& info, QStringList& lines) {
    CfgWriteTable(OrvaneCfgTable(), info, lines);
}
