/*
 * Converts between key=value configuration lines and TOrvane_Info. ParseOrvaneCfg reads required
 * integers and fails at the first one that is missing or unreadable. Optional integers fall back
 * to their defaults, text values are taken as written, and the 8-byte handshake key is decoded
 * from hex. WriteOrvaneCfg writes the fields back key by key, and two helpers turn the key into
 * hex text and form text into the key.
 */
#include "gateways/modbus/orvaneinfo.h"

#include "common/commonfunc.h"
#include "link/iotframe.h"

namespace {

// Value of a key: present and a whole decimal number.
bool readInt(const QStringList& lines, const char* key, int& out) {
    const QString name = QLatin1String(key);
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // The name before the first '=' is compared without trimming, so "MAINID =5" does not
        // match. The first matching line decides the result: if its value is unreadable, the
        // result is false even when a later line holds a good value.
        if (eq < 0 || line.left(eq).compare(name, Qt::CaseInsensitive) != 0) continue;
        return TryTextToInt(line.mid(eq + 1).trimmed(), out);
    }
    return false;
}

// Required: a missing or unreadable value fails the parse.
bool required(const QStringList& lines, const char* key, int& field) {
    int v = 0;
    // When the read fails, the field keeps the value it had.
    if (!readInt(lines, key, v)) return false;
    field = v;
    return true;
}

void optional(const QStringList& lines, const char* key, int& field, int def) {
    int v = 0;
    // Missing and unreadable values are treated alike, so "IMGINDEX=abc" gives 1.
    field = readInt(lines, key, v) ? v : def;
}

QString text(const QStringList& lines, const char* key) {
    return ListValue(lines, QLatin1String(key));
}

}  // namespace

bool ParseOrvaneCfg(const QStringList& lines, TOrvane_Info& info,
                    const std::array<uint8_t, 8>& defaultKey) {
    // This is set before any check, so it is -1 even after a failed parse.
    info.WorkState = -1;
    // Fields before the failing key are already written, and the fields after it keep their old
    // values.
    if (!required(lines, "MAINID", info.Mainid)) return false;
    if (!required(lines, "PARENTID", info.Parentid)) return false;
    info.MasterListIP = text(lines, "MasterListIP");
    if (!required(lines, "MasterListPort", info.MasterListPort)) return false;
    if (!required(lines, "Mastertmo", info.Mastertmo)) return false;
    optional(lines, "MasterAuth", info.MasterAuth, 0);
    optional(lines, "MastertmoCntDisc", info.MastertmoCntDisc, 50);
    if (!required(lines, "MasterProt", info.MasterProt)) return false;
    optional(lines, "MasterAuth", info.MasterAuth, 0);
    optional(lines, "MasterENRTU", info.MasterENRTU, 0);
    optional(lines, "MasterRTUPort", info.MasterRTUPort, 9696);
    info.SlaveListIP = text(lines, "SlaveListIP");
    if (!required(lines, "SlaveListPort", info.SlaveListPort)) return false;
    if (!required(lines, "Slavetmo", info.Slavetmo)) return false;
    if (!required(lines, "SlaveGRP", info.SlaveGRP)) return false;
    info.OrvaneMemo = text(lines, "ModMemo");
    optional(lines, "IMGINDEX", info.Imgindex, 1);
    optional(lines, "TransMode", info.TransMode, 0);
    optional(lines, "IDAuth", info.IDAuth, 0);
    optional(lines, "SlaveResptmo", info.SlaveResptmo, 100);
    optional(lines, "SlaveWFidResptmo", info.SlaveWFidResptmo, 300);
    optional(lines, "SlaveSersh", info.SlaveSersh, 1);
    optional(lines, "SlaveSershtmo", info.SlaveSershtmo, 1000);

    QByteArray key;
    // A missing value, bad hex or an empty result gives the default key.
    if (!HexToBytes(text(lines, "SlaveSershKey").trimmed(), key) || key.isEmpty()) {
        info.SlaveSerSHkey = defaultKey;
    } else {
        // Another length than 8 bytes fills from the first byte; the rest keep their values.
        for (qsizetype i = 0; i < key.size() && i < 8; ++i)
            info.SlaveSerSHkey[size_t(i)] = uint8_t(key[i]);
    }
    return true;
}

QString OrvaneKeyText(const std::array<uint8_t, 8>& key) {
    // All 8 bytes are written, zeros included.
    return BytesToHex(QByteArrayView(reinterpret_cast<const char*>(key.data()), 8));
}

void WriteOrvaneCfg(const TOrvane_Info& info, QStringList& lines) {
    auto num = [&](const char* key, int v) {
        SetListValue(lines, QLatin1String(key), QString::number(v));
    };
    auto str = [&](const char* key, const QString& v) {
        SetListValue(lines, QLatin1String(key), v);
    };
    // Each call replaces or adds that key's line, so lines that are not named here stay as they
    // were.
    num("MAINID", info.Mainid);
    num("PARENTID", info.Parentid);
    str("MasterListIP", info.MasterListIP);
    num("MasterListPort", info.MasterListPort);
    num("Mastertmo", info.Mastertmo);
    num("MastertmoCntDisc", info.MastertmoCntDisc);
    num("MasterProt", info.MasterProt);
    num("MasterAuth", info.MasterAuth);
    num("MasterENRTU", info.MasterENRTU);
    num("MasterRTUPort", info.MasterRTUPort);
    str("SlaveListIP", info.SlaveListIP);
    num("SlaveListPort", info.SlaveListPort);
    num("Slavetmo", info.Slavetmo);
    num("SlaveGRP", info.SlaveGRP);
    num("SlaveResptmo", info.SlaveResptmo);
    num("SlaveWFidResptmo", info.SlaveWFidResptmo);
    str("ModMemo", info.OrvaneMemo);
    num("TransMode", info.TransMode);
    num("IDAuth", info.IDAuth);
    num("SlaveSersh", info.SlaveSersh);
    num("SlaveSershtmo", info.SlaveSershtmo);
    str("SlaveSershKey", OrvaneKeyText(info.SlaveSerSHkey));
}

bool OrvaneKeyFromFormText(const QString& text, std::array<uint8_t, 8>& key) {
    // Only exactly 16 characters are accepted. The key is zeroed first, so a shorter decode leaves
    // the trailing bytes 0; "0102030405060708" gives bytes 1 through 8.
    if (text.size() != 16) return false;
    key.fill(0);
    QByteArray bytes;
    HexToBytes(text, bytes);  // pairs after a bad one come back as 0
    for (qsizetype i = 0; i < bytes.size() && i < 8; ++i) key[size_t(i)] = uint8_t(bytes[i]);
    return true;
}
