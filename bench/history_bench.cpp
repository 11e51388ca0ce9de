// history-bench [--quick] [--keep PATH] [--pg FOLDER]: the valve history's
// speed on a synthetic history, in an SQLite file and, with --pg, on the
// PostgreSQL server whose socket is in FOLDER (a database of the bench's own
// made there and dropped after; tests/support/pg-cluster.sh starts a
// throw-away server, PG_DURABLE=1 for one that waits for the disk as a
// site's does), printed side by side at the end: the figures of 100,000 runs over 1,000 valves (one of
// them with 1,000 runs and their samples, the others ~99 runs of figures
// alone; every run with its summary). Prints: saving a standard run (8 steps, 8,000 samples), listing a
// valve's runs, a trend over the 1,000 runs of one valve, and the size of
// the file per run, the whole history's bundle exported and imported (time
// and peak memory), and closing the history (its log folded into the file).
// Targets on the project's 2-core machine: a save within 100 ms, a trend
// within 50 ms; the bundle's memory flat whatever the number of runs.
#include <QCoreApplication>
#include <QSqlQuery>
#include <QVariant>
#include <map>
#include <memory>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Exchange.h"
#include "HistoryStore.h"
#include "SyntheticRun.h"
#include "TempFiles.h"
#include "TestServer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kNow = "2026-06-01T00:00:00Z";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
    double median = 0, p95 = 0, worst = 0;
};

template <typename F>
Figures Time(int times, F&& f, std::vector<std::pair<double, int>>* slowest = nullptr) {
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
        const auto t0 = Clock::now();
        f(i);
        ms.push_back(Ms(Clock::now() - t0));
        if (slowest) slowest->emplace_back(ms.back(), i);
    }
    if (slowest) {
        std::sort(slowest->rbegin(), slowest->rend());
        slowest->resize(std::min<std::size_t>(slowest->size(), 5));
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back()};
}

// This process's memory from /proc/self/status, in kB.
long long Status(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long long kb = -1;
    const std::size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (!std::strncmp(line, key, n)) kb = std::atoll(line + n);
    std::fclose(f);
    return kb;
}
long long Rss() { return Status("VmRSS:"); }
long long Peak() { return Status("VmHWM:"); }
// The peak (VmHWM) set back to the memory held now.
void ResetPeak() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

