// The operator's view in a real browser: the headless program with the demo site, a field
// device and a Modbus master connected, and headless Chromium (Debian chromium) loading
// the page from the program's metrics port and handing back the DOM it built.

#include <csignal>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include "gateways/modbus/peers.h"
#include "integration/programfolder.h"
#include "platform/db/dbquery.h"
#include "platform/testloopback.h"
#include "support/httpclients.h"
#include "support/testdb.h"

namespace {

using Json = nlohmann::json;
using testnet::eventually;
using namespace std::chrono_literals;

// The key the test's devices connect with; it is the same hex text the module gets as
// SlaveSershKey in modbusParams.
const QByteArray kKey = QByteArray::fromHex("0102030405060708");
// Markup put into HOSTNAME of two seeded rows; the page must show it as text, so the test counts
// its escaped form twice in the DOM and requires no <img element at all.
const char* const kHostile = "<img src=x onerror=alert(1)>";
// Registered in ORV_REGEDDEV by SetUp, and the hex form of the nine uid bytes the test's device
// sends (01 to 08, then AA), so /api/devices and the page list that device under this text.
const QString kDeviceUid = QStringLiteral("0102030405060708AA");

// Builds the Modbus module's CRLF-separated key=value parameters; the arguments are not in
// template order, e.g. modbusParams(5000, 5001, 5002) gives MasterListPort=5001,
// MasterRTUPort=5002 and SlaveListPort=5000, with RTU off and IDAuth=1.
QString modbusParams(int devPort, int masterPort, int rtuPort) {
    return QStringLiteral(
               "MAINID=0\r\nPARENTID=0\r\nMasterListIP=127.0.0.1\r\nMasterListPort=%1\r\n"
               "Mastertmo=1000\r\nMasterProt=0\r\nMasterENRTU=0\r\nMasterRTUPort=%2\r\n"
               "SlaveListIP=127.0.0.1\r\nSlaveListPort=%3\r\nSlavetmo=0\r\nSlaveGRP=0\r\n"
               "SlaveResptmo=3000\r\nIDAuth=1\r\nSlaveSershKey=0102030405060708\r\n"
               "ModMemo=现场网关\r\n")
        .arg(masterPort)
        .arg(rtuPort)
        .arg(devPort);
}

// Seeds the demo database, starts the headless program with a metrics port, and reaches it both
// through the JSON API and through Chromium runs against that port.
class OperatorViewInBrowser : public ProgramFolder {
  protected:
    // All database edits are made before the program starts, so the modules read these parameters
    // and rows on startup; without chromium on the path the test is skipped before anything is
    // touched.
    void SetUp() override {
        ProgramFolder::SetUp();
        chromium_ = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium_.isEmpty()) GTEST_SKIP() << "chromium is installed by scripts/install-deps";
        db_ = std::make_unique<TestDatabase>(true);
        conn_.setSettings(db_->settings());
        conn_.connect();
        // Each of the three module ports is a free loopback port of its own, so runs beside the
        // demo do not collide.
        for (int& p : ports_) p = peers::freePort();
        exec(QStringLiteral("update MODULE set MODULE_PARAMS=:p where MODULE_HANDLE='MT_ORVANE'"),
             {{"p", modbusParams(ports_[0], ports_[1], ports_[2])}});
        // The SQL gateway on a port of the test's own too, beside other runs of the demo.
        exec(QStringLiteral("update MODULE set MODULE_PARAMS=replace(MODULE_PARAMS, "
                            "'ServerListPort=55533', :p) where MODULE_HANDLE='MT_DIDAV'"),
             {{"p", QStringLiteral("ServerListPort=%1").arg(peers::freePort())}});
        // Exactly one MT_ORVANE row is expected; its MAINID is what modbusEntry matches against
        // "mainid" in /api/devices.
        platform::DbQuery q(&conn_);
        q.setSql(QStringLiteral("select MAINID from MODULE where MODULE_HANDLE='MT_ORVANE'"));
        q.exec();
        ASSERT_EQ(q.rowCount(), 1);
        modbusId_ = q.value(0, QStringLiteral("MAINID")).toLongLong();
        // A registered device with only UID and PARENT set; the test later expects it online once
        // its device identifies.
        exec(QStringLiteral("insert into ORV_REGEDDEV (UID, PARENT) values (:u, :p)"),
             {{"u", kDeviceUid}, {"p", modbusId_}});
        // Rows whose texts a browser would take for markup.
        exec(QStringLiteral("insert into ORV_REGEDDEV (UID, HOSTNAME, PARENT) values "
                            "('0102030405060708BB', :h, :p)"),
             {{"h", QString::fromLatin1(kHostile)}, {"p", modbusId_}});
        // An unregistered row carrying the hostile name; with the BB row above it gives the two
        // escaped occurrences counted in the test.
        exec(QStringLiteral("insert into ORV_UNREGEDDEV (UID, HOSTNAME, STATESTR, PARENT) values "
                            "('0102030405060708CC', :h, '上线', :p)"),
             {{"h", QString::fromLatin1(kHostile)}, {"p", modbusId_}});
        // conn_ is not used after this; everything later is read through the program's HTTP API or
        // the browser.
        conn_.disconnect();
        httpPort_ = peers::freePort();
        // The metricsport setting makes the program serve the page and /api on httpPort_.
        writeSettings(db_->file(), QStringLiteral("[GlobalCfg]\nmetricsport=%1\n").arg(httpPort_));
        program_.setWorkingDirectory(site.root());
        program_.start(site.path(QStringLiteral("qrnsp")), {QStringLiteral("--headless")});
        ASSERT_TRUE(program_.waitForStarted());
        // Waits for the tab-separated status line of that module, up to 600 polls of 100 ms, about
        // 60 s.
        ASSERT_TRUE(waitForOutput(QStringLiteral("\t阀门组控制\t运行中\n"))) << out_.toStdString();
    }
    // Only a still running program is stopped; it must end within 30 s with code 0, and its stderr
    // is shown otherwise.
    void TearDown() override {
        if (program_.state() == QProcess::Running) {
            ::kill(pid_t(program_.processId()), SIGTERM);
            EXPECT_TRUE(program_.waitForFinished(30000));
            EXPECT_EQ(program_.exitCode(), 0) << program_.readAllStandardError().toStdString();
        }
    }

