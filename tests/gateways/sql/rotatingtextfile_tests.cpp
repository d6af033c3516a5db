// A device's text file set aside at a size: how many files stay, where the newest lines are,
// and a rename that fails.

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "gateways/sql/rotatingtextfile.h"

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray lineText(int i) {
    return QByteArray("line ") + QByteArray::number(i).rightJustified(5, '0') + "\r\n";
}

TEST(RotatingTextFile, KeepsAtMostItsFilesWithTheNewestLinesInTheCurrentOne) {
    struct Case {
        qint64 maxBytes;
        int keep;
        int lines;
        int wantFiles;
    } cases[] = {
        {0, 5, 200, 1},     // never set aside
        {120, 5, 3, 1},     // below the size
        {120, 5, 70, 5},    // ten lines (12 bytes each) per file: full chain
        {120, 5, 25, 3},    // only as many as were filled
        {120, 1, 30, 1},    // only the current file
        {120, 2, 100, 2},   //
        {1000, 3, 500, 3},  //
        {5, 4, 10, 4},      // a line longer than the size: one line per file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.maxBytes << " bytes, " << c.keep << " files, " << c.lines << " lines");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("dev.txt"));
        QByteArray all;
        {
            RotatingTextFile f;
            f.setLimits(c.maxBytes, c.keep);
            int reports = 0;
            f.setFailureReport([&](const QString&) { ++reports; });
            ASSERT_TRUE(f.open(path));
            for (int i = 0; i < c.lines; ++i) {
                ASSERT_TRUE(f.append(lineText(i)));
                all += lineText(i);
            }
            EXPECT_EQ(reports, 0);
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), c.wantFiles);
        // Oldest kept file first: together they are the tail of what was written.
        QByteArray kept;
        for (int n = c.keep - 1; n >= 0; --n) {
            const QString p = RotatingTextFile::numberedPath(path, n);
            if (!QFile::exists(p)) continue;
            const QByteArray part = readAll(p);
            if (c.maxBytes > 0 && part.size() > lineText(0).size()) {
                EXPECT_LE(part.size(), c.maxBytes) << p.toStdString();
            }
            kept += part;
        }
        EXPECT_TRUE(all.endsWith(kept));
        EXPECT_TRUE(readAll(path).endsWith(lineText(c.lines - 1)));
        EXPECT_FALSE(QFile::exists(RotatingTextFile::numberedPath(path, c.keep)));
    }
}

TEST(RotatingTextFile, AnExistingFileCountsTowardsTheSize) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dev.txt"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100, 'x'));
    }
    RotatingTextFile f;
    f.setLimits(110, 3);
    ASSERT_TRUE(f.open(path));
    ASSERT_TRUE(f.append(lineText(1)));
    EXPECT_EQ(readAll(RotatingTextFile::numberedPath(path, 1)), QByteArray(100, 'x'));
    EXPECT_EQ(readAll(path), lineText(1));
}

TEST(RotatingTextFile, AFailedRenameIsReportedOnceAndWritingGoesOn) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dev.txt"));
    // A folder that is not empty cannot be replaced by a rename.
    const QString blocker = RotatingTextFile::numberedPath(path, 1);
    ASSERT_TRUE(QDir().mkpath(blocker + QStringLiteral("/inside")));
    RotatingTextFile f;
    f.setLimits(24, 2);
    QStringList reports;
    f.setFailureReport([&](const QString& text) { reports << text; });
    ASSERT_TRUE(f.open(path));
    QByteArray all;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(f.append(lineText(i)));
        all += lineText(i);
    }
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains(path));
    EXPECT_EQ(readAll(path), all);  // nothing lost

    // Once the way is free the file is set aside again; a later failure is told again.
    ASSERT_TRUE(QDir(blocker).removeRecursively());
    ASSERT_TRUE(f.append(lineText(10)));
    EXPECT_EQ(readAll(blocker), all);
    EXPECT_EQ(readAll(path), lineText(10));
    ASSERT_TRUE(f.append(lineText(11)));
    ASSERT_TRUE(QFile::remove(blocker));
    ASSERT_TRUE(QDir().mkpath(blocker + QStringLiteral("/inside")));
    ASSERT_TRUE(f.append(lineText(12)));
    EXPECT_EQ(reports.size(), 2);
    EXPECT_EQ(readAll(path), lineText(10) + lineText(11) + lineText(12));
}

// Two connections of one device write its file at once through many rotations: they share
// one writer, so every line is in exactly one of the files, whole.
TEST(TextFileShare, TwoConnectionsOfOneDeviceLoseNoLineThroughRotation) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dev.txt"));
    constexpr int kLines = 400;
    auto writer = [&](char who) {
        auto file = TextFileShare::process().acquire(path, 300, 1000, {});
        ASSERT_TRUE(file);
        for (int i = 0; i < kLines; ++i) {
            QByteArray line = lineText(i);
            line.prepend(who);
            ASSERT_TRUE(file->append(line));
        }
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    EXPECT_EQ(TextFileShare::process().count(), 0u);  // closed with the last holder

    std::multiset<QByteArray> seen;
    for (int n = 0; n < 1000; ++n) {
        const QString p = RotatingTextFile::numberedPath(path, n);
        if (!QFile::exists(p)) break;
        for (const QByteArray& l : readAll(p).split('\n'))
            if (!l.isEmpty()) seen.insert(l + '\n');
    }
    EXPECT_GT(QDir(dir.path()).entryList(QDir::Files).size(), 10);
    ASSERT_EQ(seen.size(), size_t(2 * kLines));
    for (char who : {'a', 'b'})
        for (int i = 0; i < kLines; ++i) {
            QByteArray line = lineText(i);
            line.prepend(who);
            EXPECT_EQ(seen.count(line), 1u) << line.toStdString();
        }
}

// A second acquire of a path gets the writer already open.
TEST(TextFileShare, OneWriterPerPath) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("one.txt"));
    auto first = TextFileShare::process().acquire(path, 0, 5, {});
    auto second = TextFileShare::process().acquire(path, 0, 5, {});
    auto other =
        TextFileShare::process().acquire(dir.filePath(QStringLiteral("two.txt")), 0, 5, {});
    ASSERT_TRUE(first && second && other);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
    EXPECT_EQ(TextFileShare::process().count(), 2u);
    EXPECT_FALSE(
        TextFileShare::process().acquire(dir.filePath(QStringLiteral("no/such/x.txt")), 0, 5, {}));
}

}  // namespace
