/*
 * Escapes text for writing workbook XML, and undoes the format's _xHHHH_ escapes when reading.
 * AppendXmlText and AppendXmlAttr share AppendEscaped, which passes valid UTF-8 through, replaces
 * each bad byte with U+FFFD and writes other control characters as _xHHHH_. They differ only in
 * whether '"', newline and tab become character references. DecodeXString is the reading side; the
 * "_x005F_" written before a literal "_xHHHH_" turns back into a plain underscore there.
 */
#include "XmlText.h"

#include <cstdio>

namespace orv::xl {

namespace {

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Assumes IsHex was checked first; any other character falls through to the last line.
int HexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Length of a valid UTF-8 sequence at s[i], or 0.
size_t Utf8Len(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF, surrogates, U+FFFE and U+FFFF: C0 80, an
    // overlong NUL, gives 0.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
        return 0;
    return len;
}

void AppendEscaped(std::string& out, std::string_view text, bool attr) {
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            size_t len = Utf8Len(text, i);
            // Each bad byte is replaced on its own, so the broken sequence E2 82 41 gives two
            // U+FFFD and then 'A'.
            if (len == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.data() + i, len);
                i += len;
            }
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            // Values are written in double quotes, so only '"' needs a reference. Newline and tab
            // become references so that attribute-value normalization on reading does not turn
            // them into spaces.
            case '"':
                if (attr)
                    out += "&quot;";
                else
                    out += c;
                break;
            case '\n':
                if (attr)
                    out += "&#10;";
                else
                    out += c;
                break;
            case '\t':
                if (attr)
                    out += "&#9;";
                else
                    out += c;
                break;
            case '_':
                // A literal "_xHHHH_" would read back as an escape.
                if (i + 6 < text.size() && text[i + 1] == 'x' && IsHex(text[i + 2]) &&
                    IsHex(text[i + 3]) && IsHex(text[i + 4]) && IsHex(text[i + 5]) &&
                    text[i + 6] == '_')
                    out += "_x005F_";
                else
                    out += c;
                break;
            default:
                // Every other byte below 0x20, carriage return included, is written in the
                // underscore form: 0x0D gives "_x000D_".
                if (u < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "_x%04X_", u);
                    out += buf;
                } else {
                    out += c;
                }
        }
        ++i;
    }
}

}  // namespace

void AppendXmlText(std::string& out, std::string_view text) {
    AppendEscaped(out, text, false);
}

void AppendXmlAttr(std::string& out, std::string_view text) {
    AppendEscaped(out, text, true);
}

// Empty text is false; inner spaces alone do not count, but any '\n' does.
bool NeedsPreserve(std::string_view text) {
    if (text.empty()) return false;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return blank(text.front()) || blank(text.back()) || text.find('\n') != std::string_view::npos;
}

std::string DecodeXString(std::string_view text) {
    // With no "_x" anywhere, the text is returned as a copy.
    if (text.find("_x") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // `i + 6 < size` requires all seven bytes of the escape to be present.
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && IsHex(text[i + 2]) &&
            IsHex(text[i + 3]) && IsHex(text[i + 4]) && IsHex(text[i + 5]) && text[i + 6] == '_') {
            // Four hex digits give a value below 0x10000, so one to three UTF-8 bytes always
            // suffice. Example: "_x005F_x0041_" gives "_" and then the literal "x0041_".
            uint32_t cp = uint32_t(HexVal(text[i + 2]) << 12 | HexVal(text[i + 3]) << 8 |
                                   HexVal(text[i + 4]) << 4 | HexVal(text[i + 5]));
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
            if (cp < 0x80) {
                out += char(cp);
            } else if (cp < 0x800) {
                out += char(0xC0 | (cp >> 6));
                out += char(0x80 | (cp & 0x3F));
            } else {
                out += char(0xE0 | (cp >> 12));
                out += char(0x80 | ((cp >> 6) & 0x3F));
                out += char(0x80 | (cp & 0x3F));
            }
            i += 7;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace orv::xl
