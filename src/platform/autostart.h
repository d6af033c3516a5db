#pragma once
// Start with the system, in place of the Windows Run value and service manager: an XDG
// autostart entry for the desktop session, and a systemd unit for the watchdog.

#include <QString>
#include <QStringList>

namespace platform {

// Where the entries go and which service manager is asked. The defaults follow the XDG
// base directories and the user the program runs as; tests point them at a folder of
// their own.
struct SystemStartPlaces {
    QString autostartDir;   // the entry is autostartDir/<name>.desktop
    QString unitDir;        // the unit is unitDir/<name>.service
    bool userUnits = true;  // systemctl --user (false for a system-wide unit as root)
    QString systemctl;      // empty: no service manager here, the unit file is all
};

// $XDG_CONFIG_HOME (or ~/.config)/autostart; the user's systemd folder, or
// /etc/systemd/system when running as root; systemctl when systemd runs this machine.
SystemStartPlaces DefaultSystemStartPlaces();

// The autostart entry: [Desktop Entry] that starts program in its own folder.
QString AutostartEntryText(const QString& name, const QString& program);
QString AutostartEntryPath(const SystemStartPlaces& p, const QString& name);
bool WriteAutostartEntry(const SystemStartPlaces& p, const QString& name, const QString& program);
// True when no entry is left.
bool RemoveAutostartEntry(const SystemStartPlaces& p, const QString& name);

// A unit for a service that runs commandLine (program and arguments) in the program's
// folder and tells systemd when it is up (Type=notify).
QString ServiceUnitText(const QString& description, const QStringList& commandLine, bool userUnit);
// One ExecStart word: quoted, with systemd's specifiers and variables kept literal.
QString ServiceExecWord(const QString& word);
QString ServiceUnitPath(const SystemStartPlaces& p, const QString& name);
// Writes the unit, then enables and starts it. False when the unit file cannot be written;
// what the service manager answers is ignored.
bool InstallService(const SystemStartPlaces& p, const QString& name, const QString& unitText);
// Stops and disables the service and deletes its unit; every failure is ignored.
void RemoveService(const SystemStartPlaces& p, const QString& name);

}  // namespace platform
