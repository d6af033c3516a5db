#pragma once
// The discovery datagram of the network device scanner and the rules around it: pure
// functions over bytes and texts; the sockets live in devicescanner.

#include <array>
#include <cstdint>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include "platform/codepage.h"

inline constexpr qsizetype kScannerDatagramSize = 344;
inline constexpr uint16_t kScannerPort = 6799;  // destination port of every datagram
inline constexpr int kScannerDefaultListenPort = 6799;

enum ScannerMessageType : uint8_t {
    MmtSearch = 0,     // program to devices
    MmtReply = 2,      // device to program
    MmtSetparams = 3,  // program to one device, addressed by its MAC
};

// 344 bytes on the wire; integers 32-bit little-endian, addresses first octet first.
struct ScannerDatagram {
    uint32_t xid = 0;
    uint8_t msgType = 0;
    uint8_t musterVer = 0;
    std::array<uint8_t, 12> netHostname{};  // ANSI code page, zero-padded
    std::array<uint8_t, 6> netMac{};
    std::array<uint8_t, 4> netIpAddr{};
    std::array<uint8_t, 4> netIpMask{};
    std::array<uint8_t, 4> netGateway{};  // 0 for none
    int32_t devmodel = 0;
    int32_t workmodel = 0;  // 1 server, 2 client, 3 and 4 UDP broadcast
    int32_t portnum = 0;
    int32_t firstport = 0;
    std::array<uint8_t, 24> firmware{};  // ANSI code page, zero-padded
    std::array<uint8_t, 12> cfgpwd{};    // ANSI code page, zero-padded
    std::array<uint8_t, 128> mapip{};    // 32 addresses, carried as they came
    std::array<uint8_t, 128> mapport{};  // 32 ports of 32 bits, carried as they came
};

QByteArray MusterToBytes(const ScannerDatagram& info);
// Only a datagram of exactly kScannerDatagramSize bytes is one; false for any other size.
bool MusterFromBytes(QByteArrayView bytes, ScannerDatagram& info);

// 344 zero bytes.
QByteArray MusterSearchRequest();

// The inputs of the set-parameters command as the operator typed them.
struct ScannerNetParams {
    QString ip, mask, gateway, hostname, cfgpwd;
};

// The language key of the message for the first input that fails its check, empty when
// every input passes (IP, gateway when not empty, mask, identity not empty).
QString MusterCheckNetParams(const ScannerNetParams& p);

// A set-parameters request for the device with this MAC: every field zero except the
// message type, identity, MAC, addresses and password. The texts are converted to the code
// page and cut to their fields. False when an address text has no four numeric parts.
bool MusterSetParamsRequest(const std::array<uint8_t, 6>& mac, const ScannerNetParams& p,
                            QByteArray& out, const char* codePage = platform::kAnsiCodePage);

// The row of the device list: host name, IP address, subnet mask, work mode, port count,
// firmware, MAC.
QStringList MusterRowTexts(const ScannerDatagram& info,
                           const char* codePage = platform::kAnsiCodePage);
QString MusterIPText(const std::array<uint8_t, 4>& ip);
QString MusterMacText(const std::array<uint8_t, 6>& mac);
QString MusterWorkModeText(int32_t workmodel);

// The broadcast address of a local address by its class (first octet 1-126, 128-191,
// 192-223), built from its own texts; empty for any other address.
QString MusterBroadcastAddress(const QString& localIp);
// The broadcast addresses of the local addresses that have one, in their order.
QStringList MusterBroadcastList(const QStringList& localIps);
