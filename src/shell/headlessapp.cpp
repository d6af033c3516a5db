#include "shell/headlessapp.h"

#include <cstdio>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>

#include "modules/modulebinding.h"
#include "modules/modulebase.h"
#include "modules/guinotices.h"
#include "modules/moduleregistry.h"
#include "platform/journal.h"
#include "platform/os.h"
#include "shell/appglobals.h"
#include "shell/autorestart.h"
#include "common/langfunc.h"

namespace {
constexpr int kRebuildRetryMs = 30000;

QString ModuleLabel(const ModuleBinding* b) {
    const TModuleHandleInfo& info = b->moduleHandleInfo;
    return QString::number(info.mainid) + QLatin1Char('\t') + info.modname;
}

void PrintModuleStates() {
    HeadlessApp::printLine(
        FormatText(GetLangMsg(QStringLiteral("msg_modstate_count")), {gModuleDist->moduleCount()}));
    for (int i = 0; i < gModuleDist->moduleCount(); ++i) {
        ModuleBinding* b = gModuleDist->moduleAt(i);
        if (!b) continue;
        // Every module was asked to start: one without an object or not running failed.
        QString state;
        platform::LogPriority prio = platform::LogPriority::Err;
        if (!b->module()) {
            state = GetLangMsg(QStringLiteral("msg_modstate_noobject"));
        } else if (b->module()->active()) {
            state = GetLangMsg(QStringLiteral("msg_modstate_running"));
            prio = platform::LogPriority::Info;
        } else {
            state = GetLangMsg(QStringLiteral("msg_modstate_notstarted"));
        }
        const TModuleHandleInfo& row = b->moduleHandleInfo;
        HeadlessApp::printLine(ModuleLabel(b) + QLatin1Char('\t') + state, prio,
                               {row.mainid, row.modname});
    }
}
}  // namespace

void HeadlessApp::printErrorLine(const QString& line, platform::LogPriority prio,
                                 const platform::LogOrigin& origin) {
    platform::JournalSink::process().writeLine(stderr, line, prio, origin);
}

void HeadlessApp::printLine(const QString& line, platform::LogPriority prio,
                            const platform::LogOrigin& origin) {
    platform::JournalSink::process().writeLine(stdout, line, prio, origin);
}

platform::LogPriority HeadlessApp::noticePriority(TModuleWorkState state) {
    switch (state) {
        case MwsStopError:
            return platform::LogPriority::Err;
        case MwsWarning:
        case MwsAlarm:
            return platform::LogPriority::Warning;
        case MwsStopped:
            return platform::LogPriority::Notice;
        case MwsOk:
            break;
    }
    return platform::LogPriority::Info;
}

int HeadlessApp::run() {
    // The stop signals are blocked in every thread (main) and read by the watcher's own
    // thread, so that a second one is answered while the modules stop.
    platform::StopSignalWatcher stopWatcher(
        [](int) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        },
        [](int signo) {
            printLine(GetLangMsg(QStringLiteral("msg_stopsignal_again")));
            std::fflush(nullptr);
            ::_exit(128 + signo);
        });
    if (!stopWatcher.ok()) return 1;

    ModuleNoticeReceiver receiver;
    receiver.setHandler([](GuiNotice kind, const TGUIIntfInfo& info) {
        const QString& text = kind == GuiNotice::RealtimeText ? info.realtimeText : info.cyclicText;
        printLine(QString::number(info.mainid) + QLatin1Char('\t') + info.cfgmsg +
                      QLatin1Char('\t') + text,
                  noticePriority(info.moduleWorkState), {info.mainid, info.cfgmsg});
    });
    gModuleDist->setMsgFrm(&receiver);
    // What a stop could not end keeps running until it returns: a warning, not a failure.
    gModuleDist->setStopReporter(
        [](const QString& text) { printErrorLine(text, platform::LogPriority::Warning); });
    // A MODULE row that cannot be built is an error of that module, once per rebuild.
    gModuleDist->setBuildReporter([](const metrics::UnbuiltModule& row, const QString& text) {
        printErrorLine(text, platform::LogPriority::Err, {row.mainid, row.name});
    });
    // A rebuild whose module rows cannot be read leaves every module stopped: said on
    // stderr, and tried again every 30 s until the rows can be read.
    auto rebuild = [] {
        const BuildResult r = gModuleDist->buildAllModule(true);
        if (r == BuildResult::RowsUnreadable)
            printErrorLine(FormatText(GetLangMsg(QStringLiteral("fmt_rebuildfailed")),
                                      {gModuleDist->lastBuildError()}));
        else if (r == BuildResult::Built)
            PrintModuleStates();
        return r == BuildResult::Built;
    };
    const bool built = rebuild();

    TAutoRestartTimer autoRestart(gLocalIni.get(), {[] { platform::FlushArpCache(); }, rebuild,
                                                    [](const QString& text) { printLine(text); }});
    autoRestart.setRetryIntervalMs(kRebuildRetryMs);
    if (!built) autoRestart.requestRetry(QDateTime::currentDateTime());
    autoRestart.start();

    const int rc = QCoreApplication::exec();
    autoRestart.stop();
    // Close sequence: modules stop before the receiver goes away.
    FreeAppGlobals();
    return rc;
}
