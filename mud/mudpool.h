// The mud of the open level, one record per terrain block: the rut bytes the
// wheels dig, the stored mud map, and while the block has mud a 128 x 128 mud
// map on the GPU that wheels and truck bodies are stamped into. Blocks near
// the trucks are interactive: their map is a render target and a phantom
// over them finds what sinks into the mud. The player's ".qmud" file keeps
// the rut bytes and the stored maps.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/geometry.h"
#include "engine/object.h"
#include "platform/math/math.h"
#include "terrain/qmg_io.h"

namespace pg {
class Device;
class Texture;
}
namespace pk {
class ShapePhantom;
class World;
}
namespace pugi {
class xml_node;
}

namespace gravik {

class EFFECT_VARIANT;
class LUA_VM;
class MAP_TARGET_DRAW;
class MUDPOOL_MATERIAL;
class QMG_BLOCKS;
class RENDER_QUEUE;
struct STREAM_RECT;
class TERRAIN_BLOCK;
class gravikSubstanceAction;
struct MUD_BLOCK;

constexpr uint32_t MUD_MAP_SIZE = 128;
// Sub-block flag of a block's sub-block entries: it has mud to draw.
constexpr uint8_t SUB_BLOCK_MUDDY = 0x10;

// Fresh mud asked for where the ground gave way (world x, z), by a sample of
// a block (column and row 0..24).
struct MUD_SPAT_REQUEST {
    uint16_t x, z;  // the block
    int32_t column, row;
    float atX, atZ;
};

// A vertex already in mud-map pixels; the colour holds only the stamped channel.
struct MUD_STAMP_VERTEX {
    float x, y, z, rhw;
    uint32_t color;  // 0xAARRGGBB
};
static_assert(sizeof(MUD_STAMP_VERTEX) == 20);

struct MUD_STAMP_LIST {
    std::vector<MUD_STAMP_VERTEX> vertices;
    std::vector<uint16_t> indices;  // triangle list
};

// A frame's stamps for one block, drawn at once with per-channel MIN/MAX blending.
struct MUD_STAMP_BATCH {
    enum LIST { ALPHA_MIN = 0, RED_MIN = 1, RED_MAX = 2, BLUE_MAX = 3, LIST_COUNT = 4 };

    MUD_BLOCK* target = nullptr;
    const TERRAIN_BLOCK* block = nullptr;  // whose map the points are mapped into
    MUD_STAMP_LIST lists[LIST_COUNT];

    // Appends the points mapped into the block's map (z 0.5, rhw 1, no colour)
    // and the triangles, offset past the list's earlier vertices. Returns the
    // first new vertex; null when the list would pass 16-bit indices.
    MUD_STAMP_VERTEX* AddVertices(int list, const pm::Vec3* points, int count, const uint16_t* indices,
                                  int triangles);
    // (x, value, z) points: alpha = value.
    void AddAlphaMin(const uint16_t* indices, int triangles, const pm::Vec3* points, int count);
    // A press: red = the point's height above the terrain under it.
    void AddRedMin(QMG_BLOCKS& grid, const uint16_t* indices, int triangles, const pm::Vec3* points, int count);
    // A raise: red = y above the terrain, less a quarter of the rut beyond 0.5 m.
    void AddRedMax(QMG_BLOCKS& grid, const uint16_t* indices, int triangles, const pm::Vec3* points, int count);
    // A wheel mark: blue = y.
    void AddBlueMax(const uint16_t* indices, int triangles, const pm::Vec3* points, int count);
    bool Empty() const;
    void Clear();
};

// Mud-map pixel of a world point of the block: the map covers the block
// grown by half a texel on every side; rows run along z.
pm::Vec2 MudMapPixel(const TERRAIN_BLOCK& block, float x, float z);
// Channel bytes of the stamps (truncated).
uint8_t EncodePressRed(float heightAboveTerrain);
uint8_t EncodeRaiseRed(float raise, float rutDepth);
uint8_t EncodeMudUnit(float value);
// The mud height a red byte stands for, relative to the terrain (m).
float DecodeMudHeight(uint8_t red);

// One sub-block to draw: where it lies and the block it belongs to.
struct MUD_SUBBLOCK_INSTANCE {
    float originX, originZ, sizeX, sizeZ;
    uint32_t key;
};
static_assert(sizeof(MUD_SUBBLOCK_INSTANCE) == 20);

struct MUD_MAP_STATE {
    pg::Texture* mudMap = nullptr;          // one reference; a render target while interactive
    pk::ShapePhantom* phantom = nullptr;     // one reference, while interactive
    MUD_STAMP_BATCH* batch = nullptr;        // this frame's, owned by the pool
    // Once the block is stamped while interactive: the mud's height at 4 x 4
    // samples a texel (red), which the map's red is the mean of.
    pg::Texture* stampSamples = nullptr;
    ~MUD_MAP_STATE();
};

struct MUD_BLOCK {
    std::vector<uint8_t> extrudeMap;  // width x height rut bytes, b / 255 x 2 m; empty until the block has mud
    int32_t width = 0, height = 0;
    std::unique_ptr<CHUNK_TEXTURE> storedMudMap;
    std::unique_ptr<MUD_MAP_STATE> state;  // while the block has a mud map
};

// A wheel in the mud as the stamp sees it: the frame's axes are the axle
// (x), the up direction perpendicular to it (y) and the rolling direction (z).
struct MUD_WHEEL_FRAME {
    pm::Vec3 origin, x, y, z;
    pm::Vec3 ToWorld(float a, float b, float c) const { return origin + x * a + y * b + z * c; }
};
// The frame of a wheel: centre, axle and contact normal.
MUD_WHEEL_FRAME MakeWheelFrame(const pm::Vec3& centre, const pm::Vec3& rollingDirection, const pm::Vec3& normal);

// What the mud coefficient of a wheel grows by this frame.
float WheelMudCoefGain(float angularSpeed, float penetration);

class MUDPOOL : public VIDEOMEMORY_OBJECT {
public:
    // The device is the one the mud maps live on; without one only rut
    // bytes are kept.
    explicit MUDPOOL(QMG_BLOCKS& grid, pg::Device* device = nullptr);
    ~MUDPOOL() override;
    MUDPOOL(const MUDPOOL&) = delete;
    MUDPOOL& operator=(const MUDPOOL&) = delete;

