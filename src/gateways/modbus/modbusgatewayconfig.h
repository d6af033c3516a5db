#pragma once
// The multi-master gateway's configuration record and its name=value text.

#include <array>
#include <cstdint>
#include <span>

#include <QString>
#include <QStringList>

#include "link/modulelinksettings.h"

// Values are held as stored, so that one the code does not name is written back unchanged.
// MasterAuth: whether a master must authenticate (ORV_AUTHLST) before it is served.
enum class MasterAuthMode : int { Open = 0, Required = 1 };
// MasterENRTU: whether the port for Modbus RTU framed in TCP (MasterRTUPort) listens.
enum class RtuMasterPort : int { Disabled = 0, Enabled = 1 };
// IDAuth: whether a device must identify itself as registered (ORV_REGEDDEV) to be served.
enum class DeviceIdentityCheck : int { Unrestricted = 0, RegistrationRequired = 1 };

struct ModbusGatewayConfig : ModuleLinkSettings {
    QString masterListIp;
    int masterListPort = 0;
    int masterProt = 0;
    MasterAuthMode masterAuth = MasterAuthMode::Open;
    RtuMasterPort masterEnrtu = RtuMasterPort::Disabled;
    QString slaveListIp;
    int slaveListPort = 0;
    int slavetmo = 0;
    int slaveResptmo = 100;
    int slaveWFidResptmo = 300;
    int slaveGrp = 0;
    QString orvaneMemo;
    DeviceIdentityCheck idAuth = DeviceIdentityCheck::Unrestricted;
    // Bounds of the learnt reads; optional keys, written only when they differ from these.
    int slavePollMax = kDefaultSlavePollMax;    // reads in the poll list of the module
    int masterPollMax = kDefaultMasterPollMax;  // distinct reads one master connection adds
    int slavePollIdle = kDefaultSlavePollIdle;  // seconds unasked after which a read is dropped
    // true: a read not cached yet waits, up to the master's time-out, for the device's answer;
    // false: it gets none and is polled for the master's next ask. Optional like the bounds.
    bool masterMissWait = kDefaultMasterMissWait != 0;

    static constexpr int kDefaultSlavePollMax = 2000;
    static constexpr int kDefaultMasterPollMax = 500;
    static constexpr int kDefaultSlavePollIdle = 600;
    static constexpr int kDefaultMasterMissWait = 1;
    static constexpr int kDefaultUnRegDevMax = 10000;
    int unRegDevMax = kDefaultUnRegDevMax;  // waiting devices kept (pool and ORV_UNREGEDDEV rows)
};

// The configuration's keys in the order they are written.
std::span<const CfgRow<ModbusGatewayConfig>> OrvaneCfgTable();

// Reads the configuration lines into info; stops with false at the first required key that
// is missing or not a whole number (fields read after it keep their values). defaultKey is
// the handshake key an empty or invalid key text gives.
bool ParseOrvaneCfg(const QStringList& lines, ModbusGatewayConfig& info,
                    const std::array<uint8_t, 8>& defaultKey);
// Writes info into the lines in the table's order: a key present keeps its line, a missing
// one is appended, other lines stay as they are.
void WriteOrvaneCfg(const ModbusGatewayConfig& info, QStringList& lines);
// The key's text forms: HandshakeKeyText and HandshakeKeyFromFormText (link/handshake.h).
