// The gateway's registries and authentication records on a real main database: loading,
// identification of registered and waiting devices, online and offline, master rows.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include "common/langfunc.h"
#include "gateways/modbus/deviceregistry.h"
#include "gateways/modbus/masterauthregistry.h"
#include "link/iotframe.h"
#include "platform/testloopback.h"
#include "support/logcapture.h"
#include "support/rowlock.h"
#include "support/testdb.h"

namespace {

// The program's language file; a copy, since looking up a missing key writes it into the file.
class LanguageEnv : public ::testing::Environment {
  public:
    // The copy goes into a fresh temporary directory, so QFile::copy has no existing file to
    // refuse, and any key the lookups add is written only to the copy. A failed copy or load fails
    // the whole environment, so no test runs on missing message text.
    void SetUp() override {
        const QString path = dir_.filePath(QStringLiteral("CH_PRC_GB2312.INI"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QRN_SOURCE_DIR "/lang/CH_PRC_GB2312.INI"), path));
        ASSERT_TRUE(LoadLanguageFile(path));
    }
    // Frees the loaded language once every test has run. The temporary directory, and the copy in
    // it, goes away when the environment object is destroyed.
    void TearDown() override { FreeLanguageFile(); }

  private:
    QTemporaryDir dir_;
};
// Google Test owns the environment once it is added. The pointer is kept only so that registration
// happens during static initialisation, before main runs the tests.
const auto* const gLanguageEnv = ::testing::AddGlobalTestEnvironment(new LanguageEnv);

// Looks up message text in the loaded copy. Tests compare STATESTR and netstatestr against this,
// so they follow whatever text the language file holds rather than fixed strings.
QString lang(const char* key) {
    return GetLangMsg(QLatin1String(key));
}

using Params = std::vector<std::pair<const char*, QVariant>>;

// Default identification contents, overridden field by field with designated initialisers. Each
// value equals what addRegistered writes into a row, except grp (0 here, 9 in the row), so a
// default frame differs from a stored row only in its group.
struct Ident {
    int grp = 0;
    int devtype = 1;
    int slaveprot = 2;
    int dpmode = 3;
    int ids = 4;
    int ide = 9;
    const char* host = "host-a";
    const char* fw = "fw-1.0";
};

// An identification frame of the device whose UID is 01..08 followed by last.
IotFrame identFrame(uint8_t last, const Ident& id) {
    // The UID's first eight bytes are always 0xA1 to 0xA8, so two frames built here differ only in
    // the ninth byte, last. For example, last=2 and last=3 name two devices.
    IotFrame f;
    for (int i = 0; i < 8; ++i) f.head.uid[i] = uint8_t(0xA1 + i);
    f.head.uid[8] = last;
    f.head.setGrp(uint16_t(id.grp));
    f.head.fid = IotfidIdent;
    // The data size must cover the whole identification block that the rawdata writes below fill.
    f.head.setDataSize(kIotIdentSize);
    f.rawdata[0] = uint8_t(id.devtype);
    f.rawdata[1] = uint8_t(id.slaveprot);
    f.rawdata[2] = uint8_t(id.dpmode);
    f.rawdata[3] = uint8_t(id.ids);
    f.rawdata[4] = uint8_t(id.ide);
    // The host name goes at offset 5 and the firmware text at offset 21. Each is cut to 15 bytes,
    // so a longer name is truncated, not spilled into the next field.
    memcpy(f.rawdata + 5, id.host, std::min<size_t>(strlen(id.host), 15));
    memcpy(f.rawdata + 21, id.fw, std::min<size_t>(strlen(id.fw), 15));
    // The CRC is set last because setGrp, fid and setDataSize all change the head it covers.
    SetIotHeadCrc(f.head);
    return f;
}

// Gets the text form from a frame head, so tests compare UIDs in exactly the format the registries
// match against.
QString uidText(uint8_t last) {
    return identFrame(last, {}).head.uidText();
}

// The peer key a server-side connection should get: the connecting end's own address.
QString peerKeyOf(const testnet::ConnPair& p) {
    return p.peer->localAddress() + QLatin1Char(':') + QString::number(p.peer->localPort());
}

// Each test gets conn_ and db_ from the database suite, plus a fresh row writer named "test" that
// is started on the suite's database settings. Registries that should write rows must be given it
// with setWriter.
class Registries : public DatabaseSuite<false> {
  protected:
    void SetUp() override {
        DatabaseSuite<false>::SetUp();
        writer_ = std::make_shared<RegistryRowWriter>(QStringLiteral("test"));
        writer_->start(db_->settings());
    }
    // The value from stop counts changes left unwritten, so 0 means everything posted during the
    // test reached the database. Tests with their own writer stop that one themselves.
    void TearDown() override { EXPECT_EQ(writer_->stop(60000), 0u); }
    // Waits until the rows handed to the writer so far are written (generous: a busy
    // machine); a write that failed shows in the stats.
    void flush() const {
        ASSERT_TRUE(writer_->flush(60000));
        // Passes only when flush returned within the bound and no write failed meanwhile. A test
        // that expects failures calls writer_->flush directly instead.
        EXPECT_EQ(writer_->stats().failed, 0u);
    }

