/*
 * Converts between bytes and hex text, parses the 8-byte handshake key from configuration or form
 * text, and runs the server side of a challenge-answer handshake. The server sends 8 random bytes
 * and reads 8 back within the handshake time-out. It accepts when the answer, XORed with the key
 * folded to one byte, equals the challenge, and then echoes the answer. A process-wide default key
 * is kept behind a mutex.
 */
#include "link/handshake.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>

#include "platform/net/tcpconnection.h"

namespace {

// The value of one hex digit in either case, or -1 for any other character.
int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    return -1;
}

// Restores a connection's read time-out when the scope ends.
class ReadTimeoutGuard {
  public:
    // Saves the time-out when constructed, so it must be created before the time-out changes. The
    // destructor restores it even when a read throws.
    explicit ReadTimeoutGuard(platform::TcpConnection& c) : c_(c), saved_(c.readTimeout()) {}
    ~ReadTimeoutGuard() { c_.setReadTimeout(saved_); }

  private:
    platform::TcpConnection& c_;
    int saved_;
};

}  // namespace

QString BytesToHex(QByteArrayView bytes) {
    return QString::fromLatin1(bytes.toByteArray().toHex().toUpper());
}

// An odd length returns false with out empty. A bad pair returns false with out already sized to
// half the text, the earlier bytes decoded and the rest zero.
bool HexToBytes(const QString& text, QByteArray& out) {
    out.clear();
    if (text.size() % 2 != 0) return false;
    out.fill('\0', text.size() / 2);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const int hi = HexDigit(text[2 * i]);
        const int lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = char(hi << 4 | lo);
    }
    return true;
}

QString HandshakeKeyText(const std::array<uint8_t, 8>& key) {
    return BytesToHex(QByteArrayView(reinterpret_cast<const char*>(key.data()), 8));
}

// An empty or non-hex text gives def. Otherwise only the first entries, up to 8, are overwritten:
// "0A0B" sets key[0] to 0x0A and key[1] to 0x0B and leaves key[2..7] as they were.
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
    // Exactly 16 characters are required, and the key is zeroed first, so all 8 bytes end up
    // defined.
    if (text.size() != 16) return false;
    key.fill(0);
    QByteArray bytes;
    HexToBytes(text, bytes);  // pairs after a bad one come back as 0
    for (qsizetype i = 0; i < bytes.size() && i < 8; ++i) key[size_t(i)] = uint8_t(bytes[i]);
    return true;
}

QByteArray RandomBytes(int count) {
    static std::mutex lock;  // guards: gen
    // Seeded once, on the first call, from four random_device draws and the clock. The mutex below
    // serialises use of gen across threads.
    static std::mt19937 gen = [] {
        std::random_device rd;
        std::seed_seq seq{
            rd(), rd(), rd(), rd(),
            unsigned(std::chrono::high_resolution_clock::now().time_since_epoch().count())};
        return std::mt19937(seq);
    }();
    std::uniform_int_distribution<int> dist(0, 254);
    // A negative count gives an empty array.
    QByteArray out(std::max(count, 0), Qt::Uninitialized);
    std::lock_guard g(lock);
    for (char& c : out) c = char(dist(gen));
    return out;
}

// Folds the key into one byte by XORing all its bytes, then XORs each data byte with it: key 01 02
// folds to 03, so data byte 10 becomes 13.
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

// The sizes must match first. XOR undoes itself, so unmasking the answer must give back the
// challenge.
bool HandshakeAnswerOk(QByteArrayView challenge, QByteArrayView answer, QByteArrayView key) {
    return answer.size() == challenge.size() && SameBytes(XorWithKey(answer, key), challenge);
}

int ServerHandshake(platform::TcpConnection& conn, int handshakeTimeoutMs, QByteArrayView key) {
    const QByteArray challenge = RandomBytes(8);
    ReadTimeoutGuard restore(conn);
    conn.write(challenge);
    conn.setReadTimeout(handshakeTimeoutMs);
    const QByteArray answer = conn.readExact(8);
    if (!HandshakeAnswerOk(challenge, answer, key)) throw FrameError("Ser Sh False");
    // Reached only after a good answer; a wrong one threw FrameError, and the guard restored the
    // time-out.
    conn.write(answer);
    return 0;
}

namespace {
std::mutex gDefaultKeyLock;  // guards: gDefaultKey
std::array<uint8_t, 8> gDefaultKey{};
}  // namespace

// One key for the whole process. DefaultHandshakeKey returns a copy under the same mutex.
void SetDefaultHandshakeKey(const std::array<uint8_t, 8>& key) {
    std::lock_guard g(gDefaultKeyLock);
    gDefaultKey = key;
}

std::array<uint8_t, 8> DefaultHandshakeKey() {
    std::lock_guard g(gDefaultKeyLock);
    return gDefaultKey;
}
