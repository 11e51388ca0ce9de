// A history moved as a file: the bundle (everything, or one valve's part, as
// JSON: valves, events, runs with their steps and files, corrections) that
// imports into another history exactly as it was; and one valve's runs as a
// table for a spreadsheet (CSV, one line per step) or as JSON for scripts.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "HistoryStore.h"

namespace history {

constexpr const char* kBundleFormat = "valve-history-bundle";

struct BundleCounts {
    std::size_t valves = 0, events = 0, runs = 0, corrections = 0;
};
// The bundle of the history (tag empty) or of one valve written to `out`
// as it is read, one run at a time: the memory it takes does not grow with
// the number of runs. False with *error.
bool WriteBundle(HistoryStore& store, const std::string& tag, std::FILE* out, BundleCounts* counts,
                 std::string* error);
// The same bundle as JSON in memory (for a small history).
bool ExportBundle(HistoryStore& store, const std::string& tag, nlohmann::json* bundle, std::string* error);

struct ImportCounts {
    int valves = 0, events = 0, runs = 0, corrections = 0;
    int runsKnown = 0;  // already in the history, left as they were
};
// In one transaction: what the history lacks is added; runs it has (by run
// id) are left as they are. False with *error, and nothing changed.
// The bundle file is read twice (everything but its runs, then its runs
// one at a time): the memory it takes does not grow with its runs.
bool ImportBundleFile(HistoryStore& store, const std::string& path, ImportCounts* counts, std::string* error);
bool ImportBundle(HistoryStore& store, const nlohmann::json& bundle, ImportCounts* counts, std::string* error);

// One valve's runs: CSV with one line per step, text cells that a
// spreadsheet would run as a formula (=, +, -, @ first) neutralised.
bool ExportCsv(HistoryStore& store, const std::string& tag, std::string* csv, std::string* error);
bool ExportJson(HistoryStore& store, const std::string& tag, nlohmann::json* out, std::string* error);

// A CSV cell: quoted when needed; text beginning with = + - @ (or a tab or
// CR) gets a leading ' so that it stays text.
std::string CsvText(const std::string& text);

// A run as JSON with its figures keyed as in the summary; corrections of it too.
nlohmann::json RunJson(const RunRecord& r, const std::vector<Correction>& corrections);

}  // namespace history
