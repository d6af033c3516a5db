/*
 * Reads, checks and answers the gateway's 24-byte frame head, and decodes the identification
 * payload that follows it. ReadIotFrame takes the head off the connection, and CheckIotHead tests
 * its size, function and CRC in that order. Only after those checks is the payload read into the
 * frame's fixed buffer. A reply reuses the request head with a new fid, a zero payload length and
 * a CRC recomputed over the first 22 bytes. The head is copied to and from raw bytes directly, so
 * its layout must match the wire, which the header's static_assert on its size backs.
 */
#include "link/iotframe.h"

#include <algorithm>
#include <cstring>

#include "link/handshake.h"
#include "link/modbusframe.h"
#include "platform/net/tcpconnection.h"

namespace {

// A fixed-width text field ends at its first NUL byte, or takes the whole field when it has none.
QString Latin1Field(QByteArrayView field) {
    const qsizetype end = field.indexOf('\0');
    return QString::fromLatin1(end < 0 ? field : field.first(end));
}

}  // namespace

QString IotFrameHead::uidText() const {
    return BytesToHex(QByteArrayView(reinterpret_cast<const char*>(uid), sizeof uid));
}

QByteArray IotFrameHead::toBytes() const {
    return QByteArray(reinterpret_cast<const char*>(this), kIotHeadSize);
}

IotFrameHead IotFrameHead::fromBytes(QByteArrayView bytes) {
    // The length is checked before the memcpy, so a short view is never read past its end.
    if (bytes.size() < kIotHeadSize) throw FrameError("Client IMHead DataSize Error");
    IotFrameHead h;
    std::memcpy(&h, bytes.data(), kIotHeadSize);
    return h;
}

void SetIotHeadCrc(IotFrameHead& head) {
    // The CRC covers bytes 0..21, everything but crcLow and crcHigh, which are the head's last two
    // bytes.
    const uint16_t crc = ModbusCrc16Value(head.toBytes().first(22));
    head.crcLow = uint8_t(crc & 0xFF);
    head.crcHigh = uint8_t(crc >> 8);
}

bool IotHeadCrcOk(const IotFrameHead& head) {
    const uint16_t crc = ModbusCrc16Value(head.toBytes().first(22));
    return head.crcLow == uint8_t(crc & 0xFF) && head.crcHigh == uint8_t(crc >> 8);
}

void CheckIotHead(const IotFrameHead& head) {
    // Checking the size first guarantees that the payload fits rawdata's 1000 bytes before
    // ReadIotFrame copies it.
    if (head.dataSize() > kIotMaxDatasize) throw FrameError("Client IMHead DataSize Error");
    switch (head.fid) {
        case IotfidIdent:
        case IotfidData2:
        case IotfidData3:
        case IotfidKeepalive:
            break;
        default:
            throw FrameError("Client IMHead FID Error");
    }
    if (!IotHeadCrcOk(head)) throw FrameError("Client IMHead CRC Error");
}

QByteArray BuildIotReply(const IotFrameHead& request, uint8_t replyFid) {
    IotFrameHead reply = request;
    reply.fid = replyFid;
    reply.setDataSize(0);
    SetIotHeadCrc(reply);
    return reply.toBytes();
}

void SendIotReply(platform::TcpConnection& conn, const IotFrameHead& request, uint8_t replyFid) {
    conn.write(BuildIotReply(request, replyFid));
}

IotIdentInfo ParseIotIdentPayload(QByteArrayView payload) {
    IotIdentInfo info;
    // Reading past the end gives 0 and textAt clips the field, so a short payload leaves later
    // fields 0 or empty; a 10-byte payload, for example, gives hostName from bytes 5..9 and an
    // empty firmware.
    auto byteAt = [&](qsizetype i) -> uint8_t {
        return i < payload.size() ? uint8_t(payload[i]) : 0;
    };
    auto textAt = [&](qsizetype from, qsizetype len) {
        if (from >= payload.size()) return QString();
        return Latin1Field(payload.sliced(from, std::min(len, payload.size() - from)));
    };
    info.devtype = byteAt(0);
    info.slaveprot = byteAt(1);
    info.dpmode = byteAt(2);
    info.slaveids = byteAt(3);
    info.slaveide = byteAt(4);
    info.hostName = textAt(5, 15);  // byte 20 is not part of it
    // Bytes 21..35, which end at kIotIdentSize.
    info.firmware = textAt(21, 15);
    return info;
}

int ReadIotFrame(platform::TcpConnection& conn, IotFrame& frame, int timeoutMs) {
    conn.setReadTimeout(timeoutMs);
    // Head and payload share one deadline: a slow peer cannot double the time-out.
    const platform::Deadline deadline = platform::DeadlineIn(timeoutMs);
    const IotFrameHead head = IotFrameHead::fromBytes(conn.readExact(kIotHeadSize, deadline));
    CheckIotHead(head);
    frame.head = head;
    const int size = head.dataSize();
    if (size != 0) {
        const QByteArray data = conn.readExact(size, deadline);
        // size is at most kIotMaxDatasize here, because CheckIotHead has already passed.
        std::memcpy(frame.rawdata, data.constData(), size_t(size));
    }
    return kIotHeadSize + size;
}

QString DeviceTypeName(int code) {
    switch (code) {
        case 1:
            return QStringLiteral("QRN-MG100 多主机网关");
        case 50:
            return QStringLiteral("QRN-DS210 串口服务器");
        case 80:
            return QStringLiteral("QRN-WG300 智能无线网关");
        default:
            return QStringLiteral("未能识别");
    }
}
