// The valve module's configuration text and the pure parts of its protocol and operations:
// frames, value encodings, display texts and partition filters.

#include <string>

#include <gtest/gtest.h>

#include "gateways/valve/valvegatewaylink.h"
#include "gateways/valve/valvegatewayconfig.h"
#include "gateways/valve/valvegatewayops.h"
#include "gateways/valve/valvegatewayclient.h"
#include "link/handshake.h"
#include "support/cfglines.h"

namespace {

// Tests for the valve gateway's configuration text, request and reply frames, parameter encodings,
// display texts and partition filters. baseConfig is a valid stored text, and the cfglines helpers
// with, without and joined change one key or flatten the lines for comparison. Each config test
// parses into a ValveGatewayConfig and then checks its fields or writes it back, either through
// the record writer or through the dialog's load and save path. kDefaultKey is the fallback key
// given to every parse, and it appears in written text whenever SlaveSershKey is missing or
// unusable.
const std::array<uint8_t, 8> kDefaultKey = {0x5A, 0x3C, 0x96, 0xE1, 0x47, 0xB8, 0x2D, 0x7F};

// Holds every required key plus a few optional ones. SlaveSershKey is set to a value other than
// kDefaultKey, so a fallback to the default shows up in the results. The line order matters for
// the byte-for-byte cases, because the writer keeps lines that are already present where they are.
QStringList baseConfig() {
    return {
        QStringLiteral("MAINID=7"),
        QStringLiteral("PARENTID=3"),
        QStringLiteral("ServerListIP="),
        QStringLiteral("ServerListPort=0"),
        QStringLiteral("Mastertmo=0"),
        QStringLiteral("MasterRTUPort=9696"),
        QStringLiteral("Slavetmo=1500"),
        QStringLiteral("Recntinv=2500"),
        QStringLiteral("queryinv=3500"),
        QStringLiteral("ModMemo=一号站阀门"),
        QStringLiteral("SlaveSershKey=0102030405060708"),
        QStringLiteral("Cli_ConnectHost=127.0.0.1"),
        QStringLiteral("Cli_ConnectPort=5020"),
    };
}

using cfglines::with;
using cfglines::without;

}  // namespace

