// The terrain's light maps: two large maps that follow the camera (a far one
// over the visible blocks, a near one over a few blocks ahead), filled on the
// GPU from the blocks' baked day or night maps, lit at night by the scene's
// point and spot lights, and darkened under the trucks by light decals. The
// lighting solution collects the scene's lights and the frame's decals for
// both maps.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/object.h"
#include "platform/math/math.h"
#include "render/light.h"
#include "terrain/terrain.h"

namespace pg {
class BaseTexture;
class Device;
class Texture;
}  // namespace pg

namespace gravik {

class EFFECT_VARIANT;
class QMG_BLOCKS;
class SCENE;

constexpr uint32_t kMaxLightMapLights = 15;
constexpr uint32_t kNearLightMapCells = 128;

// A soft darkening spot, drawn rotated into the light map's alpha.
struct LIGHTMAP_DECAL {
    pg::BaseTexture* texture = nullptr;  // not held
    float centre[2] = {0, 0};            ///< (m) world x, z
    float a = 0, b = 0;                  ///< (m) half sizes along and across the direction
    pm::Vec3 direction{1, 0, 0};         // only x and z are read
    float intensity = 0;                 // 0..1
};

class TERRAIN_LIGHTING_SOLUTION : public SCENE_LIGHTS, public REFERENCED_OBJECT {
public:
    // Becomes the scene's light receiver until it goes.
    explicit TERRAIN_LIGHTING_SOLUTION(SCENE* scene);
    ~TERRAIN_LIGHTING_SOLUTION() override;

    void AddLight(LIGHT* light) override;
    void RemoveLight(LIGHT* light) override;

    // The one shared by every light map; null while none exists.
    static TERRAIN_LIGHTING_SOLUTION* Get();

    SCENE* scene;
    std::vector<LIGHT*> lights;
    std::vector<LIGHTMAP_DECAL> decals;
};

// Adds a decal for this frame's light maps; nothing without a light map.
void AddLightmapDecal(const LIGHTMAP_DECAL& decal);

// Where blocks land in a map of cellsX x cellsZ cells: e x f cells per block
// (not whole numbers when the rectangle is wide), the covered texture range,
// and the world-to-map transform.
struct LIGHTMAP_MAPPING {
    float cells[2] = {0, 0};       // e, f
    float blockSpan[2] = {0, 0};
    float maxTC[2] = {0, 0};
    float minXZ[2] = {0, 0};       ///< (m)
    float spanInvXZ[2] = {0, 0};   ///< (1/m)
    float texelWorld[2] = {0, 0};  ///< (m)
};
LIGHTMAP_MAPPING ComputeLightMapMapping(const STREAM_RECT& rect, uint32_t cellsX, uint32_t cellsZ, float blockSize,
                                        const float gridMinXZ[2]);
// The blocks a decal touches, clamped to the grid.
STREAM_RECT DecalBlockRect(const LIGHTMAP_DECAL& decal, const STREAM_RECT& rect, const LIGHTMAP_MAPPING& mapping,
                           uint32_t numBlocksX, uint32_t numBlocksZ);

class TERRAIN_LIGHTMAP : public VIDEOMEMORY_OBJECT {
public:
    // A null device: the application's.
    TERRAIN_LIGHTMAP(SCENE* scene, uint32_t texelsPerCell, pg::Device* device = nullptr);
    ~TERRAIN_LIGHTMAP() override;

    void SetSize(uint32_t n);
    // A change empties the rectangle: the next update refreshes both maps whole.
    void SetNight(bool night);
    int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) override;
    void OnLostDevice() override;

    // Once per frame: copies the baked maps of rect's blocks (only the
    // decals' blocks when rect is unchanged), lights the night rectangle's
    // blocks with the scene's lights at night, draws the decals, then sets
    // the terrain effect's shared parameters of this map.
    void Update(QMG_BLOCKS& grid, const STREAM_RECT& rect, const STREAM_RECT& nightRect, EFFECT_VARIANT* terrainFx,
                bool nearMap);

    uint32_t texelsPerCell;
    pg::Texture* map1 = nullptr;  // sun (or the night's lights) in rgb, openness in alpha
    pg::Texture* map2 = nullptr;  // sky light
    uint32_t cellsX = 0, cellsZ = 0;
    STREAM_RECT rect;
    LIGHTMAP_MAPPING mapping;
    // The mapping the shaders are given: a zero range (no map read) until
    // both maps exist and hold blocks.
    const LIGHTMAP_MAPPING& ShaderMapping() const;
    std::vector<STREAM_RECT> pending;
    bool night = false;

    // What the updates did, for the tests and the benchmarks.
    struct STATS {
        uint32_t fullRefreshes = 0;
        uint32_t incrementalRefreshes = 0;
        uint32_t blocksCopied = 0;
        uint32_t fallbackBlocks = 0;  // blocks copied from the flat fallback
        uint32_t nightBlocks = 0;     // blocks lit by the night pass
        uint64_t nightTexels = 0;     // texels of map 1 the night pass was scissored to
        uint32_t lastLightCount = 0;  // lights the last lit block took
        uint32_t decalsDrawn = 0;
    } stats;

    struct TEXEL_RECT {
        int x0 = 0, z0 = 0, x1 = 0, z1 = 0;  // x1, z1 past the last texel
        bool Empty() const { return x1 <= x0 || z1 <= z0; }
    };

private:
    // A light as the night pass last drew it.
    struct LIT_LIGHT {
        const LIGHT* light = nullptr;
        pm::Vec3 pos, dir;
        pm::Color color;
        float start = 0, end = 0, inner = 0, outer = 0;
        bool operator==(const LIT_LIGHT&) const = default;
    };

    void Compute(QMG_BLOCKS& grid, const STREAM_RECT& nightRect, bool incremental);
    void CopyBlock(QMG_BLOCKS& grid, EFFECT_VARIANT* fx, int col, int row, bool second);
    void LightNight(QMG_BLOCKS& grid, const STREAM_RECT& nightRect, bool incremental,
                    const std::vector<STREAM_RECT>& copied);
    void DrawBlockLighting(QMG_BLOCKS& grid, EFFECT_VARIANT* fx, int col, int row, uint32_t primitives);
    TEXEL_RECT WorldToTexels(float x0, float z0, float x1, float z1) const;
    // The texels blocks b's copies and lit grids may write.
    TEXEL_RECT BlocksTexels(const QMG_BLOCKS& grid, const STREAM_RECT& b) const;
    TEXEL_RECT ReachTexels(const LIT_LIGHT& l) const;
    void DrawDecals(EFFECT_VARIANT* fx, QMG_BLOCKS& grid);
    pg::Texture* FallbackTexture(bool second);

    pg::Device* m_Device;
    TERRAIN_LIGHTING_SOLUTION* m_Solution;
    // Flat 1 x 1 stand-ins for a block without baked maps: day and night, first and second.
    pg::Texture* m_Fallback[4] = {};
    // What the night pass last drew: the lit blocks and their lights. Only
    // what changed since is drawn again.
    STREAM_RECT m_LitRect;
    std::vector<LIT_LIGHT> m_LitLights;
};

}  // namespace gravik