    // out_ keeps everything read so far, so text that arrived before a call also counts.
    bool waitForOutput(const QString& text) {
        for (int i = 0; i < 600 && !out_.contains(text); ++i) {
            program_.waitForReadyRead(100);
            out_ += QString::fromUtf8(program_.readAllStandardOutput());
        }
        return out_.contains(text);
    }
    // Each pair binds a named parameter, the name given without its colon, e.g. {"p", 5} for :p.
    void exec(const QString& sql, const std::vector<std::pair<const char*, QVariant>>& params) {
        platform::DbQuery q(&conn_);
        q.setSql(sql);
        for (const auto& [k, v] : params) q.setParam(QString::fromLatin1(k), v);
        q.exec();
    }

    // Any status other than 200 gives a null Json; a malformed body gives nlohmann's discarded
    // value instead of an exception, and neither passes is_object().
    Json api(const std::string& path) const {
        std::string body;
        if (httpclients::get(httpPort_, path, 10s, &body) != 200) return Json();
        return Json::parse(body, nullptr, false);
    }
    // The Modbus module's entry of /api/devices; null when not there.
    Json modbusEntry() const {
        const Json d = api("/api/devices");
        if (!d.is_object()) return Json();
        for (const Json& m : d["modbus"])
            if (m["mainid"] == modbusId_) return m;
        return Json();
    }
    // True only when the registered entry for kDeviceUid exists and its "online" equals the value
    // asked for, so a missing entry never counts as offline.
    bool deviceOnline(bool online) const {
        const Json m = modbusEntry();
        if (m.is_null()) return false;
        for (const Json& r : m["registered"])
            if (r["uid"] == kDeviceUid.toStdString()) return r["online"] == online;
        return false;
    }

