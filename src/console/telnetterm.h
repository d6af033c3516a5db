#pragma once
// The terminal rules of the Telnet console as pure functions: how received text joins the
// memo's lines, which bytes a typed key sends, and when the command line connects.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/codepage.h"

// The memo as the receive rule sees it: lines, the last of which grows.
class TelnetMemoLines {
  public:
    virtual ~TelnetMemoLines() = default;
    virtual int lineCount() const = 0;
    virtual void appendToLastLine(const QString& text) = 0;
    virtual void addLine() = 0;
    // The Up-arrow key-down the memo gets after each new line.
    virtual void upArrow() = 0;
};

// One data event: the text is split at carriage returns; each piece joins the last line and
// each carriage return starts a new line (one line feed right after it is skipped). Line
// feeds elsewhere and every other character stay in the text as received.
void TelnetReceive(TelnetMemoLines& memo, const QString& text);

// The bytes a key typed into the memo sends: its character in the code page, Enter (a
// carriage return) as one line feed. Empty for keys that type no character.
QByteArray TelnetKeyBytes(int key, const QString& typed,
                          const char* codePage = platform::kAnsiCodePage);

// The command line (program name first): host and port when both are present and not
// empty; the port is still text, converted when connecting.
bool TelnetStartArgs(const QStringList& args, QString& host, QString& port);

// The port of a text as the console converts it; false for a text that is no integer.
bool TelnetPortFromText(const QString& text, int& port);