// The keys that baseConfig leaves out must come back with their defaults: 0, 0, 50, 1, 1, 1000,
// 1000 and -1.
TEST(GWCtrlConfig, ParsesEveryFieldWithItsDefaults) {
    ValveGatewayConfig info;
    ASSERT_TRUE(ParseValveGatewayConfig(baseConfig(), info, kDefaultKey));
    EXPECT_EQ(info.mainid, 7);
    EXPECT_EQ(info.parentid, 3);
    EXPECT_EQ(info.commTimeoutMs, 1500);
    EXPECT_EQ(info.retryIntervalMs, 2500);
    EXPECT_EQ(info.pollIntervalMs, 3500);
    EXPECT_EQ(info.description, QStringLiteral("一号站阀门"));
    EXPECT_EQ(info.gatewayHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(info.gatewayPort, 5020);
    // The key is compared as text, so a failure prints the 16 hex digits rather than raw bytes.
    EXPECT_EQ(HandshakeKeyText(info.slaveSerSHkey), QStringLiteral("0102030405060708"));
    // Keys not given take their defaults.
    EXPECT_EQ(info.commProt, 0);
    EXPECT_EQ(info.encryptMode, 0);
    EXPECT_EQ(info.mastertmoCntDisc, 50);
    EXPECT_EQ(info.imgindex, 1);
    EXPECT_EQ(info.slaveSersh, 1);
    EXPECT_EQ(info.slaveSershtmo, 1000);
    EXPECT_EQ(info.dbResetThreshold, 1000);
    EXPECT_EQ(info.workState, -1);
}

// Each of these keys fails the parse both when it is absent and when its value ("x1") is not an
// integer. queryinv fails the same way, but it is tested separately because of the fields it
// leaves half-assigned.
TEST(GWCtrlConfig, RequiredKeysMissingOrNotNumbersAreRejected) {
    for (const char* key : {"MAINID", "PARENTID", "ServerListPort", "Mastertmo", "Slavetmo",
                            "Recntinv", "Cli_ConnectPort"}) {
        SCOPED_TRACE(key);
        // The same record is reused for both calls; only the return value is checked here.
        ValveGatewayConfig info;
        EXPECT_FALSE(
            ParseValveGatewayConfig(without(baseConfig(), QLatin1String(key)), info, kDefaultKey));
        EXPECT_FALSE(ParseValveGatewayConfig(
            with(baseConfig(), QLatin1String(key), QStringLiteral("x1")), info, kDefaultKey));
    }
    // Optional integer keys with text in them take their defaults.
    ValveGatewayConfig info;
    // An unparsable optional integer does not fail the parse; the field silently keeps its default
    // of 50.
    ASSERT_TRUE(ParseValveGatewayConfig(
        with(baseConfig(), QStringLiteral("MastertmoCntDisc"), QStringLiteral("many")), info,
        kDefaultKey));
    EXPECT_EQ(info.mastertmoCntDisc, 50);
}

// Parsing is not all-or-nothing. Fields read before queryinv are already assigned when the parse
// stops there, and fields after it keep whatever the caller put in the record, here a preset
// gatewayPort of 77. A caller must not assume that a failed parse left the record unchanged.
TEST(GWCtrlConfig, QueryIntervalIsAConversionErrorAndLaterFieldsKeepTheirValues) {
    for (const QStringList& lines :
         {without(baseConfig(), QStringLiteral("queryinv")),
          with(baseConfig(), QStringLiteral("queryinv"), QStringLiteral("1e3"))}) {
        ValveGatewayConfig info;
        info.gatewayPort = 77;
        QString error;
        EXPECT_FALSE(ParseValveGatewayConfig(lines, info, kDefaultKey, &error));
        // When an error pointer is passed, a failure fills it with a message.
        EXPECT_FALSE(error.isEmpty());
        // Read before queryinv:
        EXPECT_EQ(info.gatewayHost, QStringLiteral("127.0.0.1"));
        // After it: untouched.
        EXPECT_EQ(info.gatewayPort, 77);
    }
}

// A key text that is empty, of odd length or not hexadecimal falls back to kDefaultKey. A shorter
// valid text fills bytes from the first byte and zeroes the rest, so "AABB" becomes AA BB followed
// by six zero bytes. A longer text keeps only its first eight bytes. Each result is checked
// through the written line, where the key appears as 16 uppercase hex digits.
TEST(GWCtrlConfig, KeyTextsThatAreNotEightBytesOfHex) {
    struct Case {
        const char* text;
        const char* key;
    } cases[] = {
        {"", "5A3C96E147B82D7F"},
        {"0102030", "5A3C96E147B82D7F"},           // odd length: the default
        {"01020304050607XY", "5A3C96E147B82D7F"},  // not hexadecimal: the default
        {"AABB", "AABB000000000000"},              // shorter: fills from the first byte
        {"00112233445566778899", "0011223344556677"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ValveGatewayConfig info;
        ASSERT_TRUE(ParseValveGatewayConfig(
            with(baseConfig(), QStringLiteral("SlaveSershKey"), QLatin1String(c.text)), info,
            kDefaultKey));
        QStringList out;
        WriteValveGatewayConfig(info, out);
        // On a mismatch, all written lines are printed joined by '|' so the actual key line is
        // visible.
        EXPECT_TRUE(out.contains(QStringLiteral("SlaveSershKey=") + QLatin1String(c.key)))
            << out.join(u'|').toStdString();
    }
}

// Writing onto an empty list emits 25 keys in one fixed order. IMGINDEX is not among them, even
// though it is parsed.
TEST(GWCtrlConfig, WritingKeepsPresentLinesAndAppendsTheRestInOrder) {
    ValveGatewayConfig info;
    ASSERT_TRUE(ParseValveGatewayConfig(baseConfig(), info, kDefaultKey));
    QStringList empty;
    WriteValveGatewayConfig(info, empty);
    QStringList keys;
    // section(…, 0, 0) keeps the text before the first '=', which is the key.
    for (const QString& l : empty) keys << l.section(QLatin1Char('='), 0, 0);
    EXPECT_EQ(keys.join(u','),
              QStringLiteral("MAINID,PARENTID,ServerListIP,ServerListPort,CommProt,Mastertmo,"
                             "MastertmoCntDisc,encrymode,MasterRTUPort,Slavetmo,Recntinv,"
                             "queryinv,ModMemo,TransMode,SlaveSersh,SlaveSershtmo,SlaveSershKey,"
                             "SqlType,Cli_ConnectHost,Cli_ConnectPort,sqluser,sqlpwd,dbname,"
                             "DBIsolation,resetcntcount"));

    // Existing lines keep their positions. An unknown key is left alone, a known key such as
    // queryinv gets the record's value (3500), and IMGINDEX=4 stays as written even though the
    // record holds 1, because the writer never touches IMGINDEX.
    QStringList lines{QStringLiteral("Other=1"), QStringLiteral("queryinv=9"),
                      QStringLiteral("IMGINDEX=4")};
    WriteValveGatewayConfig(info, lines);
    EXPECT_EQ(lines[0], QStringLiteral("Other=1"));
    EXPECT_EQ(lines[1], QStringLiteral("queryinv=3500"));
    EXPECT_EQ(lines[2], QStringLiteral("IMGINDEX=4"));

    // A text produced by the writer parses back to the same host, interval and key.
    ValveGatewayConfig back;
    ASSERT_TRUE(ParseValveGatewayConfig(empty, back, kDefaultKey));
    EXPECT_EQ(back.gatewayHost, info.gatewayHost);
    EXPECT_EQ(back.pollIntervalMs, info.pollIntervalMs);
    EXPECT_EQ(back.slaveSerSHkey, info.slaveSerSHkey);
}

// The dialog carries only some fields. Saving writes MasterRTUPort=0 and an empty SlaveSershKey,
// which the next parse turns back into kDefaultKey.
TEST(GWCtrlConfig, DialogSavesItsInputsAndZeroesTheCarriedKeys) {
    ValveGatewayConfig loaded;
    ASSERT_TRUE(ParseValveGatewayConfig(baseConfig(), loaded, kDefaultKey));
    const ValveGatewayDialogInputs in = ValveGatewayDialogLoad(loaded);
    EXPECT_EQ(in.retryIntervalMs, 2500);
    EXPECT_EQ(in.pollIntervalMs, 3500);

    QStringList lines = baseConfig();
    WriteValveGatewayDialogConfig(ValveGatewayDialogSave(loaded, in), lines);
    ValveGatewayConfig back;
    ASSERT_TRUE(ParseValveGatewayConfig(lines, back, kDefaultKey));
    EXPECT_EQ(back.mainid, 7);
    EXPECT_EQ(back.retryIntervalMs, 2500);
    EXPECT_EQ(back.pollIntervalMs, 3500);
    EXPECT_EQ(back.gatewayPort, 5020);
    EXPECT_TRUE(lines.contains(QStringLiteral("MasterRTUPort=0")));
    EXPECT_TRUE(lines.contains(QStringLiteral("SlaveSershKey=")));
    EXPECT_EQ(back.slaveSerSHkey, kDefaultKey);

    // A default-constructed dialog starts with port 502 and a fixed description text, independent
    // of any loaded record.
    const ValveGatewayDialogInputs fresh;
    EXPECT_EQ(fresh.gatewayPort, 502);
    EXPECT_EQ(fresh.description, QStringLiteral("阀门群控网关说明"));
}

// ---------------------------------------------------------------- frames

TEST(GWCtrlFrames, RequestsAreTwelveFixedBytes) {
    // Twelve bytes: six header bytes whose last two give the remaining length 6, then unit,
    // function, and a big-endian 16-bit address and value. Here 5 → 05, 3 → 03, 600 → 0258 and 16
    // → 0010.
    EXPECT_EQ(BuildGWRequest(5, 3, 600, 16).toHex(), QByteArray("000000000006050302580010"));
    // A negative value travels as its 16-bit two's complement: -50 → ffce. Likewise 253 → fd and
    // 305 → 0131.
    EXPECT_EQ(BuildGWRequest(253, 6, 305, uint16_t(-50)).toHex(),
              QByteArray("000000000006fd060131ffce"));
}

// result is 1 on success for both one and two words. A non-zero transaction field (0007) is
// accepted. A function byte 0x83 instead of 0x03 gives kFuncMismatch, and a byte count that
// disagrees with the count requested, or with the bytes actually present, gives kMalformed.
TEST(GWCtrlFrames, ReadReplies) {
    struct Case {
        const char* hex;
        int count;
        int result;
    } cases[] = {
        {"000000000005010302ffff", 1, 1},
        {"00070000000701030400010002", 2, 1},
        {"000000000003018302", 1, gwres::kFuncMismatch},           // exception reply
        {"000000000007010304000100020000", 1, gwres::kMalformed},  // byte count not 2 x count
        {"0000000000050103040001", 2, gwres::kMalformed},          // shorter than its count
        {"00000000000201", 1, gwres::kMalformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        std::vector<int16_t> words;
        EXPECT_EQ(ParseGWReadReply(QByteArray::fromHex(c.hex), c.count, words), c.result);
    }
    std::vector<int16_t> words;
    // Reply words are read as signed, so ffce comes back as -50, matching how requests encode
    // negatives.
    ASSERT_EQ(ParseGWReadReply(QByteArray::fromHex("000000000005010302ffce"), 1, words), 1);
    EXPECT_EQ(words[0], -50);

    // The body length comes from the header's length field: 0005 → 5 and 0000 → 0.
    EXPECT_EQ(GWReplyBodyLength(QByteArray::fromHex("000000000005")), 5);
    EXPECT_EQ(GWReplyBodyLength(QByteArray::fromHex("000000000000")), 0);
    EXPECT_EQ(GWReplyBodyLength(QByteArray::fromHex("000000000100")), 0);  // beyond a frame
    // Only the low length byte counts.
    EXPECT_EQ(GWReplyBodyLength(QByteArray::fromHex("000000ff0105")), 5);
    EXPECT_EQ(GWReplyBodyLength(QByteArray::fromHex("0000000000ff")), 255);
}

// Stored registers are read as unsigned tenths, so 0xFFFF gives 6553.5, not -0.1. grctrl combines
// mode and group as mode*100+group, here 2*100+4 = 204. commstat is returned raw, with 0x8001 not
// sign-extended.
TEST(GWCtrlFrames, StoredValuesAreUnsignedTenthsAndModeTimesHundredPlusGroup) {
    ValveReading r;
    r.rtemp = 0xFFFF;
    r.opening = 1000;
    r.setrtemp = 455;
    r.mode = 2;
    r.group = 4;
    r.commstat = 0x8001;
    EXPECT_DOUBLE_EQ(r.rtempValue(), 6553.5);
    EXPECT_DOUBLE_EQ(r.openingValue(), 100.0);
    EXPECT_DOUBLE_EQ(r.setrtempValue(), 45.5);
    EXPECT_EQ(r.grctrlValue(), 204);
    EXPECT_EQ(r.commstatValue(), 0x8001);
}

// ---------------------------------------------------------------- valve parameters

TEST(ValveParams, InputsAreCheckedAndEncoded) {
    const QString notNumber = QStringLiteral("请输入有效的数值。");
    const QString bad = QStringLiteral("参数值错误。");
    struct Case {
        ValveParam p;
        const char* text;
        // value is used only when error is null.
        int value;          // when accepted
        const char* error;  // nullptr: accepted
    } cases[] = {
        {ValveParam::Opening, "100", 1000, nullptr},
        {ValveParam::Opening, "0", 0, nullptr},
        {ValveParam::Opening, "2.3", 23, nullptr},  // the decimal value, not its binary image
        {ValveParam::Opening, "45.67", 456, nullptr},
        {ValveParam::Opening, "100.01", 0, "bad"},
        {ValveParam::Opening, "-0.1", 0, "bad"},
        {ValveParam::Opening, "abc", 0, "nan"},
        {ValveParam::Opening, "", 0, "nan"},
        {ValveParam::Opening, "nan", 0, "nan"},
        {ValveParam::Opening, "inf", 0, "nan"},
        {ValveParam::AdjustInterval, "6000", 6000, nullptr},
        {ValveParam::AdjustInterval, "12.9", 12, nullptr},
        {ValveParam::AdjustInterval, "6000.5", 0, "bad"},
        {ValveParam::OpenLimit, "150", 1500, nullptr},
        {ValveParam::CloseLimit, "6000", 60000, nullptr},
        {ValveParam::ReturnTempCompensation, "-5", -50, nullptr},
        {ValveParam::ReturnTempCompensation, "-0.05", 0, nullptr},  // towards zero
        {ValveParam::ReturnTempCompensation, "50", 500, nullptr},
        {ValveParam::ReturnTempCompensation, "50.5", 0, "bad"},
        {ValveParam::ReturnTempCompensation, "-3276.8", -32768, nullptr},
        {ValveParam::ReturnTempCompensation, "-3276.9", 0, "bad"},  // no register holds it
        {ValveParam::ReturnTempCompensation, "-1e300", 0, "bad"},
        {ValveParam::TempDeviation, "100", 1000, nullptr},
        {ValveParam::TempDeadZone, "7.5", 75, nullptr},
        {ValveParam::StepOpening, "0.99", 9, nullptr},
    };
    for (const Case& c : cases) {
        // The trace label uses the parameter's button text from its definition.
        SCOPED_TRACE(std::string(ValveParamDef(c.p).button) + " " + c.text);
        // value is preset to -1 so a success path that never writes it fails the comparison.
        int value = -1;
        QString error;
        const bool ok = EncodeValveParam(c.p, QString::fromUtf8(c.text), value, error);
        if (!c.error) {
            EXPECT_TRUE(ok) << error.toStdString();
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, std::string(c.error) == "bad" ? bad : notNumber);
        }
    }
    // The register codes for three parameters are fixed here.
    EXPECT_EQ(ValveParamDef(ValveParam::Opening).code, 30);
    EXPECT_EQ(ValveParamDef(ValveParam::AdjustInterval).code, 17);
    EXPECT_EQ(ValveParamDef(ValveParam::ReturnTempCompensation).code, 20);
}

// The gateway block is 13 words starting at register 295, so register r sits at index r-295. Texts
// come from registers 296 and 301 to 305, with signed words shown as plain integers.
TEST(ValveParams, BlocksAsTheDialogsShowThem) {
    std::vector<int16_t> gw(13, 0);
    gw[296 - 295] = 1800;
    gw[301 - 295] = 3;
    gw[302 - 295] = -2;
    gw[303 - 295] = 7;
    gw[304 - 295] = 1000;
    gw[305 - 295] = 455;
    const ValveGatewayParamTexts t = GWParamTextsFromBlock(gw);
    // Only the last text (register 305) is in tenths: 455 → "45.5".
    EXPECT_EQ(QStringList(t.begin(), t.end()).join(u','), QStringLiteral("1800,3,-2,7,1000,45.5"));
    // A whole tenth drops the fraction: 450 → "45". Negatives keep their sign: -5 → "-0.5".
    gw[305 - 295] = 450;
    EXPECT_EQ(GWParamTextsFromBlock(gw)[5], QStringLiteral("45"));
    gw[305 - 295] = -5;
    EXPECT_EQ(GWParamTextsFromBlock(gw)[5], QStringLiteral("-0.5"));

    // In the valve block, word 1 (3) becomes mode index 2, and word 10 becomes the group index
    // unchanged. Tenths values are shown with two decimals: 15 → "1.50", 1000 → "100.00", -50 →
    // "-5.00". Word 3 (adjust interval) is unscaled: 120 → "120". Words 0, 7 and 11 are not
    // checked here.
    std::vector<int16_t> v(12, 0);
    v[1] = 3;
    v[2] = 15;
    v[3] = 120;
    v[4] = 1000;
    v[5] = 50;
    v[6] = -50;
    v[8] = 25;
    v[9] = 5;
    v[10] = 4;
    const ValveParamBlock b = ValveParamBlockFromWords(v);
    EXPECT_EQ(b.modeIndex, 2);
    EXPECT_EQ(b.stepOpening, QStringLiteral("1.50"));
    EXPECT_EQ(b.adjustInterval, QStringLiteral("120"));
    EXPECT_EQ(b.openLimit, QStringLiteral("100.00"));
    EXPECT_EQ(b.closeLimit, QStringLiteral("5.00"));
    EXPECT_EQ(b.returnTempCompensation, QStringLiteral("-5.00"));
    EXPECT_EQ(b.tempDeviation, QStringLiteral("2.50"));
    EXPECT_EQ(b.tempDeadZone, QStringLiteral("0.50"));
    EXPECT_EQ(b.groupIndex, 4);

    // The heading joins name and area with one space, then two spaces before the station-number
    // label.
    EXPECT_EQ(ValveHeading(QStringLiteral("东1"), QStringLiteral("A区"), 5),
              QStringLiteral("东1 A区  站号:5"));
    // Without the flag there are two mode names; with it, index 2 exists and names the
    // return-temperature mode.
    EXPECT_EQ(ValveModeNames(false).size(), 2);
    EXPECT_EQ(ValveModeNames(true).at(2), QStringLiteral("自动单控回水温度模式"));
    EXPECT_EQ(ValveGroupNames().last(), QStringLiteral("组6"));
}

// Partition p matches GRCTRL values 100+p, 200+p and 300+p, mirroring grctrlValue's mode*100+group
// for modes 1 to 3. So for partition 3, 213 (group 13), 3 (mode 0) and 204 (group 4) are all
// rejected. A null QVariant is never accepted, even for partition 0.
TEST(ValvePartitions, FilterTextsAndTheirTest) {
    EXPECT_EQ(PartitionFilterText(0), QStringLiteral("GRCTRL=100 or GRCTRL=200 or GRCTRL=300"));
    EXPECT_EQ(PartitionFilterText(5), QStringLiteral("GRCTRL=105 or GRCTRL=205 or GRCTRL=305"));
    struct Case {
        int partition;
        QVariant grctrl;
        bool shown;
    } cases[] = {
        {3, 203, true},  {3, 103, true}, {3, 303, true}, {3, 213, false},        {3, 3, false},
        {3, 204, false}, {0, 100, true}, {0, 0, false},  {0, QVariant(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grctrl.toString().toStdString());
        EXPECT_EQ(PartitionAccepts(c.partition, c.grctrl), c.shown);
    }
}

namespace {

using cfglines::joined;

// A stored text read and written back onto itself, by the record's writer and by the
// dialog's (which saves its inputs only).
std::string rewritten(const QStringList& text, bool throughDialog) {
    // A fresh record per call, so fields left unassigned after a failed parse hold the record's
    // defaults.
    ValveGatewayConfig info;
    // Written also when a required key is missing, as the forms do.
    ParseValveGatewayConfig(text, info, kDefaultKey);
    // The output is written onto a copy of the input text, so present lines keep their places as
    // in the real forms.
    QStringList lines = text;
    // The dialog path loads inputs from the parsed record and saves them back. Fields the dialog
    // does not carry therefore come out zeroed or empty in the written text, while lines it never
    // writes, such as IMGINDEX, stay as they were.
    if (throughDialog)
        WriteValveGatewayDialogConfig(ValveGatewayDialogSave(info, ValveGatewayDialogLoad(info)),
                                      lines);
    else
        WriteValveGatewayConfig(info, lines);
    // The result is compared against newline-separated text with no trailing newline.
    return joined(lines);
}

}  // namespace

// The written text is pinned byte for byte: texts read and written back, and records
// written onto an empty text (a new module).
TEST(GWCtrlConfigText, StoredTextsWrittenBack) {
    // Every optional key is added. "sqlpwd=p=q" shows that a value is everything after the first
    // '='.
    QStringList full = baseConfig();
    full << QStringLiteral("CommProt=1") << QStringLiteral("encrymode=1")
         << QStringLiteral("MastertmoCntDisc=9") << QStringLiteral("IMGINDEX=2")
         << QStringLiteral("TransMode=1") << QStringLiteral("SlaveSersh=0")
         << QStringLiteral("SlaveSershtmo=300") << QStringLiteral("SqlType=MySQL")
         << QStringLiteral("sqluser=u") << QStringLiteral("sqlpwd=p=q")
         << QStringLiteral("dbname=d") << QStringLiteral("DBIsolation=2")
         << QStringLiteral("resetcntcount=5");
    // Only the required keys, so the writer must append the 17 remaining keys after them in its
    // fixed order.
    const QStringList required{
        QStringLiteral("MAINID=1"),         QStringLiteral("PARENTID=2"),
        QStringLiteral("ServerListPort=0"), QStringLiteral("Mastertmo=0"),
        QStringLiteral("Slavetmo=100"),     QStringLiteral("Recntinv=200"),
        QStringLiteral("queryinv=300"),     QStringLiteral("Cli_ConnectPort=502")};
    // A comment line, a lowercase key, padded numbers, a negative timeout, out-of-range encrymode
    // and DBIsolation, an empty key and an unknown key. The writer keeps line positions, rewrites
    // known keys in their canonical spelling, trims numeric values and leaves the unknown lines as
    // they are.
    const QStringList odd{QStringLiteral("# kept"),
                          QStringLiteral("mainid= 5 "),
                          QStringLiteral("PARENTID=6"),
                          QStringLiteral("ServerListPort=0"),
                          QStringLiteral("Mastertmo=-3"),
                          QStringLiteral("Slavetmo=0"),
                          QStringLiteral("Recntinv=1"),
                          QStringLiteral("queryinv= 300 "),
                          QStringLiteral("Cli_ConnectPort=502"),
                          QStringLiteral("Cli_ConnectHost= gw.local "),
                          QStringLiteral("encrymode=4"),
                          QStringLiteral("DBIsolation=9"),
                          QStringLiteral("SlaveSershKey="),
                          QStringLiteral("Other=1")};
    const struct {
        const char* name;
        QStringList text;
        bool throughDialog;
        std::string written;
    } cases[] = {
        {"full", full, false,
         "MAINID=7\n"
         "PARENTID=3\n"
         "ServerListIP=\n"
         "ServerListPort=0\n"
         "Mastertmo=0\n"
         "MasterRTUPort=9696\n"
         "Slavetmo=1500\n"
         "Recntinv=2500\n"
         "queryinv=3500\n"
         "ModMemo=一号站阀门\n"
         "SlaveSershKey=0102030405060708\n"
         "Cli_ConnectHost=127.0.0.1\n"
         "Cli_ConnectPort=5020\n"
         "CommProt=1\n"
         "encrymode=1\n"
         "MastertmoCntDisc=9\n"
         "IMGINDEX=2\n"
         "TransMode=1\n"
         "SlaveSersh=0\n"
         "SlaveSershtmo=300\n"
         "SqlType=MySQL\n"
         "sqluser=u\n"
         "sqlpwd=p=q\n"
         "dbname=d\n"
         "DBIsolation=2\n"
         "resetcntcount=5"},
        {"full through the dialog", full, true,
         "MAINID=7\n"
         "PARENTID=3\n"
         "ServerListIP=\n"
         "ServerListPort=0\n"
         "Mastertmo=0\n"
         "MasterRTUPort=0\n"
         "Slavetmo=1500\n"
         "Recntinv=2500\n"
         "queryinv=3500\n"
         "ModMemo=一号站阀门\n"
         "SlaveSershKey=\n"
         "Cli_ConnectHost=127.0.0.1\n"
         "Cli_ConnectPort=5020\n"
         "CommProt=0\n"
         "encrymode=0\n"
         "MastertmoCntDisc=0\n"
         "IMGINDEX=2\n"
         "TransMode=0\n"
         "SlaveSersh=0\n"
         "SlaveSershtmo=0\n"
         "SqlType=\n"
         "sqluser=u\n"
         "sqlpwd=p=q\n"
         "dbname=d\n"
         "DBIsolation=0\n"
         "resetcntcount=0"},
        {"only required keys", required, false,
         "MAINID=1\n"
         "PARENTID=2\n"
         "ServerListPort=0\n"
         "Mastertmo=0\n"
         "Slavetmo=100\n"
         "Recntinv=200\n"
         "queryinv=300\n"
         "Cli_ConnectPort=502\n"
         "ServerListIP=\n"
         "CommProt=0\n"
         "MastertmoCntDisc=50\n"
         "encrymode=0\n"
         "MasterRTUPort=9696\n"
         "ModMemo=\n"
         "TransMode=0\n"
         "SlaveSersh=1\n"
         "SlaveSershtmo=1000\n"
         "SlaveSershKey=5A3C96E147B82D7F\n"
         "SqlType=\n"
         "Cli_ConnectHost=\n"
         "sqluser=\n"
         "sqlpwd=\n"
         "dbname=\n"
         "DBIsolation=0\n"
         "resetcntcount=1000"},
        {"only required keys through the dialog", required, true,
         "MAINID=1\n"
         "PARENTID=2\n"
         "ServerListPort=0\n"
         "Mastertmo=0\n"
         "Slavetmo=100\n"
         "Recntinv=200\n"
         "queryinv=300\n"
         "Cli_ConnectPort=502\n"
         "ServerListIP=\n"
         "CommProt=0\n"
         "MastertmoCntDisc=0\n"
         "encrymode=0\n"
         "MasterRTUPort=0\n"
         "ModMemo=\n"
         "TransMode=0\n"
         "SlaveSersh=0\n"
         "SlaveSershtmo=0\n"
         "SlaveSershKey=\n"
         "SqlType=\n"
         "Cli_ConnectHost=\n"
         "sqluser=\n"
         "sqlpwd=\n"
         "dbname=\n"
         "DBIsolation=0\n"
         "resetcntcount=0"},
        {"queryinv not a number through the dialog",
         with(full, QStringLiteral("queryinv"), QStringLiteral("x")), true,
         "MAINID=7\n"
         "PARENTID=3\n"
         "ServerListIP=\n"
         "ServerListPort=0\n"
         "Mastertmo=0\n"
         "MasterRTUPort=0\n"
         "Slavetmo=1500\n"
         "Recntinv=2500\n"
         "ModMemo=一号站阀门\n"
         "SlaveSershKey=\n"
         "Cli_ConnectHost=127.0.0.1\n"
         "Cli_ConnectPort=0\n"
         "CommProt=0\n"
         "encrymode=0\n"
         "MastertmoCntDisc=0\n"
         "IMGINDEX=2\n"
         "TransMode=0\n"
         "SlaveSersh=0\n"
         "SlaveSershtmo=0\n"
         "SqlType=\n"
         "sqluser=\n"
         "sqlpwd=\n"
         "dbname=\n"
         "DBIsolation=0\n"
         "resetcntcount=0\n"
         "queryinv=0"},
        {"odd values", odd, false,
         "# kept\n"
         "MAINID=5\n"
         "PARENTID=6\n"
         "ServerListPort=0\n"
         "Mastertmo=-3\n"
         "Slavetmo=0\n"
         "Recntinv=1\n"
         "queryinv=300\n"
         "Cli_ConnectPort=502\n"
         "Cli_ConnectHost= gw.local \n"
         "encrymode=4\n"
         "DBIsolation=9\n"
         "SlaveSershKey=5A3C96E147B82D7F\n"
         "Other=1\n"
         "ServerListIP=\n"
         "CommProt=0\n"
         "MastertmoCntDisc=50\n"
         "MasterRTUPort=9696\n"
         "ModMemo=\n"
         "TransMode=0\n"
         "SlaveSersh=1\n"
         "SlaveSershtmo=1000\n"
         "SqlType=\n"
         "sqluser=\n"
         "sqlpwd=\n"
         "dbname=\n"
         "resetcntcount=1000"},
        {"odd values through the dialog", odd, true,
         "# kept\n"
         "MAINID=5\n"
         "PARENTID=6\n"
         "ServerListPort=0\n"
         "Mastertmo=0\n"
         "Slavetmo=0\n"
         "Recntinv=1\n"
         "queryinv=300\n"
         "Cli_ConnectPort=502\n"
         "Cli_ConnectHost= gw.local \n"
         "encrymode=0\n"
         "DBIsolation=0\n"
         "SlaveSershKey=\n"
         "Other=1\n"
         "ServerListIP=\n"
         "CommProt=0\n"
         "MastertmoCntDisc=0\n"
         "MasterRTUPort=0\n"
         "ModMemo=\n"
         "TransMode=0\n"
         "SlaveSersh=0\n"
         "SlaveSershtmo=0\n"
         "SqlType=\n"
         "sqluser=\n"
         "sqlpwd=\n"
         "dbname=\n"
         "resetcntcount=0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rewritten(c.text, c.throughDialog), c.written) << c.name;
    }
}

// With no existing lines, the output is exactly the writer's fixed key order filled from the
// record.
TEST(GWCtrlConfigText, RecordsWrittenOntoAnEmptyText) {
    ValveGatewayConfig plain;
    ValveGatewayConfig changed;
    changed.mainid = 8;
    changed.encryptMode = 1;
    changed.description = QStringLiteral("阀门 一");
    changed.gatewayHost = QStringLiteral("10.0.0.9");
    changed.gatewayPort = 5020;
    changed.pollIntervalMs = 250;
    // Key bytes are written in order as two uppercase hex digits each: 0xAB, 0, 1 … 5, 0xFF →
    // AB000102030405FF.
    changed.slaveSerSHkey = {0xAB, 0, 1, 2, 3, 4, 5, 0xFF};
    const struct {
        const char* name;
        // A reference is enough because both records outlive the array.
        const ValveGatewayConfig& info;
        std::string written;
    } cases[] = {
        {"defaults", plain,
         "MAINID=0\n"
         "PARENTID=0\n"
         "ServerListIP=\n"
         "ServerListPort=0\n"
         "CommProt=0\n"
         "Mastertmo=0\n"
         "MastertmoCntDisc=50\n"
         "encrymode=0\n"
         "MasterRTUPort=9696\n"
         "Slavetmo=0\n"
         "Recntinv=0\n"
         "queryinv=0\n"
         "ModMemo=\n"
         "TransMode=0\n"
         "SlaveSersh=1\n"
         "SlaveSershtmo=1000\n"
         "SlaveSershKey=0000000000000000\n"
         "SqlType=\n"
         "Cli_ConnectHost=\n"
         "Cli_ConnectPort=0\n"
         "sqluser=\n"
         "sqlpwd=\n"
         "dbname=\n"
         "DBIsolation=0\n"
         "resetcntcount=1000"},
        {"changed", changed,
         "MAINID=8\n"
         "PARENTID=0\n"
         "ServerListIP=\n"
         "ServerListPort=0\n"
         "CommProt=0\n"
         "Mastertmo=0\n"
         "MastertmoCntDisc=50\n"
         "encrymode=1\n"
         "MasterRTUPort=9696\n"
         "Slavetmo=0\n"
         "Recntinv=0\n"
         "queryinv=250\n"
         "ModMemo=阀门 一\n"
         "TransMode=0\n"
         "SlaveSersh=1\n"
         "SlaveSershtmo=1000\n"
         "SlaveSershKey=AB000102030405FF\n"
         "SqlType=\n"
         "Cli_ConnectHost=10.0.0.9\n"
         "Cli_ConnectPort=5020\n"
         "sqluser=\n"
         "sqlpwd=\n"
         "dbname=\n"
         "DBIsolation=0\n"
         "resetcntcount=1000"},
    };
    for (const auto& c : cases) {
        QStringList lines;
        WriteValveGatewayConfig(c.info, lines);
        EXPECT_EQ(joined(lines), c.written) << c.name;
    }
}