    std::shared_ptr<RegistryRowWriter> writer_;
    // Runs on the test's own connection, not the writer's, so the rows it reads show only what the
    // writer has committed. Each named parameter is bound before exec.
    static platform::DbQuery sql(const QString& text, const Params& params = {}) {
        platform::DbQuery q(conn_);
        q.setSql(text);
        for (const auto& [name, value] : params) q.setParam(QLatin1String(name), value);
        q.exec();
        return q;
    }
    // A registered row as the approval outside the gateway leaves it.
    static void addRegistered(int parent, const QString& uid, const Params& extra = {}) {
        // Overrides in extra replace defaults with the same name. A name not among the defaults is
        // ignored, since only existing entries are searched. For example, {"GRP", 0} turns the 9
        // below into 0.
        Params p{{"UID", uid},
                 {"PARENT", parent},
                 {"GRP", 9},
                 {"DEVTYPE", 1},
                 {"SLAVEPROT", 2},
                 {"DPMODE", 3},
                 {"SLAVEIDS", 4},
                 {"SLAVEIDE", 9},
                 {"DEVNAME", DeviceTypeName(1)},
                 {"DEVTYPESTR", DeviceTypeName(1)},
                 {"FWVER", QStringLiteral("fw-1.0")},
                 {"NETSTATE", 1},
                 {"STATESTR", QStringLiteral("before")},
                 {"LASTIP", QStringLiteral("10.1.1.1:1000")}};
        for (const auto& [name, value] : extra)
            for (auto& [n, v] : p)
                if (qstrcmp(n, name) == 0) v = value;
        // Columns and ":name" placeholders are built in the same order from the same list, so each
        // bound value lands in its own column.
        QStringList cols, vals;
        for (const auto& [name, value] : p) {
            cols << QLatin1String(name);
            vals << QLatin1Char(':') + QLatin1String(name);
        }
        sql(QStringLiteral("insert into ORV_REGEDDEV (%1) values (%2)")
                .arg(cols.join(QLatin1Char(',')), vals.join(QLatin1Char(','))),
            p);
    }
    // A row is picked by module (PARENT) and UID, since the same UID may also be stored under
    // another module.
    static platform::DbQuery regRow(int parent, const QString& uid) {
        return sql(QStringLiteral("select * from ORV_REGEDDEV where PARENT=:P and UID=:U"),
                   {{"P", parent}, {"U", uid}});
    }
    // Only the module id and the slave group are set. Every other field keeps its default, which
    // these tests do not depend on.
    static ModbusGatewayConfig cfg(int mainid, int grp) {
        ModbusGatewayConfig c;
        c.mainid = mainid;
        c.slaveGrp = grp;
        return c;
    }
    // The table name is spliced in with arg, because a table name cannot be a bound parameter.
    // Only PARENT is bound.
    static int count(const QString& table, int parent) {
        return sql(QStringLiteral("select count(*) as N from %1 where PARENT=:P").arg(table),
                   {{"P", parent}})
            .value(0, QStringLiteral("N"))
            .toInt();
    }
};

// A load must switch every row of module 101 to offline in the database and pick up its details.
// Module 102's row must keep its state and stay out of the pool.
TEST_F(Registries, LoadMarksThisModulesRowsOfflineAndIgnoresOthers) {
    addRegistered(101, uidText(1));
    // This row's GRP, DEVTYPE and FWVER differ from the defaults, showing which item fields come
    // from the row and which from the module's configuration.
    addRegistered(101, uidText(2), {{"GRP", 0}, {"DEVTYPE", 50}, {"FWVER", QStringLiteral("x")}});
    addRegistered(102, uidText(3));

    DeviceRegistry pool;
    pool.loaddevlistfromSql(*conn_, 101, cfg(101, 5));
    int n = 0, online = -1;
    // online starts at -1 so that a call that never writes it cannot pass as 0.
    pool.getRegDevLstInfo(n, online);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(online, 0);

    for (uint8_t u : {1, 2}) {
        const platform::DbQuery r = regRow(101, uidText(u));
        ASSERT_EQ(r.rowCount(), 1);
        EXPECT_EQ(r.value(0, QStringLiteral("NETSTATE")).toInt(), 0);
        EXPECT_EQ(r.value(0, QStringLiteral("STATESTR")).toString(), lang("msg_regdevoffline"));
        EXPECT_TRUE(r.value(0, QStringLiteral("LUDATETIME")).toDateTime().isValid());
    }
    const platform::DbQuery other = regRow(102, uidText(3));
    EXPECT_EQ(other.value(0, QStringLiteral("NETSTATE")).toInt(), 1);
    EXPECT_EQ(other.value(0, QStringLiteral("STATESTR")).toString(), QStringLiteral("before"));
    // Parent 102's device is unknown to this pool, so the lookup gives -1.
    EXPECT_EQ(pool.findDevFromPoll(identFrame(3, {}).head), -1);

    const int second = pool.findDevFromPoll(identFrame(2, {}).head);
    ASSERT_GE(second, 0);
    const DeviceRecord d = pool.item(second)->info();
    EXPECT_EQ(d.mainid, regRow(101, uidText(2)).value(0, QStringLiteral("MAINID")).toLongLong());
    EXPECT_EQ(d.uid, uidText(2));
    EXPECT_EQ(d.grp, 5);  // the module's group, not the row's
    EXPECT_EQ(d.devtype, 50);
    EXPECT_EQ(d.slaveprot, 2);
    EXPECT_EQ(d.dpmode, 3);
    EXPECT_EQ(d.slaveids, 4);
    EXPECT_EQ(d.slaveide, 9);
    EXPECT_EQ(d.devname, DeviceTypeName(1));
    EXPECT_EQ(d.fwver, QStringLiteral("x"));
    // After a load the item is offline with netstate 0. Its status text (msg_regdevwtcnt) differs
    // from the text the row received (msg_regdevoffline).
    EXPECT_EQ(d.netstate, 0);
    EXPECT_EQ(d.lastip, QStringLiteral("10.1.1.1:1000"));
    EXPECT_EQ(d.netstatestr, lang("msg_regdevwtcnt"));
}

