#pragma once
// The line of one serial instrument: commands out, answer lines back, and
// every line that comes attributed to the command that asked for it.
//
// The instruments answer each command with its lines, in order, and nothing
// else; the line itself can still bring an answer after its time-out, a line
// nobody asked for (an echo, a repeated answer), an empty line, or an answer
// cut in two by a pause. The channel therefore
//  - frames the bytes into lines itself and keeps an unfinished line across
//    calls, so the rest of a line that came after its time-out finishes that
//    line and never starts the next answer;
//  - counts the answer lines it is still owed by commands whose time-out
//    passed: they are taken off as they come, before the lines of a later
//    command, for as long as an answer may still be under way (twice the
//    time-out after its command);
//  - reports a line that no command asked for (Foreign) instead of handing it
//    out as an answer: the caller then cannot tell which of the recent lines
//    was the answer and must not use them;
//  - returns a status for every call instead of a global error.
// Empty lines (only CR and LF) are no answer and are passed over. With CR LF
// as delimiter, CR or LF alone also end a line: instruments that end their
// lines with one of them are read as they are, and SeenLineEnd says so.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ComPort.h"
#include "Variant.h"

namespace orv {

enum class LineStatus {
    Ok,         // the lines asked for came, each one attributable to its command
    TimedOut,   // the time-out passed before all lines came (none or some)
    CutOff,     // the time-out passed in the middle of a line (bytes without their end)
    Foreign,    // a line came that no command asked for; recent answers are in doubt
    Cancelled,  // the operator stopped the wait
    LineError,  // the port is not open or failed
};

struct LineAnswer {
    LineStatus status = LineStatus::Ok;
    std::vector<std::string> lines;    // the command's own lines, without their ends
    std::string partial;               // CutOff and Cancelled: the unfinished line so far
    std::vector<std::string> foreign;  // Foreign: the lines nobody asked for
    bool sent = false;                 // the command went out
    int64_t sentMs = 0;                // when it went out (CommClockMs)
    int64_t answeredMs = 0;            // when its last line was complete (Ok)
    int32_t errorNumber = 0;           // LineError
    std::string errorText;
    bool Ok() const { return status == LineStatus::Ok; }
};

class LineChannel {
  public:
    // How many bytes of one unfinished line are kept: beyond that the
    // instrument is sending no lines at all.
    static constexpr size_t kMaxLineBytes = 1 << 20;

    void SetPort(ComPort* port) { port_ = port; }
    ComPort* Port() const { return port_; }
    void SetDelimiter(const std::string& delimiter) { delimiter_ = delimiter; }
    const std::string& Delimiter() const { return delimiter_; }

    // Forgets the unfinished line and what is owed, and drops what waits in
    // the input (after opening the port, at the start of a series).
    void Reset();

    // Takes what has arrived: lines that earlier commands owe are counted
    // off; a line nobody asked for makes the result Foreign (the line is
    // dropped and named in `foreign`).
    LineAnswer Check();
    // Waits for the lines still owed, each at most until its command is
    // twice its time-out old (what has not come then counts as lost).
    LineAnswer Settle(bool allowCancel);
    // Sends text followed by the delimiter (`raw`: exactly as given); no
    // answer is awaited.
    LineAnswer Send(const std::string& text, bool raw = false);
    // Sends a command and receives its `lines` answer lines. Lines still
    // owed are awaited first (Settle): a command goes out only when the line
    // owes nothing, so its answer is the first line that comes. A Foreign
    // check before the command leaves it unsent. The time-out is the longest
    // silence allowed (from the command, then from each arrival), so an
    // answer of many kilobytes that keeps coming is read whole; never longer
    // than kMaxTimeOutFactor time-outs in all. `end` replaces the delimiter
    // for this answer (a block that ends with a character of its own).
    LineAnswer Exchange(const std::string& command, size_t lines, TimeOfDay timeout,
                        bool allowCancel, const std::string* end = nullptr);
    static constexpr int64_t kMaxTimeOutFactor = 10;
    static constexpr size_t kAnswerTimesKept = 16;

    // Whether an answer was the command's own: no line nobody asked for came
    // up to Guard() after its command (a stale line taken for the answer is
    // followed by the real answer within the instrument's answer time).
    // Waits until then; Foreign when such a line came.
    LineAnswer Confirm(const LineAnswer& answered, bool allowCancel);
    // One and a half times the longest of the recent answer times, and 1 ms,
    // at most the time-out of the last exchange.
    int64_t Guard() const;

    // Lines owed by earlier commands and not yet come.
    size_t Owed() const { return owed_.size(); }
    // The line end the instrument used on its last line ("\r\n", "\r" or
    // "\n"; empty while none came).
    const std::string& SeenLineEnd() const { return seenEnd_; }
    // How late the last owed line was, in ms past its command's time-out
    // (0 when none came late).
    int64_t LastLateMs() const { return lastLateMs_; }

  private:
    struct OwedLine {
        int64_t sentMs;
        int64_t timeoutMs;
    };
    bool Read(LineAnswer& a);
    // The next complete line of the buffer (false when there is none).
    bool NextLine(const std::string& end, std::string& line);
    // A complete line that is no one's answer now: empty, the end of a line
    // already reported as unasked, or an owed answer (counted off).
    bool CountedOff(const std::string& line, int64_t now);
    void ExpireOwed(int64_t now);

    ComPort* port_ = nullptr;
    std::string delimiter_ = "\r\n";
    std::string buffer_;        // bytes of the unfinished line(s)
    bool crPending_ = false;    // a CR ended the last line; an LF right after belongs to it
    bool foreignTail_ = false;  // the unfinished line is nobody's answer
    std::deque<OwedLine> owed_;
    // Owed lines given up as lost, kept a while: when a command's answer
    // comes together with an older line in one read, the older one is the
    // lost answer come at last, and the newer one is the command's.
    std::deque<OwedLine> lost_;
    static constexpr int64_t kLostKeptFactor = 10;  // time-outs after the command
    std::string seenEnd_;
    int64_t lastLateMs_ = 0;
    std::deque<int64_t> answerTimes_;  // ms from command to answer, the most recent
    int64_t lastTimeoutMs_ = 1000;
};

// "CR+LF", "CR", "LF" or the bytes in hex, for messages.
std::string LineEndName(const std::string& end);

}  // namespace orv
