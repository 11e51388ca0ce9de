// What may enter a valve history, checked field by field before anything
// is stored: a tag, a run id, an event's day, a run's row with its steps.
// Each answer is empty, or names the field and what is wrong with it, so
// that a refusal says which value of which run to look at.
#pragma once

#include <string>

#include "HistoryTypes.h"

namespace history {

// The longest tag, in characters.
inline constexpr std::size_t kMaxTagChars = 200;

// A valve's tag: UTF-8 text of 1 to 200 characters without control
// characters (C0, DEL, C1: nothing a terminal would act on).
std::string TagProblem(const std::string& tag);

// A run's id: 1 to 64 of the letters, digits, '-', '_' and '.' (a UUID is).
std::string RunIdProblem(const std::string& runId);

// An event's day: "2026-03-14" that exists, or a UTC time "2026-03-14T09:00:00Z".
std::string DayProblem(const std::string& day);

// Text safe to print on a terminal: control characters (C0, DEL, C1) and
// bytes that are not UTF-8 shown as '?', the rest as it is.
std::string Printable(const std::string& text);

// A run's row as a run can have it: its id, valve, times, label, counts,
// and each step's and the dead-band search's and the ramp's figures in the
// ranges they can have (finite, a time not negative nor longer than the
// run, a position within 0 to 100 %, a step's size the distance between
// its ends, the direction their order). Empty, or "step 3 t86_ms: ...".
std::string RunProblem(const RunRecord& r);

}  // namespace history