TEST_F(Registries, RowLoadedTwiceIsRefused) {
    addRegistered(111, uidText(1));
    DeviceRegistry pool;
    pool.loaddevlistfromSql(*conn_, 111, cfg(111, 0));
    // try/catch is used rather than EXPECT_THROW so the message text can be checked as well.
    try {
        pool.loaddevlistfromSql(*conn_, 111, cfg(111, 0));
        ADD_FAILURE() << "a second load without emptying the pool must fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "item already added.");
    }
    const platform::DbQuery rows = regRow(111, uidText(1));
    // Adding a row the pool already holds throws even when called directly. The count below shows
    // the failed calls added nothing.
    EXPECT_THROW(pool.additemByDt(rows.row(0), cfg(111, 0)), std::runtime_error);
    int n = 0, online = 0;
    pool.getRegDevLstInfo(n, online);
    EXPECT_EQ(n, 1);

    // A start repeated after a failed one empties the pool first and loads again.
    pool.freeItem();
    pool.loaddevlistfromSql(*conn_, 111, cfg(111, 0));
    pool.getRegDevLstInfo(n, online);
    EXPECT_EQ(n, 1);
}

// A stored UID in lower case is never matched. One with a leading space and spaces between byte
// pairs is found, and the item keeps the form without spaces.
TEST_F(Registries, StoredUidFormsThatAreFoundOrNot) {
    addRegistered(121, uidText(1).toLower());
    QString spaced;
    // Appends a space after every two characters; with the leading space added next, "A1A2" would
    // become " A1 A2 ".
    for (int i = 0; i < uidText(2).size(); i += 2) spaced += uidText(2).mid(i, 2) + u' ';
    addRegistered(121, QLatin1Char(' ') + spaced);
    DeviceRegistry pool;
    pool.loaddevlistfromSql(*conn_, 121, cfg(121, 0));
    EXPECT_EQ(pool.findDevFromPoll(identFrame(1, {}).head), -1);
    const int i = pool.findDevFromPoll(identFrame(2, {}).head);
    ASSERT_GE(i, 0);
    EXPECT_EQ(pool.item(i)->info().uid, uidText(2));
}

TEST_F(Registries, GroupCheck) {
    struct Case {
        int slaveGrp;
        int frameGrp;
        bool accepted;
    };
    // Module group 5 refuses frame group 6 and accepts 5, while module group 0 accepts group 6.
    const Case cases[] = {{5, 6, false}, {5, 5, true}, {0, 6, true}};
    int parent = 130;
    for (const Case& c : cases) {
        // Each case gets its own module (131 to 133) and a UID ending in that number, so the cases
        // share no rows.
        ++parent;
        const uint8_t u = uint8_t(parent);
        addRegistered(parent, uidText(u));
        DeviceRegistry pool;
        pool.setWriter(writer_);
        pool.loaddevlistfromSql(*conn_, parent, cfg(parent, c.slaveGrp));
        // Taken before identification so a refused case can show that not one column changed.
        const platform::DbQuery before = regRow(parent, uidText(u));
        auto pair = testnet::connectionPair();
        // The new firmware text shows whether the frame's details were written to the row.
        const IotFrame f = identFrame(u, {.grp = c.frameGrp, .fw = "fw-2.0"});
        const int i = pool.findDevFromPoll(f.head);
        ASSERT_GE(i, 0);
        // Links the item to the server connection and posts the row changes to the writer. flush
        // waits until they are committed.
        pool.setItemByindex(i, f, *pair.server);
        flush();

        const DeviceRecord d = pool.item(i)->info();
        const platform::DbQuery after = regRow(parent, uidText(u));
        SCOPED_TRACE(testing::Message() << c.slaveGrp << " / " << c.frameGrp);
        if (c.accepted) {
            EXPECT_EQ(d.netstatestr, lang("msg_regdevonline"));
            EXPECT_EQ(after.value(0, QStringLiteral("NETSTATE")).toInt(), 1);
            EXPECT_EQ(after.value(0, QStringLiteral("FWVER")).toString(), QStringLiteral("fw-2.0"));
            // The accepted row's GRP is the module's group, not the frame's. In the {0, 6} case, 0
            // is written.
            EXPECT_EQ(after.value(0, QStringLiteral("GRP")).toInt(), c.slaveGrp);
        } else {
            EXPECT_EQ(d.netstatestr, lang("msg_reggrpnotsame"));
            EXPECT_EQ(d.fwver, QStringLiteral("fw-1.0"));
            EXPECT_EQ(d.lastip, QStringLiteral("10.1.1.1:1000"));
            // A refused identification leaves the item with no connection, and its firmware and
            // address are unchanged.
            EXPECT_TRUE(pool.item(i)->linkIdThread.expired());
            for (const char* col :
                 {"NETSTATE", "STATESTR", "LUDATETIME", "LASTIP", "FWVER", "GRP", "DEVTYPESTR"})
                EXPECT_EQ(after.value(0, QLatin1String(col)), before.value(0, QLatin1String(col)))
                    << col;
        }
    }
}

