// Effect variants and the numbered parameter tables through which drawing
// code sets effect parameters by global index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/effect.h"

namespace gravik {

// A static table: parameter names of one effect or include file, numbered
// from first to end - 1. Tables register themselves when constructed.
class EFFECT_PARAMETER_SET {
public:
    EFFECT_PARAMETER_SET(const char* file, uint32_t first, uint32_t end, const char* names);
    ~EFFECT_PARAMETER_SET();
    EFFECT_PARAMETER_SET(const EFFECT_PARAMETER_SET&) = delete;
    EFFECT_PARAMETER_SET& operator=(const EFFECT_PARAMETER_SET&) = delete;

    const char* file;
    uint32_t first;
    uint32_t end;
    std::vector<std::string> names;
};

std::vector<EFFECT_PARAMETER_SET*>& GetEffectParameterSets();
// Adds the registered tables of one file (compared without regard to case)
// unless the list already has that file's tables.
void CollectEffectParameterSets(const char* file, std::vector<const EFFECT_PARAMETER_SET*>& sets);

// Parameters of effects without a numbered table, set by name; one the
// effect does not have is left alone.
void SetEffectTexture(pg::Effect* effect, const char* name, pg::BaseTexture* texture);
void SetEffectFloats(pg::Effect* effect, const char* name, const float* values, uint32_t count);

// Global indices other code uses by number.
enum EFFECT_PARAMETER_INDEX : uint32_t {
    EPI_g_mViewProj = 0,
    EPI_g_vViewDir = 1,
    EPI_g_vEyePos = 2,
    EPI_g_txShadowmap = 6,
    EPI_g_aBonesPalette = 13,
    EPI_g_mWorld = 14,
    EPI_g_ambientLight_cPosY = 18,
    EPI_g_ambientLight_cMidY = 19,
    EPI_g_ambientLight_cNegY = 20,
    EPI_g_dirLight_cColor = 21,
    EPI_g_dirLight_vDir = 22,
    EPI_g_vSkyColor = 23,
    EPI_g_vHorizonColor = 24,
};

// One compiled variant of an effect file, made by the shader cache.
class EFFECT_VARIANT {
public:
    EFFECT_VARIANT(pg::Effect* effect, uint32_t index);  // takes over the reference
    ~EFFECT_VARIANT();
    EFFECT_VARIANT(const EFFECT_VARIANT&) = delete;
    EFFECT_VARIANT& operator=(const EFFECT_VARIANT&) = delete;

    // Resolves the names of the tables into m_Handles (later tables win).
    void BindParameterHandles(const std::vector<const EFFECT_PARAMETER_SET*>& sets);

    // The operations below accept a missing variant. An index outside the
    // variant's table is refused rather than read past the array.
    static pg::Result SetFloat(EFFECT_VARIANT* variant, uint32_t index, float value);
    static pg::Result SetFloatArray(EFFECT_VARIANT* variant, uint32_t index, const float* values, uint32_t count);
    static pg::Result SetTexture(EFFECT_VARIANT* variant, uint32_t index, pg::BaseTexture* texture);
    // Technique by name, Begin, BeginPass; a missing variant or technique is a failure.
    static pg::Result BeginPass(EFFECT_VARIANT* variant, const char* technique, uint32_t pass);
    static void EndPass(EFFECT_VARIANT* variant);

    // Row `row` holds five handles per element of the named light array:
    // vPos, vDir, cColor, spotAtten, distAtten. Rebuilt only when the count changes.
    static void ResolveLightArrayHandles(const char* arrayName, uint32_t row, EFFECT_VARIANT* variant, uint32_t count);

    pg::Effect* m_Effect;
    uint32_t m_Index;
    std::vector<pg::Handle> m_Handles;
    uint32_t m_HandleCount = 0;
    std::vector<std::vector<pg::Handle>> m_LightArrayHandles;

private:
    pg::Handle HandleAt(uint32_t index) const;
};

}  // namespace gravik
