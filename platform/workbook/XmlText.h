#pragma once
// Text escaping for the XML parts of a workbook.
#include <string>
#include <string_view>

namespace orv::xl {

// Appends text escaped for element content: & < > as entities, control
// characters and literal "_xHHHH_" in the _xHHHH_ form the spreadsheet format
// uses, invalid UTF-8 replaced by U+FFFD.
void AppendXmlText(std::string& out, std::string_view text);
// Appends text escaped for an attribute value in double quotes.
void AppendXmlAttr(std::string& out, std::string_view text);
// Undoes the _xHHHH_ escapes of a text read from a part.
std::string DecodeXString(std::string_view text);
// True when the text needs xml:space="preserve" (blanks at either end, line breaks).
bool NeedsPreserve(std::string_view text);

}  // namespace orv::xl