TEST_F(Registries, IdentificationWritesDetailsOnlyWhenTheyChanged) {
    const int parent = 141;
    addRegistered(parent, uidText(1), {{"DEVTYPE", 0}, {"GRP", 9}});
    // Starts offline so that its switch to 1 below proves the update reached this row too.
    addRegistered(142, uidText(1), {{"NETSTATE", 0}});  // the same device under another module
    DeviceRegistry pool;
    pool.setWriter(writer_);
    pool.loaddevlistfromSql(*conn_, parent, cfg(parent, 3));
    auto pair = testnet::connectionPair();
    // Group 3 matches the module's group. Device type 80 and "fw-9" differ from the row (DEVTYPE
    // 0) so the detail write can be seen.
    const IotFrame f = identFrame(1, {.grp = 3, .devtype = 80, .fw = "fw-9"});
    const int i = pool.findDevFromPoll(f.head);
    ASSERT_GE(i, 0);
    pool.setItemByindex(i, f, *pair.server);
    flush();

    const QString key = peerKeyOf(pair);
    {
        const platform::DbQuery r = regRow(parent, uidText(1));
        EXPECT_EQ(r.value(0, QStringLiteral("GRP")).toInt(), 3);
        EXPECT_EQ(r.value(0, QStringLiteral("DEVTYPE")).toInt(), 80);
        EXPECT_EQ(r.value(0, QStringLiteral("DEVTYPESTR")).toString(), DeviceTypeName(80));
        EXPECT_EQ(r.value(0, QStringLiteral("DEVNAME")).toString(), DeviceTypeName(80));
        EXPECT_EQ(r.value(0, QStringLiteral("SLAVEPROT")).toInt(), 2);
        EXPECT_EQ(r.value(0, QStringLiteral("SLAVEIDE")).toInt(), 9);
        EXPECT_EQ(r.value(0, QStringLiteral("FWVER")).toString(), QStringLiteral("fw-9"));
        EXPECT_EQ(r.value(0, QStringLiteral("NETSTATE")).toInt(), 1);
        EXPECT_EQ(r.value(0, QStringLiteral("STATESTR")).toString(), lang("msg_regdevonline"));
        EXPECT_EQ(r.value(0, QStringLiteral("LASTIP")).toString(), key);
        // Rows are chosen by UID alone.
        EXPECT_EQ(regRow(142, uidText(1)).value(0, QStringLiteral("NETSTATE")).toInt(), 1);
    }
    const DeviceRecord d = pool.item(i)->info();
    EXPECT_EQ(d.lastip, key);
    EXPECT_EQ(d.devname, DeviceTypeName(80));
    EXPECT_EQ(d.hostName, QStringLiteral("host-a"));
    // linkIdThread is a weak reference, so it names the connection without keeping it alive.
    EXPECT_EQ(pool.item(i)->linkIdThread.lock(), pair.server);

    // The same identification again, on a new connection: only the state is written.
    sql(QStringLiteral("update ORV_REGEDDEV set DEVTYPESTR='marker', FWVER='rowfw', GRP=77, "
                       "NETSTATE=0, STATESTR='', LASTIP='' where PARENT=:P"),
        {{"P", parent}});
    auto again = testnet::connectionPair();
    // The identical frame on another connection leaves the details alone. NETSTATE, STATESTR and
    // LASTIP are still written, and LASTIP takes the new peer key.
    pool.setItemByindex(i, f, *again.server);
    flush();
    const platform::DbQuery r = regRow(parent, uidText(1));
    EXPECT_EQ(r.value(0, QStringLiteral("DEVTYPESTR")).toString(), QStringLiteral("marker"));
    EXPECT_EQ(r.value(0, QStringLiteral("FWVER")).toString(), QStringLiteral("rowfw"));
    EXPECT_EQ(r.value(0, QStringLiteral("GRP")).toInt(), 77);
    EXPECT_EQ(r.value(0, QStringLiteral("NETSTATE")).toInt(), 1);
    EXPECT_EQ(r.value(0, QStringLiteral("STATESTR")).toString(), lang("msg_regdevonline"));
    EXPECT_EQ(r.value(0, QStringLiteral("LASTIP")).toString(), peerKeyOf(again));
}

TEST_F(Registries, OfflineOnlyWhenLastipNamesThisConnection) {
    const int parent = 151;
    addRegistered(parent, uidText(1));
    DeviceRegistry pool;
    pool.setWriter(writer_);
    pool.loaddevlistfromSql(*conn_, parent, cfg(parent, 0));
    const IotFrame f = identFrame(1, {});
    const int i = pool.findDevFromPoll(f.head);
    ASSERT_GE(i, 0);
    auto a = testnet::connectionPair();
    auto b = testnet::connectionPair();
    int n = 0, online = 0;

    pool.setItemByindex(i, f, *a.server);
    // Identification links the connection and setItemOnline then counts it as online, always in
    // that order for each connection.
    pool.setItemOnline(i, *a.server);
    // The device reconnects before its old connection is closed.
    pool.setItemByindex(i, f, *b.server);
    pool.setItemOnline(i, *b.server);
    pool.getRegDevLstInfo(n, online);
    // The online figure reaches 2 while the pool holds one device, because two connections were
    // marked online.
    EXPECT_EQ(online, 2);

    // Closing the old connection lowers the count but leaves the row online. LASTIP names b, so
    // the item stays linked to b and setofflineIfLinkedTo refuses a's key.
    pool.setItemOffline(i, *a.server);
    pool.getRegDevLstInfo(n, online);
    EXPECT_EQ(online, 1);
    flush();
    {
        const platform::DbQuery r = regRow(parent, uidText(1));
        EXPECT_EQ(r.value(0, QStringLiteral("NETSTATE")).toInt(), 1);
        EXPECT_EQ(r.value(0, QStringLiteral("LASTIP")).toString(), peerKeyOf(b));
        EXPECT_EQ(pool.item(i)->info().netstatestr, lang("msg_regdevonline"));
        EXPECT_EQ(pool.item(i)->linkIdThread.lock(), b.server);
        EXPECT_FALSE(pool.item(i)->setofflineIfLinkedTo(peerKeyOf(a)));
    }

    // Only the connection that LASTIP names sets the row and item offline and drops the link.
    pool.setItemOffline(i, *b.server);
    pool.getRegDevLstInfo(n, online);
    EXPECT_EQ(online, 0);
    flush();
    const platform::DbQuery r = regRow(parent, uidText(1));
    EXPECT_EQ(r.value(0, QStringLiteral("NETSTATE")).toInt(), 0);
    EXPECT_EQ(r.value(0, QStringLiteral("STATESTR")).toString(), lang("msg_regdevoffline"));
    EXPECT_EQ(pool.item(i)->info().netstatestr, lang("msg_regdevoffline"));
    EXPECT_TRUE(pool.item(i)->linkIdThread.expired());

    // Indexes out of range do nothing.
    EXPECT_EQ(pool.setItemOnline(5, *a.server), 0);
    EXPECT_EQ(pool.setItemOffline(-1, *a.server), 0);
    EXPECT_EQ(pool.setItemByindex(5, f, *a.server), 0);
    pool.getRegDevLstInfo(n, online);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(online, 0);

    // A keep-alive changes the item, not the row.
    pool.upstateBySyn(i, f.head);
    EXPECT_EQ(pool.item(i)->info().netstate, 1);
    EXPECT_TRUE(pool.item(i)->info().lastSyndt.isValid());
    flush();
    EXPECT_EQ(regRow(parent, uidText(1)).value(0, QStringLiteral("NETSTATE")).toInt(), 0);
}

