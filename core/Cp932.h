#pragma once
// Conversion between the program's UTF-8 text and the Japanese ANSI code page
// (CP932, Microsoft's Shift_JIS) that every file of the suite uses on disk.
#include <string>
#include <string_view>

namespace orv {

// Throw OrvError(kErrEncoding) on bytes or characters with no counterpart.
std::string Cp932ToUtf8(std::string_view cp932);
std::string Utf8ToCp932(std::string_view utf8);

// Non-throwing forms: false and the reason in err.
bool TryCp932ToUtf8(std::string_view cp932, std::string& out, std::string& err);
bool TryUtf8ToCp932(std::string_view utf8, std::string& out, std::string& err);

// Forms that keep what they cannot convert: bytes from an instrument or a
// reading that are not valid in the source encoding pass through unchanged
// (invalid is set when there were any), so that nothing received is lost. A
// valid UTF-8 character without a Shift_JIS form is still refused
// (OrvError(kErrEncoding)): that is text, and writing it would mangle it.
std::string Cp932ToUtf8Keeping(std::string_view cp932, bool* invalid = nullptr);
std::string Utf8ToCp932Keeping(std::string_view utf8, bool* invalid = nullptr);

}  // namespace orv
