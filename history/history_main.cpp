// positioner-history: each valve's runs in a database. Commands over the
// store (valve_history) with the shared command line (cli/), run folders
// brought in through the filing part (run_filing): listing,
// showing, trends (a table, or a chart drawn by the trend painter),
// maintenance events, corrections that never delete, the bundle and the
// spreadsheet exports, folders of earlier runs brought in, the check, and
// the runs owed to a history filed from their folders (sync).
#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CommandLine.h"
#include "Exchange.h"
#include "HistoryCheck.h"
#include "HistoryStore.h"
#include "ServerAddress.h"
#include "HistoryTime.h"
#include "OffscreenGui.h"
#include "OutputFile.h"
#include "OwedRuns.h"
#include "RunCheck.h"
#include "RunFolder.h"
#include "RunRows.h"
#include "TrendPlot.h"

namespace {

using Json = nlohmann::json;

constexpr const char* kProgram = "positioner-history";
constexpr int kExitFailed = 1;
constexpr int kExitUsage = cli::kExitUsage;
constexpr int kExitStillOwed = 4;  // sync: runs are still owed to a history

struct Options {
    std::string db;
    bool json = false;
    std::string tag, label, operatorName, plot, why, by, bundle, csv, jsonFile, date, what, note;
    std::string description, site, unit, notes;
    std::string runs;  // sync: the runs folder
    // NaN stands for "not given". Zero could not, because --point accepts 0 as a real operating
    // point. Test these with std::isnan, since a comparison with NAN using == is false even when
    // the value is NaN.
    double step = NAN, point = NAN;
    // words[0] is the command, so "trend FV-101 t63_ms" gives three words. main refuses an empty
    // list before UsageProblem and the command methods index into it.
    std::vector<std::string> words;  // the command and its arguments
};

// Prints the reason and returns the exit status, so callers can write "return Usage(...)" in one
// step. Failed works the same way with status 1. Both write to stderr, which leaves stdout to the
// table or the JSON.
int Usage(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
    return kExitUsage;
}

int Failed(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
    return kExitFailed;
}

// Text from the history (or a file brought in) made safe for a terminal:
// control characters and bytes that are not UTF-8 shown as '?', the rest
// (UTF-8 included) as it is. Everything printed from a history goes
// through it, run ids included.
std::string Shown(const std::string& text) { return history::Printable(text); }

// Formats the current time in UTC. The buffer holds 39 characters and the terminator, enough for
// the two formats used here: "2026-03-14T09:00:00Z" takes 20 and "20260314T090000Z" takes 16. A
// longer format needs a larger buffer. If gmtime_r fails, the result is empty.
std::string UtcNow(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[40] = "";
    if (gmtime_r(&now, &utc)) std::strftime(text, sizeof text, format, &utc);
    return text;
}

// Tries $USER first, then the account entry of the real user id, then falls back to text such as
// "uid 1000", so a correction or event has a name even where the account is not listed. An empty
// $USER counts as unset.
std::string WhoAmI() {
    if (const char* user = std::getenv("USER"); user && *user) return user;
    if (const passwd* pw = ::getpwuid(::getuid())) return pw->pw_name;
    return "uid " + std::to_string(::getuid());
}

// Reads the file as bytes, without newline conversion, and sets *text only on success. An empty
// file is a success with empty text: inserting nothing sets a fail flag on the string stream s,
// not on in, so the test below does not trip.
bool ReadFile(const std::string& path, std::string* text, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::stringstream s;
    s << in.rdbuf();
    if (in.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    *text = s.str();
    return true;
}

// Before any work: an output file that is a link, a device, a FIFO ... is
// bad usage; a folder that is not there fails.
int RefusedOutput(const std::string& path) {
    if (path.empty()) return 0;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return Failed("cannot write " + path + ": " + std::strerror(errno));
    const std::string why = cli::WholeFile(path).Check();
    return why.empty() ? 0 : Usage(why);
}

// An export written as it goes into a file of its own beside the target
// (0600, made new: a history's contents are its owner's), renamed over the
// target once whole; nothing is left of it when it fails.
class ExportFile {
public:
    explicit ExportFile(std::string path) : path_(std::move(path)) {}
    ~ExportFile() {
        if (file_) std::fclose(file_);
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }
    std::FILE* Open(std::string* error) {
        if (std::string why = cli::WholeFile(path_).Check(); !why.empty()) {
            *error = why;
            return nullptr;
        }
        std::string name = path_ + ".XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0 || !(file_ = ::fdopen(fd, "w"))) {
            *error = "cannot write " + path_ + ": " + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            return nullptr;
        }
        temp_ = name;
        return file_;
    }
    bool Finish(std::string* error) {
        const bool written = std::fflush(file_) == 0 && !std::ferror(file_) && ::fsync(::fileno(file_)) == 0;
        const int err = errno;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!written || !closed) {
            *error = "cannot write " + path_ + ": " + std::strerror(written ? errno : err);
            return false;
        }
        if (std::string why = cli::WholeFile(path_).Check(); !why.empty()) {
            *error = why;
            return false;
        }
        if (::rename(temp_.c_str(), path_.c_str()) != 0) {
            *error = "cannot write " + path_ + ": " + std::strerror(errno);
            return false;
        }
        temp_.clear();
        return true;
    }

private:
    std::string path_, temp_;
    std::FILE* file_ = nullptr;
};

bool WriteExport(const std::string& path, const std::string& bytes, std::string* error) {
    ExportFile file(path);
    std::FILE* out = file.Open(error);
    if (!out) return false;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    return file.Finish(error);
}

// Checks the path again although main did so through RefusedOutput, because the history has been
// opened and read in between and the path may have changed. Write returns 0 on success; another
// value goes to WriteError for the message.
bool WriteOut(const std::string& path, const std::string& bytes, std::string* error) {
    const cli::WholeFile file(path);
    if (std::string why = file.Check(); !why.empty()) {
        *error = why;
        return false;
    }
    if (const int e = file.Write(bytes)) {
        *error = file.WriteError(e);
        return false;
    }
    return true;
}

