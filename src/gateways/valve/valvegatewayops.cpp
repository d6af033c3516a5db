/*
 * Backs the valve gateway screens: it reads and writes the gateway's own parameter block at unit
 * 253, encodes, writes and confirms per-valve parameters, sets one mode on every valve of a
 * module, and adds, edits and deletes valves in GWCTRL while registering or cancelling them at the
 * gateway. User text is parsed and range-checked before anything is sent. Each network operation
 * builds its own ValveGatewayLink from the header's exchanges and reports through
 * ValveGatewayOpResult or ValveGatewayReadResult. Database work runs inside ThreadHandleScope.
 * When a ValveGatewayCancel is given, it ends pauses and links, and a cancelled operation fails
 * with an empty message.
 */
#include "gateways/valve/valvegatewayops.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QDateTime>
#include <QLocale>

#include "common/commonfunc.h"

namespace {

// A register holds 16 bits: signed values down to -32768, unsigned up to 65535.
constexpr int kRegMin = -32768;
// The accepted range is the union of the signed and unsigned 16-bit spans, so both -5 and 40000
// pass FitsRegister.
constexpr int kRegMax = 65535;

// kNotANumber is reported when the text is not a finite number, and kBadValue when a number falls
// outside its allowed range.
const QString kNotANumber = QStringLiteral("请输入有效的数值。");
const QString kBadValue = QStringLiteral("参数值错误。");

// Closes the calling thread's handle at the end unless it was open before: a worker thread
// leaves none behind, the GUI thread keeps its own.
class ThreadHandleScope {
  public:
    // had_ is sampled before connect(), so the destructor releases only a handle that this scope
    // opened itself.
    explicit ThreadHandleScope(platform::DbConnection& conn)
        : conn_(conn), had_(conn.hasHandleOnThisThread()) {
        if (!had_) conn_.connect();
    }
    ~ThreadHandleScope() {
        if (!had_) conn_.releaseThisThread();
    }
    ThreadHandleScope(const ThreadHandleScope&) = delete;
    ThreadHandleScope& operator=(const ThreadHandleScope&) = delete;

  private:
    platform::DbConnection& conn_;
    bool had_;
};

// An empty text marks a cancelled operation; every other failure carries a message for the user.
ValveGatewayOpResult Fail(const QString& text) {
    return ValveGatewayOpResult{false, text};
}

// Without a cancel object the wait uses a fresh local one that nobody can cancel, so it waits the
// full ms and returns true.
bool Sleep(ValveGatewayCancel* cancel, int ms) {
    if (cancel) return cancel->sleep(ms);
    ValveGatewayCancel local;
    return local.sleep(ms);
}

bool Cancelled(ValveGatewayCancel* cancel) {
    return cancel && cancel->cancelled();
}

// Rejects anything a 16-bit register cannot hold, including the ±2^40 that TruncScaled returns for
// huge or NaN input.
bool FitsRegister(long long v) {
    return v >= kRegMin && v <= kRegMax;
}

// Truncates towards zero what the decimal input means: 2.3 x 10 is 23, although the
// binary product is a hair below.
// Far out of a register's range the result only has to stay out of it.
long long TruncScaled(double v, int scale) {
    // Example: 2.3 x 10 gives 22.999999999999996, which lies within 1e-9 x 23 of 23 and so returns
    // 23. 2.37 x 10 gives 23.7, which is far from 24 and truncates to 23; -2.37 gives -23.
    const double scaled = v * scale;
    // The negated comparison also catches NaN. scaled < 0 is false for NaN, so NaN yields +2^40.
    if (!(std::fabs(scaled) < 1e12)) return scaled < 0 ? -(1LL << 40) : (1LL << 40);
    const double nearest = std::round(scaled);
    if (std::fabs(scaled - nearest) <= 1e-9 * std::max(1.0, std::fabs(scaled)))
        return static_cast<long long>(nearest);
    return static_cast<long long>(std::trunc(scaled));
}

// Always two decimals: a raw 455 gives "45.50" and a raw -5 gives "-0.50".
QString Tenths2f(int16_t raw) {
    return QString::asprintf("%.2f", raw / 10.0);
}

}  // namespace

