// The GUI thread's load with many live modules: N modules whose real-time and cyclic texts
// change every second (spread over the second, published from a thread as module threads
// would), all shown in the module list in a window. Prints, per second, the share of time
// the GUI thread spent handling events (notices, the list's flushes, painting) and the
// longest delay of a probe event posted every 50 ms.
//
//   gui_busy [modules=1000] [seconds=10] [coalesce-ms=list default; 0 = every pass]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include "data/cachedbservice.h"
#include "modules/modulebase.h"
#include "modules/guinotices.h"
#include "modules/moduleregistry.h"
#include "ui/list/modulelistview.h"

namespace {

using Clock = std::chrono::steady_clock;

// Time spent inside the outermost notify() calls of the GUI thread.
class MeasuredApp : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* e) override {
        if (depth_++ > 0) {
            const bool r = QApplication::notify(receiver, e);
            --depth_;
            return r;
        }
        const auto t0 = Clock::now();
        const bool r = QApplication::notify(receiver, e);
        busy_ += Clock::now() - t0;
        --depth_;
        return r;
    }
    // Busy time since the last call.
    Clock::duration takeBusy() {
        const Clock::duration b = busy_;
        busy_ = {};
        return b;
    }

  private:
    int depth_ = 0;
    Clock::duration busy_{};
};

// A module that publishes what the driver hands it; the standard acts answer the rest.
class BenchModule : public ModuleBase {
  public:
    using ModuleBase::ModuleBase;
    QString getModuleName() override {
        return QStringLiteral("模块%1").arg(commNodeDataInfo.mainId);
    }
    int getGuiSortId() override { return 0; }
    bool applyConfig(const QStringList& lines) override {
        for (const QString& l : lines) {
            if (l.startsWith(QStringLiteral("MAINID=")))
                commNodeDataInfo.mainId = l.mid(7).toLongLong();
        }
        return commNodeDataInfo.mainId > 0;
    }
    QString cyclicText() override { return QStringLiteral("."); }
    QString realtimeText() override { return QStringLiteral("."); }
};

// Publishes every module's two texts once a second, module i at i/N of the second.
class Driver {
  public:
    explicit Driver(std::vector<ModuleBase*> modules) : modules_(std::move(modules)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Driver() {
        {
            std::lock_guard lk(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

  private:
    void run() {
        const auto start = Clock::now();
        const auto step = std::chrono::microseconds(1000000 / std::max<size_t>(1, modules_.size()));
        for (long round = 0;; ++round) {
            for (size_t i = 0; i < modules_.size(); ++i) {
                const auto at = start + std::chrono::seconds(round) + step * long(i);
                std::unique_lock lk(lock_);
                if (wake_.wait_until(lk, at, [this] { return stop_; })) return;
                lk.unlock();
                modules_[i]->publishRealtimeText(QStringLiteral("在线 第%1秒").arg(round));
                modules_[i]->publishCyclicText(
                    QStringLiteral("收 %1 包 发 %2 包").arg(round * 7).arg(round * 3));
            }
        }
    }

    std::vector<ModuleBase*> modules_;
    std::mutex lock_;  // guards stop_
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// Measures how long a posted event waits before the GUI thread handles it.
class Probe : public QObject {
  public:
    static QEvent::Type type() {
        static const auto t = QEvent::Type(QEvent::registerEventType());
        return t;
    }
    void post() {
        sent_ = Clock::now();
        QCoreApplication::postEvent(this, new QEvent(type()));
    }
    Clock::duration takeWorst() {
        const auto w = worst_;
        worst_ = {};
        return w;
    }

  protected:
    bool event(QEvent* e) override {
        if (e->type() != type()) return QObject::event(e);
        worst_ = std::max(worst_, Clock::now() - sent_);
        return true;
    }

  private:
    Clock::time_point sent_;
    Clock::duration worst_{};
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    MeasuredApp app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    const int coalesce = argc > 3 ? atoi(argv[3]) : -1;

    InitGUISlotTable();
    RegisterModuleType(MtDidav, [](ModuleBinding* owner) {
        return std::unique_ptr<ModuleBase>(new BenchModule(owner));
    });
    CacheDbService svc;  // no database: the list is filled from the registry
    ModuleRegistry dist;
    ModuleListView list;
    if (coalesce >= 0) list.setCoalesceInterval(coalesce);
    list.setCacheDbService(&svc);
    list.setModuleDist(&dist);
    list.setColumns({QStringLiteral("名称"), QStringLiteral("配置"), QStringLiteral("数据信息"),
                     QStringLiteral("隶属")},
                    {350, 290, 120, 200});
    dist.setMsgFrm(&list);

    QStringList ids;
    std::vector<ModuleBase*> modules;
    for (int i = 1; i <= count; ++i) {
        TModuleHandleInfo info;
        info.mainid = i;
        info.modname = QStringLiteral("模块%1").arg(i);
        info.modhandle = QStringLiteral("MT_DIDAV");
        info.moduleparams = QStringLiteral("X=1\r\n");
        if (!dist.appendModule(info, nullptr, false)) {
            std::fprintf(stderr, "module %d could not be added\n", i);
            return 1;
        }
        ModuleBinding* b = nullptr;
        dist.findModule(b, i);
        modules.push_back(b->module());
        ids << QString::number(i);
    }
    list.fillListViewByMainidlist(ids);
    list.resize(1071 - 192, 692);
    list.show();

    std::printf("%d modules, texts changing every second, list coalescing %s\n", count,
                coalesce == 0
                    ? "off (every pass)"
                    : qPrintable(QStringLiteral("%1 ms").arg(coalesce < 0 ? 100 : coalesce)));
    std::printf("second  busy%%   worst probe delay (ms)\n");
    Probe probe;
    QTimer probeTimer;
    QObject::connect(&probeTimer, &QTimer::timeout, &probe, &Probe::post);
    probeTimer.start(50);

    double sum = 0;
    int reported = 0;
    QElapsedTimer second;
    QTimer report;
    {
        Driver driver(modules);
        app.takeBusy();
        second.start();
        QObject::connect(&report, &QTimer::timeout, [&] {
            const double busy = 100.0 * ms(app.takeBusy()) / double(second.restart());
            std::printf("%6d  %5.1f   %6.2f\n", ++reported, busy, ms(probe.takeWorst()));
            std::fflush(stdout);
            if (reported > 1) sum += busy;  // the first second fills the rows' first texts
            if (reported >= seconds) app.quit();
        });
        report.start(1000);
        app.exec();
    }
    if (seconds > 1)
        std::printf("mean busy %.1f%% (seconds 2 to %d)\n", sum / (seconds - 1), seconds);
    // What the last row shows: the texts did reach it.
    const int last = list.rowCount() - 1;
    std::printf("last row: %s | %s\n", qPrintable(list.model()->index(last, 1).data().toString()),
                qPrintable(list.model()->index(last, 2).data().toString()));
    list.freeAllLvNodeAndData();
    dist.freeAllModuleBind();
    FreeGUISlotTable();
    return 0;
}
