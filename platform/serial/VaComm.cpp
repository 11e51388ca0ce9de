#include "VaComm.h"

#include "ByteRing.h"
#include "SerialLine.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

using valve_serial_detail::ByteRing;

namespace {

constexpr char kPortOpenMsg[] = "Can't perform this operation while port is open";

// strerror text as the operator sees it: no trailing blanks or full stops.
QString ErrorText(int err) { return QString::fromLocal8Bit(serial::ErrorText(err).c_str()); }

[[noreturn]] void Raise(const QString& message) {
    throw EVaCommError(message.toLocal8Bit().toStdString());
}

// "<what> (<errno>), <text>"
[[noreturn]] void RaiseErrno(const char* what, int err) {
    Raise(QStringLiteral("%1 (%2), %3").arg(QLatin1String(what)).arg(err).arg(ErrorText(err)));
}

// Runs a function before any timer of the application's main thread fires
// (an application's event filters see the events of that thread only).
class BeforeTimers : public QObject {
public:
    explicit BeforeTimers(std::function<void()> f) : f_(std::move(f)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Timer)
            f_();
        return false;
    }

private:
    std::function<void()> f_;
};

// How long a burst is held back at most when no such timer fires
// meanwhile; longer than the console's own 50 ms tick, which ends it first.
constexpr int kHoldLimitMs = 60;

[[noreturn]] void RaiseCantOpen(const QString& device, int err) {
    Raise(QStringLiteral("Can't open specified device %1 (Error %2, %3)")
              .arg(device).arg(err).arg(ErrorText(err)));
}

// Gives a tty's exclusive claim up again unless dismissed: an Open that fails
// half-way leaves the device as it found it.
struct ClaimGuard {
    int fd;
    ~ClaimGuard() {
        if (fd >= 0)
            serial::UnlockExclusive(fd);
    }
};

}  // namespace

int BaudrateBps(TVaBaudrate rate) {
    switch (rate) {
    case TVaBaudrate::br2400: return 2400;
    case TVaBaudrate::br4800: return 4800;
    case TVaBaudrate::br9600: return 9600;
    case TVaBaudrate::br14400: return 14400;
    case TVaBaudrate::br19200: return 19200;
    case TVaBaudrate::br38400: return 38400;
    case TVaBaudrate::br57600: return 57600;
    case TVaBaudrate::br115200: return 115200;
    }
    return 0;
}

struct TVaComm::Impl {
    explicit Impl(TVaComm* owner) : q(owner) {}

    TVaComm* q;

    // Settings, recorded whether or not the port is open.
    int portNum = 1;
    TVaBaudrate baudrate = TVaBaudrate::br2400;
    TVaParity parity = TVaParity::paNone;
    TVaStopbits stopbits = TVaStopbits::sb1;
    DeviceNaming naming;

    // Open state (UI thread).
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    ByteRing in{kInQueueSize};
    bool readPaused = false;   // notifier off while the input queue is full
    bool inReadSlot = false;   // the notifier's slot is on the stack
    bool inRxHandler = false;  // an RxChar handler runs
    bool rxPending = false;    // bytes came in while it ran
    bool holding = false;      // a burst is being held back (notifier off)
    QTimer* holdLimit = nullptr;
    std::unique_ptr<BeforeTimers> beforeTimers;

    // Sender: shares `out` and the flags with the UI thread under `m`.
    std::thread sender;
    std::mutex m;
    std::condition_variable cv;
    ByteRing out{kOutQueueSize};
    bool stopSender = false;
    // A write timed out on a full queue and the sender has moved no byte
    // since: the line stands still (see WriteBuf).
    bool outStalled = false;
    int wakeFd = -1;  // eventfd: gets the sender out of poll() at Close

    // The settings as a line format (raw 8-bit line, parity generated but
    // not checked on input: see serial::ApplyFormat).
    static serial::LineFormat FormatOf(TVaBaudrate rate, TVaParity par, TVaStopbits stop) {
        serial::LineFormat f;
        f.baud = BaudrateBps(rate);
        f.parity = par == TVaParity::paOdd    ? serial::Parity::Odd
                   : par == TVaParity::paEven ? serial::Parity::Even
                                              : serial::Parity::None;
        f.stopBits = stop == TVaStopbits::sb2 ? 2 : 1;
        return f;
    }

    void Open();
    void Close() noexcept;
    void SenderLoop();
    void OnReadable() noexcept;
    void Hold();
    void EndHold() noexcept;
    void ReadAvailable();
    void DeliverRx();
    bool QueueWhole(std::unique_lock<std::mutex>& lock, const std::uint8_t* data, std::size_t n);
    template <class F>
    void Reporting(F&& f) noexcept;
    void Report(const QString& message) noexcept;
    void ReprogramLine(TVaBaudrate rate, TVaParity par, TVaStopbits stop);
    void SetModemLine(int line, bool on);
};

