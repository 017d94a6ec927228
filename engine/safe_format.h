// Formatting of localised texts with arguments. A translation's format comes
// from a data file, so it is never handed to printf: only the arguments given
// are substituted, each by its own type, and whatever else the format asks for
// (a missing argument, %n, an unknown or overlong conversion) is written out as
// it stands and logged once per call.
#pragma once

#include <initializer_list>
#include <string>
#include <type_traits>

namespace gravik {

struct FormatArg {
    enum class Kind { Int, Float, Text };

    template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    FormatArg(T value) : kind(Kind::Int), integer(static_cast<long long>(value)) {}
    FormatArg(double value) : kind(Kind::Float), real(value) {}
    FormatArg(const wchar_t* value) : kind(Kind::Text), text(value ? value : L"") {}
    FormatArg(std::wstring value) : kind(Kind::Text), text(std::move(value)) {}
    // UTF-8.
    FormatArg(const char* value);
    FormatArg(const std::string& value) : FormatArg(value.c_str()) {}

    Kind kind;
    long long integer = 0;
    double real = 0.0;
    std::wstring text;
};

// printf's conversions d i u o x X c (integers), f F e E g G a A (numbers), s S
// (texts) with flags, width, precision and positions ("%2$s"); "%%" is a percent
// sign. An argument of another kind than its conversion asks for is written in its
// own plain form. Problems are logged as "System| Bad format ..." with the context
// (a string key, say); ok, when given, says whether there were none.
std::wstring FormatLocalised(const wchar_t* format, std::initializer_list<FormatArg> args,
                             const char* context = nullptr, bool* ok = nullptr);

// The text of a string-table key in the current language, formatted as above.
std::wstring GetFormattedString(const char* key, std::initializer_list<FormatArg> args);

}  // namespace gravik
