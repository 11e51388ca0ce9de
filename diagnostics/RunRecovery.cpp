#include "RunRecovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "OutputFile.h"
#include "RenderFiles.h"
#include "RunSummary.h"
#include "SamplesCsv.h"
#include "SerialLine.h"
#include "SummaryJson.h"

namespace diagnostics {

namespace {

// The whole of a regular file (a link is not followed). 0 or an errno
// value (EINVAL: not a regular file).
int ReadRegular(const std::string& path, std::string* text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ELOOP ? EINVAL : errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return EINVAL;
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return e;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    *text = std::move(out);
    return 0;
}

// The direct subfolders of root, by name (links and files left out).
std::vector<std::string> Subfolders(const std::string& root) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::lstat((root + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Samples(std::size_t n) { return std::to_string(n) + (n == 1 ? " sample" : " samples"); }

// The figures of the run that its samples give: how many, how fast, the
// alarms, as SummariseRun takes them; the duration and the last position
// from the last one. The line's counters were not kept and stay as they are.
void TakeSamples(steptest::RunSummary& s, const std::vector<steptest::Sample>& samples) {
    using steptest::Decimals;
    using steptest::RoundTo;
    s.line.samples = samples.size();
    if (samples.empty()) return;
    const steptest::Sample& last = samples.back();
    // The run lasted at least until its last sample (and until what its
    // summary recorded, when samples after it were not yet on the disk).
    s.durationS = std::max(s.durationS, RoundTo(static_cast<double>(last.t) / 1e6, Decimals::kDurationS));
    s.lastPositionPct = RoundTo(last.position / 10.0, Decimals::kPct);
    s.signalLossSamples = s.pressureLowSamples = 0;
    for (const steptest::Sample& x : samples) {
        s.signalLossSamples += x.signalLoss ? 1 : 0;
        s.pressureLowSamples += x.pressureLow ? 1 : 0;
    }
    if (samples.size() < 2) return;
    double perSecond = 0;
    const double span = static_cast<double>(last.t - samples.front().t) / 1e6;
    if (span > 0) perSecond = static_cast<double>(samples.size() - 1) / span;
    std::vector<steptest::Micros> intervals;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (samples[i].t > samples[i - 1].t) intervals.push_back(samples[i].t - samples[i - 1].t);
    const double p50 = steptest::PercentileMs(intervals, 50);
    s.line.sampleIntervalP50Ms = p50 < 0 ? steptest::kNotMeasured : RoundTo(p50, Decimals::kFineMs);
    s.line.samplesPerS = RoundTo(perSecond, Decimals::kPerS);
    if (s.line.lineLimitPerS > 0) s.line.ratioToLimit = RoundTo(perSecond / s.line.lineLimitPerS, Decimals::kRatio);
}

// One run left in progress: completed, or why it could not be.
CompletedRun Complete(const std::string& folder, const std::string& name, steptest::RunSummary s) {
    CompletedRun done{folder, {}};
    const std::string left = "Run " + name + " was left in progress";

    std::vector<steptest::Sample> samples;
    std::string csv, why, samplesNote;
    const int readError = ReadRegular(folder + "/samples.csv", &csv);
    if (readError == ENOENT) samplesNote = "; it has no samples.csv";
    else if (readError != 0)
        samplesNote = "; its samples.csv could not be read: " +
                      (readError == EINVAL ? std::string("not a regular file") : serial::ErrorText(readError));
    else if (!steptest::ReadSamplesCsv(csv, &samples, &why))
        samplesNote = "; its samples.csv could not be read: " + why;

    s.outcome = steptest::Outcome::LineFailed;
    s.failure = "cut: the window ended before the run did (completed at the next start from " +
                Samples(samples.size()) + ")";
    s.limits.reset();  // a run that did not finish is not judged
    TakeSamples(s, samples);

    const cli::WholeFile summaryFile(folder + "/summary.json");
    if (const std::string refused = summaryFile.Check(); !refused.empty()) {
        done.text = left + " and could not be completed: " + refused + ".";
        return done;
    }
    // The plot first: the summary, written last, is what marks the run done.
    std::string plotNote;
    if (!samples.empty()) {
        const cli::WholeFile plotFile(folder + "/response.png");
        const std::string png = steptest::RenderResponsePng(
            samples, s.steps, steptest::PlotTitle("valve-diagnostics", s.device, s.format, s.address) + "  (cut)", &why);
        if (png.empty()) plotNote = "; response.png not drawn: " + why;
        else if (const int e = plotFile.Write(png)) plotNote = "; " + plotFile.WriteError(e);
    }
    if (const int e = summaryFile.Write(steptest::SummaryJson(s))) {
        done.text = left + " and could not be completed: " + summaryFile.WriteError(e) + ".";
        return done;
    }
    done.text = left + ": completed as cut from its " + Samples(samples.size()) + samplesNote + plotNote + ".";
    return done;
}

}  // namespace

std::vector<CompletedRun> CompleteUnfinishedRuns(const std::string& root) {
    std::vector<CompletedRun> out;
    for (const std::string& name : Subfolders(root)) {
        const std::string folder = root + "/" + name;
        std::string text, error;
        if (ReadRegular(folder + "/summary.json", &text) != 0) continue;
        steptest::RunSummary s;
        if (!steptest::ReadSummaryJson(text, &s, &error) || s.outcome != steptest::Outcome::InProgress) continue;
        out.push_back(Complete(folder, name, std::move(s)));
    }
    return out;
}

}  // namespace diagnostics