// ---------------------------------------------------------------- gateway parameters

ValveGatewayParamTexts ValveGatewayParamDefaults() {
    // These are the texts shown for any row that the block read does not cover. Position i belongs
    // to row i of kGWParamRows.
    return {QStringLiteral("1800"), QStringLiteral("0"),    QStringLiteral("0"),
            QStringLiteral("0"),    QStringLiteral("1000"), QStringLiteral("0")};
}

// Row i takes the word at offset reg - 295 in the block. Rows whose offset lies beyond the words
// read keep their default text.
ValveGatewayParamTexts GWParamTextsFromBlock(const std::vector<int16_t>& words) {
    ValveGatewayParamTexts t = ValveGatewayParamDefaults();
    for (size_t i = 0; i < kGWParamRows.size(); ++i) {
        const size_t at = size_t(kGWParamRows[i].reg - gwreg::kGatewayBlock);
        if (at >= words.size()) continue;
        const int16_t raw = words[at];
        // Tenths rows use the shortest form, so raw 455 becomes "45.5" and raw 450 becomes "45".
        // This is the same text that WriteGatewayParams later compares numerically.
        if (kGWParamRows[i].kind == ValveGatewayParamRow::Tenths)
            t[i] = QString::number(raw / 10.0, 'g', QLocale::FloatingPointShortest);
        else
            t[i] = QString::number(raw);
    }
    return t;
}

// If the connect fails, connected stays false and message holds the connect error. texts changes
// only when the block read returns a positive result.
ValveGatewayReadResult ReadGatewayParams(const ValveGatewayConfig& info,
                                         ValveGatewayParamTexts& texts,
                                         ValveGatewayCancel* cancel) {
    ValveGatewayReadResult res;
    const std::unique_ptr<ValveGatewayLink> link =
        ConnectValveGatewayLink(info, cancel, res.message);
    if (!link) return res;
    res.connected = true;
    std::vector<int16_t> words;
    res.result = WgwReadgwparams(info, *link, words);
    if (res.result > 0) texts = GWParamTextsFromBlock(words);
    return res;
}

// Only rows whose input differs from the current text are sent. Each is an echo-checked write on a
// fresh connection. The first failure stops the remaining writes, and writes already made stay on
// the gateway.
ValveGatewayOpResult WriteGatewayParams(const ValveGatewayConfig& info,
                                        const ValveGatewayParamTexts& current,
                                        const ValveGatewayParamTexts& input,
                                        const ValveGatewayOpLog& log, ValveGatewayCancel* cancel) {
    struct Write {
        size_t row;
        int value;
    };
    std::vector<Write> writes;
    // Every input is checked before the first write: a bad one sends nothing.
    for (size_t i = 0; i < kGWParamRows.size(); ++i) {
        bool differs = false;
        long long value = 0;
        if (kGWParamRows[i].kind == ValveGatewayParamRow::Tenths) {
            // The input shows the register's value, which may have a tenth: it is taken
            // as a number, so that an untouched 45.5 is not an error.
            double cur = 0, in = 0;
            // In this branch the current text is parsed before the input, and in the integer
            // branch the input comes first, so the error names whichever text fails first.
            if (!TryTextToFloat(current[i], cur)) return Fail(IntConvertErrorText(current[i]));
            if (!TryTextToFloat(input[i], in) || !std::isfinite(in))
                return Fail(IntConvertErrorText(input[i]));
            // The comparison is numeric, so "45.5" against "45.50" counts as unchanged and nothing
            // is written.
            differs = cur != in;
            // Example: an input of 45.5 is sent as 455, and 45.57 is sent as 455 too.
            value = TruncScaled(in, 10);
        } else {
            int cur = 0, in = 0;
            if (!TryTextToInt(input[i], in)) return Fail(IntConvertErrorText(input[i]));
            if (!TryTextToInt(current[i], cur)) return Fail(IntConvertErrorText(current[i]));
            // Integers are compared after parsing, so "010" against "10" is unchanged.
            differs = cur != in;
            value = in;
        }
        if (!differs) continue;
        // The range check applies only to rows that will be written, so an unchanged out-of-range
        // value raises no error.
        if (!FitsRegister(value)) return Fail(kBadValue);
        writes.push_back({i, int(value)});
    }
    for (const Write& w : writes) {
        // Cancellation is checked between writes. A write in flight gets the same cancel object
        // and can be cut short by it.
        if (Cancelled(cancel)) return Fail(QString());
        const ValveGatewayParamRow& row = kGWParamRows[w.row];
        if (WgwWriteregchk(info, gwreg::kGatewayUnit, row.reg, w.value, cancel) <= 0)
            return Fail(QStringLiteral("写参数失败"));
        if (log) log(QStringLiteral("写参数成功:%1").arg(QString::fromUtf8(row.name)));
    }
    return ValveGatewayOpResult{true, QString()};
}

