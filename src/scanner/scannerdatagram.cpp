/*
 * Converts between ScannerDatagram and its fixed-size wire form, and builds the requests and
 * display texts around it. Integers are stored little-endian at fixed offsets and byte fields are
 * copied whole; MusterToBytes and MusterFromBytes mirror each other field by field. A search
 * request is an all-zero datagram, while a set-parameters request is filled from checked text
 * parameters. MusterBroadcastAddress derives a classful broadcast address for one local address,
 * and MusterBroadcastList collects those for the senders.
 */
#include "scanner/scannerdatagram.h"

#include <algorithm>
#include <cstring>

#include "common/commonfunc.h"
#include "platform/net/udpserver.h"

namespace {

// Field offsets of the datagram.
constexpr qsizetype kOffXid = 0, kOffType = 4, kOffVer = 5, kOffHostname = 6, kOffMac = 18,
                    kOffIp = 24, kOffMask = 28, kOffGateway = 32, kOffDevmodel = 36,
                    kOffWorkmodel = 40, kOffPortnum = 44, kOffFirstport = 48, kOffFirmware = 52,
                    kOffCfgpwd = 76, kOffMapip = 88, kOffMapport = 216;
// Ties the layout to the size: the last field starts at 216 and is 128 bytes long, so the datagram
// is 344 bytes.
static_assert(kOffMapport + 128 == kScannerDatagramSize);

// Lowest byte first: 0x12345678 is written as 78 56 34 12. The caller keeps at+4 within b.
void PutLe32(QByteArray& b, qsizetype at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}
uint32_t GetLe32(QByteArrayView b, qsizetype at) {
    uint32_t v = 0;
    // Reads from the highest byte down, so the bytes 78 56 34 12 give 0x12345678 again.
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(b[at + i]);
    return v;
}
template <size_t N>
void PutBytes(QByteArray& b, qsizetype at, const std::array<uint8_t, N>& a) {
    // Copies the whole field; offsets and sizes stay inside the datagram, which both callers
    // create or check as kScannerDatagramSize bytes.
    std::memcpy(b.data() + at, a.data(), N);
}
template <size_t N>
void GetBytes(QByteArrayView b, qsizetype at, std::array<uint8_t, N>& a) {
    std::memcpy(a.data(), b.data() + at, N);
}

// A text in the code page, cut to the field and zero-padded.
template <size_t N>
void PutText(std::array<uint8_t, N>& field, const QString& text, const char* codePage) {
    const QByteArray bytes = platform::AnsiEncode(text, codePage);
    // Zero-filled first, so a shorter text ends in zeros; a text of N bytes or more is cut and
    // then has no terminating zero.
    field.fill(0);
    std::memcpy(field.data(), bytes.constData(), std::min(size_t(bytes.size()), N));
}
// A field's text up to its first zero byte.
template <size_t N>
QString FieldText(const std::array<uint8_t, N>& field, const char* codePage) {
    // Stops at the first zero, or at the field's end when the field has none.
    const auto end = std::find(field.begin(), field.end(), uint8_t(0));
    return platform::AnsiDecode(
        QByteArrayView(reinterpret_cast<const char*>(field.data()), end - field.begin()), codePage);
}

bool ParseAddress(const QString& text, std::array<uint8_t, 4>& out) {
    uint32_t ip = 0;
    if (!platform::ParseIPv4(text, ip)) return false;
    out = {uint8_t(ip >> 24), uint8_t(ip >> 16), uint8_t(ip >> 8), uint8_t(ip)};
    return true;
}

}  // namespace

QByteArray MusterToBytes(const ScannerDatagram& info) {
    // Bytes not covered by a field stay zero.
    QByteArray b(kScannerDatagramSize, '\0');
    PutLe32(b, kOffXid, info.xid);
    b[kOffType] = char(info.msgType);
    b[kOffVer] = char(info.musterVer);
    PutBytes(b, kOffHostname, info.netHostname);
    PutBytes(b, kOffMac, info.netMac);
    PutBytes(b, kOffIp, info.netIpAddr);
    PutBytes(b, kOffMask, info.netIpMask);
    PutBytes(b, kOffGateway, info.netGateway);
    // Signed fields are stored as their unsigned bit pattern and read back with the matching cast.
    PutLe32(b, kOffDevmodel, uint32_t(info.devmodel));
    PutLe32(b, kOffWorkmodel, uint32_t(info.workmodel));
    PutLe32(b, kOffPortnum, uint32_t(info.portnum));
    PutLe32(b, kOffFirstport, uint32_t(info.firstport));
    PutBytes(b, kOffFirmware, info.firmware);
    PutBytes(b, kOffCfgpwd, info.cfgpwd);
    PutBytes(b, kOffMapip, info.mapip);
    PutBytes(b, kOffMapport, info.mapport);
    return b;
}

