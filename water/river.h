// A river: a strip of water laid along a 3-D curve through the level, its
// width varying along it, cut into segments of 16 m. Segments near the trucks
// get a phantom through which the river's substance action finds the wheels
// and truck bodies in the water; the river map, built once on the GPU and
// read back, says how much each point lies in the water, and its other
// channels carry the wakes of what disturbs the water. Rivers are drawn as
// strips of the shared terrain grid at a level of detail each.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/curve.h"
#include "engine/geometry.h"
#include "engine/object.h"
#include "platform/math/math.h"

namespace pg {
class Device;
class Texture;
}
namespace pk {
class ShapePhantom;
class World;
}

namespace gravik {

class CAMERA;
class EFFECT_VARIANT;
class LUA_VM;
class QMG_BLOCKS;
class RENDER_QUEUE;
class RIVER;
class RIVER_MATERIAL;
class WATER_SYSTEM;
class gravikSubstanceAction;

// Segments are 16 m of the curve; at most 16 of them (a river shorter than
// 264 m); width units of 16 m, at most 4 (a widest width below 72 m); 32
// map texels per 16 m both ways.
constexpr float RIVER_SEGMENT_LENGTH = 16.0f;
constexpr uint32_t RIVER_MAX_SEGMENTS = 16;
constexpr uint32_t RIVER_MAX_WIDTH_UNITS = 4;
constexpr uint32_t RIVER_MAP_TEXELS = 32;
// A segment has a strip per width unit, so a river at most this many.
constexpr uint32_t RIVER_MAX_STRIPS = RIVER_MAX_SEGMENTS * RIVER_MAX_WIDTH_UNITS;
// A quad of a segment is split no further than this many quads.
constexpr uint32_t RIVER_MAX_QUADS = 8;
// The level of detail of a strip that is not drawn.
constexpr uint16_t RIVER_LOD_HIDDEN = 0x8FFF;
// How often the wakes of the river map are advanced (s).
constexpr float RIVER_MAP_PERIOD = 0.16f;

struct RIVER_QUAD {
    pm::Vec3 corners[4];  // left start, right start, left end, right end
};

struct RIVER_SEGMENT {
    pm::Vec3 centers[4];  // samples i - 1, i (start), i + 1 (end), i + 2
    float index = 0;
    pm::Vec3 boxMin{0, 0, 0}, boxMax{0, 0, 0};  // of the quad corners, 1 m more up and down
    uint32_t stripCount = 0;
    std::vector<RIVER_QUAD> quads;
    pk::ShapePhantom* phantom = nullptr;  // one reference, while near the trucks
    std::vector<uint16_t> phantomIndices;  // the phantom's triangles over the quad corners
    RIVER* river = nullptr;
};

struct RIVER_STRIP {
    RIVER_SEGMENT* segment = nullptr;  // points into the river's segment array
    float offset = 0;                  // k - n / 2 for strip k of the segment's n
    uint16_t lod = 0;                  // RIVER_LOD_HIDDEN: not drawn
    uint8_t neighbourMask = 0;         // 1 previous, 2 next segment, 4 left, 8 right strip drawn coarser
};

// The waves at river-map point (along, across) (in 16 m units) at time t:
// the height, a second value a quarter period on, and the swirl vector.
void RiverWave(float along, float across, float time, float* height, float* second, pm::Vec2* vector);

// The level of detail of a strip at view distance dist for highest level lm.
uint16_t RiverStripLod(float dist, int lm);

class RIVER : public VIDEOMEMORY_OBJECT {
public:
    // The whole construction; null (logged) for bad nodes or widths, a curve
    // too short or too long, a river too wide or an unknown material. On
    // success the river is in the water system's list.
    static RIVER* Create(WATER_SYSTEM* water, QMG_BLOCKS* grid, const std::string& material,
                         const std::vector<pm::Vec3>& nodes, const std::vector<float>& widths, float farDistance);

    explicit RIVER(QMG_BLOCKS* grid);
    ~RIVER() override;

    // Per frame: the map on first need, the strips' detail, the waves, and
    // near the trucks (the rectangle) the phantoms, contacts, wet wheels,
    // scripts and wakes.
    void Process(LUA_VM* vm, const CAMERA* camera, const float interactiveMin[2], const float interactiveMax[2],
                 float dt);
    // Process in two halves, so that the trucks read this frame's water: the
    // strips, the waves, the phantoms, contacts and wet wheels before the
    // trucks run, then the scripts and the wakes.
    void FindWetWheels(const CAMERA* camera, const float interactiveMin[2], const float interactiveMax[2], float dt);
    void ProcessEffects(LUA_VM* vm, float dt);

    // The substance depth callback (river: the RIVER): whether (x, z) lies in
    // the water of a segment near the trucks, the surface height there and
    // how the water moves.
    static bool SampleSubstance(const pm::Vec2& point, float* surfaceHeight, float* mudDepth, pm::Vec3* velocity,
                                void* river);
    // The segment holding (x, z), searched outward from the last one found;
    // -1 for none. margin: the point is first moved that far towards a quad's centre.
    int FindSegment(const pm::Vec2& point, bool requirePhantom, float margin);
    // Map coordinates (0..1) of (x, z) relative to curve sample k.
    pm::Vec2 MapCoordinates(int k, const pm::Vec2& point) const;
    // The nearest curve sample to (x, z) among those of segment s.
    int NearestSample(int s, const pm::Vec2& point) const;