// ---------------------------------------------------------------- valve parameters

const std::vector<ValveParamSpec>& ValveParamDefs() {
    // The compensation has no lower bound of its own; it stops where a register does.
    static const std::vector<ValveParamSpec> kDefs = {
        {ValveParam::Opening, gwparam::kOpening, 0, 100, 10, "阀门开度(0至100%)：", "设置阀门开度"},
        {ValveParam::TempDeviation, gwparam::kDeviation, 0, 100, 10, "温度偏离值(0至100度)：",
         "设置温度偏离值"},
        {ValveParam::TempDeadZone, gwparam::kDeadZone, 0, 100, 10, "温度死区值(0至100度)：",
         "设置死区值"},
        {ValveParam::StepOpening, gwparam::kStepOpening, 0, 100, 10, "单次步进调整开度(0至100%)：",
         "设置单步调整开度"},
        {ValveParam::AdjustInterval, gwparam::kAdjustInterval, 0, 6000, 1,
         "调整间隔时间(0～6000秒)：", "设置调整间隔"},
        {ValveParam::OpenLimit, gwparam::kOpenLimit, 0, 6000, 10, "开阀限制角度(0至100%)：",
         "设置开阀限制角度"},
        {ValveParam::CloseLimit, gwparam::kCloseLimit, 0, 6000, 10, "关阀限制角度(0至100%)：",
         "设置关阀限制角度"},
        {ValveParam::ReturnTempCompensation, gwparam::kCompensation,
         -std::numeric_limits<double>::infinity(), 50, 10, "回水控温补偿值(0至100)：",
         "设置回水控温补偿值"},
    };
    // The spec list is a function-local static, built on the first call and shared by every later
    // caller.
    return kDefs;
}

// An unknown parameter falls back to the first entry, the opening spec, and does not fail.
const ValveParamSpec& ValveParamDef(ValveParam p) {
    for (const ValveParamSpec& d : ValveParamDefs())
        if (d.param == p) return d;
    return ValveParamDefs().front();
}

// Example with the opening spec: "55.5" becomes 555, "101" gives kBadValue and "abc" gives
// kNotANumber. The compensation has no lower bound, so FitsRegister sets its limit: -3276.8 scales
// to -32768 and passes, while -3276.9 scales to -32769 and is refused.
bool EncodeValveParam(ValveParam p, const QString& text, int& value, QString& error) {
    double v = 0;
    if (!TryTextToFloat(text, v) || !std::isfinite(v)) {
        error = kNotANumber;
        return false;
    }
    const ValveParamSpec& d = ValveParamDef(p);
    if (v < d.min || v > d.max) {
        error = kBadValue;
        return false;
    }
    const long long scaled = TruncScaled(v, d.scale);
    if (!FitsRegister(scaled)) {
        error = kBadValue;
        return false;
    }
    value = int(scaled);
    return true;
}

