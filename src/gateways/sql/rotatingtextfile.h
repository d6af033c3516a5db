#pragma once
// A device's text file that is set aside at a size: the newest lines in name, older ones in
// name.1, name.2 … name.(keep-1); nothing older is kept.

#include <functional>

#include <QByteArray>
#include <QFile>
#include <QString>

class RotatingTextFile {
  public:
    // Told once per run of failed renames (the file then grows on); the text is Chinese.
    using FailureReport = std::function<void(const QString& text)>;

    // maxBytes <= 0: never set aside; keep: files in all, at least 1.
    void setLimits(qint64 maxBytes, int keep);
    void setFailureReport(FailureReport report) { report_ = std::move(report); }

    // Opens path for appending; false when it cannot be opened.
    bool open(const QString& path);
    bool isOpen() const { return file_.isOpen(); }
    void close() { file_.close(); }
    QString path() const { return file_.fileName(); }

    // Appends bytes, setting the file aside first when they would take it past the size.
    // False when the write failed (the file is then closed).
    bool append(const QByteArray& bytes);

    // name.n for n >= 1, name for 0.
    static QString NumberedPath(const QString& path, int n);

  private:
    // Renames the chain one step down and opens a new file; false (reported once) when a
    // rename failed, and the current file stays open.
    bool rotate();

    QFile file_;
    qint64 size_ = 0;
    qint64 maxBytes_ = 0;
    int keep_ = 5;
    bool failureReported_ = false;
    FailureReport report_;
};
