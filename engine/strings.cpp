/*
 * Converts, formats, splits and parses text for the rest of the engine. The number writers build
 * on FormatString or snprintf: FloatToString lets GetFloatFormat choose the decimals for a
 * readable text, while FloatToExactString searches for one that survives reading back. In the
 * other direction, ParseColor reads a colour strictly and StringToColor adds a log line on
 * failure. The parsers that fill an argument write it only on success, so a caller can preset its
 * default.
 */
#include "engine/strings.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <strings.h>

#include "engine/log.h"
#include "engine/mathutil.h"
#include "platform/os/utf8.h"
#include "platform/math/math.h"

namespace gravik {

namespace {

bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

std::wstring StringToWString(const std::string& text) { return pos::Utf8ToWide(text.data(), text.size()); }

std::wstring CharToWString(const char* text) { return text ? StringToWString(text) : std::wstring(); }

std::string WCharToString(const wchar_t* text) { return pos::WideToUtf8(text); }

// Formats twice: the first pass only measures, the second writes into a string of that size. An
// empty result and a formatting error both give "".
std::string FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so the second pass needs one of its own.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n));
        std::vsnprintf(out.data(), out.size() + 1, format, args);
    }
    va_end(args);
    return out;
}

std::wstring FormatWString(const wchar_t* format, ...) {
    // vswprintf cannot measure; grow until the text fits.
    std::wstring out(256, L'\0');
    // The buffer grows 256, 1024, 4096 and so on up to 1048576 characters. The argument list is
    // started anew on each turn because a failed attempt has already consumed it.
    for (;;) {
        va_list args;
        va_start(args, format);
        int n = std::vswprintf(out.data(), out.size() + 1, format, args);
        va_end(args);
        if (n >= 0) {
            out.resize(static_cast<size_t>(n));
            return out;
        }
        // A failure that is not about room (an invalid format) gives up at 1 MiB characters.
        if (out.size() >= (1u << 20)) return std::wstring();
        out.resize(out.size() * 4);
    }
}

std::string IntToString(int value) { return FormatString("%d", value); }

const char* BoolToString(bool value) { return value ? "true" : "false"; }

bool StringToBool(const char* text, bool& flag) {
    if (!text) return false;
    if (strcasecmp(text, "true") == 0) { flag = true; return true; }
    if (strcasecmp(text, "false") == 0) { flag = false; return true; }
    return false;
}

void RemoveChar(char* text, char c) {
    if (!text) return;
    // Compacts in place: out never gets ahead of p, so no unread character is overwritten.
    char* out = text;
    for (const char* p = text; *p; ++p)
        if (*p != c) *out++ = *p;
    *out = 0;
}

void RemoveChar(std::string& text, char c) { std::erase(text, c); }

size_t ConvertSlashes(char* text) {
    if (!text) return 0;
    size_t n = 0;
    for (; text[n]; ++n)
        if (text[n] == '\\') text[n] = '/';
    return n;
}

size_t ConvertSlashes(std::string& text) {
    for (char& c : text)
        if (c == '\\') c = '/';
    return text.size();
}

void TrimString(std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    text = text.substr(b, e - b);
}

// The text must not point into the list, which is cleared before reading. With ";" as delimiter
// "a;;b" gives "a" and "b", while "a; ;b" gives "a", "" and "b".
void TokenizeString(std::vector<std::string>& list, const char* text, const char* delimiters) {
    list.clear();
    if (!text) return;
    // With no delimiters the whole text becomes one trimmed token.
    if (!delimiters) delimiters = "";
    const char* p = text;
    while (*p) {
        while (*p && std::strchr(delimiters, *p)) ++p;
        if (!*p) break;
        const char* start = p;
        while (*p && !std::strchr(delimiters, *p)) ++p;
        std::string token(start, static_cast<size_t>(p - start));
        TrimString(token);
        list.push_back(std::move(token));
    }
}

std::vector<std::string> SplitString(const char* text, const char* delimiters) {
    std::vector<std::string> list;
    TokenizeString(list, text, delimiters);
    return list;
}

const char* GetFloatFormat(float x) {
    // Single precision on purpose: 0.7f must count as one decimal, as the stored files show.
    const float a = std::fabs(x);
    // Subtracting the part with one decimal leaves the second decimal: 0.25 gives 25 - 20 = 5, so
    // two decimals. For 0.5 this is 0 and the next test gives 5, so one. Further decimals do not
    // count: 2.004 is written as "2".
    if (100.0f * a - 10.0f * std::trunc(10.0f * a) >= 1.0f) return "%.2f";
    if (10.0f * a - 10.0f * std::trunc(a) >= 1.0f) return "%.1f";
    return "%.0f";
}

