#include "FindWorker.h"

#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>

#include "AdapterNotes.h"
#include "LineLoop.h"
#include "LineSetup.h"
#include "ModbusFrames.h"

namespace diagnostics {

namespace {

constexpr int kStations = 247;
constexpr std::size_t kScanFormats = 3;  // at most, as LikelyFormats chooses them

// How long one try at `f` may take: the request and the wait for its answer.
double TryUs(const serial::LineFormat& f, bool broadcast, const steptest::FindSettings& s) {
    serial::Micros timeout = 0;
    if (broadcast)
        timeout = s.broadcastTimeoutUs > 0 ? s.broadcastTimeoutUs
                                           : steptest::DefaultTimeoutUs(f.CharsUs(1), rtu::status::kLength);
    else
        timeout = s.addressTimeoutUs > 0 ? s.addressTimeoutUs : f.CharsUs(rtu::status::kLength) + 30000;
    return static_cast<double>(timeout + f.CharsUs(rtu::kRequestLength));
}

// Cancel() as the loop's stop request: an interrupt, like Ctrl+C.
class CancelStops : public steptest::StopSource {
public:
    explicit CancelStops(int fd) : fd_(fd) {}
    int Fd() const override { return fd_; }
    std::optional<steptest::StopRequest> Take() override {
        std::uint64_t count = 0;
        if (::read(fd_, &count, sizeof count) == sizeof count && count > 0) return steptest::StopRequest::Interrupt;
        return std::nullopt;
    }

private:
    int fd_;
};

}  // namespace

double FindFraction(const steptest::FindResult& r, const steptest::FindSettings& settings) {
    if (r.found) return 1.0;
    const std::vector<serial::LineFormat> sweep = steptest::SweepFormats();
    double total = 0, done = 0;
    for (std::size_t i = 0; i < sweep.size(); ++i) {
        const double us = TryUs(sweep[i], true, settings);
        total += us;
        if (i < r.tried.size() || !r.scanned.empty()) done += us;
    }
    if (settings.scanAddresses) {
        std::vector<serial::LineFormat> scan = r.scanned;
        if (scan.empty()) {
            // Not chosen yet: as they would be now, and the most there can be.
            scan = steptest::LikelyFormats(r.tried);
            while (scan.size() < kScanFormats) scan.push_back({9600, serial::Parity::Even, 1});
        }
        for (std::size_t i = 0; i < scan.size(); ++i) {
            const double us = TryUs(scan[i], false, settings);
            total += us * kStations;
            if (r.scanned.empty()) continue;
            if (i < r.scanIndex) done += us * kStations;
            else if (i == r.scanIndex) done += us * std::clamp(r.scannedAddresses, 0, kStations);
        }
    }
    return total > 0 ? std::clamp(done / total, 0.0, 1.0) : 0.0;
}

FindWorker::FindWorker(QObject* parent) : QThread(parent) {}

FindWorker::~FindWorker() {
    Cancel();
    wait();
    while (!finished_.load(std::memory_order_acquire)) QThread::yieldCurrentThread();
    if (cancelFd_ >= 0) ::close(cancelFd_);
}

bool FindWorker::Start(const std::string& device, const steptest::FindSettings& settings) {
    if (!finished_.load(std::memory_order_acquire) && !told_.load()) return false;
    // Also after a thread that has told its end: start() does nothing on a
    // thread that has not quite finished.
    wait();
    while (!finished_.load(std::memory_order_acquire)) QThread::yieldCurrentThread();
    device_ = device;
    settings_ = settings;
    {
        std::lock_guard<std::mutex> lock(endMutex_);
        end_ = FindEnd{};
    }
    if (cancelFd_ >= 0) ::close(cancelFd_);
    cancelFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    told_.store(false);
    finished_.store(false);
    start();
    return true;
}

void FindWorker::Cancel() {
    if (cancelFd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(cancelFd_, &one, sizeof one);
}

FindEnd FindWorker::TakeEnd() {
    std::lock_guard<std::mutex> lock(endMutex_);
    FindEnd out;
    std::swap(out, end_);
    return out;
}

void FindWorker::run() {
    struct Finished {
        std::atomic<bool>& flag;
        ~Finished() { flag.store(true, std::memory_order_release); }
    } finished{finished_};
    // Answers are told apart by the 3.5-character gap: wake-ups to the
    // microsecond, as the step test has them.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);

    const auto finish = [this](FindEnd end) {
        {
            std::lock_guard<std::mutex> lock(endMutex_);
            end_ = std::move(end);
        }
        told_.store(true);
        emit ended();
    };
    // The command-line programs' own way of taking a line, with their words
    // for what went wrong; the finder sets the format of each try.
    serial::OpenedLine line;
    if (const std::string why = serial::OpenLine(device_, serial::LineFormat{}, serial::LineUse::Talk, &line);
        !why.empty()) {
        FindEnd end;
        end.outcome = FindEnd::Outcome::OpenFailed;
        end.text = why;
        finish(end);
        return;
    }

    QStringList lines;  // not yet told
    steptest::FindPositioner finder(settings_, [&lines](const std::string& l) { lines << QString::fromStdString(l); });
    serial::Micros told = -1;
    double fraction = 0;
    const auto tell = [&](serial::Micros now, bool last) {
        // Never back: the scan's formats, once chosen, may weigh more than
        // was counted for them.
        fraction = std::max(fraction, FindFraction(finder.result(), settings_));
        if (!last && told >= 0 && now - told < kProgressMs * 1000) return;
        told = now;
        emit progressed(fraction, lines);
        lines.clear();
    };
    CancelStops stops(cancelFd_);
    steptest::LineRecorder noRecord;
    steptest::RunOnLine(finder, line.fd.get(), device_, stops, noRecord,
                        [&tell](serial::Micros now) { tell(now, false); });
    tell(0, true);

    const steptest::FindResult& r = finder.result();
    FindEnd end;
    for (const steptest::FormatTry& t : r.tried) end.echoes = end.echoes || t.echoes > 0;
    if (!r.error.empty()) {
        end.outcome = FindEnd::Outcome::LineFailed;
        end.text = "the line failed " + r.error;
    } else if (!r.found) {
        end.outcome = r.stopped.empty() ? FindEnd::Outcome::NothingFound : FindEnd::Outcome::Stopped;
        end.text = steptest::DescribeNothingFound(r);
    } else {
        end.outcome = FindEnd::Outcome::Found;
        end.format = r.format;
        end.station = r.station;
        end.position = r.position;
        end.text = steptest::DescribeFound(r);
        if (end.echoes) end.notice = steptest::EchoNotice();
    }
    finish(end);
}

}  // namespace diagnostics
