// Blend presets of materials, particles and panels.
#pragma once

#include <cstdint>

namespace pg {
class Device;
}

namespace gravik {

// Sets the source and destination blend of a preset kind (1..6); other
// kinds change nothing. Blending itself is switched by the caller.
void SetBlendMode(int32_t kind, pg::Device* device);

}  // namespace gravik
