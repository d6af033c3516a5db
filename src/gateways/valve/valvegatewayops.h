#pragma once
// What the valve windows do, without the windows: the gateway and valve parameters, the
// control mode of all valves, adding, editing and removing valves, the valve list's
// statements and partition filters. Every operation runs on any thread; gateway exchanges
// go over connections of their own and stop early when their ValveGatewayCancel is cancelled.
// Database work uses the calling thread's handle of the connection given; a handle an
// operation had to open is closed again before it returns.

#include <array>
#include <functional>
#include <vector>

#include <QString>
#include <QStringList>
#include <QVariant>

#include "gateways/valve/valvegatewaylink.h"
#include "gateways/valve/valvegatewayconfig.h"
#include "platform/db/dbconnection.h"
#include "platform/db/dbquery.h"

// Progress lines of an operation, on the operation's thread.
using ValveGatewayOpLog = std::function<void(const QString& line)>;

// The outcome of an operation: the text to show (an error, or a success message).
struct ValveGatewayOpResult {
    bool ok = false;
    QString message;
};

// The outcome of opening a dialog's read: when the gateway cannot be reached the dialog is
// not shown (connected false, message the connect error); a read that failed otherwise
// leaves the dialog's values as they were (result 0 or less).
struct ValveGatewayReadResult {
    bool connected = false;
    int result = 0;
    QString message;
};

// ---------------------------------------------------------------- gateway parameters

struct ValveGatewayParamRow {
    int reg;           // at unit 253
    const char* name;  // the name in "写参数成功:%s"
    enum Kind { Spin, Text, Tenths } kind;
};
inline constexpr std::array<ValveGatewayParamRow, 6> kGWParamRows = {{
    {296, "阀门控制周期", ValveGatewayParamRow::Spin},
    {301, "回水温度数据去抖数量", ValveGatewayParamRow::Spin},
    {302, "激活阀门调整水温差值", ValveGatewayParamRow::Text},
    {303, "温度异常差值", ValveGatewayParamRow::Text},
    {304, "与阀门通讯超时", ValveGatewayParamRow::Spin},
    {305, "异常温度值", ValveGatewayParamRow::Tenths},
}};
// One text per row, in row order: spin values as decimal text.
using ValveGatewayParamTexts = std::array<QString, 6>;

// The dialog's inputs before anything was read.
ValveGatewayParamTexts ValveGatewayParamDefaults();
// The rows' texts from the gateway block (13 words from register 295): integers, and
// register 305 in tenths in its shortest form (455 -> "45.5", 450 -> "45").
ValveGatewayParamTexts GWParamTextsFromBlock(const std::vector<int16_t>& words);
// Reads the gateway block over a fresh connection; texts are set only on success.
ValveGatewayReadResult ReadGatewayParams(const ValveGatewayConfig& info,
                                         ValveGatewayParamTexts& texts,
                                         ValveGatewayCancel* cancel = nullptr);
// Writes every row whose input differs from its current value, in row order, each with an
// echo-checked write at unit 253 (row 305: the input in tenths); log gets "写参数成功:%s"
// after each. Inputs are checked before anything is sent: a text that is not a whole number
// (row 305: not a number) or a value that does not fit a register fails the operation with
// its text. The first failed write ends it with "写参数失败".
ValveGatewayOpResult WriteGatewayParams(const ValveGatewayConfig& info,
                                        const ValveGatewayParamTexts& current,
                                        const ValveGatewayParamTexts& input,
                                        const ValveGatewayOpLog& log,
                                        ValveGatewayCancel* cancel = nullptr);

// ---------------------------------------------------------------- valve parameters

enum class ValveParam {
    Opening,
    TempDeviation,
    TempDeadZone,
    StepOpening,
    AdjustInterval,
    OpenLimit,
    CloseLimit,
    ReturnTempCompensation,
};
struct ValveParamSpec {
    ValveParam param;
    int code;           // written to register 501
    double min, max;    // inclusive; the compensation's lower bound is what a register holds
    int scale;          // the value sent is the input x scale, truncated towards zero
    const char* label;  // the input's label
    const char* button;
};
const ValveParamSpec& ValveParamDef(ValveParam p);
const std::vector<ValveParamSpec>& ValveParamDefs();

// The register value of a numeric input: false with "请输入有效的数值。" when the text is not
// a number, "参数值错误。" when it is out of range. Negative values are sent as 16-bit two's
// complement.
bool EncodeValveParam(ValveParam p, const QString& text, int& value, QString& error);

// "远程手动调节开度模式", "自动群控回水温度模式" and, for the all-valves dialog,
// "自动单控回水温度模式"; a list index i is mode i + 1.
QStringList ValveModeNames(bool withSingleMode);
// "组0" to "组6"; a list index is the group.
QStringList ValveGroupNames();
// Heading of the valve dialogs: "%s %s  站号:%d".
QString ValveHeading(const QString& name, const QString& category, int station);