    // Block (x, z) at x + z x numBlocksX.
    MUD_BLOCK& Block(uint32_t x, uint32_t z) { return blocks[size_t(x) + size_t(z) * numBlocksX]; }
    MUD_BLOCK* BlockOf(uint32_t key);

    // "MudMaterials/Default/Substance" of media.xml's "MediaData" root into the action.
    void LoadMudSubstanceParams(const pugi::xml_node& mediaData);
    // The four materials the mud is drawn with, their textures from the same place.
    void CreateMaterials(const pugi::xml_node& mediaData);
    MUDPOOL_MATERIAL* Material(bool overlay, bool noParallax) const;

    // Queues the muddy sub-blocks near the camera of the visible blocks.
    void Render(RENDER_QUEUE* queue, const STREAM_RECT& visible);
    // Behind the intro: the mud surface's four materials, once.
    void RenderWarmUp(RENDER_QUEUE* queue, const STREAM_RECT& visible);

    // The level's spat callback (pool: this pool): queues a request. Called
    // from the ruts' contact callbacks on physics threads.
    static void RequestSpatMud(uint32_t key, int32_t column, int32_t row, float x, float z, void* pool);
    // Moves the queued requests, oldest first, into out (emptied first).
    void TakeSpatRequests(std::vector<MUD_SPAT_REQUEST>& out);

    // Streaming: a block decoded (interactive false) or made muddy now (true).
    void InitBlockMud(uint32_t key, bool interactive);
    void SetBlockInteractive(uint32_t key, bool entering);
    // The block's mud map goes; rut bytes and the stored map stay.
    void ReleaseBlockMud(uint32_t key);
    bool AddActiveMud(uint32_t key);

    // Per frame: spats, contacts, stamps.
    void Process(LUA_VM* vm, float dt);
    // The spat requests of the frame into the maps and block maps.
    void UpdateCreateMud();
    // This frame's contacts of the action into the maps and the wheels.
    void StampContacts(LUA_VM* vm, float dt);

    // The substance depth callback: surface height and rut depth under (x, z).
    static bool SampleSubstance(const pm::Vec2& point, float* surfaceHeight, float* mudDepth, pm::Vec3* velocity,
                                void* pool);
    // The live maps of the interactive blocks become their stored maps, so
    // the user-data file written now keeps the mud stamped since they entered.
    void StoreInteractiveMaps();

    // The mud that can touch trucks: every interactive block's box, 0.55 m higher.
    AABB GetActiveBounds() const;

