// The program with its windows, as an operator meets it: an X server of the test's own
// (Xvfb) in a private network namespace, a copy of the demo site, and the program driven
// from outside with xdotool as a user would drive it: the main window and its caption, a
// click on the tree's selected node that lists its modules, the settings dialog, a stop
// signal, and a start-up whose main database cannot be reached.
//
// What the program shows is checked through the X server (window names, xprop) and through
// the screen's pixels where nothing else tells (the tree's highlighted row, the module list
// filling); the screens are also saved as PNG files for a person to look at.

#include <csignal>
#include <cstdio>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "integration/programfolder.h"
#include "platform/db/dbconnection.h"
#include "platform/db/dbquery.h"
#include "platform/ini.h"
#include "support/privatenet.h"
#include "support/testdb.h"

namespace {

// Before any thread starts: the whole test runs in a network namespace of its own, where
// the demo's ports and the X server's sockets are private.
const bool kPrivateNet = privatenet::Enter();

const QString kCaption = QStringLiteral(" 数据库网关 Ver 2.13 ");
const QString kStation = QStringLiteral("供热站|城东热源厂|一号换热站");

// An X server for the test: Xvfb with its screen in a file (-fbdir) that the test reads.
class XServer {
  public:
    ~XServer() {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.terminate();
            if (!proc_.waitForFinished(10000)) proc_.kill();
            proc_.waitForFinished(10000);
        }
    }

    bool start(QString& why) {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
            why = QStringLiteral("no Xvfb");
            return false;
        }
        for (const char* tool : {"xdotool", "xprop"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                why = QStringLiteral("no %1 (scripts/install-deps)").arg(QLatin1String(tool));
                return false;
            }
        // The server picks a free display and writes its number to standard output.
        proc_.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-fbdir"),
                     fbdir_.path(), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                     QStringLiteral("-noreset")});
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains('\n') && proc_.state() != QProcess::NotRunning &&
               t.elapsed() < 30000) {
            proc_.waitForReadyRead(1000);
            out += proc_.readAllStandardOutput();
        }
        bool ok = false;
        const int n = out.trimmed().toInt(&ok);
        if (!ok) {
            why = QStringLiteral("Xvfb did not start: ") +
                  QString::fromLocal8Bit(proc_.readAllStandardError());
            return false;
        }
        display_ = QStringLiteral(":%1").arg(n);
        return true;
    }
    const QString& display() const { return display_; }

    // The screen now, from the server's frame buffer file (XWD, 32 bits per pixel).
    QImage Shot() const {
        QFile f(fbdir_.path() + QStringLiteral("/Xvfb_screen0"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        const QByteArray d = f.readAll();
        auto word = [&](int i) {
            const auto* p = reinterpret_cast<const uchar*>(d.constData()) + 4 * i;
            return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        };
        if (d.size() < 100) return {};
        const uint32_t headerSize = word(0), width = word(4), height = word(5), bpp = word(11),
                       stride = word(12), ncolors = word(19);
        const qsizetype at = qsizetype(headerSize) + 12 * qsizetype(ncolors);
        if (bpp != 32 || d.size() < at + qsizetype(stride) * height) return {};
        QImage img(reinterpret_cast<const uchar*>(d.constData()) + at, int(width), int(height),
                   int(stride), QImage::Format_RGB32);
        return img.copy();
    }

  private:
    QTemporaryDir fbdir_;
    QProcess proc_;
    QString display_;
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

}  // namespace

class DesktopProgram : public ProgramFolder {
  protected:
    void SetUp() override {
        if (!kPrivateNet) GTEST_SKIP() << "no private network namespace (needs root)";
        QString why;
        if (!x_.start(why)) GTEST_SKIP() << why.toStdString();
        ProgramFolder::SetUp();
        shots_ = QStringLiteral(QRN_BINARY_DIR "/desktop-shots");
        QDir().mkpath(shots_);
    }
    void TearDown() override {
        if (prog_.state() != QProcess::NotRunning) {
            prog_.kill();
            prog_.waitForFinished(10000);
        }
    }

    QProcessEnvironment env() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DISPLAY"), x_.display());
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        e.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return e;
    }
    // Runs a tool of the X server's: true when it ended with 0 within timeoutMs.
    bool x(const QString& tool, const QStringList& args, QString* out = nullptr,
           int timeoutMs = 30000) const {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(tool, args);
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished(5000);
            return false;
        }
        if (out) *out = QString::fromUtf8(p.readAllStandardOutput());
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    QStringList visible(const QString& nameRegex) const {
        QString out;
        x(QStringLiteral("xdotool"),
          {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
           nameRegex},
          &out, 10000);
        return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The first visible window whose name matches, waiting for it; empty when none came.
    QString waitWindow(const QString& nameRegex, int timeoutMs = 60000) const {
        QString out;
        x(QStringLiteral("xdotool"),
          {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
           QStringLiteral("--name"), nameRegex},
          &out, timeoutMs);
        return out.section(QLatin1Char('\n'), 0, 0).trimmed();
    }
    // Waits until the window is no longer visible.
    bool waitGone(const QString& id, const QString& nameRegex, int timeoutMs = 30000) const {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (!visible(nameRegex).contains(id)) return true;
            QThread::msleep(100);
        }
        return false;
    }
    QString caption(const QString& id) const {
        QString line;
        x(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_NAME")},
          &line);
        const qsizetype a = line.indexOf(QLatin1Char('"')), b = line.lastIndexOf(QLatin1Char('"'));
        return a >= 0 && b > a ? line.mid(a + 1, b - a - 1) : QString();
    }
    Rect geometry(const QString& id) const {
        Rect r;
        QString out;
        x(QStringLiteral("xdotool"),
          {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}, &out);
        for (const QString& l : out.split(QLatin1Char('\n'))) {
            const int v = l.section(QLatin1Char('='), 1).toInt();
            if (l.startsWith(QLatin1String("X="))) r.x = v;
            if (l.startsWith(QLatin1String("Y="))) r.y = v;
            if (l.startsWith(QLatin1String("WIDTH="))) r.w = v;
            if (l.startsWith(QLatin1String("HEIGHT="))) r.h = v;
        }
        return r;
    }
    // Mouse and keys through XTEST, as a user's would come.
    bool click(int sx, int sy) const {
        return x(QStringLiteral("xdotool"),
                 {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(sx),
                  QString::number(sy), QStringLiteral("click"), QStringLiteral("1")});
    }
    bool keys(const QStringList& names) const {
        return x(
            QStringLiteral("xdotool"),
            QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("150")} +
                names);
    }
    void save(const QImage& img, const QString& name) const {
        const QString path = shots_ + QLatin1Char('/') + name;
        if (img.save(path)) std::printf("[ shot     ] %s\n", path.toLocal8Bit().constData());
    }

    void startProgram() {
        prog_.setProcessEnvironment(env());
        prog_.setWorkingDirectory(site.root());
        prog_.start(site.path(QStringLiteral("qrnsp")), {});
        ASSERT_TRUE(prog_.waitForStarted());
    }
    int finish(int timeoutMs = 60000) {
        if (!prog_.waitForFinished(timeoutMs)) {
            prog_.kill();
            prog_.waitForFinished(10000);
            return -1;
        }
        err_ = QString::fromUtf8(prog_.readAllStandardError());
        return prog_.exitStatus() == QProcess::NormalExit ? prog_.exitCode() : -1;
    }

    XServer x_;
    QProcess prog_;
    QString shots_, err_;
};

