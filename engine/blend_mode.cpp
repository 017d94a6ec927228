/*
 * Turns a preset number into a pair of blend factors and sets both on the device.
 */
#include "engine/blend_mode.h"

#include "platform/gfx/device.h"

namespace gravik {

void SetBlendMode(int32_t kind, pg::Device* device) {
    struct Preset {
        pg::Blend source, destination;
    };
    static const Preset kPresets[] = {
        {pg::BLEND_SRCALPHA, pg::BLEND_INVSRCALPHA},     // 1 alpha
        {pg::BLEND_DESTCOLOR, pg::BLEND_SRCCOLOR},       // 2 modulate twice
        {pg::BLEND_SRCALPHA, pg::BLEND_ONE},             // 3 additive by alpha
        {pg::BLEND_ONE, pg::BLEND_ONE},                  // 4 additive
        {pg::BLEND_INVDESTCOLOR, pg::BLEND_ONE},         // 5 screen
        {pg::BLEND_ONE, pg::BLEND_INVSRCALPHA},          // 6 premultiplied alpha
    };
    // This check must precede the lookup, because kind - 1 indexes the table: kind 3 takes entry
    // 2, while kind 0 would read in front of it.
    if (!device || kind < 1 || kind > 6) return;
    const Preset& p = kPresets[kind - 1];
    device->SetRenderState(pg::RS_SRCBLEND, p.source);
    device->SetRenderState(pg::RS_DESTBLEND, p.destination);
}

}  // namespace gravik