TEST_F(Registries, NewWaitingDeviceIsRecordedOnce) {
    const int parent = 161;
    WaitingDeviceRegistry pool;
    pool.setWriter(writer_);
    auto pair = testnet::connectionPair();
    const IotFrame f = identFrame(1, {.grp = 4, .devtype = 50, .host = "h1"});
    // A device never identified is not in the waiting pool.
    EXPECT_EQ(pool.findDevFromPoll(f.head), -1);
    // The first identification adds the device at index 0 and posts an insert into ORV_UNREGEDDEV
    // that carries the frame's details and the peer key.
    const int i = pool.findOrAddByRawData(f, *pair.server, parent);
    EXPECT_EQ(i, 0);
    flush();

    const platform::DbQuery r =
        sql(QStringLiteral("select * from ORV_UNREGEDDEV where PARENT=:P"), {{"P", parent}});
    ASSERT_EQ(r.rowCount(), 1);
    EXPECT_EQ(r.value(0, QStringLiteral("UID")).toString(), uidText(1));
    EXPECT_EQ(r.value(0, QStringLiteral("GRP")).toInt(), 4);
    EXPECT_EQ(r.value(0, QStringLiteral("DEVTYPE")).toInt(), 50);
    EXPECT_EQ(r.value(0, QStringLiteral("DEVTYPESTR")).toString(), DeviceTypeName(50));
    EXPECT_EQ(r.value(0, QStringLiteral("DEVNAME")).toString(), DeviceTypeName(50));
    EXPECT_EQ(r.value(0, QStringLiteral("SLAVEPROT")).toInt(), 2);
    EXPECT_EQ(r.value(0, QStringLiteral("DPMODE")).toInt(), 3);
    EXPECT_EQ(r.value(0, QStringLiteral("SLAVEIDS")).toInt(), 4);
    EXPECT_EQ(r.value(0, QStringLiteral("SLAVEIDE")).toInt(), 9);
    EXPECT_EQ(r.value(0, QStringLiteral("FWVER")).toString(), QStringLiteral("fw-1.0"));
    EXPECT_EQ(r.value(0, QStringLiteral("NETSTATE")).toInt(), 1);
    // The waiting row's status is this literal text, not a language-file lookup as for registered
    // rows.
    EXPECT_EQ(r.value(0, QStringLiteral("STATESTR")).toString(), QStringLiteral("上线"));
    EXPECT_EQ(r.value(0, QStringLiteral("HOSTNAME")).toString(), QStringLiteral("h1"));
    EXPECT_EQ(r.value(0, QStringLiteral("LASTIP")).toString(), peerKeyOf(pair));
    EXPECT_TRUE(r.value(0, QStringLiteral("LUDATETIME")).toDateTime().isValid());
    // The item takes the row's MAINID once it is written.
    EXPECT_EQ(pool.info(i).mainid, r.value(0, QStringLiteral("MAINID")).toLongLong());

    // Identified again: found, no second row.
    auto again = testnet::connectionPair();
    // A second identification from another connection returns the same index and inserts no second
    // row.
    EXPECT_EQ(pool.findOrAddByRawData(f, *again.server, parent), i);
    EXPECT_EQ(pool.findDevFromPoll(f.head), i);
    flush();
    EXPECT_EQ(count(QStringLiteral("ORV_UNREGEDDEV"), parent), 1);
    // Online is set by index alone here, with no connection argument, unlike the registered pool.
    pool.setItemOnline(i);
    int n = 0, online = 0;
    pool.getUnRegDevLstInfo(n, online);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(online, 1);

    // The next start loads it under the row's MAINID; other modules' rows stay out.
    sql(QStringLiteral("insert into ORV_UNREGEDDEV (UID, PARENT) values (:U, :P)"),
        {{"U", uidText(2)}, {"P", parent + 1}});
    WaitingDeviceRegistry loaded;
    // A fresh pool loads from the table, and its item starts offline.
    loaded.loaddevlistfromSql(*conn_, parent);
    loaded.getUnRegDevLstInfo(n, online);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(online, 0);
    EXPECT_EQ(loaded.findDevFromPoll(f.head), 0);
    EXPECT_EQ(loaded.findDevFromPoll(identFrame(2, {}).head), -1);
    // Loading into a pool that already holds the row throws, as with the registered pool.
    EXPECT_THROW(loaded.loaddevlistfromSql(*conn_, parent), std::runtime_error);
}