std::string FloatToString(float x) {
    const char* format = GetFloatFormat(x);
    char buffer[64];
    int n = std::snprintf(buffer, sizeof(buffer), format, static_cast<double>(x));
    if (n < 0) return std::string();
    // "%.0f" of the largest float has 39 digits, so this always fits.
    return std::string(buffer, std::min(static_cast<size_t>(n), sizeof(buffer) - 1));
}

std::string Vec3ToString(const pm::Vec3& v) {
    return "(" + FloatToString(v.x) + "; " + FloatToString(v.y) + "; " + FloatToString(v.z) + ")";
}

std::string FloatToExactString(float x) {
    char buffer[64];
    // Nine significant digits are enough for any finite float, so the loop ends with an exact
    // text: 0.1f stops at 6 digits, 16777216 needs 8. A NaN never compares equal and leaves with
    // the last attempt.
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(buffer, sizeof(buffer), "%.*g", digits, static_cast<double>(x));
        if (std::strtof(buffer, nullptr) == x) break;
    }
    return buffer;
}

std::string Vec3ToExactString(const pm::Vec3& v) {
    return "(" + FloatToExactString(v.x) + "; " + FloatToExactString(v.y) + "; " + FloatToExactString(v.z) + ")";
}

// Reads the colour whole: components, the optional factor and nothing else but
// blanks. False for anything not a finite colour within kMaxColorScale.
bool ParseColor(const char* p, pm::Color& color) {
    if (!p) return false;
    while (*p == ' ') ++p;
    const bool gamma = *p == 'g';
    if (gamma) ++p;
    if (*p++ != '(') return false;
    // Alpha starts at 255, so a colour with three components is opaque.
    long c[4] = {0, 0, 0, 255};
    int n = 0;
    for (;; ++p) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        // No digits means an empty component, and n == 4 here means a fifth number.
        if (end == p || n == 4) return false;
        // Past the bound is no colour, and a bounded long fits an int's range.
        if (v < 0 || v > long(255 * kMaxColorScale)) return false;
        c[n++] = v;
        p = end;
        while (IsBlank(*p)) ++p;
        if (*p == ')') break;
        if (*p != ';') return false;
    }
    if (n < 3) return false;
    pm::Color out(float(c[0]) / 255.0f, float(c[1]) / 255.0f, float(c[2]) / 255.0f, float(c[3]) / 255.0f);
    // The conversion comes before the factor, so the factor scales linear values. Alpha takes no
    // part in the scaling: "(255; 0; 0) x 2" gives red 2 and alpha 1.
    if (gamma) out = GammaToLinear(out);
    ++p;
    while (IsBlank(*p)) ++p;
    if (*p == 'x') {
        char* end = nullptr;
        const float factor = std::strtof(p + 1, &end);
        if (end == p + 1 || !std::isfinite(factor) || factor < 0 || factor > kMaxColorScale) return false;
        out.r *= factor;
        out.g *= factor;
        out.b *= factor;
        p = end;
        while (IsBlank(*p)) ++p;
    }
    // Checked again after scaling, since parts within their bounds can still multiply past the
    // limit: red 510 with factor 40 gives 80, above 64.
    if (*p || out.r > kMaxColorScale || out.g > kMaxColorScale || out.b > kMaxColorScale) return false;
    color = out;
    return true;
}

bool StringToColor(const char* text, pm::Color& color) {
    if (!text) return false;
    if (ParseColor(text, color)) return true;
    // The caller's default stands in; a long text is cut in the line.
    Log("System| Incorrect color '%.64s', keeping the default (%s)", text, "gravik::StringToColor");
    return false;
}

int StringToParameterFloatCurve(const char* name) {
    // The position in the table is the returned number, so the order must stay. Names are matched
    // with their letter case, unlike in StringToBool.
    static const char* const kNames[] = {"linear", "kick_in", "exp_in", "exp_out"};
    if (name)
        for (int i = 0; i < 4; ++i)
            if (std::strcmp(name, kNames[i]) == 0) return i;
    Log("System| Unrecognized curve parameter type %s (%s)", name ? name : "",
        "gravik::StringToParameterFloatCurve,1135");
    return 4;
}

}  // namespace gravik
