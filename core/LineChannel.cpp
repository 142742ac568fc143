/*
 * Runs command-and-answer exchanges over a serial line whose instrument answers in delimited
 * lines, and sorts each line that arrives into the command's answer, a late answer owed to an
 * earlier command, or a foreign line nobody asked for. The partial line in buffer_, the owed_ and
 * lost_ queues and the foreignTail_ flag carry over between calls. Exchange settles, sends and
 * collects; Check only reads; Confirm watches for a short guard time after an answer.
 */
#include "LineChannel.h"

#include <algorithm>
#include <cstdio>

#include "Globals.h"
#include "ModMsComm.h"
#include "UiServices.h"

namespace orv {

namespace {

// True for an empty text or one made only of CR and LF, which counts as no answer.
bool Blank(const std::string& line) {
    return line.find_first_not_of("\r\n") == std::string::npos;
}

void SetLineError(LineAnswer& a, int32_t number, const std::string& text) {
    a.status = LineStatus::LineError;
    a.errorNumber = number;
    a.errorText = text;
}

}  // namespace

// Any other end is listed as hex bytes, so the two bytes 0x03 0x04 give "0x03 0x04".
std::string LineEndName(const std::string& end) {
    if (end == "\r\n") return "CR+LF";
    if (end == "\r") return "CR";
    if (end == "\n") return "LF";
    std::string out;
    for (unsigned char c : end) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%s%02X", out.empty() ? "0x" : " 0x", c);
        out += hex;
    }
    return out.empty() ? "(なし)" : out;
}

// Drops every carried line and owed or lost answer, then empties what the port holds so the next
// exchange starts on a quiet line.
void LineChannel::Reset() {
    buffer_.clear();
    crPending_ = false;
    foreignTail_ = false;
    owed_.clear();
    lost_.clear();
    lastLateMs_ = 0;
    if (port_ && port_->PortOpen()) {
        std::string junk;
        int err = 0;
        port_->ReadAvailable(junk, err);
        port_->DiscardInput();
    }
}

// Appends what the port has ready without waiting; nothing ready still succeeds. Past
// kMaxLineBytes the buffer is dropped with error number 0.
bool LineChannel::Read(LineAnswer& a) {
    if (!port_ || !port_->PortOpen()) {
        SetLineError(a, kCommErrPortNotOpen, "COMポートが開いていません。");
        return false;
    }
    std::string got;
    int err = 0;
    if (!port_->ReadAvailable(got, err)) {
        SetLineError(a, err, "COMポートから読めません (" + std::to_string(err) + ")");
        return false;
    }
    if (got.empty()) return true;
    buffer_ += got;
    if (buffer_.size() > kMaxLineBytes) {
        // No line ends in a megabyte: this is no instrument talking lines.
        buffer_.clear();
        SetLineError(a, 0, "機器から行の区切りのないデータが続いています。");
        return false;
    }
    return true;
}

// False leaves buffer_ untouched until more arrives; seenEnd_ records the end actually found.
bool LineChannel::NextLine(const std::string& end, std::string& line) {
    // A CR that closed the last buffer may be half of CR LF, so a leading LF here is eaten instead
    // of yielding an empty line.
    if (crPending_ && !buffer_.empty()) {
        crPending_ = false;
        if (buffer_[0] == '\n') {
            buffer_.erase(0, 1);
            seenEnd_ = "\r\n";
        }
    }
    if (buffer_.empty()) return false;
    if (end.empty()) {
        // Without a delimiter whatever came is the line.
        line = std::move(buffer_);
        buffer_.clear();
        return true;
    }
    // Here a lone CR or LF also ends a line: "12\r\n34\n" gives "12" with seenEnd_ CR LF, then
    // "34" with seenEnd_ LF.
    if (end == "\r\n") {
        const size_t at = buffer_.find_first_of("\r\n");
        if (at == std::string::npos) return false;
        line = buffer_.substr(0, at);
        if (buffer_[at] == '\n') {
            seenEnd_ = "\n";
            buffer_.erase(0, at + 1);
        } else if (at + 1 < buffer_.size()) {
            const bool lf = buffer_[at + 1] == '\n';
            seenEnd_ = lf ? "\r\n" : "\r";
            buffer_.erase(0, at + (lf ? 2 : 1));
        } else {
            // CR last: an LF that follows belongs to this line's end.
            seenEnd_ = "\r";
            crPending_ = true;
            buffer_.clear();
        }
        return true;
    }
    const size_t at = buffer_.find(end);
    if (at == std::string::npos) return false;
    line = buffer_.substr(0, at);
    buffer_.erase(0, at + end.size());
    seenEnd_ = end;
    // A leading LF or trailing CR left in the line shows the instrument sends CR LF.
    if (end == "\r" && !line.empty() && line[0] == '\n') seenEnd_ = "\r\n";
    if (end == "\n" && !line.empty() && line.back() == '\r') seenEnd_ = "\r\n";
    return true;
}

