// The keyboard and mouse as a test holds them, for the input manager's key
// source: held now, held in the frame before, and tapped (pressed and let go)
// within this frame.
#pragma once

#include <cstdint>

namespace qmtest {

struct TestKeys {
    static inline bool down[256] = {};
    static inline bool before[256] = {};
    static inline bool tapped[256] = {};
    static bool IsDown(uint8_t k) { return down[k]; }
    static bool WasPressed(uint8_t k) { return (down[k] && !before[k]) || tapped[k]; }
    static void Clear() {
        for (int i = 0; i < 256; ++i) down[i] = before[i] = tapped[i] = false;
    }
    // What is held now was held in the frame before the next one.
    static void EndFrame() {
        for (int i = 0; i < 256; ++i) before[i] = down[i], tapped[i] = false;
    }
};

}  // namespace qmtest
