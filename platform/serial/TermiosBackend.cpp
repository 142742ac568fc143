/*
 * Implements the serial port backend over a Linux tty. LineSettingsToTermios turns line settings
 * into a raw termios setup. The backend opens the device non-blocking, takes an exclusive flock
 * and TIOCEXCL, applies that setup and keeps the descriptor in fd_. Every I/O method checks fd_
 * first: while the port is closed it reports EBADF in err and returns false or zero. Writes loop
 * with short polls until all bytes leave or a time limit passes. Reads drain whatever is buffered
 * and then probe for hang-up, so a pulled adapter shows up as EIO rather than as silence.
 */
#include "TermiosBackend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace orv {

namespace {

// Pairs a bit rate as callers give it with the termios speed constant that selects it.
struct SpeedCode {
    int32_t bps;
    speed_t code;
};

// Only these rates are accepted; a speed missing here, such as 14400, makes LineSettingsToTermios
// fail with EINVAL.
constexpr SpeedCode kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000},
};

// A write that cannot get rid of its bytes (flow control held off for good)
// gives up after as long as the output drain wait of the transport.
constexpr int64_t kWriteLimitMs = 300000;

// Milliseconds from the monotonic clock, so the write deadline is unaffected by changes of the
// wall clock.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class TermiosBackend : public ComBackend {
  public:
    ~TermiosBackend() override { Close(); }

    bool Open(const std::string& path, const LineSettings& s, int& err,
              std::string& errText) override {
        // Any descriptor from an earlier Open is released first, so a failed reopen leaves the
        // backend closed.
        Close();
        termios t{};
        // Settings are checked before the device is touched, so a bad setting never opens or locks
        // the port.
        if (!LineSettingsToTermios(s, t, err, errText)) return false;
        // O_NONBLOCK keeps open from waiting on modem lines and makes later reads and writes
        // return EAGAIN instead of blocking; the loops in Write and ReadAvailable rely on that.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return Fail(err, errText, errno, path);
        // A port belongs to one program at a time, as on the instruments' home
        // system; TIOCEXCL does not hold against root, the lock does.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // A lock already held elsewhere shows as EWOULDBLOCK; it is reported as EBUSY so the
            // caller sees a busy port.
            const int e = errno == EWOULDBLOCK ? EBUSY : errno;
            ::close(fd);
            return Fail(err, errText, e, path);
        }
        // Only a terminal can take termios settings; a regular file or other device is refused
        // with ENOTTY.
        if (!::isatty(fd)) {
            ::close(fd);
            return Fail(err, errText, ENOTTY, path);
        }
        ::ioctl(fd, TIOCEXCL);
        // errno is saved before close, which may overwrite it.
        if (::tcsetattr(fd, TCSANOW, &t) != 0) {
            const int e = errno;
            ::close(fd);
            return Fail(err, errText, e, path);
        }
        ::tcflush(fd, TCIOFLUSH);
        // fd_ is set only after every step succeeded, so IsOpen stays false after any failed open.
        fd_ = fd;
        err = 0;
        errText.clear();
        return true;
    }

    void Close() override {
        // Closing twice or before Open does nothing.
        if (fd_ < 0) return;
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        // -1 marks the closed state that every other method checks.
        fd_ = -1;
    }

    bool IsOpen() const override { return fd_ >= 0; }

    // Returns true only once every byte has been accepted by the driver; after a partial write the
    // loop resumes from the first unwritten byte.
    bool Write(const std::string& bytes, int& err) override {
        err = 0;
        if (fd_ < 0) return SetErr(err, EBADF);
        size_t done = 0;
        // The deadline is fixed once per call, so every stall spends from the same 300 s budget
        // rather than restarting it.
        const int64_t limit = NowMs() + kWriteLimitMs;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // EINTR retries at once; any error other than EAGAIN ends the write with that errno.
            if (n < 0 && errno != EAGAIN) return SetErr(err, errno);
            const int64_t left = limit - NowMs();
            if (left <= 0) return SetErr(err, ETIMEDOUT);
            pollfd p{fd_, POLLOUT, 0};
            // Waits in slices of at most 100 ms and never past the deadline: with 250 ms left the
            // wait is 100, with 40 ms left it is 40.
            const int r = ::poll(&p, 1, static_cast<int>(left > 100 ? 100 : left));
            // A hang-up or error on the descriptor stops the write, EBADF for an invalid
            // descriptor and EIO otherwise; a poll timeout or interruption just goes round to try
            // again.
            if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
                return SetErr(err, (p.revents & POLLNVAL) ? EBADF : EIO);
        }
        return true;
    }

    // Bytes written but not yet sent by the driver; 0 with err set when closed or when the ioctl
    // fails.
    int32_t OutBufferCount(int& err) override {
        err = 0;
        // The comma expression sets err and still returns 0 as the count.
        if (fd_ < 0) return SetErr(err, EBADF), 0;
        int n = 0;
        if (::ioctl(fd_, TIOCOUTQ, &n) != 0) return SetErr(err, errno), 0;
        return n;
    }

    // Bytes received and waiting to be read, obtained the same way through FIONREAD.
    int32_t InBufferCount(int& err) override {
        err = 0;
        if (fd_ < 0) return SetErr(err, EBADF), 0;
        int n = 0;
        if (::ioctl(fd_, FIONREAD, &n) != 0) return SetErr(err, errno), 0;
        return n;
    }

    // Appends every byte already buffered to out without waiting, leaving earlier contents of out
    // in place.
    bool ReadAvailable(std::string& out, int& err) override {
        err = 0;
        if (fd_ < 0) return SetErr(err, EBADF);
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<size_t>(n));
                if (static_cast<size_t>(n) < sizeof buf) return true;  // all there was
                // A full 4096-byte read may mean more is waiting, so only a short read ends the
                // loop early.
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return SetErr(err, errno);
            // Reached on EAGAIN or on a zero-byte read.
            break;
        }
        // Nothing to read. A hung-up tty (adapter pulled, peer gone) reads as
        // empty forever: report it instead of letting the caller wait on it.
        pollfd p{fd_, POLLIN, 0};
        // A zero timeout makes this a check, not a wait; an interrupted poll leaves revents at 0
        // and counts as no hang-up.
        if (::poll(&p, 1, 0) < 0 && errno != EINTR) return SetErr(err, errno);
        if (p.revents & POLLNVAL) return SetErr(err, EBADF);
        if (p.revents & (POLLHUP | POLLERR)) return SetErr(err, EIO);
        return true;
    }

    // Blocks until input arrives or timeoutMs passes and reports nothing; callers follow it with
    // ReadAvailable. A negative timeout is taken as 0, so this never waits forever.
    void WaitReadable(int timeoutMs) override {
        if (fd_ < 0) {
            // Nothing to wait on; still take the time so that callers never spin.
            if (timeoutMs > 0) ::poll(nullptr, 0, timeoutMs);
            return;
        }
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    }

    // Drops input already held by the driver, then reads out and discards anything still readable;
    // an error from that read is dropped with the junk.
    void DiscardInput() override {
        if (fd_ < 0) return;
        ::tcflush(fd_, TCIFLUSH);
        std::string junk;
        int err = 0;
        ReadAvailable(junk, err);
    }

    // Drops bytes queued for sending but not yet transmitted.
    void DiscardOutput() override {
        if (fd_ >= 0) ::tcflush(fd_, TCOFLUSH);
    }

  private:
    // Sets err and a text of the form "path: strerror message" and returns false, so callers can
    // return it directly.
    static bool Fail(int& err, std::string& errText, int e, const std::string& path) {
        err = e;
        errText = path + ": " + std::strerror(e);
        return false;
    }
    // Returns false so a call can set err and end a method in one statement.
    static bool SetErr(int& err, int e) {
        err = e;
        return false;
    }

    int fd_ = -1;
};

}  // namespace

