// What the device's parts share: device.cpp (the device, its resources
// and render targets), device_state.cpp (the draw state) and device_draw.cpp
// (the state applied to GL, and the draws).
#pragma once

#include "platform/gfx/gl_internal.h"

namespace pg {

constexpr GLuint kSystemBinding = 15;  // uniform block binding of pg_System in every effect program

struct SystemBlock {  // std140 image of pg_System
    float posFixup[4];
    float viewport[4];
    float alpha[4];  // reference, function, sRGB write, alpha test on
    uint32_t misc[4];  // clip planes enabled, the draw keeps SSAO off its pixels
    float clip[kMaxClipPlanes][4];
};

inline void ColorToFloats(Color c, float* f) {
    f[0] = float((c >> 16) & 0xFF) / 255.0f;
    f[1] = float((c >> 8) & 0xFF) / 255.0f;
    f[2] = float(c & 0xFF) / 255.0f;
    f[3] = float((c >> 24) & 0xFF) / 255.0f;
}

// Binds the device's framebuffer with its render targets and depth surface.
void BindTargets(DeviceImpl& m);

}  // namespace pg