// A name's index plus one is the mode value that SetValveMode and SetAllValvesMode send. The third
// mode is listed only when withSingleMode is true.
QStringList ValveModeNames(bool withSingleMode) {
    QStringList names{QStringLiteral("远程手动调节开度模式"),
                      QStringLiteral("自动群控回水温度模式")};
    if (withSingleMode) names << QStringLiteral("自动单控回水温度模式");
    return names;
}

QStringList ValveGroupNames() {
    QStringList names;
    // This gives seven names for groups 0 to 6. The list index is sent unchanged as the group
    // number.
    for (int i = 0; i <= 6; ++i) names << QStringLiteral("组%1").arg(i);
    return names;
}

QString ValveHeading(const QString& name, const QString& category, int station) {
    return QStringLiteral("%1 %2  站号:%3").arg(name, category).arg(station);
}

// Word i corresponds to register 600 + i. The mode word is 1-based, so raw 1 gives modeIndex 0.
// Words 0, 7 and 11 are not used. With fewer than 11 words the block keeps its defaults.
ValveParamBlock ValveParamBlockFromWords(const std::vector<int16_t>& w) {
    ValveParamBlock b;
    if (w.size() < 11) return b;
    b.modeIndex = w[1] - 1;
    b.stepOpening = Tenths2f(w[2]);
    b.adjustInterval = QString::number(w[3]);
    b.openLimit = Tenths2f(w[4]);
    b.closeLimit = Tenths2f(w[5]);
    b.returnTempCompensation = Tenths2f(w[6]);
    b.tempDeviation = Tenths2f(w[8]);
    b.tempDeadZone = Tenths2f(w[9]);
    b.groupIndex = w[10];
    return b;
}

// The read covers 12 registers from 600 at the station's own unit. block changes only on a
// positive result.
ValveGatewayReadResult ReadValveParams(const ValveGatewayConfig& info, int station,
                                       ValveParamBlock& block, ValveGatewayCancel* cancel) {
    ValveGatewayReadResult res;
    const std::unique_ptr<ValveGatewayLink> link =
        ConnectValveGatewayLink(info, cancel, res.message);
    if (!link) return res;
    res.connected = true;
    std::vector<int16_t> words;
    res.result = WgwReadregs(info, station, gwreg::kParamBlock, 12, *link, words);
    if (res.result > 0) block = ValveParamBlockFromWords(words);
    return res;
}

// The write time-out text is parsed first, then the value is range-checked; nothing is sent if
// either check fails. A read that cannot complete raises ValveGatewayError, and its text becomes
// the failure message.
ValveGatewayOpResult SetValveParam(const ValveGatewayConfig& info, int station, int code, int value,
                                   const QString& writeTimeoutText, ValveGatewayCancel* cancel) {
    int timeout = 0;
    if (!TryTextToInt(writeTimeoutText, timeout))
        return Fail(IntConvertErrorText(writeTimeoutText));
    if (!FitsRegister(value)) return Fail(kBadValue);
    ValveGatewayLink link(cancel);
    try {
        if (FmWriteparam(info, station, code, value, link, timeout) <= 0)
            return Fail(QStringLiteral("设置阀门参数失败，请重试。"));
    } catch (const ValveGatewayError& e) {
        return Fail(QString::fromUtf8(e.what()));
    }
    // The acknowledgement is polled on the same link at a fifth of the time-out. For example, 1000
    // ms gives up to six reads 200 ms apart.
    if (FmWaitack(info, station, link, timeout / 5) > 0)
        return ValveGatewayOpResult{true, QStringLiteral("写参数成功")};
    return Fail(QStringLiteral("写参数失败，请重试"));
}

ValveGatewayOpResult SetValveParamText(const ValveGatewayConfig& info, int station, ValveParam p,
                                       const QString& text, const QString& writeTimeoutText,
                                       ValveGatewayCancel* cancel) {
    int value = 0;
    QString error;
    if (!EncodeValveParam(p, text, value, error)) return Fail(error);
    return SetValveParam(info, station, ValveParamDef(p).code, value, writeTimeoutText, cancel);
}

