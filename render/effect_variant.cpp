/*
 * Lets drawing code set effect parameters by a fixed number instead of by name. Static tables
 * register themselves in one shared list; CollectEffectParameterSets picks those of a given file,
 * and BindParameterHandles looks their names up in one effect and stores each handle at its
 * number. The setters then go from number to handle without a string search. Since a variant binds
 * only the tables it is given, tables of unrelated files may share numbers. Lights use separate
 * rows of handles, and BeginPass and EndPass bracket the drawing itself.
 */
#include "render/effect_variant.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "engine/log.h"
#include "engine/strings.h"

namespace gravik {

// ---- parameter tables

std::vector<EFFECT_PARAMETER_SET*>& GetEffectParameterSets() {
    // Made on first use, so tables constructed before it still find it.
    static std::vector<EFFECT_PARAMETER_SET*>* sets = new std::vector<EFFECT_PARAMETER_SET*>;
    // The vector is never deleted, so the destructors of static tables can still use it at exit.
    return *sets;
}

// The name at position k gets number first + k, so inserting one in the middle renumbers those
// after it, and end must grow with the list. The file pointer is kept, not copied, and has to stay
// valid as long as the table.
EFFECT_PARAMETER_SET::EFFECT_PARAMETER_SET(const char* file_, uint32_t first_, uint32_t end_, const char* names_)
    : file(file_), first(first_), end(end_), names(SplitString(names_, " ")) {
    GetEffectParameterSets().push_back(this);
}

EFFECT_PARAMETER_SET::~EFFECT_PARAMETER_SET() {
    std::vector<EFFECT_PARAMETER_SET*>& sets = GetEffectParameterSets();
    auto it = std::find(sets.begin(), sets.end(), this);
    if (it != sets.end()) {
        *it = sets.back();
        // Filling the gap with the last entry is quick but changes the order of the remaining
        // tables.
        sets.pop_back();
    }
}

void CollectEffectParameterSets(const char* file, std::vector<const EFFECT_PARAMETER_SET*>& sets) {
    if (!file) return;
    // Checked before anything is added, so a file with several tables still gets all of them from
    // the loop below.
    for (const EFFECT_PARAMETER_SET* s : sets)
        if (strcasecmp(s->file, file) == 0) return;
    for (const EFFECT_PARAMETER_SET* s : GetEffectParameterSets())
        if (strcasecmp(s->file, file) == 0) sets.push_back(s);
}

namespace {

// Registration order matters where tables share indices.
const EFFECT_PARAMETER_SET kPostProcess("Quagmor/PostProcess.fx", 23, 30,
    "g_txBB g_txOverlay g_txGrain g_txLUT1 g_txLUT2 g_vParams g_fBrightness_Constrast");
const EFFECT_PARAMETER_SET kSsao("SSAO.fx", 23, 30,
    "g_txZ g_txDither g_vDitherTile g_fFarPlaneInv g_cSSAOColor g_txBB g_txOcclusion");
const EFFECT_PARAMETER_SET kFxaa("FXAA.fx", 23, 24, "g_txBB");
// Takes 23 to 43, between Common.fxh, which ends at 22, and tables such as Terrain.fx that start
// at 44, so all three fit in one variant without a clash.
const EFFECT_PARAMETER_SET kTerrainCommon("Quagmor/TerrainCommon.fxh", 23, 44,
    "g_vAmbientParams g_vInterestAmbient g_fLightingMode g_vInterestOcclCenter g_vInterestOcclData "
    "g_vInterestOcclHeight g_vHeadLightPos g_vHeadLightDir g_cHeadLightColor g_headLightDistAtten "
    "g_headLightSpotAtten g_txLightMap1 g_txLightMap2 g_vLightMapMinXZ g_vLightMapSpanInvXZ g_vLightMapMaxTC "
    "g_txLightMapNear1 g_txLightMapNear2 g_vLightMapNearMinXZ g_vLightMapNearSpanInvXZ g_vLightMapNearMaxTC");
// A number has meaning only together with its file: g_vCornerHeights is 50 here but 47 in
// Plants.fx.
const EFFECT_PARAMETER_SET kTerrain("Quagmor/Terrain.fx", 44, 54,
    "g_txBlockMap g_txOverlayMap g_txOverlay g_txOverlayHM g_vOverlayTcData g_vBlockPosData g_vCornerHeights "
    "g_vParallaxScale g_txGrass g_txDirt");
const EFFECT_PARAMETER_SET kWater("Quagmor/Water.fx", 44, 60,
    "g_aRiverNodes g_vRiverParamOffset g_vRiverMapParamToTC g_opacityDelta_waves_flow g_colorDeep "
    "g_colorShallow g_colorRefraction g_vFrustumDirs g_txCaustics g_txWaves g_txFoam g_txRiverMap "
    "g_txReflections g_txBBOpaque g_isHaveZ g_txZ");
const EFFECT_PARAMETER_SET kWaterCompute("Quagmor/WaterCompute.fx", 44, 51,
    "g_txBlockMap g_txRiverMap g_vBlockHeights g_vRiverMapSizeInv g_aRiverNodes g_vBlockPosData g_fFlow");
const EFFECT_PARAMETER_SET kWheelTrack("Quagmor/WheelTrack.fx", 23, 28,
    "g_vWidth_ScaleU g_vFirstNode_NumNodes g_vDynamicNode g_vDynamicNormal_Alpha g_txTrack");
const EFFECT_PARAMETER_SET kTruckWheel("Quagmor/TruckWheel.fx", 44, 48,
    "g_wheelParams g_softParams g_txMudOverlay g_txMudOverlayNormal");
const EFFECT_PARAMETER_SET kPlants("Quagmor/Plants.fx", 44, 52,
    "g_aBonesMask g_vFadeParams g_vBlockPosData g_vCornerHeights g_aDeflectorsCenters g_aDeflectorsDatas "
    "g_aDeflectorsHeights g_fNumDeflectors");
const EFFECT_PARAMETER_SET kMudPoolCompute("Quagmor/MudPoolCompute.fx", 44, 48,
    "g_txBlockMap g_txMudMap g_isMudMapStored g_vCornerHeights");
const EFFECT_PARAMETER_SET kMudPool("Quagmor/MudPool.fx", 44, 58,
    "g_vBaseBlockPosData g_vBaseOverlayTcData g_vBaseCornerHeights g_vBaseParallaxScale g_vSubBlockPosData "
    "g_txMudMap g_txMudDiffuse g_txFlatMudDiffuse g_txBlockMap g_txBaseOverlayMap g_txBaseOverlay "
    "g_txBaseOverlayHM g_txBaseGrass g_txBaseDirt");
const EFFECT_PARAMETER_SET kMudParticlesCompute("Quagmor/MudParticlesCompute.fx", 44, 49,
    "g_txBlockMap g_txParticlesXZ g_txParticlesRot g_txParticlesAttr g_vCornerHeights");
const EFFECT_PARAMETER_SET kLightMapComputeNight("Quagmor/LightMapComputeNight.fx", 44, 54,
    "g_txBlockMap g_txLightMapSrc1 g_txLightMapSrc2 g_vDestMapMinXZ g_vDestMapSpanInvXZ g_vBlockPosData "
    "g_vDestMapSizeInv g_numSpotLights g_numPointLights g_vCornerHeights");
// The order must agree with EFFECT_PARAMETER_INDEX in the header: g_aBonesPalette is the
// fourteenth name and so number 13. Other tables start at 23 to stay clear of these.
const EFFECT_PARAMETER_SET kCommon("Common.fxh", 0, 23,
    "g_mViewProj g_vViewDir g_vEyePos g_baseColor g_vSMParams g_tmSMViewProj g_txShadowmap g_vBBSizeInv "
    "g_cFogColor g_cFogScatterColor g_vFogScatterDir g_vFogParams g_vAlphaParams g_aBonesPalette g_mWorld "
    "g_fElapsedTime g_txReflections g_vStaticReflMultiplier g_ambientLight.cPosY g_ambientLight.cMidY "
    "g_ambientLight.cNegY g_dirLight.cColor g_dirLight.vDir");
const EFFECT_PARAMETER_SET kScreenEffects("ScreenEffects.fx", 23, 29,
    "g_fFillValue g_vScreenBBSizeInv g_txBB g_txINTZ g_vNearFarPlane g_fQInv");
// Numbers 23 and 24 are also fixed in the header, as EPI_g_vSkyColor and EPI_g_vHorizonColor.
const EFFECT_PARAMETER_SET kSky("Sky.fx", 23, 25, "g_vSkyColor g_vHorizonColor");
const EFFECT_PARAMETER_SET kParticlesBase("ParticlesBase.fxh", 44, 46, "g_fTime g_txZ");

}  // namespace

// ---- variants

EFFECT_VARIANT::EFFECT_VARIANT(pg::Effect* effect, uint32_t index) : m_Effect(effect), m_Index(index) {}

// Only the effect is released; the handles belong to it and are useless afterwards.
EFFECT_VARIANT::~EFFECT_VARIANT() {
    if (m_Effect) m_Effect->Release();
}

void EFFECT_VARIANT::BindParameterHandles(const std::vector<const EFFECT_PARAMETER_SET*>& sets) {
    // Starts from the present count, so binding again never shrinks the table. Common.fxh with
    // Sky.fx, ending at 23 and 25, gives 25 slots.
    uint32_t count = m_HandleCount;
    for (const EFFECT_PARAMETER_SET* s : sets) count = std::max(count, s->end);
    m_HandleCount = count;
    if (count == 0) {
        m_Handles.clear();
        return;
    }
    // Clears earlier handles as well; numbers that no table covers stay null.
    m_Handles.assign(count, nullptr);
    // Where tables overlap, a later one overwrites the slot even if its name is not found, which
    // leaves null there. The bound on count stops a table with more names than its range from
    // writing past the end.
    for (const EFFECT_PARAMETER_SET* s : sets)
        for (size_t k = 0; k < s->names.size() && s->first + k < count; ++k)
            m_Handles[s->first + k] = m_Effect ? m_Effect->GetParameterByName(nullptr, s->names[k].c_str()) : nullptr;
}

// The effect itself must not be null; only the parameter may be absent.
void SetEffectTexture(pg::Effect* effect, const char* name, pg::BaseTexture* texture) {
    if (pg::Handle h = effect->GetParameterByName(nullptr, name)) effect->SetTexture(h, texture);
}

// The count is in floats, so one four-component vector is 4.
void SetEffectFloats(pg::Effect* effect, const char* name, const float* values, uint32_t count) {
    if (pg::Handle h = effect->GetParameterByName(nullptr, name)) effect->SetFloatArray(h, values, count);
}

pg::Handle EFFECT_VARIANT::HandleAt(uint32_t index) const {
    return index < m_HandleCount && index < m_Handles.size() ? m_Handles[index] : nullptr;
}

// Without a variant this reports success, so callers can set parameters unconditionally. A number
// in range whose name the effect lacks goes on as a null handle, and the effect's own result is
// returned.
pg::Result EFFECT_VARIANT::SetFloat(EFFECT_VARIANT* v, uint32_t index, float value) {
    if (!v || !v->m_Effect) return pg::kOk;
    if (index >= v->m_HandleCount) return pg::kInvalidCall;
    return v->m_Effect->SetFloat(v->HandleAt(index), value);
}

pg::Result EFFECT_VARIANT::SetFloatArray(EFFECT_VARIANT* v, uint32_t index, const float* values, uint32_t count) {
    if (!v || !v->m_Effect) return pg::kOk;
    if (index >= v->m_HandleCount) return pg::kInvalidCall;
    return v->m_Effect->SetFloatArray(v->HandleAt(index), values, count);
}

pg::Result EFFECT_VARIANT::SetTexture(EFFECT_VARIANT* v, uint32_t index, pg::BaseTexture* texture) {
    if (!v || !v->m_Effect) return pg::kOk;
    if (index >= v->m_HandleCount) return pg::kInvalidCall;
    return v->m_Effect->SetTexture(v->HandleAt(index), texture);
}

// Success means that both Begin and BeginPass are open and EndPass must follow; after a failure it
// must not be called, as nothing is left open.
pg::Result EFFECT_VARIANT::BeginPass(EFFECT_VARIANT* v, const char* technique, uint32_t pass) {
    if (!v || !v->m_Effect) return pg::kInvalidCall;
    pg::Handle t = v->m_Effect->GetTechniqueByName(technique);
    if (!t) {
        Log("Effect| Technique %s not found.", technique ? technique : "(null)");
        return pg::kInvalidCall;
    }
    pg::Result r = v->m_Effect->SetTechnique(t);
    if (pg::Failed(r)) return r;
    uint32_t passes = 0;
    r = v->m_Effect->Begin(&passes, 0);
    if (pg::Failed(r)) return r;
    // The pass number is not compared with passes; the effect's result decides whether it is
    // valid.
    r = v->m_Effect->BeginPass(pass);
    if (pg::Failed(r)) v->m_Effect->End();  // no EndPass will come for a pass that did not begin
    return r;
}

void EFFECT_VARIANT::EndPass(EFFECT_VARIANT* v) {
    if (!v || !v->m_Effect) return;
    // Closes in the reverse order of BeginPass, the pass before the technique.
    v->m_Effect->EndPass();
    v->m_Effect->End();
}

// The cache test looks at the count alone, not at arrayName, so a row must be used for the same
// array throughout.
void EFFECT_VARIANT::ResolveLightArrayHandles(const char* arrayName, uint32_t row, EFFECT_VARIANT* v, uint32_t count) {
    if (!v || !arrayName) return;
    if (row >= v->m_LightArrayHandles.size()) v->m_LightArrayHandles.resize(row + 1);
    // Taken after the resize, which may move the rows and would leave an earlier reference
    // dangling.
    std::vector<pg::Handle>& handles = v->m_LightArrayHandles[row];
    // A count of 0 matches a new, empty row and returns here as well.
    if (handles.size() == size_t(count) * 5) return;
    handles.assign(size_t(count) * 5, nullptr);
    static const char* kMembers[5] = {"%s[%d].vPos", "%s[%d].vDir", "%s[%d].cColor", "%s[%d].spotAtten", "%s[%d].distAtten"};
    for (uint32_t i = 0; i < count; ++i)
        for (int k = 0; k < 5; ++k) {
            // Names are cut at 63 characters, so array names have to be short enough to leave room
            // for the index and member.
            char name[64];
            snprintf(name, sizeof(name), kMembers[k], arrayName, int(i));
            // Element i starts at i * 5: cColor of light 2 is at 2 * 5 + 2 = 12. A member the
            // effect lacks stays null.
            handles[size_t(i) * 5 + size_t(k)] = v->m_Effect ? v->m_Effect->GetParameterByName(nullptr, name) : nullptr;
        }
}

}  // namespace gravik
