#include "engine/log.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>

namespace gravik {

namespace {
bool g_Busy = false;

void Emit(const char* text) {
    // Standard error stands in for the debugger output.
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
}
}  // namespace

void Log(const char* format, ...) {
    if (g_Busy) return;
    g_Busy = true;
    char buffer[kLogMaxChars + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    Emit(buffer);
    g_Busy = false;
}

void LogW(const wchar_t* format, ...) {
    wchar_t buffer[kLogMaxChars + 1];
    va_list args;
    va_start(args, format);
    int n = std::vswprintf(buffer, kLogMaxChars + 1, format, args);
    va_end(args);
    if (n < 0) buffer[kLogMaxChars] = 0;
    std::string narrow;
    for (const wchar_t* p = buffer; *p; ++p) {
        wchar_t c = *p;
        if (c < 0x80) narrow += static_cast<char>(c);
        else if (c < 0x800) { narrow += static_cast<char>(0xC0 | (c >> 6)); narrow += static_cast<char>(0x80 | (c & 0x3F)); }
        else if (c < 0x10000) { narrow += static_cast<char>(0xE0 | (c >> 12)); narrow += static_cast<char>(0x80 | ((c >> 6) & 0x3F)); narrow += static_cast<char>(0x80 | (c & 0x3F)); }
        else { narrow += static_cast<char>(0xF0 | (c >> 18)); narrow += static_cast<char>(0x80 | ((c >> 12) & 0x3F)); narrow += static_cast<char>(0x80 | ((c >> 6) & 0x3F)); narrow += static_cast<char>(0x80 | (c & 0x3F)); }
    }
    Log("%s", narrow.c_str());
}

}  // namespace gravik
