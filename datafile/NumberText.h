#pragma once
// Number text of the data files, made and read fast enough for grids of
// millions of points. The forms are exactly those of the record syntax
// (FormatNumber / ParseNumber in core/Record.h).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace orv {

// Appends the text FormatNumber(v) gives: 15 significant digits, no trailing
// zeros, exponent form below 1E-04 and from 1E+15 up.
void AppendNumber(std::string& out, double v);
// The same text written at out (room for kMaxNumberText bytes); returns its end.
constexpr size_t kMaxNumberText = 32;
char* WriteNumber(char* out, double v);

// One number, as a data line's value or a header value holds it: blanks
// around it, an optional sign, digits with or without a zero before ".",
// an optional exponent (E, e, D or d). False for anything else, and for
// magnitudes a double cannot hold.
bool ParseNumberText(std::string_view text, double& out);

// Digits read eight at a time, shared by ParseNumberText and the data
// file's in-place line reader.
namespace number_text {

constexpr uint64_t kZeros = 0x3030303030303030ULL;
constexpr uint64_t kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// n (1..8) bytes as the low bytes of a word, the rest zero; never reads
// beyond them. Two overlapping fixed-size loads cost less than a byte loop.
inline uint64_t LoadUpTo8(const char* p, size_t n) {
    if (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    }
    if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        return a | (static_cast<uint64_t>(b) << (8 * (n - 4)));
    }
    if (n >= 2) {
        uint16_t a, b;
        std::memcpy(&a, p, 2);
        std::memcpy(&b, p + n - 2, 2);
        return a | (static_cast<uint64_t>(b) << (8 * (n - 2)));
    }
    return static_cast<unsigned char>(p[0]);
}

// How many of the word's bytes, from the first, are digits (0..8).
inline int LeadingDigits(uint64_t w) {
    const uint64_t x = w ^ kZeros;  // a digit becomes 0..9
    // High bit set for every byte that is not 0..9, without carries between bytes.
    const uint64_t nd =
        (((x & 0x7F7F7F7F7F7F7F7FULL) + 0x7676767676767676ULL) | x) & 0x8080808080808080ULL;
    return nd ? std::countr_zero(nd) / 8 : 8;
}

// Eight ASCII digits in one word (first digit in the lowest byte) as a number.
inline uint64_t Parse8(uint64_t w) {
    w -= 0x3030303030303030ULL;
    w = (w * 10) + (w >> 8);
    return (((w & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
            (((w >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
           32;
}

// Takes the digits at q into m (m = m * 10^n + digits), moving q past them;
// the number of digits taken, or -1 when m could leave 64 bits (more than
// 19 digits in all, counted in digits). wholeWords: the caller's buffer
// may be loaded up to 8 bytes past e (no byte beyond e is taken).
template <bool wholeWords>
inline int DigitRun(const char*& q, const char* e, uint64_t& m, int& digits) {
    int taken = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Up to eight digits a step: the bytes of the run up to the first
        // non-digit are lined up as the low digits of a word.
        for (;;) {
            const size_t avail = std::min<size_t>(8, static_cast<size_t>(e - q));
            if (avail == 0) return taken;
            uint64_t w;
            if constexpr (wholeWords) {
                std::memcpy(&w, q, 8);
            } else {
                w = LoadUpTo8(q, avail);
            }
            int k = LeadingDigits(w);
            if (static_cast<size_t>(k) > avail) k = static_cast<int>(avail);
            if (k == 0) return taken;
            if (digits + k > 19) return -1;
            const uint64_t aligned = k == 8 ? w : (w << (8 * (8 - k))) | (kZeros >> (8 * k));
            m = m * kPow10Int[k] + Parse8(aligned);
            digits += k, taken += k, q += k;
            if (k < 8) return taken;
        }
    } else {
        for (; q < e && *q >= '0' && *q <= '9'; ++q, ++digits, ++taken) {
            if (digits >= 19) return -1;
            m = m * 10 + static_cast<uint64_t>(*q - '0');
        }
        return taken;
    }
}

}  // namespace number_text

}  // namespace orv
