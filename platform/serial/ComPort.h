#pragma once
// One serial port object per COM number (COM1..COM8), shared by every device
// given that number. COMn is a Linux device path: /dev/ttyS<n-1> unless a
// setting (orv.ini "COM<n>Device", or the environment variable ORV_COM<n>)
// names another one, such as /dev/ttyUSB0 or a simulator's pseudo-terminal.
//
// The byte traffic goes through a backend: termios on a real device by
// default; tests can plug in a scripted peer.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orv {

struct LineSettings {
    int32_t speed = 9600;
    char parity = 'N';  // 'N', 'O', 'E'
    int16_t databits = 8;
    double stopbits = 1;      // 1, 1.5 or 2
    int32_t handshaking = 0;  // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both
};

class ComBackend {
  public:
    virtual ~ComBackend() = default;
    // False with errno-style code and text on failure.
    virtual bool Open(const std::string& path, const LineSettings& s, int& err,
                      std::string& errText) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Write all bytes; false and err on failure.
    virtual bool Write(const std::string& bytes, int& err) = 0;
    // Bytes waiting in the output queue (0 once drained).
    virtual int32_t OutBufferCount(int& err) = 0;
    // Bytes received and not yet read (for receive notifications).
    virtual int32_t InBufferCount(int& err) {
        err = 0;
        return 0;
    }
    // Everything that has arrived, without waiting; false and err on failure
    // (a vanished device, a hang-up).
    virtual bool ReadAvailable(std::string& out, int& err) = 0;
    // Block until input may be available or timeoutMs passes (no busy wait).
    virtual void WaitReadable(int timeoutMs) = 0;
    virtual void DiscardInput() = 0;
    virtual void DiscardOutput() = 0;
};

using ComBackendFactory = std::function<std::unique_ptr<ComBackend>()>;

class ComPort {
  public:
    explicit ComPort(int32_t index);  // 0..7 for COM1..COM8
    ~ComPort();
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    int32_t Index() const { return index_; }
    int32_t PortNumber() const { return index_ + 1; }
    std::string DevicePath() const;

    bool PortOpen() const;
    // Closes first when open. False with err (errno) and errText on failure.
    bool Open(const LineSettings& settings, int& err, std::string& errText);
    void Close();
    const LineSettings& Settings() const { return settings_; }
    std::string SettingsText() const;  // "9600,N,8,1"

    bool Write(const std::string& bytes, int& err);
    int32_t OutBufferCount(int& err);
    int32_t InBufferCount(int& err);
    bool ReadAvailable(std::string& out, int& err);
    void WaitReadable(int timeoutMs);
    void DiscardInput();
    void DiscardOutput();

    // Receive notifications for the terminal window: with a threshold of 1 or
    // more, every arrival of data calls the listener with the port index.
    void SetRThreshold(int32_t n) { rthreshold_ = n; }
    int32_t RThreshold() const { return rthreshold_; }
    void NotifyReceived();

    ComBackend* Backend() { return backend_.get(); }

  private:
    int32_t index_;
    LineSettings settings_;
    int32_t rthreshold_ = 0;
    std::unique_ptr<ComBackend> backend_;
};

// The eight port objects; nullptr for a number outside 1..8.
ComPort* GetComPort(int32_t portNumber);
// Device path overrides (empty path: back to the default /dev/ttyS<n-1>).
void SetComDevicePath(int32_t portNumber, const std::string& path);
std::string ComDevicePathSetting(int32_t portNumber);  // the override, or empty
// Backend maker for ports opened from now on (nullptr: termios).
void SetComBackendFactory(ComBackendFactory factory);
// The terminal window's listener for receive notifications (port index).
void SetComReceiveListener(std::function<void(int32_t portIndex)> listener);
// Raises the receive notifications: every open port with a threshold of 1 or
// more and received bytes waiting calls the listener once. The desktop
// program calls this from a short timer (the core has no event loop).
void PollComReceiveEvents();

}  // namespace orv
