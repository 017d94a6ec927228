/*
 * Converts text both ways by hand, one code point at a time, without the locale. Bad input never
 * stops a conversion: a replacement goes out and reading carries on.
 */
#include "platform/os/utf8.h"

#include <cstdint>

namespace pos {

namespace {
constexpr wchar_t kReplacement = 0xFFFD;
}  // namespace

std::wstring Utf8ToWide(const char* text, size_t length) {
    std::wstring out;
    // A code point takes at least one byte, so length is an upper bound.
    out.reserve(length);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const size_t n = text ? length : 0;
    size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        int extra;
        // minimum is the smallest value that needs this many bytes; C0 80 decodes to 0, below
        // 0x80, and is refused as overlong.
        uint32_t cp, minimum;
        if ((b & 0xE0) == 0xC0) { extra = 1; cp = b & 0x1F; minimum = 0x80; }
        else if ((b & 0xF0) == 0xE0) { extra = 2; cp = b & 0x0F; minimum = 0x800; }
        else if ((b & 0xF8) == 0xF0) { extra = 3; cp = b & 0x07; minimum = 0x10000; }
        else { out += kReplacement; ++i; continue; }
        // j counts the bytes used, lead byte included. On E2 82 41 it ends at 2: one replacement
        // goes out and 41 is read next as "A".
        size_t j = 1;
        for (; j <= static_cast<size_t>(extra) && i + j < n && (p[i + j] & 0xC0) == 0x80; ++j)
            cp = (cp << 6) | (p[i + j] & 0x3F);
        if (j != static_cast<size_t>(extra) + 1 || cp < minimum || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += kReplacement;
            i += j;  // skip the lead byte and the continuation bytes that belonged to it
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += j;
    }
    return out;
}

std::string WideToUtf8(const wchar_t* text) {
    std::string out;
    if (!text) return out;
    for (const wchar_t* p = text; *p; ++p) {
        uint32_t c = static_cast<uint32_t>(*p);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF) { out += '?'; continue; }
            // U+20AC gives E2 82 AC: the top 4 bits, then 6 and 6.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c <= 0x10FFFF) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += '?';
        }
    }
    return out;
}

}  // namespace pos