// owed_ is in send order, so only its front is tested. Sent at 1000 with a 2000 ms time-out, an
// answer becomes lost after 5000.
void LineChannel::ExpireOwed(int64_t now) {
    // An answer that has not come within twice its time-out counts as lost.
    while (!owed_.empty() && now > owed_.front().sentMs + 2 * owed_.front().timeoutMs) {
        lost_.push_back(owed_.front());
        owed_.pop_front();
    }
    while (!lost_.empty() && now > lost_.front().sentMs + kLostKeptFactor * lost_.front().timeoutMs)
        lost_.pop_front();
}

// A late answer's excess over its time-out goes to lastLateMs_: sent at 1000 with 2000 ms and
// arriving at 3500, it gives 500.
bool LineChannel::CountedOff(const std::string& line, int64_t now) {
    if (Blank(line)) return true;  // no answer
    if (foreignTail_) {
        foreignTail_ = false;  // the end of a line already reported
        return true;
    }
    if (owed_.empty()) return false;
    const OwedLine o = owed_.front();
    owed_.pop_front();
    lastLateMs_ = std::max<int64_t>(0, now - o.sentMs - o.timeoutMs);
    return true;
}

// Reads without sending; lines no owed answer accounts for come back in foreign.
LineAnswer LineChannel::Check() {
    LineAnswer a;
    if (!Read(a)) return a;
    const int64_t now = CommClockMs();
    ExpireOwed(now);
    std::string line;
    while (NextLine(delimiter_, line)) {
        if (!CountedOff(line, now)) a.foreign.push_back(std::move(line));
    }
    // The start of a line that nobody owes: its end, when it comes, is no
    // answer to the next command either.
    if (!foreignTail_ && owed_.empty() && !Blank(buffer_)) {
        foreignTail_ = true;
        a.foreign.push_back(buffer_);
    }
    if (!a.foreign.empty()) a.status = LineStatus::Foreign;
    return a;
}

// Each wait runs to one past the front's expiry, so the next ExpireOwed moves it to lost_ and the
// loop can end.
LineAnswer LineChannel::Settle(bool allowCancel) {
    for (;;) {
        LineAnswer a = Check();
        if (!a.Ok() || owed_.empty()) return a;
        const OwedLine& o = owed_.front();
        const int64_t until = o.sentMs + 2 * o.timeoutMs + 1;
        if (allowCancel) {
            Ui().DoEvents();
            if (gCancelRequested) {
                a.status = LineStatus::Cancelled;
                return a;
            }
        }
        const int64_t left = until - CommClockMs();
        if (left > 0)
            port_->WaitReadable(static_cast<int>(std::min<int64_t>(left, kCommPollSliceMs)));
    }
}

// A send failure is read from gCommLastError after sentMs is taken.
LineAnswer LineChannel::Send(const std::string& text, bool raw) {
    LineAnswer a;
    if (!port_ || !port_->PortOpen()) {
        SetLineError(a, kCommErrPortNotOpen, "COMポートが開いていません。");
        return a;
    }
    SendComText(port_, raw ? text : text + delimiter_);
    a.sent = true;
    // Answer times and time-outs run from when the command has left the wire.
    a.sentMs = ComSentMs(port_);
    if (gCommLastError != 0)
        SetLineError(a, gCommLastError,
                     gCommLastErrorText.empty() ? "送信できません。" : gCommLastErrorText);
    return a;
}

// One and a half times the longest kept answer time plus 1 ms, capped at the last time-out: times
// 200 and 400 with 1000 ms give 601.
int64_t LineChannel::Guard() const {
    int64_t longest = 0;
    for (int64_t t : answerTimes_)
        longest = std::max(longest, t);
    return std::min(lastTimeoutMs_, longest + longest / 2 + 1);
}