long long FileSize(history::HistoryStore& s) {
    QSqlQuery q(s.Database());
    if (s.OnServer()) return q.exec("SELECT pg_database_size(current_database())") && q.next() ? q.value(0).toLongLong() : -1;
    q.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    struct stat st {};
    return ::stat(s.Path().c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// With a summary of the size positioner-steptest writes for 8 steps.
bool Save(history::HistoryStore& s, history::RunRecord r) {
    r.summaryJson = history::RunJson(r, {}).dump(2);
    std::string error;
    if (s.SaveRun(r, kNow, &error) == history::HistoryStore::Saved::Stored) return true;
    std::fprintf(stderr, "history-bench: %s\n", error.c_str());
    return false;
}

// One history's figures, by name, for the table at the end.
using Results = std::map<std::string, std::string>;

std::string Text(const char* format, double a, double b = 0, double c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// A history to measure: a file, or a database made on the server for it.
struct Target {
    std::string name, path;
    std::unique_ptr<testserver::Database> db;
    bool Open(history::HistoryStore& s, std::string* error) const {
        if (db && !s.Open(path, error, "", history::HistoryStore::Migrations(), history::HistoryStore::Access::Migrate))
            return false;
        return s.Open(path, error, "bench");
    }
};

int Bench(const Target& t, const Target& into, bool quick, Results* results) {
    const int valves = quick ? 100 : 1000;
    const int trendRuns = 1000;                       // the one valve with samples
    const long long total = quick ? 10000 : 100000;   // runs in all
    TempDir dir{"history_bench"};
    history::HistoryStore s;
    std::string error;
    if (!t.Open(s, &error)) {
        std::fprintf(stderr, "history-bench: %s\n", error.c_str());
        return 1;
    }
    std::printf("history-bench, %s: %lld runs over %d valves in %s\n", t.name.c_str(), total, valves, s.Path().c_str());

    // Figures only for the other valves: the filling is not what is
    // measured, so it goes without waiting for the disk.
    QSqlQuery q(s.Database());
    q.exec(s.OnServer() ? "SET synchronous_commit = off" : "PRAGMA synchronous = OFF");
    const auto fill0 = Clock::now();
    const long long others = total - trendRuns;
    for (long long n = 0; n < others; ++n) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "FV-%04lld", 1 + n % (valves - 1));
        if (!Save(s, history::testing::SyntheticRun(tag, 1000000 + n, static_cast<int>(n / (valves - 1))))) return 1;
    }
    const double fillS = Ms(Clock::now() - fill0) / 1000;
    const long long sizeFigures = FileSize(s);
    std::printf("filled %lld runs of figures in %.1f s: %.1f MB, %.0f bytes a run\n", others, fillS,
                sizeFigures / 1e6, static_cast<double>(sizeFigures) / static_cast<double>(others));

    // FV-0000: its runs with 8,000 samples each, saved as positioner-steptest
    // saves one (every write waiting for the disk).
    q.exec(s.OnServer() ? "SET synchronous_commit = on" : "PRAGMA synchronous = FULL");
    std::vector<std::pair<double, int>> slowest;
    const Figures save = Time(
        trendRuns, [&](int i) { Save(s, history::testing::SyntheticRun("FV-0000", i, i % 1000, 1000)); }, &slowest);
    std::printf("the slowest saves:");
    for (const auto& [ms, i] : slowest) std::printf(" #%d %.1f ms", i + 1, ms);
    std::printf("\n");
    const long long sizeAll = FileSize(s);
    std::printf("save a standard run (8 steps, 8,000 samples): median %.1f ms, p95 %.1f ms, worst %.1f ms over %d "
                "saves (target <= 100 ms)\n",
                save.median, save.p95, save.worst, trendRuns);
    (*results)["save: median, p95, worst"] = Text("%.1f, %.1f, %.1f ms", save.median, save.p95, save.worst);
    std::printf("database: %.1f MB for %lld runs (%.0f bytes a run); a run with its samples %.0f bytes\n",
                sizeAll / 1e6, total, static_cast<double>(sizeAll) / static_cast<double>(total),
                static_cast<double>(sizeAll - sizeFigures) / trendRuns);
    (*results)["size: a run; with 8,000 samples"] =
        Text("%.1f kB; +%.1f kB", static_cast<double>(sizeAll) / static_cast<double>(total) / 1000,
             static_cast<double>(sizeAll - sizeFigures) / trendRuns / 1000);

    const Figures listSmall = Time(50, [&](int i) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "FV-%04d", 1 + i % (valves - 1));
        s.Runs(tag, &error);
    });
    const Figures listBig = Time(20, [&](int) { s.Runs("FV-0000", &error); });
    std::printf("list a valve's runs: median %.2f ms (%lld runs), %.2f ms (%d runs)\n", listSmall.median,
                others / (valves - 1), listBig.median, trendRuns);
    (*results)["list a valve's runs (~99; 1,000)"] = Text("%.2f; %.2f ms", listSmall.median, listBig.median);

    const history::FigureInfo* deadBand = history::FindFigure("dead_band_pct");
    const history::FigureInfo* t86 = history::FindFigure("t86_ms");
    std::size_t points = 0;
    const Figures trendRun = Time(20, [&](int) {
        points = s.Trend("FV-0000", *deadBand, std::nullopt, std::nullopt, &error).size();
    });
    const Figures trendStep = Time(20, [&](int) { s.Trend("FV-0000", *t86, 10.0, 50.0, &error); });
    std::printf("trend over %zu runs of one valve: dead_band_pct median %.2f ms (worst %.2f), "
                "t86_ms --step 10 --point 50 median %.2f ms (worst %.2f) (target <= 50 ms)\n",
                points, trendRun.median, trendRun.worst, trendStep.median, trendStep.worst);
    (*results)["trend over 1,000 runs: dead_band_pct; t86_ms --step --point"] =
        Text("%.2f; %.2f ms", trendRun.median, trendStep.median);
    const Figures show = Time(20, [&](int i) { s.ReadRun(history::testing::RunIdFor(i), true, &error); });
    std::printf("read a run back with its samples: median %.2f ms\n", show.median);
    (*results)["read a run back with its samples"] = Text("%.2f ms", show.median);

    // The whole history as a bundle and into a new history: time and the
    // peak memory of each (VmHWM, reset before each).
    const std::string bundle = dir / "all.bundle";
    ResetPeak();
    const long long before = Rss();
    const auto export0 = Clock::now();
    std::FILE* out = std::fopen(bundle.c_str(), "w");
    history::BundleCounts counts;
    if (!out || !history::WriteBundle(s, "", out, &counts, &error)) {
        std::fprintf(stderr, "history-bench: %s\n", error.c_str());
        return 1;
    }
    std::fclose(out);
    const double exportS = Ms(Clock::now() - export0) / 1000;
    const long long exportPeak = Peak();
    struct stat st {};
    ::stat(bundle.c_str(), &st);
    std::printf("export the bundle of %zu runs: %.1f s, %.0f MB, peak memory %.0f MB (%.0f MB before)\n", counts.runs,
                exportS, static_cast<double>(st.st_size) / 1e6, exportPeak / 1024.0, before / 1024.0);
    (*results)["export the bundle: time, peak memory (before)"] =
        Text("%.1f s, %.0f MB (%.0f MB)", exportS, exportPeak / 1024.0, before / 1024.0);
    {
        history::HistoryStore in;
        if (!into.Open(in, &error)) {
            std::fprintf(stderr, "history-bench: %s\n", error.c_str());
            return 1;
        }
        ResetPeak();
        const long long beforeImport = Rss();
        const auto import0 = Clock::now();
        history::ImportCounts n;
        if (!history::ImportBundleFile(in, bundle, &n, &error)) {
            std::fprintf(stderr, "history-bench: %s\n", error.c_str());
            return 1;
        }
        const double importS = Ms(Clock::now() - import0) / 1000;
        std::printf("import it into a new history: %.1f s, peak memory %.0f MB (%.0f MB before), %d runs\n", importS,
                    Peak() / 1024.0, beforeImport / 1024.0, n.runs);
        (*results)["import it into a new history: time, peak memory (before)"] =
            Text("%.1f s, %.0f MB (%.0f MB)", importS, Peak() / 1024.0, beforeImport / 1024.0);
    }
    const auto close0 = Clock::now();
    s.Close();
    std::printf("close the history (its log folded into the file): %.1f ms\n", Ms(Clock::now() - close0));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool quick = false;
    std::string keep, pg;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quick")) quick = true;
        else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc) keep = argv[++i];
        else if (!std::strcmp(argv[i], "--pg") && i + 1 < argc) pg = argv[++i];
        else {
            std::fprintf(stderr, "usage: history-bench [--quick] [--keep PATH] [--pg FOLDER]\n");
            return 2;
        }
    }
    TempDir dir{"history_bench_files"};
    std::vector<std::pair<std::string, Results>> all;
    {
        Target file{"SQLite", keep.empty() ? dir / "history.sqlite" : keep, nullptr};
        Target into{"SQLite", dir / "into.sqlite", nullptr};
        Results r;
        if (const int e = Bench(file, into, quick, &r)) return e;
        all.emplace_back("SQLite", std::move(r));
    }
    if (!pg.empty()) {
        ::setenv("VALVE_TEST_PG", pg.c_str(), 1);
        Target server{"PostgreSQL", "", std::make_unique<testserver::Database>()};
        Target into{"PostgreSQL", "", std::make_unique<testserver::Database>()};
        for (Target* t : {&server, &into}) {
            if (!t->db->error.empty()) {
                std::fprintf(stderr, "history-bench: %s\n", t->db->error.c_str());
                return 1;
            }
            t->path = t->db->Address();
        }
        Results r;
        if (const int e = Bench(server, into, quick, &r)) return e;
        all.emplace_back("PostgreSQL (local socket)", std::move(r));
    }
    std::printf("\n| figure |");
    for (const auto& [name, r] : all) std::printf(" %s |", name.c_str());
    std::printf("\n|---|");
    for (std::size_t i = 0; i < all.size(); ++i) std::printf("---|");
    std::printf("\n");
    for (const auto& [figure, value] : all.front().second) {
        std::printf("| %s |", figure.c_str());
        for (const auto& [name, r] : all) std::printf(" %s |", r.count(figure) ? r.at(figure).c_str() : "");
        std::printf("\n");
    }
    return 0;
}
