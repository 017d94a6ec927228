// The keys the end-to-end tests press through XTEST, as X keysyms, and the
// short names the tests of the game binary share: a test file takes them all
// with `using namespace qmtest::e2e;`.
#pragma once

#include <filesystem>

#include "tests/app/process.h"

namespace qmtest::e2e {

namespace fs = std::filesystem;
using qmtest::Process;
using qmtest::ReadFile;

constexpr unsigned long kKeysymSpace = 0x20;
constexpr unsigned long kKeysymA = 0x61;
constexpr unsigned long kKeysymD = 0x64;
constexpr unsigned long kKeysymH = 0x68;
constexpr unsigned long kKeysymT = 0x74;
constexpr unsigned long kKeysymW = 0x77;
constexpr unsigned long kKeysymReturn = 0xFF0D;
constexpr unsigned long kKeysymEscape = 0xFF1B;
constexpr unsigned long kKeysymF1 = 0xFFBE;
constexpr unsigned long kKeysymF6 = 0xFFC3;
constexpr unsigned long kKeysymF8 = 0xFFC5;
constexpr unsigned long kKeysymF10 = 0xFFC7;
constexpr unsigned long kKeysymAltL = 0xFFE9;
constexpr unsigned long kKeysymPause = 0xFF13;

}  // namespace qmtest::e2e
