#pragma once
// Helpers of the window tests: finding named children, answering modal dialogs, collecting
// the operator's message boxes.

#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

#include "common/commonfunc.h"
#include "common/langfunc.h"

namespace formtest {

// The named child of type T; a failure when there is none.
template <typename T>
T* child(QObject& w, const char* name) {
    T* c = w.findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// Runs fn on the modal dialog of type D once it is shown; a failure when none appears.
template <typename D>
void whenShown(std::function<void(D&)> fn, int tries = 100) {
    QTimer::singleShot(0, [fn = std::move(fn), tries]() mutable {
        if (auto* d = qobject_cast<D*>(QApplication::activeModalWidget())) {
            fn(*d);
        } else if (tries > 0) {
            formtest::whenShown<D>(std::move(fn), tries - 1);
        } else {
            ADD_FAILURE() << "the dialog " << D::staticMetaObject.className() << " was not shown";
        }
    });
}

// Whether text holds the language text of key with its placeholders filled in.
inline bool isLangText(const QString& text, const char* key) {
    QStringList parts =
        GetLangMsg(QLatin1String(key)).split(QRegularExpression(QStringLiteral("%[sd]")));
    for (QString& p : parts) p = QRegularExpression::escape(p);
    return QRegularExpression(parts.join(QStringLiteral(".+"))).match(text).hasMatch();
}

inline QString joined(const QStringList& l) {
    return l.join(QLatin1Char('\n'));
}

// Operator messages are collected instead of shown; AskYesNo answers answer.
class MessageBoxes {
  public:
    MessageBoxes() {
        MessageBoxHandler h;
        h.info = [this](const QString& text, const QString&) { infos << text; };
        h.error = [this](const QString& text, const QString&) { errors << text; };
        h.askYesNo = [this](const QString& text, const QString& caption) {
            questions << caption + QLatin1Char('|') + text;
            return answer;
        };
        SetMessageBoxHandler(std::move(h));
    }
    ~MessageBoxes() { SetMessageBoxHandler({}); }
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;
    void clear() {
        infos.clear();
        errors.clear();
        questions.clear();
    }
    QStringList infos, errors, questions;
    bool answer = true;
};

}  // namespace formtest