// A valve's parameter block as the valve parameter dialog shows it.
struct ValveParamBlock {
    int modeIndex = -1;  // register 601 - 1; 2 (mode 3) is in no list of that dialog
    QString stepOpening;
    QString adjustInterval;
    QString openLimit;
    QString closeLimit;
    QString returnTempCompensation;
    QString tempDeviation;
    QString tempDeadZone;
    int groupIndex = -1;  // register 610
};
// The block from 12 words read from register 600, values signed, tenths as "%.2f".
ValveParamBlock ValveParamBlockFromWords(const std::vector<int16_t>& words);
// Reads 12 registers from 600 of the valve over a fresh connection; block is set only on
// success.
ValveGatewayReadResult ReadValveParams(const ValveGatewayConfig& info, int station,
                                       ValveParamBlock& block,
                                       ValveGatewayCancel* cancel = nullptr);

// One parameter write and its acknowledge on a fresh connection: the write time-out is the
// whole number writeTimeoutText, the acknowledge is read timeout / 5 ms apart. ok with
// "写参数成功", or not ok with "写参数失败，请重试" (not acknowledged),
// "设置阀门参数失败，请重试。" (not written), a conversion error or the text of a lost reply.
ValveGatewayOpResult SetValveParam(const ValveGatewayConfig& info, int station, int code, int value,
                                   const QString& writeTimeoutText,
                                   ValveGatewayCancel* cancel = nullptr);
// A numeric input: checked and encoded, then written as above.
ValveGatewayOpResult SetValveParamText(const ValveGatewayConfig& info, int station, ValveParam p,
                                       const QString& text, const QString& writeTimeoutText,
                                       ValveGatewayCancel* cancel = nullptr);
// The mode list's index i is mode i + 1 (code 15); the group list's index is the group
// (code 24).
ValveGatewayOpResult SetValveMode(const ValveGatewayConfig& info, int station, int modeIndex,
                                  const QString& writeTimeoutText,
                                  ValveGatewayCancel* cancel = nullptr);
ValveGatewayOpResult SetValveGroup(const ValveGatewayConfig& info, int station, int groupIndex,
                                   const QString& writeTimeoutText,
                                   ValveGatewayCancel* cancel = nullptr);

// Sets the mode of every valve of the module in station order (code 300, mode
// modeIndex + 1), logging each step as the mode dialog's record does and "设置完成" at the
// end. Not ok, with nothing sent, when a time-out text is not a whole number or the valves
// cannot be read; not ok with an empty message when cancelled.
ValveGatewayOpResult SetAllValvesMode(const ValveGatewayConfig& info, platform::DbConnection& conn,
                                      int modeIndex, const QString& writeTimeoutText,
                                      const QString& writeIntervalText,
                                      const ValveGatewayOpLog& log,
                                      ValveGatewayCancel* cancel = nullptr);

// ---------------------------------------------------------------- valves

// Registers station in the gateway (register 200 := 1), then adds its row in one
// transaction unless the module has it already ("此阀门已经添加").
ValveGatewayOpResult AddValve(const ValveGatewayConfig& info, platform::DbConnection& conn,
                              int station, const QString& name, const QString& category,
                              ValveGatewayCancel* cancel = nullptr);
// Renames a row of the module; the gateway is not contacted.
ValveGatewayOpResult EditValve(platform::DbConnection& conn, int parentid, int station,
                               const QString& name, const QString& category);
// Removes the module's row of station, calls rowsGone (the poll reloads its list), then
// cancels the registration in the gateway (register 200 := 0).
ValveGatewayOpResult DeleteValve(const ValveGatewayConfig& info, platform::DbConnection& conn,
                                 int station, const std::function<void()>& rowsGone,
                                 ValveGatewayCancel* cancel = nullptr);

// The valve list of the management window, of the mode dialog (by station), the log page.
void QueryValveList(platform::DbQuery& q, int mainid);
void QueryValvesByStation(platform::DbQuery& q, int mainid);
void QueryValveLog(platform::DbQuery& q, int mainid);
// Empties the module's log. Throws platform::DbError.
void ClearValveLog(platform::DbConnection& conn, int mainid);

// Partition n (0 to 5): valve group n in any mode. The filter text, and the same test on a
// GRCTRL value (a null value is in no partition).
QString PartitionFilterText(int n);
bool PartitionAccepts(int n, const QVariant& grctrl);

// The valve grid's columns (field, title) in order, and the help page's lines.
std::vector<std::pair<QString, QString>> ValveGridColumns();
QStringList ValveHelpLines();
