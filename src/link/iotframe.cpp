#include "link/iotframe.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/net/tcpconnection.h"

namespace {

// Bytes one Modbus frame read takes at most; a valid frame is far smaller.
constexpr qsizetype kMaxModbusBuffer = 1024;

QString latin1Field(QByteArrayView field) {
    const qsizetype end = field.indexOf('\0');
    return QString::fromLatin1(end < 0 ? field : field.first(end));
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    return -1;
}

// Restores a connection's read time-out when the scope ends.
class ReadTimeoutGuard {
  public:
    explicit ReadTimeoutGuard(platform::TcpConnection& c) : c_(c), saved_(c.readTimeout()) {}
    ~ReadTimeoutGuard() { c_.setReadTimeout(saved_); }

  private:
    platform::TcpConnection& c_;
    int saved_;
};

}  // namespace

QString TIotModbusHead::UIDText() const {
    return BytesToHex(QByteArrayView(reinterpret_cast<const char*>(UID), sizeof UID));
}

QByteArray TIotModbusHead::ToBytes() const {
    return QByteArray(reinterpret_cast<const char*>(this), IOT_HEAD_SIZE);
}

TIotModbusHead TIotModbusHead::FromBytes(QByteArrayView bytes) {
    if (bytes.size() < IOT_HEAD_SIZE) throw TIotFrameError("Client IMHead DataSize Error");
    TIotModbusHead h;
    std::memcpy(&h, bytes.data(), IOT_HEAD_SIZE);
    return h;
}

