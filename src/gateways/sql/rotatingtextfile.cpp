/*
 * Writes device text files through a raw descriptor opened for appending. Each file is renamed
 * down a numbered chain once it would grow past a byte limit. RotatingTextFile keeps the current
 * size itself, starting from the file's length at open. SharedTextFile wraps one writer behind a
 * mutex so that several threads append whole lines. TextFileShare is a process-wide map from path
 * to weak pointer: it hands every caller of a path the same live writer, and the writer closes
 * when the last shared pointer goes.
 */
#include "gateways/sql/rotatingtextfile.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "platform/errnotext.h"

namespace {

bool Exists(const QByteArray& path) {
    struct stat st {};
    // lstat checks the name itself, so a symbolic link counts as existing even when its target
    // does not.
    return ::lstat(path.constData(), &st) == 0;
}

}  // namespace

void RotatingTextFile::setLimits(qint64 maxBytes, int keep) {
    maxBytes_ = maxBytes;
    // A keep below 1 becomes 1, which rotate treats as deleting the current file.
    keep_ = keep < 1 ? 1 : keep;
}

QString RotatingTextFile::numberedPath(const QString& path, int n) {
    return n == 0 ? path : path + QLatin1Char('.') + QString::number(n);
}

void RotatingTextFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RotatingTextFile::open(const QString& path) {
    close();
    path_ = path;
    // O_APPEND puts every write at the end of the file. The 0666 mode is still reduced by the
    // process umask.
    fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                 0666);
    if (fd_ < 0) return false;
    struct stat st {};
    // If fstat fails, the size counts as 0, so the first rotation may come later than the limit.
    size_ = ::fstat(fd_, &st) == 0 ? qint64(st.st_size) : 0;
    return true;
}

bool RotatingTextFile::append(const QByteArray& bytes) {
    if (fd_ < 0) return false;
    // A line longer than the whole size still goes into a file of its own.
    if (maxBytes_ > 0 && size_ > 0 && size_ + bytes.size() > maxBytes_) rotate();
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
        // A write interrupted by a signal is retried. Partial writes loop until every byte is
        // written.
        if (n < 0 && errno == EINTR) continue;
        // A zero or failed write closes the descriptor, so every later append returns false until
        // open is called again.
        if (n <= 0) {
            close();
            return false;
        }
        done += n;
    }
    size_ += bytes.size();
    return true;
}

bool RotatingTextFile::rotate() {
    const QString path = path_;
    // Oldest first, so that no rename replaces a file that has not moved on; the last one
    // replaces name.(keep-1), the oldest kept. One failure stops the chain: a later step
    // would replace the file that did not move.
    QString failed;
    int err = 0;
    // With keep 1 no numbered files exist, and the current file is removed before a new one is
    // opened.
    if (keep_ == 1) {
        if (::unlink(QFile::encodeName(path).constData()) != 0) {
            err = errno;
            failed = path;
        }
    } else {
        // With keep 3, n=2 renames name.1 to name.2, replacing the oldest, and then n=1 renames
        // name to name.1. Only a missing name.(n-1) for n>1 is skipped; a missing base name fails
        // the rename.
        for (int n = keep_ - 1; n >= 1; --n) {
            const QByteArray from = QFile::encodeName(numberedPath(path, n - 1));
            if (n > 1 && !Exists(from)) continue;
            const QByteArray to = QFile::encodeName(numberedPath(path, n));
            if (std::rename(from.constData(), to.constData()) != 0) {
                err = errno;
                failed = numberedPath(path, n - 1);
                break;
            }
        }
    }
    if (!failed.isEmpty()) {
        // Reported only on the first failure of a run. The flag clears after the next successful
        // rotation, so a later run of failures is reported again.
        if (!failureReported_ && report_)
            report_(QStringLiteral("文本文件%1无法轮换(%2)，继续写入当前文件")
                        .arg(failed, platform::ErrnoQText(err)));
        failureReported_ = true;
        return false;
    }
    failureReported_ = false;
    // The open handle still writes to the renamed file: a new one for the name.
    return open(path);
}

SharedTextFile::~SharedTextFile() {
    // Holding the lock means no append of another holder is still inside the file when it closes.
    std::lock_guard g(lock_);
    file_.close();
}

bool SharedTextFile::append(const QByteArray& bytes) {
    std::lock_guard g(lock_);
    return file_.append(bytes);
}

bool SharedTextFile::isOpen() const {
    std::lock_guard g(lock_);
    return file_.isOpen();
}

QString SharedTextFile::path() const {
    std::lock_guard g(lock_);
    return file_.path();
}

TextFileShare& TextFileShare::process() {
    static TextFileShare share;
    return share;
}

std::shared_ptr<SharedTextFile> TextFileShare::acquire(const QString& path, qint64 maxBytes,
                                                       int keep,
                                                       RotatingTextFile::FailureReport report) {
    std::lock_guard g(lock_);
    // Expired entries are erased first, so a path whose writer has gone opens afresh below.
    for (auto it = files_.begin(); it != files_.end();)
        it = it->second.expired() ? files_.erase(it) : std::next(it);
    if (auto it = files_.find(path); it != files_.end())
        if (auto held = it->second.lock()) return held;
    auto file = std::make_shared<SharedTextFile>();
    {
        // The file is not yet shared, but its lock keeps the rule that file_ is touched only under
        // lock_.
        std::lock_guard f(file->lock_);
        file->file_.setLimits(maxBytes, keep);
        file->file_.setFailureReport(std::move(report));
        // A file that cannot be opened gives null and leaves no entry in the map.
        if (!file->file_.open(path)) return {};
    }
    files_[path] = file;
    return file;
}

size_t TextFileShare::count() {
    std::lock_guard g(lock_);
    size_t n = 0;
    for (const auto& [path, file] : files_) n += file.expired() ? 0 : 1;
    return n;
}
