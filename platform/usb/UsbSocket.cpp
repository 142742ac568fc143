/*
 * Carries UsbPort calls across a Unix-domain stream socket, one text line per call each way. On
 * the client side, SocketUsbPort builds a request from the name, the in values and the out count,
 * sends it under a mutex, reads one reply line and decodes the status and out values; a dead
 * connection is dropped and tried once more. On the server side, UsbSocketServer binds and listens
 * in Start and runs an accept thread that starts one thread per client. Each client thread parses
 * requests with ParseUsbRequest, forwards them to the target port and writes the reply. Stop sets
 * the shared stop_ flag, which the loops check between 100 ms polls, then joins the threads.
 */
#include "UsbSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <list>
#include <mutex>
#include <sstream>

#include "UsbCalls.h"

namespace orv::usb {

namespace {

// Zeroing the whole struct first leaves sun_path NUL-terminated, because the path must be strictly
// shorter than sun_path. An empty or too-long path gives false.
bool MakeAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

bool SendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE, so a gone peer shows up as false.
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A send of zero bytes also counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads up to '\n' into line (without it). timeoutMs < 0: no limit.
bool ReadLine(int fd, std::string& buffer, std::string& line, int timeoutMs) {
    for (;;) {
        // Bytes after the newline stay in buffer for the next call, so buffer must belong to one
        // connection and outlive the call.
        if (const size_t nl = buffer.find('\n'); nl != std::string::npos) {
            line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return true;
        }
        // Stops once more than kMaxLine bytes have arrived without a newline, instead of growing
        // the buffer without limit.
        if (buffer.size() > kMaxLine) return false;
        pollfd p{fd, POLLIN, 0};
        // The timeout covers each wait for more data, not the line as a whole, so a line that
        // arrives in several chunks can take longer than timeoutMs.
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        // n == 0 means the peer closed the connection.
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

// True only when the whole string is one decimal integer that fits in int64_t. "12x", an empty
// string, a leading '+' or an out-of-range value give false.
bool ParseInt(const std::string& s, int64_t& v) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

class SocketUsbPort : public UsbPort {
  public:
    explicit SocketUsbPort(std::string path) : path_(std::move(path)) {}
    ~SocketUsbPort() override { Drop(); }

    int32_t Invoke(const std::string& name, const std::vector<int64_t>& in,
                   std::vector<int64_t>& out) override {
        // Serialising the calls keeps each request paired with its own reply line on the single
        // shared connection.
        std::lock_guard<std::mutex> lock(mutex_);
        std::string request = name;
        for (int64_t v : in)
            request += " " + std::to_string(v);
        // For example, name "X", in {0, 7} and an out of size 2 give "X 0 7 #2\n".
        request += " #" + std::to_string(out.size()) + "\n";
        // One fresh attempt when an old connection turns out dead (orvsim restarted).
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The connection is made on the first call and again after a Drop. Failing to connect
            // is reported as kNoLibrary, not as an error of the call itself.
            if (fd_ < 0 && !Connect()) return kNoLibrary;
            std::string line;
            if (SendAll(fd_, request) && ReadLine(fd_, buffer_, line, kReplyTimeoutMs))
                return Decode(line, out);
            // Drop also clears buffer_, so leftovers of a broken exchange never pair with the next
            // request.
            Drop();
        }
        return kNoLibrary;
    }

  private:
    bool Connect() {
        sockaddr_un addr;
        if (!MakeAddress(path_, addr)) return false;
        // SOCK_CLOEXEC keeps the descriptor out of any program this process later execs.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            Drop();
            return false;
        }
        return true;
    }
    void Drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buffer_.clear();
    }
    // A nonzero status is returned as it is, and out is left untouched. On status 0 each out slot
    // takes the next word in order. A missing or unparsable word makes the call kNoLibrary,
    // possibly after some slots were written. Words beyond out.size() are ignored.
    int32_t Decode(const std::string& line, std::vector<int64_t>& out) {
        std::istringstream s(line);
        std::string word;
        int64_t status = 0;
        if (!(s >> word) || !ParseInt(word, status)) return kNoLibrary;
        if (status != 0) return static_cast<int32_t>(status);
        for (auto& v : out)
            if (!(s >> word) || !ParseInt(word, v)) return kNoLibrary;
        return 0;
    }

