#include "SimHost.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <stdexcept>

namespace orv::sim {

namespace {

constexpr double kIdlePassSeconds = 0.010;  // Tick rate while nothing is due
constexpr size_t kStreamSlice = 256;        // bytes of a long answer delivered at once
// Served in real time, the host wakes at most this long ahead of what is due
// (the timer's lateness on a busy or virtual machine) and waits out the rest
// on the clock; the time it spins so is bounded by this per wake-up.
constexpr double kMaxLeadSeconds = 0.0005;

speed_t SpeedCode(int32_t baud) {
    switch (baud) {
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            return B0;
    }
}

// The trailing CR/LF run of an answer: garbage and split pieces keep it.
size_t TerminatorLength(const std::string& answer) {
    size_t n = 0;
    while (n < answer.size() &&
           (answer[answer.size() - 1 - n] == '\r' || answer[answer.size() - 1 - n] == '\n'))
        ++n;
    return n;
}

}  // namespace

struct SimHost::Entry {
    std::shared_ptr<Instrument> instrument;
    std::string path;
    int master = -1;
    int slave = -1;  // kept open so that the master never reads EIO between program opens
    int32_t baud = 9600;
    double charSeconds = 10.0 / 9600;
    Faults faults;
    bool gone = false;

    std::string rx;          // the command line being received
    double rxFree = 0;       // when the wire towards the instrument is free again
    double txFree = 0;       // when the wire towards the program is free again
    std::string lastAnswer;  // for the stale-line and extra-line faults
    std::string held;        // answers held back by the two-answers fault
    struct Line {
        double at;
        std::string text;
        bool noise;
    };
    std::deque<Line> lines;
    struct Chunk {
        double at;
        std::string bytes;
    };
    std::deque<Chunk> out;
    bool outBlocked = false;  // the program's input is full

    // Queues bytes in the order of their time on the wire.
    void Queue(double at, std::string bytes) {
        auto it = out.end();
        while (it != out.begin() && std::prev(it)->at > at)
            --it;
        out.insert(it, {at, std::move(bytes)});
    }

    // The instrument's answer to one line, with the faults applied, queued
    // for the wire.
    void Answer(const Line& line);

    void CloseFds() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
        master = slave = -1;
    }
};

SimHost::SimHost() {
    if (::pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

SimHost::~SimHost() {
    Stop();
    for (auto& e : entries_)
        e->CloseFds();
    ::close(wakeFd_[0]);
    ::close(wakeFd_[1]);
}

bool SimHost::SupportsBaud(int32_t baud) {
    return SpeedCode(baud) != B0;
}

double SimHost::Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string SimHost::Add(std::shared_ptr<Instrument> instrument, int32_t baud) {
    if (SpeedCode(baud) == B0)
        throw std::invalid_argument("unsupported baud rate " + std::to_string(baud));
    auto e = std::make_unique<Entry>();
    e->instrument = std::move(instrument);
    e->baud = baud;
    e->charSeconds = 10.0 / baud;
    e->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (e->master < 0 || ::grantpt(e->master) != 0 || ::unlockpt(e->master) != 0 ||
        ::ptsname_r(e->master, name, sizeof name) != 0) {
        const int err = errno;
        e->CloseFds();
        throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(err));
    }
    e->path = name;
    ::fcntl(e->master, F_SETFL, ::fcntl(e->master, F_GETFL) | O_NONBLOCK);
    e->slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (e->slave >= 0) {
        // Raw at the instrument's speed until the program sets its own.
        termios t{};
        ::tcgetattr(e->slave, &t);
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&t, SpeedCode(baud));
        ::cfsetospeed(&t, SpeedCode(baud));
        ::tcsetattr(e->slave, TCSANOW, &t);
    }
    std::string path = e->path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(std::move(e));
    }
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_[1], &c, 1);
    return path;
}

void SimHost::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
}

void SimHost::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return;
        running_ = false;
    }
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_[1], &c, 1);
    if (thread_.joinable()) thread_.join();
}

void SimHost::WithLock(const std::function<void()>& fn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fn();
    }
    // The host looks again at what fn may have changed (a hang-up, new faults).
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_[1], &c, 1);
}

Faults& SimHost::FaultsOf(const std::string& devicePath) {
    for (auto& e : entries_)
        if (e->path == devicePath) return e->faults;
    throw std::invalid_argument("no simulated instrument on " + devicePath);
}

