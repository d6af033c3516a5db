#pragma once
// A device's text file that is set aside at a size: the newest lines in name, older ones in
// name.1, name.2 … name.(keep-1); nothing older is kept.

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <QByteArray>
#include <QString>

class RotatingTextFile {
  public:
    RotatingTextFile() = default;
    ~RotatingTextFile() { close(); }
    RotatingTextFile(const RotatingTextFile&) = delete;
    RotatingTextFile& operator=(const RotatingTextFile&) = delete;

    // Told once per run of failed renames (the file then grows on); the text is Chinese.
    using FailureReport = std::function<void(const QString& text)>;

    // maxBytes <= 0: never set aside; keep: files in all, at least 1.
    void setLimits(qint64 maxBytes, int keep);
    void setFailureReport(FailureReport report) { report_ = std::move(report); }

    // Opens path for appending; false when it cannot be opened.
    bool open(const QString& path);
    bool isOpen() const { return fd_ >= 0; }
    void close();
    QString path() const { return path_; }

    // Appends bytes, setting the file aside first when they would take it past the size.
    // False when the write failed (the file is then closed).
    bool append(const QByteArray& bytes);

    // name.n for n >= 1, name for 0.
    static QString numberedPath(const QString& path, int n);

  private:
    // Renames the chain one step down and opens a new file; false (reported once) when a
    // rename failed, and the current file stays open.
    bool rotate();

    // A descriptor, not a QFile: the writer is shared by connection threads and freed on
    // whichever lets go last, and a QObject belongs to the thread that made it.
    int fd_ = -1;
    QString path_;
    qint64 size_ = 0;
    qint64 maxBytes_ = 0;
    int keep_ = 5;
    bool failureReported_ = false;
    FailureReport report_;
};

// One writer per path, shared by the connections that write it (the connections of one
// device UID): a rotation by one never renames the file under another's open handle, and
// lines of two connections never interleave within a line.
class SharedTextFile {
  public:
    SharedTextFile() = default;
    // The last holder closes the file after the others' writes (under the lock).
    ~SharedTextFile();
    SharedTextFile(const SharedTextFile&) = delete;
    SharedTextFile& operator=(const SharedTextFile&) = delete;

    bool append(const QByteArray& bytes);
    bool isOpen() const;
    QString path() const;

  private:
    friend class TextFileShare;
    mutable std::mutex lock_;  // guards file_
    RotatingTextFile file_;
};

class TextFileShare {
  public:
    // The one the program's SQL gateways share.
    static TextFileShare& process();

    // The writer of path, opened on the first acquire with these limits and report; it is
    // closed when the last holder lets go. Null when the file cannot be opened.
    std::shared_ptr<SharedTextFile> acquire(const QString& path, qint64 maxBytes, int keep,
                                            RotatingTextFile::FailureReport report);
    // Paths with a writer held.
    size_t count();

  private:
    std::mutex lock_;  // guards files_
    // Entries whose writer went are pruned on each acquire: at most one per open file
    // besides them.
    std::map<QString, std::weak_ptr<SharedTextFile>> files_;
};