    // Chromium's arguments for a run of its own: nothing but the page, nothing sent
    // elsewhere, a fresh profile.
    QStringList browserArgs(const QString& profile,
                            const QString& size = QStringLiteral("1280,1800")) const {
        return {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                QStringLiteral("--disable-extensions"), QStringLiteral("--disable-default-apps"),
                QStringLiteral("--no-default-browser-check"),
                QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1"),
                QStringLiteral("--user-data-dir=") + profile,
                // Lets the page's script fetch and render before the DOM is taken.
                QStringLiteral("--virtual-time-budget=4000"),
                QStringLiteral("--window-size=") + size};
    }
    QString pageUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(httpPort_); }

    // The DOM after the page's first refresh; empty when Chromium failed.
    QString dumpDom() {
        // A new profile folder for each run keeps state from one dump out of the next; after 90 s
        // Chromium is killed and an empty string is returned.
        TestDir profile;
        QProcess p;
        p.start(chromium_, browserArgs(profile.root())
                               << QStringLiteral("--dump-dom") << pageUrl());
        if (!p.waitForFinished(90000)) {
            p.kill();
            p.waitForFinished();
            return {};
        }
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    // A screenshot of the page into the build folder, to be looked at.
    bool screenshot(const QString& name, const QString& size = QStringLiteral("1280,1800")) {
        // The old file is removed first, so success means this run wrote a non-empty file, even if
        // Chromium had to be killed afterwards.
        const QString dir = QStringLiteral(QRN_BINARY_DIR "/operatorview-shots");
        QDir().mkpath(dir);
        const QString file = dir + QLatin1Char('/') + name;
        QFile::remove(file);
        TestDir profile;
        QProcess p;
        p.start(chromium_, browserArgs(profile.root(), size)
                               << QStringLiteral("--screenshot=") + file << pageUrl());
        if (!p.waitForFinished(90000)) {
            p.kill();
            p.waitForFinished();
        }
        return QFile(file).size() > 0;
    }

    std::unique_ptr<TestDatabase> db_;
    platform::DbConnection conn_;
    int ports_[3] = {};  // device, master, RTU
    int httpPort_ = 0;
    // Compared directly with the "mainid" values in /api/devices.
    qlonglong modbusId_ = 0;
    QProcess program_;
    QString out_;
    QString chromium_;
};

// The row of the table cell holding text, as Chromium serialised it.
QString rowOf(const QString& dom, const QString& text) {
    // Finds the first cell whose whole text equals text, then cuts from the nearest <tr> before it
    // up to its </tr>; e.g. "<tr><td>A</td><td>在线</td></tr>" and "A" give
    // "<tr><td>A</td><td>在线</td>".
    const qsizetype at = dom.indexOf(QStringLiteral("<td>") + text + QStringLiteral("</td>"));
    if (at < 0) return {};
    const qsizetype from = dom.lastIndexOf(QStringLiteral("<tr>"), at);
    const qsizetype to = dom.indexOf(QStringLiteral("</tr>"), at);
    return dom.mid(from, to - from);
}

