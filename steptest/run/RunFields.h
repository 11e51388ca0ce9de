// The fields of a run's record, declared once. Each has its key in
// summary.json, its unit, the decimals the record keeps it to (rounded once,
// where the record is made, and printed with the same decimals everywhere),
// its column title, where the history keeps it (the store's column and the
// name its exports and trends give it), and how it is reached in a step's,
// a group's, the ramp's or the run's record.
//
// The JSON writer and reader, FirstDifference, the terminal table, the
// comparison, the report and the window's results walk these tables; a new
// figure is added here and in its record's struct.
//
// Column titles are plain English marked with STEPTEST_TR_NOOP (context
// kFieldTitleContext) so that a window can translate them
// (QCoreApplication::translate(kFieldTitleContext, title); lupdate takes
// the macro with -tr-function-alias QT_TRANSLATE_NOOP+=STEPTEST_TR_NOOP).
// Plain C++: no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "RunSummary.h"

// Marks a text for translation in `context`; expands to the text.
#define STEPTEST_TR_NOOP(context, text) text

namespace steptest {

inline constexpr const char* kFieldTitleContext = "RunFields";

// decimals of a setting kept as it was given (the ramp's rate): never
// rounded, printed in its shortest form.
inline constexpr int kAsGiven = -1;

enum class FieldKind {
    Figure,         // a double; NaN: not measured (null)
    Time,           // a step's StepTime: its ms; its gap and flag under "gap_ms" and "flagged"
    RampFigure,     // a RampValue: its value, or null with its reason under "not_measured"
    Count,          // an unsigned count
    Integer,        // an int
    IntegerOrNone,  // an int; negative: none (null)
    Direction,      // +1 "up", -1 "down", 0 none (null)
    Flag,           // a bool
    Text,           // a string; empty: null
    // Places in an object that are not a member of their own:
    TimeGaps,       // "gap_ms" and "flagged": the step's times' sample gaps
    NotMeasured,    // "not_measured": why the ramp's figures are missing
    Reversals,      // the ramp's reversals (ReversalFields)
};

// Where one field is in one record: exactly one pointer is set (none for
// the places that are not a member).
struct FieldRef {
    double* number = nullptr;
    StepTime* time = nullptr;
    RampValue* ramp = nullptr;
    std::size_t* size = nullptr;
    std::uint64_t* count = nullptr;  // only where it is not the same type as std::size_t
    int* integer = nullptr;
    bool* flag = nullptr;
    std::string* text = nullptr;

    std::uint64_t Count() const { return size ? *size : count ? *count : 0; }
};

template <typename T>
FieldRef RefOf(T& v) {
    FieldRef r;
    if constexpr (std::is_same_v<T, double>) r.number = &v;
    else if constexpr (std::is_same_v<T, StepTime>) r.time = &v;
    else if constexpr (std::is_same_v<T, RampValue>) r.ramp = &v;
    else if constexpr (std::is_same_v<T, std::size_t>) r.size = &v;
    else if constexpr (std::is_same_v<T, std::uint64_t>) r.count = &v;
    else if constexpr (std::is_same_v<T, int>) r.integer = &v;
    else if constexpr (std::is_same_v<T, bool>) r.flag = &v;
    else if constexpr (std::is_same_v<T, std::string>) r.text = &v;
    else static_assert(!std::is_same_v<T, T>, "a field of a type the tables do not know");
    return r;
}

template <typename Record>
struct RunField {
    const char* key;                 // in summary.json, within its object
    FieldKind kind;
    const char* unit = "";           // "ms", "%", "s", "/s", "%/s", "" (a ratio, a gain, not a figure)
    int decimals = 0;                // kept and printed to; kAsGiven: not rounded
    const char* title = nullptr;     // column title (STEPTEST_TR_NOOP); nullptr: not a column
    const char* column = nullptr;    // the history store's column; nullptr: not kept there
    const char* exportName = nullptr;  // the history's name of it in its CSV and trends; nullptr: not exported there
    double missing = 0;              // read from a file without it (a flag: 0 false, 1 true)
    FieldRef (*at)(Record&) = nullptr;