// Keeps "not measured" apart from a measured zero: an absent value gives "-", while 0 with two
// decimals gives "0.00".
std::string Fixed(const std::optional<double>& v, int decimals) {
    if (!v) return "-";
    char text[40];
    std::snprintf(text, sizeof text, "%.*f", decimals, *v);
    return text;
}

std::string Offset(const std::optional<int>& minutes) {
    if (!minutes) return "";
    char text[16];
    // The sign is printed from the original number and the hours and minutes from its absolute
    // value. Otherwise -30 would lose its sign, as -30 / 60 is 0; here it gives "-00:30", and -330
    // gives "-05:30".
    const int m = std::abs(*minutes);
    std::snprintf(text, sizeof text, "%c%02d:%02d", *minutes < 0 ? '-' : '+', m / 60, m % 60);
    return text;
}

// "2026-12-15 17:30 UTC" from "2026-12-15T17:30:00Z".
std::string When(const std::string& utc) {
    if (utc.size() < 16 || utc[10] != 'T') return Shown(utc);
    return Shown(utc.substr(0, 10) + " " + utc.substr(11, 5));
}

// The history's one rule for a tag (RunCheck): empty, or why not.
std::string TagProblem(const std::string& tag) { return history::TagProblem(tag); }

// JSON escapes control characters; bytes that are not UTF-8 are replaced.
void PrintJson(const Json& j) {
    std::printf("%s\n", j.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

// What is wrong with the command's words and options, before the history is opened.
std::string UsageProblem(const Options& o) {
    const std::string& c = o.words[0];
    const std::size_t n = o.words.size();
    if ((c == "valves" || c == "check" || c == "sync" || c == "migrate") && n != 1) return c + " takes no arguments";
    if (c != "sync" && !o.runs.empty()) return "--runs is for sync";
    if ((c == "valve" || c == "runs" || c == "event") && n != 2) return c + " needs one TAG";
    if (c == "valve" || c == "runs" || c == "event")
        if (std::string why = TagProblem(o.words[1]); !why.empty()) return why;
    if (c == "show" && n != 2) return "show needs one RUN-ID";
    if (c == "trend") {
        if (n != 3) return "trend needs a TAG and a FIGURE";
        const history::FigureInfo* f = history::FindFigure(o.words[2]);
        if (!f) {
            std::string known;
            for (const auto& k : history::Figures()) known += (known.empty() ? "" : ", ") + std::string(k.key);
            return "no figure '" + cli::Printable(o.words[2]) + "'; the figures: " + known;
        }
        if (!f->perStep && (!std::isnan(o.step) || !std::isnan(o.point)))
            return std::string("--step and --point narrow a step's figure; ") + f->key + " is one per run";
    }
    if (c == "event" && (o.date.empty() || o.what.empty())) return "event needs --date and --what";
    if (c == "move" && n != 3) return "move needs a RUN-ID and a TAG";
    if (c == "move")
        if (std::string why = TagProblem(o.words[2]); !why.empty()) return why;
    if (c == "invalidate" && n != 2) return "invalidate needs a RUN-ID";
    if ((c == "move" || c == "invalidate") && o.why.empty()) return c + " needs --why";
    if (c == "export") {
        if (n > 2) return "export takes at most one TAG";
        if (!o.bundle.empty() + !o.csv.empty() + !o.jsonFile.empty() != 1)
            return "export needs one of --bundle FILE, --csv FILE, --json FILE";
        if (n == 1 && o.bundle.empty()) return "export --csv and --json need a TAG";
    }
    if (c == "import") {
        if (!o.bundle.empty() && n > 1) return "import --bundle takes no folders";
        if (o.bundle.empty() && n < 2) return "import needs --bundle FILE or run folders";
        if (!o.tag.empty())
            if (std::string why = TagProblem(o.tag); !why.empty()) return "--tag: " + why;
    }
    return {};
}

// ---------------------------------------------------------------------------

struct HistoryCommand {  // one command: its options and the history it works on
    // main fills o through a reference before it calls a method. Open must succeed before a
    // command method is called, as they all use store. The methods return the exit status of the
    // program and have already printed their result or error.
    Options o;
    history::HistoryStore store;
    // Taken once, when the object is made, so everything one command stores carries the same time,
    // such as the runs of several folders imported together.
    std::string now = UtcNow("%Y-%m-%dT%H:%M:%SZ");

    // The first of --db, $VALVE_HISTORY_DB and the default path wins. An empty variable counts as
    // unset.
    std::string Path() const {
        if (!o.db.empty()) return o.db;
        if (const char* env = std::getenv("VALVE_HISTORY_DB"); env && *env) return env;
        return history::DefaultPath();
    }

    bool created = false;  // this command made the history

    // create: a missing history is made (commands that add something);
    // write: the command changes the history (else it is only read, and a
    // history that cannot be written is still read, as it is).
    int Open(bool create, bool write) {
        const std::string path = Path();
        struct stat st {};
        // A server's history is made by migrate alone (the store says so).
        const bool missing = !history::IsServerAddress(path) && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
        if (!create && missing)
            return Failed("no history at " + path + " (nothing stored yet; --db or VALVE_HISTORY_DB name another)");
        std::string error;
        const auto access = write ? history::HistoryStore::Access::Write : history::HistoryStore::Access::Read;
        if (!store.Open(path, &error, UtcNow("%Y%m%dT%H%M%SZ"), history::HistoryStore::Migrations(), access))
            return Failed(error);
        created = missing;
        if (!store.LastBackup().empty())
            std::fprintf(stderr, "%s: the history was brought to schema version %d; the earlier file is kept as %s\n",
                         kProgram, store.SchemaVersion(), store.LastBackup().c_str());
        return 0;
    }

    // migrate: the schema made or brought to this program's version. On a
    // server this is the administrator's command (programs never change the
    // schema there); a file is made or upgraded as by any command that
    // writes, its earlier version kept beside it.
    int Migrate() {
        const std::string path = Path();
        std::string error;
        const int before = [&] {
            history::HistoryStore look;
            std::string ignored;
            return look.Open(path, &ignored, "", history::HistoryStore::Migrations(),
                             history::HistoryStore::Access::Inspect)
                       ? look.SchemaVersion()
                       : -1;
        }();
        if (!store.Open(path, &error, UtcNow("%Y%m%dT%H%M%SZ"), history::HistoryStore::Migrations(),
                        history::HistoryStore::Access::Migrate))
            return Failed(error);
        if (!store.LastBackup().empty())
            std::fprintf(stderr, "%s: the earlier file is kept as %s\n", kProgram, store.LastBackup().c_str());
        const int now = store.SchemaVersion();
        if (o.json)
            PrintJson({{"path", store.Path()}, {"schema_version", now}, {"changed", before != now}});
        else if (before == now)
            std::printf("%s: schema version %d already; nothing to do\n", Shown(store.Path()).c_str(), now);
        else
            std::printf("%s: brought to schema version %d\n", Shown(store.Path()).c_str(), now);
        return 0;
    }

    std::string Who() const { return o.by.empty() ? WhoAmI() : o.by; }

    // A history this command made and stored nothing in is not left behind.
    void ForgetIfEmpty() {
        if (!created) return;
        std::string error;
        if (!store.Valves(&error).empty() || !error.empty()) return;
        const std::string path = store.Path();
        store.Close();
        for (const char* end : {"", "-wal", "-shm"}) ::unlink((path + end).c_str());
    }

    int Valves() {
        std::string error;
        const auto valves = store.Valves(&error);
        if (!error.empty()) return Failed(error);
        // RunCounts gets the same list, and its result is read by the same index: counts[i]
        // belongs to valves[i], with the runs first and the invalid ones second. Sorting or
        // filtering valves after this line would pair tags with the wrong counts.
        const auto counts = store.RunCounts(valves);
        if (o.json) {
            Json out = Json::array();
            for (std::size_t i = 0; i < valves.size(); ++i)
                out.push_back({{"tag", valves[i].tag},
                               {"description", valves[i].description},
                               {"site", valves[i].site},
                               {"unit", valves[i].unit},
                               {"notes", valves[i].notes},
                               {"runs", counts[i].first},
                               {"invalid_runs", counts[i].second}});
            PrintJson(out);
            return 0;
        }
        std::printf("%-16s %6s %8s  %s\n", "tag", "runs", "invalid", "description / site / unit");
        for (std::size_t i = 0; i < valves.size(); ++i) {
            const auto& v = valves[i];
            // Joins the texts that are present and puts " / " only between them. With description
            // "Feed water", no site and unit "U2" the result is "Feed water / U2", without a
            // double slash.
            std::string where = v.description;
            for (const std::string* s : {&v.site, &v.unit})
                if (!s->empty()) where += (where.empty() ? "" : " / ") + *s;
            std::printf("%-16s %6d %8d  %s\n", Shown(v.tag).c_str(), counts[i].first, counts[i].second,
                        Shown(where).c_str());
        }
        return 0;
    }

    int Valve() {
        if (o.words.size() != 2) return Usage("valve needs one TAG");
        const std::string& tag = o.words[1];
        if (std::string why = TagProblem(tag); !why.empty()) return Usage(why);
        std::string error;
        auto found = store.FindValve(tag, &error);
        if (!found) {
            if (!store.AddValve({tag, "", "", "", ""}, now, &error)) return Failed(error);
            found = history::Valve{tag, "", "", "", ""};
        }
        history::Valve v = *found;
        if (!o.description.empty()) v.description = o.description;
        if (!o.site.empty()) v.site = o.site;
        if (!o.unit.empty()) v.unit = o.unit;
        if (!o.notes.empty()) v.notes = o.notes;
        if (!store.UpdateValve(v, &error)) return Failed(error);
        if (o.json) PrintJson({{"tag", v.tag}, {"description", v.description}, {"site", v.site}, {"unit", v.unit},
                               {"notes", v.notes}});
        else std::printf("%s: %s\n", Shown(v.tag).c_str(), Shown(v.description).c_str());
        return 0;
    }

    int Runs() {
        if (o.words.size() != 2) return Usage("runs needs one TAG");
        std::string error;
        if (!store.FindValve(o.words[1], &error)) return Failed(error);
        const auto runs = store.Runs(o.words[1], &error);
        if (!error.empty()) return Failed(error);
        if (o.json) {
            Json out = Json::array();
            for (const auto& r : runs)
                out.push_back({{"run_id", r.runId},
                               {"started_utc", r.startedUtc},
                               {"utc_offset_min", r.utcOffsetMin ? Json(*r.utcOffsetMin) : Json(nullptr)},
                               {"label", r.label},
                               {"outcome", r.outcome},
                               {"verdict", r.verdict.empty() ? Json(nullptr) : Json(r.verdict)},
                               {"operator", r.operatorName},
                               {"steps", r.steps},
                               {"dead_band_pct", r.deadBandPct ? Json(*r.deadBandPct) : Json(nullptr)},
                               {"invalid", r.invalid}});
            PrintJson(out);
            return 0;
        }
        std::printf("%-36s  %-20s %-9s %-11s %-7s %5s %9s  %s\n", "run id", "started (UTC)", "label", "outcome",
                    "verdict", "steps", "dead band", "operator");
        for (const auto& r : runs)
            std::printf("%-36s  %-20s %-9s %-11s %-7s %5d %9s  %s%s\n", Shown(r.runId).c_str(), When(r.startedUtc).c_str(),
                        Shown(r.label).c_str(), Shown(r.outcome).c_str(), r.verdict.empty() ? "-" : Shown(r.verdict).c_str(), r.steps,
                        (Fixed(r.deadBandPct, 2) + (r.deadBandPct ? " %" : "")).c_str(), Shown(r.operatorName).c_str(),
                        r.invalid ? "  INVALID" : "");
        return 0;
    }

    // Turns the id as typed, which may be only its first characters, into the full stored id. An
    // empty result means failure, with the reason in *error. Show and Correct go on with the full
    // id, so their output names the run unambiguously.
    std::string RunId(const std::string& given, std::string* error) { return store.ResolveRunId(given, error); }

    int Show() {
        if (o.words.size() != 2) return Usage("show needs one RUN-ID");
        std::string error;
        const std::string id = RunId(o.words[1], &error);
        if (id.empty()) return Failed(error);
        const auto r = store.ReadRun(id, false, &error);
        if (!r) return Failed(error);
        const auto corrections = store.Corrections(id, &error);
        if (o.json) {
            PrintJson(history::RunJson(*r, corrections));
            return 0;
        }
        std::printf("run %s of %s%s\n", Shown(r->runId).c_str(), Shown(r->tag).c_str(), r->invalid ? "  (INVALID)" : "");
        std::printf("started %s UTC%s%s, label %s, outcome %s, verdict %s\n", Shown(When(r->startedUtc)).c_str(),
                    r->utcOffsetMin ? " (local offset " : "", r->utcOffsetMin ? (Offset(r->utcOffsetMin) + ")").c_str() : "",
                    Shown(r->label).c_str(), Shown(r->outcome).c_str(), r->verdict.empty() ? "-" : Shown(r->verdict).c_str());
        std::printf("operator %s, computer %s, device %s, station %s, %s\n", Shown(r->operatorName).c_str(),
                    Shown(r->computer).c_str(), Shown(r->device).c_str(),
                    r->station ? std::to_string(*r->station).c_str() : "-", Shown(r->lineFormat).c_str());
        std::printf("program %s, summary schema %d, %lld samples, stored %s\n",
                    r->programVersion.empty() ? "-" : Shown(r->programVersion).c_str(), r->summarySchema, r->sampleCount,
                    When(r->storedUtc).c_str());
        if (!r->note.empty()) std::printf("note: %s\n", Shown(r->note).c_str());
        if (!r->steps.empty()) {
            std::printf("\n %3s %7s %5s %7s %8s %8s %8s %8s %7s %6s %9s\n", "#", "step %", "dir", "point %", "dead ms",
                        "T63 ms", "T86 ms", "T98 ms", "over %", "gain", "settle ms");
            for (const auto& s : r->steps) {
                auto time = [&s](const std::optional<double>& v, const char* key) {
                    std::string t = Fixed(v, 0);
                    if (v && s.flagged.find(key) != std::string::npos) t += "*";
                    return t;
                };
                std::printf(" %3d %7.1f %5s %7.1f %8s %8s %8s %8s %7s %6s %9s\n", s.index, s.sizePct,
                            Shown(s.direction).c_str(), s.pointPct, time(s.deadTimeMs, "dead_time_ms").c_str(),
                            time(s.t63Ms, "t63_ms").c_str(), time(s.t86Ms, "t86_ms").c_str(),
                            time(s.t98Ms, "t98_ms").c_str(), Fixed(s.overshootPct, 1).c_str(),
                            Fixed(s.travelGain, 2).c_str(), Fixed(s.settlingMs, 0).c_str());
            }
            for (const auto& s : r->steps)
                if (!s.reason.empty()) std::printf("  step %d: %s\n", s.index, Shown(s.reason).c_str());
            std::printf("  (* found next to a gap in the samples; - not measured)\n");
        }
        if (r->deadBand.tested)
            std::printf("\ndead-band search: %s\n",
                        r->deadBand.found ? (Fixed(r->deadBand.deadBandPct, 2) + " % (reversal at " +
                                             Fixed(r->deadBand.reversalAtPct, 1) + " %)").c_str()
                                          : "not found");
        if (r->ramp.present) {
            std::printf("\nramp: hysteresis + dead band %s %%, dead band %s %%, linearity %s %%, gain %s, resolution %s %%\n",
                        Fixed(r->ramp.hysteresisDeadBandPct, 2).c_str(), Fixed(r->ramp.deadBandPct, 2).c_str(),
                        Fixed(r->ramp.linearityPct, 2).c_str(), Fixed(r->ramp.travelGain, 3).c_str(),
                        Fixed(r->ramp.resolutionPct, 2).c_str());
            if (!r->ramp.notMeasured.empty()) std::printf("  not measured: %s\n", Shown(r->ramp.notMeasured).c_str());
        }
        if (!corrections.empty()) {
            std::printf("\ncorrections:\n");
            for (const auto& c : corrections) {
                if (c.kind == "move")
                    std::printf("  %s  moved from %s to %s by %s: %s\n", When(c.atUtc).c_str(), Shown(c.fromTag).c_str(),
                                Shown(c.toTag).c_str(), Shown(c.who).c_str(), Shown(c.why).c_str());
                else
                    std::printf("  %s  marked invalid by %s: %s\n", When(c.atUtc).c_str(), Shown(c.who).c_str(),
                                Shown(c.why).c_str());
            }
        }
        return 0;
    }

    int Trend() {
        if (o.words.size() != 3) return Usage("trend needs a TAG and a FIGURE");
        const std::string& tag = o.words[1];
        const history::FigureInfo* f = history::FindFigure(o.words[2]);
        if (!f) {
            std::string known;
            for (const auto& k : history::Figures()) known += (known.empty() ? "" : ", ") + std::string(k.key);
            return Usage("no figure '" + cli::Printable(o.words[2]) + "'; the figures: " + known);
        }
        if (!f->perStep && (!std::isnan(o.step) || !std::isnan(o.point)))
            return Usage(std::string("--step and --point narrow a step's figure; ") + f->key + " is one per run");
        std::optional<double> step, point;
        if (!std::isnan(o.step)) step = o.step;
        if (!std::isnan(o.point)) point = o.point;
        std::string error;
        if (!store.FindValve(tag, &error)) return Failed(error);
        const auto points = store.Trend(tag, *f, step, point, &error);
        if (!error.empty()) return Failed(error);
        if (!o.plot.empty()) {
            history::TrendChart chart;
            chart.title = tag + "   " + f->key;
            if (step) chart.title += "   steps of " + Fixed(step, 1) + " %";
            if (point) chart.title += "   at " + Fixed(point, 1) + " %";
            chart.figure = f->key;
            chart.unit = f->unit;
            chart.points = points;
            steptest::EnsureGuiApplication();
            const QByteArray png = history::TrendPng(chart, 1000, 560);
            if (png.isEmpty()) return Failed(o.plot + ": the chart could not be drawn");
            if (!WriteOut(o.plot, png.toStdString(), &error)) return Failed(error);
        }
        if (o.json) {
            Json out = {{"tag", tag}, {"figure", f->key}, {"unit", f->unit},
                        {"step_pct", step ? Json(*step) : Json(nullptr)}, {"point_pct", point ? Json(*point) : Json(nullptr)}};
            Json list = Json::array();
            for (const auto& p : points) {
                if (!p.event.empty()) list.push_back({{"at", p.atUtc}, {"event", p.event}});
                else
                    list.push_back({{"at", p.atUtc},
                                    {"run_id", p.runId},
                                    {"label", p.label},
                                    {"value", p.value ? Json(*p.value) : Json(nullptr)},
                                    {"steps", p.steps}});
            }
            out["points"] = std::move(list);
            PrintJson(out);
            return 0;
        }
        std::printf("%s %s%s over its valid runs, maintenance marked\n", Shown(tag).c_str(), f->key,
                    *f->unit ? (std::string(" (") + f->unit + ")").c_str() : "");
        for (const auto& p : points) {
            if (!p.event.empty()) {
                std::printf("%-16s  ** %s\n", When(p.atUtc).c_str(), Shown(p.event).c_str());
                continue;
            }
            std::printf("%-16s  %-36s %-9s %10s", When(p.atUtc).c_str(), Shown(p.runId).c_str(), Shown(p.label).c_str(),
                        Fixed(p.value, f->perStep && std::string(f->unit) == "ms" ? 0 : 3).c_str());
            if (f->perStep) std::printf("  (%d step%s)", p.steps, p.steps == 1 ? "" : "s");
            std::printf("\n");
        }
        return 0;
    }

    int Event() {
        if (o.words.size() != 2) return Usage("event needs one TAG");
        if (std::string why = TagProblem(o.words[1]); !why.empty()) return Usage(why);
        if (o.date.empty() || o.what.empty()) return Usage("event needs --date and --what");
        history::MaintenanceEvent e;
        e.tag = o.words[1];
        e.onDate = o.date;
        e.what = o.what;
        e.byWhom = o.by.empty() ? WhoAmI() : o.by;
        e.note = o.note;
        std::string error;
        if (!store.AddEvent(&e, now, &error)) return Failed(error);
        if (o.json) PrintJson({{"tag", e.tag}, {"date", e.onDate}, {"what", e.what}, {"by", e.byWhom}, {"note", e.note}});
        else std::printf("%s: %s %s (%s)\n", Shown(e.tag).c_str(), e.onDate.c_str(), Shown(e.what).c_str(),
                         Shown(e.byWhom).c_str());
        return 0;
    }

    int Correct(bool move) {
        if (o.words.size() != (move ? 3u : 2u)) return Usage(move ? "move needs a RUN-ID and a TAG" : "invalidate needs a RUN-ID");
        if (o.why.empty()) return Usage(std::string(move ? "move" : "invalidate") + " needs --why");
        if (move)
            if (std::string why = TagProblem(o.words[2]); !why.empty()) return Usage(why);
        std::string error;
        const std::string id = RunId(o.words[1], &error);
        if (id.empty()) return Failed(error);
        const bool done = move ? store.MoveRun(id, o.words[2], Who(), now, o.why, &error)
                               : store.InvalidateRun(id, Who(), now, o.why, &error);
        if (!done) return Failed(error);
        if (o.json) PrintJson({{"run_id", id}, {"kind", move ? "move" : "invalidate"}, {"who", Who()}, {"at_utc", now},
                               {"why", o.why}, {"to_tag", move ? Json(o.words[2]) : Json(nullptr)}});
        else if (move) std::printf("run %s is now %s's (%s)\n", Shown(id).c_str(), Shown(o.words[2]).c_str(), Shown(o.why).c_str());
        else std::printf("run %s is marked invalid (%s)\n", Shown(id).c_str(), Shown(o.why).c_str());
        return 0;
    }

    int Export() {
        if (o.words.size() > 2) return Usage("export takes at most one TAG");
        const std::string tag = o.words.size() == 2 ? o.words[1] : "";
        const int outputs = !o.bundle.empty() + !o.csv.empty() + !o.jsonFile.empty();
        if (outputs != 1) return Usage("export needs one of --bundle FILE, --csv FILE, --json FILE");
        if (tag.empty() && o.bundle.empty()) return Usage("export --csv and --json need a TAG");
        std::string error, bytes;
        if (!o.bundle.empty()) {
            ExportFile file(o.bundle);
            std::FILE* out = file.Open(&error);
            if (!out) return Failed(error);
            history::BundleCounts n;
            if (!history::WriteBundle(store, tag, out, &n, &error) || !file.Finish(&error)) return Failed(error);
            if (!o.json)
                std::printf("%zu valve(s), %zu run(s), %zu event(s), %zu correction(s) written to %s\n", n.valves,
                            n.runs, n.events, n.corrections, o.bundle.c_str());
            else PrintJson({{"file", o.bundle}, {"valves", n.valves}, {"runs", n.runs}, {"events", n.events},
                            {"corrections", n.corrections}});
            return 0;
        }
        const std::string& file = o.csv.empty() ? o.jsonFile : o.csv;
        if (!o.csv.empty()) {
            if (!history::ExportCsv(store, tag, &bytes, &error)) return Failed(error);
        } else {
            Json j;
            if (!history::ExportJson(store, tag, &j, &error)) return Failed(error);
            bytes = j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
        }
        if (!WriteExport(file, bytes, &error)) return Failed(error);
        if (o.json) PrintJson({{"file", file}, {"tag", tag}});
        else std::printf("%s's runs written to %s\n", Shown(tag).c_str(), file.c_str());
        return 0;
    }

    int ImportBundle() {
        if (o.words.size() != 1) return Usage("import --bundle takes no folders");
        std::string text, error;
        struct stat st {};
        if (::stat(o.bundle.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return Failed(o.bundle + " is a folder, not a bundle (import run folders as: import DIR...)");
        if (::access(o.bundle.c_str(), R_OK) != 0) return Failed("cannot read " + o.bundle + ": " + std::strerror(errno));
        history::ImportCounts n;
        if (!history::ImportBundleFile(store, o.bundle, &n, &error))
            return Failed(o.bundle + ": " + Shown(error) + "; nothing imported");
        if (o.json) PrintJson({{"valves", n.valves}, {"events", n.events}, {"runs", n.runs},
                               {"runs_known", n.runsKnown}, {"corrections", n.corrections}});
        else std::printf("imported %d valve(s), %d event(s), %d run(s), %d correction(s); %d run(s) were there already\n",
                         n.valves, n.events, n.runs, n.corrections, n.runsKnown);
        return 0;
    }

    int ImportFolders() {
        if (o.words.size() < 2) return Usage("import needs --bundle FILE or run folders");
        int failed = 0;
        Json report = Json::array();
        for (std::size_t i = 1; i < o.words.size(); ++i) {
            const std::string& dir = o.words[i];
            std::string summary, samples, error;
            history::RunRecord r;
            auto fail = [&](const std::string& why) {
                ++failed;
                std::fprintf(stderr, "%s: %s: %s\n", kProgram, dir.c_str(), why.c_str());
                report.push_back({{"folder", dir}, {"error", why}});
            };
            if (!ReadFile(dir + "/summary.json", &summary, &error)) {
                fail(error);
                continue;
            }
            struct stat st {};
            if (::stat((dir + "/samples.csv").c_str(), &st) == 0 && !ReadFile(dir + "/samples.csv", &samples, &error)) {
                fail(error);
                continue;
            }
            if (!filing::RowsOfSummary(summary, samples, &r, &error)) {
                fail("summary.json: " + error);
                continue;
            }
            if (!o.tag.empty()) r.tag = o.tag;
            if (r.tag.empty()) {
                fail("the summary names no valve: give --tag");
                continue;
            }
            if (!o.label.empty()) r.label = o.label;
            if (!o.operatorName.empty()) r.operatorName = o.operatorName;
            char real[PATH_MAX];
            r.source = ::realpath(dir.c_str(), real) ? real : dir;
            const auto saved = store.SaveRun(r, now, &error);
            if (saved == history::HistoryStore::Saved::Failed) {
                fail(error);
                continue;
            }
            const bool known = saved == history::HistoryStore::Saved::AlreadyStored;
            if (!known) {
                report.push_back({{"folder", dir}, {"run_id", r.runId}, {"tag", r.tag}, {"stored", true}});
                if (!o.json)
                    std::printf("%s: run %s of %s stored\n", Shown(dir).c_str(), Shown(r.runId).c_str(),
                                Shown(r.tag).c_str());
                continue;
            }
            // Stored already: said as it is stored, and what was given and
            // not applied is said too (a correction changes a stored run).
            const auto stored = store.ReadRun(r.runId, false, &error);
            const std::string tag = stored ? stored->tag : r.tag, label = stored ? stored->label : r.label;
            std::string ignored;
            if (!o.tag.empty() && o.tag != tag) ignored += " --tag " + Shown(o.tag);
            if (!o.label.empty() && o.label != label) ignored += " --label " + o.label;
            report.push_back({{"folder", dir}, {"run_id", r.runId}, {"tag", tag}, {"label", label}, {"stored", false},
                              {"not_applied", ignored.empty() ? Json(nullptr) : Json(ignored.substr(1))}});
            if (!o.json) {
                std::printf("%s: run %s was stored already, as %s's %s run\n", Shown(dir).c_str(), Shown(r.runId).c_str(),
                            Shown(tag).c_str(), label.c_str());
                if (!ignored.empty())
                    std::printf("%s:%s not applied to a stored run (move RUN-ID TAG --why changes its valve)\n",
                                Shown(dir).c_str(), ignored.c_str());
            }
        }
        if (o.json) PrintJson(report);
        return failed ? kExitFailed : 0;
    }

    // The runs owed to a history (not filed when they ended) filed from
    // their folders; each said in a line, then the total.
    int Sync() {
        std::string root = o.runs;
        if (root.empty()) {
            root = steptest::FindRunsRoot().path;
        } else {
            struct stat st {};
            if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return Usage("--runs " + root + ": " + (::stat(root.c_str(), &st) != 0 ? std::strerror(errno) : "not a folder"));
        }
        const std::string db = Path();
        const std::vector<filing::Synced> runs =
            filing::SyncOwedRuns(filing::FindOwedRuns(root), db, !o.db.empty(), now);
        int filed = 0, known = 0, owed = 0;
        Json report = Json::array();
        for (const filing::Synced& r : runs) {
            using R = filing::Synced::Result;
            const std::string folder = Shown(r.folder), id = Shown(r.runId), tag = Shown(r.tag);
            const std::string owedTo = Shown(r.owedTo), why = Shown(r.why);
            const bool elsewhere = !r.owedTo.empty() && !filing::SameHistory(r.owedTo, db);
            const char* result = "";
            switch (r.result) {
            case R::Stored:
                ++filed;
                result = "filed";
                if (!o.json)
                    std::printf("filed: run %s of %s from %s in the history %s%s\n", id.c_str(), tag.c_str(),
                                folder.c_str(), db.c_str(), elsewhere ? (" (it was owed to " + owedTo + ")").c_str() : "");
                break;
            case R::AlreadyStored:
                ++known;
                result = "already_stored";
                if (!o.json)
                    std::printf("already stored: run %s of %s from %s in the history %s: nothing changed\n", id.c_str(),
                                tag.c_str(), folder.c_str(), db.c_str());
                break;
            case R::Held:
                ++owed;
                result = "held";
                if (!o.json)
                    std::printf("held: %s is a run a program is still making: left, still owed\n", folder.c_str());
                break;
            case R::OtherHistory:
                ++owed;
                result = "other_history";
                if (!o.json)
                    std::printf("left: run %s in %s is owed to the history %s, not to %s (--db %s files it there)\n",
                                id.c_str(), folder.c_str(), owedTo.c_str(), db.c_str(), owedTo.c_str());
                break;
            case R::Unreadable:
                ++owed;
                result = "unreadable";
                if (!o.json) std::printf("not filed: %s: %s; left as it is, still owed\n", folder.c_str(), why.c_str());
                break;
            case R::NotFiled:
                ++owed;
                result = "not_filed";
                if (!o.json)
                    std::printf("not filed: run %s from %s: %s; still owed\n", id.c_str(), folder.c_str(), why.c_str());
                break;
            }
            if (!r.leftover.empty())
                std::fprintf(stderr, "%s: %s (the run is stored: the next sync says so)\n", kProgram, r.leftover.c_str());
            report.push_back({{"folder", r.folder},
                              {"run_id", r.runId.empty() ? Json(nullptr) : Json(r.runId)},
                              {"tag", r.tag.empty() ? Json(nullptr) : Json(r.tag)},
                              {"result", result},
                              {"owed_to", r.owedTo.empty() ? Json(nullptr) : Json(r.owedTo)},
                              {"why", r.why.empty() ? Json(nullptr) : Json(r.why)}});
        }
        if (o.json) {
            PrintJson({{"runs_folder", root}, {"history", db}, {"runs", report}, {"filed", filed},
                       {"already_stored", known}, {"still_owed", owed}});
        } else if (runs.empty()) {
            std::printf("no run in %s is owed to a history\n", Shown(root).c_str());
        } else {
            std::printf("%d run(s) filed, %d already stored, %d still owed\n", filed, known, owed);
        }
        std::fflush(stdout);
        return owed ? kExitStillOwed : 0;
    }

    int Check() {
        std::string error;
        const auto faults = filing::CheckHistory(store, &error);
        if (!error.empty()) return Failed(error);
        if (o.json) {
            PrintJson({{"path", store.Path()}, {"schema_version", store.SchemaVersion()},
                       {"program_schema_version", history::HistoryStore::kSchemaVersion}, {"ok", faults.empty()},
                       {"faults", faults}});
        } else {
            std::printf("%s: schema version %d (this program's: %d)%s\n", store.Path().c_str(), store.SchemaVersion(),
                        history::HistoryStore::kSchemaVersion, store.ReadOnly() ? ", read as it is (it cannot be written here)" : "");
            if (faults.empty()) std::printf("integrity: ok\n");
            for (const auto& f : faults) std::printf("fault: %s\n", Shown(f).c_str());
        }
        return faults.empty() ? 0 : kExitFailed;
    }
};

const char* const kCommands =
    "Commands:\n"
    "  valves                         the valves with their runs\n"
    "  valve TAG                      add a valve or describe it (--description, --site, --unit, --notes)\n"
    "  runs TAG                       a valve's runs, oldest first\n"
    "  show RUN-ID                    a run's figures and corrections (the id's first characters do)\n"
    "  trend TAG FIGURE               a figure over the valve's valid runs, maintenance marked\n"
    "                                 (--step SIZE, --point PCT for a step's figure; --plot FILE.png)\n"
    "  event TAG --date D --what W    a maintenance event (--by NAME, --note TEXT)\n"
    "  move RUN-ID TAG --why TEXT     the run belongs to another valve (a mistyped tag)\n"
    "  invalidate RUN-ID --why TEXT   the run is left out of trends (a botched run)\n"
    "  export [TAG] --bundle FILE     everything (or one valve) to move to another history\n"
    "  export TAG --csv FILE          a valve's runs for a spreadsheet (--json FILE: as JSON)\n"
    "  import --bundle FILE           a bundle brought in; runs already there are kept\n"
    "  import DIR... [--tag T]        run folders of positioner-steptest brought in\n"
    "  check                          the history's integrity and schema version\n"
    "  migrate                        make the history or bring it to this program's schema version\n"
    "                                 (on a PostgreSQL server: whoever administers the database)\n"
    "  sync [--runs DIR]              the runs owed to the history (not filed when they ended) filed\n"
    "                                 from their folders; runs a program still holds are left\n"
    "\n"
    "Figures: dead_time_ms t63_ms t86_ms t98_ms overshoot_pct travel_gain settling_ms (per step);\n"
    "dead_band_pct (the dead-band search); hysteresis_dead_band_pct ramp.dead_band_pct linearity_pct\n"
    "ramp.travel_gain resolution_pct (the ramp).\n"
    "The history: --db PATH, else $VALVE_HISTORY_DB, else $XDG_DATA_HOME/valve-console/history.sqlite;\n"
    "an SQLite file, or a PostgreSQL server: postgresql://HOST[:PORT]/DB[?...], service=NAME or libpq's\n"
    "keywords (a password in ~/.pgpass, PGPASSFILE or a service file, never in the address).\n"
    "Exit status: 0 done, 1 failed (named), 2 bad usage; sync: 4 when runs are still owed.\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    HistoryCommand s;
    Options& o = s.o;
    cli::CommandLine cl(kProgram, "positioner-history [--db PATH] [--json] COMMAND [ARGUMENT...] [OPTION...]",
                        "Each valve's step-test runs in a database: lists, figures, trends, corrections.");
    auto text = [&cl](const char* name, const char* value, const char* help, std::string* target) {
        cl.Text(name, value, help, target, "expects text");
    };
    cl.Group("The history");
    text("--db", "PATH", "the history: a file or a PostgreSQL address (else $VALVE_HISTORY_DB, else the default)",
         &o.db);
    cl.Flag("--json", &o.json, "print JSON for scripts (with export: --json FILE writes one)");
    cl.Group("Runs and valves");
    text("--tag", "TAG", "import: the valve of the folders' runs", &o.tag);
    cl.Value("--label", "LABEL", "import: as-found, as-left or routine", [&o](const std::string& v) -> std::string {
        if (v != "as-found" && v != "as-left" && v != "routine") return "expects as-found, as-left or routine";
        o.label = v;
        return {};
    });
    text("--operator", "NAME", "import: who made the runs", &o.operatorName);
    text("--description", "TEXT", "valve: what the valve is", &o.description);
    text("--site", "TEXT", "valve: the site", &o.site);
    text("--unit", "TEXT", "valve: the plant unit", &o.unit);
    text("--notes", "TEXT", "valve: notes", &o.notes);
    cl.Group("Trends");
    cl.Decimal("--step", "SIZE", "trend: steps of this size (%) only", &o.step, 0.1, 100, "expects 0.1 to 100");
    cl.Decimal("--point", "PCT", "trend: steps at this operating point (%) only", &o.point, 0, 100, "expects 0 to 100");
    text("--plot", "FILE", "trend: the chart as PNG", &o.plot);
    cl.Group("Events and corrections");
    cl.Value("--date", "DATE", "event: the day (2026-03-14)", [&o](const std::string& v) -> std::string {
        if (!history::DayProblem(v).empty()) return "expects a day that exists, 2026-03-14 (or a UTC time 2026-03-14T09:00:00Z)";
        o.date = v;
        return {};
    });
    text("--what", "TEXT", "event: what was done (repacked, positioner replaced ...)", &o.what);
    text("--note", "TEXT", "event: a note", &o.note);
    text("--why", "TEXT", "move, invalidate: why (kept with the correction)", &o.why);
    text("--by", "NAME", "event, move, invalidate: who (else the login name)", &o.by);
    cl.Group("Files");
    text("--bundle", "FILE", "export, import: the bundle", &o.bundle);
    text("--csv", "FILE", "export: the valve's runs as CSV", &o.csv);
    text("--runs", "DIR", "sync: the runs folder (else the one every program keeps its runs in)", &o.runs);
    cl.Standard();
    cl.Footer(kCommands);

    // The command and its arguments are the words that are neither an
    // option nor an option's value; with export, --json takes a file.
    std::vector<std::string> options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("-", 0) != 0 || a == "-") {
            o.words.push_back(a);
            continue;
        }
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        if (name == "--json" && !o.words.empty() && o.words[0] == "export") {
            if (eq != std::string::npos) {
                o.jsonFile = a.substr(eq + 1);
                continue;
            }
            if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                o.jsonFile = args[++i];
                continue;
            }
        }
        options.push_back(a);
        const CLI::Option* opt = cl.App().get_option_no_throw(name);
        if (opt && opt->get_expected_max() != 0 && eq == std::string::npos && i + 1 < args.size())
            options.push_back(args[++i]);
    }
    const cli::ParseOutcome parsed = cl.Parse(options);
    switch (parsed.kind) {
    case cli::ParseOutcome::Kind::Help: std::fputs(cl.Help().c_str(), stdout); return 0;
    case cli::ParseOutcome::Kind::Version: std::printf("%s\n", cli::VersionText(kProgram).c_str()); return 0;
    case cli::ParseOutcome::Kind::Error: return Usage(parsed.error);
    case cli::ParseOutcome::Kind::Run: break;
    }
    if (o.words.empty()) return Usage("a command is needed (try --help)");
    const std::string command = o.words[0];
    static const std::vector<std::string> commands = {"valves", "valve", "runs", "show", "trend", "event", "move",
                                                      "invalidate", "export", "import", "check", "sync", "migrate"};
    if (std::find(commands.begin(), commands.end(), command) == commands.end())
        return Usage("no command '" + cli::Printable(command) + "' (try --help)");
    if (const std::string why = UsageProblem(o); !why.empty()) return Usage(why);
    if (const std::string why = history::AddressProblem(s.Path()); !why.empty()) return Usage(why);
    if (command == "trend")
        if (const int e = RefusedOutput(o.plot)) return e;
    if (command == "export")
        for (const std::string* f : {&o.bundle, &o.csv, &o.jsonFile})
            if (const int e = RefusedOutput(*f)) return e;

    // Qt SQL loads its driver as a plugin, which needs an application object.
    static int qtArgc = 1;
    static char qtArg0[] = "positioner-history";
    static char* qtArgv[] = {qtArg0, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (command == "trend" && !o.plot.empty()) steptest::EnsureGuiApplication();
    else app = std::make_unique<QCoreApplication>(qtArgc, qtArgv);

    // sync opens the history only when a run is to be filed in it.
    if (command == "sync") return s.Sync();
    if (command == "migrate") return s.Migrate();
    const bool adds = command == "valve" || command == "event" || command == "import";
    if (const int e = s.Open(adds, adds || command == "move" || command == "invalidate")) return e;
    if (command == "valves") return s.Valves();
    if (command == "valve") return s.Valve();
    if (command == "runs") return s.Runs();
    if (command == "show") return s.Show();
    if (command == "trend") return s.Trend();
    if (command == "event") return s.Event();
    if (command == "move") return s.Correct(true);
    if (command == "invalidate") return s.Correct(false);
    if (command == "export") return s.Export();
    if (command == "import") {
        const int e = o.bundle.empty() ? s.ImportFolders() : s.ImportBundle();
        s.ForgetIfEmpty();
        return e;
    }
    return s.Check();
}
