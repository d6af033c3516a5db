/*
 * Builds a MessageBoxHandler whose info, error and yes/no callbacks open modal QMessageBoxes over
 * the active window, then installs it through SetMessageBoxHandler.
 */
#include "ui/msgboxesw.h"

#include <QApplication>
#include <QMessageBox>

#include "common/commonfunc.h"

void InstallWidgetMessageBoxes() {
    MessageBoxHandler h;
    h.info = [](const QString& text, const QString& caption) {
        QMessageBox::information(QApplication::activeWindow(), caption, text);
    };
    h.error = [](const QString& text, const QString& caption) {
        QMessageBox::critical(QApplication::activeWindow(), caption, text);
    };
    // Any button other than Yes answers false.
    h.askYesNo = [](const QString& text, const QString& caption) {
        return QMessageBox::question(QApplication::activeWindow(), caption, text,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    SetMessageBoxHandler(std::move(h));
}