ValveGatewayOpResult SetValveMode(const ValveGatewayConfig& info, int station, int modeIndex,
                                  const QString& writeTimeoutText, ValveGatewayCancel* cancel) {
    // The index is 0-based and the gateway's mode value is 1-based, so index 0 is sent as 1. The
    // index is not range-checked here.
    return SetValveParam(info, station, gwparam::kValveMode, modeIndex + 1, writeTimeoutText,
                         cancel);
}

ValveGatewayOpResult SetValveGroup(const ValveGatewayConfig& info, int station, int groupIndex,
                                   const QString& writeTimeoutText, ValveGatewayCancel* cancel) {
    return SetValveParam(info, station, gwparam::kGroup, groupIndex, writeTimeoutText, cancel);
}

// The station list comes from the database before any network work. Each station gets up to three
// write attempts and then up to three acknowledgement waits. A station that fails all its attempts
// is only logged, and the loop moves on to the next station.
ValveGatewayOpResult SetAllValvesMode(const ValveGatewayConfig& info, platform::DbConnection& conn,
                                      int modeIndex, const QString& writeTimeoutText,
                                      const QString& writeIntervalText,
                                      const ValveGatewayOpLog& log, ValveGatewayCancel* cancel) {
    int timeout = 0, interval = 0;
    if (!TryTextToInt(writeTimeoutText, timeout))
        return Fail(IntConvertErrorText(writeTimeoutText));
    if (!TryTextToInt(writeIntervalText, interval))
        return Fail(IntConvertErrorText(writeIntervalText));
    const QStringList modes = ValveModeNames(true);
    const int mode = modeIndex + 1;
    // When the index is out of range, the log lines carry an empty mode name, but mode + 1 is
    // still sent.
    const QString modeText =
        modeIndex >= 0 && modeIndex < modes.size() ? modes[modeIndex] : QString();
    const auto put = [&](const QString& line) {
        if (log) log(line);
    };

    std::vector<int> stations;
    try {
        // The scope ends with this block, so a worker thread's handle is released before the slow
        // gateway writes begin.
        ThreadHandleScope handle(conn);
        platform::DbQuery q(&conn);
        QueryValvesByStation(q, info.mainid);
        for (int i = 0; i < q.rowCount(); ++i)
            stations.push_back(q.value(i, QStringLiteral("GWSID")).toInt());
    } catch (const std::exception& e) {
        return Fail(QString::fromUtf8(e.what()));
    }

    for (const int s : stations) {
        if (Cancelled(cancel)) return Fail(QString());
        try {
            ValveGatewayLink link(cancel);
            for (int attempt = 0; attempt < 3; ++attempt) {
                // Code 300 goes to each station's own unit with the 1-based mode value.
                if (FmWriteparam(info, s, gwparam::kAllValvesMode, mode, link, timeout) > 0) break;
                put(QStringLiteral("设置参数失败,请重试,阀门:%1,模式:%2").arg(s).arg(modeText));
                // A cancel during any pause stops the whole run with an empty failure. Stations
                // already done keep their new mode.
                if (!Sleep(cancel, interval)) return Fail(QString());
            }
            for (int attempt = 0; attempt < 3; ++attempt) {
                if (FmWaitack(info, s, link, timeout / 5) > 0) {
                    put(QStringLiteral("写参数成功,阀门:%1,模式:%2").arg(s).arg(modeText));
                    break;
                }
                put(QStringLiteral("写参数失败,阀门:%1,模式:%2").arg(s).arg(modeText));
                if (!Sleep(cancel, interval)) return Fail(QString());
            }
        } catch (const std::exception& e) {
            put(QStringLiteral("阀门:%1设置失败,模式:%2,错误:%3")
                    .arg(s)
                    .arg(modeText, QString::fromUtf8(e.what())));
        }
        // The interval pause follows every station, including the last one.
        if (!Sleep(cancel, interval)) return Fail(QString());
    }
    put(QStringLiteral("设置完成"));
    return ValveGatewayOpResult{true, QString()};
}

// ---------------------------------------------------------------- valves