TEST_F(OperatorViewInBrowser, ShowsModulesDevicesAndMastersAndFollowsTheDatabaseAndTheDevice) {
    peers::Device dev;
    ASSERT_TRUE(dev.connect(ports_[0], kKey));
    peers::DeviceIdent ident;
    ident.uid = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xAA};
    // The uid is registered and the module runs with IDAuth=1, so the identification is accepted;
    // serve then lets the device answer reads passed on from masters.
    ASSERT_EQ(dev.sendFrame(ident, IotfidIdent), IotfidAccepted);
    dev.serve();
    peers::Master master(ports_[1]);
    ASSERT_TRUE(master.ok());
    uint16_t regs[2] = {};
    // The master retries until a read is answered, which also makes the gateway list it under
    // "masters".
    ASSERT_GT(master.readUntilAnswered(0, 2, regs), 0);
    ASSERT_TRUE(eventually([&] { return deviceOnline(true); }, 30s)) << modbusEntry().dump();
    ASSERT_TRUE(eventually([&] { return modbusEntry()["masters"].size() == 1; }, 30s))
        << modbusEntry().dump();

    // A keep-alive of the device, on a connection of its own: kept only in the module's
    // memory, and shown.
    peers::Device beat;
    ASSERT_TRUE(beat.connect(ports_[0], kKey));
    // The keep-alive travels on a second connection, and the test requires 0 as the send result.
    ASSERT_EQ(beat.sendFrame(ident, IotfidKeepalive, false), 0);
    ASSERT_TRUE(eventually(
        [&] {
            const Json m = modbusEntry();
            for (const Json& r : m["registered"])
                if (r["uid"] == kDeviceUid.toStdString()) return r["lastKeepAlive"] != "";
            return false;
        },
        30s))
        << modbusEntry().dump();
    beat.stop();

    const QString dom = dumpDom();
    ASSERT_FALSE(dom.isEmpty());
    for (const char* text :
         {"设备列表", "异常设备", "当天报警记录", "Modbus网关设备", "SQL网关设备", "一号换热站"})
        EXPECT_TRUE(dom.contains(QString::fromUtf8(text))) << text << dom.toStdString();
    // Each module's table row must say 运行中, not just some place on the page.
    for (const char* module : {"多主机Modbus网关", "SQL数据库网关", "阀门组控制"}) {
        const QString row = rowOf(dom, QString::fromUtf8(module));
        EXPECT_TRUE(row.contains(QStringLiteral("运行中"))) << module << row.toStdString();
    }
    EXPECT_TRUE(dom.contains(QStringLiteral("主数据库 <b id=\"dbstate\" class=\"badge up\"")))
        << dom.toStdString();
    const QString device = rowOf(dom, kDeviceUid);
    EXPECT_TRUE(device.contains(QStringLiteral("在线"))) << dom.toStdString();
    EXPECT_TRUE(device.contains(QStringLiteral("127.0.0.1:"))) << device.toStdString();
    EXPECT_TRUE(dom.contains(QStringLiteral("已连接主站 (1)"))) << dom.toStdString();
    // The hostile host name is text in its cells (serialised escaped), never an element.
    EXPECT_EQ(dom.count(QStringLiteral("&lt;img src=x onerror=alert(1)&gt;")), 2)
        << dom.toStdString();
    EXPECT_FALSE(dom.contains(QStringLiteral("<img"))) << dom.toStdString();
    EXPECT_TRUE(screenshot(QStringLiteral("operatorview.png")));
    EXPECT_TRUE(screenshot(QStringLiteral("operatorview-phone.png"), QStringLiteral("390,1400")));

    // The device goes: offline in the data the page reads, then on the page.
    QElapsedTimer offline;
    offline.start();
    // The timer measures from the device closing until /api/devices reports it offline, and the
    // time is printed.
    dev.stop();
    ASSERT_TRUE(eventually([&] { return deviceOnline(false); }, 30s)) << modbusEntry().dump();
    std::printf("device offline in /api/devices after %lld ms\n",
                static_cast<long long>(offline.elapsed()));
    const QString after = dumpDom();
    EXPECT_TRUE(rowOf(after, kDeviceUid).contains(QStringLiteral("离线"))) << after.toStdString();

    // Idle and slowly dripping clients hold no thread the page needs.
    {
        // 64 connections that send nothing and 8 slowloris clients dripping every 500 ms stay open
        // while each path must still answer 200 with a body within 10 s.
        std::vector<httpclients::Socket> idle;
        for (int i = 0; i < 64; ++i) idle.push_back(httpclients::connectTo(httpPort_));
        httpclients::Slowloris slow(httpPort_, 8, 500ms);
        for (const char* path :
             {"/", "/view.js", "/api/status", "/api/modules", "/api/alarms", "/api/devices"}) {
            std::string body;
            QElapsedTimer took;
            took.start();
            EXPECT_EQ(httpclients::get(httpPort_, path, 10s, &body), 200) << path;
            EXPECT_FALSE(body.empty()) << path;
            std::printf("%s beside 64 idle and 8 slowloris: %lld ms, %zu bytes\n", path,
                        static_cast<long long>(took.elapsed()), body.size());
        }
        // The whole page, including its own fetches, must still load under the same load.
        const QString loaded = dumpDom();
        EXPECT_TRUE(rowOf(loaded, kDeviceUid).contains(QStringLiteral("离线")))
            << loaded.toStdString();
    }

    // The main database's file moved away: the page says so and still answers.
    const QString moved = db_->file() + QStringLiteral(".moved");
    // Renaming the main database file makes /api/modules report the database state as down within
    // 30 s.
    ASSERT_TRUE(QFile::rename(db_->file(), moved));
    EXPECT_TRUE(
        eventually([&] { return api("/api/modules")["database"]["state"] == "down"; }, 30s));
    const QString gone = dumpDom();
    EXPECT_TRUE(gone.contains(QStringLiteral("主数据库无法访问"))) << gone.toStdString();
    EXPECT_TRUE(gone.contains(QStringLiteral("badge down"))) << gone.toStdString();
    // What was read before stays listed, said to be from then.
    EXPECT_TRUE(rowOf(gone, kDeviceUid).contains(QStringLiteral("离线"))) << gone.toStdString();
    EXPECT_TRUE(screenshot(QStringLiteral("operatorview-database-gone.png")));
    // The file is put back before TearDown stops the program.
    ASSERT_TRUE(QFile::rename(moved, db_->file()));
}

}  // namespace
