#include "Cp932.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>

#include "Error.h"

namespace orv {

namespace {

// glibc's SHIFT_JIS maps 0x5C to the yen sign and lacks the Microsoft
// extensions; CP932 is the code page the files really use.
bool Convert(const char* to, const char* from, std::string_view in, std::string& out,
             std::string& err) {
    out.clear();
    if (in.empty()) return true;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        err = "文字コード変換を開始できません。";
        return false;
    }
    out.resize(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    size_t used = 0;
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = out.data() + used;
        size_t dstLeft = out.size() - used;
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        used = out.size() - dstLeft;
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            const size_t at = in.size() - srcLeft;
            err = (errno == EINVAL ? "文字コードが途中で切れています(位置 "
                                   : "変換できない文字があります(位置 ") +
                  std::to_string(at) + ")";
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    out.resize(ok ? used : 0);
    return ok;
}

// Length of the valid UTF-8 sequence at the start of s, or 0.
size_t Utf8SequenceLength(std::string_view s) {
    if (s.empty()) return 0;
    const auto c = static_cast<unsigned char>(s[0]);
    size_t len = 0;
    uint32_t cp = 0;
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
    if (s.size() < len) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto d = static_cast<unsigned char>(s[k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Converts what converts; a byte that cannot be converted is copied as it is
// and the conversion goes on after it.
std::string ConvertKeeping(const char* to, const char* from, std::string_view in, bool* invalid) {
    const bool fromUtf8 = std::string_view(from) == "UTF-8";
    if (invalid) *invalid = false;
    bool ascii = true;
    for (char c : in)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(in);
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (invalid) *invalid = true;
        return std::string(in);
    }
    std::string out;
    char buf[256];
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        const int e = errno;
        out.append(buf, sizeof buf - dstLeft);
        if (r != static_cast<size_t>(-1) || e == E2BIG) continue;
        // A whole UTF-8 character that has no Shift_JIS form is text we
        // cannot write: refused, as by the strict form.
        if (fromUtf8 && Utf8SequenceLength(std::string_view(src, srcLeft)) > 0) {
            iconv_close(cd);
            throw OrvError(kErrEncoding,
                           "Shift_JISで書けない文字です: 変換できない文字があります(位置 " +
                               std::to_string(in.size() - srcLeft) + ")");
        }
        // Bytes that are not text in the source code: keep one, go on.
        if (invalid) *invalid = true;
        out += *src;
        ++src;
        --srcLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string Cp932ToUtf8Keeping(std::string_view cp932, bool* invalid) {
    return ConvertKeeping("UTF-8", "CP932", cp932, invalid);
}

std::string Utf8ToCp932Keeping(std::string_view utf8, bool* invalid) {
    return ConvertKeeping("CP932", "UTF-8", utf8, invalid);
}

bool TryCp932ToUtf8(std::string_view cp932, std::string& out, std::string& err) {
    return Convert("UTF-8", "CP932", cp932, out, err);
}

bool TryUtf8ToCp932(std::string_view utf8, std::string& out, std::string& err) {
    return Convert("CP932", "UTF-8", utf8, out, err);
}

std::string Cp932ToUtf8(std::string_view cp932) {
    std::string out, err;
    if (!TryCp932ToUtf8(cp932, out, err))
        throw OrvError(kErrEncoding, "Shift_JISとして読めません: " + err);
    return out;
}

std::string Utf8ToCp932(std::string_view utf8) {
    std::string out, err;
    if (!TryUtf8ToCp932(utf8, out, err))
        throw OrvError(kErrEncoding, "Shift_JISで書けない文字です: " + err);
    return out;
}

}  // namespace orv