TEST_F(Registries, TwoIdentificationsAtOnceInsertOneRow) {
    // Four rounds (modules 170 to 173, UID last byte 0 to 3) give the two simultaneous calls
    // several chances to overlap.
    for (int round = 0; round < 4; ++round) {
        const int parent = 170 + round;
        WaitingDeviceRegistry pool;
        pool.setWriter(writer_);
        const IotFrame f = identFrame(uint8_t(round), {});
        auto a = testnet::connectionPair();
        auto b = testnet::connectionPair();
        std::atomic<int> ready{0};
        // -2 is neither an index nor the -1 of a refused add, so a thread that threw is caught by
        // the checks below.
        int ia = -2, ib = -2;
        std::string error;
        std::mutex errorLock;
        auto identify = [&](platform::TcpConnection& c, int& out) {
            // Each thread counts itself in and spins until both have arrived, so the two
            // findOrAddByRawData calls start as close together as possible.
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            try {
                out = pool.findOrAddByRawData(f, c, parent);
            } catch (const std::exception& e) {
                // An exception is kept as text under the lock and reported on the main thread
                // after both joins.
                std::lock_guard g(errorLock);
                error = e.what();
            }
        };
        std::thread ta(identify, std::ref(*a.server), std::ref(ia));
        std::thread tb(identify, std::ref(*b.server), std::ref(ib));
        ta.join();
        tb.join();
        ASSERT_TRUE(error.empty()) << error;
        flush();
        // Both callers get index 0 and one row is written, so the two simultaneous adds of one UID
        // became a single item.
        EXPECT_EQ(ia, 0);
        EXPECT_EQ(ib, 0);
        EXPECT_EQ(count(QStringLiteral("ORV_UNREGEDDEV"), parent), 1);
        int n = 0, online = 0;
        pool.getUnRegDevLstInfo(n, online);
        EXPECT_EQ(n, 1);
    }
}

TEST_F(Registries, MasterRowExistsWhileItsConnectionIsOpen) {
    const int parent = 181;
    // Two stale rows of module 181 and one of 182 stand for rows left by an earlier run.
    for (int p : {parent, parent, parent + 1})
        sql(QStringLiteral("insert into ORV_MASRDEV (NETSTATE, PARENT, LASTIP) values (1, :P, "
                           "'1.2.3.4:5')"),
            {{"P", p}});
    MasterRegistry pool;
    pool.setWriter(writer_);
    pool.loaddevlistfromSql(*conn_, parent, cfg(parent, 0));
    // The load deletes this module's master rows and leaves module 182's row alone.
    EXPECT_EQ(count(QStringLiteral("ORV_MASRDEV"), parent), 0);
    EXPECT_EQ(count(QStringLiteral("ORV_MASRDEV"), parent + 1), 1);

    auto a = testnet::connectionPair();
    auto b = testnet::connectionPair();
    // Each connection marked online gets its own row, so two connections give two rows, in MAINID
    // order a then b.
    pool.setItemOnline(*a.server);
    pool.setItemOnline(*b.server);
    EXPECT_EQ(pool.onlineCount(), 2);
    flush();
    auto rows = [&] {
        return sql(QStringLiteral("select * from ORV_MASRDEV where PARENT=:P order by MAINID"),
                   {{"P", parent}});
    };
    {
        const platform::DbQuery r = rows();
        ASSERT_EQ(r.rowCount(), 2);
        EXPECT_EQ(r.value(0, QStringLiteral("LASTIP")).toString(), peerKeyOf(a));
        EXPECT_EQ(r.value(1, QStringLiteral("LASTIP")).toString(), peerKeyOf(b));
        EXPECT_EQ(r.value(0, QStringLiteral("NETSTATE")).toInt(), 1);
        EXPECT_EQ(r.value(0, QStringLiteral("STATESTR")).toString(), lang("msg_regdevonline"));
        EXPECT_TRUE(r.value(0, QStringLiteral("LUDATETIME")).toDateTime().isValid());
        EXPECT_TRUE(r.value(0, QStringLiteral("MASTERMEMO")).isNull());
    }

    // Going offline deletes that connection's row. A repeated call for a connection no longer
    // known changes nothing.
    pool.setItemOffline(*a.server);
    EXPECT_EQ(pool.onlineCount(), 1);
    flush();
    {
        const platform::DbQuery r = rows();
        ASSERT_EQ(r.rowCount(), 1);
        EXPECT_EQ(r.value(0, QStringLiteral("LASTIP")).toString(), peerKeyOf(b));
    }
    pool.setItemOffline(*a.server);  // no longer known: nothing happens
    EXPECT_EQ(pool.onlineCount(), 1);
    pool.setItemOffline(*b.server);
    EXPECT_EQ(pool.onlineCount(), 0);
    flush();
    EXPECT_EQ(count(QStringLiteral("ORV_MASRDEV"), parent), 0);
    EXPECT_EQ(count(QStringLiteral("ORV_MASRDEV"), parent + 1), 1);
}