    std::mutex mutex_;
    std::string path_;
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace

std::shared_ptr<UsbPort> MakeSocketUsbPort(const std::string& path) {
    return std::make_shared<SocketUsbPort>(path);
}

// The first word is the name. Each later word is an in value until a word beginning with '#',
// whose rest is the out count; it must be the last word. A line with no '#' word is malformed. For
// example, "F 0 1 #1" gives name F, in {0, 1} and outCount 1.
bool ParseUsbRequest(const std::string& line, std::string& name, std::vector<int64_t>& in,
                     size_t& outCount) {
    std::istringstream s(line);
    std::string word;
    if (!(s >> name)) return false;
    in.clear();
    while (s >> word) {
        if (word[0] == '#') {
            int64_t n = 0;
            // The limit keeps a reply of outCount values, each taking at least two characters,
            // within kMaxLine.
            if (!ParseInt(word.substr(1), n) || n < 0 || n > static_cast<int64_t>(kMaxLine / 2))
                return false;
            outCount = static_cast<size_t>(n);
            return !(s >> word);
        }
        int64_t v = 0;
        if (!ParseInt(word, v)) return false;
        in.push_back(v);
    }
    return false;
}

UsbSocketServer::UsbSocketServer(std::shared_ptr<UsbPort> target, std::string path)
    : target_(std::move(target)), path_(std::move(path)) {}

UsbSocketServer::~UsbSocketServer() {
    Stop();
}

bool UsbSocketServer::Start(std::string& err) {
    sockaddr_un addr;
    if (!MakeAddress(path_, addr)) {
        err = "ソケットのパスが空か長過ぎます: " + path_;
        return false;
    }
    ::unlink(path_.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0) {
        err = path_ + ": " + std::strerror(errno);
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    // From here on the accept thread reads listenFd_ and stop_, so both must stay as they are
    // until Stop has joined it.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void UsbSocketServer::Stop() {
    // exchange lets only the first caller continue, so the destructor's call after an explicit
    // Stop returns at once.
    if (stop_.exchange(true)) return;
    // Joining before the close means the accept loop never polls a descriptor that is already
    // closed.
    if (acceptThread_.joinable()) acceptThread_.join();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
    listenFd_ = -1;
}

// Client threads are joined only after stop_ is set, so each Serve loop must end by itself, on
// stop_ or on a broken connection.
void UsbSocketServer::AcceptLoop() {
    std::list<std::thread> clients;
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The short poll lets the loop notice stop_. A timeout or poll error just goes round
        // again.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        clients.emplace_back([this, fd] { Serve(fd); });
    }
    for (auto& t : clients)
        t.join();
}

// Each request's outCount sizes the out vector handed to the target. Status 0 is followed by the
// out values, and any other status is sent alone. A malformed line is answered with kSimBadArg and
// the connection stays open.
void UsbSocketServer::Serve(int fd) {
    std::string buffer, line;
    while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 100);
        if (r == 0) continue;
        if (r < 0 && errno == EINTR) continue;
        // Once data is ready, the rest of the line must arrive within 1000 ms. A timeout, a close
        // or an overlong line ends this client.
        if (r < 0 || !ReadLine(fd, buffer, line, 1000)) break;
        std::string name;
        std::vector<int64_t> in;
        size_t outCount = 0;
        std::string reply;
        if (!ParseUsbRequest(line, name, in, outCount)) {
            reply = std::to_string(kSimBadArg);
        } else {
            std::vector<int64_t> out(outCount);
            const int32_t status = target_->Invoke(name, in, out);
            reply = std::to_string(status);
            if (status == 0)
                for (int64_t v : out)
                    reply += " " + std::to_string(v);
        }
        if (!SendAll(fd, reply + "\n")) break;
    }
    ::close(fd);
}

}  // namespace orv::usb
