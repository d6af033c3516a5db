#pragma once
// The byte formats of the multi-master gateway's sockets: the 24-byte gateway frame head
// with its payload, Modbus TCP and Modbus RTU-over-TCP frames, the CRC-16, and the
// challenge handshake that opens a device connection.
//
// A Modbus "payload" is the unit identifier followed by the PDU: the bytes after the
// MBAP header, or an RTU frame without its CRC.

#include <array>
#include <cstdint>
#include <stdexcept>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace platform {
class TcpConnection;
}

// A frame check failed; what() is the text the connection handler reports.
class TIotFrameError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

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
struct TIotModbusHead {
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
    static TIotModbusHead FromBytes(QByteArrayView bytes);
};
static_assert(sizeof(TIotModbusHead) == IOT_HEAD_SIZE);

// A whole gateway frame in memory.
struct TIotModbusProtRaw {
    TIotModbusHead Head;
    uint8_t rawdata[IOT_MAX_DATASIZE] = {};
};
static_assert(sizeof(TIotModbusProtRaw) == 1024);

// The identification payload (fid 1). Fields a shorter payload lacks are 0 / empty.
struct TIotIdentInfo {
    uint8_t DEVTYPE = 0;
    uint8_t SLAVEPROT = 0;
    uint8_t DPMODE = 0;
    uint8_t SLAVEIDS = 0;
    uint8_t SLAVEIDE = 0;
    QString HostName;
    QString Firmware;
};

// Modbus CRC-16 (poly 0xA001, init 0xFFFF), two bytes, low byte first.
QByteArray ModbusCrc16(QByteArrayView bytes);
inline QByteArray ModbusCrc16(const QByteArray& bytes) {
    return ModbusCrc16(QByteArrayView(bytes));
}
// Same over text of single-byte characters.
QByteArray ModbusCrc16(const QString& text);
uint16_t ModbusCrc16Value(QByteArrayView bytes);

void SetIotHeadCrc(TIotModbusHead& head);
bool IotHeadCrcOk(const TIotModbusHead& head);
// Throws TIotFrameError: DataSize before FID before CRC.
void CheckIotHead(const TIotModbusHead& head);

// The 24-byte reply to a head: fid set to replyFid, datasize 0, CRC recomputed.
QByteArray BuildIotReply(const TIotModbusHead& request, uint8_t replyFid);
// Sends BuildIotReply on the connection.
void SendIotReply(platform::TcpConnection& conn, const TIotModbusHead& request, uint8_t replyFid);
// Decodes the identification payload (rawdata[0 .. datasize)).
TIotIdentInfo ParseIotIdentPayload(QByteArrayView payload);

// Reads a head and its payload within timeoutMs (0 = no limit); the read time-out stays
// at timeoutMs. Returns 24 + datasize. Throws TIotFrameError or the connection's errors.
int ReadIotFrame(platform::TcpConnection& conn, TIotModbusProtRaw& frame, int timeoutMs);

// Pure parts of the two buffer readers: a whole buffer in, the payload out.
// Result: byte count, or -2 when malformed. The MBAP check throws for a
// consistent frame shorter than 9 bytes.
int ParseMbapBuffer(const QByteArray& buffer, QByteArray& payload);
int ParseRtuBuffer(const QByteArray& buffer, QByteArray& payload);

// Waits up to timeoutMs (0 = no limit) for data or a wake, takes every buffered byte as one
// frame. -1 nothing came (or woken), -2 malformed (discarded), else the byte count.
int ReadMbapFrame(platform::TcpConnection& conn, QByteArray& payload, QByteArray& frame,
                  int timeoutMs);
int ReadRtuFrame(platform::TcpConnection& conn, QByteArray& payload, QByteArray& frame,
                 int timeoutMs);

bool RtuCrcOk(QByteArrayView frame);
QByteArray BuildMbapFrame(QByteArrayView payload, uint8_t trans0, uint8_t trans1);
QByteArray AppendRtuCrc(QByteArrayView payload);
// A master's refused request: the Modbus TCP frame unchanged but for the function code's
// top bit (request holds at least 8 bytes), or the RTU payload so marked with a new CRC
// (payload holds at least 2 bytes).
QByteArray BuildMbapFailureFrame(QByteArrayView request);
QByteArray BuildRtuFailureFrame(QByteArrayView payload);
// 0 read, 1 write, 255 other (function code = payload byte 1).
uint8_t FunctionCodeClass(QByteArrayView payload);
QString DeviceTypeName(int code);

QString BytesToHex(QByteArrayView bytes);
// False for an odd length (out empty) or a non-hex pair (pairs before it converted,
// the rest 0).
bool HexToBytes(const QString& text, QByteArray& out);
QByteArray RandomBytes(int count);

// An 8-byte handshake key as a configuration stores it: 16 upper-case hexadecimal digits.
QString HandshakeKeyText(const std::array<uint8_t, 8>& key);
// A configuration's key text: empty or not hexadecimal gives def; otherwise the bytes fill
// the key from its first byte, at most 8, and the other bytes keep their values.
void HandshakeKeyFromCfgText(const QString& text, std::array<uint8_t, 8>& key,
                             const std::array<uint8_t, 8>& def);
// A key typed in a form: exactly 16 characters, two digits a byte; a pair that is not
// hexadecimal ends the conversion and leaves the remaining bytes 0. False for another length.
bool HandshakeKeyFromFormText(const QString& text, std::array<uint8_t, 8>& key);
// The key a gateway configuration without a valid key gets (the settings' [SerCfg] sershkey),
// one for every module type. Set at start-up; read from any thread.
void SetDefaultHandshakeKey(const std::array<uint8_t, 8>& key);
std::array<uint8_t, 8> DefaultHandshakeKey();
QByteArray XorWithKey(QByteArrayView data, QByteArrayView key);
bool SameBytes(QByteArrayView a, QByteArrayView b);

// The device's answer to the challenge: the challenge XORed with the key (XorWithKey),
// same length.
bool HandshakeAnswerOk(QByteArrayView challenge, QByteArrayView answer, QByteArrayView key);

// Challenge handshake on a fresh device connection; 0 on success.
// Throws TIotFrameError("Ser Sh False") on a wrong answer, ReadTimeout when none comes.
int ServerHandshake(platform::TcpConnection& conn, int handshakeTimeoutMs, QByteArrayView key);
