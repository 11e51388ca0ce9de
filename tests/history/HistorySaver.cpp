// history-saver DB FIRST COUNT [TAG]: saves COUNT synthetic runs numbered
// from FIRST (8 steps, 8,000 samples each) into the history DB, one
// transaction each, printing "saved N" after each. Exit 0 when all were
// stored, 1 with the reason otherwise.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HistoryStore.h"
#include "SyntheticRun.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: history-saver DB FIRST COUNT [TAG]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    history::HistoryStore store;
    std::string error;
    if (!store.Open(argv[1], &error, "20260101T000000Z")) {
        std::fprintf(stderr, "history-saver: %s\n", error.c_str());
        return 1;
    }
    const long long first = std::atoll(argv[2]), count = std::atoll(argv[3]);
    const std::string tag = argc > 4 ? argv[4] : "FV-101";
    for (long long n = first; n < first + count; ++n) {
        const history::RunRecord r = history::testing::SyntheticRun(tag, n, static_cast<int>(n % 1000), 1000);
        if (store.SaveRun(r, "2026-06-01T00:00:00Z", &error) != history::HistoryStore::Saved::Stored) {
            std::fprintf(stderr, "history-saver: run %lld: %s\n", n, error.c_str());
            return 1;
        }
        std::printf("saved %lld\n", n);
        std::fflush(stdout);
    }
    return 0;
}
