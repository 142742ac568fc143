#pragma once
// Windows are built by the desktop layer; the core only asks for them by kind
// and hands over the object the window edits. A program without windows (tests,
// headless runs) registers no makers and gets no window.
#include <functional>
#include <memory>
#include <string>

namespace orv {

class IObject;

class IForm {
  public:
    virtual ~IForm() = default;
    virtual void Show(bool modal) = 0;
    // Hands the plan to a plan window (its mobjPlan).
    virtual void SetObject(IObject* /*obj*/) {}
};

// kind: "Detail", "Remote" or "Plan"; className: the class of the object.
using FormMaker = std::function<std::unique_ptr<IForm>(IObject* obj)>;
void RegisterFormMaker(const std::string& kind, const std::string& className, FormMaker maker);
std::unique_ptr<IForm> MakeForm(const std::string& kind, const std::string& className,
                                IObject* obj);

}  // namespace orv
