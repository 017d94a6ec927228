// UTF-8 <-> wide (UTF-32 wchar_t) text. Narrow text is UTF-8 everywhere in the game.
#pragma once

#include <cstddef>
#include <string>

namespace pos {

// Bytes that are not valid UTF-8 become U+FFFD, one per broken sequence.
std::wstring Utf8ToWide(const char* text, size_t length);
// Characters UTF-8 cannot hold (lone surrogates, values past U+10FFFF) become "?".
std::string WideToUtf8(const wchar_t* text);

}  // namespace pos
