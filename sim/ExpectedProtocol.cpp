/*
 * Replaces the serial transport's backend and clock with scripted ones while any ExpectedProtocol
 * lives. Each protocol owns a State with its script and the recorded traffic, and the constructor
 * puts it on a process-wide list. ScriptedBackend::Open binds a port to one State by finding which
 * COM number has the opened path. Writes build up in pendingWrite, and Match checks them against
 * the next Exchange, queuing its answer pieces at virtual time now plus delay. Waits move the
 * shared virtual clock forward instead of sleeping, and the destructor unbinds its ports.
 */
#include "ExpectedProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

#include "ModMsComm.h"

namespace orv::sim {

struct ExpectedProtocol::State {
    int32_t portNumber = 0;
    std::vector<Exchange> script;
    // Index of the next exchange Match expects; Problems reports script[next..] as never sent.
    size_t next = 0;
    // Bytes written but not yet matched against a whole exchange.
    std::string pendingWrite;
    std::string written;
    std::vector<std::string> problems;
    struct Piece {
        int64_t at;  // virtual ms when it can be read
        std::string bytes;
    };
    std::deque<Piece> input;
    bool open = false;
    bool hungUp = false;
    bool hangUpPending = false;  // vanishes once the last answer piece is read
    // errno for the next Open, 0 for none; cleared once used.
    int failNextOpen = 0;
    int32_t openCount = 0;
    LineSettings lastSettings;
    std::string lastPath;
};

namespace {

using State = ExpectedProtocol::State;

// Shared by every protocol alive: the virtual clock and the list to bind
// ports to.
struct Shared {
    int64_t nowMs = 0;
    std::vector<std::weak_ptr<State>> protocols;
};

// A function-local static, built on first use and shared by every protocol and backend in the
// process.
Shared& Sh() {
    static Shared s;
    return s;
}

class ScriptedBackend : public ComBackend {
  public:
    bool Open(const std::string& path, const LineSettings& s, int& err,
              std::string& errText) override {
        state_.reset();
        int32_t number = 0;
        // If several COM numbers share the path, the last one wins; 0 when none does, so only a
        // protocol made for any port can bind.
        for (int32_t n = 1; n <= 8; ++n)
            if (GetComPort(n)->DevicePath() == path) number = n;
        // A protocol bound to this port number first, then one for any port.
        for (const int32_t wanted : {number, 0}) {
            for (auto& w : Sh().protocols) {
                auto st = w.lock();
                // The !state_ test keeps the first live match in list order, so among protocols
                // for the same number the earliest one is bound.
                if (!state_ && st && st->portNumber == wanted) state_ = st;
            }
        }
        if (!state_) {
            err = ENOENT;
            errText = path + ": no scripted instrument";
            return false;
        }
        state_->lastPath = path;
        state_->lastSettings = s;
        ++state_->openCount;
        // A failed open still counts in openCount and records the path and settings; the binding
        // is dropped, so the port stays closed.
        if (state_->failNextOpen != 0) {
            err = state_->failNextOpen;
            errText = path + ": " + std::strerror(err);
            state_->failNextOpen = 0;
            state_.reset();
            return false;
        }
        state_->open = true;
        // Reopening after a hang-up works again; queued input and hangUpPending are kept.
        state_->hungUp = false;
        return true;
    }

    void Close() override {
        if (state_) state_->open = false;
        state_.reset();
    }

    bool IsOpen() const override { return state_ && state_->open; }

    bool Write(const std::string& bytes, int& err) override {
        if (!Usable(err)) return false;
        state_->written += bytes;
        state_->pendingWrite += bytes;
        Match();
        return true;
    }

    int32_t OutBufferCount(int& err) override {
        // Writes are matched at once, so output never backs up; err is still set as for any other
        // call.
        Usable(err);
        return 0;
    }

    int32_t InBufferCount(int& err) override {
        if (!Usable(err)) return 0;
        int32_t n = 0;
        for (auto& p : state_->input)
            if (p.at <= Sh().nowMs) n += static_cast<int32_t>(p.bytes.size());
        return n;
    }

