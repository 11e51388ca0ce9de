// Plain readings of numbers typed by a user, shared by the console and the
// command-line programs. Header only, plain C++: no Qt, no I/O.
#pragma once

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace plain {

// Integer text as the station address edit accepts it: optional leading
// blanks, optional sign, then decimal digits or hexadecimal digits after
// "$", "x", "X", "0x" or "0X". The value must fit a signed 32-bit integer.
// Returns false (and leaves value alone) for anything else.
inline bool TryParseInt32(const std::string& text, std::int32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    bool hex = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == text.size()) return false;  // no digits at all

    // Decimal must fit the signed range; hexadecimal takes up to 32 bits and
    // is read as two's complement ("$FFFFFFFF" is -1).
    const std::uint64_t limit = hex ? 0xFFFFFFFFull
                                    : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        magnitude = magnitude * (hex ? 16 : 10) + digit;
        if (magnitude > limit) return false;
    }

    const std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    const std::uint32_t result = negative ? 0u - bits : bits;
    std::memcpy(&value, &result, sizeof value);
    return true;
}

// A plain decimal: optional sign, digits with at most one '.', nothing else
// (no blanks, no exponent, no "inf"/"nan"). False (value left alone) unless
// it is one and is finite.
inline bool ParseDecimal(const std::string& text, double* value) {
    std::size_t i = 0, digits = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) ++digits;
    if (digits == 0 || i != text.size()) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno == ERANGE || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

// The text without its leading and trailing white space.
inline std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace plain