    FieldRef Ref(Record& r) const { return at ? at(r) : FieldRef{}; }
    // Read only.
    FieldRef Ref(const Record& r) const { return Ref(const_cast<Record&>(r)); }
    // A figure's value (a time's ms, a ramp figure's value); NaN when not
    // measured or not a figure.
    double Value(const Record& r) const {
        const FieldRef v = Ref(r);
        if (v.number) return *v.number;
        if (v.time) return v.time->ms;
        if (v.ramp) return v.ramp->value;
        return kNotMeasured;
    }
    bool IsFigure() const {
        return kind == FieldKind::Figure || kind == FieldKind::Time || kind == FieldKind::RampFigure;
    }
    // A time's name under "gap_ms" and "flagged": "t63" of "t63_ms".
    std::string TimeName() const {
        const std::string k = key;
        return k.size() > 3 && k.compare(k.size() - 3, 3, "_ms") == 0 ? k.substr(0, k.size() - 3) : k;
    }
};

namespace fields_detail {
template <typename P>
struct MemberOf;
template <typename R, typename T>
struct MemberOf<T R::*> {
    using Record = R;
    using Type = T;
};
template <auto M>
using RecordOf = typename MemberOf<decltype(M)>::Record;
template <auto M>
FieldRef At(RecordOf<M>& r) {
    return RefOf(r.*M);
}
}  // namespace fields_detail

// A figure (double, StepTime or RampValue member).
template <auto M>
RunField<fields_detail::RecordOf<M>> FigureField(const char* key, const char* unit, int decimals,
                                                 const char* title = nullptr, const char* column = nullptr,
                                                 const char* exportName = nullptr) {
    using T = typename fields_detail::MemberOf<decltype(M)>::Type;
    const FieldKind kind = std::is_same_v<T, StepTime>    ? FieldKind::Time
                           : std::is_same_v<T, RampValue> ? FieldKind::RampFigure
                                                          : FieldKind::Figure;
    return {key, kind, unit, decimals, title, column, exportName, kNotMeasured, &fields_detail::At<M>};
}

// A count, a whole number, a flag or a text; `missing` when a file lacks it.
template <auto M>
RunField<fields_detail::RecordOf<M>> ItemField(const char* key, double missing = 0, const char* column = nullptr,
                                               std::optional<FieldKind> kind = std::nullopt) {
    using T = typename fields_detail::MemberOf<decltype(M)>::Type;
    FieldKind k = FieldKind::Count;
    if constexpr (std::is_same_v<T, int>) k = FieldKind::Integer;
    else if constexpr (std::is_same_v<T, bool>) k = FieldKind::Flag;
    else if constexpr (std::is_same_v<T, std::string>) k = FieldKind::Text;
    return {key, kind.value_or(k), "", 0, nullptr, column, nullptr, missing, &fields_detail::At<M>};
}

// The run's own figures, after its identity: "duration_s" ... "last_position_pct".
const std::vector<RunField<RunSummary>>& RunFigureFields();
// "alarms": counts of samples with an alarm.
const std::vector<RunField<RunSummary>>& AlarmFields();
// A step's fields, in summary.json's order (after its "index").
const std::vector<RunField<SummaryStep>>& StepFields();
const std::vector<RunField<SummaryGroup>>& GroupFields();
const std::vector<RunField<SummaryAsymmetry>>& AsymmetryFields();
const std::vector<RunField<SummaryDeadBand>>& DeadBandFields();
const std::vector<RunField<SummaryLine>>& LineFields();
const std::vector<RunField<SummaryAdapter>>& AdapterFields();
const std::vector<RunField<SummaryRamp>>& RampFields();
const std::vector<RunField<SummaryReversal>>& ReversalFields();

// One field of a table by its key; a key not in the table is a fault of
// the program (it stops), so that a surface naming a figure that is not
// there fails its first test.
const RunField<SummaryStep>& StepField(const std::string& key);
const RunField<SummaryRamp>& RampField(const std::string& key);
const RunField<SummaryDeadBand>& DeadBandField(const std::string& key);
const RunField<SummaryGroup>& GroupField(const std::string& key);

// The unit and decimals of a compared figure, by its key (a step's, the
// ramp's or the dead-band search's); "" and 3 when it is none of them.
struct FigureFormat {
    const char* unit = "";
    int decimals = 3;
};
FigureFormat FormatOfFigure(const std::string& key, bool ramp);

// The identity of a run as the history keeps and exports it: its key in
// summary.json, the store's column, the key in the history's bundle and
// the CSV's header (in the CSV's order).
struct IdentityColumn {
    const char* key;
    const char* column;
    const char* bundleKey;
    const char* csvHeader;  // nullptr: not in the CSV
};
const std::vector<IdentityColumn>& IdentityColumns();

// v to the field's decimals: the one rounding of every figure of a record.
template <typename Record>
void RoundFields(Record& r, const std::vector<RunField<Record>>& fields) {
    for (const RunField<Record>& f : fields) {
        if (f.decimals == kAsGiven) continue;
        const FieldRef v = f.Ref(r);
        if (v.number) *v.number = RoundTo(*v.number, f.decimals);
        if (v.time && v.time->Given()) {
            v.time->ms = RoundTo(v.time->ms, f.decimals);
            v.time->gapMs = RoundTo(v.time->gapMs, f.decimals);
        }
        if (v.ramp && v.ramp->Measured()) v.ramp->value = RoundTo(v.ramp->value, f.decimals);
    }
}

// Every figure of a record made by other means than SummariseRun (by hand,
// from a window's partial run) to the table's decimals, as SummariseRun
// leaves them.
void RoundRecord(RunSummary& s);

// "196.5": v rounded to `decimals` and printed with them (kAsGiven: its
// shortest form); `none` for NaN.
std::string FixedText(double v, int decimals, const char* none = "-");
// The shortest text that reads back as v ("50.0" for a whole number);
// "n/a" for NaN.
std::string PlainNumber(double v);
// "Dead time (ms)", "Gain": a title with its unit.
std::string TitleWithUnit(const char* title, const char* unit);

}  // namespace steptest