namespace {
bool isHighlight(QRgb p) {
    // The selected row's highlight of the style: a saturated blue.
    return qBlue(p) > 150 && qRed(p) < 120 && qBlue(p) - qRed(p) > 80;
}

// The middle of the first row of at least 40 highlighted pixels in the rectangle.
bool findHighlight(const QImage& img, const Rect& in, int& hx, int& hy) {
    int first = -1, last = -1, left = 0;
    for (int y = in.y; y < in.y + in.h && y < img.height(); ++y) {
        int run = 0, runStart = 0, best = 0, bestStart = 0;
        for (int xx = in.x; xx < in.x + in.w && xx < img.width(); ++xx) {
            if (isHighlight(img.pixel(xx, y))) {
                if (run++ == 0) runStart = xx;
                if (run > best) best = run, bestStart = runStart;
            } else {
                run = 0;
            }
        }
        if (best >= 40) {
            if (first < 0) first = y, left = bestStart;
            last = y;
        } else if (first >= 0) {
            break;
        }
    }
    if (first < 0) return false;
    hx = left + 20;
    hy = (first + last) / 2;
    return true;
}

int changedPixels(const QImage& a, const QImage& b, const Rect& in) {
    int n = 0;
    for (int y = in.y; y < in.y + in.h && y < a.height() && y < b.height(); ++y)
        for (int xx = in.x; xx < in.x + in.w && xx < a.width() && xx < b.width(); ++xx)
            if (a.pixel(xx, y) != b.pixel(xx, y)) ++n;
    return n;
}
}  // namespace

