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
    IOTFID_IDENT = 1,         // device identification
    IOTFID_DATA2 = 2,         // accepted, no action
    IOTFID_DATA3 = 3,         // accepted, no action
    IOTFID_KEEPALIVE = 5,     // keep-alive of a registered device
    IOTFID_ACCEPTED = 0x80,   // reply: registered and accepted
    IOTFID_UNREGED = 0x82,    // reply: not registered, waiting for approval
    IOTFID_GRPDIFFER = 0x83,  // reply: registered in another business group
};

constexpr int IOT_HEAD_SIZE = 24;
constexpr int IOT_MAX_DATASIZE = 1000;
constexpr int IOT_IDENT_SIZE = 36;

// Gateway frame head as it stands on the wire. Multi-byte fields are kept as their
// little-endian bytes and read through the accessors, whatever the host byte order.
struct IotFrameHead {
    uint8_t UID[9] = {};
    uint8_t GRP[2] = {};
    uint8_t SID[2] = {};
    uint8_t fid = 0;
    uint8_t param[6] = {};
    uint8_t datasize[2] = {};
    uint8_t crc16_1 = 0;
    uint8_t crc16_2 = 0;

    uint16_t Grp() const { return uint16_t(GRP[0] | (GRP[1] << 8)); }
    void SetGrp(uint16_t v) { GRP[0] = uint8_t(v), GRP[1] = uint8_t(v >> 8); }
    uint16_t Sid() const { return uint16_t(SID[0] | (SID[1] << 8)); }
    void SetSid(uint16_t v) { SID[0] = uint8_t(v), SID[1] = uint8_t(v >> 8); }
    uint16_t DataSize() const { return uint16_t(datasize[0] | (datasize[1] << 8)); }
    void SetDataSize(uint16_t v) { datasize[0] = uint8_t(v), datasize[1] = uint8_t(v >> 8); }

    // UID as 18 upper-case hexadecimal digits, the key used everywhere.
    QString UIDText() const;
    QByteArray ToBytes() const;
    // bytes must hold at least 24 bytes; the first 24 are taken.
    static IotFrameHead FromBytes(QByteArrayView bytes);
};
static_assert(sizeof(IotFrameHead) == IOT_HEAD_SIZE);

// A whole gateway frame in memory.
struct IotFrame {
    IotFrameHead Head;
    uint8_t rawdata[IOT_MAX_DATASIZE] = {};
};
static_assert(sizeof(IotFrame) == 1024);

// The identification payload (fid 1). Fields a shorter payload lacks are 0 / empty.
struct IotIdentInfo {
    uint8_t DEVTYPE = 0;
    uint8_t SLAVEPROT = 0;
    uint8_t DPMODE = 0;
    uint8_t SLAVEIDS = 0;
    uint8_t SLAVEIDE = 0;
    QString HostName;
    QString Firmware;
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