// Another attachment holds device A's row (an operator's uncommitted update, a second
// Firebird connection here) while A reconnects six times: A's changes are folded into its
// latest, which meets the lock once and is set aside; device B behind it and a master are
// written meanwhile, and A's row gets its last state once the lock is gone.
TEST_F(Registries, ALockedRowIsSetAsideAndHoldsUpNoOtherRow) {
    const int parent = 201;
    addRegistered(parent, uidText(20));
    addRegistered(parent, uidText(22));
    platform::DbSettings settings = db_->settings();
    // A short lock wait on the writer's own settings makes a locked row fail quickly and be set
    // aside. The lock itself uses the suite's default settings.
    settings.lockTimeoutSec = 2;
    auto writer = std::make_shared<RegistryRowWriter>(QStringLiteral("locked"));
    writer->start(settings);
    DeviceRegistry pool;
    pool.setWriter(writer);
    pool.loaddevlistfromSql(*conn_, parent, cfg(parent, 0));
    MasterRegistry masters;
    masters.setWriter(writer);
    masters.loaddevlistfromSql(*conn_, parent, cfg(parent, 0));
    LogCapture log;

    // The uncommitted update holds device A's row, matched by UID, until release.
    RowLock held(db_->settings(),
                 QStringLiteral("update ORV_REGEDDEV set STATESTR='held' where UID=:U"),
                 QStringLiteral("U"), uidText(20));

    const IotFrame a = identFrame(20, {});
    const int ia = pool.findDevFromPoll(a.head);
    ASSERT_GE(ia, 0);
    std::vector<testnet::ConnPair> links;
    // Six identifications, and an offline for each of the first five, give A eleven changes while
    // its row is held.
    for (int n = 0; n < 6; ++n) {
        links.push_back(testnet::connectionPair());
        pool.setItemByindex(ia, a, *links.back().server);  // handed over: returns at once
        if (n < 5) pool.setItemOffline(ia, *links.back().server);
    }
    const IotFrame b = identFrame(22, {});
    const int ib = pool.findDevFromPoll(b.head);
    ASSERT_GE(ib, 0);
    auto deviceB = testnet::connectionPair();
    pool.setItemByindex(ib, b, *deviceB.server);
    auto master = testnet::connectionPair();
    masters.setItemOnline(*master.server);

    // B and the master are written while A's row is still held.
    ASSERT_TRUE(writer->flush(60000));
    const platform::DbQuery rb = regRow(parent, uidText(22));
    EXPECT_EQ(rb.value(0, QStringLiteral("NETSTATE")).toInt(), 1);
    EXPECT_EQ(rb.value(0, QStringLiteral("LASTIP")).toString(), peerKeyOf(deviceB));
    EXPECT_EQ(count(QStringLiteral("ORV_MASRDEV"), parent), 1);
    // A met the lock once, not once per change, and nothing was lost.
    EXPECT_EQ(writer->stats().setAside, 1u);
    EXPECT_EQ(writer->stats().failed, 0u);
    // With eleven changes for A, at least ten replaced means each but the newest was folded into a
    // later one.
    EXPECT_GE(writer->stats().replaced, 10u);
    EXPECT_EQ(writer->setAside(), 1u);
    EXPECT_EQ(log.count({QStringLiteral("set aside"), uidText(20)}), 1) << log.all().toStdString();
    // A's row still holds the offline state written by the load.
    EXPECT_EQ(regRow(parent, uidText(20)).value(0, QStringLiteral("NETSTATE")).toInt(), 0);

    held.release();
    // Once the lock is gone, the set-aside change is retried on its own, and the row ends with the
    // last connection's state.
    ASSERT_TRUE(
        testnet::eventually([&] { return writer->setAside() == 0; }, std::chrono::seconds(120)));
    const platform::DbQuery ra = regRow(parent, uidText(20));
    EXPECT_EQ(ra.value(0, QStringLiteral("NETSTATE")).toInt(), 1);
    EXPECT_EQ(ra.value(0, QStringLiteral("STATESTR")).toString(), lang("msg_regdevonline"));
    EXPECT_EQ(ra.value(0, QStringLiteral("LASTIP")).toString(), peerKeyOf(links.back()));
    EXPECT_EQ(writer->stats().failed, 0u);
    EXPECT_EQ(writer->stop(60000), 0u);
}

// A row still locked at the stop: its change gets one more try within the stop's bound and
// is then reported as not written.
TEST_F(Registries, ARowStillLockedAtTheStopIsReported) {
    const int parent = 205;
    addRegistered(parent, uidText(23));
    platform::DbSettings settings = db_->settings();
    // With a one-second lock wait, the extra try at stop fails too.
    settings.lockTimeoutSec = 1;
    auto writer = std::make_shared<RegistryRowWriter>(QStringLiteral("locked"));
    writer->start(settings);
    DeviceRegistry pool;
    pool.setWriter(writer);
    pool.loaddevlistfromSql(*conn_, parent, cfg(parent, 0));
    LogCapture log;

    // Locking every row of module 205 holds the device's row for the whole test.
    RowLock held(db_->settings(),
                 QStringLiteral("update ORV_REGEDDEV set STATESTR='held' where PARENT=:P"),
                 QStringLiteral("P"), parent);

    const IotFrame f = identFrame(23, {});
    const int i = pool.findDevFromPoll(f.head);
    ASSERT_GE(i, 0);
    auto device = testnet::connectionPair();
    pool.setItemByindex(i, f, *device.server);
    ASSERT_TRUE(writer->flush(60000));
    EXPECT_EQ(writer->setAside(), 1u);
    // The failed last try is counted in stats().failed and logged with the UID. stop's return
    // value does not count it, since that value is 0 here.
    EXPECT_EQ(writer->stop(60000), 0u);
    EXPECT_EQ(writer->stats().failed, 1u);
    EXPECT_EQ(log.count({QStringLiteral("stays locked"), uidText(23)}), 1)
        << log.all().toStdString();
    held.release();
}