TEST_F(DesktopProgram, MainWindowListsANodesModulesOpensTheSettingsAndStopsOnSigterm) {
    TestDatabase db(true);
    int64_t station = 0;
    {
        platform::DbConnection conn;
        conn.setSettings(db.settings());
        conn.connect();
        platform::DbQuery q(&conn);
        q.setSql(QStringLiteral("select MAINID from UNITTREE where FULLTEXTSEARCH=:p"));
        q.setParam(QStringLiteral("p"), kStation);
        q.exec();
        ASSERT_EQ(q.rowCount(), 1);
        station = q.value(0, QStringLiteral("MAINID")).toLongLong();
        conn.disconnect();
    }
    // The station the operator looked at last is selected at start-up; the list stays
    // empty until it is clicked.
    writeSettings(db.file(), QStringLiteral("[GUICfg]\nLastNode=%1\n").arg(station));
    startProgram();

    const QString main = waitWindow(QRegularExpression::escape(kCaption.trimmed()));
    ASSERT_FALSE(main.isEmpty()) << "no main window; "
                                 << prog_.readAllStandardError().toStdString();
    EXPECT_EQ(caption(main), kCaption);
    const Rect win = geometry(main);
    ASSERT_GT(win.w, 200);
    ASSERT_GT(win.h, 200);

    // The tree (left) shows the station highlighted; a click on it lists its modules (the
    // list is to the tree's right).
    const Rect tree{win.x, win.y, win.w * 2 / 5, win.h};
    const Rect list{win.x + win.w * 2 / 5, win.y + 60, win.w * 3 / 5 - 10, win.h / 2};
    QImage before;
    int hx = 0, hy = 0;
    QElapsedTimer t;
    t.start();
    do {
        before = x_.Shot();
        if (findHighlight(before, tree, hx, hy)) break;
        QThread::msleep(200);
    } while (t.elapsed() < 30000);
    save(before.copy(win.x, win.y, win.w, win.h), QStringLiteral("main-started.png"));
    ASSERT_TRUE(findHighlight(before, tree, hx, hy)) << "no highlighted tree node";
    ASSERT_TRUE(click(hx, hy));
    QImage after;
    int changed = 0;
    t.restart();
    do {
        QThread::msleep(200);
        after = x_.Shot();
        changed = changedPixels(before, after, list);
    } while (changed < 2000 && t.elapsed() < 30000);
    save(after.copy(win.x, win.y, win.w, win.h), QStringLiteral("main-listed.png"));
    std::printf("[ list     ] %d pixels of the list changed after the click\n", changed);
    EXPECT_GE(changed, 2000) << "the module list did not fill";

    // The settings dialog from its menu (the fifth), opened with the mouse on the first
    // menu and the keyboard from there, and closed with Escape.
    ASSERT_TRUE(click(win.x + 15, win.y + 10));
    ASSERT_TRUE(keys({QStringLiteral("Right"), QStringLiteral("Right"), QStringLiteral("Right"),
                      QStringLiteral("Right"), QStringLiteral("Return")}));
    const QString settings = waitWindow(QStringLiteral("^设置全局参数$"), 30000);
    ASSERT_FALSE(settings.isEmpty()) << "the settings dialog did not open";
    EXPECT_EQ(caption(settings), QStringLiteral("设置全局参数"));
    {
        const Rect s = geometry(settings);
        save(x_.Shot().copy(s.x, s.y, s.w, s.h), QStringLiteral("settings.png"));
    }
    ASSERT_TRUE(keys({QStringLiteral("Escape")}));
    EXPECT_TRUE(waitGone(settings, QStringLiteral("^设置全局参数$")));
    // Opening it wrote its defaults.
    const platform::IniFile opened(site.path(QStringLiteral("ulvcfg.ini")));
    EXPECT_TRUE(opened.hasKey(QStringLiteral("GUICfg"), QStringLiteral("StartGUIMode")));

    ::kill(pid_t(prog_.processId()), SIGTERM);
    EXPECT_EQ(finish(), 0) << err_.toStdString();
    EXPECT_FALSE(err_.contains(QStringLiteral("Sanitizer"))) << err_.toStdString();
    const platform::IniFile ini(site.path(QStringLiteral("ulvcfg.ini")));
    EXPECT_EQ(ini.readString(QStringLiteral("GUICfg"), QStringLiteral("LastNode")),
              QString::number(station));
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        ini.readString(QStringLiteral("GUICfg"), QStringLiteral("Colw%1").arg(i)).toInt(&ok);
        EXPECT_TRUE(ok) << "Colw" << i;
    }
}

TEST_F(DesktopProgram, AnUnreachableMainDatabaseIsShownAndEndsTheProgram) {
    // A Firebird server address where nothing listens.
    writeSettings(site.path(QStringLiteral("none.fdb")), QString(), QStringLiteral("127.0.0.1/1"),
                  QStringLiteral("x"));
    startProgram();
    // Two boxes: what failed, then the engine's text; each is answered with Return.
    for (int i = 0; i < 2; ++i) {
        const QString box = waitWindow(QStringLiteral("^消息$"), 60000);
        ASSERT_FALSE(box.isEmpty()) << "message box " << i + 1 << " was not shown";
        EXPECT_TRUE(visible(QRegularExpression::escape(kCaption.trimmed())).isEmpty());
        const Rect r = geometry(box);
        save(x_.Shot().copy(r.x, r.y, r.w, r.h), QStringLiteral("dberror-%1.png").arg(i + 1));
        ASSERT_TRUE(click(r.x + r.w / 2, r.y + 5));  // the pointer over it: keys go there
        ASSERT_TRUE(keys({QStringLiteral("Return")}));
        ASSERT_TRUE(waitGone(box, QStringLiteral("^消息$")));
    }
    const int rc = finish();
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, -1) << "the program did not end";
}
