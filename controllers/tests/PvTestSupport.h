#pragma once
// Helpers shared by the controller tests.
#include <cstdio>
#include <string>
#include <vector>

#include "Globals.h"
#include "Interfaces.h"
#include "UiServices.h"

namespace orv::test {

// The 27-character status answer (without its CR LF).
inline std::string StatusAnswer(long p1, long p2, char ready = 'R') {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%10ld,%10ld,K,K,%c", p1, p2, ready);
    return buf;
}

// Installs a scripted operator for the test and clears the cancel flag.
class UiScope {
  public:
    UiScope() : old_(SetUi(&ui)) { gCancelRequested = false; }
    ~UiScope() {
        gCancelRequested = false;
        SetUi(old_ == &ui ? nullptr : old_);
    }
    ScriptedUi ui;

  private:
    IUiServices* old_;
};

// What a target asked of the spreadsheet plan.
class RecordingPlan : public IPlanServices {
  public:
    void ShowMessageOnly(const std::string& message) override {
        calls.push_back("show:" + message);
    }
    void HideMessage() override { calls.push_back("hide"); }
    void MySleepEx(double seconds) override {
        char buf[32];
        std::snprintf(buf, sizeof buf, "sleep:%g", seconds);
        calls.push_back(buf);
    }
    std::vector<std::string> calls;
};

}  // namespace orv::test

#include <functional>
#include <memory>

#include <gtest/gtest.h>
#include "ExpectedProtocol.h"
#include "PvController.h"

namespace orv::test {

// One exchange of a transcript: the line the driver sends (without CR LF)
// and the answer it gets (without CR LF; empty: no answer).
// With raw set, both are taken as they stand (no CR LF added).
struct Line {
    std::string sent;
    std::string answer;
    bool raw = false;
};

// A connected controller on a scripted COM1.
template <class Controller>
struct Scripted {
    explicit Scripted(const std::vector<Line>& connect,
                      const std::function<void(Controller&)>& before = {}) {
        if (before) before(*ctl);
        Script(connect);
        std::string message;
        connected = ctl->ConnectTest(message);
        EXPECT_TRUE(connected) << message;
        EXPECT_EQ(proto.Problems(), "");
    }
    void Script(const std::vector<Line>& lines) {
        for (const Line& l : lines) {
            const std::string end = l.raw ? "" : "\r\n";
            if (l.answer.empty())
                proto.ExpectNoAnswer(l.sent + end);
            else
                proto.Expect(l.sent + end, l.answer + end);
        }
    }
    sim::ExpectedProtocol proto{1};
    std::unique_ptr<Controller> ctl = std::make_unique<Controller>();
    bool connected = false;
};

// A table row: what to do, and the lines it must send.
template <class Controller>
struct WireCase {
    const char* name;
    bool reverse1;
    bool reverse2;
    std::function<bool(Controller&)> act;
    std::vector<Line> lines;
    bool result;
};

template <class Controller>
void RunWireCases(const std::vector<WireCase<Controller>>& cases, const std::vector<Line>& connect,
                  const std::function<void(Controller&)>& prepare = {}) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted<Controller> s(connect, prepare);
        s.ctl->Axis(1)->SetReverseOrigin(c.reverse1);
        s.ctl->Axis(2)->SetReverseOrigin(c.reverse2);
        s.Script(c.lines);
        EXPECT_EQ(c.act(*s.ctl), c.result) << s.ctl->ErrMsg();
        EXPECT_EQ(s.proto.Problems(), "");
        EXPECT_TRUE(s.proto.AllConsumed());
    }
}

}  // namespace orv::test
