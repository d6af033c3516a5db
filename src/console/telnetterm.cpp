/*
 * Applies the console's terminal rules without widgets. Received text is cut at carriage returns
 * into the memo's lines. Typed keys become code-page bytes. The command line and the port field
 * are turned into host and port values.
 */
#include "console/telnetterm.h"

#include <QtCore/qnamespace.h>

void TelnetReceive(TelnetMemoLines& memo, const QString& text) {
    if (memo.lineCount() == 0) memo.addLine();
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype cr = text.indexOf(QLatin1Char('\r'), at);
        if (cr < 0) {
            memo.appendToLastLine(text.mid(at));
            return;
        }
        memo.appendToLastLine(text.mid(at, cr - at));
        memo.addLine();
        memo.upArrow();
        at = cr + 1;
        // For example, "ab\r\ncd" appends "ab", starts a new line, skips the "\n" and appends
        // "cd".
        if (at < text.size() && text.at(at) == QLatin1Char('\n')) ++at;
    }
}

QByteArray TelnetKeyBytes(int key, const QString& typed, const char* codePage) {
    // The memo's own editing key, not a character.
    if (key == Qt::Key_Delete || typed.isEmpty()) return QByteArray();
    QString text = typed;
    // Enter arrives as "\r" and is sent as one "\n".
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return platform::AnsiEncode(text, codePage);
}

bool TelnetStartArgs(const QStringList& args, QString& host, QString& port) {
    if (args.size() < 3 || args.at(1).isEmpty() || args.at(2).isEmpty()) return false;
    host = args.at(1);
    port = args.at(2);
    return true;
}

bool TelnetPortFromText(const QString& text, int& port) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    if (ok) port = v;
    return ok;
}
