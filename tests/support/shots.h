#pragma once
// The frame of a screenshot program: it shows windows as an operator sees them and writes
// each as a PNG file into the folder its command line names.

#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QWidget>

#include "common/langfunc.h"
#include "ui/uifont.h"

namespace shots {

// The output folder (made), with the language texts and the program's font loaded; empty
// after printing the usage when the command line names none.
inline QString begin(int argc, char** argv, const char* program) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", program);
        return QString();
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    LoadLanguageFile(QStringLiteral(QRN_SOURCE_DIR "/lang/CH_PRC_GB2312.INI"));
    ApplyUiFont();
    std::printf("font: %s\n", qPrintable(QApplication::font().family()));
    return out;
}

// Writes the window, once pending layout and painting are done.
inline bool save(QWidget& w, const QString& file) {
    QApplication::processEvents();
    const bool ok = w.grab().save(file);
    std::printf("%s %s\n", ok ? "wrote" : "cannot write", qPrintable(file));
    return ok;
}

}  // namespace shots
