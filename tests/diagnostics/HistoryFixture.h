// A history of a few valves over two years, made through the store: each
// valve tested every nine days (routine), its figures drifting until the
// valve is serviced, when an as-found run, the maintenance event and an
// as-left run share the day and the figures start again from new. A dead
// band above 1.0 % fails. Used by the History tab's test and by the
// manual's picture of it.
#pragma once

#include <QDate>
#include <QString>
#include <string>
#include <vector>

#include "HistoryStore.h"
#include "SyntheticRun.h"

namespace diagnostics::testing {

struct FixtureValve {
    const char* tag;
    const char* description;
    int runs;           // how many runs
    int serviceEvery;   // a maintenance every that many runs
    const char* serviced;
};

inline const std::vector<FixtureValve>& FixtureValves() {
    static const std::vector<FixtureValve> valves = {
        {"FV-101", "Feed water control valve, boiler 1", 90, 30, "repacked"},
        {"FV-102", "Feed water control valve, boiler 2", 80, 27, "positioner calibrated"},
        {"LV-201", "Drum level", 70, 35, "positioner replaced"},
        {"PV-305", "Fuel gas pressure", 60, 24, "actuator serviced"},
    };
    return valves;
}

// The runs, valve by valve and oldest first; the maintenance events.
struct FixtureHistory {
    std::vector<history::RunRecord> runs;
    std::vector<history::MaintenanceEvent> events;
};

inline FixtureHistory MakeFixture() {
    FixtureHistory h;
    const char* operators[] = {"Li Wei", "Zhang Min", "Wang Fang"};
    long long n = 1;
    for (std::size_t v = 0; v < FixtureValves().size(); ++v) {
        const FixtureValve& fv = FixtureValves()[v];
        QDate day(2024, 9, 2 + static_cast<int>(v));
        int sinceService = 0;
        for (int i = 0; i < fv.runs; ++i, ++n) {
            const bool service = i > 0 && i % fv.serviceEvery == 0;
            auto make = [&](const char* label, int since, const char* time) {
                history::RunRecord r = history::testing::SyntheticRun(fv.tag, n, 0);
                r.startedUtc = (day.toString(Qt::ISODate) + QLatin1Char('T') + QLatin1String(time)).toStdString();
                r.label = label;
                r.operatorName = operators[(n + v) % 3];
                // Wear: the dead band and the times grow run by run.
                const double wear = since * (0.025 + 0.005 * v) + ((n * 7) % 5) * 0.01;
                r.deadBand.deadBandPct = 0.30 + wear;
                for (history::StepRow& s : r.steps) {
                    s.deadTimeMs = 120 + since * 4.0 + (n % 3) * 2;
                    s.t86Ms = 650 + since * 11.0 + s.index * 3 + (n % 4) * 5;
                    s.t63Ms = *s.t86Ms * 0.6;
                    s.t98Ms = *s.t86Ms * 1.6;
                }
                r.verdict = *r.deadBand.deadBandPct > 1.0 ? "failed" : "passed";
                h.runs.push_back(r);
            };
            if (service) {
                make("as-found", sinceService, "08:10:00Z");
                history::MaintenanceEvent e;
                e.tag = fv.tag;
                e.onDate = day.toString(Qt::ISODate).toStdString();
                e.what = fv.serviced;
                e.byWhom = operators[v % 3];
                h.events.push_back(e);
                sinceService = 0;
                ++n;
                make("as-left", sinceService, "15:40:00Z");
            } else {
                make("routine", sinceService, "09:30:00Z");
            }
            ++sinceService;
            day = day.addDays(9);
        }
    }
    return h;
}

// Makes the history at `path`; false with *error.
inline bool WriteFixture(const std::string& path, std::string* error) {
    const FixtureHistory h = MakeFixture();
    history::HistoryStore store;
    if (!store.Open(path, error, "20270101T000000Z")) return false;
    for (const FixtureValve& fv : FixtureValves())
        if (!store.AddValve({fv.tag, fv.description, "Unit 1", "", ""}, "2025-01-01T00:00:00Z", error)) return false;
    for (const history::RunRecord& r : h.runs)
        if (store.SaveRun(r, "2027-01-01T00:00:00Z", error) != history::HistoryStore::Saved::Stored) return false;
    for (history::MaintenanceEvent e : h.events)
        if (!store.AddEvent(&e, "2027-01-01T00:00:00Z", error)) return false;
    store.Close();
    return true;
}

}  // namespace diagnostics::testing
