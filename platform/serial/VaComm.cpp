#include "VaComm.h"

#include "ByteRing.h"
#include "ErrorDisplay.h"
#include "LineSpeed.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using valve_serial_detail::ByteRing;

namespace {

constexpr char kPortOpenMsg[] = "Can't perform this operation while port is open";

// strerror text as the operator sees it: no trailing blanks or full stops.
QString ErrorText(int err) {
    QString s = QString::fromLocal8Bit(std::strerror(err));
    while (!s.isEmpty() && (s.back() == u' ' || s.back() == u'.'))
        s.chop(1);
    return s;
}

[[noreturn]] void Raise(const QString& message) {
    throw EVaCommError(message.toLocal8Bit().toStdString());
}

// "<what> (<errno>), <text>"
[[noreturn]] void RaiseErrno(const char* what, int err) {
    Raise(QStringLiteral("%1 (%2), %3").arg(QLatin1String(what)).arg(err).arg(ErrorText(err)));
}

// Pseudo-terminals have no modem lines and refuse TIOCMBIS/TIOCMBIC with
// ENOTTY; some USB adapters without DTR/RTS answer EINVAL (the kernel turns
// its internal ENOIOCTLCMD into ENOTTY). For such a device there is nothing to
// raise or lower, so these are not failures.
bool NoModemLines(int err) { return err == ENOTTY || err == EINVAL; }

speed_t StandardSpeed(int bps) {
    switch (bps) {
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;  // no constant: programmed through termios2
    }
}

bool DeviceExists(const QString& path) {
    return ::access(path.toLocal8Bit().constData(), F_OK) == 0;
}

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

    // Sender: shares `out` and the flags with the UI thread under `m`.
    std::thread sender;
    std::mutex m;
    std::condition_variable cv;
    ByteRing out{kOutQueueSize};
    bool stopSender = false;
    int wakeFd = -1;  // eventfd: gets the sender out of poll() at Close

    // Line settings onto fd; 0 or errno.
    int ApplyLine(int dev, TVaBaudrate rate, TVaParity par, TVaStopbits stop) const {
        termios t{};
        if (::tcgetattr(dev, &t) != 0)
            return errno;
        // Raw bytes: no line editing, echo, signals or output processing;
        // no translation, stripping or software flow control on input.
        t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                       ICRNL | IXON | IXOFF | IXANY | IMAXBEL | IUCLC);
        t.c_oflag &= ~OPOST;
        t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | TOSTOP);
        // 8 data bits, receiver on, modem status ignored, no hardware flow
        // control. Parity is generated but received bytes are not checked
        // (INPCK off above): a byte with a parity error is delivered as data.
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CIBAUD);
        t.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
        if (par == TVaParity::paOdd)
            t.c_cflag |= PARENB | PARODD;
        else if (par == TVaParity::paEven)
            t.c_cflag |= PARENB;
        if (stop == TVaStopbits::sb2)
            t.c_cflag |= CSTOPB;

        const int bps = BaudrateBps(rate);
        if (bps <= 0)
            return EINVAL;
        const speed_t code = StandardSpeed(bps);
        if (code != B0) {
            if (::cfsetispeed(&t, code) != 0 || ::cfsetospeed(&t, code) != 0)
                return errno;
        }
        if (::tcsetattr(dev, TCSANOW, &t) != 0)
            return errno;
        if (code == B0)
            return valve_serial_detail::SetCustomLineSpeed(dev, bps);
        return 0;
    }

    // Reads return at once with what is there.
    static int ApplyTimeouts(int dev) {
        termios t{};
        if (::tcgetattr(dev, &t) != 0)
            return errno;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        if (::tcsetattr(dev, TCSANOW, &t) != 0)
            return errno;
        return 0;
    }

    void Open();
    void Close() noexcept;
    void SenderLoop();
    void OnReadable() noexcept;
    void ReadAvailable();
    void DeliverRx();
    void ReprogramLine(TVaBaudrate rate, TVaParity par, TVaStopbits stop);
    void SetModemLine(int line, bool on);
};

