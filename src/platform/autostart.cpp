/*
 * Writes and removes the files that start the program with the system: a desktop autostart entry
 * and a systemd service unit. Paths and the systemctl program come from a SystemStartPlaces value.
 * DefaultSystemStartPlaces derives them from the XDG configuration folder and the effective user.
 * File writes go through QSaveFile. Installing or removing a service calls systemctl with a
 * deadline, and its answers are ignored.
 */
#include "platform/autostart.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace platform {

namespace {

// A service manager that hangs must not hold the window.
constexpr int kSystemctlDeadlineMs = 10000;

QString ConfigHome() {
    QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

// One argument of the Exec key: always quoted, with the characters the desktop entry
// specification reserves inside quotes escaped, then escaped once more as a string value.
QString DesktopExecArg(const QString& arg) {
    QString quoted;
    for (const QChar c : arg) {
        // Example: a"b%c becomes a\"b%%c here. Then each backslash is doubled to a\\"b%%c and the
        // whole is wrapped in quotes.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += QLatin1Char('\\');
        if (c == u'%') quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool WriteFile(const QString& path, const QString& text) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    // QSaveFile writes to a temporary file, and commit replaces the target only when every write
    // succeeded.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(text.toUtf8());
    return f.commit();
}

void Systemctl(const SystemStartPlaces& p, QStringList args) {
    // With no systemctl found, only the unit file is written or removed.
    if (p.systemctl.isEmpty()) return;
    if (p.userUnits) args.prepend(QStringLiteral("--user"));
    QProcess proc;
    // Output is merged and never read.
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(p.systemctl, args);
    if (!proc.waitForStarted(kSystemctlDeadlineMs)) return;
    // Waits up to 10 s to start and up to 10 s to finish; a process still running is killed and
    // given another 10 s.
    if (!proc.waitForFinished(kSystemctlDeadlineMs)) {
        proc.kill();
        proc.waitForFinished(kSystemctlDeadlineMs);
    }
}

}  // namespace

SystemStartPlaces DefaultSystemStartPlaces() {
    SystemStartPlaces p;
    p.autostartDir = ConfigHome() + QStringLiteral("/autostart");
    // Root gets a system-wide unit under /etc; any other user gets user units under the
    // configuration folder.
    p.userUnits = ::geteuid() != 0;
    p.unitDir = p.userUnits ? ConfigHome() + QStringLiteral("/systemd/user")
                            : QStringLiteral("/etc/systemd/system");
    // sd_booted(): systemd runs this machine when this folder exists.
    if (QFileInfo(QStringLiteral("/run/systemd/system")).isDir())
        p.systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    return p;
}

QString AutostartEntryText(const QString& name, const QString& program) {
    const QFileInfo fi(program);
    // Exec holds the quoted absolute path; Path, the program's folder, is the working directory.
    return QStringLiteral(
               "[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nPath=%3\n"
               "Terminal=false\nX-GNOME-Autostart-enabled=true\n")
        .arg(name, DesktopExecArg(fi.absoluteFilePath()), fi.absolutePath());
}

QString AutostartEntryPath(const SystemStartPlaces& p, const QString& name) {
    return p.autostartDir + QLatin1Char('/') + name + QStringLiteral(".desktop");
}

bool WriteAutostartEntry(const SystemStartPlaces& p, const QString& name, const QString& program) {
    return WriteFile(AutostartEntryPath(p, name), AutostartEntryText(name, program));
}

bool RemoveAutostartEntry(const SystemStartPlaces& p, const QString& name) {
    const QString path = AutostartEntryPath(p, name);
    // Absence counts as success; otherwise the answer is whether the file was removed.
    return !QFileInfo::exists(path) || QFile::remove(path);
}

QString ServiceExecWord(const QString& word) {
    QString quoted;
    for (const QChar c : word) {
        if (c == u'"' || c == u'\\') quoted += QLatin1Char('\\');
        // Example: 50%$x becomes "50%%$$x", so systemd expands neither the specifier nor the
        // variable.
        if (c == u'%') quoted += QLatin1Char('%');
        if (c == u'$') quoted += QLatin1Char('$');
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString ServiceUnitText(const QString& description, const QStringList& commandLine, bool userUnit) {
    QStringList words;
    for (const QString& w : commandLine) words << ServiceExecWord(w);
    // The working directory is the first word's folder with % doubled; an empty command line gives
    // empty ExecStart and WorkingDirectory.
    QString dir = commandLine.isEmpty() ? QString() : QFileInfo(commandLine.first()).absolutePath();
    dir.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QStringLiteral(
               "[Unit]\nDescription=%1\nAfter=network-online.target\nWants=network-online."
               "target\n\n"
               "[Service]\nType=notify\nNotifyAccess=main\nExecStart=%2\nWorkingDirectory=%3\n"
               "Restart=on-failure\nKillMode=process\n\n[Install]\nWantedBy=%4\n")
        .arg(description, words.join(QLatin1Char(' ')), dir,
             userUnit ? QStringLiteral("default.target") : QStringLiteral("multi-user.target"));
}

QString ServiceUnitPath(const SystemStartPlaces& p, const QString& name) {
    return p.unitDir + QLatin1Char('/') + name + QStringLiteral(".service");
}

bool InstallService(const SystemStartPlaces& p, const QString& name, const QString& unitText) {
    if (!WriteFile(ServiceUnitPath(p, name), unitText)) return false;
    const QString unit = name + QStringLiteral(".service");
    // Reloaded before enabling so that systemd sees the newly written unit file.
    Systemctl(p, {QStringLiteral("daemon-reload")});
    Systemctl(p, {QStringLiteral("enable"), QStringLiteral("--now"), unit});
    return true;
}

void RemoveService(const SystemStartPlaces& p, const QString& name) {
    const QString unit = name + QStringLiteral(".service");
    // Disabled and stopped while the unit file still exists; then the file is removed and systemd
    // reloads.
    Systemctl(p, {QStringLiteral("disable"), QStringLiteral("--now"), unit});
    QFile::remove(ServiceUnitPath(p, name));
    Systemctl(p, {QStringLiteral("daemon-reload")});
}

}  // namespace platform
