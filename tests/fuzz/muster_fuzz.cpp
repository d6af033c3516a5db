// The scanner's reply datagrams as they arrive from the network: the listener's rule, the
// datagram's fields and the row texts of the device list, and the texts decoded in pieces.
#include <cstdint>

#include "fuzzcheck.h"
#include "platform/codepage.h"
#include "scanner/scannerdatagram.h"
// The codec uses only QtCore, iconv and the common helpers; compiled in here so the fuzz
// build needs no more.
#include "../../src/scanner/scannerdatagram.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView in(reinterpret_cast<const char*>(data), qsizetype(size));
    ScannerDatagram info;
    const bool parsed = MusterFromBytes(in, info);
    FUZZ_CHECK(parsed == (in.size() == kScannerDatagramSize));
    if (parsed) {
        // Every byte is a field: the datagram is rebuilt exactly.
        FUZZ_CHECK(MusterToBytes(info) == in);
        const QStringList row = MusterRowTexts(info);
        FUZZ_CHECK(row.size() == 7);
        FUZZ_CHECK(row[6].size() == 17);
        QByteArray request;
        ScannerNetParams p{row[1], row[2], QString(), row[0], row[5]};
        if (MusterSetParamsRequest(info.netMac, p, request)) {
            FUZZ_CHECK(request.size() == kScannerDatagramSize);
            ScannerDatagram back;
            FUZZ_CHECK(MusterFromBytes(request, back) && back.netMac == info.netMac);
            FUZZ_CHECK(back.netIpAddr == info.netIpAddr && back.msgType == MmtSetparams);
        }
    }
    // Any text as an address.
    const QString text = QString::fromLatin1(in.first(std::min<qsizetype>(in.size(), 40)));
    const QString broadcast = MusterBroadcastAddress(text);
    FUZZ_CHECK(broadcast.isEmpty() || broadcast.endsWith(QStringLiteral(".255")));
    (void)MusterCheckNetParams({text, text, text, text, text});

    // Split anywhere, a stream decodes as the whole does, but for a last character whose end
    // has not arrived.
    const qsizetype cut = size ? qsizetype(data[0]) % qsizetype(size) : 0;
    platform::AnsiStreamDecoder stream;
    const QString pieces = stream.decode(in.first(cut)) + stream.decode(in.sliced(cut));
    const QString whole = platform::AnsiDecode(in);
    FUZZ_CHECK(pieces == whole || pieces + QChar(0xFFFD) == whole);
    return 0;
}
