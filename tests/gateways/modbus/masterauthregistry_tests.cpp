// Master authentication records: the request and answer built from a record, which payloads
// a record accepts, and which write function codes the records permit.

#include <gtest/gtest.h>

#include <QSqlField>
#include <QSqlRecord>

#include "gateways/modbus/masterauthregistry.h"
#include "link/iotframe.h"

namespace {

// Each int is narrowed to one char, so values 0 to 255 become exactly the listed byte and frames
// can be written as plain lists of numbers.
QByteArray bytes(std::initializer_list<int> v) {
    QByteArray out;
    for (int b : v) out.append(char(b));
    return out;
}

// These are the row values that change from test to test. The defaults describe unit 1, function
// 1, address 100 and a count of 16, whose request is 01 01 00 64 00 10.
struct Rec {
    int vslaveid = 1;
    int vregaddr = 100;
    int vregcnt = 16;
    int vfid = 1;
    QString opt;
};

// A row as the database gives it (column names upper-case).
QSqlRecord row(const Rec& r) {
    QSqlRecord rec;
    auto add = [&](const char* name, const QVariant& v) {
        // Each field takes the meta type of its value, so every column carries the type of the
        // value put into it.
        QSqlField f(QLatin1String(name), v.metaType());
        f.setValue(v);
        rec.append(f);
    };
    // These columns are the same in every row, so the tests can compare them against fixed values.
    add("MAINID", QVariant(qlonglong(7)));
    add("DNSNAME", QVariant(QStringLiteral("dns")));
    add("PARENT", QVariant(42));
    add("VSLAVEID", QVariant(r.vslaveid));
    add("VREGADDR", QVariant(r.vregaddr));
    add("VREGCNT", QVariant(r.vregcnt));
    add("VFID", QVariant(r.vfid));
    add("VRESVALUE", QVariant(3));
    add("OPT", QVariant(r.opt));
    return rec;
}

// Builds a record through loadfromdt from the same row shape that the registry is given through
// additemByDt.
MasterAuthRecord item(const Rec& r) {
    MasterAuthRecord it;
    it.loadfromdt(row(r));
    return it;
}

TEST(masterAuth, RecordIsReadAndItsRequestBuilt) {
    const MasterAuthRecord it = item({1, 100, 16, 1, QStringLiteral("5;6")});
    EXPECT_EQ(it.mainid, 7);
    EXPECT_EQ(it.dnsname, QStringLiteral("dns"));
    EXPECT_EQ(it.parent, 42);
    EXPECT_EQ(it.vresvalue, 3);
    EXPECT_EQ(it.opt, QStringLiteral("5;6"));
    // The request is laid out as unit, function, address high and low, then count high and low.
    // Address 100 is 0x0064 and count 16 is 0x0010.
    EXPECT_EQ(it.mauthdatahex, bytes({0x01, 0x01, 0x00, 0x64, 0x00, 0x10}));
    EXPECT_EQ(it.getmauthdataStr(), QStringLiteral("010100640010"));

    // Values wider than one byte are split high byte first: 0xABCD gives AB CD, 0x1234 gives 12
    // 34, and unit 255 gives FF.
    const MasterAuthRecord wide = item({255, 0xABCD, 0x1234, 1, {}});
    EXPECT_EQ(wide.mauthdatahex, bytes({0xFF, 0x01, 0xAB, 0xCD, 0x12, 0x34}));
}

TEST(masterAuth, AcceptsItsRequestAndAnswers) {
    const MasterAuthRecord it = item({1, 100, 16, 1, {}});
    QByteArray answer;
    EXPECT_TRUE(it.doauthmaster(bytes({0x01, 0x01, 0x00, 0x64, 0x00, 0x10}), answer));
    // The answer echoes the unit and the function, then gives a byte count of 2 (16 bits packed 8
    // to a byte), then the data bytes 00 01.
    EXPECT_EQ(answer, bytes({0x01, 0x01, 0x02, 0x00, 0x01}));

    // The unit identifier counts when the record names one.
    const QByteArray refused[] = {
        bytes({0x09, 0x01, 0x00, 0x64, 0x00, 0x10}),
        bytes({0x01, 0x03, 0x00, 0x64, 0x00, 0x10}),
        bytes({0x01, 0x01, 0x00, 0x65, 0x00, 0x10}),
        bytes({0x01, 0x01, 0x00, 0x64, 0x00, 0x11}),
        bytes({0x01, 0x01, 0x00, 0x64, 0x00, 0x10, 0x00}),  // 7 bytes
        bytes({0x01, 0x01, 0x00, 0x64, 0x00}),
        QByteArray(),
    };
    // Each refused payload differs from the accepted request in one way: the unit, the function,
    // the address, the count, one byte too many, one byte too few, or no bytes at all.
    for (const QByteArray& p : refused) {
        // The answer is preset to a marker byte, so the next check shows that a refusal writes
        // nothing into it.
        answer = bytes({0x55});
        EXPECT_FALSE(it.doauthmaster(p, answer)) << p.toHex().toStdString();
        EXPECT_EQ(answer, bytes({0x55})) << "a refusal leaves the answer alone";
    }
}

TEST(masterAuth, UnitZeroAcceptsAnyUnit) {
    // A record with unit 0 matches any unit byte, and its answer echoes whatever unit the request
    // carried.
    const MasterAuthRecord it = item({0, 100, 16, 1, {}});
    for (int unit : {0, 1, 9, 255}) {
        QByteArray answer;
        EXPECT_TRUE(it.doauthmaster(bytes({unit, 0x01, 0x00, 0x64, 0x00, 0x10}), answer));
        EXPECT_EQ(answer, bytes({unit, 0x01, 0x02, 0x00, 0x01}));
    }
    QByteArray answer;
    // The wildcard covers only the unit. The length and the count must still match exactly.
    EXPECT_FALSE(it.doauthmaster(bytes({0x09, 0x01, 0x00, 0x64, 0x00, 0x10, 0x00}), answer));
    EXPECT_FALSE(it.doauthmaster(bytes({0x09, 0x01, 0x00, 0x64, 0x00, 0x0F}), answer));
}

// The byte count is the quantity divided by 8, rounded up, with at least one byte: 17 gives 3 and
// 0 gives 1. The data bytes count up from 0.
TEST(masterAuth, AnswerByteCountFollowsTheQuantity) {
    struct Case {
        int count;
        QByteArray data;
    };
    const Case cases[] = {
        {0, bytes({0})},
        {1, bytes({0})},
        {8, bytes({0})},
        {9, bytes({0, 1})},
        {16, bytes({0, 1})},
        {17, bytes({0, 1, 2})},
        {64, bytes({0, 1, 2, 3, 4, 5, 6, 7})},
    };
    for (const Case& c : cases) {
        const MasterAuthRecord it = item({3, 0, c.count, 1, {}});
        QByteArray answer;
        // The record's own request is used as the payload, so only the quantity changes between
        // cases.
        ASSERT_TRUE(it.doauthmaster(it.mauthdatahex, answer)) << c.count;
        EXPECT_EQ(answer, bytes({3, 1, int(c.data.size())}) + c.data) << c.count;
    }
}

// With any function other than 1, no request is built and no payload is accepted.
TEST(masterAuth, OnlyFunctionOneMakesARequest) {
    for (int fid : {0, 2, 3, 4, 5, 15}) {
        const MasterAuthRecord it = item({1, 100, 16, fid, QStringLiteral("5")});
        QByteArray out;
        EXPECT_FALSE(it.getmauthdata(out)) << fid;
        EXPECT_TRUE(it.mauthdatahex.isEmpty()) << fid;
        EXPECT_TRUE(it.getmauthdataStr().isEmpty()) << fid;
        QByteArray answer;
        EXPECT_FALSE(it.doauthmaster(bytes({0x01, fid, 0x00, 0x64, 0x00, 0x10}), answer));
        // An empty payload is refused even though it equals the empty request.
        EXPECT_FALSE(it.doauthmaster(QByteArray(), answer));
    }
}

// Permission checks whether the decimal text of the function code appears anywhere in opt. So "15"
// admits 1, 5 and 15, while "5;6" contains neither "15" nor "16".
TEST(masterAuth, WritePermissionIsASubstringTest) {
    struct Case {
        const char* opt;
        std::vector<int> permitted;
        std::vector<int> refused;
    };
    const Case cases[] = {
        {"5;6", {5, 6}, {15, 16, 22, 23}},
        {"15", {1, 5, 15}, {6, 16}},
        {"5;6;15;16", {5, 6, 15, 16}, {22, 23}},
        {"", {}, {5, 6, 15, 16}},
        {"abc", {}, {5, 6, 15, 16}},
    };
    for (const Case& c : cases) {
        const MasterAuthRecord it = item({1, 100, 16, 1, QLatin1String(c.opt)});
        for (int f : c.permitted)
            EXPECT_TRUE(it.permitsWriteFunction(uint8_t(f))) << c.opt << ' ' << f;
        for (int f : c.refused)
            EXPECT_FALSE(it.permitsWriteFunction(uint8_t(f))) << c.opt << ' ' << f;
    }
}

TEST(MasterAuthPool, AnyRecordAuthenticatesAndAllRecordsPermitWrites) {
    MasterAuthRegistry pool;
    QByteArray answer;
    // A registry with no records accepts no master and permits no write.
    EXPECT_FALSE(pool.authMasterTcpip(bytes({1, 1, 0, 100, 0, 16}), answer));
    EXPECT_FALSE(pool.writeFunctionPermitted(bytes({1, 5, 0, 0, 0, 1})));

    pool.additemByDt(row({1, 100, 16, 1, QStringLiteral("5;6")}));
    pool.additemByDt(row({0, 200, 8, 1, QStringLiteral("16")}));

    EXPECT_TRUE(pool.authMasterTcpip(bytes({1, 1, 0, 100, 0, 16}), answer));
    EXPECT_EQ(answer, bytes({1, 1, 2, 0, 1}));
    // Only the second record (unit 0, address 200, count 8) matches. Eight bits fit in one byte,
    // so the answer carries count 1 and data 00.
    EXPECT_TRUE(pool.authMasterTcpip(bytes({9, 1, 0, 200, 0, 8}), answer));
    EXPECT_EQ(answer, bytes({9, 1, 1, 0}));
    EXPECT_TRUE(pool.respAuthMaster(bytes({4, 1, 0, 200, 0, 8}), answer));
    EXPECT_EQ(answer, bytes({4, 1, 1, 0}));
    // Unit 9 fails the first record, which names unit 1. Address 100 fails the second record,
    // which expects 200.
    EXPECT_FALSE(pool.authMasterTcpip(bytes({9, 1, 0, 100, 0, 16}), answer));
    EXPECT_FALSE(pool.respAuthMaster(bytes({9, 1, 0, 100, 0, 16}), answer));
    EXPECT_FALSE(pool.authMasterTcpip(bytes({1, 1, 0, 100, 0, 16, 0}), answer));

    // Whichever record the master authenticated with: 5, 6 and 16.
    for (int f : {5, 6, 16})
        EXPECT_TRUE(pool.writeFunctionPermitted(bytes({1, f, 0, 0, 0, 1}))) << f;
    // The permitted set is the union of every record's opt, "5;6" and "16". Neither text contains
    // 15, 22 or 23, so those are refused.
    for (int f : {15, 22, 23})
        EXPECT_FALSE(pool.writeFunctionPermitted(bytes({1, f, 0, 0, 0, 1}))) << f;
    // A one-byte frame has no function code byte, so it is refused.
    EXPECT_FALSE(pool.writeFunctionPermitted(bytes({1})));

    // After freeItem the registry is empty and acts as it did before any record was added.
    pool.freeItem();
    EXPECT_EQ(pool.count(), 0);
    EXPECT_FALSE(pool.authMasterTcpip(bytes({1, 1, 0, 100, 0, 16}), answer));
    EXPECT_FALSE(pool.writeFunctionPermitted(bytes({1, 5, 0, 0, 0, 1})));
}

// A record with function 3 builds no request, so it authenticates no payload, not even an empty
// one.
TEST(MasterAuthPool, RecordWithoutRequestAuthenticatesNobody) {
    MasterAuthRegistry pool;
    pool.additemByDt(row({1, 100, 16, 3, QStringLiteral("5")}));
    QByteArray answer;
    for (const QByteArray& p :
         {bytes({1, 3, 0, 100, 0, 16}), bytes({1, 1, 0, 100, 0, 16}), QByteArray()})
        EXPECT_FALSE(pool.authMasterTcpip(p, answer)) << p.toHex().toStdString();
}

}  // namespace