bool MusterFromBytes(QByteArrayView b, ScannerDatagram& info) {
    // Any other length is refused before reading, so no field read goes past the end and info is
    // left unchanged.
    if (b.size() != kScannerDatagramSize) return false;
    info.xid = GetLe32(b, kOffXid);
    info.msgType = uint8_t(b[kOffType]);
    info.musterVer = uint8_t(b[kOffVer]);
    GetBytes(b, kOffHostname, info.netHostname);
    GetBytes(b, kOffMac, info.netMac);
    GetBytes(b, kOffIp, info.netIpAddr);
    GetBytes(b, kOffMask, info.netIpMask);
    GetBytes(b, kOffGateway, info.netGateway);
    info.devmodel = int32_t(GetLe32(b, kOffDevmodel));
    info.workmodel = int32_t(GetLe32(b, kOffWorkmodel));
    info.portnum = int32_t(GetLe32(b, kOffPortnum));
    info.firstport = int32_t(GetLe32(b, kOffFirstport));
    GetBytes(b, kOffFirmware, info.firmware);
    GetBytes(b, kOffCfgpwd, info.cfgpwd);
    GetBytes(b, kOffMapip, info.mapip);
    GetBytes(b, kOffMapport, info.mapport);
    return true;
}

QByteArray MusterSearchRequest() {
    // A search request is all zero bytes, type field included.
    return QByteArray(kScannerDatagramSize, '\0');
}

QString MusterCheckNetParams(const ScannerNetParams& p) {
    // Returns a message key, not a text; an empty string means the parameters passed.
    if (!IsValidIPText(p.ip, 0)) return QStringLiteral("msg_cfgrconfiperror");
    // The gateway is optional: empty passes, otherwise it must be a valid address.
    if (!p.gateway.isEmpty() && !IsValidIPText(p.gateway, 0))
        return QStringLiteral("msg_cfgrconfiperror");
    if (!IsValidIPText(p.mask, 2)) return QStringLiteral("msg_cfgrconfmaskerror");
    if (p.hostname.isEmpty()) return QStringLiteral("msg_cfgrconfhostnameerror");
    return QString();
}

bool MusterSetParamsRequest(const std::array<uint8_t, 6>& mac, const ScannerNetParams& p,
                            QByteArray& out, const char* codePage) {
    ScannerDatagram info;
    // Fields not set here keep ScannerDatagram's initial values.
    info.msgType = MmtSetparams;
    // On a parse failure it returns false before out is assigned.
    if (!ParseAddress(p.ip, info.netIpAddr) || !ParseAddress(p.mask, info.netIpMask)) return false;
    if (!p.gateway.isEmpty() && !ParseAddress(p.gateway, info.netGateway)) return false;
    info.netMac = mac;
    PutText(info.netHostname, p.hostname, codePage);
    PutText(info.cfgpwd, p.cfgpwd, codePage);
    out = MusterToBytes(info);
    return true;
}

QString MusterIPText(const std::array<uint8_t, 4>& ip) {
    return QStringLiteral("%1.%2.%3.%4").arg(ip[0]).arg(ip[1]).arg(ip[2]).arg(ip[3]);
}

QString MusterMacText(const std::array<uint8_t, 6>& mac) {
    QStringList parts;
    // Two upper-case hex digits per byte, joined by dashes, as in "00-1A-2B-3C-4D-5E".
    for (uint8_t b : mac) parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char('-'));
}

QString MusterWorkModeText(int32_t workmodel) {
    // Values 3 and 4 both show as UDP_BC; any value other than 1 to 4 is Unknown.
    switch (workmodel) {
        case 1:
            return QStringLiteral("Server");
        case 2:
            return QStringLiteral("Client");
        case 3:
        case 4:
            return QStringLiteral("UDP_BC");
        default:
            return QStringLiteral("Unknown");
    }
}

QStringList MusterRowTexts(const ScannerDatagram& info, const char* codePage) {
    // Seven texts, in this order: hostname, address, mask, work mode, portnum, firmware, MAC.
    return {FieldText(info.netHostname, codePage),
            MusterIPText(info.netIpAddr),
            MusterIPText(info.netIpMask),
            MusterWorkModeText(info.workmodel),
            QString::number(info.portnum),
            FieldText(info.firmware, codePage),
            MusterMacText(info.netMac)};
}

QString MusterBroadcastAddress(const QString& localIp) {
    const QStringList parts = localIp.split(QLatin1Char('.'));
    if (parts.size() < 4) return QString();
    bool ok = false;
    const int a = parts[0].toInt(&ok);
    // Only the first part is checked as a number; the others are copied as written.
    if (!ok) return QString();
    if (a >= 1 && a <= 126) return parts[0] + QStringLiteral(".255.255.255");
    if (a >= 128 && a <= 191)
        return parts[0] + QLatin1Char('.') + parts[1] + QStringLiteral(".255.255");
    if (a >= 192 && a <= 223)
        return parts[0] + QLatin1Char('.') + parts[1] + QLatin1Char('.') + parts[2] +
               QStringLiteral(".255");
    // A first octet of 0 or 127, or 224 and above, gets no broadcast address here, and neither
    // does a text with fewer than four parts.
    return QString();
}

QStringList MusterBroadcastList(const QStringList& localIps) {
    QStringList out;
    for (const QString& ip : localIps) {
        const QString b = MusterBroadcastAddress(ip);
        // Addresses without a broadcast address are skipped; order and duplicates are kept.
        if (!b.isEmpty()) out << b;
    }
    return out;
}
