// A run's record (the typed steptest::RunSummary, its summary.json text and
// its samples) as the history store's rows, and back. The one place that
// knows both: the store keeps rows of its own (history::RunRecord) and knows
// nothing of the step test; the step test knows nothing of the store.
//
// Which value goes into which column is written once, in the tables below
// (a column name beside where the run's record holds its value and where
// the store's row keeps it); the figures are keyed as in summary.json
// (t86_ms, dead_band_pct, hysteresis_dead_band_pct ...). No I/O.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "HistoryTypes.h"
#include "RunSummary.h"

namespace filing {

// A step's figure: its column in the store's steps (also its key in
// summary.json), where the store's row keeps it and its value in the run's
// step (empty when not measured). A time found next to a gap in the
// samples is listed in the row's `flagged` by its column.
struct StepFigureColumn {
    const char* column;
    std::optional<double> history::StepRow::*row;
    std::optional<double> (*value)(const steptest::SummaryStep&);
    bool (*flagged)(const steptest::SummaryStep&);  // nullptr: not a time
};
const std::vector<StepFigureColumn>& StepFigureColumns();

// A figure of the dead-band search: its column in the store's runs.
struct DeadBandColumn {
    const char* column;
    std::optional<double> history::DeadBandRow::*row;
    std::optional<double> (*value)(const steptest::SummaryDeadBand&);
};
const std::vector<DeadBandColumn>& DeadBandColumns();

// A figure of the ramp: its column in the store's runs, its key in the
// summary's ramp (the one a reason for leaving it empty is given under, in
// the row's ramp_not_measured).
struct RampColumn {
    const char* column;
    const char* key;
    std::optional<double> history::RampRow::*row;
    steptest::RampValue steptest::SummaryRamp::*value;
};
const std::vector<RampColumn>& RampColumns();

// What the run's row says of who made it, when, on what and how it ended.
struct RunTextColumn {
    const char* column;
    std::string history::RunRecord::*row;
    std::string (*value)(const steptest::RunSummary&);
};
const std::vector<RunTextColumn>& RunTextColumns();

// The columns of the store's runs and steps filled from the run's record
// outside the tables above (its id, counts, the step's size and direction
// ...), and those the store fills itself; with the tables, every column of
// both.
const std::vector<std::string>& OtherRunColumns();
const std::vector<std::string>& OtherStepColumns();

// samples.csv's bytes for these samples (its header, one line each), as the
// program streams them into the file.
std::string SamplesText(const std::vector<steptest::Sample>& samples);
// The samples in a samples.csv: its lines after the header.
long long CountSamples(const std::string& samplesCsv);

// The store's rows of a run from its typed summary; summaryJson (the
// summary's text as written to summary.json) and samplesCsv are kept as
// the run's files. A summary without a run id (files of schema 1) gets one
// made from summaryJson's bytes.
history::RunRecord RowsOfRun(const steptest::RunSummary& s, const std::string& summaryJson,
                             const std::string& samplesCsv);

// Fills *r from the summary's text (read with steptest::ReadSummaryJson)
// and keeps the text and the samples as the run's files: a run folder
// brought in. A summary without a run id gets one made from its bytes, so
// that importing the same folder twice stores it once; the tag, label and
// operator come from the summary when it names them. False with *error
// when the text is not a summary of positioner-steptest (or of a newer
// schema), or names no start time.
bool RowsOfSummary(const std::string& summaryJson, const std::string& samplesCsv, history::RunRecord* r,
                   std::string* error);

// Back: the typed summary of a stored run, read from the summary it was
// stored with. False with *error naming the run.
bool SummaryOfRun(const history::RunRecord& r, steptest::RunSummary* s, std::string* error);

}  // namespace filing