void TVaComm::Impl::Open() {
    if (fd >= 0)
        Raise(QLatin1String(kPortOpenMsg));

    // Any failure from here on closes what is open again (the guards).
    const QString device = q->DeviceNameFor(portNum);
    int openErr = 0;
    serial::Fd dev = serial::OpenDevice(device.toLocal8Bit().toStdString(), &openErr);
    if (!dev) {
        if (openErr == ENOENT)
            Raise(QStringLiteral("Specified device not found (%1).").arg(device));
        // Without root the kernel refuses a tty another owner holds
        // exclusively right here (EBUSY); root gets through to the lock.
        RaiseCantOpen(device, openErr);
    }
    if (const int err = serial::LockExclusive(dev.get()))
        RaiseCantOpen(device, err);
    ClaimGuard claim{dev.get()};

    if (const int err = serial::ApplyFormat(dev.get(), FormatOf(baudrate, parity, stopbits)))
        RaiseErrno("Error writing dcb", err);

    // Received bytes handed over at once where the driver can; a driver
    // without the flag (or refusing it) leaves the port as it was.
    bool lowLatency = false;
    serial::RequestLowLatency(dev.get(), &lowLatency);

    // Queues: ours are fixed-size; start from empty kernel buffers too.
    if (const int err = serial::Flush(dev.get()))
        RaiseErrno("Error initializing buffers", err);
    serial::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake)
        RaiseErrno("Error initializing buffers", errno);

    // Reads return at once with what is there.
    if (const int err = serial::SetReadMode(dev.get(), serial::ReadMode::ReturnAtOnce))
        RaiseErrno("Error setting timeouts", err);

    // DTR and RTS low. A device without modem lines has nothing to lower.
    if (const int err = serial::SetModemLines(dev.get(), TIOCM_DTR | TIOCM_RTS, false))
        RaiseErrno("Error calling comm function", err);

    auto* n = new QSocketNotifier(dev.get(), QSocketNotifier::Read);
    if (!n->isValid()) {
        const int err = errno != 0 ? errno : EINVAL;
        delete n;
        RaiseErrno(" Error setting EventMask", err);
    }

    {
        std::lock_guard<std::mutex> lock(m);
        out.clear();
        outStalled = false;
        stopSender = false;
    }
    in.clear();
    readPaused = false;
    rxPending = false;
    fd = dev.get();
    wakeFd = wake.get();
    try {
        sender = std::thread([this] { SenderLoop(); });
    } catch (const std::system_error& e) {
        delete n;
        fd = -1;
        wakeFd = -1;
        RaiseErrno("Error initializing buffers", e.code().value());
    }
    // Open: the descriptors belong to the component now.
    claim.fd = -1;
    dev.release();
    wake.release();

    notifier = n;
    QObject::connect(notifier, &QSocketNotifier::activated, q, [this] { OnReadable(); });
}

void TVaComm::Impl::Close() noexcept {
    if (fd < 0)
        return;

    // Reception stops first, so nothing is read from a closing descriptor.
    if (notifier) {
        notifier->setEnabled(false);
        QObject::disconnect(notifier, nullptr, q, nullptr);
        // Deleting a notifier from inside its own activation is not allowed.
        if (inReadSlot)
            notifier->deleteLater();
        else
            delete notifier;
        notifier = nullptr;
    }

    // Sending stops at once: queued bytes are dropped, not drained.
    {
        std::lock_guard<std::mutex> lock(m);
        stopSender = true;
        out.clear();
        outStalled = false;
    }
    cv.notify_all();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(wakeFd, &one, sizeof one);
    if (sender.joinable())
        sender.join();
    ::close(wakeFd);
    wakeFd = -1;

    // close() on a tty waits for the kernel's output buffer to drain (tens of
    // seconds at low rates); those bytes are dropped as well.
    serial::Flush(fd);
    serial::UnlockExclusive(fd);
    ::close(fd);
    fd = -1;

    in.clear();
    readPaused = false;
    rxPending = false;
}

// Background sender: writes queued bytes in order. A write error (device
// gone) ends it quietly; the receive side notices the same fault and reports
// it once.
void TVaComm::Impl::SenderLoop() {
    std::uint8_t chunk[512];
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
        cv.wait(lock, [this] { return stopSender || !out.empty(); });
        if (stopSender)
            return;
        const std::size_t n = out.peek(chunk, sizeof chunk);
        lock.unlock();

        const ssize_t w = ::write(fd, chunk, n);
        const int err = errno;
        if (w > 0) {
            lock.lock();
            if (!stopSender)
                out.drop(static_cast<std::size_t>(w));
            outStalled = false;
            cv.notify_all();
            continue;
        }
        if (w < 0 && err == EINTR) {
            lock.lock();
            continue;
        }
        if (w < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            int r;
            do
                r = ::poll(p, 2, -1);
            while (r < 0 && errno == EINTR);
            const bool broken = r < 0 || ((p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) &&
                                          !(p[0].revents & POLLOUT));
            if (broken)
                return;
            lock.lock();
            continue;
        }
        return;  // EIO and the like: the device has gone
    }
}

