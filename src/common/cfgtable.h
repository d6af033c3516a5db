#pragma once
// A module's configuration as one table: each row names the stored key, the record's member,
// its default, whether the text must have it and its unit. The same rows read the name=value
// text and write it back, so a key is listed once.

#include <array>
#include <climits>
#include <cstdint>
#include <span>
#include <type_traits>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "common/cfgtext.h"

// What a read needs besides the text: the handshake key an empty or invalid key text gives.
struct CfgReadContext {
    std::array<uint8_t, 8> defaultKey{};
};

// When a row's key is written.
enum class CfgWrite : uint8_t {
    Always,
    // Keys added after the first texts: a text without them stays as it was unless the value
    // differs from the default.
    WhenChanged,
    Never,
};

template <class Config>
struct CfgRow {
    // False only for a required key that is missing or unusable.
    using Read = bool (*)(const QStringList& lines, const CfgRow& row, Config& info,
                          const CfgReadContext& context);
    using Write = void (*)(const Config& info, const CfgRow& row, QStringList& lines);

    const char* key;
    Read read;
    Write write;
    int def = 0;
    bool required = false;
    const char* unit = "";
    CfgWrite when = CfgWrite::Always;
    // A read value outside [least, most] takes the default.
    int least = INT_MIN;
    int most = INT_MAX;
    // Set where a key is read earlier than it is written: the row is read just before the row
    // of this key, which matters only for what a failed read leaves set.
    const char* readBefore = nullptr;

    constexpr CfgRow writtenWhenChanged() const {
        CfgRow r = *this;
        r.when = CfgWrite::WhenChanged;
        return r;
    }
    constexpr CfgRow notWritten() const {
        CfgRow r = *this;
        r.when = CfgWrite::Never;
        return r;
    }
    constexpr CfgRow within(int low, int high = INT_MAX) const {
        CfgRow r = *this;
        r.least = low;
        r.most = high;
        return r;
    }
    // A key read by a rule of its own, written as the row's kind writes it.
    constexpr CfgRow readBy(Read reader) const {
        CfgRow r = *this;
        r.read = reader;
        return r;
    }
    constexpr CfgRow readJustBefore(const char* laterKey) const {
        CfgRow r = *this;
        r.readBefore = laterKey;
        return r;
    }
};

namespace cfgtable_detail {

template <class Config, auto Member>
bool ReadNumber(const QStringList& lines, const CfgRow<Config>& row, Config& info,
                const CfgReadContext& /*context*/) {
    using Field = std::remove_cvref_t<decltype(info.*Member)>;
    int value = 0;
    if (row.required) {
        value = static_cast<int>(info.*Member);
        if (!CfgRequiredInt(lines, row.key, value)) return false;
    } else {
        CfgOptionalInt(lines, row.key, value, row.def);
    }
    if (value < row.least || value > row.most) value = row.def;
    info.*Member = static_cast<Field>(value);
    return true;
}

template <class Config, auto Member>
void WriteNumber(const Config& info, const CfgRow<Config>& row, QStringList& lines) {
    const int value = static_cast<int>(info.*Member);
    if (row.when == CfgWrite::WhenChanged && value == row.def && CfgText(lines, row.key).isEmpty())
        return;
    CfgSetInt(lines, row.key, value);
}

template <class Config, auto Member>
bool ReadText(const QStringList& lines, const CfgRow<Config>& row, Config& info,
              const CfgReadContext& /*context*/) {
    info.*Member = CfgText(lines, row.key);
    return true;
}

template <class Config, auto Member>
void WriteText(const Config& info, const CfgRow<Config>& row, QStringList& lines) {
    CfgSetText(lines, row.key, info.*Member);
}

}  // namespace cfgtable_detail

// A whole number held as int, bool (any non-zero is true, written as 1) or an enum (held
// as stored, so that a value the code does not know is written back unchanged).
template <class Config, auto Member>
constexpr CfgRow<Config> CfgNumber(const char* key, int def, const char* unit = "") {
    return {key,
            &cfgtable_detail::ReadNumber<Config, Member>,
            &cfgtable_detail::WriteNumber<Config, Member>,
            def,
            false,
            unit};
}
// A required whole number: the read stops at it when it is missing or not a number.
template <class Config, auto Member>
constexpr CfgRow<Config> CfgRequired(const char* key, const char* unit = "") {
    return {key,
            &cfgtable_detail::ReadNumber<Config, Member>,
            &cfgtable_detail::WriteNumber<Config, Member>,
            0,
            true,
            unit};
}
// A text as stored; an empty text when missing.
template <class Config, auto Member>
constexpr CfgRow<Config> CfgString(const char* key) {
    return {key, &cfgtable_detail::ReadText<Config, Member>,
            &cfgtable_detail::WriteText<Config, Member>};
}

// Reads the rows in order; stops at the first whose read fails and returns it (the fields
// of the rows before it are set, those after keep their values); nullptr when all are read.
template <class Config>
const CfgRow<Config>* CfgReadTable(std::span<const CfgRow<Config>> rows, const QStringList& lines,
                                   Config& info, const CfgReadContext& context) {
    auto readRow = [&](const CfgRow<Config>& row) {
        return !row.read || row.read(lines, row, info, context);
    };
    for (const CfgRow<Config>& row : rows) {
        if (row.readBefore) continue;
        for (const CfgRow<Config>& early : rows)
            if (early.readBefore && qstrcmp(early.readBefore, row.key) == 0 && !readRow(early))
                return &early;
        if (!readRow(row)) return &row;
    }
    return nullptr;
}

// Writes the rows in order: a key present keeps its line, a missing one is appended, other
// lines stay as they are.
template <class Config>
void CfgWriteTable(std::span<const CfgRow<Config>> rows, const Config& info, QStringList& lines) {
    for (const CfgRow<Config>& row : rows)
        if (row.write && row.when != CfgWrite::Never) row.write(info, row, lines);
}