    MUD_STAMP_BATCH* GetStampBatch(uint32_t key);
    void StampWheel(const MUD_WHEEL_FRAME& frame, MUD_STAMP_BATCH& batch, float radius, float width,
                    float penetration, float forwardSpeed);
    void FlushStampBatch(MUD_STAMP_BATCH& batch);
    // Draws once, into maps of its own, every pass the stamps, copies and
    // restores of mud maps draw with, so the driver has built them before
    // the first wheel touches the mud.
    void WarmUp();
    // A new render-target mud map built from the block map and the stored
    // map (null allowed); null without a device.
    pg::Texture* RestoreMudmap(const TERRAIN_BLOCK& block, pg::Texture* stored);

    int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) override;
    void OnLostDevice() override;

    gravikSubstanceAction* Action() const { return m_Action; }
    pg::Device* Device() const { return m_Device; }
    const std::vector<uint32_t>& InteractiveKeys() const { return m_InteractiveKeys; }

    uint32_t numBlocksX = 0, numBlocksZ = 0;
    std::vector<MUD_BLOCK> blocks;
    // 2, 3 or 4 for the near, middle and far detail distance of the settings.
    int32_t lodShift = 3;
    // What the last Render queued, and the (effect, block) its drawing last set.
    std::vector<MUD_SUBBLOCK_INSTANCE> instances;
    const void* lastDrawEffect = nullptr;
    uint32_t lastDrawKey = 0xFFFFFFFFu;
    // While the warm-up draws on blocks with no mud yet: a mud map of the
    // kind a muddy block's draw reads, standing in for theirs.
    pg::Texture* warmUpMudMap = nullptr;

private:
    friend class MUDPOOL_MATERIAL;
    TERRAIN_BLOCK* Resident(uint32_t key) const;
    // Alpha 255 at a sample of the block map, in the texels and the texture.
    void MarkBlockMap(TERRAIN_BLOCK& block, int column, int row);
    bool CreateBlockPhantom(TERRAIN_BLOCK& block, MUD_MAP_STATE& state);
    void RemoveBlockPhantom(MUD_MAP_STATE& state);
    pg::Texture* CreateMudTarget();
    // Samples: the map's stamp samples, made on the first press or raise.
    void DrawStamps(pg::Texture* map, pg::Texture** samples, const MUD_STAMP_BATCH& batch);
    void DrawFilteredRed(MAP_TARGET_DRAW& draw, EFFECT_VARIANT* fx, pg::Texture* map, pg::Texture** samples,
                         const MUD_STAMP_BATCH& batch);
    // A copy of the map into a new render target.
    pg::Texture* CopyMudmap(pg::Texture* source);
    pg::Texture* StoredTexture(MUD_BLOCK& mud);

    std::unique_ptr<MUDPOOL_MATERIAL> m_Materials[4];  // (overlay, noParallax): (0,0), (0,1), (1,0), (1,1)
    QMG_BLOCKS* m_Grid = nullptr;
    pg::Device* m_Device = nullptr;
    gravikSubstanceAction* m_Action = nullptr;  // one reference
    std::vector<MUD_SPAT_REQUEST> m_SpatRequests;  // under the terrain's deform lock
    std::vector<uint32_t> m_InteractiveKeys;
    std::vector<std::unique_ptr<MUD_STAMP_BATCH>> m_Batches;
    std::vector<MUD_STAMP_VERTEX> m_SampleVertices;  // the red stamps moved onto the samples
    std::vector<MUD_SPAT_REQUEST> m_Work;  // this frame's requests
    std::vector<pm::Vec2> m_Served;        // where this frame's spats went
    // Blocks without mud already named in the log: a wheel or body standing
    // on one would otherwise name it every frame.
    std::unordered_set<uint32_t> m_ReportedWheelBlocks, m_ReportedBodyBlocks;
};

// Reads the render target back into a managed texture (and its texels when
// asked); null (logged) when the read-back fails.
pg::Texture* ConvertMudmapRTToManagedTexture(pg::Device* device, pg::Texture* target, pg::Image* texels = nullptr);

// The mud particles' slots: nothing is simulated or drawn with them.
class MUDPARTICLES : public VIDEOMEMORY_OBJECT {
public:
    MUDPARTICLES() = default;
    ~MUDPARTICLES() override { OnLostDevice(); }
    void Process() {}
    int32_t OnResetDevice(DEVICE*, const papp::BackBufferDesc&) override { return 0; }
    void OnLostDevice() override;

    pg::Texture* resources[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    int32_t counts[2] = {0, 0};
};

}  // namespace gravik