uint16_t ModbusCrc16Value(QByteArrayView bytes) {
    uint16_t crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= uint8_t(c);
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

QByteArray ModbusCrc16(QByteArrayView bytes) {
    const uint16_t crc = ModbusCrc16Value(bytes);
    QByteArray out(2, Qt::Uninitialized);
    out[0] = char(crc & 0xFF);
    out[1] = char(crc >> 8);
    return out;
}

QByteArray ModbusCrc16(const QString& text) {
    return ModbusCrc16(text.toLatin1());
}

void SetIotHeadCrc(TIotModbusHead& head) {
    const uint16_t crc = ModbusCrc16Value(head.ToBytes().first(22));
    head.crc16_1 = uint8_t(crc & 0xFF);
    head.crc16_2 = uint8_t(crc >> 8);
}

bool IotHeadCrcOk(const TIotModbusHead& head) {
    const uint16_t crc = ModbusCrc16Value(head.ToBytes().first(22));
    return head.crc16_1 == uint8_t(crc & 0xFF) && head.crc16_2 == uint8_t(crc >> 8);
}

void CheckIotHead(const TIotModbusHead& head) {
    if (head.DataSize() > IOT_MAX_DATASIZE) throw TIotFrameError("Client IMHead DataSize Error");
    switch (head.fid) {
        case IOTFID_IDENT:
        case IOTFID_DATA2:
        case IOTFID_DATA3:
        case IOTFID_KEEPALIVE:
            break;
        default:
            throw TIotFrameError("Client IMHead FID Error");
    }
    if (!IotHeadCrcOk(head)) throw TIotFrameError("Client IMHead CRC Error");
}

QByteArray BuildIotReply(const TIotModbusHead& request, uint8_t replyFid) {
    TIotModbusHead reply = request;
    reply.fid = replyFid;
    reply.SetDataSize(0);
    SetIotHeadCrc(reply);
    return reply.ToBytes();
}

void SendIotReply(platform::TcpConnection& conn, const TIotModbusHead& request, uint8_t replyFid) {
    conn.write(BuildIotReply(request, replyFid));
}

TIotIdentInfo ParseIotIdentPayload(QByteArrayView payload) {
    TIotIdentInfo info;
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

int ReadIotFrame(platform::TcpConnection& conn, TIotModbusProtRaw& frame, int timeoutMs) {
    conn.setReadTimeout(timeoutMs);
    // Head and payload share one deadline: a slow peer cannot double the time-out.
    const platform::Deadline deadline = platform::DeadlineIn(timeoutMs);
    const TIotModbusHead head = TIotModbusHead::FromBytes(conn.readExact(IOT_HEAD_SIZE, deadline));
    CheckIotHead(head);
    frame.Head = head;
    const int size = head.DataSize();
    if (size != 0) {
        const QByteArray data = conn.readExact(size, deadline);
        std::memcpy(frame.rawdata, data.constData(), size_t(size));
    }
    return IOT_HEAD_SIZE + size;
}

int ParseMbapBuffer(const QByteArray& buffer, QByteArray& payload) {
    // A buffer too short to hold the length byte cannot be consistent.
    if (buffer.size() < 6 || buffer.size() != uint8_t(buffer[5]) + 6) return -2;
    if (buffer.size() < 9) throw TIotFrameError("Modbus TCP DataSize error");
    payload = buffer.mid(6);
    return int(buffer.size());
}

int ParseRtuBuffer(const QByteArray& buffer, QByteArray& payload) {
    if (buffer.size() <= 7 || buffer.size() > 256 || !RtuCrcOk(buffer)) return -2;
    payload = buffer.first(buffer.size() - 2);
    return int(buffer.size());
}

int ReadMbapFrame(platform::TcpConnection& conn, QByteArray& payload, QByteArray& frame,
                  int timeoutMs) {
    const QByteArray buffer = conn.waitAndTakeAll(timeoutMs, kMaxModbusBuffer);
    if (buffer.isEmpty()) return -1;
    const int r = ParseMbapBuffer(buffer, payload);
    if (r == -2) {
        conn.discardInput();
        return -2;
    }
    frame = buffer;
    return r;
}

int ReadRtuFrame(platform::TcpConnection& conn, QByteArray& payload, QByteArray& frame,
                 int timeoutMs) {
    const QByteArray buffer = conn.waitAndTakeAll(timeoutMs, kMaxModbusBuffer);
    if (buffer.isEmpty()) return -1;
    const int r = ParseRtuBuffer(buffer, payload);
    if (r == -2) {
        conn.discardInput();
        return -2;
    }
    frame = buffer;
    return r;
}

QByteArray BuildMbapFailureFrame(QByteArrayView request) {
    QByteArray out = request.toByteArray();
    if (out.size() > 7) out[7] = char(uint8_t(out[7]) | 0x80);
    return out;
}

QByteArray BuildRtuFailureFrame(QByteArrayView payload) {
    QByteArray out = payload.toByteArray();
    if (out.size() > 1) out[1] = char(uint8_t(out[1]) | 0x80);
    return AppendRtuCrc(out);
}

bool RtuCrcOk(QByteArrayView frame) {
    // The accepted function codes are exactly those FunctionCodeClass knows.
    if (frame.size() < 4 || FunctionCodeClass(frame) == 255) return false;
    const QByteArray crc = ModbusCrc16(frame.first(frame.size() - 2));
    return frame.last(2) == QByteArrayView(crc);
}

QByteArray BuildMbapFrame(QByteArrayView payload, uint8_t trans0, uint8_t trans1) {
    QByteArray out;
    out.reserve(6 + payload.size());
    out.append(char(trans0)).append(char(trans1)).append(3, '\0');
    out.append(char(payload.size() & 0xFF));
    out.append(payload);
    return out;
}

QByteArray AppendRtuCrc(QByteArrayView payload) {
    QByteArray out = payload.toByteArray();
    out.append(ModbusCrc16(payload));
    return out;
}

uint8_t FunctionCodeClass(QByteArrayView payload) {
    if (payload.size() < 2) return 255;
    switch (uint8_t(payload[1])) {
        case 1:
        case 2:
        case 3:
        case 4:
            return 0;
        case 5:
        case 6:
        case 15:
        case 16:
        case 22:
        case 23:
            return 1;
        default:
            return 255;
    }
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

QString BytesToHex(QByteArrayView bytes) {
    return QString::fromLatin1(bytes.toByteArray().toHex().toUpper());
}

bool HexToBytes(const QString& text, QByteArray& out) {
    out.clear();
    if (text.size() % 2 != 0) return false;
    out.fill('\0', text.size() / 2);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const int hi = hexDigit(text[2 * i]);
        const int lo = hexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = char(hi << 4 | lo);
    }
    return true;
}

QString HandshakeKeyText(const std::array<uint8_t, 8>& key) {
    return BytesToHex(QByteArrayView(reinterpret_cast<const char*>(key.data()), 8));
}

void HandshakeKeyFromCfgText(const QString& text, std::array<uint8_t, 8>& key,
                             const std::array<uint8_t, 8>& def) {
    QByteArray bytes;
    const QString t = text.trimmed();
    if (t.isEmpty() || !HexToBytes(t, bytes)) {
        key = def;
        return;
    }
    for (qsizetype i = 0; i < bytes.size() && i < 8; ++i) key[size_t(i)] = uint8_t(bytes[i]);
}

bool HandshakeKeyFromFormText(const QString& text, std::array<uint8_t, 8>& key) {
    if (text.size() != 16) return false;
    key.fill(0);
    QByteArray bytes;
    HexToBytes(text, bytes);  // pairs after a bad one come back as 0
    for (qsizetype i = 0; i < bytes.size() && i < 8; ++i) key[size_t(i)] = uint8_t(bytes[i]);
    return true;
}

QByteArray RandomBytes(int count) {
    static std::mutex lock;  // guards: gen
    static std::mt19937 gen = [] {
        std::random_device rd;
        std::seed_seq seq{
            rd(), rd(), rd(), rd(),
            unsigned(std::chrono::high_resolution_clock::now().time_since_epoch().count())};
        return std::mt19937(seq);
    }();
    std::uniform_int_distribution<int> dist(0, 254);
    QByteArray out(std::max(count, 0), Qt::Uninitialized);
    std::lock_guard g(lock);
    for (char& c : out) c = char(dist(gen));
    return out;
}

QByteArray XorWithKey(QByteArrayView data, QByteArrayView key) {
    uint8_t k = 0;
    for (char c : key) k ^= uint8_t(c);
    QByteArray out = data.toByteArray();
    for (char& c : out) c = char(uint8_t(c) ^ k);
    return out;
}

bool SameBytes(QByteArrayView a, QByteArrayView b) {
    return a == b;
}

bool HandshakeAnswerOk(QByteArrayView challenge, QByteArrayView answer, QByteArrayView key) {
    return answer.size() == challenge.size() && SameBytes(XorWithKey(answer, key), challenge);
}

int ServerHandshake(platform::TcpConnection& conn, int handshakeTimeoutMs, QByteArrayView key) {
    const QByteArray challenge = RandomBytes(8);
    ReadTimeoutGuard restore(conn);
    conn.write(challenge);
    conn.setReadTimeout(handshakeTimeoutMs);
    const QByteArray answer = conn.readExact(8);
    if (!HandshakeAnswerOk(challenge, answer, key)) throw TIotFrameError("Ser Sh False");
    conn.write(answer);
    return 0;
}

namespace {
std::mutex gDefaultKeyLock;  // guards: gDefaultKey
std::array<uint8_t, 8> gDefaultKey{};
}  // namespace

void SetDefaultHandshakeKey(const std::array<uint8_t, 8>& key) {
    std::lock_guard g(gDefaultKeyLock);
    gDefaultKey = key;
}

std::array<uint8_t, 8> DefaultHandshakeKey() {
    std::lock_guard g(gDefaultKeyLock);
    return gDefaultKey;
}
