#pragma once
// Command-line exchange over the serial port objects. Drivers append their
// delimiter to each command and read answers up to it, with a time-out and,
// where allowed, cancellation through gCancelRequested.
#include <cstdint>
#include <functional>
#include <string>

#include "ComPort.h"
#include "Variant.h"

namespace orv {

// Result of the last transport call: 0 success, -1 time-out, else the error number.
extern int32_t gCommLastError;
// The reason behind gCommLastError in words (the OS text of a failed open),
// empty on success and time-out; for the error messages of the drivers.
extern std::string gCommLastErrorText;

// Error number of a call on a port that is not open.
constexpr int32_t kCommErrPortNotOpen = 8018;
// How long one wait on the port may block before the loop looks at its
// deadline, the cancel flag and the window events again.
constexpr int kCommPollSliceMs = 10;

bool OpenComPort(ComPort* port, int32_t speed, const std::string& parity, int16_t databits,
                 double stopbits, int32_t handshaking);
void CloseComPort(ComPort* port);
// Writes text and waits for the output queue to drain.
void SendComText(ComPort* port, const std::string& text);
// When the bytes sent on the port so far have left the wire (CommClockMs):
// a command counts as sent then. A real port's drained queue says so by the
// time SendComText returns; a pseudo-terminal or a USB adapter takes the
// bytes at once, so their wire time is reckoned from the line settings.
int64_t ComSentMs(ComPort* port);
// Seconds one character takes on a line of these settings: a start bit, the
// data bits, a parity bit unless none, the stop bits.
double ComCharSeconds(const LineSettings& s);
std::string ReceiveComLine(ComPort* port, const std::string& delimiter, TimeOfDay timeout,
                           bool allowCancel);
std::string ReceiveComChunk(ComPort* port, const std::string& delimiter, TimeOfDay timeout,
                            bool allowCancel);
void ClearComBuffers(ComPort* port);

// The monotonic milliseconds the receive deadlines are measured on. Tests with
// a scripted port install a virtual clock that its waits advance; nullptr
// restores the steady clock.
void SetCommClock(std::function<int64_t()> nowMs);
// Milliseconds on that clock.
int64_t CommClockMs();

}  // namespace orv