ValveGatewayOpResult AddValve(const ValveGatewayConfig& info, platform::DbConnection& conn,
                              int station, const QString& name, const QString& category,
                              ValveGatewayCancel* cancel) {
    // The station must lie between 1 and 252. Registration at the gateway happens before the
    // database insert.
    if (station < 1 || station > gwreg::kMaxStation) return Fail(kBadValue);
    if (WgwWriteregchk(info, station, gwreg::kRegistration, 1, cancel) <= 0)
        return Fail(
            QStringLiteral("向网关注册站号:%1阀门失败，请重试或检查网络通讯。").arg(station));
    try {
        ThreadHandleScope handle(conn);
        conn.startTransaction();
        try {
            platform::DbQuery c(&conn);
            c.setSql(QStringLiteral(
                "select count(*) from GWCTRL where gwsid=:gwsid and parentid=:parentid"));
            c.setParam(QStringLiteral("gwsid"), station);
            c.setParam(QStringLiteral("parentid"), info.mainid);
            c.exec();
            // A valve counts as a duplicate only within the same module (parentid). The thrown
            // error takes the rollback path below, and its text becomes the failure message.
            if (c.rowCount() == 1 && c.row(0).value(0).toLongLong() > 0)
                throw platform::DbError("此阀门已经添加");
            platform::DbQuery i(&conn);
            i.setSql(QStringLiteral(
                "insert into GWCTRL (parentid,gwsid,COMMSTAT,GWNAME,GWCAT,lastupdate) values "
                "(:parentid,:gwsid,:COMMSTAT, :GWNAME,:GWCAT, :lastupdate)"));
            i.setParam(QStringLiteral("parentid"), info.mainid);
            i.setParam(QStringLiteral("gwsid"), station);
            // Every new row starts with communication state 2.
            i.setParam(QStringLiteral("COMMSTAT"), 2);
            i.setParam(QStringLiteral("GWNAME"), name);
            i.setParam(QStringLiteral("GWCAT"), category);
            i.setParam(QStringLiteral("lastupdate"), QDateTime::currentDateTime());
            i.exec();
            conn.commit();
        } catch (const std::exception&) {
            // A failed rollback is swallowed so that the original error is the one rethrown.
            try {
                conn.rollback();
            } catch (const std::exception&) {
            }
            throw;
        }
    } catch (const std::exception& e) {
        return Fail(QString::fromUtf8(e.what()));
    }
    return ValveGatewayOpResult{true, QString()};
}

// An update that matches no row still reports success.
ValveGatewayOpResult EditValve(platform::DbConnection& conn, int parentid, int station,
                               const QString& name, const QString& category) {
    try {
        ThreadHandleScope handle(conn);
        platform::DbQuery q(&conn);
        q.setSql(
            QStringLiteral("update GWCTRL  set GWNAME=:GWNAME,GWCAT=:GWCAT where "
                           "parentid=:parentid and gwsid=:gwsid"));
        q.setParam(QStringLiteral("GWNAME"), name);
        q.setParam(QStringLiteral("GWCAT"), category);
        q.setParam(QStringLiteral("parentid"), parentid);
        q.setParam(QStringLiteral("gwsid"), station);
        q.exec();
    } catch (const std::exception& e) {
        return Fail(QString::fromUtf8(e.what()));
    }
    return ValveGatewayOpResult{true, QString()};
}

// The row is deleted first, then rowsGone runs, then the registration is cancelled. If the gateway
// write fails, the row is already gone and the failure is still returned.
ValveGatewayOpResult DeleteValve(const ValveGatewayConfig& info, platform::DbConnection& conn,
                                 int station, const std::function<void()>& rowsGone,
                                 ValveGatewayCancel* cancel) {
    try {
        ThreadHandleScope handle(conn);
        platform::DbQuery q(&conn);
        // Only this module's valve: other modules may use the same station number.
        q.setSql(QStringLiteral("delete from  GWCTRL  where gwsid=:gwsid and parentid=:parentid"));
        q.setParam(QStringLiteral("gwsid"), station);
        q.setParam(QStringLiteral("parentid"), info.mainid);
        q.exec();
    } catch (const std::exception& e) {
        return Fail(QString::fromUtf8(e.what()));
    }
    if (rowsGone) rowsGone();
    if (WgwWriteregchk(info, station, gwreg::kRegistration, 0, cancel) <= 0)
        return Fail(QStringLiteral("取消:%1阀门注册失败，请重试或检查网络通讯。").arg(station));
    return ValveGatewayOpResult{true, QString()};
}

