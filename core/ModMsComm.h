#pragma once
// Command-line exchange over the serial port objects. Drivers append their
// delimiter to each command and read answers up to it, with a time-out and,
// where allowed, cancellation through gCancelRequested.
#include <cstdint>
#include <string>

#include "ComPort.h"
#include "Variant.h"

namespace orv {

// Result of the last transport call: 0 success, -1 time-out, else the error number.
extern int32_t gCommLastError;

bool OpenComPort(ComPort* port, int32_t speed, const std::string& parity, int16_t databits,
                 double stopbits, int32_t handshaking);
void CloseComPort(ComPort* port);
void SendComText(ComPort* port, const std::string& text);
std::string ReceiveComLine(ComPort* port, const std::string& delimiter, TimeOfDay timeout,
                           bool allowCancel);
std::string ReceiveComChunk(ComPort* port, const std::string& delimiter, TimeOfDay timeout,
                            bool allowCancel);
void ClearComBuffers(ComPort* port);

}  // namespace orv
