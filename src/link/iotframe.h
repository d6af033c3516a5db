#pragma once
// The multi-master gateway's own frame: the 24-byte head with its payload, the replies to
// it and the identification payload a device sends first.

#include <cstdint>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "link/connectionend.h"

namespace platform {
class TcpConnection;
}

// Gateway frame functions.
enum : uint8_t {
    IotfidIdent = 1,         // device identification
    IotfidData2 = 2,         // accepted, no action
    IotfidData3 = 3,         // accepted, no action
    IotfidKeepalive = 5,     // keep-alive of a registered device
    IotfidAccepted = 0x80,   // reply: registered and accepted
    IotfidUnreged = 0x82,    // reply: not registered, waiting for approval
    IotfidGrpdiffer = 0x83,  // reply: registered in another business group
};

constexpr int kIotHeadSize = 24;
constexpr int kIotMaxDatasize = 1000;
constexpr int kIotIdentSize = 36;

// Gateway frame head as it stands on the wire. Multi-byte fields are kept as their
// little-endian bytes and read through the accessors, whatever the host byte order.
struct IotFrameHead {
    uint8_t uid[9] = {};
    uint8_t grpBytes[2] = {};
    uint8_t sidBytes[2] = {};
    uint8_t fid = 0;
    uint8_t param[6] = {};
    uint8_t datasize[2] = {};
    uint8_t crcLow = 0;
    uint8_t crcHigh = 0;

    uint16_t grp() const { return uint16_t(grpBytes[0] | (grpBytes[1] << 8)); }
    void setGrp(uint16_t v) { grpBytes[0] = uint8_t(v), grpBytes[1] = uint8_t(v >> 8); }
    uint16_t sid() const { return uint16_t(sidBytes[0] | (sidBytes[1] << 8)); }
    void setSid(uint16_t v) { sidBytes[0] = uint8_t(v), sidBytes[1] = uint8_t(v >> 8); }
    uint16_t dataSize() const { return uint16_t(datasize[0] | (datasize[1] << 8)); }
    void setDataSize(uint16_t v) { datasize[0] = uint8_t(v), datasize[1] = uint8_t(v >> 8); }

    // UID as 18 upper-case hexadecimal digits, the key used everywhere.
    QString uidText() const;
    QByteArray toBytes() const;
    // bytes must hold at least 24 bytes; the first 24 are taken.
    static IotFrameHead fromBytes(QByteArrayView bytes);
};
static_assert(sizeof(IotFrameHead) == kIotHeadSize);

// A whole gateway frame in memory.
struct IotFrame {
    IotFrameHead head;
    uint8_t rawdata[kIotMaxDatasize] = {};
};
static_assert(sizeof(IotFrame) == 1024);

// The identification payload (fid 1). Fields a shorter payload lacks are 0 / empty.
struct IotIdentInfo {
    uint8_t devtype = 0;
    uint8_t slaveprot = 0;
    uint8_t dpmode = 0;
    uint8_t slaveids = 0;
    uint8_t slaveide = 0;
    QString hostName;
    QString firmware;
};

void SetIotHeadCrc(IotFrameHead& head);
bool IotHeadCrcOk(const IotFrameHead& head);
// Throws FrameError: DataSize before FID before CRC.
void CheckIotHead(const IotFrameHead& head);

// The 24-byte reply to a head: fid set to replyFid, datasize 0, CRC recomputed.
QByteArray BuildIotReply(const IotFrameHead& request, uint8_t replyFid);
// Sends BuildIotReply on the connection.
void SendIotReply(platform::TcpConnection& conn, const IotFrameHead& request, uint8_t replyFid);
// Decodes the identification payload (rawdata[0 .. datasize)).
IotIdentInfo ParseIotIdentPayload(QByteArrayView payload);

// Reads a head and its payload within timeoutMs (0 = no limit); the read time-out stays
// at timeoutMs. Returns 24 + datasize. Throws FrameError or the connection's errors.
int ReadIotFrame(platform::TcpConnection& conn, IotFrame& frame, int timeoutMs);

// The product name of an identification's device type code.
QString DeviceTypeName(int code);