void SimHost::Entry::Answer(const Line& line) {
    if (line.noise) return;
    std::optional<std::string> answer = instrument->OnLine(line.text, line.at);
    if (!answer || answer->empty()) return;
    Faults& f = faults;
    if (f.noAnswer > 0) {
        --f.noAnswer;
        return;
    }
    std::string body = *answer;
    if (f.garbage > 0) {
        --f.garbage;
        const size_t term = TerminatorLength(body);
        std::string junk;
        const char pattern[] = {'\xA5', '?', '\xFF', '#', '\x80', '%'};
        for (size_t i = 0; i + term < body.size() || i == 0; ++i)
            junk += pattern[i % sizeof pattern];
        body = junk + body.substr(body.size() - term);
    }
    std::string stale;
    if (f.staleLine > 0) {
        --f.staleLine;
        if (lastAnswer.empty()) {
            // Nothing said before: an old reading of zero.
            stale.push_back('0');
            stale.append(body, body.size() - TerminatorLength(body), std::string::npos);
        } else {
            stale = lastAnswer;
        }
    }
    std::string extra;
    if (f.extraLine > 0) {
        --f.extraLine;
        extra = lastAnswer.empty() ? "0" + body.substr(body.size() - TerminatorLength(body))
                                   : lastAnswer;
    }
    std::string empty;
    if (f.emptyLine > 0) {
        --f.emptyLine;
        empty = body.substr(body.size() - TerminatorLength(body));
    }
    lastAnswer = *answer;
    if (f.twoAnswers > 0) {
        --f.twoAnswers;
        held += stale + body;
        return;
    }
    if (!stale.empty() && f.staleLeadMs >= 0) {
        // The old line alone just after the command; the answer at its time.
        const double leadAt = std::max(line.at + f.staleLeadMs / 1000.0, txFree) +
                              static_cast<double>(stale.size()) * charSeconds;
        Queue(leadAt, stale);
        txFree = leadAt;
        stale.clear();
    }
    if (!extra.empty() && f.extraDelayMs > 0) {
        Queue(line.at + f.extraDelayMs / 1000.0 + static_cast<double>(extra.size()) * charSeconds,
              extra);
        extra.clear();
    }
    const bool late = f.lateAnswer > 0 && (f.lateOnly.empty() || f.lateOnly == body);
    double start = line.at + (late ? f.lateMs : f.latencyMs) / 1000.0;
    if (late) --f.lateAnswer;
    if (late && f.lateOutOfOrder) {
        // Out of band: the answers after it do not wait for it.
        Queue(start + static_cast<double>(body.size()) * charSeconds, body);
        return;
    }
    if (f.cutAnswer > 0) {
        --f.cutAnswer;
        const std::string first = held + stale + body.substr(0, body.size() / 2);
        held.clear();
        double at = std::max(start, txFree) + static_cast<double>(first.size()) * charSeconds;
        Queue(at, first);
        const std::string rest = body.substr(body.size() / 2);
        at += f.cutRestMs / 1000.0 + static_cast<double>(rest.size()) * charSeconds;
        Queue(at, rest);
        txFree = at;
        return;
    }
    if (start < txFree) start = txFree;
    double at = start;
    if (!empty.empty()) {
        at += static_cast<double>(empty.size()) * charSeconds;
        Queue(at, empty);
        at += f.splitPauseMs / 1000.0;
    }
    const std::string all = held + stale + body;
    const size_t ahead = held.size() + stale.size();
    held.clear();
    // Split points: the stale line goes out with the first half of
    // the answer in one burst (a late answer read together with the
    // start of the new one); a split answer comes in three pieces.
    // Pieces are a pause apart, so the program reads them separately.
    std::vector<size_t> cuts;
    if (!stale.empty()) cuts.push_back(ahead + body.size() / 2);
    if (f.splitAnswer > 0) {
        --f.splitAnswer;
        cuts.push_back(ahead + body.size() / 3);
        cuts.push_back(ahead + 2 * body.size() / 3);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(all.size());
    size_t from = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
        const size_t to = cuts[i];
        if (to <= from) continue;
        // A long answer reaches the program as it crosses the wire, a
        // slice at a time, not in one piece at its end.
        for (size_t slice = from; slice < to; slice += kStreamSlice) {
            const size_t end = std::min(to, slice + kStreamSlice);
            at += static_cast<double>(end - slice) * charSeconds;
            Queue(at, all.substr(slice, end - slice));
        }
        if (i + 1 < cuts.size()) at += f.splitPauseMs / 1000.0;
        from = to;
    }
    if (!extra.empty()) {
        at += static_cast<double>(extra.size()) * charSeconds;
        Queue(at, extra);
    }
    txFree = at;
}

