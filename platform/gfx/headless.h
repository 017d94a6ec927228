// A GL 4.5 core context without a window (EGL on Mesa), with an offscreen
// back buffer, for tests and tools.
#pragma once

#include <cstdint>

#include "platform/gfx/device.h"

namespace pg {

class HeadlessContext {
public:
    HeadlessContext() = default;
    ~HeadlessContext();
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

    // Where Mesa's llvmpipe rasterises: on the thread that draws, or on its
    // own threads as in the game. Debian 12's llvmpipe (Mesa 22.3) may free a
    // finished scene's fence while the thread that signalled it still unlocks
    // it, a rare crash in a long run of scenes: tests draw on their own thread.
    enum class Rasteriser { CallingThread, DriverThreads };

    // Makes the context current with a back buffer of the given size.
    // software picks Mesa's llvmpipe so results do not depend on the machine.
    // The first context of a process settles the rasteriser's threads.
    bool Create(uint32_t width, uint32_t height, bool software = true,
                Rasteriser rasteriser = Rasteriser::CallingThread);
    void Destroy();
    // What a device over this context needs.
    DeviceParams Params() const;

private:
    void* m_display = nullptr;
    void* m_context = nullptr;
    void* m_surface = nullptr;
    uint32_t m_fbo = 0, m_color = 0, m_depth = 0;
    uint32_t m_width = 0, m_height = 0;
};

}  // namespace pg