    // The river map (built on the GPU, read back): false on failure (logged
    // for a failed read-back), and the next frame tries again.
    bool InitRivermap();
    // The map made on first need: false where it cannot be.
    bool HasMap();
    // Wakes: every RIVER_MAP_PERIOD the other map is advanced with the flow
    // and stamped with the contacts; every frame the shown map blends towards it.
    void UpdateMap(float dt);
    // Behind the intro: the update, a stamp and the blend drawn once into
    // scratch maps of the map's kind, for their draw code.
    void WarmUpMap();
    // One update: when advancing, next is made from shown and stamped (the
    // contacts, or in a warm-up one stand-in stamp); then shown blends
    // towards next by blend (0-255).
    void DrawMapUpdate(EFFECT_VARIANT* fx, pg::Texture* shown, pg::Texture* next, bool advance, uint32_t blend,
                       bool warmUp);
    // A wake into the current update target, outlined by a rectangle around
    // centre (x, z) reaching halfLength along the unit direction ahead and
    // halfWidth to either side: it fades out over WakeFade() metres across
    // the outline, at half strength on it.
    void StampMapWake(const pm::Vec2& centre, const pm::Vec2& ahead, float halfLength, float halfWidth,
                      float intensity);
    float WakeFade() const;
    void UpdateLods(const CAMERA& camera);
    // Which neighbours of each drawn strip are drawn coarser (from the strips' levels).
    void UpdateNeighbourMasks();
    // Queues the drawn strips (layer 50) with the river's material.
    static void Render(RENDER_QUEUE* queue, RIVER* river);

    int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) override;
    void OnLostDevice() override;

    // The phantoms of the segments whose boxes meet the rectangle, only those.
    void UpdatePhantoms(const float interactiveMin[2], const float interactiveMax[2]);
    bool CreateSegmentPhantom(RIVER_SEGMENT& segment);
    void RemoveSegmentPhantom(RIVER_SEGMENT& segment);
    // The box of every segment that has a phantom (empty without one).
    AABB PhantomBounds() const;

    gravikSubstanceAction* Action() const { return m_Action; }
    RIVER_MATERIAL* Material() const { return m_Material; }
    const std::string& MaterialName() const { return m_MaterialName; }
    const std::vector<RIVER_SEGMENT>& Segments() const { return m_Segments; }
    std::vector<RIVER_SEGMENT>& Segments() { return m_Segments; }
    const std::vector<RIVER_STRIP>& Strips() const { return m_Strips; }
    std::vector<RIVER_STRIP>& Strips() { return m_Strips; }
    const CURVE_SAMPLES& Samples() const { return m_Samples; }
    uint32_t MapWidth() const { return m_MapWidth; }
    uint32_t MapHeight() const { return m_MapHeight; }
    float AlongScale() const { return m_AlongScale; }
    float AcrossScale() const { return m_AcrossScale; }
    const std::vector<uint8_t>& MapBytes() const { return m_MapBytes; }
    // The map drawn with (A) and the one updated (B); null without a map.
    pg::Texture* CurrentMap() const { return m_Maps[m_CurrentMap]; }
    pg::Texture* OtherMap() const { return m_Maps[m_CurrentMap ^ 1]; }
    float WaveTime() const { return m_WaveTime; }
    void SetWaveTime(float t) { m_WaveTime = t; }
    float MapTimer() const { return m_MapTimer; }

    // The device the river map lives on (the application's by default).
    pg::Device* device = nullptr;
    bool visible = false;
    bool interactive = false;

private:
    static void RefineSegmentQuads(std::vector<RIVER_QUAD>& quads, const RIVER_SEGMENT& segment, CURVE_3D& curve,
                                   float startWidth, float endWidth);
    void ReleaseMaps();
    void StampContacts();

    QMG_BLOCKS* m_Grid;
    gravikSubstanceAction* m_Action = nullptr;  // one reference
    uint32_t m_MapWidth = 0, m_MapHeight = 0;
    pg::Texture* m_Maps[2] = {nullptr, nullptr};
    uint32_t m_CurrentMap = 0;
    float m_AlongScale = 0, m_AcrossScale = 0;
    std::vector<uint8_t> m_MapBytes;  // the red channel, row-major
    float m_WaveTime = 0;
    float m_MapTimer = 0;
    float m_FarDistance = 0;
    CURVE_SAMPLES m_Samples;
    std::vector<RIVER_STRIP> m_Strips;
    std::vector<RIVER_SEGMENT> m_Segments;
    uint32_t m_LastSegment = 0;
    std::string m_MaterialName;
    RIVER_MATERIAL* m_Material = nullptr;  // the water system's
};

}  // namespace gravik
