#pragma once
// The default port backend: a Linux tty (a real serial port, a USB adapter or
// a pseudo-terminal) driven through termios.
#include <termios.h>

#include <memory>

#include "ComPort.h"

namespace orv {

// Maps line settings onto a termios structure (raw mode, no echo). False with
// err = EINVAL and a reason in errText for a setting Linux cannot express.
bool LineSettingsToTermios(const LineSettings& s, termios& t, int& err, std::string& errText);

std::unique_ptr<ComBackend> MakeTermiosBackend();

}  // namespace orv
