#include "Cp932.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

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

// Converts what converts; a byte that cannot be converted is copied as it is
// and the conversion goes on after it.
std::string ConvertKeeping(const char* to, const char* from, std::string_view in, bool* invalid) {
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
        // EILSEQ or a sequence cut at the end: keep one byte, go on.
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
