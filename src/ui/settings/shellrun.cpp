/*
 * Starts a file by path: an executable file is launched detached with its own folder as the
 * working directory, and any other existing file opens through the desktop's association.
 */
#include "ui/settings/shellrun.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

bool RunThroughShell(const QString& file) {
    if (file.trimmed().isEmpty()) return false;
    const QFileInfo fi(file.trimmed());
    if (!fi.exists()) return false;
    if (fi.isFile() && fi.isExecutable())
        return QProcess::startDetached(fi.absoluteFilePath(), {}, fi.absolutePath());
    return QDesktopServices::openUrl(QUrl::fromLocalFile(fi.absoluteFilePath()));
}
