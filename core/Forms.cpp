/*
 * Keeps a table of window makers keyed by kind and class name; MakeForm looks up the pair and
 * builds the window for the given object.
 */
#include "Forms.h"

#include <map>
#include <utility>

namespace orv {

namespace {
std::map<std::pair<std::string, std::string>, FormMaker>& Makers() {
    static std::map<std::pair<std::string, std::string>, FormMaker> makers;
    return makers;
}
}  // namespace

void RegisterFormMaker(const std::string& kind, const std::string& className, FormMaker maker) {
    Makers()[{kind, className}] = std::move(maker);
}

std::unique_ptr<IForm> MakeForm(const std::string& kind, const std::string& className,
                                IObject* obj) {
    auto it = Makers().find({kind, className});
    // An unregistered pair or an empty maker gives nullptr.
    if (it == Makers().end() || !it->second) return nullptr;
    return it->second(obj);
}

}  // namespace orv