// Watches the line until Guard() has passed since the answered send, returning early when a check
// is not Ok.
LineAnswer LineChannel::Confirm(const LineAnswer& answered, bool allowCancel) {
    const int64_t until = answered.sentMs + Guard();
    for (;;) {
        LineAnswer a = Check();
        if (!a.Ok()) return a;
        const int64_t left = until - CommClockMs();
        if (left <= 0) return a;
        if (allowCancel) {
            Ui().DoEvents();
            if (gCancelRequested) {
                a.status = LineStatus::Cancelled;
                return a;
            }
        }
        port_->WaitReadable(static_cast<int>(std::min<int64_t>(left, kCommPollSliceMs)));
    }
}

// Settling first keeps lines still owed to earlier commands out of this answer.
LineAnswer LineChannel::Exchange(const std::string& command, size_t lines, TimeOfDay timeout,
                                 bool allowCancel, const std::string* end) {
    LineAnswer a = Settle(allowCancel);
    if (!a.Ok()) return a;
    a = Send(command);
    if (!a.Ok()) return a;
    const std::string& lineEnd = end ? *end : delimiter_;
    // Each arrival of new bytes pushes the deadline a full time-out on, but never past
    // kMaxTimeOutFactor time-outs after the send.
    const int64_t timeoutMs = std::max<int64_t>(1, timeout.seconds) * 1000;
    lastTimeoutMs_ = timeoutMs;
    const int64_t hardEnd = a.sentMs + kMaxTimeOutFactor * timeoutMs;
    int64_t deadline = a.sentMs + timeoutMs;
    // Every expected line not yet received is owed with this send's time, so when it comes late
    // CountedOff consumes it.
    auto owe = [&] {
        for (size_t i = a.lines.size(); i < lines; ++i)
            owed_.push_back({a.sentMs, timeoutMs});
    };
    for (;;) {
        const size_t had = buffer_.size() + (crPending_ ? 1 : 0);
        if (!Read(a)) return a;
        const int64_t now = CommClockMs();
        if (buffer_.size() + (crPending_ ? 1 : 0) != had)
            deadline = std::min(hardEnd, now + timeoutMs);  // still coming
        std::string line;
        while (NextLine(lineEnd, line)) {
            if (CountedOff(line, now)) {
            } else if (a.lines.size() < lines) {
                a.lines.push_back(std::move(line));
            } else if (!lost_.empty()) {
                // Came in the same read after the answer: the first line was
                // a lost answer, this one is the command's own.
                lost_.pop_front();
                a.lines.erase(a.lines.begin());
                a.lines.push_back(std::move(line));
            } else {
                a.foreign.push_back(std::move(line));
            }
        }
        if (a.lines.size() == lines && !Blank(buffer_) && !lost_.empty() && now < deadline) {
            // A lost answer may have come just before the command's own,
            // which is still arriving: see it whole before deciding.
            port_->WaitReadable(
                static_cast<int>(std::min<int64_t>(deadline - now, kCommPollSliceMs)));
            continue;
        }
        if (a.lines.size() == lines) {
            // Text after the answer is the start of a line nobody asked for.
            if (!Blank(buffer_)) {
                foreignTail_ = true;
                a.foreign.push_back(buffer_);
            }
            // Only clean answers are timed; the kept times feed Guard().
            a.answeredMs = now;
            a.status = a.foreign.empty() ? LineStatus::Ok : LineStatus::Foreign;
            if (a.Ok()) {
                answerTimes_.push_back(now - a.sentMs);
                if (answerTimes_.size() > kAnswerTimesKept) answerTimes_.pop_front();
            }
            return a;
        }
        if (!a.foreign.empty()) {
            owe();
            a.status = LineStatus::Foreign;
            return a;
        }
        if (now >= deadline) {
            owe();
            a.partial = buffer_;
            // Nothing received is TimedOut; a started line without its end is CutOff, kept in
            // partial.
            a.status = Blank(buffer_) ? LineStatus::TimedOut : LineStatus::CutOff;
            return a;
        }
        if (allowCancel) {
            Ui().DoEvents();
            if (gCancelRequested) {
                owe();
                a.partial = buffer_;
                a.status = LineStatus::Cancelled;
                return a;
            }
        }
        port_->WaitReadable(static_cast<int>(std::min<int64_t>(deadline - now, kCommPollSliceMs)));
    }
}

}  // namespace orv
