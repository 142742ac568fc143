/*
 * Tests CControlAxis against a two-axis fake controller whose axes log every drive call, a fake
 * timer that logs each enable change, and text fakes for the position, unit and block-size fields.
 * The fixture installs a ScriptedUi, so warnings land in ui.shown. It also sets a busy-pointer
 * hook that records each on/off change, and TearDown undoes both. A shown position is pulses times
 * step per pulse: 25 pulses at 0.1 gives "2.5".
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CControlAxis.h"
#include "Error.h"
#include "Interfaces.h"
#include "NullStage.h"
#include "UiServices.h"

using namespace orv;

namespace {

// Forward declaration: FakeAxis::Parent returns the controller and is defined after it.
class FakeController;

// An axis that records what it was asked to do. Moves complete at once.
class FakeAxis : public test::NullAxis {
  public:
    FakeController* parent = nullptr;
    int32_t key = 1;
    // Step per pulse, the factor from pulses to the shown unit.
    double spp = 0.1;
    std::string unit = "mm";
    // Block size in pulses.
    double blockPulses = 10;
    bool busy = false;
    int32_t level = 0;
    int32_t position = 0;
    bool failMoves = false;
    bool throwOnMove = false;
    // A normal DriveStop then leaves busy true; an emergency stop always clears it.
    bool coastsAfterStop = false;  // a decelerating stop leaves it running
    std::vector<std::string> calls;

    IStageController* Parent() const override;
    int32_t Key() const override { return key; }
    std::string AxisID() const override { return "Dev1->" + std::to_string(key); }
    std::string Name() const override { return "X軸"; }
    double StepPerPulse() const override { return spp; }
    void SetStepPerPulse(double v) override { spp = v; }
    std::string Unit() const override { return unit; }
    void SetUnit(const std::string& u) override { unit = u; }
    double BlockMoveSize() const override { return blockPulses; }
    void SetBlockMoveSize(double p) override { blockPulses = p; }
    bool IsBusy() override { return busy; }
    bool SetSpeedLevel(int32_t l) override {
        calls.push_back("SetSpeedLevel " + std::to_string(l));
        level = l;
        return true;
    }
    int32_t GetSpeedLevel() override { return level; }
    int32_t GetPosition() override { return position; }
    double GetPositionByUnit() override { return position * spp; }
    bool ResetPosition() override {
        return Act("ResetPosition", [&] { position = 0; });
    }
    bool MoveStart(const std::string& forB) override {
        return Act("MoveStart " + forB, [&] { busy = true; });
    }
    bool Move(int32_t size) override {
        return Act("Move", [&] { position += size; });
    }
    // Unit-based moves always fail, so a call to them shows up as a failure.
    bool MoveByUnit(double) override { return false; }
    bool MoveA(int32_t p) override {
        return Act("MoveA " + std::to_string(p), [&] { position = p; });
    }
    bool MoveAByUnit(double) override { return false; }
    bool MoveBlock(const std::string& forB) override {
        return Act("MoveBlock " + forB, [&] {
            // The block size is cut to whole pulses before moving.
            const auto n = static_cast<int32_t>(blockPulses);
            position += forB == "+" ? n : -n;
        });
    }
    bool DriveStop(bool emergency) override {
        calls.push_back(emergency ? "DriveStop emergency" : "DriveStop");
        busy = coastsAfterStop && !emergency;
        // The stop is logged and busy changes even when failMoves is set; only the return reports
        // the failure.
        return !failMoves;
    }
    bool ReturnH() override {
        return Act("ReturnH", [&] { position = 0; });
    }
    // Non-empty only while failing; the tests expect this text as the warning shown.
    std::string ErrMsg() const override { return failMoves ? "[FakeAxis] 軸が応答しません" : ""; }

  private:
    // Logs the name first, so a throwing or failing call still appears in calls. The throw is
    // checked before failMoves, and the effect runs only on success.
    template <class F>
    bool Act(const std::string& name, F effect) {
        calls.push_back(name);
        if (throwOnMove) throw OrvError(kErrInvalidCall, "壊れた軸");
        if (failMoves) return false;
        effect();
        return true;
    }
};

class FakeController : public test::NullStageController {
  public:
    // Axis keys are 1 and 2, while Axes() takes a 1-based index: 0 or 3 gives nullptr.
    FakeAxis axes[2];
    bool enabled = true;
    bool busy = false;
    int homeCalls = 0;

    FakeController() {
        for (int i = 0; i < 2; ++i) {
            axes[i].parent = this;
            axes[i].key = i + 1;
        }
    }
    std::string Key() const override { return "Dev1"; }
    int32_t AxesCount() const override { return 2; }
    IAxis* Axes(int32_t i) override { return i >= 1 && i <= 2 ? &axes[i - 1] : nullptr; }
    bool Enabled() const override { return enabled; }
    // The controller counts as busy whenever either axis is, which is what blocks ReturnHAll.
    bool IsBusy() override { return busy || axes[0].busy || axes[1].busy; }
    bool ReturnH() override {
        ++homeCalls;
        // Homing zeroes both positions without writing to the axes' call logs.
        axes[0].position = axes[1].position = 0;
        return true;
    }
    std::string ErrMsg() const override { return {}; }
};

IStageController* FakeAxis::Parent() const {
    return parent;
}

class FakeTimer : public IDriveTimer {
  public:
    int32_t interval = 0;
    bool on = false;
    std::vector<bool> history;
    void SetInterval(int32_t ms) override { interval = ms; }
    // Every enable call is kept in order, so a test can check an on-then-off sequence.
    void SetEnabled(bool e) override {
        on = e;
        history.push_back(e);
    }
};

class FakeText : public ITextControl {
  public:
    std::string text;
    std::string Text() const override { return text; }
    void SetText(const std::string& t) override { text = t; }
};

class ControlAxisTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Keeps the previous services so TearDown can restore them.
        previousUi = SetUi(&ui);
        // The hook is static and captures this, so TearDown must clear it before the fixture goes
        // away.
        CControlAxis::SetBusyPointerHook([this](bool busy) { pointer.push_back(busy); });
        // Wires both axes of dev. Tests that change axis settings call Initiate again so the
        // fields are refilled.
        ctl.Initiate(&dev, &timer, &pos[0], &pos[1], &unit[0], &unit[1], &box[0], &box[1]);
    }
    void TearDown() override {
        CControlAxis::SetBusyPointerHook(nullptr);
        SetUi(previousUi);
    }
    FakeAxis& Ax(int i) { return dev.axes[i]; }

    ScriptedUi ui;
    IUiServices* previousUi = nullptr;
    std::vector<bool> pointer;
    FakeController dev;
    FakeTimer timer;
    FakeText pos[2], unit[2], box[2];
    CControlAxis ctl;
};

// Block boxes show pulses times pitch: 10 × 0.1 gives "1" and 300 × 0.005 gives "1.5".
TEST_F(ControlAxisTest, InitiateShowsUnitsBlockSizesAndSetsTheTimer) {
    Ax(1).unit = "deg";
    Ax(1).spp = 0.005;
    Ax(1).blockPulses = 300;
    ctl.Initiate(&dev, &timer, &pos[0], &pos[1], &unit[0], &unit[1], &box[0], &box[1]);
    EXPECT_EQ(timer.interval, 200);
    EXPECT_EQ(unit[0].text, "mm");
    EXPECT_EQ(unit[1].text, "deg");
    EXPECT_EQ(box[0].text, "1");
    EXPECT_EQ(box[1].text, "1.5");
}

TEST_F(ControlAxisTest, JogSetsTheSpeedLevelOnlyWhenItDiffersAndStopsOnRelease) {
    Ax(0).level = 3;
    // Speed indices map to levels, 1 to 3 and 3 to 5; a level already in place is not sent again.
    ASSERT_TRUE(ctl.MoveStart(0, 1, "-"));  // speed index 1 = level 3, already set
    EXPECT_TRUE(timer.on);
    EXPECT_EQ(Ax(0).calls, (std::vector<std::string>{"MoveStart -"}));
    Ax(0).position = 25;
    ASSERT_TRUE(ctl.MoveEnd(0));
    EXPECT_FALSE(timer.on);
    // The release stops the axis, stops the timer and refreshes the text: 25 × 0.1 = "2.5".
    EXPECT_EQ(pos[0].text, "2.5");
    EXPECT_EQ(Ax(0).calls.back(), "DriveStop");

    Ax(1).calls.clear();
    ASSERT_TRUE(ctl.MoveStart(1, 3, "+"));
    EXPECT_EQ(ctl.CurrentAxis(), 1);
    EXPECT_EQ(Ax(1).calls, (std::vector<std::string>{"SetSpeedLevel 5", "MoveStart +"}));
}

// With a coasting axis, the timer outlives the release. Each ShowPosition tick updates the text,
// and the tick that finds the axis standing turns the timer off.
TEST_F(ControlAxisTest, AReleasedJogIsFollowedUntilTheAxisStands) {
    ctl.Initiate(&dev, &timer, &pos[0], &pos[1], &unit[0], &unit[1], &box[0], &box[1]);
    Ax(0).coastsAfterStop = true;
    ASSERT_TRUE(ctl.MoveStart(0, 0, "+"));
    Ax(0).position = 25;
    ASSERT_TRUE(ctl.MoveEnd(0));
    EXPECT_TRUE(timer.on);  // still decelerating
    Ax(0).position = 31;
    ctl.ShowPosition();  // a tick while it still runs
    EXPECT_TRUE(timer.on);
    EXPECT_EQ(pos[0].text, "3.1");
    Ax(0).position = 34;
    Ax(0).busy = false;
    ctl.ShowPosition();  // the tick that finds it standing
    EXPECT_FALSE(timer.on);
    EXPECT_EQ(pos[0].text, "3.4");
}

TEST_F(ControlAxisTest, JogOnAMovingAxisIsIgnored) {
    Ax(0).busy = true;
    Ax(0).level = 2;
    // A busy axis is refused before any call reaches it.
    EXPECT_FALSE(ctl.MoveStart(0, 3, "+"));
    EXPECT_TRUE(Ax(0).calls.empty());  // no speed change, no second start
    EXPECT_EQ(Ax(0).level, 2);
    // Index 4 is refused as well. IsExistMoveAxis stays true because axis 0 is still busy.
    EXPECT_FALSE(ctl.MoveStart(0, 4, "+"));  // speed index beyond 0..3
    EXPECT_TRUE(ctl.IsExistMoveAxis());
}

TEST_F(ControlAxisTest, BlockMoveAndReturnToZeroDriveAtLevelFiveWithTheHourglass) {
    // A block move sets level 5, moves 10 pulses (shown "1"), and turns the timer and the busy
    // pointer on and off once each.
    ASSERT_TRUE(ctl.BlockMove(0, "+"));
    EXPECT_EQ(Ax(0).calls, (std::vector<std::string>{"SetSpeedLevel 5", "MoveBlock +"}));
    EXPECT_EQ(pos[0].text, "1");
    EXPECT_EQ(timer.history, (std::vector<bool>{true, false}));
    EXPECT_EQ(pointer, (std::vector<bool>{true, false}));

    Ax(0).calls.clear();
    ASSERT_TRUE(ctl.ReturnR(0));
    // Level 5 is still set from the block move, so only MoveA is sent.
    EXPECT_EQ(Ax(0).calls, (std::vector<std::string>{"MoveA 0"}));  // level 5 already
    EXPECT_EQ(pos[0].text, "0");
}

TEST_F(ControlAxisTest, BlockingActionsOnABusyAxisAreIgnored) {
    Ax(1).busy = true;
    EXPECT_FALSE(ctl.BlockMove(1, "+"));
    EXPECT_FALSE(ctl.ReturnR(1));
    EXPECT_FALSE(ctl.ReturnH(1));
    EXPECT_FALSE(ctl.Reset(1));
    // ReturnHAll is refused because the controller reports busy through axis 2.
    EXPECT_FALSE(ctl.ReturnHAll());  // the controller is busy through its axis
    EXPECT_TRUE(Ax(1).calls.empty());
    EXPECT_EQ(dev.homeCalls, 0);
    EXPECT_TRUE(pointer.empty());
}

TEST_F(ControlAxisTest, HomeReturnOfBothAxesNeedsAController) {
    Ax(0).position = 40;
    Ax(1).position = -30;
    ASSERT_TRUE(ctl.ReturnHAll());
    EXPECT_EQ(dev.homeCalls, 1);
    EXPECT_EQ(pos[0].text, "0");
    EXPECT_EQ(pos[1].text, "0");

    // Axes set up one by one have no controller to home, so ReturnHAll fails and homeCalls stays
    // 1.
    CControlAxis loose;
    loose.InitiateAxesCount(1, &timer);
    loose.InitiateAxis(0, &Ax(0), &pos[0], nullptr, nullptr);
    EXPECT_FALSE(loose.ReturnHAll());
    EXPECT_EQ(dev.homeCalls, 1);
}

TEST_F(ControlAxisTest, PositionsOfADisconnectedControllerAreCleared) {
    Ax(0).position = 12;
    Ax(1).position = -7;
    ctl.ShowPosition();
    EXPECT_EQ(pos[0].text, "1.2");
    EXPECT_EQ(pos[1].text, "-0.7");
    // Once the controller is disabled, both position fields are emptied.
    dev.enabled = false;
    ctl.ShowPosition();
    EXPECT_EQ(pos[0].text, "");
    EXPECT_EQ(pos[1].text, "");
}

TEST_F(ControlAxisTest, SeparateAxesShowOnlyTheCurrentAxisAndKeepTextWhenDisconnected) {
    CControlAxis loose;
    loose.InitiateAxesCount(2, &timer);
    FakeText p0, p1;
    loose.InitiateAxis(0, &Ax(0), &p0, nullptr, nullptr);
    loose.InitiateAxis(1, &Ax(1), &p1, nullptr, nullptr);
    Ax(0).position = 5;
    Ax(1).position = 9;
    // After a jog on axis 1 only that axis is refreshed: p1 shows 9 × 0.1 = "0.9" and p0 stays
    // empty. With the controller disabled, p1 keeps its text instead of being cleared.
    loose.MoveStart(1, 0, "+");
    loose.ShowPosition();
    EXPECT_EQ(p0.text, "");
    EXPECT_EQ(p1.text, "0.9");
    dev.enabled = false;
    Ax(1).position = 20;
    loose.ShowPosition();
    EXPECT_EQ(p1.text, "0.9");
}

TEST_F(ControlAxisTest, BlockSizeIsRoundedToWholePulses) {
    // Typed size divided by pitch, rounded, gives pulses; the box then shows pulses times pitch.
    // For example, 0.75 / 0.5 = 1.5 rounds to 2 and is shown as 1. With pitch 0 the pulses stay 10
    // but the box shows 10 × 0 = "0".
    struct Case {
        double spp;
        const char* typed;
        const char* shown;
        double pulses;
    } cases[] = {
        {0.1, "0.25", "0.2", 2},  // halves go to the even neighbour
        {0.5, "0.75", "1", 2},   {0.5, "1.25", "1", 2},      {1, "0.5", "0", 0},
        {1, "1.5", "2", 2},      {0.1, "-0.25", "-0.2", -2}, {0.001, "12.3456", "12.346", 12346},
        {0.1, "abc", "1", 10},  // not a number: the axis's size comes back
        {0.1, "", "1", 10},      {0.1, "1E+12", "1", 10},  // beyond what a drive command carries
        {0, "5", "0", 10},                                 // no pulse pitch set yet
    };
    // blockPulses is reset to 10 on every case, so the cases that fall back show 10 pulses as "1".
    for (const auto& c : cases) {
        Ax(0).spp = c.spp;
        Ax(0).blockPulses = 10;
        FakeText b;
        b.text = c.typed;
        ctl.SetBlockMoveSize(0, &b);
        EXPECT_EQ(b.text, c.shown) << c.typed;
        EXPECT_EQ(Ax(0).blockPulses, c.pulses) << c.typed;
    }
    FakeText b;
    b.text = "3";
    // An axis index with no axis leaves the box text untouched.
    ctl.SetBlockMoveSize(5, &b);  // no axis there: nothing happens
    EXPECT_EQ(b.text, "3");
}

TEST_F(ControlAxisTest, AFailedDriveIsShownOnceWithTheAxisReason) {
    // A failed jog leaves the timer off and shows one Warning with the axis's ErrMsg. The release
    // still sends DriveStop and returns false, but adds no second box. The later block move adds
    // its own warning and puts the pointer back.
    Ax(0).failMoves = true;
    EXPECT_FALSE(ctl.MoveStart(0, 0, "+"));
    EXPECT_FALSE(timer.on);
    EXPECT_FALSE(ctl.MoveEnd(0));  // the release still stops the axis
    EXPECT_EQ(Ax(0).calls.back(), "DriveStop");
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "[FakeAxis] 軸が応答しません");
    EXPECT_EQ(ui.shown[0].icon, MsgIcon::Warning);

    EXPECT_FALSE(ctl.BlockMove(0, "-"));
    EXPECT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(pointer.back(), false);
}

TEST_F(ControlAxisTest, AnUnexpectedErrorStopsTheTimerRestoresThePointerAndIsReported) {
    // An exception from the axis ends BlockMove with false, the timer off and the pointer
    // restored. A Critical box carries the method tag and the exception text.
    Ax(0).throwOnMove = true;
    EXPECT_FALSE(ctl.BlockMove(0, "+"));
    EXPECT_FALSE(timer.on);
    EXPECT_EQ(pointer.back(), false);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_NE(ui.shown[0].text.find("【CControlAxis_BlockMove】"), std::string::npos);
    EXPECT_NE(ui.shown[0].text.find("壊れた軸"), std::string::npos);
    EXPECT_EQ(ui.shown[0].icon, MsgIcon::Critical);
}

}  // namespace
