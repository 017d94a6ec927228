// The data-file scrambling: byte i is stored increased, modulo 256, by
// (i & 0xFF) * kScrambleStep + kScrambleBase. Shared by the loaders and tools/scramble;
// changing either constant invalidates every scrambled data file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gravik {

constexpr uint8_t kScrambleStep = 0x3B;
constexpr uint8_t kScrambleBase = 0xA7;

inline uint8_t ScrambleKey(size_t index) {
    return static_cast<uint8_t>(static_cast<uint8_t>(index & 0xFF) * kScrambleStep + kScrambleBase);
}

inline void ScrambleBytes(uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] + ScrambleKey(i));
}

// first: where the bytes start in their file, for a file undone a piece at a time.
inline void UnscrambleBytes(uint8_t* bytes, size_t length, size_t first = 0) {
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] - ScrambleKey(first + i));
}

}  // namespace gravik
