/*
 * Formats translated text from typed arguments in a printf-like syntax, without passing the text
 * itself to printf. FormatLocalised parses each conversion, compares it with the kind of its
 * argument, and either pads text itself or has Number build a fresh format for swprintf. A
 * conversion that cannot be used is copied to the output as written; a mismatched kind still
 * prints the argument's plain value. Either way the first fault is logged and reported through ok,
 * and formatting goes on to the end of the string.
 */
#include "engine/safe_format.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "engine/localisation.h"
#include "engine/log.h"
#include "engine/strings.h"

namespace gravik {

namespace {

// Larger widths and precisions only make a text nobody can read, or eat memory.
constexpr int kMaxWidth = 256;

bool IsFlag(wchar_t c) { return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0' || c == L'\''; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Reads a run of digits, capped so it cannot overflow; -1 when there are none.
int ReadNumber(const wchar_t*& p) {
    if (!IsDigit(*p)) return -1;
    long value = 0;
    while (IsDigit(*p)) {
        // Further digits are consumed but ignored once the value passes 100000, so the result is
        // at most 1000009, far over the width limit that rejects it.
        if (value <= 100000) value = value * 10 + (*p - L'0');
        ++p;
    }
    return int(value);
}

std::wstring Plain(const FormatArg& a) {
    switch (a.kind) {
    case FormatArg::Kind::Int: return std::to_wstring(a.integer);
    case FormatArg::Kind::Float: return FormatWString(L"%g", a.real);
    default: return a.text;
    }
}

// Pads a text to the width (left-aligned with '-').
std::wstring Pad(std::wstring text, int width, bool left) {
    if (width > int(text.size())) {
        const std::wstring fill(size_t(width) - text.size(), L' ');
        text = left ? text + fill : fill + text;
    }
    return text;
}

struct Spec {
    std::wstring flags;
    // -1 means not given, which differs from an explicit 0.
    int width = -1, precision = -1;
    wchar_t conversion = 0;
};

// Only one of i and d is used, as real selects. Length modifiers in the source text were skipped,
// and the caller supplies the one that fits the argument: "%05d" with 42 becomes "%05lld" and
// prints 00042.
std::wstring Number(const Spec& s, const wchar_t* length, wchar_t conversion, long long i, double d, bool real) {
    std::wstring f = L"%" + s.flags;
    if (s.width >= 0) f += std::to_wstring(s.width);
    if (s.precision >= 0) f += L"." + std::to_wstring(s.precision);
    f += length;
    f += conversion;
    // The longest double in %f is about 310 digits; width and precision add at most their caps.
    std::vector<wchar_t> buffer(size_t(2 * kMaxWidth + 400));
    const int n = real ? std::swprintf(buffer.data(), buffer.size(), f.c_str(), d)
                       : std::swprintf(buffer.data(), buffer.size(), f.c_str(), i);
    return n < 0 ? std::wstring() : std::wstring(buffer.data(), size_t(n));
}

}  // namespace

FormatArg::FormatArg(const char* value) : kind(Kind::Text), text(CharToWString(value)) {}

std::wstring FormatLocalised(const wchar_t* format, std::initializer_list<FormatArg> argList, const char* context,
                             bool* ok) {
    const std::vector<const FormatArg*> args = [&] {
        std::vector<const FormatArg*> v;
        for (const FormatArg& a : argList) v.push_back(&a);
        return v;
    }();
    std::wstring out;
    std::string problem;
    auto fault = [&](const char* what) {
        if (problem.empty()) problem = what;
    };
    // Advances only for conversions that take an argument without naming a position. "%2$s %s"
    // with A and B gives "B A", and "%y %d" with 7 gives "%y 7".
    size_t next = 0;
    const wchar_t* p = format ? format : L"";
    while (*p) {
        if (*p != L'%') {
            out += *p++;
            continue;
        }
        const wchar_t* start = p++;
        if (*p == L'%') {
            out += L'%';
            ++p;
            continue;
        }
        // Position ("%2$s"), flags, width, precision, length, conversion.
        Spec s;
        int position = -1;
        {
            // Read through a copy, because the digits are a position only if '$' follows. "%2$s"
            // selects index 1, while "%12d" leaves p in place and 12 is read again as the width.
            const wchar_t* q = p;
            const int n = ReadNumber(q);
            if (n > 0 && *q == L'$') {
                position = n - 1;
                p = q + 1;
            }
        }
        while (IsFlag(*p)) s.flags += *p++;
        bool bad = false;
        if (*p == L'*') {
            bad = true;  // a width from the arguments would read one the caller did not mean
            ++p;
        }
        s.width = ReadNumber(p);
        if (*p == L'.') {
            ++p;
            if (*p == L'*') {
                bad = true;
                ++p;
            }
            // A dot without digits means precision 0, as in printf.
            s.precision = std::max(0, ReadNumber(p));
        }
        while (*p == L'h' || *p == L'l' || *p == L'L' || *p == L'q' || *p == L'j' || *p == L'z' || *p == L't') ++p;
        s.conversion = *p;
        // A string that ends inside a conversion leaves p on the terminator, so the loop stops
        // there.
        if (*p) ++p;
        const std::wstring verbatim(start, p);
        if (bad) {
            fault("a width or precision taken from the arguments");
            out += verbatim;
            continue;
        }
        if (s.width > kMaxWidth || s.precision > kMaxWidth) {
            fault("a width or precision over 256");
            out += verbatim;
            continue;
        }
        const wchar_t c = s.conversion;
        // The test of c comes first because wcschr finds the terminating zero too, and an
        // unfinished conversion would pass as known.
        const bool integerConversion = c && std::wcschr(L"diuoxXc", c);
        const bool realConversion = c && std::wcschr(L"fFeEgGaA", c);
        const bool textConversion = c == L's' || c == L'S';
        if (!integerConversion && !realConversion && !textConversion) {
            fault(c == L'n' ? "%n" : "an unknown conversion");
            out += verbatim;
            continue;
        }
        const size_t index = position >= 0 ? size_t(position) : next++;
        if (index >= args.size()) {
            fault("more conversions than arguments");
            out += verbatim;
            continue;
        }
        const FormatArg& a = *args[index];
        const bool left = s.flags.find(L'-') != std::wstring::npos;
        if (textConversion) {
            if (a.kind != FormatArg::Kind::Text) fault("a text conversion for a number");
            std::wstring t = Plain(a);
            // Precision shortens the text before it is padded: "%5.2s" with "hello" gives three
            // spaces and "he".
            if (s.precision >= 0 && size_t(s.precision) < t.size()) t.resize(size_t(s.precision));
            out += Pad(std::move(t), s.width, left);
        } else if (c == L'c') {
            if (a.kind != FormatArg::Kind::Int) {
                fault("a character conversion for another kind");
                out += Pad(Plain(a), s.width, left);
            } else {
                const long long v = a.integer;
                // Zero, negative values, surrogate halves and values above 0x10FFFF print as
                // U+FFFD.
                const bool valid = v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF);
                out += Pad(std::wstring(1, valid ? wchar_t(v) : L'\uFFFD'), s.width, left);
            }
        } else if (integerConversion) {
            if (a.kind == FormatArg::Kind::Int) {
                out += Number(s, L"ll", c, a.integer, 0.0, false);
            } else {
                fault("an integer conversion for another kind");
                out += Pad(Plain(a), s.width, left);
            }
        } else {
            if (a.kind == FormatArg::Kind::Text) {
                fault("a number conversion for a text");
                out += Pad(Plain(a), s.width, left);
            } else {
                // An integer is accepted for a real conversion and converted. The reverse is a
                // fault: 2.5 under "%d" prints as 2.5 and is reported.
                const double d = a.kind == FormatArg::Kind::Int ? double(a.integer) : a.real;
                out += Number(s, L"", c, 0, d, true);
            }
        }
    }
    if (!problem.empty())
        Log("System| Bad format in string '%s' (%s): \"%s\"", context ? context : "", problem.c_str(),
            WCharToString(format ? format : L"").c_str());
    if (ok) *ok = problem.empty();
    return out;
}

std::wstring GetFormattedString(const char* key, std::initializer_list<FormatArg> args) {
    // The key doubles as the context, so a log line names the string to correct.
    return FormatLocalised(GetString(key), args, key);
}

}  // namespace gravik