    bool ReadAvailable(std::string& out, int& err) override {
        if (!Usable(err)) return false;
        // At most one piece per call, so an ExpectSplit answer reaches the driver in as many reads
        // as it has pieces.
        if (!state_->input.empty() && state_->input.front().at <= Sh().nowMs) {
            out += state_->input.front().bytes;
            state_->input.pop_front();
        }
        // The port vanishes once the last queued piece is taken, and the next call then gets EIO
        // from Usable.
        if (state_->input.empty() && state_->hangUpPending) {
            state_->hangUpPending = false;
            state_->hungUp = true;
        }
        return true;
    }

    void WaitReadable(int timeoutMs) override {
        if (state_ && !state_->input.empty()) {
            const int64_t at = state_->input.front().at;
            if (at <= Sh().nowMs) return;
            // Moves the clock to the first piece, but never past the caller's timeout: now 100,
            // piece at 150, timeout 20 gives now 120 with nothing readable.
            Sh().nowMs = std::min<int64_t>(at, Sh().nowMs + std::max(timeoutMs, 0));
            return;
        }
        if (state_ && state_->hungUp) return;  // the next read reports it
        // With nothing queued the whole timeout elapses in virtual time, so a 1000 ms wait costs
        // no real time.
        Sh().nowMs += std::max(timeoutMs, 0);
    }

    void DiscardInput() override {
        if (!state_) return;
        // Only what has arrived; an answer still on its way comes later.
        while (!state_->input.empty() && state_->input.front().at <= Sh().nowMs)
            state_->input.pop_front();
    }
    void DiscardOutput() override {}

    State* StatePtr() const { return state_.get(); }

  private:
    bool Usable(int& err) {
        err = 0;
        if (!state_ || !state_->open) {
            err = EBADF;
            return false;
        }
        if (state_->hungUp) {
            err = EIO;
            return false;
        }
        return true;
    }

    void Match() {
        State& st = *state_;
        while (!st.pendingWrite.empty()) {
            if (st.next >= st.script.size()) {
                st.problems.push_back("unexpected send after the last exchange: \"" +
                                      ExpectedProtocol::Visible(st.pendingWrite) + "\"");
                st.pendingWrite.clear();
                return;
            }
            const Exchange& ex = st.script[st.next];
            const std::string& want = ex.sent;
            // A pending prefix of the expected line waits for more: want "VER\r\n", pending "VE"
            // returns here, and a later "R\r\n" completes it.
            if (st.pendingWrite.size() < want.size() &&
                want.compare(0, st.pendingWrite.size(), st.pendingWrite) == 0)
                return;  // the rest of the line is still to come
            // On a mismatch the whole pending text is reported and dropped, and this exchange is
            // skipped, so the next write is checked against the following one.
            if (st.pendingWrite.compare(0, want.size(), want) != 0) {
                st.problems.push_back("exchange " + std::to_string(st.next + 1) + ": expected \"" +
                                      ExpectedProtocol::Visible(want) + "\", sent \"" +
                                      ExpectedProtocol::Visible(st.pendingWrite) + "\"");
                st.pendingWrite.clear();
                ++st.next;
                return;
            }
            // Bytes past the match stay pending and the loop checks them against the next
            // exchange, so two commands in one write are both verified.
            st.pendingWrite.erase(0, want.size());
            ++st.next;
            // Every piece of one answer gets the same time and is split only by reads.
            const int64_t at = Sh().nowMs + ex.delayMs;
            for (const std::string& p : ex.pieces)
                st.input.push_back({at, p});
            if (ex.hangUp) {
                // With no answer pieces, as with ExpectHangUp, the port fails at once; otherwise
                // only after the last piece is read.
                if (st.input.empty())
                    st.hungUp = true;
                else
                    st.hangUpPending = true;
            }
        }
    }

