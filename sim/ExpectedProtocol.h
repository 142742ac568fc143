#pragma once
// A scripted serial instrument for driver tests, without pseudo-terminals:
// the test lists, in order, every line the driver must send and the answer
// the instrument gives, and afterwards asks Problems() whether the driver sent
// exactly that.
//
//   ExpectedProtocol proto(1);              // on COM1
//   proto.Expect("VER\r\n", "PV120 V1.0\r\n")
//        .ExpectNoAnswer("STOP\r\n");
//   ... run the driver ...
//   EXPECT_EQ(proto.Problems(), "");
//
// While an ExpectedProtocol lives, every COMn that is opened gets a scripted
// port, and the transport's receive deadlines run on a virtual clock that the
// waits advance: a one-second time-out costs no real time. Ports of numbers
// without a protocol fail to open (ENOENT). Single-threaded, like the drivers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ComPort.h"

namespace orv::sim {

struct Exchange {
    std::string sent;                 // the exact bytes, delimiter included
    std::vector<std::string> pieces;  // the answer, one piece per read; none: no answer
    int32_t delayMs = 0;              // virtual time between the send and the answer
    bool hangUp = false;              // after the answer, the port vanishes (EIO)
};

class ExpectedProtocol {
  public:
    // portNumber 1..8, or 0 for whichever port is opened.
    explicit ExpectedProtocol(int32_t portNumber = 0);
    ~ExpectedProtocol();  // closes its ports; the real ports come back with the last one
    ExpectedProtocol(const ExpectedProtocol&) = delete;
    ExpectedProtocol& operator=(const ExpectedProtocol&) = delete;

    ExpectedProtocol& Expect(std::string sent, std::string answer, int32_t delayMs = 0);
    ExpectedProtocol& ExpectSplit(std::string sent, std::vector<std::string> pieces);
    ExpectedProtocol& ExpectNoAnswer(std::string sent);
    ExpectedProtocol& ExpectHangUp(std::string sent);  // answers nothing and vanishes
    ExpectedProtocol& Add(Exchange exchange);

    // Bytes already waiting in the input (a stale answer from earlier).
    void Inject(std::string bytes);
    // The next Open fails with this errno.
    void FailNextOpen(int err);

    // Empty when every exchange happened exactly as listed and nothing else
    // was sent; otherwise one line per problem (control bytes shown as \r \n).
    std::string Problems() const;
    bool AllConsumed() const;

    // What the program did.
    const std::string& Written() const;  // every byte written, in order
    int32_t OpenCount() const;
    const LineSettings& LastSettings() const;  // of the latest Open
    const std::string& LastPath() const;
    bool IsOpen() const;

    // The virtual clock of the receive deadlines, in ms (0 when the first
    // protocol was made).
    static int64_t VirtualNowMs();

    // Control bytes written visibly: "A\r\n" -> "A\\r\\n".
    static std::string Visible(const std::string& bytes);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace orv::sim
