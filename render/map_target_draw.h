// Drawing into a small map target (mud maps, river maps): render target 0,
// the viewport and the states such a draw changes are set up for it and
// put back when it ends.
#pragma once

#include <iterator>

#include "render/device_utils.h"
#include "platform/gfx/device.h"

namespace gravik {

// Works by scope: the constructor saves and the destructor restores, so the device must outlive
// the object and nested objects must end in reverse order. SetTarget may be called repeatedly in
// between without touching what was saved.
class MAP_TARGET_DRAW {
public:
    MAP_TARGET_DRAW(pg::Device* device, pg::Texture* target) : m_Device(device) {
        device->GetRenderTarget(0, &m_OldTarget);
        device->GetDepthStencilSurface(&m_OldDepth);
        device->GetViewport(&m_OldViewport);
        // Everything is saved before the first change; a later read would return this class's own
        // settings.
        for (size_t i = 0; i < std::size(kStates); ++i) device->GetRenderState(kStates[i], &m_Old[i]);
        device->SetRenderState(pg::RS_CULLMODE, pg::CULL_NONE);
        device->SetRenderState(pg::RS_ZENABLE, 0);
        device->SetRenderState(pg::RS_ZWRITEENABLE, 0);
        device->SetRenderState(pg::RS_ALPHABLENDENABLE, 0);
        device->SetDepthStencilSurface(nullptr);
        SetTarget(target);
    }
    ~MAP_TARGET_DRAW() {
        m_Device->SetRenderTarget(0, m_OldTarget);
        m_Device->SetDepthStencilSurface(m_OldDepth);
        // The viewport follows the render target, so that a device which resets it on a target
        // change cannot undo it.
        m_Device->SetViewport(m_OldViewport);
        for (size_t i = 0; i < std::size(kStates); ++i) m_Device->SetRenderState(kStates[i], m_Old[i]);
        SafeRelease(m_OldTarget);
        SafeRelease(m_OldDepth);
    }
    MAP_TARGET_DRAW(const MAP_TARGET_DRAW&) = delete;
    MAP_TARGET_DRAW& operator=(const MAP_TARGET_DRAW&) = delete;

    void SetTarget(pg::Texture* target) {
        pg::Surface* surface = nullptr;
        pg::SurfaceDesc desc;
        if (target && pg::Succeeded(target->GetSurfaceLevel(0, &surface))) surface->GetDesc(&desc);
        m_Device->SetRenderTarget(0, surface);
        pg::Viewport vp;
        vp.width = desc.width;
        vp.height = desc.height;
        m_Device->SetViewport(vp);
        // This drops only the reference from GetSurfaceLevel.
        SafeRelease(surface);
    }

private:
    // Lists more than the constructor changes: the blend and colour-write states are saved so that
    // the draws may alter them. Any further state a draw changes belongs here; m_Old follows the
    // same order.
    static constexpr pg::RenderState kStates[] = {pg::RS_CULLMODE, pg::RS_ZENABLE, pg::RS_ZWRITEENABLE,
                                                  pg::RS_ALPHABLENDENABLE, pg::RS_BLENDOP, pg::RS_COLORWRITEENABLE,
                                                  pg::RS_SRCBLEND, pg::RS_DESTBLEND};
    pg::Device* m_Device;
    pg::Surface* m_OldTarget = nullptr;
    pg::Surface* m_OldDepth = nullptr;
    pg::Viewport m_OldViewport;
    uint32_t m_Old[std::size(kStates)] = {};
};

}  // namespace gravik