    std::shared_ptr<State> state_;
};

// Closes each COM port whose backend is scripted and bound to only or to nothing; with nullptr,
// every scripted port.
void CloseScriptedPorts(const State* only) {
    for (int32_t n = 1; n <= 8; ++n) {
        ComPort* port = GetComPort(n);
        auto* b = dynamic_cast<ScriptedBackend*>(port->Backend());
        if (b && (only == nullptr || b->StatePtr() == only || b->StatePtr() == nullptr))
            port->Close();
    }
}

}  // namespace

ExpectedProtocol::ExpectedProtocol(int32_t portNumber) : state_(std::make_shared<State>()) {
    state_->portNumber = portNumber;
    auto& list = Sh().protocols;
    // Expired entries are pruned first, so an empty list really means no other protocol is alive.
    list.erase(std::remove_if(list.begin(), list.end(), [](auto& w) { return w.expired(); }),
               list.end());
    // Only the first live protocol resets the clock and installs the scripted backend factory and
    // virtual clock; later ones just join the list.
    if (list.empty()) {
        Sh().nowMs = 0;
        SetComBackendFactory([] { return std::make_unique<ScriptedBackend>(); });
        SetCommClock([] { return Sh().nowMs; });
    }
    list.push_back(state_);
}

ExpectedProtocol::~ExpectedProtocol() {
    CloseScriptedPorts(state_.get());
    auto& list = Sh().protocols;
    // Removes this protocol together with any expired entries.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this](auto& w) { return w.expired() || w.lock() == state_; }),
               list.end());
    if (list.empty()) {
        // Once the last protocol is gone, every scripted port still open is closed before nullptr
        // is passed to both setters.
        CloseScriptedPorts(nullptr);
        SetComBackendFactory(nullptr);
        SetCommClock(nullptr);
    }
}

ExpectedProtocol& ExpectedProtocol::Add(Exchange exchange) {
    state_->script.push_back(std::move(exchange));
    return *this;
}

ExpectedProtocol& ExpectedProtocol::Expect(std::string sent, std::string answer, int32_t delayMs) {
    Exchange ex{std::move(sent), {}, delayMs, false};
    // An empty answer adds no piece, so nothing is ever queued for that exchange.
    if (!answer.empty()) ex.pieces.push_back(std::move(answer));
    return Add(std::move(ex));
}

ExpectedProtocol& ExpectedProtocol::ExpectSplit(std::string sent, std::vector<std::string> pieces) {
    return Add(Exchange{std::move(sent), std::move(pieces), 0, false});
}

ExpectedProtocol& ExpectedProtocol::ExpectNoAnswer(std::string sent) {
    return Add(Exchange{std::move(sent), {}, 0, false});
}

ExpectedProtocol& ExpectedProtocol::ExpectHangUp(std::string sent) {
    return Add(Exchange{std::move(sent), {}, 0, true});
}

void ExpectedProtocol::Inject(std::string bytes) {
    // Stamped with the current time, so it is readable at once and ahead of any answer queued
    // later.
    state_->input.push_back({Sh().nowMs, std::move(bytes)});
}

void ExpectedProtocol::FailNextOpen(int err) {
    state_->failNextOpen = err;
}

// Recorded problems come first, then any unfinished send, then one line per exchange never
// reached.
std::string ExpectedProtocol::Problems() const {
    std::string out;
    for (const std::string& p : state_->problems)
        out += p + "\n";
    if (!state_->pendingWrite.empty())
        out += "incomplete send: \"" + Visible(state_->pendingWrite) + "\"\n";
    for (size_t i = state_->next; i < state_->script.size(); ++i)
        out += "exchange " + std::to_string(i + 1) + " never sent: \"" +
               Visible(state_->script[i].sent) + "\"\n";
    return out;
}

bool ExpectedProtocol::AllConsumed() const {
    return state_->next >= state_->script.size();
}

const std::string& ExpectedProtocol::Written() const {
    return state_->written;
}
int32_t ExpectedProtocol::OpenCount() const {
    return state_->openCount;
}
const LineSettings& ExpectedProtocol::LastSettings() const {
    return state_->lastSettings;
}
const std::string& ExpectedProtocol::LastPath() const {
    return state_->lastPath;
}
bool ExpectedProtocol::IsOpen() const {
    return state_->open;
}

int64_t ExpectedProtocol::VirtualNowMs() {
    return Sh().nowMs;
}

std::string ExpectedProtocol::Visible(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                // Other control bytes and DEL are shown as two hex digits, so 0x1B becomes "\x1B";
                // bytes from 0x80 up pass through unchanged.
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

}  // namespace orv::sim
