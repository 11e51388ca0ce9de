#include "UnfinishedRuns.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "OutputFile.h"
#include "RenderFiles.h"
#include "RunFields.h"
#include "RunFolder.h"
#include "RunKeeper.h"
#include "RunSummary.h"
#include "SamplesCsv.h"
#include "SerialLine.h"
#include "SummaryJson.h"

namespace steptest {

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The direct entries of a folder, by name, that are folders (links and
// files left out).
std::vector<std::string> Subfolders(const std::string& root) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name == kIndexFolder) continue;
        struct stat st {};
        if (::lstat((root + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The index's entries: each a link to a run's folder.
std::vector<std::pair<std::string, std::string>> IndexEntries(const std::string& root) {
    return IndexLinks(root + "/" + kIndexFolder);
}

// The figures of the run that its samples give, as SummariseRun takes
// them; the duration and the last position from the last one. The line's
// counters were not kept and stay as they are.
void TakeSamples(RunSummary& s, const std::vector<Sample>& samples) {
    s.line.samples = samples.size();
    if (samples.empty()) return;
    const Sample& last = samples.back();
    // The run lasted at least until its last sample (and until what its
    // summary recorded, when samples after it were not yet on the disk).
    s.durationS = std::max(s.durationS, static_cast<double>(last.t) / 1e6);
    s.lastPositionPct = last.position / 10.0;
    TakeSampleFigures(samples, s.line.lineLimitPerS, &s);
    // The record's precision, as the field table gives it.
    RoundFields(s, RunFigureFields());
    RoundFields(s.line, LineFields());
}

// The program named by the run's lock file; the window's runs had none.
std::string KeeperOf(const std::string& folder) {
    std::string text;
    if (ReadRegularFile(folder + "/" + kInProgressFile, &text) != 0) return "valve-diagnostics";
    const std::string first = text.substr(0, text.find('\n'));
    return first.empty() ? "valve-diagnostics" : first;
}

// One run left in progress: completed, or why it could not be.
CompletedRun Complete(const std::string& folder, const std::string& name, RunSummary s) {
    CompletedRun done;
    done.folder = folder;
    done.name = name;

    std::vector<Sample> samples;
    std::string csv, why;
    const int readError = ReadRegularFile(folder + "/samples.csv", &csv);
    if (readError == ENOENT) done.samplesFile = CompletedRun::Samples::Missing;
    else if (readError != 0) {
        done.samplesFile = CompletedRun::Samples::Unreadable;
        done.samplesWhy = readError == EINVAL ? std::string("not a regular file") : serial::ErrorText(readError);
    } else if (!ReadSamplesCsv(csv, &samples, &why)) {
        done.samplesFile = CompletedRun::Samples::Unreadable;
        done.samplesWhy = why;
        samples.clear();
    }
    done.samples = samples.size();

    s.outcome = Outcome::LineFailed;
    s.failure = CutFailure(KeeperOf(folder), samples.size());
    s.limits.reset();  // a run that did not finish is not judged
    TakeSamples(s, samples);

    const std::string summaryPath = folder + "/summary.json";
    const cli::WholeFile summaryFile(summaryPath, kRunFileMode, true);
    {
        // Before anything is written: the summary can be replaced.
        struct stat st {};
        if (::lstat(summaryPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            done.problem = KeptProblem{KeptProblem::Kind::NotRegular, summaryPath, 0, {}};
            return done;
        }
        std::string probe = summaryPath + ".XXXXXX";
        const int fd = ::mkstemp(probe.data());
        if (fd < 0) {
            done.problem = KeptProblem{KeptProblem::Kind::CannotCreate, summaryPath, errno, {}};
            return done;
        }
        ::close(fd);
        ::unlink(probe.c_str());
    }
    // The plot first: the summary, written last, is what marks the run done.
    if (!samples.empty()) {
        const std::string plotPath = folder + "/response.png";
        const cli::WholeFile plotFile(plotPath, kRunFileMode, false);
        const std::string png =
            RenderResponsePng(samples, s.steps, PlotTitle(KeeperOf(folder), s.device, s.format, s.address) + "  (cut)",
                              &why);
        if (png.empty()) done.plot = KeptProblem{KeptProblem::Kind::NotDrawn, plotPath, 0, why};
        else if (const int e = plotFile.Write(png)) done.plot = WriteProblem(plotPath, e);
    }
    if (const int e = summaryFile.Write(SummaryJson(s))) {
        done.problem = WriteProblem(summaryPath, e);
        return done;
    }
    done.completed = true;
    return done;
}

// A run no program holds: 1, with its lock taken (fd in *lock); 0 when
// another program holds it; -1 when it has no lock file.
int TakeIfFree(const std::string& folder, int* lock) {
    const int fd = ::open((folder + "/" + kInProgressFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return 0;
    }
    *lock = fd;
    return 1;
}

// The run in folder, when it is one left in progress: completed (its lock
// file removed once its summary says how it ended). A folder of the earlier
// shape, with no lock file, is read only when it has no response.png.
void Consider(const std::string& folder, const std::string& name, std::vector<CompletedRun>* out) {
    int lock = -1;
    const int free = TakeIfFree(folder, &lock);
    if (free == 0) return;  // a program is making it
    if (free < 0 && Exists(folder + "/response.png")) return;
    std::string text, error;
    RunSummary s;
    const bool readable = ReadRegularFile(folder + "/summary.json", &text) == 0 && ReadSummaryJson(text, &s, &error);
    if (readable && s.outcome == Outcome::InProgress) {
        const CompletedRun done = Complete(folder, name, std::move(s));
        out->push_back(done);
        if (done.completed && lock >= 0) ::unlink((folder + "/" + kInProgressFile).c_str());
    } else if (readable && lock >= 0) {
        // It ended, and its keeper ended before removing its lock file.
        ::unlink((folder + "/" + kInProgressFile).c_str());
    }
    if (lock >= 0) ::close(lock);
}

}  // namespace

std::string CutFailure(const std::string& program, std::size_t samples) {
    const std::string who = program == "valve-diagnostics" ? "the window" : program;
    return "cut: " + who + " ended before the run did (completed at the next start from " + std::to_string(samples) +
           (samples == 1 ? " sample)" : " samples)");
}

std::vector<CompletedRun> CompleteUnfinishedRuns(const std::string& root) {
    std::vector<CompletedRun> out;
    for (const std::string& name : Subfolders(root)) Consider(root + "/" + name, name, &out);
    for (const auto& [entry, folder] : IndexEntries(root)) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            ::unlink(entry.c_str());  // its folder is gone
            continue;
        }
        if (!Exists(folder + "/" + kInProgressFile)) {
            ::unlink(entry.c_str());  // it ended
            continue;
        }
        Consider(folder, folder.substr(folder.rfind('/') + 1), &out);
        if (!Exists(folder + "/" + kInProgressFile)) ::unlink(entry.c_str());
    }
    ::rmdir((root + "/" + kIndexFolder).c_str());  // when it is empty
    return out;
}

}  // namespace steptest