void SimHost::Run() {
    // Wake on time: the default 50 us timer slack would show in every answer.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    if (realtime_) {
        sched_param sp{};
        sp.sched_priority = 1;
        realtimeGranted_ = ::pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
    }
    std::vector<pollfd> fds;
    // How far ahead of what is due the host wakes when serving in real time.
    double lead = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (running_) {
        const double now = Now();
        double next = now + kIdlePassSeconds;
        for (auto& ep : entries_) {
            Entry& e = *ep;
            if (e.gone) continue;
            if (e.faults.hangUp) {
                e.CloseFds();
                e.gone = true;
                continue;
            }
            if (!e.faults.inject.empty()) {
                double at = (e.txFree > now ? e.txFree : now) +
                            static_cast<double>(e.faults.inject.size()) * e.charSeconds;
                e.Queue(at, std::move(e.faults.inject));
                e.faults.inject.clear();
                e.txFree = at;
            }
            // Command bytes from the program: each takes its wire time to
            // reach the instrument; a line is complete with its terminator.
            char buf[4096];
            for (;;) {
                const ssize_t n = ::read(e.master, buf, sizeof buf);
                if (n <= 0) break;
                termios t{};
                const bool noise =
                    ::tcgetattr(e.master, &t) == 0 && ::cfgetospeed(&t) != SpeedCode(e.baud);
                const std::string delim = e.instrument->InputDelimiter();
                const bool early = e.instrument->IndependentOfTime();
                double at = e.rxFree > now ? e.rxFree : now;
                for (ssize_t i = 0; i < n; ++i) {
                    at += e.charSeconds;
                    e.rx += buf[i];
                    if (!delim.empty() && e.rx.size() >= delim.size() &&
                        e.rx.compare(e.rx.size() - delim.size(), delim.size(), delim) == 0) {
                        e.rx.resize(e.rx.size() - delim.size());
                        Entry::Line line{at, std::move(e.rx), noise};
                        e.rx.clear();
                        // An answer that does not depend on the moment can be
                        // made now; it still leaves at its wire time.
                        if (early && e.lines.empty()) {
                            e.Answer(line);
                        } else {
                            e.lines.push_back(std::move(line));
                        }
                    }
                }
                e.rxFree = at;
            }
            // Lines that have arrived: the instrument answers after its latency,
            // each answer character taking its wire time.
            while (!e.lines.empty() && e.lines.front().at <= now) {
                Entry::Line line = std::move(e.lines.front());
                e.lines.pop_front();
                e.Answer(line);
            }
            // Answer bytes whose last character has crossed the wire.
            e.outBlocked = false;
            while (!e.out.empty() && e.out.front().at <= now) {
                std::string& bytes = e.out.front().bytes;
                const ssize_t n = ::write(e.master, bytes.data(), bytes.size());
                if (n < 0 && errno == EINTR) continue;
                // The program does not read and its input is full: wait
                // until the pty takes bytes again instead of retrying at once.
                e.outBlocked = n < 0 || static_cast<size_t>(n) < bytes.size();
                if (n > 0) bytes.erase(0, static_cast<size_t>(n));
                if (e.outBlocked) break;
                e.out.pop_front();
            }
            e.instrument->Tick(now);
            if (!e.lines.empty() && e.lines.front().at < next) next = e.lines.front().at;
            if (!e.outBlocked && !e.out.empty() && e.out.front().at < next) next = e.out.front().at;
        }

        fds.clear();
        fds.push_back({wakeFd_[0], POLLIN, 0});
        for (auto& e : entries_)
            if (!e->gone)
                fds.push_back(
                    {e->master, static_cast<short>(POLLIN | (e->outBlocked ? POLLOUT : 0)), 0});
        lock.unlock();
        // Something is due (not just the idle pass): served in real time,
        // the host wakes `lead` ahead of it and waits out the rest on the
        // clock, so that the bytes leave when their last character has
        // crossed the wire and not a timer wake-up later.
        const bool due = realtimeGranted_ && next < now + kIdlePassSeconds;
        const double wakeAt = due ? next - lead : next;
        double wait = wakeAt - Now();
        if (wait < 0) wait = 0;
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(wait);
        ts.tv_nsec = static_cast<long>((wait - std::floor(wait)) * 1e9);
        const int ready = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
        if (due && ready == 0) {
            // The lead follows the lateness of the timer: up at once to a
            // later wake-up, down slowly.
            const double late = std::clamp(Now() - wakeAt, 0.0, kMaxLeadSeconds);
            lead = late > lead ? late : lead + (late - lead) / 16;
            while (Now() < next) {
            }
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wakeFd_[0], drain, sizeof drain) > 0) {
            }
        }
        lock.lock();
    }
}

}  // namespace orv::sim
