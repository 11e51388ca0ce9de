// A run's record for the history from the files positioner-steptest writes:
// summary.json (the figures keyed as there: t86_ms, dead_band_pct,
// hysteresis_dead_band_pct ...) and samples.csv. Plain C++, no I/O.
#pragma once

#include <optional>
#include <string>

#include "HistoryTypes.h"

namespace history {

// Fills *r from the summary's text (and keeps the text and the samples as
// the run's files). A summary without a run id gets one made from its
// bytes, so that importing the same folder twice stores it once; the tag,
// label and operator come from the summary when it names them. False with
// *error when the text is not a summary of positioner-steptest.
bool RecordFromSummary(const std::string& summaryJson, const std::string& samplesCsv, RunRecord* r,
                       std::string* error);

// "2026-12-15 18:30:00 +0100" or "2026-12-15T18:30:00+01:00" (or "...Z"):
// the UTC time "2026-12-15T17:30:00Z" and the offset in minutes (+60).
bool ParseStartTime(const std::string& text, std::string* utc, int* offsetMin);

// The samples in a samples.csv: its lines after the header.
long long CountSamples(const std::string& samplesCsv);

}  // namespace history
