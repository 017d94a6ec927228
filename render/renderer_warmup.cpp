// The frame's warm-up behind the intro: a software rasteriser builds the code
// of a draw setup (program, targets, states, texture kinds, vertex layout) at
// its first draw, which stalls that frame for up to seconds. Here every
// producer draws every variant it can use once in a lighting, through the
// frame's own passes into small targets of the frame's formats, a time slice
// a frame so that the window stays alive: behind the intro, and in play for
// what a forced close of the intro left.
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "engine/gravik.h"
#include "engine/lock.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "gui/dialog_drive_map.h"
#include "platform/gfx/device.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/effect_key.h"
#include "render/light.h"
#include "render/particles.h"
#include "render/render_queue.h"
#include "render/renderer.h"
#include "render/scene.h"
#include "render/shadowmap.h"
#include "vehicles/truck.h"

namespace gravik {

namespace {

// A side of a scratch target: small, and a power of two exactly when the
// frame's own side is one (the rasteriser's code differs for the two kinds).
uint32_t ScratchSide(uint32_t side) { return side && !(side & (side - 1)) ? 16 : 12; }

// A texture of the same kind as `like` (format, usage, power-of-two sides) at
// scratch size; null for none.
pg::Texture* ScratchLike(pg::Device* dev, const pg::SurfaceDesc& d, uint32_t usage) {
    pg::Texture* t = nullptr;
    if (pg::Failed(dev->CreateTexture(ScratchSide(d.width), ScratchSide(d.height), 1, usage, d.format,
                                      pg::POOL_DEFAULT, &t)))
        return nullptr;
    return t;
}

pg::Texture* ScratchLike(pg::Device* dev, pg::Texture* like, uint32_t usage) {
    pg::SurfaceDesc d;
    if (!like || pg::Failed(like->GetLevelDesc(0, &d))) return nullptr;
    return ScratchLike(dev, d, usage);
}

// The frame's targets swapped for scratch ones of the same formats for the
// scope, and back.
class SCRATCH_TARGETS {
public:
    SCRATCH_TARGETS(pg::Device* dev, std::initializer_list<std::pair<pg::Texture**, uint32_t>> targets) {
        for (const auto& [slot, usage] : targets) {
            pg::Texture* scratch = ScratchLike(dev, *slot, usage);
            if (!scratch) continue;
            m_Swapped.push_back({slot, *slot});
            *slot = scratch;
        }
    }
    ~SCRATCH_TARGETS() {
        for (auto& [slot, kept] : m_Swapped) {
            SafeRelease(*slot);
            *slot = kept;
        }
    }
    SCRATCH_TARGETS(const SCRATCH_TARGETS&) = delete;
    SCRATCH_TARGETS& operator=(const SCRATCH_TARGETS&) = delete;

private:
    std::vector<std::pair<pg::Texture**, pg::Texture*>> m_Swapped;
};

}  // namespace

namespace {

// Of a lighting's warm-up, the share each kind of frame takes: the frames
// with every variant build nearly all of it.
constexpr float kWarmUpShares[] = {0.05f, 0.1f, 0.55f, 0.3f};

const char* LightingName(uint32_t lighting) {
    static const char* const names[] = {"day without the sun", "night without the sun", "day", "night"};
    return names[lighting & 3];
}

}  // namespace

void RENDERER::StartWarmUp(uint32_t lighting) {
    m_WarmUpStarted = true;
    m_WarmLightings = 0;
    m_WarmUpLighting = lighting < kLightings ? lighting : kLightings;
    m_WarmUpStep = m_WarmUpFirstDeferred = m_WarmUpSlices = 0;
    m_WarmUpSeconds = 0;
    m_WarmUpProgress = 0;
}

bool RENDERER::WarmUp(CAMERA* camera, double seconds) {
    if (m_WarmUpLighting >= kLightings) return true;
    CRITICAL_SECTION_LOCK lock(GetApplicationLock());
    pg::Device* dev = Device();
    // Without the frame's targets the game draws no frame to warm up for.
    if (!dev || !m_ColorTarget0 || !camera) return true;
    pg::Surface* keptDepth = nullptr;
    pg::Surface* keptTarget = nullptr;
    dev->GetDepthStencilSurface(&keptDepth);
    dev->GetRenderTarget(0, &keptTarget);
    pg::Texture* backBuffer = nullptr;
    pg::Surface* backSurface = nullptr;
    if (keptTarget) {
        pg::SurfaceDesc d;
        keptTarget->GetDesc(&d);
        backBuffer = ScratchLike(dev, d, pg::USAGE_RENDERTARGET);
        if (backBuffer) backBuffer->GetSurfaceLevel(0, &backSurface);
    }
    {
        SCRATCH_TARGETS scratch(dev, {{&m_ColorTarget0, pg::USAGE_RENDERTARGET},
                                      {&m_ColorTarget1, pg::USAGE_RENDERTARGET},
                                      {&m_HalfTarget0, pg::USAGE_RENDERTARGET},
                                      {&m_HalfTarget1, pg::USAGE_RENDERTARGET},
                                      {&m_ZTexture, pg::USAGE_RENDERTARGET},
                                      {&m_IntzDepth, pg::USAGE_DEPTHSTENCIL}});
        m_Camera = camera;
        m_Elapsed = 0;
        PARTICLE_SYSTEM* particles = PARTICLE_SYSTEM::GetInstance();
        const std::vector<PARTICLE_EMITTER*> emitters =
            particles ? particles->CreateWarmUpEmitters() : std::vector<PARTICLE_EMITTER*>();
        const char* hour = g_NightLightingDefine.definition;
        DIRECTIONAL_LIGHT* sun = m_FirstScene ? m_FirstScene->m_DirectionalLight : nullptr;
        DIRECTIONAL_LIGHT stand;
        const auto began = std::chrono::steady_clock::now();
        const auto since = [](std::chrono::steady_clock::time_point t) {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        };
        // Without the overdraw measurement the measured frame has nothing of its own to build.
        const uint32_t kinds = m_FirstSceneQueue->m_MeasureOverdraw ? WARM_UP_KINDS : WARM_UP_EVERYTHING_MEASURED;
        float shares[WARM_UP_KINDS] = {};
        float total = 0;
        for (uint32_t k = 0; k < kinds; ++k) total += kWarmUpShares[k];
        for (uint32_t k = 0; k < kinds; ++k) shares[k] = kWarmUpShares[k] / total;
        // The frames are drawn again until one leaves nothing for later; what
        // the driver has built is not drawn again.
        pg::OpenBuildSlice(seconds);
        while (m_WarmUpLighting < kLightings) {
            const uint32_t lighting = m_WarmUpLighting;
            if (m_FirstScene)
                m_FirstScene->m_DirectionalLight = lighting & kLightingSun ? (sun ? sun : &stand) : nullptr;
            g_NightLightingDefine.definition = lighting & kLightingNight ? "1" : nullptr;
            const uint32_t deferred = pg::GetBuildSliceCounts().deferred;
            // The frame with nothing queued, as the view gives it, and with
            // every variant added: the passes between the scene steps (the
            // SSAO mask, where SSAO is applied) depend on what is queued.
            WarmUpFrame(camera, WARM_UP_FRAME(m_WarmUpStep), backSurface, keptDepth);
            const uint32_t left = pg::GetBuildSliceCounts().deferred - deferred;
            float done = 0;
            for (uint32_t k = 0; k < m_WarmUpStep; ++k) done += shares[k];
            if (left == 0) {
                done += shares[m_WarmUpStep];
                m_WarmUpFirstDeferred = 0;
                if (++m_WarmUpStep == kinds) {
                    m_WarmLightings |= 1u << lighting;
                    // Where other processes build the rest, this one has built its share.
                    Log("Info,Effect| The %s lighting is built%s: %.2f s in %u slices.", LightingName(lighting),
                        pg::GetBuildSliceCounts().others ? " (this process's share)" : "",
                        m_WarmUpSeconds + since(began), m_WarmUpSlices + 1);
                    m_WarmUpLighting = kLightings;
                    m_WarmUpStep = 0;
                    done = 1.0f;
                }
            } else {
                // What the kind's first slice left for later is what it has to build.
                if (!m_WarmUpFirstDeferred) m_WarmUpFirstDeferred = left;
                done += shares[m_WarmUpStep] *
                        (1.0f - float(std::min(left, m_WarmUpFirstDeferred)) / float(m_WarmUpFirstDeferred));
            }
            m_WarmUpProgress = std::max(m_WarmUpProgress, std::min(done, 1.0f));
            if (pg::GetBuildSliceCounts().expired || since(began) >= 2 * seconds) break;
        }
        pg::CloseBuildSlice();
        if (m_WarmUpLighting < kLightings) {
            m_WarmUpSeconds += since(began);
            ++m_WarmUpSlices;
        }
        if (m_FirstScene) m_FirstScene->m_DirectionalLight = sun;
        g_NightLightingDefine.definition = hour;
        for (PARTICLE_EMITTER* e : emitters) delete e;
        m_Camera = nullptr;
    }
    dev->SetDepthStencilSurface(keptDepth);
    dev->SetRenderTarget(0, keptTarget);
    // The rasteriser works off what was drawn here within the slice as well,
    // not in the frame after it.
    pg::Query* done = nullptr;
    if (pg::Succeeded(dev->CreateQuery(pg::QUERY_EVENT, &done))) {
        done->Issue(pg::ISSUE_END);
        while (done->GetData(nullptr, 0, pg::GETDATA_FLUSH) == pg::kFalse) std::this_thread::yield();
        done->Release();
    }
    SafeRelease(backSurface);
    SafeRelease(backBuffer);
    SafeRelease(keptDepth);
    SafeRelease(keptTarget);
    return m_WarmUpLighting >= kLightings;
}

void RENDERER::WarmUpFrame(CAMERA* camera, WARM_UP_FRAME kind, pg::Surface* backBuffer, pg::Surface* backDepth) {
    pg::Device* dev = Device();
    if (pg::Failed(dev->BeginScene())) return;
    const bool everything = kind == WARM_UP_EVERYTHING || kind == WARM_UP_EVERYTHING_MEASURED;
    for (RENDER_QUEUE* queue : {m_ShadowQueue, m_FirstSceneQueue, m_SecondSceneQueue}) {
        queue->m_WarmUp = everything;
        queue->m_WarmUpMeasured = kind == WARM_UP_EVERYTHING_MEASURED;
    }
    // Every truck casts its shadow once it is driven.
    TRUCK* driven = m_ActiveTruck;
    if (everything) {
        for (TRUCK* truck : TRUCK::GetTrucks()) {
            m_ActiveTruck = truck;
            RenderShadowMap();
        }
    } else {
        RenderShadowMap();
    }
    m_ActiveTruck = driven;
    if (kind != WARM_UP_EMPTY) StoreQueues(camera);
    SortQueues();
    // As in the frame, FXAA may write the back buffer itself (current null).
    pg::Texture* current = DrawScene(camera, backBuffer);
    m_SecondSceneQueue->Clear();
    m_FirstSceneQueue->Clear();
    dev->SetRenderState(pg::RS_COLORWRITEENABLE, 0xF);
    // The chain ends on the back buffer with its own depth surface.
    dev->SetDepthStencilSurface(backDepth);
    if (backBuffer) {
        if (current) RenderPostProcess(current, backBuffer);
        // Any image will do for the chain's variants.
        pg::Texture* image = current ? current : m_ColorTarget0;
        // The post-processing chain has a variant for each set of its flags.
        if (everything) {
            const float grain = m_GrainStrength, vignette = m_VignetteStrength, blend = m_GradingBlend;
            RESOURCE_TEXTURE *first = m_GradingTexture1, *second = m_GradingTexture2;
            for (uint32_t f = 0; f < 16; ++f) {
                m_GrainStrength = (f & POSTPROCESS_FILM_GRAIN) ? 1.0f : 0.0f;
                m_VignetteStrength = (f & POSTPROCESS_VIGNETTE) ? 1.0f : 0.0f;
                m_GradingTexture1 = (f & POSTPROCESS_GRADING) ? (first ? first : second) : nullptr;
                m_GradingTexture2 = (f & POSTPROCESS_LUT_BLENDING) ? (second ? second : first) : second;
                m_GradingBlend = (f & POSTPROCESS_LUT_BLENDING) ? 0.5f : 0.0f;
                if (GetPostFlags() == f) RenderPostProcess(image, backBuffer);
            }
            m_GrainStrength = grain;
            m_VignetteStrength = vignette;
            m_GradingTexture1 = first;
            m_GradingTexture2 = second;
            m_GradingBlend = blend;
        }
        // The drive map draws into a texture of its own, and its panel over
        // the frame as the GUI draws.
        if (everything) {
            dev->SetRenderTarget(0, backBuffer);
            DRIVE_MAP_SCREEN::WarmUp();
        }
    }
    for (RENDER_QUEUE* queue : {m_ShadowQueue, m_FirstSceneQueue, m_SecondSceneQueue})
        queue->m_WarmUp = queue->m_WarmUpMeasured = false;
    dev->EndScene();
}

}  // namespace gravik
