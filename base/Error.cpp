/*
 * Turns failures into OrvError exceptions and into the tagged text "[cls_op] number:description",
 * choosing the number from the kind of exception that was caught.
 */
#include "Error.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace orv {

void ThrowErrno(const std::string& what) {
    // errno is saved first, because building the message strings could change it.
    const int err = errno;
    throw OrvError(err, what.empty() ? std::strerror(err) : what + ": " + std::strerror(err));
}

std::string ErrTag(const std::string& cls, const std::string& op, int32_t number,
                   const std::string& description) {
    return "[" + cls + "_" + op + "] " + std::to_string(number) + ":" + description;
}

std::string ErrTag(const std::string& cls, const std::string& op, const OrvError& e) {
    return ErrTag(cls, op, e.number(), e.description());
}

std::string ErrTag(const std::string& cls, const std::string& op, const std::exception& e) {
    // An OrvError keeps its own number. A bad_alloc becomes kErrOutOfMemory, and any other
    // exception becomes kErrInvalidCall with its what() text.
    if (auto* oe = dynamic_cast<const OrvError*>(&e)) return ErrTag(cls, op, *oe);
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return ErrTag(cls, op, kErrOutOfMemory, "メモリが不足しています。");
    return ErrTag(cls, op, kErrInvalidCall, e.what());
}

}  // namespace orv