void QueryValveList(platform::DbQuery& q, int mainid) {
    q.setSql(
        QStringLiteral("select *   from GWCTRL where parentid=:parentid order by gwname,gwcat"));
    q.setParam(QStringLiteral("parentid"), mainid);
    q.exec();
}

// Ordering by gwsid means SetAllValvesMode visits stations in ascending number.
void QueryValvesByStation(platform::DbQuery& q, int mainid) {
    q.setSql(QStringLiteral("select *   from GWCTRL where parentid=:parentid order by gwsid"));
    q.setParam(QStringLiteral("parentid"), mainid);
    q.exec();
}

void QueryValveLog(platform::DbQuery& q, int mainid) {
    q.setSql(
        QStringLiteral(" select *   from reror_log where parentid=:parentid order by mainid desc"));
    q.setParam(QStringLiteral("parentid"), mainid);
    q.exec();
}

// Unlike the other database operations here, this one catches nothing: query errors reach the
// caller.
void ClearValveLog(platform::DbConnection& conn, int mainid) {
    ThreadHandleScope handle(conn);
    platform::DbQuery q(&conn);
    q.setSql(QStringLiteral("delete from  reror_log  where parentid=:parentid"));
    q.setParam(QStringLiteral("parentid"), mainid);
    q.exec();
}

// Example: n = 2 gives "GRCTRL=102 or GRCTRL=202 or GRCTRL=302".
QString PartitionFilterText(int n) {
    return QStringLiteral("GRCTRL=%1 or GRCTRL=%2 or GRCTRL=%3")
        .arg(100 + n)
        .arg(200 + n)
        .arg(300 + n);
}

// Accepts exactly the values that PartitionFilterText matches. A null value, an invalid value or a
// non-integer value is rejected.
bool PartitionAccepts(int n, const QVariant& grctrl) {
    if (grctrl.isNull() || !grctrl.isValid()) return false;
    bool ok = false;
    const int v = grctrl.toInt(&ok);
    return ok && (v == 100 + n || v == 200 + n || v == 300 + n);
}

// Each pair holds a GWCTRL field name and its column header, in display order.
std::vector<std::pair<QString, QString>> ValveGridColumns() {
    return {{QStringLiteral("GWNAME"), QStringLiteral("名称")},
            {QStringLiteral("GWSID"), QStringLiteral("阀门站号")},
            {QStringLiteral("RTEMP"), QStringLiteral("回水温度")},
            {QStringLiteral("OPENING"), QStringLiteral("阀门开度")},
            {QStringLiteral("SETRTEMP"), QStringLiteral("目标温度")},
            {QStringLiteral("GRCTRL"), QStringLiteral("控制状态")},
            {QStringLiteral("COMMSTAT"), QStringLiteral("通讯状态")},
            {QStringLiteral("GWCAT"), QStringLiteral("分类 ")},
            {QStringLiteral("LASTUPDATE"), QStringLiteral("更新时间")}};
}

// The first line is a heading. Each following line explains one control-state code: 0, 2, 3, 10
// and 11.
QStringList ValveHelpLines() {
    return {QStringLiteral("控制状态"),
            QStringLiteral("0:阀门状态正常，在自动控制范围。"),
            QStringLiteral("2:阀门回水温度与平均温度差值过大，等待恢复，不控制。"),
            QStringLiteral("3:与平均温度的差值在允许范围内，不控制。"),
            QStringLiteral("10:阀门通讯失败，可能故障。"),
            QStringLiteral("11:阀门回水温度小于有效温度，不控制。")};
}
