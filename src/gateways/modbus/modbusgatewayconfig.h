#pragma once
// The multi-master gateway's configuration record and its name=value text.

#include <array>
#include <cstdint>

#include <QString>
#include <QStringList>

struct ModbusGatewayConfig {
    int Mainid = 0;
    int Parentid = 0;
    QString MasterListIP;
    int MasterListPort = 0;
    int Mastertmo = 0;  // ms a master connection waits for a request in one pass; 0 = no limit
    int MasterProt = 0;
    int MastertmoCntDisc = 50;
    int MasterAuth = 0;
    int MasterENRTU = 0;
    int MasterRTUPort = 9696;
    QString SlaveListIP;
    int SlaveListPort = 0;
    int Slavetmo = 0;
    int SlaveResptmo = 100;
    int SlaveWFidResptmo = 300;
    int SlaveGRP = 0;
    QString OrvaneMemo;
    int WorkState = -1;
    int Imgindex = 1;
    int TransMode = 0;
    int IDAuth = 0;
    int SlaveSersh = 1;
    std::array<uint8_t, 8> SlaveSerSHkey{};
    int SlaveSershtmo = 1000;
    // Bounds of the learnt reads; optional keys, written only when they differ from these.
    int SlavePollMax = kDefaultSlavePollMax;    // reads in the poll list of the module
    int MasterPollMax = kDefaultMasterPollMax;  // distinct reads one master connection adds
    int SlavePollIdle = kDefaultSlavePollIdle;  // seconds unasked after which a read is dropped
    // 1: a read not cached yet waits, up to the master's time-out, for the device's answer;
    // 0: it gets none and is polled for the master's next ask. Optional like the bounds.
    int MasterMissWait = kDefaultMasterMissWait;

    static constexpr int kDefaultSlavePollMax = 2000;
    static constexpr int kDefaultMasterPollMax = 500;
    static constexpr int kDefaultSlavePollIdle = 600;
    static constexpr int kDefaultMasterMissWait = 1;
    int UnRegDevMax = 10000;  // waiting devices kept (pool and ORV_UNREGEDDEV rows); optional
};

// Reads the configuration lines into info, in the fixed key order; stops with false at the
// first required key that is missing or not a whole number (fields from there on keep their
// values). defaultKey is the handshake key an empty or invalid key text gives.
bool ParseOrvaneCfg(const QStringList& lines, ModbusGatewayConfig& info,
                    const std::array<uint8_t, 8>& defaultKey);
// Writes info into the lines in the fixed key order: a key present keeps its line, a
// missing one is appended, other lines stay as they are.
void WriteOrvaneCfg(const ModbusGatewayConfig& info, QStringList& lines);
// The key's text forms: HandshakeKeyText and HandshakeKeyFromFormText (link/handshake.h).
