#include "CPV120.h"

#include "ModMsComm.h"
#include "PvMessages.h"

namespace orv {

using pv120::Pv120Protocol;

CPV120J::CPV120J() : PvAxis("CPV120J", 20000, "20,000") {}

void CPV120J::SetDivisionCount(int32_t division) {
    if (!Pv120Protocol::IsValidDivision(division)) return;
    if (Controller()) Send(Pv120Protocol::Instance().Division(Key(), division));
    divisionCount_ = division;
    MarkDirty();
}

CPV120::CPV120() : PvController("CPV120", "PV-120", Pv120Protocol::Instance()) {
    InitAxes(std::make_unique<CPV120J>(), std::make_unique<CPV120J>());
}

bool CPV120::ConnectTestBody() {
    if (!COMObj()) {
        SetEnabled(false);
        return false;
    }
    if (!OpenPort()) return false;
    ClearComBuffers(COMObj());
    const std::string answer = TimedQuery(Wire().StatusQuery());
    if (answer.empty()) return Fail(pv::msg::kNoAnswer);
    if (!Wire().StatusSaysReady(answer)) return Fail(pv::msg::kNotReady);
    // The controller forgets its division settings at power-off: send them again.
    for (int32_t n = 1; n <= 2; ++n) {
        if (CPV120J* a = Axis120(n)) a->SetDivisionCount(a->GetDivisionCount());
    }
    SetEnabled(true);
    return true;
}

bool CPV120::ReturnHBody() {
    const bool r1 = Reversed(1), r2 = Reversed(2);
    if (auto both = Wire().HomeBoth(r1, r2)) {
        WriteToDevice(*both);
        return WaitNotBusy();
    }
    // No single command homes a normal and a reversed axis together: one
    // after the other, the reversed axis last.
    pv::PvAxis* first = Axis(r1 ? 2 : 1);
    pv::PvAxis* second = Axis(r1 ? 1 : 2);
    if (!first || !second) return Fail(pv::msg::kNoAxes);
    // After a failed (or cancelled) first home return the second is not started.
    if (!first->ReturnH()) return Fail(first->ErrMsg());
    if (!second->ReturnH()) return Fail(second->ErrMsg());
    return true;
}

}  // namespace orv