// err is set to EINVAL at the start, so every early return below reports EINVAL with its reason in
// errText; only full success resets err to 0 and clears errText.
bool LineSettingsToTermios(const LineSettings& s, termios& t, int& err, std::string& errText) {
    err = EINVAL;
    // Starts from a zeroed structure, so nothing from the caller's t survives; cfmakeraw then
    // turns off echo, line editing, signals and output processing.
    std::memset(&t, 0, sizeof t);
    ::cfmakeraw(&t);
    // CLOCAL ignores modem-control lines and CREAD enables the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    // VMIN 0 and VTIME 0 make read return at once with whatever is buffered, even nothing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;

    speed_t code = 0;
    bool known = false;
    // The search does not stop at a match; each rate appears once, so the result is the same.
    for (const SpeedCode& sc : kSpeeds) {
        if (sc.bps == s.speed) {
            code = sc.code;
            known = true;
        }
    }
    if (!known) {
        errText = "通信速度 " + std::to_string(s.speed) + " はこのポートで使えません";
        return false;
    }
    ::cfsetispeed(&t, code);
    ::cfsetospeed(&t, code);

    // The size bits are cleared before one CSn is set; 5, 6, 7 and 8 are the only sizes accepted.
    t.c_cflag &= ~CSIZE;
    switch (s.databits) {
        case 5:
            t.c_cflag |= CS5;
            break;
        case 6:
            t.c_cflag |= CS6;
            break;
        case 7:
            t.c_cflag |= CS7;
            break;
        case 8:
            t.c_cflag |= CS8;
            break;
        default:
            errText = "データビット " + std::to_string(s.databits) + " はこのポートで使えません";
            return false;
    }

    // All parity bits are cleared first so that only the chosen mode's bits remain.
    t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    // Letters are taken in either case. Mark is parity on and odd with CMSPAR, a parity bit fixed
    // at 1; space is parity on with CMSPAR and not odd, fixed at 0.
    switch (s.parity) {
        case 'N':
        case 'n':
            break;
        case 'E':
        case 'e':
            t.c_cflag |= PARENB;
            break;
        case 'O':
        case 'o':
            t.c_cflag |= PARENB | PARODD;
            break;
        case 'M':
        case 'm':
            t.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case 'S':
        case 's':
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            errText = std::string("パリティ ") + s.parity + " はこのポートで使えません";
            return false;
    }

    // 1.5 stop bits: CSTOPB. A UART gives 1.5 with 5 data bits and 2 otherwise;
    // the longer stop reads as idle line to any receiver, so nothing is lost.
    if (s.stopbits == 1) {
        t.c_cflag &= ~CSTOPB;
    } else if (s.stopbits == 1.5 || s.stopbits == 2) {
        t.c_cflag |= CSTOPB;
    } else {
        errText = "ストップビットは 1, 1.5, 2 のいずれかです";
        return false;
    }

    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cflag &= ~CRTSCTS;
    // 0 is no flow control, 1 software XON/XOFF in both directions, 2 hardware RTS/CTS, 3 both;
    // both groups were cleared just above.
    switch (s.handshaking) {
        case 0:
            break;
        case 1:
            t.c_iflag |= IXON | IXOFF;
            break;
        case 2:
            t.c_cflag |= CRTSCTS;
            break;
        case 3:
            t.c_iflag |= IXON | IXOFF;
            t.c_cflag |= CRTSCTS;
            break;
        default:
            errText = "フロー制御 " + std::to_string(s.handshaking) + " は 0..3 のいずれかです";
            return false;
    }
    err = 0;
    errText.clear();
    return true;
}

// Returns a closed backend; each I/O call reports EBADF until Open succeeds.
std::unique_ptr<ComBackend> MakeTermiosBackend() {
    return std::make_unique<TermiosBackend>();
}

}  // namespace orv
