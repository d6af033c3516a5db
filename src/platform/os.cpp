#include "platform/os.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringList>

namespace platform {

QString ProgramDir() {
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    return QFileInfo(exe.symLinkTarget()).absolutePath();
}

bool HaveDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void FlushArpCache() {
    QProcess::startDetached(QStringLiteral("ip"),
                            {QStringLiteral("neigh"), QStringLiteral("flush"), QStringLiteral("all")});
}

}  // namespace platform
