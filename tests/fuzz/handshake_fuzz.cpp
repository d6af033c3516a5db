// The challenge handshake: input = challenge (8 bytes), key (8 bytes), the device's answer.
#include <algorithm>
#include <cstdint>

#include "fuzzcheck.h"
#include "link/handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView in(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArrayView challenge = in.first(std::min<qsizetype>(8, in.size()));
    const QByteArrayView rest = in.sliced(challenge.size());
    const QByteArrayView key = rest.first(std::min<qsizetype>(8, rest.size()));
    const QByteArrayView answer = rest.sliced(key.size());

    // Exactly the challenge XORed with the key passes; any changed byte fails.
    const QByteArray right = XorWithKey(challenge, key);
    FUZZ_CHECK(right.size() == challenge.size());
    FUZZ_CHECK(HandshakeAnswerOk(challenge, right, key));
    FUZZ_CHECK(HandshakeAnswerOk(challenge, answer, key) == (answer == QByteArrayView(right)));
    for (qsizetype i = 0; i < right.size(); ++i) {
        QByteArray wrong = right;
        wrong[i] = char(wrong[i] ^ 0x01);
        FUZZ_CHECK(!HandshakeAnswerOk(challenge, wrong, key));
    }
    // The server's echo decodes back to the challenge.
    FUZZ_CHECK(XorWithKey(right, key) == challenge);

    // A key written as hex text in the settings reads back unchanged; any text is safe.
    QByteArray back;
    FUZZ_CHECK(HexToBytes(BytesToHex(key), back) && back == key);
    HexToBytes(QString::fromLatin1(answer), back);
    return 0;
}
