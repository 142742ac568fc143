#pragma once
// The simulated bench: each simulated instrument owns the master side of a
// pseudo-terminal and answers the command lines its real counterpart reads,
// taking the time a real line takes (the wire time of every character at the
// port's baud rate, 10 bits per character, plus a reply latency).
//
// The host serves every instrument from one background thread. Tests and
// couplings that touch an instrument's state from another thread do it inside
// WithLock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv::sim {

// Fault injection, per instrument; each applies to the following answers.
struct Faults {
    int noAnswer = 0;            // swallow the next n answers
    int garbage = 0;             // replace the next n answers by garbage bytes (with the delimiter)
    int splitAnswer = 0;         // send the next n answers in several pieces with pauses
    int staleLine = 0;           // send an old, complete line before the next n answers
    bool hangUp = false;         // close the master side now (the device vanishes)
    double latencyMs = 2.0;      // time between the end of a command and the start of its answer
    double splitPauseMs = 30.0;  // pause between the pieces of a split answer
    int lateAnswer = 0;          // the next n answers start lateMs after their command
    double lateMs = 1500.0;      // (past the program's time-out: they come after it gave up)
    int extraLine = 0;           // follow the next n answers, as a piece of its own, by an unasked
                                 // line (the answer before, or "0")
    int emptyLine = 0;   // send an empty line, splitPauseMs before each of the next n answers
    int twoAnswers = 0;  // hold back the next n answers; each goes out together with the
                         // answer after it, in one burst
    std::string inject;  // bytes sent now, unasked (a stray "R\r\n"); cleared once queued
    // A late answer leaves at its own time without holding back the answers
    // after it (they may overtake it), as a controller whose reply to one
    // poll got stuck in its buffer while the next polls were answered.
    bool lateOutOfOrder = false;
    std::string lateOnly;  // when set, lateAnswer delays only answers equal to it ("R\r\n")
    // The unasked line of extraLine comes this long after its command's line
    // instead of right after the answer (0: right after).
    double extraDelayMs = 0;
    // < 0: the stale line goes out with the start of the answer; otherwise it
    // goes out alone this long after the command, and the answer at its own
    // time (an old line read just after the command, the real answer later).
    double staleLeadMs = -1;
    int cutAnswer = 0;        // send the first half of the next n answers at once,
    double cutRestMs = 3000;  // and the rest of each this long after the first half
};

class Instrument {
  public:
    virtual ~Instrument() = default;
    virtual std::string Name() const = 0;
    // The terminator of the command lines it reads (CR, LF or CR LF).
    virtual std::string InputDelimiter() const = 0;
    // One received command line (without its terminator). Returns the answer
    // bytes with their terminator, or nothing when the command has no answer.
    // nowSeconds is the moment the line's last character reached the
    // instrument on the wire. A line sent at another speed than the
    // instrument's never arrives: it is noise to the instrument.
    virtual std::optional<std::string> OnLine(const std::string& line, double nowSeconds) = 0;
    // Called on every host pass; advances motion and the like.
    virtual void Tick(double /*nowSeconds*/) {}
    // True when the answers depend on nothing but the lines received so far
    // (no clock, no motion): the host may then call OnLine as soon as the
    // line's bytes are read, before its wire time is over. The answer still
    // leaves at its proper time; only the host saves a wake-up.
    virtual bool IndependentOfTime() const { return false; }
};

class SimHost {
  public:
    SimHost();
    ~SimHost();  // stops the thread and closes every pty
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    // Adds an instrument on a new pseudo-terminal; returns the device path that
    // the program opens (the slave side, e.g. /dev/pts/7).
    std::string Add(std::shared_ptr<Instrument> instrument, int32_t baud);
    void Start();
    void Stop();
    // Serve the instruments at a real-time priority (SCHED_FIFO 1) so that
    // their timing holds on a busy machine, where the system allows it. Call
    // before Start; RealtimeGranted tells afterwards whether it was allowed.
    void SetRealtime(bool on) { realtime_ = on; }
    bool RealtimeGranted() const { return realtimeGranted_; }

    // Runs fn with the host's lock held (the host thread is paused meanwhile).
    void WithLock(const std::function<void()>& fn);
    // Access to an instrument's faults; call inside WithLock or before Start.
    Faults& FaultsOf(const std::string& devicePath);
    // The speeds an instrument can listen at (300 .. 921600 of the usual steps).
    static bool SupportsBaud(int32_t baud);
    // Seconds on the host's monotonic clock.
    static double Now();

  private:
    struct Entry;
    void Run();
    std::vector<std::unique_ptr<Entry>> entries_;
    std::mutex mutex_;
    std::thread thread_;
    bool running_ = false;
    bool realtime_ = false;
    std::atomic<bool> realtimeGranted_{false};
    int wakeFd_[2] = {-1, -1};
};

}  // namespace orv::sim
