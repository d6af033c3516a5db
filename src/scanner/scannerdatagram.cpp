#include "scanner/scannerdatagram.h"

#include <algorithm>
#include <cstring>

#include "common/commonfunc.h"
#include "platform/net/udpserver.h"

namespace {

// Field offsets of the datagram.
constexpr qsizetype oXid = 0, oType = 4, oVer = 5, oHostname = 6, oMac = 18, oIp = 24, oMask = 28,
                    oGateway = 32, oDevmodel = 36, oWorkmodel = 40, oPortnum = 44, oFirstport = 48,
                    oFirmware = 52, oCfgpwd = 76, oMapip = 88, oMapport = 216;
static_assert(oMapport + 128 == kScannerDatagramSize);

void putLE32(QByteArray& b, qsizetype at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}
uint32_t getLE32(QByteArrayView b, qsizetype at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(b[at + i]);
    return v;
}
template <size_t N>
void putBytes(QByteArray& b, qsizetype at, const std::array<uint8_t, N>& a) {
    std::memcpy(b.data() + at, a.data(), N);
}
template <size_t N>
void getBytes(QByteArrayView b, qsizetype at, std::array<uint8_t, N>& a) {
    std::memcpy(a.data(), b.data() + at, N);
}

// A text in the code page, cut to the field and zero-padded.
template <size_t N>
void putText(std::array<uint8_t, N>& field, const QString& text, const char* codePage) {
    const QByteArray bytes = platform::AnsiEncode(text, codePage);
    field.fill(0);
    std::memcpy(field.data(), bytes.constData(), std::min(size_t(bytes.size()), N));
}
// A field's text up to its first zero byte.
template <size_t N>
QString fieldText(const std::array<uint8_t, N>& field, const char* codePage) {
    const auto end = std::find(field.begin(), field.end(), uint8_t(0));
    return platform::AnsiDecode(
        QByteArrayView(reinterpret_cast<const char*>(field.data()), end - field.begin()), codePage);
}

bool parseAddress(const QString& text, std::array<uint8_t, 4>& out) {
    uint32_t ip = 0;
    if (!platform::ParseIPv4(text, ip)) return false;
    out = {uint8_t(ip >> 24), uint8_t(ip >> 16), uint8_t(ip >> 8), uint8_t(ip)};
    return true;
}

}  // namespace

QByteArray MusterToBytes(const ScannerDatagram& info) {
    QByteArray b(kScannerDatagramSize, '\0');
    putLE32(b, oXid, info.xid);
    b[oType] = char(info.msg_type);
    b[oVer] = char(info.muster_ver);
    putBytes(b, oHostname, info.net_hostname);
    putBytes(b, oMac, info.net_mac);
    putBytes(b, oIp, info.net_ip_addr);
    putBytes(b, oMask, info.net_ip_mask);
    putBytes(b, oGateway, info.net_gateway);
    putLE32(b, oDevmodel, uint32_t(info.devmodel));
    putLE32(b, oWorkmodel, uint32_t(info.workmodel));
    putLE32(b, oPortnum, uint32_t(info.portnum));
    putLE32(b, oFirstport, uint32_t(info.firstport));
    putBytes(b, oFirmware, info.firmware);
    putBytes(b, oCfgpwd, info.cfgpwd);
    putBytes(b, oMapip, info.mapip);
    putBytes(b, oMapport, info.mapport);
    return b;
}

bool MusterFromBytes(QByteArrayView b, ScannerDatagram& info) {
    if (b.size() != kScannerDatagramSize) return false;
    info.xid = getLE32(b, oXid);
    info.msg_type = uint8_t(b[oType]);
    info.muster_ver = uint8_t(b[oVer]);
    getBytes(b, oHostname, info.net_hostname);
    getBytes(b, oMac, info.net_mac);
    getBytes(b, oIp, info.net_ip_addr);
    getBytes(b, oMask, info.net_ip_mask);
    getBytes(b, oGateway, info.net_gateway);
    info.devmodel = int32_t(getLE32(b, oDevmodel));
    info.workmodel = int32_t(getLE32(b, oWorkmodel));
    info.portnum = int32_t(getLE32(b, oPortnum));
    info.firstport = int32_t(getLE32(b, oFirstport));
    getBytes(b, oFirmware, info.firmware);
    getBytes(b, oCfgpwd, info.cfgpwd);
    getBytes(b, oMapip, info.mapip);
    getBytes(b, oMapport, info.mapport);
    return true;
}

QByteArray MusterSearchRequest() {
    return QByteArray(kScannerDatagramSize, '\0');
}

QString MusterCheckNetParams(const ScannerNetParams& p) {
    if (!IsValidIPText(p.ip, 0)) return QStringLiteral("msg_cfgrconfiperror");
    if (!p.gateway.isEmpty() && !IsValidIPText(p.gateway, 0))
        return QStringLiteral("msg_cfgrconfiperror");
    if (!IsValidIPText(p.mask, 2)) return QStringLiteral("msg_cfgrconfmaskerror");
    if (p.hostname.isEmpty()) return QStringLiteral("msg_cfgrconfhostnameerror");
    return QString();
}

bool MusterSetParamsRequest(const std::array<uint8_t, 6>& mac, const ScannerNetParams& p,
                            QByteArray& out, const char* codePage) {
    ScannerDatagram info;
    info.msg_type = mmt_setparams;
    if (!parseAddress(p.ip, info.net_ip_addr) || !parseAddress(p.mask, info.net_ip_mask))
        return false;
    if (!p.gateway.isEmpty() && !parseAddress(p.gateway, info.net_gateway)) return false;
    info.net_mac = mac;
    putText(info.net_hostname, p.hostname, codePage);
    putText(info.cfgpwd, p.cfgpwd, codePage);
    out = MusterToBytes(info);
    return true;
}

QString MusterIPText(const std::array<uint8_t, 4>& ip) {
    return QStringLiteral("%1.%2.%3.%4").arg(ip[0]).arg(ip[1]).arg(ip[2]).arg(ip[3]);
}

QString MusterMacText(const std::array<uint8_t, 6>& mac) {
    QStringList parts;
    for (uint8_t b : mac) parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char('-'));
}

QString MusterWorkModeText(int32_t workmodel) {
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
    return {fieldText(info.net_hostname, codePage),
            MusterIPText(info.net_ip_addr),
            MusterIPText(info.net_ip_mask),
            MusterWorkModeText(info.workmodel),
            QString::number(info.portnum),
            fieldText(info.firmware, codePage),
            MusterMacText(info.net_mac)};
}

QString MusterBroadcastAddress(const QString& localIp) {
    const QStringList parts = localIp.split(QLatin1Char('.'));
    if (parts.size() < 4) return QString();
    bool ok = false;
    const int a = parts[0].toInt(&ok);
    if (!ok) return QString();
    if (a >= 1 && a <= 126) return parts[0] + QStringLiteral(".255.255.255");
    if (a >= 128 && a <= 191)
        return parts[0] + QLatin1Char('.') + parts[1] + QStringLiteral(".255.255");
    if (a >= 192 && a <= 223)
        return parts[0] + QLatin1Char('.') + parts[1] + QLatin1Char('.') + parts[2] +
               QStringLiteral(".255");
    return QString();
}

QStringList MusterBroadcastList(const QStringList& localIps) {
    QStringList out;
    for (const QString& ip : localIps) {
        const QString b = MusterBroadcastAddress(ip);
        if (!b.isEmpty()) out << b;
    }
    return out;
}
