// The game's one log. Messages start with their category and a bar,
// "Terrain| Cant open user data file for reading"; informational ones put
// "Info," before the category.
#pragma once

namespace gravik {

// Longest formatted message, without its terminating zero.
constexpr int kLogMaxChars = 4055;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogW(const wchar_t* format, ...);

}  // namespace gravik
