/*
 * Keeps one ComPort per COM number, plus a process-wide registry holding the path overrides, the
 * backend factory and the receive listener under one mutex. Open takes a fresh backend from the
 * registry's factory, or termios when none is set, and resolves the device path before handing
 * over the line settings. Every later I/O call first checks that the port is open and reports
 * EBADF when it is not. Receive notifications are pulled rather than pushed: a periodic poll
 * compares each open port's waiting bytes with its threshold and calls the listener.
 */
#include "ComPort.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "TermiosBackend.h"

namespace orv {

namespace {

constexpr int32_t kPortCount = 8;

struct Registry {
    std::mutex mutex;  // the settings may be read from a simulator thread
    std::string overrides[kPortCount];
    ComBackendFactory factory;
    std::function<void(int32_t)> listener;
};

// Built on first use, so its construction does not depend on the order of static initialisation
// across files.
Registry& Reg() {
    static Registry r;
    return r;
}

bool ValidNumber(int32_t n) {
    return n >= 1 && n <= kPortCount;
}

}  // namespace

ComPort::ComPort(int32_t index) : index_(index) {}

ComPort::~ComPort() {
    Close();
}

std::string ComPort::DevicePath() const {
    const int32_t n = PortNumber();
    const std::string env = "ORV_COM" + std::to_string(n);
    // Lookup order: a non-empty ORV_COMn variable, then the registry override, then
    // /dev/ttyS<index>; COM3 with neither set gives /dev/ttyS2.
    if (const char* v = std::getenv(env.c_str()); v != nullptr && *v != '\0') return v;
    std::string over = ComDevicePathSetting(n);
    if (!over.empty()) return over;
    return "/dev/ttyS" + std::to_string(index_);
}

bool ComPort::PortOpen() const {
    return backend_ && backend_->IsOpen();
}

bool ComPort::Open(const LineSettings& settings, int& err, std::string& errText) {
    Close();
    settings_ = settings;
    ComBackendFactory factory;
    {
        // The factory is copied under the lock and called after the lock is released, so the lock
        // is not held while the backend is made.
        std::lock_guard<std::mutex> lock(Reg().mutex);
        factory = Reg().factory;
    }
    // Each Open replaces the previous backend, which Close above has already shut.
    backend_ = factory ? factory() : MakeTermiosBackend();
    if (!backend_) {
        err = ENODEV;
        errText = "COM" + std::to_string(PortNumber()) + ": no port backend";
        return false;
    }
    return backend_->Open(DevicePath(), settings_, err, errText);
}

void ComPort::Close() {
    if (backend_) backend_->Close();
}

std::string ComPort::SettingsText() const {
    char stop[32];
    // %.15g prints 1 as "1" and 1.5 as "1.5", giving text such as "9600,N,8,1".
    std::snprintf(stop, sizeof stop, "%.15g", settings_.stopbits);
    return std::to_string(settings_.speed) + "," + std::string(1, settings_.parity) + "," +
           std::to_string(settings_.databits) + "," + stop;
}

bool ComPort::Write(const std::string& bytes, int& err) {
    if (!PortOpen()) {
        err = EBADF;
        return false;
    }
    return backend_->Write(bytes, err);
}

int32_t ComPort::OutBufferCount(int& err) {
    if (!PortOpen()) {
        err = EBADF;
        return 0;
    }
    return backend_->OutBufferCount(err);
}

int32_t ComPort::InBufferCount(int& err) {
    if (!PortOpen()) {
        err = EBADF;
        return 0;
    }
    return backend_->InBufferCount(err);
}

bool ComPort::ReadAvailable(std::string& out, int& err) {
    if (!PortOpen()) {
        err = EBADF;
        return false;
    }
    return backend_->ReadAvailable(out, err);
}

void ComPort::WaitReadable(int timeoutMs) {
    if (backend_) {
        backend_->WaitReadable(timeoutMs);
    } else if (timeoutMs > 0) {
        // Never opened: nothing can arrive, but keep the caller's pace.
        ::poll(nullptr, 0, timeoutMs);
    }
}

void ComPort::DiscardInput() {
    if (PortOpen()) backend_->DiscardInput();
}

void ComPort::DiscardOutput() {
    if (PortOpen()) backend_->DiscardOutput();
}

void ComPort::NotifyReceived() {
    // A threshold of zero or less turns notifications off; the listener is copied out under the
    // lock in the same way as the factory.
    if (rthreshold_ <= 0) return;
    std::function<void(int32_t)> listener;
    {
        std::lock_guard<std::mutex> lock(Reg().mutex);
        listener = Reg().listener;
    }
    if (listener) listener(index_);
}

ComPort* GetComPort(int32_t portNumber) {
    static ComPort* ports = [] {
        // Lives to program end, like the resource window that holds them;
        // never destroyed so that late closers do not touch a dead object.
        auto* p = static_cast<ComPort*>(::operator new(sizeof(ComPort) * kPortCount));
        for (int32_t i = 0; i < kPortCount; ++i)
            new (&p[i]) ComPort(i);
        return p;
    }();
    // Numbers 1..8 map to elements 0..7, so COMn is ports[n-1].
    return ValidNumber(portNumber) ? &ports[portNumber - 1] : nullptr;
}

void SetComDevicePath(int32_t portNumber, const std::string& path) {
    if (!ValidNumber(portNumber)) return;
    std::lock_guard<std::mutex> lock(Reg().mutex);
    // An empty path restores the default, because DevicePath skips an empty override.
    Reg().overrides[portNumber - 1] = path;
}

std::string ComDevicePathSetting(int32_t portNumber) {
    if (!ValidNumber(portNumber)) return {};
    std::lock_guard<std::mutex> lock(Reg().mutex);
    return Reg().overrides[portNumber - 1];
}

void SetComBackendFactory(ComBackendFactory factory) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    Reg().factory = std::move(factory);
}

void SetComReceiveListener(std::function<void(int32_t portIndex)> listener) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    Reg().listener = std::move(listener);
}

void PollComReceiveEvents() {
    for (int32_t n = 1; n <= kPortCount; ++n) {
        ComPort* port = GetComPort(n);
        if (!port->PortOpen() || port->RThreshold() <= 0) continue;
        int err = 0;
        const int32_t waiting = port->InBufferCount(err);
        // Failed counts are skipped; with a threshold of 1, a port with 3 unread bytes calls the
        // listener on every poll until those bytes are read.
        if (err == 0 && waiting >= port->RThreshold()) port->NotifyReceived();
    }
}

}  // namespace orv
