/*
 * Gives a test a private folder that QTemporaryDir deletes, with its contents, when the TestDir is
 * destroyed, plus helpers that write and read files under it by relative name.
 */
#pragma once
// A temporary folder for one test, removed afterwards.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

class TestDir {
  public:
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString root() const { return dir_.path(); }

    // Creates any missing parent folders first, so a name such as "a/b.txt" can be written in one
    // call.
    void write(const QString& name, const QByteArray& content) const {
        QFile f(path(name));
        QDir().mkpath(QFileInfo(f).absolutePath());
        f.open(QIODevice::WriteOnly);
        f.write(content);
    }
    QByteArray read(const QString& name) const {
        QFile f(path(name));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

  private:
    QTemporaryDir dir_;
};