// Runs f from the event loop: an error that leaves it (an RxChar handler's)
// goes no further than ErrorOccurred, so nothing crosses Qt's dispatch.
template <class F>
void TVaComm::Impl::Reporting(F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        Report(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Report(QString());
    }
}

void TVaComm::Impl::Report(const QString& message) noexcept {
    try {
        emit q->ErrorOccurred(message);
    } catch (...) {
        // A receiver that fails on the report itself: nothing left to tell.
    }
}

// The first bytes of a burst are announced at once; the rest of it is held
// in the device and announced in one go just before the next timer of the
// main thread fires (or after kHoldLimitMs), instead of one wake-up per byte.
// So a handler driven by a timer still finds every byte that came before its
// tick, and RxChar still says at once that the line has become busy.
void TVaComm::Impl::OnReadable() noexcept {
    const bool outer = !inReadSlot;
    inReadSlot = true;
    Reporting([this, outer] {
        ReadAvailable();
        if (outer)
            Hold();
    });
    if (outer)
        inReadSlot = false;
}

void TVaComm::Impl::Hold() {
    if (fd < 0 || !notifier || !notifier->isEnabled())
        return;
    if (!holdLimit) {
        holdLimit = new QTimer(q);
        holdLimit->setSingleShot(true);
        QObject::connect(holdLimit, &QTimer::timeout, q, [this] { EndHold(); });
    }
    if (!beforeTimers && QCoreApplication::instance()) {
        beforeTimers = std::make_unique<BeforeTimers>([this] { EndHold(); });
        QCoreApplication::instance()->installEventFilter(beforeTimers.get());
    }
    notifier->setEnabled(false);
    holding = true;
    holdLimit->start(kHoldLimitMs);
}

// Hands over what came during the hold; keeps holding while the burst goes
// on, and listens to the device again once a hold has brought nothing.
void TVaComm::Impl::EndHold() noexcept {
    if (!holding)
        return;
    int waiting = 0;
    if (fd >= 0 && in.room() > 0 && ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
        Reporting([this] { ReadAvailable(); });
        if (fd >= 0 && notifier && !readPaused) {
            holdLimit->start(kHoldLimitMs);
            return;
        }
    }
    holding = false;
    holdLimit->stop();
    if (fd >= 0 && notifier && !readPaused)
        notifier->setEnabled(true);
}

// Moves what the device has into the input queue and announces it. A device
// that has gone away (USB adapter unplugged, far end of a pty closed) stays
// readable for ever while every read fails; it is closed here and reported
// once, otherwise the notifier would fire without end.
void TVaComm::Impl::ReadAvailable() {
    if (fd < 0)
        return;

    int fault = 0;
    std::size_t got = 0;
    std::uint8_t tmp[kInQueueSize];
    while (in.room() > 0) {
        const ssize_t n = ::read(fd, tmp, in.room());
        if (n > 0) {
            in.push(tmp, static_cast<std::size_t>(n));
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0) {
            const int err = errno;
            if (err == EINTR)
                continue;
            if (err != EAGAIN && err != EWOULDBLOCK && got == 0)
                fault = err;
            break;
        }
        // n == 0: nothing there, or a hung-up line.
        if (got == 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
                fault = EIO;
        }
        break;
    }
    // Bytes read before a failing read are delivered first; the next
    // activation meets the failure with nothing read and reports it.

    if (fault) {
        Close();
        Report(QStringLiteral("Read error (%1), %2").arg(fault).arg(ErrorText(fault)));
        return;
    }

    if (in.room() == 0 && notifier && notifier->isEnabled()) {
        notifier->setEnabled(false);
        readPaused = true;
    }
    if (!in.empty())
        DeliverRx();
}

// Emits RxChar, never nested: bytes that arrive while a handler runs (it may
// run a modal box) are announced after it has returned.
void TVaComm::Impl::DeliverRx() {
    if (inRxHandler) {
        rxPending = true;
        return;
    }
    {
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{inRxHandler};
        inRxHandler = true;
        emit q->RxChar(static_cast<int>(in.size()));
    }
    if (rxPending) {
        rxPending = false;
        QMetaObject::invokeMethod(
            q,
            [this] {
                Reporting([this] {
                    if (fd >= 0 && !in.empty())
                        DeliverRx();
                });
            },
            Qt::QueuedConnection);
    }
}

