/*
 * Keeps a ground material's flags and turns them into shader defines; parallax stays off after
 * construction until UpdateParallax runs.
 */
#include "terrain/ground_material.h"

#include "render/renderer.h"

namespace gravik {

GROUND_MATERIAL::GROUND_MATERIAL(const char* effectName, bool overlay_, bool noParallax_)
    : BASE_MATERIAL(effectName), overlay(overlay_), noParallax(noParallax_) {
    m_Flags = overlay ? GMF_OVERLAY : 0;
}

void GROUND_MATERIAL::UpdateParallax() {
    uint16_t flags = uint16_t(m_Flags & ~GMF_USE_PARALLAX);
    if (!noParallax && g_WaterQuality == 1) flags |= GMF_USE_PARALLAX;
    // The parameter blocks are released on a real change of flags, so calling this repeatedly with
    // unchanged settings costs next to nothing.
    if (flags == m_Flags) return;
    m_Flags = flags;
    ReleaseParameterBlocks(this);
}

void GROUND_MATERIAL::AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) {
    if (flags & GMF_OVERLAY) defines.push_back({"OVERLAY", ""});
    if (flags & GMF_USE_PARALLAX) defines.push_back({"USE_PARALLAX", ""});
}

}  // namespace gravik
