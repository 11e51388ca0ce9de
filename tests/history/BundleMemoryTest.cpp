// A bundle is written and read one run at a time: the peak memory (VmHWM)
// of exporting and importing a history eight times as large grows by no
// more than a few megabytes (a whole bundle built in memory grew with it:
// 3.36 GB for 100,000 runs). Outside the sanitizer build, whose allocator
// keeps freed memory.
#include <gtest/gtest.h>

#include <QSqlQuery>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "Exchange.h"
#include "HistoryStore.h"
#include "SyntheticRun.h"
#include "TempFiles.h"

namespace history {
namespace {

long long Status(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (!std::strncmp(line, key, std::strlen(key))) kb = std::atoll(line + std::strlen(key));
    std::fclose(f);
    return kb;
}

// The peak set back to what is held now; false where the kernel cannot.
bool ResetPeak() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

struct Peaks {
    long long exportKb = 0, importKb = 0, bundleBytes = 0;
};

// The growth of the peak over what was held before, exporting and importing
// a history of `runs` runs with their samples.
Peaks Measure(int runs) {
    TempDir dir{"history_memory"};
    Peaks p;
    std::string error;
    {
        HistoryStore s;
        EXPECT_TRUE(s.Open(dir / "a.sqlite", &error, "x")) << error;
        QSqlQuery q(s.Database());
        q.exec("PRAGMA synchronous = OFF");
        for (int n = 0; n < runs; ++n) {
            RunRecord r = testing::SyntheticRun(n % 2 ? "FV-101" : "FV-102", n, n % 300, 200);
            r.summaryJson = RunJson(r, {}).dump(2);
            EXPECT_EQ(s.SaveRun(r, "2026-06-01T12:00:00Z", &error), HistoryStore::Saved::Stored) << error;
        }
        std::FILE* out = std::fopen((dir / "all.bundle").c_str(), "w");
        EXPECT_TRUE(out);
        BundleCounts counts;
        EXPECT_TRUE(ResetPeak());
        const long long before = Status("VmRSS:");
        EXPECT_TRUE(WriteBundle(s, "", out, &counts, &error)) << error;
        p.exportKb = Status("VmHWM:") - before;
        std::fclose(out);
        EXPECT_EQ(counts.runs, static_cast<std::size_t>(runs));
    }
    struct stat st {};
    ::stat((dir / "all.bundle").c_str(), &st);
    p.bundleBytes = st.st_size;
    HistoryStore b;
    EXPECT_TRUE(b.Open(dir / "b.sqlite", &error, "x")) << error;
    ImportCounts n;
    EXPECT_TRUE(ResetPeak());
    const long long before = Status("VmRSS:");
    EXPECT_TRUE(ImportBundleFile(b, dir / "all.bundle", &n, &error)) << error;
    p.importKb = Status("VmHWM:") - before;
    EXPECT_EQ(n.runs, runs);
    return p;
}

TEST(BundleMemory, PeakStaysFlatWhateverTheNumberOfRuns) {
    if (!ResetPeak()) GTEST_SKIP() << "this kernel cannot reset the peak memory (/proc/self/clear_refs)";
    const Peaks small = Measure(150);
    const Peaks large = Measure(1200);
    std::printf("bundle of 150 runs: %lld bytes, peak +%lld kB export, +%lld kB import\n", small.bundleBytes,
                small.exportKb, small.importKb);
    std::printf("bundle of 1200 runs: %lld bytes, peak +%lld kB export, +%lld kB import\n", large.bundleBytes,
                large.exportKb, large.importKb);
    ASSERT_GT(large.bundleBytes, 7 * small.bundleBytes);
    // Eight times the runs: the bundle grows by many megabytes, the peak
    // by no more than SQLite's page cache and one run.
    const long long grown = (large.bundleBytes - small.bundleBytes) / 1024;
    EXPECT_LT(large.exportKb, small.exportKb + 6 * 1024) << "the bundle grew by " << grown << " kB";
    EXPECT_LT(large.importKb, small.importKb + 6 * 1024) << "the bundle grew by " << grown << " kB";
    EXPECT_GT(grown, 10 * 1024);
}

}  // namespace
}  // namespace history
