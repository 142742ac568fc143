#pragma once
// The simulated units' calls across processes: one text line per call on a
// Unix-domain stream socket.
//   request  "<name> <in values...> #<out count>\n"
//   reply    "<status> <out values...>\n"
// Values are decimal integers. A lost or refused connection is the status
// kNoLibrary (the unit cannot be reached), never a hang: each call waits at
// most kReplyTimeoutMs for its reply.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "UsbPort.h"

namespace orv::usb {

inline constexpr int kReplyTimeoutMs = 10000;
// Longest request or reply line a side accepts (a download of many samples
// is the longest).
inline constexpr size_t kMaxLine = 16u << 20;

std::shared_ptr<UsbPort> MakeSocketUsbPort(const std::string& path);

// Serves target on a listening socket at path (an old socket file there is
// replaced) until Stop() or destruction.
class UsbSocketServer {
  public:
    UsbSocketServer(std::shared_ptr<UsbPort> target, std::string path);
    ~UsbSocketServer();
    UsbSocketServer(const UsbSocketServer&) = delete;
    UsbSocketServer& operator=(const UsbSocketServer&) = delete;
    // False with the reason when the socket could not be made.
    bool Start(std::string& err);
    void Stop();
    const std::string& Path() const { return path_; }

  private:
    void AcceptLoop();
    void Serve(int fd);

    std::shared_ptr<UsbPort> target_;
    std::string path_;
    int listenFd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread acceptThread_;
};

// One request line parsed: false for a malformed one.
bool ParseUsbRequest(const std::string& line, std::string& name, std::vector<int64_t>& in,
                     size_t& outCount);

}  // namespace orv::usb
