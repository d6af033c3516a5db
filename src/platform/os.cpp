#include "platform/os.h"

#include <csignal>
#include <sys/signalfd.h>

#include <QFileInfo>
#include <QProcess>
#include <QStringList>

namespace platform {

QString ProgramDir() {
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    return QFileInfo(exe.symLinkTarget()).absolutePath();
}

bool HaveDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void FlushArpCache() {
    QProcess::startDetached(QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("flush"),
                                                   QStringLiteral("all")});
}

namespace {
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

void BlockStopSignals() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int StopSignalFd() {
    const sigset_t set = stopSignals();
    return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

}  // namespace platform
