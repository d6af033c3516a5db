#pragma once
// Small helpers every part of the program uses.

#include <cstdint>
#include <functional>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// --- operator password scrambler ---
QString StrToHexText(const QString& text);
QString HexTextToStr(const QString& text);
QString EncodePwd(const QString& plain, const QString& key);
// An odd-length input gives an empty result.
QString DecodePwd(const QString& scrambled, const QString& key);

// --- operating system ---
// Code 8/9 ("later than XP", 32/64-bit) on Linux; the text names the distribution and kernel.
bool GetOSVersionInfo(uint8_t& code, QString& text);
QString NewGUIDText();
// Starts a program detached, in its own folder; false for an empty name or a failed start.
bool RunProgram(const QString& file, int showMode, const QString& parameters);
bool LocalIPList(QStringList& list);

// --- message boxes ---
// Windows register a handler at start-up; without one the texts go to standard error
// and AskYesNo answers no.
struct MessageBoxHandler {
    std::function<void(const QString& text, const QString& caption)> info;
    std::function<void(const QString& text, const QString& caption)> error;
    std::function<bool(const QString& text, const QString& caption)> askYesNo;
};
void SetMessageBoxHandler(MessageBoxHandler handler);
void ShowInfoMsg(const QString& text, const QString& senderName = QString());
// The same box for a text that tells of a failure; without windows an error line.
void ShowFailureMsg(const QString& text);
// "错误:%s,%s,类:%s"; with raiseIt the text is thrown as std::runtime_error instead.
void ShowErrorMsg(const QString& userError, const QString& systemError,
                  const QString& senderName = QString(), bool raiseIt = false);
bool AskYesNo(const QString& text, const QString& caption, int extraFlags = 0);

// --- text and numbers ---
bool TryTextToInt(const QString& text, int& out);
bool TextToIntDef(const QString& text, int& out, int def);
bool TryTextToFloat(const QString& text, double& out);
bool TryTextToFloat(const QString& text, float& out);
void SetListValue(QStringList& list, const QString& name, const QString& value);
bool GetListValue(QStringList& list, const QString& name, QString& value, bool add,
                  const QString& def);
// The value of name in name=value lines, empty when absent.
QString ListValue(const QStringList& list, const QString& name);
void SplitText(const QString& text, QStringList& list, QChar separator, QChar whiteSpace,
               bool clear);
QString RemoveBlanks(const QString& text);
QString DateText(bool withTime, const QDateTime& dt);
bool ConnKindFromText(const QString& text, int& kind);
bool IsValidIPText(const QString& text, int mode);
void SwapBytes16(uint16_t& value);
bool ReadBigEndian16(const QByteArray& bytes, int position, uint16_t& value);
int CompareBytes(const QByteArray& a, const QByteArray& b);

// A configuration text (name=value lines) as lines: CR LF, LF or CR end a line, and a
// trailing line end gives no empty last line. LinesToText joins with CR LF after every line.
QStringList TextToLines(const QString& text);
QString LinesToText(const QStringList& lines);
