#pragma once
// Operations report failure by returning false and leaving a text in ErrMsg.
// Inside an operation an unexpected failure is thrown as OrvError and caught at
// the operation's boundary, where it becomes the tagged text
// "[Class_Operation] number:description".
#include <cstdint>
#include <stdexcept>
#include <string>

namespace orv {

// Error numbers of our own. OS failures keep their errno instead.
enum ErrNo : int32_t {
    kErrInvalidCall = 5,    // an argument outside what the operation accepts
    kErrOverflow = 6,       // a number too large for its field
    kErrOutOfMemory = 7,    // a declared size we refuse to allocate
    kErrSubscript = 9,      // an index outside a list
    kErrTypeMismatch = 13,  // a field of the wrong kind (text where a number belongs)
    kErrFileNotFound = 53,
    kErrBadFileMode = 54,
    kErrInputPastEnd = 62,   // the file ended inside a record
    kErrBadRecord = 93,      // a record that does not follow the syntax
    kErrDuplicateKey = 457,  // a key already present in a collection
    kErrEncoding = 1001,     // bytes that are not valid Shift_JIS, or text with no Shift_JIS form
    kErrNoObject = 91,       // an object that is not set
};

class OrvError : public std::runtime_error {
  public:
    OrvError(int32_t number, const std::string& description)
        : std::runtime_error(description), number_(number) {}
    int32_t number() const { return number_; }
    std::string description() const { return what(); }

  private:
    int32_t number_;
};

// Throws OrvError with errno and strerror(errno), prefixed by what was being done.
[[noreturn]] void ThrowErrno(const std::string& what);

// "[" + cls + "_" + op + "] " + number + ":" + description
std::string ErrTag(const std::string& cls, const std::string& op, int32_t number,
                   const std::string& description);
std::string ErrTag(const std::string& cls, const std::string& op, const OrvError& e);
// For anything else caught at a boundary (std::bad_alloc and the like).
std::string ErrTag(const std::string& cls, const std::string& op, const std::exception& e);

}  // namespace orv
