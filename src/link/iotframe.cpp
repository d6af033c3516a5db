#include "link/iotframe.h"

#include <algorithm>
#include <cstring>

#include "link/handshake.h"
#include "link/modbusframe.h"
#include "platform/net/tcpconnection.h"

namespace {

QString latin1Field(QByteArrayView field) {
    const qsizetype end = field.indexOf('\0');
    return QString::fromLatin1(end < 0 ? field : field.first(end));
}

}  // namespace

QString IotFrameHead::UIDText() const {
    return BytesToHex(QByteArrayView(reinterpret_cast<const char*>(UID), sizeof UID));
}

QByteArray IotFrameHead::ToBytes() const {
    return QByteArray(reinterpret_cast<const char*>(this), IOT_HEAD_SIZE);
}

IotFrameHead IotFrameHead::FromBytes(QByteArrayView bytes) {
    if (bytes.size() < IOT_HEAD_SIZE) throw FrameError("Client IMHead DataSize Error");
    IotFrameHead h;
    std::memcpy(&h, bytes.data(), IOT_HEAD_SIZE);
    return h;
}

void SetIotHeadCrc(IotFrameHead& head) {
    const uint16_t crc = ModbusCrc16Value(head.ToBytes().first(22));
    head.crc16_1 = uint8_t(crc & 0xFF);
    head.crc16_2 = uint8_t(crc >> 8);
}

bool IotHeadCrcOk(const IotFrameHead& head) {
    const uint16_t crc = ModbusCrc16Value(head.ToBytes().first(22));
    return head.crc16_1 == uint8_t(crc & 0xFF) && head.crc16_2 == uint8_t(crc >> 8);
}

void CheckIotHead(const IotFrameHead& head) {
    if (head.DataSize() > IOT_MAX_DATASIZE) throw FrameError("Client IMHead DataSize Error");
    switch (head.fid) {
        case IOTFID_IDENT:
        case IOTFID_DATA2:
        case IOTFID_DATA3:
        case IOTFID_KEEPALIVE:
            break;
        default:
            throw FrameError("Client IMHead FID Error");
    }
    if (!IotHeadCrcOk(head)) throw FrameError("Client IMHead CRC Error");
}

QByteArray BuildIotReply(const IotFrameHead& request, uint8_t replyFid) {
    IotFrameHead reply = request;
    reply.fid = replyFid;
    reply.SetDataSize(0);
    SetIotHeadCrc(reply);
    return reply.ToBytes();
}

void SendIotReply(platform::TcpConnection& conn, const IotFrameHead& request, uint8_t replyFid) {
    conn.write(BuildIotReply(request, replyFid));
}

IotIdentInfo ParseIotIdentPayload(QByteArrayView payload) {
    IotIdentInfo info;
    auto byteAt = [&](qsizetype i) -> uint8_t {
        return i < payload.size() ? uint8_t(payload[i]) : 0;
    };
    auto textAt = [&](qsizetype from, qsizetype len) {
        if (from >= payload.size()) return QString();
        return latin1Field(payload.sliced(from, std::min(len, payload.size() - from)));
    };
    info.DEVTYPE = byteAt(0);
    info.SLAVEPROT = byteAt(1);
    info.DPMODE = byteAt(2);
    info.SLAVEIDS = byteAt(3);
    info.SLAVEIDE = byteAt(4);
    info.HostName = textAt(5, 15);  // byte 20 is not part of it
    info.Firmware = textAt(21, 15);
    return info;
}

int ReadIotFrame(platform::TcpConnection& conn, IotFrame& frame, int timeoutMs) {
    conn.setReadTimeout(timeoutMs);
    // Head and payload share one deadline: a slow peer cannot double the time-out.
    const platform::Deadline deadline = platform::DeadlineIn(timeoutMs);
    const IotFrameHead head = IotFrameHead::FromBytes(conn.readExact(IOT_HEAD_SIZE, deadline));
    CheckIotHead(head);
    frame.Head = head;
    const int size = head.DataSize();
    if (size != 0) {
        const QByteArray data = conn.readExact(size, deadline);
        std::memcpy(frame.rawdata, data.constData(), size_t(size));
    }
    return IOT_HEAD_SIZE + size;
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
