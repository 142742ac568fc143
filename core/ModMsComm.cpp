#include "ModMsComm.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <thread>

#include "Error.h"
#include "Globals.h"
#include "UiServices.h"

namespace orv {

int32_t gCommLastError = 0;
std::string gCommLastErrorText;

namespace {

std::function<int64_t()>& ClockHook() {
    static std::function<int64_t()> hook;
    return hook;
}

// Microseconds, so that a time-out never ends short by a part of a tick.
int64_t ClockUs() {
    if (ClockHook()) return ClockHook()() * 1000;
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr int64_t kDrainLimitUs = 300000LL * 1000;

// When the bytes sent on each port (by index) leave the wire, on ClockUs.
int64_t gWireFreeUs[8] = {};

int64_t& WireFreeUs(const ComPort* port) {
    return gWireFreeUs[static_cast<size_t>(port->Index()) % std::size(gWireFreeUs)];
}

void Succeed() {
    gCommLastError = 0;
    gCommLastErrorText.clear();
}

void SetError(int32_t number, const std::string& text) {
    gCommLastError = number;
    gCommLastErrorText = text;
}

void SetErrno(int err) {
    SetError(err, std::strerror(err));
}

// Checks the port before a call; false with gCommLastError set.
bool Usable(ComPort* port) {
    if (port == nullptr) {
        SetError(kErrNoObject, "ポートがありません");
        return false;
    }
    if (!port->PortOpen()) {
        SetError(kCommErrPortNotOpen,
                 "COM" + std::to_string(port->PortNumber()) + " は開いていません");
        return false;
    }
    return true;
}

// The shared receive loop. A line ends at the delimiter that ends the buffer
// (an earlier delimiter marks a stale answer, dropped with what precedes
// it); a chunk ends at the first delimiter anywhere and is returned whole.
std::string Receive(ComPort* port, const std::string& delimiter, TimeOfDay timeout,
                    bool allowCancel, bool chunk) {
    Succeed();
    if (!Usable(port)) return {};
    const int64_t deadline = ClockUs() + static_cast<int64_t>(timeout.seconds) * 1000000;
    std::string buffer;
    for (;;) {
        std::string got;
        int err = 0;
        if (!port->ReadAvailable(got, err)) {
            SetErrno(err);
            return {};
        }
        if (!got.empty()) {
            buffer += got;
            if (delimiter.empty()) return buffer;
            const size_t pos = buffer.find(delimiter);
            if (pos != std::string::npos) {
                if (chunk) return buffer;
                if (buffer.size() >= delimiter.size() &&
                    buffer.compare(buffer.size() - delimiter.size(), delimiter.size(), delimiter) ==
                        0) {
                    buffer.resize(buffer.size() - delimiter.size());
                    return buffer;
                }
                buffer.erase(0, pos + delimiter.size());
            }
        }
        const int64_t now = ClockUs();
        if (now >= deadline) {
            gCommLastError = -1;
            return buffer;
        }
        if (allowCancel) {
            // Every pass (at most one slice apart): a click on the stop button
            // is seen within about one slice.
            Ui().DoEvents();
            if (gCancelRequested) return buffer;
        }
        const int64_t leftMs = (deadline - now + 999) / 1000;  // rounded up: never short
        port->WaitReadable(static_cast<int>(leftMs < kCommPollSliceMs ? leftMs : kCommPollSliceMs));
    }
}

}  // namespace

void SetCommClock(std::function<int64_t()> nowMs) {
    ClockHook() = std::move(nowMs);
    // Times of the old clock mean nothing on the new one.
    std::fill(std::begin(gWireFreeUs), std::end(gWireFreeUs), 0);
}

int64_t CommClockMs() {
    return ClockUs() / 1000;
}

bool OpenComPort(ComPort* port, int32_t speed, const std::string& parity, int16_t databits,
                 double stopbits, int32_t handshaking) {
    Succeed();
    if (port == nullptr) {
        SetError(kErrNoObject, "ポートがありません");
        return false;
    }
    port->Close();
    if (parity.size() != 1) {
        SetError(EINVAL, "パリティ \"" + parity + "\" は N, E, O, M, S のいずれかです");
        return false;
    }
    WireFreeUs(port) = 0;  // a line just opened carries nothing yet
    LineSettings s;
    s.speed = speed;
    s.parity =
        static_cast<char>(parity[0] >= 'a' && parity[0] <= 'z' ? parity[0] - 'a' + 'A' : parity[0]);
    s.databits = databits;
    s.stopbits = stopbits;
    s.handshaking = handshaking;
    int err = 0;
    std::string text;
    if (!port->Open(s, err, text)) {
        SetError(err != 0 ? err : EIO, text.empty() ? std::strerror(err != 0 ? err : EIO) : text);
        return false;
    }
    return true;
}

void CloseComPort(ComPort* port) {
    Succeed();
    if (port == nullptr) {
        SetError(kErrNoObject, "ポートがありません");
        return;
    }
    if (!port->PortOpen()) return;
    std::string junk;
    int err = 0;
    port->ReadAvailable(junk, err);  // a vanished port still closes cleanly
    port->Close();
}

void SendComText(ComPort* port, const std::string& text) {
    Succeed();
    if (!Usable(port)) return;
    int err = 0;
    if (!port->Write(text, err)) {
        if (err == ETIMEDOUT) {
            gCommLastError = -1;
        } else {
            SetErrno(err);
        }
        return;
    }
    const double charSeconds = ComCharSeconds(port->Settings());
    int64_t& wireFree = WireFreeUs(port);
    wireFree = std::max(wireFree, ClockUs()) +
               std::llround(static_cast<double>(text.size()) * charSeconds * 1e6);
    // Wait for the output to drain, sleeping about as long as the queued
    // characters take on the wire rather than spinning.
    const int64_t deadline = ClockUs() + kDrainLimitUs;
    for (;;) {
        const int32_t queued = port->OutBufferCount(err);
        if (err != 0) {
            SetErrno(err);
            return;
        }
        if (queued <= 0) return;
        if (ClockUs() >= deadline) {
            gCommLastError = -1;
            return;
        }
        int64_t us = static_cast<int64_t>(static_cast<double>(queued) * charSeconds * 1e6);
        if (us < 100) us = 100;
        if (us > kCommPollSliceMs * 1000) us = kCommPollSliceMs * 1000;
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
}

int64_t ComSentMs(ComPort* port) {
    const int64_t now = ClockUs();
    if (port == nullptr) return now / 1000;
    return std::max(now, WireFreeUs(port)) / 1000;
}

double ComCharSeconds(const LineSettings& s) {
    const int32_t speed = s.speed > 0 ? s.speed : 9600;
    const double parity = s.parity == 'N' || s.parity == 'n' ? 0 : 1;
    return (1 + s.databits + parity + s.stopbits) / speed;
}

std::string ReceiveComLine(ComPort* port, const std::string& delimiter, TimeOfDay timeout,
                           bool allowCancel) {
    return Receive(port, delimiter, timeout, allowCancel, false);
}

std::string ReceiveComChunk(ComPort* port, const std::string& delimiter, TimeOfDay timeout,
                            bool allowCancel) {
    return Receive(port, delimiter, timeout, allowCancel, true);
}

void ClearComBuffers(ComPort* port) {
    Succeed();
    if (!Usable(port)) return;
    port->DiscardInput();
    port->DiscardOutput();
}

}  // namespace orv