void TVaComm::Impl::Open() {
    if (fd >= 0)
        Raise(QLatin1String(kPortOpenMsg));

    const QString device = q->DeviceNameFor(portNum);
    const QByteArray path = device.toLocal8Bit();

    int dev = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (dev < 0) {
        const int err = errno;
        if (err == ENOENT)
            Raise(QStringLiteral("Specified device not found (%1).").arg(device));
        Raise(QStringLiteral("Can't open specified device %1 (Error %2, %3)")
                  .arg(device).arg(err).arg(ErrorText(err)));
    }

    int wake = -1;
    bool exclusive = false;
    // Any failure from here on closes the device again.
    auto fail = [&](auto raise) {
        if (wake >= 0)
            ::close(wake);
        if (exclusive)
            ::ioctl(dev, TIOCNXCL);
        ::close(dev);
        raise();
    };
    auto failErrno = [&](const char* what, int err) { fail([&] { RaiseErrno(what, err); }); };
    auto failOpen = [&](int err) {
        fail([&] {
            Raise(QStringLiteral("Can't open specified device %1 (Error %2, %3)")
                      .arg(device).arg(err).arg(ErrorText(err)));
        });
    };

    // Exclusive use. TIOCEXCL refuses further opens of the tty, but not to
    // root; the advisory lock also holds against a second instance run as
    // root. The lock comes first so that a refused opener never touches the
    // owner's TIOCEXCL.
    if (::flock(dev, LOCK_EX | LOCK_NB) != 0)
        failOpen(errno);
    if (::ioctl(dev, TIOCEXCL) != 0)
        failOpen(errno);
    exclusive = true;

    if (const int err = ApplyLine(dev, baudrate, parity, stopbits))
        failErrno("Error writing dcb", err);

    // Queues: ours are fixed-size; start from empty kernel buffers too.
    if (::tcflush(dev, TCIOFLUSH) != 0)
        failErrno("Error initializing buffers", errno);
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        failErrno("Error initializing buffers", errno);

    if (const int err = ApplyTimeouts(dev))
        failErrno("Error setting timeouts", err);

    // DTR and RTS low. A device without modem lines has nothing to lower.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(dev, TIOCMBIC, &lines) != 0 && !NoModemLines(errno))
        failErrno("Error calling comm function", errno);

    auto* n = new QSocketNotifier(dev, QSocketNotifier::Read);
    if (!n->isValid()) {
        const int err = errno != 0 ? errno : EINVAL;
        delete n;
        failErrno(" Error setting EventMask", err);
    }

    {
        std::lock_guard<std::mutex> lock(m);
        out.clear();
        stopSender = false;
    }
    in.clear();
    readPaused = false;
    rxPending = false;
    fd = dev;
    wakeFd = wake;
    try {
        sender = std::thread([this] { SenderLoop(); });
    } catch (const std::system_error& e) {
        delete n;
        fd = -1;
        wakeFd = -1;
        failErrno("Error initializing buffers", e.code().value());
    }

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
    ::tcflush(fd, TCIOFLUSH);
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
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

void TVaComm::Impl::OnReadable() noexcept {
    const bool outer = !inReadSlot;
    inReadSlot = true;
    platform::Guarded([this] { ReadAvailable(); });
    if (outer)
        inReadSlot = false;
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
        platform::ShowError(
            QStringLiteral("Read error (%1), %2").arg(fault).arg(ErrorText(fault)));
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
                platform::Guarded([this] {
                    if (fd >= 0 && !in.empty())
                        DeliverRx();
                });
            },
            Qt::QueuedConnection);
    }
}

void TVaComm::Impl::ReprogramLine(TVaBaudrate rate, TVaParity par, TVaStopbits stop) {
    if (fd < 0)
        return;
    if (const int err = ApplyLine(fd, rate, par, stop))
        RaiseErrno("Error writing dcb", err);
}

void TVaComm::Impl::SetModemLine(int line, bool on) {
    if (fd < 0)
        return;
    if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) != 0 && !NoModemLines(errno))
        RaiseErrno("Error calling comm function", errno);
}

// ---------------------------------------------------------------------------

TVaComm::TVaComm(QObject* parent) : QObject(parent), d(std::make_unique<Impl>(this)) {}

TVaComm::~TVaComm() { d->Close(); }

QString TVaComm::DefaultDeviceName(int portNum) {
    const int n = portNum - 1;
    for (const char* stem : {"/dev/ttyUSB", "/dev/ttyACM"}) {
        const QString candidate = QLatin1String(stem) + QString::number(n);
        if (DeviceExists(candidate))
            return candidate;
    }
    return QStringLiteral("/dev/ttyS") + QString::number(n);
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

    // Waits while the queue is full; gives up when no room has appeared for
    // kWriteTimeoutMs (the far end stopped taking bytes). The limit restarts
    // whenever the sender makes room, so a long buffer on a slow line is fine.
    std::unique_lock<std::mutex> lock(d->m);
    int done = 0;
    while (done < len) {
        if (d->out.room() == 0 &&
            !d->cv.wait_for(lock, std::chrono::milliseconds(kWriteTimeoutMs),
                            [this] { return d->out.room() > 0 || d->stopSender; })) {
            Raise(QStringLiteral("Output buffer is full. Please check comm status."));
        }
        if (d->stopSender)
            return 0;
        done += static_cast<int>(
            d->out.push(buf + done, static_cast<std::size_t>(len - done)));
        d->cv.notify_all();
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