// The queue is bounded, and a stop while the thread waits inside the database ends within
// its bound, reporting what was not written; the thread ends by itself once the row is free.
TEST_F(Registries, TheQueueIsBoundedAndAStopDoesNotWaitForTheDatabase) {
    const int parent = 211;
    addRegistered(parent, uidText(21));
    platform::DbSettings settings = db_->settings();
    // The thread must still be waiting inside the database when stop runs, so the wait is set
    // longer than the test.
    settings.lockTimeoutSec = 120;  // longer than the test may take
    // The second argument bounds the queue at two changes.
    auto writer = std::make_shared<RegistryRowWriter>(QStringLiteral("bounded"), 2);
    writer->start(settings);
    DeviceRegistry pool;
    pool.setWriter(writer);
    pool.loaddevlistfromSql(*conn_, parent, cfg(parent, 0));
    LogCapture log;

    RowLock held(db_->settings(),
                 QStringLiteral("update ORV_REGEDDEV set STATESTR='held' where PARENT=:P"),
                 QStringLiteral("P"), parent);

    const IotFrame f = identFrame(21, {});
    const int i = pool.findDevFromPoll(f.head);
    ASSERT_GE(i, 0);
    auto device = testnet::connectionPair();
    pool.setItemByindex(i, f, *device.server);
    // The thread has taken it and waits for the row.
    ASSERT_TRUE(testnet::eventually([&] { return writer->queued() == 0; }));
    auto master = [](const QString& key) {
        // A change built by hand bypasses the registries. Its first field is the text that the log
        // lines quote, which is why the checks look for "LASTIP=a" and the like.
        return RegistryRowWriter::Change{
            QStringLiteral("ORV_MASRDEV online LASTIP=%1").arg(key),
            {{QStringLiteral("insert into ORV_MASRDEV (NETSTATE, PARENT, LASTIP) values (1, "
                             ":P, :L)"),
              {{QStringLiteral("P"), 211}, {QStringLiteral("L"), key}}}},
            {}};
    };
    EXPECT_TRUE(writer->post(master(QStringLiteral("a"))));
    EXPECT_TRUE(writer->post(master(QStringLiteral("b"))));
    // The queue already holds two changes, so the third is refused, counted as dropped, and logged
    // once.
    EXPECT_FALSE(writer->post(master(QStringLiteral("c"))));  // full
    EXPECT_EQ(writer->stats().dropped, 1u);
    EXPECT_EQ(log.count({QStringLiteral("queue full"), QStringLiteral("LASTIP=c")}), 1);

    // Within its 500 ms bound, stop reports three unwritten changes: the two queued plus the one
    // the thread is blocked on. They are named together in a single log line.
    EXPECT_EQ(writer->stop(500), 3u);
    EXPECT_EQ(log.count({QStringLiteral("3 changes not written"), QStringLiteral("LASTIP=a"),
                         QStringLiteral("LASTIP=b"), uidText(21)}),
              1)
        << log.all().toStdString();
    // After stop, posts are refused.
    EXPECT_FALSE(writer->post(master(QStringLiteral("d"))));
    held.release();
    // Released from the lock, the thread ends without writing the discarded inserts, so no master
    // row appears.
    EXPECT_TRUE(testnet::eventually([&] { return writer->threadEnded(); }));
    EXPECT_EQ(count(QStringLiteral("ORV_MASRDEV"), parent), 0);
}

// The waiting pool, and so the module's ORV_UNREGEDDEV rows, stop at the limit; the limit is
// logged once, and a start loads no more rows than it allows.
TEST_F(Registries, WaitingDevicesAreCappedAndTheCapIsLoggedOnce) {
    const int parent = 221;
    WaitingDeviceRegistry pool;
    pool.setWriter(writer_);
    pool.setLimit(3);
    LogCapture log;
    auto conn = testnet::connectionPair();
    std::vector<int> got;
    for (uint8_t u = 1; u <= 5; ++u)
        got.push_back(
            pool.findOrAddByRawData(identFrame(uint8_t(40 + u), {}), *conn.server, parent));
    // With a limit of 3, UIDs ending in 41 to 43 get indexes 0 to 2, and the next two are refused
    // with -1.
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, -1, -1}));
    // A device already recorded is still found.
    EXPECT_EQ(pool.findOrAddByRawData(identFrame(42, {}), *conn.server, parent), 1);
    // Passing the -1 of a refused add to setItemOnline changes nothing and returns 0.
    EXPECT_EQ(pool.setItemOnline(-1), 0);
    flush();
    EXPECT_EQ(count(QStringLiteral("ORV_UNREGEDDEV"), parent), 3);
    // Two adds were refused, but the limit is logged only once.
    EXPECT_EQ(log.count({QStringLiteral("limit of 3")}), 1) << log.all().toStdString();
    int n = 0, online = 0;
    pool.getUnRegDevLstInfo(n, online);
    EXPECT_EQ(n, 3);

    WaitingDeviceRegistry loaded;
    // A limit of 2 loads two of the module's three rows.
    loaded.setLimit(2);
    loaded.loaddevlistfromSql(*conn_, parent);
    loaded.getUnRegDevLstInfo(n, online);
    EXPECT_EQ(n, 2);
}

TEST_F(Registries, AuthenticationRecordsOfThisModuleOnly) {
    const int parent = 191;
    // Only the first record belongs to module 191. The second, under 192, must not be loaded.
    sql(QStringLiteral("insert into ORV_AUTHLST (PARENT, VSLAVEID, VREGADDR, VREGCNT, VFID, OPT) "
                       "values (:P, 1, 100, 16, 1, '5;6')"),
        {{"P", parent}});
    sql(QStringLiteral("insert into ORV_AUTHLST (PARENT, VSLAVEID, VREGADDR, VREGCNT, VFID, OPT) "
                       "values (:P, 2, 100, 16, 1, '16')"),
        {{"P", parent + 1}});
    MasterAuthRegistry pool;
    pool.loadFromSql(*conn_, parent);
    EXPECT_EQ(pool.count(), 1);
    const QByteArray request = QByteArray::fromHex("010100640010");
    QByteArray answer;
    // The request matching the loaded record is answered with the bytes shown. A request that
    // differs only in its first byte is refused.
    EXPECT_TRUE(pool.authMasterTcpip(request, answer));
    EXPECT_EQ(answer, QByteArray::fromHex("0101020001"));
    EXPECT_FALSE(pool.authMasterTcpip(QByteArray::fromHex("020100640010"), answer));
    // The record's OPT list decides which write requests pass: the first is permitted and the
    // second refused.
    EXPECT_TRUE(pool.writeFunctionPermitted(QByteArray::fromHex("010600010003")));
    EXPECT_FALSE(pool.writeFunctionPermitted(QByteArray::fromHex("011000010001020003")));
}

}  // namespace
