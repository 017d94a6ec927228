// A headless device over the run folder's data, mounted as the game mounts it,
// with a scratch write folder of its own: what the frame benchmarks share.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gfx/headless.h"

namespace pg {
class Device;
}
namespace gravik {
class RESOURCES;
}

namespace qmbench {

struct BenchDevice {
    pg::HeadlessContext ctx;
    pg::Device* dev = nullptr;
    gravik::RESOURCES* resources = nullptr;
    std::string tmp;

    BenchDevice() = default;
    BenchDevice(const BenchDevice&) = delete;
    BenchDevice& operator=(const BenchDevice&) = delete;
    // Owners declare it first, so what they built on the device goes before it.
    ~BenchDevice();

    // name: the scratch folder's name under the system's temporary folder.
    bool Open(const char* name, uint32_t width, uint32_t height);
};

}  // namespace qmbench