// Puts n bytes (at most the queue's size) into the output queue whole, so a
// device never reads a cut request glued to the next one. Waits for room at
// most kWriteTimeoutMs in all, then raises. After that failure, as long as
// the sender has not moved a byte, the line is known to stand still: a write
// that does not fit is refused at once and quietly (false), so the operator
// is told once and the window is not held up a second per request; polling
// goes on by itself once the line moves. Close/Open starts afresh.
bool TVaComm::Impl::QueueWhole(std::unique_lock<std::mutex>& lock, const std::uint8_t* data,
                               std::size_t n) {
    const auto fits = [this, n] { return stopSender || out.room() >= n; };
    if (!fits()) {
        if (outStalled)
            return false;
        if (!cv.wait_for(lock, std::chrono::milliseconds(kWriteTimeoutMs), fits)) {
            outStalled = true;
            Raise(QStringLiteral("Output buffer is full. Please check comm status."));
        }
    }
    if (stopSender)
        return false;
    out.push(data, n);
    cv.notify_all();
    return true;
}

void TVaComm::Impl::ReprogramLine(TVaBaudrate rate, TVaParity par, TVaStopbits stop) {
    if (fd < 0)
        return;
    if (const int err = serial::ApplyFormat(fd, FormatOf(rate, par, stop)))
        RaiseErrno("Error writing dcb", err);
}

void TVaComm::Impl::SetModemLine(int line, bool on) {
    if (fd < 0)
        return;
    if (const int err = serial::SetModemLines(fd, line, on))
        RaiseErrno("Error calling comm function", err);
}

// ---------------------------------------------------------------------------

TVaComm::TVaComm(QObject* parent) : QObject(parent), d(std::make_unique<Impl>(this)) {}

TVaComm::~TVaComm() { d->Close(); }

QString TVaComm::DefaultDeviceName(int portNum) {
    return QString::fromLocal8Bit(serial::DefaultDeviceName(portNum).c_str());
}

void TVaComm::SetDeviceNaming(DeviceNaming naming) { d->naming = std::move(naming); }

QString TVaComm::DeviceName() const { return DeviceNameFor(d->portNum); }

QString TVaComm::DeviceNameFor(int portNum) const {
    return d->naming ? d->naming(portNum) : DefaultDeviceName(portNum);
}

int TVaComm::PortNum() const { return d->portNum; }

void TVaComm::SetPortNum(int portNum) {
    if (d->fd >= 0)
        Raise(QLatin1String(kPortOpenMsg));
    if (portNum < 1 || portNum > 8)
        Raise(QStringLiteral("Invalid port number (%1)").arg(portNum));
    d->portNum = portNum;
}

TVaBaudrate TVaComm::Baudrate() const { return d->baudrate; }

void TVaComm::SetBaudrate(TVaBaudrate rate) {
    d->ReprogramLine(rate, d->parity, d->stopbits);
    d->baudrate = rate;
}

TVaParity TVaComm::Parity() const { return d->parity; }

void TVaComm::SetParity(TVaParity parity) {
    d->ReprogramLine(d->baudrate, parity, d->stopbits);
    d->parity = parity;
}

TVaStopbits TVaComm::Stopbits() const { return d->stopbits; }

void TVaComm::SetStopbits(TVaStopbits stopbits) {
    d->ReprogramLine(d->baudrate, d->parity, stopbits);
    d->stopbits = stopbits;
}

bool TVaComm::Active() const { return d->fd >= 0; }

void TVaComm::Open() { d->Open(); }

void TVaComm::Close() { d->Close(); }

int TVaComm::WriteBuf(const std::uint8_t* buf, int len) {
    if (d->fd < 0 || !buf || len <= 0)
        return 0;

    // A buffer longer than the whole queue (no request is) goes in
    // queue-sized pieces, each whole; returns the bytes queued.
    std::unique_lock<std::mutex> lock(d->m);
    for (int done = 0; done < len;) {
        const int piece = std::min(len - done, kOutQueueSize);
        if (!d->QueueWhole(lock, buf + done, static_cast<std::size_t>(piece)))
            return done;
        done += piece;
    }
    return len;
}

int TVaComm::ReadBuf(std::uint8_t* buf, int count) {
    if (d->fd < 0 || !buf || count <= 0)
        return 0;
    const int n = static_cast<int>(d->in.pop(buf, static_cast<std::size_t>(count)));
    if (d->readPaused && d->in.room() > 0 && d->notifier) {
        d->readPaused = false;
        d->notifier->setEnabled(true);
    }
    return n;
}

void TVaComm::SetDTR(bool on) { d->SetModemLine(TIOCM_DTR, on); }

void TVaComm::SetRTS(bool on) { d->SetModemLine(TIOCM_RTS, on); }

int TVaComm::InQueCount() const { return static_cast<int>(d->in.size()); }
