// Text helpers: conversion between narrow (UTF-8) and wide strings, printf-style
// formatting, trimming and splitting, and the value texts the XML layer writes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pm {
struct Vec3;
struct Color;
}  // namespace pm

namespace gravik {

// Narrow strings are UTF-8; bytes that are no valid UTF-8 become U+FFFD.
std::wstring StringToWString(const std::string& text);
std::wstring CharToWString(const char* text);
// Characters that cannot be encoded (lone surrogates) become '?'.
std::string WCharToString(const wchar_t* text);

// The result is as long as it needs to be: nothing is cut off.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::wstring FormatWString(const wchar_t* format, ...);

std::string IntToString(int value);
const char* BoolToString(bool value);
// "true"/"false" in any letter case set the flag and return true; anything else leaves it.
bool StringToBool(const char* text, bool& flag);

void RemoveChar(char* text, char c);
void RemoveChar(std::string& text, char c);
// Backslashes to slashes in place; returns the length of the text.
size_t ConvertSlashes(char* text);
size_t ConvertSlashes(std::string& text);

// Strips tabs, line feeds, carriage returns and spaces from both ends.
void TrimString(std::string& text);
// Every maximal run of non-delimiter characters, each trimmed (a run of blanks gives "").
void TokenizeString(std::vector<std::string>& list, const char* text, const char* delimiters);
std::vector<std::string> SplitString(const char* text, const char* delimiters);

// Adaptive precision: two decimals only when the second one is used, and so on.
const char* GetFloatFormat(float x);
std::string FloatToString(float x);
// "(a; b; c)", each component in its own adaptive precision.
std::string Vec3ToString(const pm::Vec3& v);
// The shortest text that reads back as the same float (at most 9 significant digits).
std::string FloatToExactString(float x);
std::string Vec3ToExactString(const pm::Vec3& v);

// A colour channel's most, as a multiple of full white: lamps are brighter than white.
constexpr float kMaxColorScale = 64.0f;

// Colour text: [spaces][g](r; g; b[; a])[ x factor]. Components are 0..255 (not
// clamped, up to 255 x kMaxColorScale); "g" converts from gamma space; the factor
// (0..kMaxColorScale) scales red, green and blue, none of which may end past
// kMaxColorScale. Returns false and leaves the colour alone when the text is not such
// a colour whole, logging the text when there was one.
bool StringToColor(const char* text, pm::Color& color);
// The same reading, silent: for readers that name the file and attribute themselves.
bool ParseColor(const char* text, pm::Color& color);

// "linear" 0, "kick_in" 1, "exp_in" 2, "exp_out" 3; anything else is logged and gives 4 (none).
int StringToParameterFloatCurve(const char* name);

}  // namespace gravik
