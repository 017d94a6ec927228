/*
 * Keeps a mud map texture for each muddy terrain block and draws into it what wheels, bodies and
 * fresh spats do to the mud. Physics contacts queue spat requests under a lock; once a frame
 * Process turns these and the substance action's contacts into triangles, gathered in one batch
 * per block, and then draws the batches with minimum and maximum blending. Red holds the height
 * against the terrain, blue the wheel marks and alpha the spats, where 0 is full mud. An
 * interactive block has a render target and a physics phantom; when it leaves that state its map
 * is read back into a managed texture and a stored image, from which later maps are rebuilt.
 */
#include "mud/mudpool.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>

#include <pugixml.hpp>

#include "engine/gravik.h"
#include "engine/lock.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "engine/xml.h"
#include "mud/mudpool_material.h"
#include "mud/substance_action.h"
#include "physics/physics_world.h"
#include "platform/gfx/device.h"
#include "platform/physics/physics.h"
#include "render/device_utils.h"
#include "render/map_target_draw.h"
#include "render/effect_variant.h"
#include "terrain/qmg_file.h"
#include "terrain/terrain_block.h"
#include "terrain/terrain.h"
#include "terrain/terrain_physics.h"
#include "vehicles/truck_wheel_model.h"

namespace gravik {

namespace {

constexpr const char* kComputeEffect = "Quagmor/MudPoolCompute";
// The phantom lies this far above the ground, so what sinks into the mud is found.
constexpr float kPhantomLift = 0.5f;
// How far above the terrain the mud can rise (the top of the red channel).
constexpr float kMudTop = 0.55f;
// Fresh mud spreads where the ground gave way: full within this half-size
// (metres) of the point, thinning out to the outer half-size, so wheels
// leave mud along their paths.
constexpr float kSpatInner = 0.5f;
constexpr float kSpatOuter = 1.0f;
// Spats of a frame closer than this to one already made are dropped.
constexpr float kSpatRepeat = 0.25f;

// Truncates, so 255 comes only from 1 or more: 0.999 gives 254.
int Trunc255(float unit) { return int(std::clamp(unit, 0.0f, 1.0f) * 255.0f); }

// Packs the value into its place in an A8R8G8B8 colour. Both red lists fall to the default, and
// the other channels stay 0, which is why DrawStamps must mask the writes.
uint32_t Channel(int list, uint8_t value) {
    switch (list) {
        case MUD_STAMP_BATCH::ALPHA_MIN: return uint32_t(value) << 24;
        case MUD_STAMP_BATCH::BLUE_MAX: return uint32_t(value);
        default: return uint32_t(value) << 16;
    }
}

// Null without a RESOURCES instance or without the effect; the drawing methods test for it and
// then leave their target undrawn.
EFFECT_VARIANT* ComputeEffect() {
    RESOURCES* r = RESOURCES::GetInstance();
    const uint32_t key = 0;
    return r ? r->GetEffect(nullptr, kComputeEffect, &key) : nullptr;
}


using MUD_MAP_DRAW = MAP_TARGET_DRAW;

// The phantom's ground: the block's samples half a metre up. The samples are
// copied so the phantom never reads a block that has gone.
class gravikMudPhantomShape : public pk::HeightSampler {
public:
    explicit gravikMudPhantomShape(const TERRAIN_BLOCK& block) : m_Heights(block.heights) {}
    // Samples lie row by row along x, so the sample at x 3 in row z 2 is at index 3 + 2 *
    // BLOCK_SAMPLES.
    float GetHeight(int x, int z) const override { return m_Heights[size_t(x + z * BLOCK_SAMPLES)] + kPhantomLift; }

private:
    std::array<float, BLOCK_SAMPLE_COUNT> m_Heights;
};

}  // namespace

// --- encodings -------------------------------------------------------------------------------

pm::Vec2 MudMapPixel(const TERRAIN_BLOCK& block, float x, float z) {
    // Gives pixel positions with texel centres on whole numbers, scaled so that the outermost
    // centres lie almost on the block's edges. For a map of n texels the low edge lands at -0.5 /
    // (n + 1) and the high edge at n - 1 + 0.5 / (n + 1); with n = 4 that is -0.1 and 3.1.
    // Neighbouring maps therefore both have texels along their shared edge.
    const float sizeX = block.subBlocks.sizeXZ[0], sizeZ = block.subBlocks.sizeXZ[1];
    const float n = float(MUD_MAP_SIZE);
    const float dx = sizeX / n, dz = sizeZ / n;
    return {(x - block.MinX() + dx / 2) * n / (sizeX + dx) - 0.5f, (z - block.MinZ() + dz / 2) * n / (sizeZ + dz) - 0.5f};
}

// The byte covers -2 to 0.55 metres around the terrain in steps of a centimetre: level ground is
// about 200 and a press half a metre deep about 150. Heights beyond the range are clamped.
uint8_t EncodePressRed(float heightAboveTerrain) { return uint8_t(Trunc255((2.0f + heightAboveTerrain) / 2.55f)); }

// The raise is lowered by a quarter of the rut depth beyond half a metre. A raise of 0.3 over a
// rut of 0.9 counts as 0.2, about 220 in the byte.
uint8_t EncodeRaiseRed(float raise, float rutDepth) {
    return uint8_t(Trunc255((raise - 0.25f * std::max(0.0f, rutDepth - 0.5f) + 2.0f) / 2.55f));
}

uint8_t EncodeMudUnit(float value) { return uint8_t(Trunc255(value)); }

// Inverse of the two red encodings up to the centimetre lost in truncation.
float DecodeMudHeight(uint8_t red) { return red / 255.0f * 2.55f - 2.0f; }

// Gives z along the roll, x across the wheel and y upwards. The normal need not be square to the
// roll, because y comes out as the normal without its part along z, but it must not be parallel to
// it, or x has no direction. The last cross product joins two perpendicular unit vectors and needs
// no normalising.
MUD_WHEEL_FRAME MakeWheelFrame(const pm::Vec3& centre, const pm::Vec3& rollingDirection, const pm::Vec3& normal) {
    MUD_WHEEL_FRAME f;
    f.origin = centre;
    f.z = pm::Vec3Normalize(rollingDirection);
    f.x = pm::Vec3Normalize(pm::Vec3Cross(normal, f.z));
    f.y = pm::Vec3Cross(f.z, f.x);
    return f;
}

float WheelMudCoefGain(float angularSpeed, float penetration) {
    const float d = std::clamp(std::fabs(angularSpeed) - 0.5f, 0.0f, 1.5f);
    // (p - 0.01) / 0.2 is p / 0.2 - 0.05 without the rounding that would
    // give a shallowest contact a sliver of coefficient.
    const float e = std::clamp((penetration - 0.01f) / 0.2f, 0.0f, 1.5f);
    return 0.04f * d * e;
}

// --- stamp batches ---------------------------------------------------------------------------

MUD_STAMP_VERTEX* MUD_STAMP_BATCH::AddVertices(int list, const pm::Vec3* points, int count, const uint16_t* indices,
                                               int triangles) {
    MUD_STAMP_LIST& l = lists[list];
    const size_t first = l.vertices.size();
    // Indices are 16 bits wide, so a list holds at most 65536 vertices. A shape that would pass
    // this is refused whole, before anything is appended, and so is any shape while the batch has
    // no terrain block.
    if (!block || count <= 0 || first + size_t(count) > 0x10000) return nullptr;
    for (int i = 0; i < count; ++i) {
        const pm::Vec2 p = MudMapPixel(*block, points[i].x, points[i].z);
        // Pre-transformed vertices: the position is already in pixels, the depth is any value in
        // range and w is 1. The colour stays 0 until the calling method fills it in.
        l.vertices.push_back({p.x, p.y, 0.5f, 1.0f, 0});
    }
    // The caller numbers its points from 0; they are shifted behind the vertices already in the
    // list. An index beyond the shape is held to its last point, so it cannot pick up a vertex of
    // another shape.
    for (int i = 0; i < triangles * 3; ++i) l.indices.push_back(uint16_t(first + std::min<int>(indices[i], count - 1)));
    // The pointer is good only until the next shape is added, since the vector may then move.
    return l.vertices.data() + first;
}

// The y of a point is no height here but the alpha to stamp, 0 to 1. The list is blended by
// minimum, so 1 leaves the map as it was.
void MUD_STAMP_BATCH::AddAlphaMin(const uint16_t* indices, int triangles, const pm::Vec3* points, int count) {
    MUD_STAMP_VERTEX* v = AddVertices(ALPHA_MIN, points, count, indices, triangles);
    if (v)
        for (int i = 0; i < count; ++i) v[i].color = Channel(ALPHA_MIN, EncodeMudUnit(points[i].y));
}

void MUD_STAMP_BATCH::AddRedMin(QMG_BLOCKS& grid, const uint16_t* indices, int triangles, const pm::Vec3* points,
                                int count) {
    MUD_STAMP_VERTEX* v = AddVertices(RED_MIN, points, count, indices, triangles);
    if (!v) return;
    for (int i = 0; i < count; ++i) {
        // Here y is a real world height. Each vertex is measured against the terrain beneath it,
        // so a flat plate over a slope gets a different value at each corner.
        const float h = GetTerrainHeightAndRut(grid, points[i].x, points[i].z, nullptr);
        v[i].color = Channel(RED_MIN, EncodePressRed(points[i].y - h));
    }
}

void MUD_STAMP_BATCH::AddRedMax(QMG_BLOCKS& grid, const uint16_t* indices, int triangles, const pm::Vec3* points,
                                int count) {
    MUD_STAMP_VERTEX* v = AddVertices(RED_MAX, points, count, indices, triangles);
    if (!v) return;
    for (int i = 0; i < count; ++i) {
        float rut = 0;
        // Only the rut depth is wanted; y already holds the raise above the terrain.
        GetTerrainHeightAndRut(grid, points[i].x, points[i].z, &rut);
        v[i].color = Channel(RED_MAX, EncodeRaiseRed(points[i].y, rut));
    }
}

void MUD_STAMP_BATCH::AddBlueMax(const uint16_t* indices, int triangles, const pm::Vec3* points, int count) {
    MUD_STAMP_VERTEX* v = AddVertices(BLUE_MAX, points, count, indices, triangles);
    if (v)
        for (int i = 0; i < count; ++i) v[i].color = Channel(BLUE_MAX, EncodeMudUnit(points[i].y));
}

// Indices decide, since vertices without triangles draw nothing.
bool MUD_STAMP_BATCH::Empty() const {
    for (const MUD_STAMP_LIST& l : lists)
        if (!l.indices.empty()) return false;
    return true;
}

void MUD_STAMP_BATCH::Clear() {
    for (MUD_STAMP_LIST& l : lists) {
        l.vertices.clear();
        l.indices.clear();
    }
}

// Only gives up references. Taking the phantom out of the action is done by RemoveBlockPhantom,
// which ReleaseBlockMud calls before it destroys the state. The batch pointer is not owned and is
// left alone.
MUD_MAP_STATE::~MUD_MAP_STATE() {
    SafeRelease(mudMap);
    SafeRelease(stampSamples);
    if (phantom) phantom->RemoveReference();
}

// --- the pool ----------------------------------------------------------------------------------

MUDPOOL::MUDPOOL(QMG_BLOCKS& grid, pg::Device* device)
    : numBlocksX(grid.numBlocksX),
      numBlocksZ(grid.numBlocksZ),
      blocks(size_t(grid.numBlocksX) * grid.numBlocksZ),
      m_Grid(&grid),
      m_Device(device) {
    // The action calls SampleSubstance with this pool as its user pointer, so the destructor has
    // to detach it from the physics world before the pool's data goes.
    m_Action = new gravikSubstanceAction(&MUDPOOL::SampleSubstance, this, SUBSTANCE_MUD, SUBSTANCE_RIVER);
}

MUDPOOL::~MUDPOOL() {
    SafeRelease(warmUpMudMap);
    for (auto& m : m_Materials) m.reset();
    if (m_Action) {
        // First of the steps that concern physics: a world still running the action could ask for
        // samples from blocks being released below.
        if (pk::World* world = m_Action->GetWorld()) world->RemoveAction(m_Action);
    }
    for (uint32_t x = 0; x < numBlocksX; ++x)
        for (uint32_t z = 0; z < numBlocksZ; ++z) ReleaseBlockMud(MakeBlockKey(x, z));
    // Last, because releasing the blocks above still drops their phantoms through the action.
    if (m_Action) m_Action->RemoveReference();
    m_Action = nullptr;
}

// Each cell of the grid has a MUD_BLOCK whether or not its terrain is loaded; the result is null
// only outside the grid.
MUD_BLOCK* MUDPOOL::BlockOf(uint32_t key) {
    const uint32_t x = BlockKeyX(key), z = BlockKeyZ(key);
    return x < numBlocksX && z < numBlocksZ ? &Block(x, z) : nullptr;
}

// Null outside the grid or while the terrain block is not loaded. Terrain comes and goes, so the
// methods ask again by key each time.
TERRAIN_BLOCK* MUDPOOL::Resident(uint32_t key) const {
    return m_Grid && BlockKeyX(key) < numBlocksX && BlockKeyZ(key) < numBlocksZ ? m_Grid->GetResident(key) : nullptr;
}

void MUDPOOL::LoadMudSubstanceParams(const pugi::xml_node& mediaData) {
    const pugi::xml_node node = XmlGetNode(mediaData, "MudMaterials/Default/Substance");
    // Without the node the action keeps the parameters it has.
    if (!node) {
        XmlReportError(mediaData, "Mudpool| Cant load mud substance params, missing node (%s)",
                       "gravik::MUDPOOL::LoadMudSubstanceParams,768");
        return;
    }
    SUBSTANCE_PARAMS params;
    LoadSubstanceParams(node, &params);
    m_Action->SetParams(params);
}

void MUDPOOL::RequestSpatMud(uint32_t key, int32_t column, int32_t row, float x, float z, void* pool) {
    if (!pool) return;
    // Blocks' contacts may run on several physics threads: one lock for all of them.
    std::lock_guard<std::recursive_mutex> hold(GetTerrainDeformLock().mutex);
    // Only queued here. Marking samples and touching textures waits for UpdateCreateMud.
    static_cast<MUDPOOL*>(pool)->m_SpatRequests.push_back(
        {uint16_t(BlockKeyX(key)), uint16_t(BlockKeyZ(key)), column, row, x, z});
}

void MUDPOOL::TakeSpatRequests(std::vector<MUD_SPAT_REQUEST>& out) {
    // The caller's old buffer is emptied and traded for the queue, so the two vectors reuse their
    // memory in turn and the lock is held only for the swap. Requests that arrive later wait for
    // the next frame.
    out.clear();
    std::lock_guard<std::recursive_mutex> hold(GetTerrainDeformLock().mutex);
    out.swap(m_SpatRequests);
}

// --- block states ------------------------------------------------------------------------------

bool MUDPOOL::AddActiveMud(uint32_t key) {
    TERRAIN_BLOCK* block = Resident(key);
    MUD_BLOCK* mud = BlockOf(key);
    // Refusal makes UpdateCreateMud leave the sample unmarked, so that a later request for it is
    // worked through again.
    if (!block || !mud || block->state == 0) {
        Log("Info,Mudpool| Trying AddActiveMud to unstreamed block (%d, %d) (%s)", int(BlockKeyX(key)),
            int(BlockKeyZ(key)), "gravik::MUDPOOL::AddActiveMud,925");
        return false;
    }
    if (!block->interactive) {
        Log("Info,Mudpool| Trying to init mud at non-interactive block (%d, %d) (%s)", int(BlockKeyX(key)),
            int(BlockKeyZ(key)), "gravik::MUDPOOL::AddActiveMud,929");
        return false;
    }
    // A block that had no mud gets an empty extrude map first, because InitBlockMud does nothing
    // while the map is empty.
    if (mud->extrudeMap.empty()) {
        mud->width = mud->height = BLOCK_SAMPLES;
        mud->extrudeMap.assign(BLOCK_SAMPLE_COUNT, 0);
    }
    InitBlockMud(key, true);
    return true;
}

// Marks one sample as muddy by setting the fourth byte of its texel, the alpha, in three places:
// the block map, the image of the height texture and the live texture. If the image is not plain,
// or the texture cannot be had or locked, the copies already marked stay marked.
void MUDPOOL::MarkBlockMap(TERRAIN_BLOCK& block, int column, int row) {
    const size_t offset = CHUNK_TEXTURE::TexelOffset(uint32_t(column), uint32_t(row), BLOCK_SAMPLES);
    block.blockMap[offset + 3] = 255;
    CHUNK_TEXTURE* map = block.heightmap.get();
    if (!map || !map->IsPlain(BLOCK_SAMPLES, BLOCK_SAMPLES)) return;
    map->image.data[0][offset + 3] = 255;
    // The texture the terrain draws with gets the one texel.
    CRITICAL_SECTION_LOCK hold(GetApplicationLock());
    pg::Texture* texture = m_Device ? map->GetTexture(m_Device) : nullptr;
    if (!texture) return;
    // Right and bottom are exclusive, so this is exactly one texel, and the locked pointer below
    // starts at it.
    pg::Rect r{column, row, column + 1, row + 1};
    pg::LockedRect locked;
    if (pg::Failed(texture->LockRect(0, &locked, &r, 0))) return;
    static_cast<uint8_t*>(locked.bits)[3] = 255;
    texture->UnlockRect(0);
}

void MUDPOOL::InitBlockMud(uint32_t key, bool interactive) {
    MUD_BLOCK* mud = BlockOf(key);
    TERRAIN_BLOCK* block = Resident(key);
    if (!mud || !block || mud->extrudeMap.empty()) return;
    // Read before the link is set on the next line, since it tells a block decoded again from one
    // that was linked all along.
    const bool linked = block->mud == mud;
    block->mud = mud;
    // A block decoded again keeps the mud map and phantom it had; it only
    // needs the link and its muddy samples marked again.
    if (mud->state && linked) return;
    int stride = 0;
    const uint8_t* ruts = block->RutBytes(&stride);
    if (ruts)
        for (int r = 0; r < BLOCK_SAMPLES; ++r)
            for (int c = 0; c < BLOCK_SAMPLES; ++c) {
                if (!ruts[c + r * stride]) continue;
                // Finds the sample's place among the 4 x 4 sub-blocks. With 25 samples a side,
                // column 10 falls in sub-block 1 and column 24 in 3. The loops then flag its
                // neighbours too, held to 0..3, so column 10 flags 0 to 2.
                const int sc = 4 * c / BLOCK_SAMPLES, sr = 4 * r / BLOCK_SAMPLES;
                for (int x = std::max(0, sc - 1); x <= std::min(3, sc + 1); ++x)
                    for (int z = std::max(0, sr - 1); z <= std::min(3, sr + 1); ++z)
                        block->SubBlockFlags(x, z) |= SUB_BLOCK_MUDDY;
                MarkBlockMap(*block, c, r);
            }
    // The state is already there, so linking and marking were all that was needed.
    if (mud->state) return;
    auto state = std::make_unique<MUD_MAP_STATE>();
    CRITICAL_SECTION_LOCK hold(GetApplicationLock());
    // Rebuilt in a render target in both cases, from the stored map if there is one and from the
    // block's own data otherwise.
    pg::Texture* target = RestoreMudmap(*block, StoredTexture(*mud));
    if (interactive) {
        state->mudMap = target;
    } else if (target) {
        // A block that is not interactive is not drawn into, so its map goes into a managed
        // texture, which survives a lost device, and the target is given up.
        state->mudMap = ConvertMudmapRTToManagedTexture(m_Device, target);
        target->Release();
    }
    // The object itself does not move with the unique_ptr, so the reference stays good after the
    // next line.
    MUD_MAP_STATE& s = *state;
    mud->state = std::move(state);
    if (interactive) {
        CreateBlockPhantom(*block, s);
        // This list is what the bounds, StoreInteractiveMaps and the device events walk, so each
        // block holding a render target must be in it.
        m_InteractiveKeys.push_back(key);
    }
}

void MUDPOOL::SetBlockInteractive(uint32_t key, bool entering) {
    MUD_BLOCK* mud = BlockOf(key);
    TERRAIN_BLOCK* block = Resident(key);
    if (!mud || !mud->state || !block) return;
    MUD_MAP_STATE& state = *mud->state;
    CRITICAL_SECTION_LOCK hold(GetApplicationLock());
    if (entering) {
        // Entering twice is harmless; a second phantom or a second entry in the list would not be.
        if (VectorContains(m_InteractiveKeys, key)) return;
        CreateBlockPhantom(*block, state);
        // A map whose read-back failed is built again from what the block keeps.
        pg::Texture* target =
            state.mudMap ? CopyMudmap(state.mudMap) : RestoreMudmap(*block, StoredTexture(*mud));
        // The old map goes only after it has been copied. The stamp samples belong to it and go
        // too; DrawFilteredRed makes them again from the new map when something is next pressed or
        // raised.
        SafeRelease(state.mudMap);
        SafeRelease(state.stampSamples);
        state.mudMap = target;
        m_InteractiveKeys.push_back(key);
        return;
    }
    RemoveBlockPhantom(state);
    pg::Image texels;
    pg::Texture* kept = state.mudMap ? ConvertMudmapRTToManagedTexture(m_Device, state.mudMap, &texels) : nullptr;
    VectorRemoveSwap(m_InteractiveKeys, key);
    // The read-back failed, so nothing can stand in for the render target and the state is
    // released. An image stored earlier stays with the block for the next restore.
    if (!kept) {
        ReleaseBlockMud(key);
        return;
    }
    SafeRelease(state.mudMap);
    SafeRelease(state.stampSamples);
    state.mudMap = kept;
    // The image is kept beside the texture so that a later RestoreMudmap can start from it even
    // after the state has been released.
    mud->storedMudMap = std::make_unique<CHUNK_TEXTURE>(std::move(texels));
}

// Undoes InitBlockMud. The extrude map and the stored image stay with the MUD_BLOCK, so the mud
// can come back with the block.
void MUDPOOL::ReleaseBlockMud(uint32_t key) {
    MUD_BLOCK* mud = BlockOf(key);
    if (!mud || !mud->state) return;
    if (TERRAIN_BLOCK* block = Resident(key))
        if (block->mud == mud) block->mud = nullptr;
    MUD_MAP_STATE& state = *mud->state;
    if (state.phantom) RemoveBlockPhantom(state);
    // The batch belongs to m_Batches and outlives the state. Emptied and without a target, it is
    // passed over when the frame's batches are flushed.
    if (state.batch) {
        state.batch->Clear();
        state.batch->target = nullptr;
    }
    VectorRemoveSwap(m_InteractiveKeys, key);
    mud->state.reset();
}

bool MUDPOOL::CreateBlockPhantom(TERRAIN_BLOCK& block, MUD_MAP_STATE& state) {
    // Having one already counts as success, so callers need not check.
    if (state.phantom) return true;
    PHYSICS_WORLD* physicsWorld = PHYSICS_WORLD::GetInstance();
    pk::World* world = physicsWorld ? physicsWorld->GetWorld() : nullptr;
    if (!world || !(block.Size() > 0) || !(block.subBlocks.sizeXZ[1] > 0)) return false;
    // 25 samples a side leave 24 gaps, so a block 48 metres wide gets a sample spacing of 2
    // metres.
    const pm::Vec3 scale(block.Size() / 24.0f, 1.0f, block.subBlocks.sizeXZ[1] / 24.0f);
    // The range starts from the block's own limits and is widened by the samples, in case one lies
    // outside them. The upper limit gets the lift below, since the shape's heights are raised by
    // it.
    float lo = block.minY, hi = block.maxY;
    for (float h : block.heights) {
        lo = std::fmin(lo, h);
        hi = std::fmax(hi, h);
    }
    pk::Ref<pk::Shape> shape(pk::CreateHeightfieldShape(BLOCK_SAMPLES, BLOCK_SAMPLES, scale,
                                                        std::make_unique<gravikMudPhantomShape>(block), lo,
                                                        hi + kPhantomLift));
    if (!shape) return false;
    pk::Transform t;
    t.translation = {block.MinX(), 0, block.MinZ()};
    // The reference that comes with the new phantom is held by the state and given up in its
    // destructor. The world and the action are told of it separately.
    state.phantom = new pk::ShapePhantom(shape, t, LAYER_TERRAIN);
    world->AddPhantom(state.phantom);
    m_Action->AddPhantom(state.phantom);
    return true;
}

void MUDPOOL::RemoveBlockPhantom(MUD_MAP_STATE& state) { m_Action->DropPhantom(state.phantom); }

// Null while nothing has been stored, which RestoreMudmap takes as the sign to build the map from
// the block alone.
pg::Texture* MUDPOOL::StoredTexture(MUD_BLOCK& mud) {
    return mud.storedMudMap && m_Device ? mud.storedMudMap->GetTexture(m_Device) : nullptr;
}

// Refreshes the stored images of blocks that stay interactive. The managed copy is a by-product
// and is released at once. A failed read-back leaves the image stored before.
void MUDPOOL::StoreInteractiveMaps() {
    CRITICAL_SECTION_LOCK hold(GetApplicationLock());
    for (uint32_t key : m_InteractiveKeys) {
        MUD_BLOCK* mud = BlockOf(key);
        if (!mud || !mud->state || !mud->state->mudMap) continue;
        pg::Image texels;
        pg::Texture* copy = ConvertMudmapRTToManagedTexture(m_Device, mud->state->mudMap, &texels);
        if (!copy) continue;
        copy->Release();
        mud->storedMudMap = std::make_unique<CHUNK_TEXTURE>(std::move(texels));
    }
}

// --- queries ---------------------------------------------------------------------------------

bool MUDPOOL::SampleSubstance(const pm::Vec2& point, float* surfaceHeight, float* mudDepth, pm::Vec3* velocity,
                              void* user) {
    *surfaceHeight = 0;
    *mudDepth = 0;
    *velocity = pm::Vec3{0, 0, 0};
    // The three results are zeroed above, so a caller that ignores a false return still reads
    // defined values.
    MUDPOOL* pool = static_cast<MUDPOOL*>(user);
    if (!pool || !pool->m_Grid || !(pool->m_Grid->blockSize > 0)) return false;
    const QMG_BLOCKS& g = *pool->m_Grid;
    // The point's y is the world z. With blocks of 24 metres starting at -100, a point at -70
    // gives floor(30 / 24), block 1.
    const float fx = std::floor((point.x - g.minXZ[0]) / g.blockSize);
    const float fz = std::floor((point.y - g.minXZ[1]) / g.blockSize);
    // Checked while still floats, because casting a negative or oversized value to unsigned is
    // undefined. The negated tests also turn away NaN.
    if (!(fx >= 0) || !(fz >= 0) || fx >= float(pool->numBlocksX) || fz >= float(pool->numBlocksZ)) return false;
    const uint32_t key = MakeBlockKey(uint32_t(fx), uint32_t(fz));
    const MUD_BLOCK* mud = pool->BlockOf(key);
    const TERRAIN_BLOCK* block = pool->Resident(key);
    // Ground that is loaded but has no mud state counts as no substance.
    if (!mud || !mud->state || !block) return false;
    *surfaceHeight = block->GetHeight(point.x, point.y, mudDepth);
    return true;
}

AABB MUDPOOL::GetActiveBounds() const {
    AABB box;
    for (uint32_t key : m_InteractiveKeys)
        if (const TERRAIN_BLOCK* block = Resident(key)) {
            const AABB b = block->GetAabb();
            box.m_Min = pm::Vec3Minimize(box.m_Min, b.m_Min);
            box.m_Max = pm::Vec3Maximize(box.m_Max, b.m_Max);
        }
    // Mud can stand higher than the ground the boxes were measured from, so the top is raised by
    // the greatest height the red channel holds.
    box.m_Max.y += kMudTop;
    return box;
}

// --- the frame -------------------------------------------------------------------------------

MUD_STAMP_BATCH* MUDPOOL::GetStampBatch(uint32_t key) {
    MUD_BLOCK* mud = BlockOf(key);
    if (!mud || !mud->state) return nullptr;
    // One batch a frame for each block, so spats, wheels and bodies end up in the same draw. The
    // state holds a plain pointer to it, which stays good as m_Batches grows because the vector
    // holds unique_ptrs.
    if (mud->state->batch) return mud->state->batch;
    auto batch = std::make_unique<MUD_STAMP_BATCH>();
    batch->target = mud;
    batch->block = Resident(key);
    mud->state->batch = batch.get();
    m_Batches.push_back(std::move(batch));
    return mud->state->batch;
}

void MUDPOOL::UpdateCreateMud() {
    TakeSpatRequests(m_Work);
    if (!m_Grid) return;
    // Points 0 to 3 are the inner square and 4 to 7 the outer. The first eight triangles form the
    // ring between them, where alpha runs from 0 to 1, and the last two fill the inside with full
    // mud.
    static const uint16_t kSpatTriangles[30] = {4, 5, 0, 0, 5, 1, 1, 5, 6, 1, 6, 2, 2, 6, 7,
                                                7, 3, 2, 4, 3, 7, 4, 0, 3, 0, 1, 2, 0, 2, 3};
    m_Served.clear();
    for (const MUD_SPAT_REQUEST& req : m_Work) {
        const uint32_t reqKey = MakeBlockKey(req.x, req.z);
        TERRAIN_BLOCK* reqBlock = Resident(reqKey);
        if (!reqBlock || req.column < 0 || req.row < 0 || req.column >= BLOCK_SAMPLES || req.row >= BLOCK_SAMPLES)
            continue;
        // A position that is not finite would pass into the block range and the vertices, so the
        // request is dropped here.
        if (!std::isfinite(req.atX) || !std::isfinite(req.atZ)) continue;
        const float cx = req.atX, cz = req.atZ;
        // A wheel asks every frame it digs; a spat next to one already made
        // this frame adds nothing.
        const bool repeat = std::any_of(m_Served.begin(), m_Served.end(), [&](const pm::Vec2& s) {
            return std::fabs(s.x - cx) < kSpatRepeat && std::fabs(s.y - cz) < kSpatRepeat;
        });
        if (!repeat) m_Served.push_back({cx, cz});
        const float inner = kSpatInner, outer = kSpatOuter;
        // Every block and sub-block the spat's thinning edge reaches gets it,
        // or the mud would end in a straight cut there.
        const float lo[2] = {cx - outer, cz - outer}, hi[2] = {cx + outer, cz + outer};
        const pm::Vec3 points[8] = {{cx - inner, 0, cz - inner}, {cx - inner, 0, cz + inner},
                                    {cx + inner, 0, cz + inner}, {cx + inner, 0, cz - inner},
                                    {cx - outer, 1, cz - outer}, {cx - outer, 1, cz + outer},
                                    {cx + outer, 1, cz + outer}, {cx + outer, 1, cz - outer}};
        bool failed = false;
        // A repeat skips the drawing but not the marking below, since it may come from a different
        // sample than the spat already made.
        if (!repeat) {
            BLOCK_RECT range;
            m_Grid->GetBlockRange(lo, range, hi);
            for (int x = range.xMin; x <= range.xMax; ++x)
                for (int z = range.zMin; z <= range.zMax; ++z) {
                    const uint32_t key = MakeBlockKey(uint32_t(x), uint32_t(z));
                    MUD_BLOCK* mud = BlockOf(key);
                    if (!mud) continue;
                    // The first spat on a clean block creates its mud state. If that is refused,
                    // the other blocks in reach still get their part, but the sample is not
                    // marked.
                    if (!mud->state && !AddActiveMud(key)) {
                        failed = true;
                        continue;
                    }
                    TERRAIN_BLOCK* block = Resident(key);
                    if (!block || !block->interactive) {
                        Log("Info,Mudpool| Trying to spat mud to inactive block (%d, %d) (%s)", x, z,
                            "gravik::MUDPOOL::UpdateCreateMud,1272");
                        continue;
                    }
                    const float cell = block->subBlocks.cellSize;
                    // Turns a world position into a sub-block index: 13 metres from the edge with
                    // cells of 6 gives 2. A spat edge lying outside the block is held to the
                    // outermost sub-block.
                    auto sub = [cell](float p, float min) {
                        return cell > 0 ? std::clamp(int(std::floor((p - min) / cell)), 0, 3) : 0;
                    };
                    for (int sx = sub(lo[0], block->MinX()); sx <= sub(hi[0], block->MinX()); ++sx)
                        for (int sz = sub(lo[1], block->MinZ()); sz <= sub(hi[1], block->MinZ()); ++sz)
                            block->SubBlockFlags(sx, sz) |= SUB_BLOCK_MUDDY;
                    if (MUD_STAMP_BATCH* batch = GetStampBatch(key)) batch->AddAlphaMin(kSpatTriangles, 10, points, 8);
                }
        }
        if (failed) continue;
        // The sample is marked once; marking locks its texture.
        if (reqBlock->blockMap[CHUNK_TEXTURE::TexelOffset(uint32_t(req.column), uint32_t(req.row), BLOCK_SAMPLES) + 3])
            continue;
        MarkBlockMap(*reqBlock, req.column, req.row);
        // Edge samples belong to the neighbour too.
        auto markNeighbour = [&](int x, int z, int column, int row) {
            if (x < 0 || z < 0 || uint32_t(x) >= numBlocksX || uint32_t(z) >= numBlocksZ) return;
            if (TERRAIN_BLOCK* n = Resident(MakeBlockKey(uint32_t(x), uint32_t(z)))) MarkBlockMap(*n, column, row);
        };
        // Neighbouring blocks repeat the samples on their common edge: the last column of block 3
        // is column 0 of block 4. Both copies need the mark, or the two blocks would disagree
        // along the seam.
        const int last = BLOCK_SAMPLES - 1;
        if (req.column == 0) markNeighbour(req.x - 1, req.z, last, req.row);
        if (req.row == 0) markNeighbour(req.x, req.z - 1, req.column, last);
        if (req.column == last) markNeighbour(req.x + 1, req.z, 0, req.row);
        if (req.row == last) markNeighbour(req.x, req.z + 1, req.column, 0);
    }
    m_Work.clear();
}

// Spats come first, so a block that turns muddy in this frame already counts in the active bounds
// given to the action. The batches they fill are drawn only at the end of StampContacts, so the
// two belong together.
void MUDPOOL::Process(LUA_VM* vm, float dt) {
    UpdateCreateMud();
    PHYSICS_WORLD* physicsWorld = PHYSICS_WORLD::GetInstance();
    m_Action->Update(physicsWorld ? physicsWorld->GetWorld() : nullptr, GetActiveBounds());
    StampContacts(vm, dt);
}

void MUDPOOL::StampContacts(LUA_VM* vm, float dt) {
    const std::vector<SUBSTANCE_WHEEL_CONTACT>& wheels = m_Action->GetWheelContacts();
    for (size_t i = 0; i < wheels.size() && m_Grid; ++i) {
        const SUBSTANCE_WHEEL_CONTACT& c = wheels[i];
        // A contact this shallow leaves no stamp, but the wheel is still told its coefficient and
        // depth below.
        if (c.m_Penetration > 0.0001f) {
            const MUD_WHEEL_FRAME frame = MakeWheelFrame(c.m_Center, c.m_Direction, c.m_Normal);
            // Half the side of the square searched for blocks. A wheel of radius 0.6 and width 0.5
            // searches 1.2 metres each way, so near a border it is stamped into the blocks on both
            // sides and the track runs on across it.
            const float e = 2 * std::max(c.m_Radius, c.m_Width);
            const float lo[2] = {c.m_Center.x - e, c.m_Center.z - e}, hi[2] = {c.m_Center.x + e, c.m_Center.z + e};
            BLOCK_RECT range;
            m_Grid->GetBlockRange(lo, range, hi);
            for (int x = range.xMin; x <= range.xMax; ++x)
                for (int z = range.zMin; z <= range.zMax; ++z) {
                    const uint32_t key = MakeBlockKey(uint32_t(x), uint32_t(z));
                    MUD_BLOCK* mud = BlockOf(key);
                    if (!mud || !mud->state || !mud->state->phantom) {
                        // The insert succeeds only the first time, so each block is reported once
                        // and not every frame.
                        if (m_ReportedWheelBlocks.insert(key).second)
                            Log("Info,Mudpool| Wheel %d happened on inactive block (%d, %d) (%s)", int(i), x, z,
                                "gravik::MUDPOOL::Process,1167");
                        continue;
                    }
                    if (MUD_STAMP_BATCH* batch = GetStampBatch(key))
                        StampWheel(frame, *batch, c.m_Radius, c.m_Width, c.m_Penetration, c.m_ForwardSpeed);
                }
        }
        if (c.m_Wheel) {
            c.m_Wheel->AddMudCoef(WheelMudCoefGain(c.m_AngularSpeed, c.m_Penetration));
            c.m_Wheel->SetMudDepth(c.m_Penetration);
        }
    }
    // Runs once all wheels have their new coefficient and depth.
    CallWheelSubstanceScript(vm, m_Action, dt, "ProcessWheelMudEffects", nullptr);

    static const uint16_t kBodyTriangles[6] = {0, 1, 2, 0, 2, 3};
    for (const SUBSTANCE_BODY_CONTACT& c : m_Action->GetBodyContacts()) {
        if (!c.m_Body || !m_Grid) continue;
        const pk::Transform t = c.m_Body->GetTransform();
        const pm::Vec3& mn = c.m_BoxMin;
        const pm::Vec3& mx = c.m_BoxMax;
        // The plate lies a tenth above the bottom of the body's own box, and its corners are drawn
        // in to 95 per cent. They are turned into world space with the body, which gives AddRedMin
        // the world heights it expects.
        const float y = mn.y + 0.1f;
        const pm::Vec3 points[4] = {t.TransformPoint({mn.x * 0.95f, y, mn.z * 0.95f}),
                                    t.TransformPoint({mn.x * 0.95f, y, mx.z * 0.95f}),
                                    t.TransformPoint({mx.x * 0.95f, y, mx.z * 0.95f}),
                                    t.TransformPoint({mx.x * 0.95f, y, mn.z * 0.95f})};
        const float origin[2] = {t.translation.x, t.translation.z};
        int x = 0, z = 0;
        // Unlike a wheel, a body is stamped only into the block under its origin, and not at all
        // when that lies outside the grid.
        if (!m_Grid->GetBlockIndex(origin, x, z, false)) continue;
        const uint32_t key = MakeBlockKey(uint32_t(x), uint32_t(z));
        MUD_BLOCK* mud = BlockOf(key);
        if (!mud || !mud->state || !mud->state->phantom) {
            if (m_ReportedBodyBlocks.insert(key).second)
                Log("Info,Mudpool| Collision happened on inactive block (%d, %d) (%s)", x, z,
                    "gravik::MUDPOOL::Process,1218");
            continue;
        }
        // Four corners, two triangles: the count goes with them.
        if (MUD_STAMP_BATCH* batch = GetStampBatch(key)) batch->AddRedMin(*m_Grid, kBodyTriangles, 2, points, 4);
    }

    // This also draws the spats gathered before the contacts. Flushing clears each state's pointer
    // to its batch, so it has to come before the batches are destroyed.
    for (std::unique_ptr<MUD_STAMP_BATCH>& batch : m_Batches) FlushStampBatch(*batch);
    m_Batches.clear();
}

void MUDPOOL::StampWheel(const MUD_WHEEL_FRAME& f, MUD_STAMP_BATCH& batch, float radius, float width,
                         float penetration, float forwardSpeed) {
    if (!m_Grid) return;
    const float p = penetration, s = forwardSpeed;
    // The least sizes keep the shapes below from turning inside out: at width 0.3 the bottom edge
    // of the press is still 0.15 - 0.12 = 0.03 either side of the middle.
    const float R = std::max(radius, 0.4f), W = std::max(width, 0.3f), w = W / 2;
    const float q = std::clamp(p / R, 0.0f, 1.0f);
    float rut = 0;
    GetTerrainHeightAndRut(*m_Grid, f.origin.x, f.origin.z, &rut);
    // Goes from 0 at a rut of 0.25 to 1 at 2.25, and stretches the pushed-up mud to as much as
    // twice its length along the roll.
    const float u = std::clamp((rut - 0.25f) * 0.5f, 0.0f, 1.0f);
    // A depth of 0.2 raises 0.26; the raise stops growing at 0.5, reached at a depth of 0.5.
    const float lift = std::min(0.8f * p + 0.1f, 0.5f);
    // Fades the raise with speed below 0.2, so a standing wheel pushes up no ridge.
    const float k = std::min(std::fabs(s) / 0.2f, 1.0f);
    // Picks the side the mud is pushed to, ahead of the motion. A speed of exactly 0 counts as
    // backward, but the raise is 0 then.
    const float g = s > 0 ? 1.0f : -1.0f;
    const float t = std::min(p / R, 0.8f);
    const float a = std::min(0.3f * R, 0.165f), b = std::min(0.6f * R, 0.3f), c = std::min(1.2f * R, 0.55f);
    const float m = std::min(p, 0.5f), e = std::clamp(p / 0.1f, 0.0f, 1.0f);

    // A trough with four upper corners at the wheel's ends and two points at its bottom. The
    // bottom lies a full radius below the centre at no penetration and half a radius when sunk by
    // a radius or more: radius 0.5 and depth 0.25 put it 0.375 down. These are world heights, as
    // AddRedMin needs.
    const pm::Vec3 press[6] = {f.ToWorld(-(w - 0.02f), -0.2f * R, -(R - 0.1f)),
                               f.ToWorld(-(w - 0.02f), -0.2f * R, R - 0.1f),
                               f.ToWorld(-(w - 0.12f), -(1 - 0.5f * q) * R, 0),
                               f.ToWorld(w - 0.02f, -0.2f * R, R - 0.1f),
                               f.ToWorld(w - 0.12f, -(1 - 0.5f * q) * R, 0),
                               f.ToWorld(w - 0.02f, -0.2f * R, -(R - 0.1f))};
    static const uint16_t kPress[18] = {0, 1, 2, 1, 3, 2, 2, 3, 4, 4, 3, 5, 0, 2, 4, 0, 4, 5};
    batch.AddRedMin(*m_Grid, kPress, 6, press, 6);

    // Points in the wheel's ground plane whose y is then the value to stamp.
    auto flat = [&f](float x, float value, float z) {
        pm::Vec3 v = f.ToWorld(x, 0, z);
        v.y = value;
        return v;
    };
    // The ridge starts further out the deeper the wheel sits: with radius 0.5 and depth 0.25 it
    // begins 0.3 from the centre, on the side of travel.
    const float z0 = g * (0.1f + t) * R, stretch = 1 + u;
    // Points 4 and 5 carry the full raise, 0 and 1 half of it, and the remaining ones 0, so the
    // ridge slopes down all round.
    const pm::Vec3 raise[9] = {flat(-(w + 0.15f), k * lift / 2, z0), flat(w + 0.15f, k * lift / 2, z0),
                               flat(-(w - 0.1f), 0, z0),          flat(w - 0.1f, 0, z0),
                               flat(-(w - 0.05f), k * lift, z0 + g * a * stretch),
                               flat(w - 0.05f, k * lift, z0 + g * a * stretch),
                               flat(-(w + 0.3f), 0, z0 + g * b * stretch),
                               flat(w + 0.3f, 0, z0 + g * b * stretch),
                               flat(0, 0, z0 + g * c * stretch)};
    static const uint16_t kRaise[27] = {0, 4, 2, 0, 6, 4, 6, 8, 4, 4, 8, 5, 2, 4, 5, 2, 5, 3, 3, 5, 1, 5, 8, 7, 1, 5, 7};
    batch.AddRedMax(*m_Grid, kRaise, 9, raise, 9);

    // The mark is a pyramid: strongest under the wheel, 0 at the corners, and wider with depth. At
    // depth 0.2, with width and radius 0.5, it reaches 0.49 sideways and 0.74 along the roll. Full
    // strength comes at a depth of 0.1.
    const float mx = 1.2f * m + w, mz = 1.2f * m + R;
    const pm::Vec3 mark[5] = {flat(0, e, 0), flat(-mx, 0, -mz), flat(-mx, 0, mz), flat(mx, 0, -mz), flat(mx, 0, mz)};
    static const uint16_t kMark[12] = {1, 2, 0, 0, 2, 4, 0, 4, 3, 1, 0, 3};
    batch.AddBlueMax(kMark, 4, mark, 5);
}

// --- drawing into the maps ---------------------------------------------------------------------

pg::Texture* MUDPOOL::CreateMudTarget() {
    // A target in the default pool is lost with the device, so whoever keeps one must release it
    // in OnLostDevice. Its contents are undefined until something is drawn.
    pg::Texture* t = nullptr;
    if (!m_Device || pg::Failed(m_Device->CreateTexture(MUD_MAP_SIZE, MUD_MAP_SIZE, 1, pg::USAGE_RENDERTARGET,
                                                        pg::FMT_A8R8G8B8, pg::POOL_DEFAULT, &t)))
        return nullptr;
    return t;
}

void MUDPOOL::FlushStampBatch(MUD_STAMP_BATCH& batch) {
    MUD_BLOCK* mud = batch.target;
    pg::Texture* map = mud && mud->state ? mud->state->mudMap : nullptr;
    // Without a map (the device was lost) or the effect the stamps are dropped.
    if (map && !batch.Empty()) DrawStamps(map, &mud->state->stampSamples, batch);
    // Detached only if the state still points at this batch, so that the next GetStampBatch makes
    // a new one.
    if (mud && mud->state && mud->state->batch == &batch) mud->state->batch = nullptr;
    batch.target = nullptr;
    batch.Clear();
}

void MUDPOOL::DrawStamps(pg::Texture* map, pg::Texture** samples, const MUD_STAMP_BATCH& batch) {
    EFFECT_VARIANT* fx = ComputeEffect();
    if (fx && m_Device) {
        CRITICAL_SECTION_LOCK hold(GetApplicationLock());
        if (pg::Succeeded(m_Device->BeginScene())) {
            {
                // The inner braces end this object's life before EndScene, while the scene is
                // still open.
                MUD_MAP_DRAW draw(m_Device, map);
                m_Device->SetRenderState(pg::RS_SRCBLEND, pg::BLEND_ONE);
                m_Device->SetRenderState(pg::RS_DESTBLEND, pg::BLEND_ONE);
                m_Device->SetTexture(0, nullptr);
                // First, so the map is drawn into once after the samples.
                DrawFilteredRed(draw, fx, map, samples, batch);
                // The spat and the marks are wide and soft: drawn straight into the map.
                m_Device->SetRenderState(pg::RS_ALPHABLENDENABLE, 1);
                if (pg::Succeeded(EFFECT_VARIANT::BeginPass(fx, "Stamp", 0))) {
                    m_Device->SetFVF(pg::FVF_XYZRHW | pg::FVF_DIFFUSE);
                    for (int i : {MUD_STAMP_BATCH::ALPHA_MIN, MUD_STAMP_BATCH::BLUE_MAX}) {
                        const MUD_STAMP_LIST& l = batch.lists[i];
                        if (l.indices.empty()) continue;
                        const bool alpha = i == MUD_STAMP_BATCH::ALPHA_MIN;
                        // Each list writes only its own channel. The stamp colours are 0 in the
                        // others, and blending by minimum would wipe those to 0.
                        m_Device->SetRenderState(pg::RS_COLORWRITEENABLE,
                                                 alpha ? pg::COLORWRITE_ALPHA : pg::COLORWRITE_BLUE);
                        m_Device->SetRenderState(pg::RS_BLENDOP, alpha ? pg::BLENDOP_MIN : pg::BLENDOP_MAX);
                        m_Device->DrawIndexedPrimitiveUP(pg::PT_TRIANGLELIST, 0, uint32_t(l.vertices.size()),
                                                         uint32_t(l.indices.size() / 3), l.indices.data(),
                                                         pg::FMT_INDEX16, l.vertices.data(), sizeof(MUD_STAMP_VERTEX));
                    }
                    EFFECT_VARIANT::EndPass(fx);
                }
            }
            m_Device->EndScene();
        }
    }
}

// A wheel's walls and lips are much narrower than a texel: drawn straight
// into the map, each texel would take the footprint's value at its centre or
// nothing, and a track across the texels would have saw-toothed rims and
// terraced walls. The presses and raises are drawn instead into 4 x 4
// samples a texel, kept from frame to frame, and each texel they reach
// becomes the mean of its samples. (Samples made again from the texels
// each frame would creep, frame by frame, to the deepest or highest sample.)
void MUDPOOL::DrawFilteredRed(MAP_TARGET_DRAW& draw, EFFECT_VARIANT* fx, pg::Texture* map, pg::Texture** samples,
                              const MUD_STAMP_BATCH& batch) {
    constexpr uint32_t kScale = 4;
    const MUD_STAMP_LIST& press = batch.lists[MUD_STAMP_BATCH::RED_MIN];
    const MUD_STAMP_LIST& raise = batch.lists[MUD_STAMP_BATCH::RED_MAX];
    if (press.indices.empty() && raise.indices.empty()) return;
    // The texels the stamps reach (a texel spans half a pixel either side of its centre).
    float lo[2] = {FLT_MAX, FLT_MAX}, hi[2] = {-FLT_MAX, -FLT_MAX};
    for (const MUD_STAMP_LIST* l : {&press, &raise})
        for (const MUD_STAMP_VERTEX& v : l->vertices) {
            lo[0] = std::min(lo[0], v.x), lo[1] = std::min(lo[1], v.y);
            hi[0] = std::max(hi[0], v.x), hi[1] = std::max(hi[1], v.y);
        }
    const float n = float(MUD_MAP_SIZE), s = float(kScale);
    // The end is exclusive: stamps from 10.3 to 12.6 give 10 to 14, so texels 10 to 13 are
    // gathered. Clamping drops what lies outside the map.
    const float x0 = std::clamp(std::floor(lo[0]), 0.0f, n), x1 = std::clamp(std::ceil(hi[0]) + 1, 0.0f, n);
    const float y0 = std::clamp(std::floor(lo[1]), 0.0f, n), y1 = std::clamp(std::ceil(hi[1]) + 1, 0.0f, n);
    if (x0 >= x1 || y0 >= y1) return;

    // Holds for all passes below, so gathering the samples cannot overwrite the blue and alpha of
    // the map.
    m_Device->SetRenderState(pg::RS_COLORWRITEENABLE, pg::COLORWRITE_RED);
    // Made with the first press or raise on a map, then kept until the map is replaced or the
    // device is lost.
    if (!*samples) {
        if (pg::Failed(m_Device->CreateTexture(MUD_MAP_SIZE * kScale, MUD_MAP_SIZE * kScale, 1,
                                               pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8, pg::POOL_DEFAULT, samples)))
            return;
        // Every sample starts as its texel.
        draw.SetTarget(*samples);
        m_Device->SetRenderState(pg::RS_ALPHABLENDENABLE, 0);
        SetEffectTexture(fx->m_Effect, "g_txMudMap", map);
        if (pg::Succeeded(EFFECT_VARIANT::BeginPass(fx, "SpreadMudmap", 0))) {
            DrawFullScreenQuad({0, 0}, {1, 1});
            EFFECT_VARIANT::EndPass(fx);
        }
        SetEffectTexture(fx->m_Effect, "g_txMudMap", nullptr);
    }

    // The stamps over the samples, blended as they would be over the map.
    draw.SetTarget(*samples);
    m_Device->SetRenderState(pg::RS_ALPHABLENDENABLE, 1);
    if (pg::Succeeded(EFFECT_VARIANT::BeginPass(fx, "Stamp", 0))) {
        m_Device->SetFVF(pg::FVF_XYZRHW | pg::FVF_DIFFUSE);
        for (const MUD_STAMP_LIST* l : {&press, &raise}) {
            if (l->indices.empty()) continue;
            // Texel centres lie on whole pixels: sample i of texel c is centred at c - 0.375 + i / 4.
            m_SampleVertices.assign(l->vertices.begin(), l->vertices.end());
            for (MUD_STAMP_VERTEX& v : m_SampleVertices) {
                // Puts the centre of a texel in the middle of its four samples: texel 10 goes to
                // 41.5, between samples 40 and 43.
                v.x = v.x * s + (s - 1) / 2;
                v.y = v.y * s + (s - 1) / 2;
            }
            // Presses come before raises, so where both cover a sample the raise has the last
            // word.
            m_Device->SetRenderState(pg::RS_BLENDOP, l == &press ? pg::BLENDOP_MIN : pg::BLENDOP_MAX);
            m_Device->DrawIndexedPrimitiveUP(pg::PT_TRIANGLELIST, 0, uint32_t(m_SampleVertices.size()),
                                             uint32_t(l->indices.size() / 3), l->indices.data(), pg::FMT_INDEX16,
                                             m_SampleVertices.data(), sizeof(MUD_STAMP_VERTEX));
        }
        EFFECT_VARIANT::EndPass(fx);
    }

    // Back into the map, each texel the mean of its samples.
    draw.SetTarget(map);
    // Without blending the mean replaces the old red value. Only the rectangle reached by the
    // stamps is drawn; texels outside it keep theirs.
    m_Device->SetRenderState(pg::RS_ALPHABLENDENABLE, 0);
    SetEffectTexture(fx->m_Effect, "g_txMudMap", *samples);
    if (pg::Succeeded(EFFECT_VARIANT::BeginPass(fx, "GatherStamps", 0))) {
        DrawScreenQuad({x0, y0}, {x1, y1}, {x0 / n, y0 / n}, {x1 / n, y1 / n});
        EFFECT_VARIANT::EndPass(fx);
    }
    // Unbound because the samples become a render target again with the next stamps, and a texture
    // cannot be read and drawn into at once.
    SetEffectTexture(fx->m_Effect, "g_txMudMap", nullptr);
}

void MUDPOOL::WarmUp() {
    pg::Texture* scratch = CreateMudTarget();
    if (!scratch) return;
    // One empty triangle in each list draws every stamp pass, and leaves no mark.
    MUD_STAMP_BATCH batch;
    for (MUD_STAMP_LIST& l : batch.lists) {
        // Three equal points cover no area. Their bounds still give a rectangle from 0 to 1, so
        // the filtered red passes are not cut short.
        l.vertices.assign(3, MUD_STAMP_VERTEX{0, 0, 0.5f, 1.0f, 0});
        l.indices = {0, 1, 2};
    }
    // Starting from null takes DrawFilteredRed through creating the samples as well.
    pg::Texture* samples = nullptr;
    DrawStamps(scratch, &samples, batch);
    SafeRelease(samples);
    pg::Texture* copy = CopyMudmap(scratch);
    SafeRelease(copy);
    // A block coming into the trucks' rectangle, the first time and again.
    const TERRAIN_BLOCK* block = nullptr;
    // Any loaded block will do; the index is split into column and row, and the search ends at the
    // first one found.
    for (uint32_t i = 0; i < numBlocksX * numBlocksZ && !block; ++i) block = Resident(MakeBlockKey(i % numBlocksX, i / numBlocksX));
    if (block)
        for (pg::Texture* stored : {static_cast<pg::Texture*>(nullptr), scratch}) {
            // Run once with no stored map and once with the scratch map, so both cases of the
            // restore are drawn.
            pg::Texture* restored = RestoreMudmap(*block, stored);
            SafeRelease(restored);
        }
    SafeRelease(scratch);
}

// The new target belongs to the caller, and the source is left as it is. Without the effect the
// target comes back undrawn.
pg::Texture* MUDPOOL::CopyMudmap(pg::Texture* source) {
    pg::Texture* target = CreateMudTarget();
    EFFECT_VARIANT* fx = target ? ComputeEffect() : nullptr;
    if (!fx) return target;
    if (pg::Succeeded(m_Device->BeginScene())) {
        {
            MUD_MAP_DRAW draw(m_Device, target);
            SetEffectTexture(fx->m_Effect, "g_txMudMap", source);
            if (pg::Succeeded(EFFECT_VARIANT::BeginPass(fx, "CopyMudmap", 0))) {
                DrawFullScreenQuad({0, 0}, {1, 1});
                EFFECT_VARIANT::EndPass(fx);
            }
            SetEffectTexture(fx->m_Effect, "g_txMudMap", nullptr);
        }
        m_Device->EndScene();
    }
    return target;
}

pg::Texture* MUDPOOL::RestoreMudmap(const TERRAIN_BLOCK& block, pg::Texture* stored) {
    // InitBlockMud and SetBlockInteractive already hold this lock when they call, so it has to
    // allow a second entry by the same thread.
    CRITICAL_SECTION_LOCK hold(GetApplicationLock());
    pg::Texture* target = CreateMudTarget();
    if (!target || pg::Failed(m_Device->BeginScene())) return target;
    EFFECT_VARIANT* fx = ComputeEffect();
    pg::Texture* samples = nullptr;
    // A small intermediate target: the block's 25 x 25 samples are prepared in its corner first,
    // and the second pass reads them from there to build the full map.
    if (fx && pg::Succeeded(m_Device->CreateTexture(32, 32, 1, pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8,
                                                    pg::POOL_DEFAULT, &samples))) {
        MUD_MAP_DRAW draw(m_Device, samples);
        // Getting the texture takes a chunk that is not const, although the block's own data is
        // only read.
        CHUNK_TEXTURE* blockMap = const_cast<TERRAIN_BLOCK&>(block).heightmap.get();
        SetEffectTexture(fx->m_Effect, "g_txBlockMap", blockMap ? blockMap->GetTexture(m_Device) : nullptr);
        if (pg::Succeeded(EFFECT_VARIANT::BeginPass(fx, "PrepareRestore", 0))) {
            // The quad covers 25 of 32 pixels in each direction and takes the matching share of
            // the texture, 25 / 32 = 0.78125.
            DrawScreenQuad({0, 0}, {25, 25}, {0, 0}, {25.0f / 32, 25.0f / 32});
            EFFECT_VARIANT::EndPass(fx);
        }
        draw.SetTarget(target);
        SetEffectTexture(fx->m_Effect, "g_txBlockMap", samples);
        SetEffectTexture(fx->m_Effect, "g_txMudMap", stored);
        // The shader is told by a number whether there is a stored map to use.
        const float isStored = stored ? 1.0f : 0.0f;
        SetEffectFloats(fx->m_Effect, "g_isMudMapStored", &isStored, 1);
        SetEffectFloats(fx->m_Effect, "g_vCornerHeights", block.cornerHeights, 4);
        if (pg::Succeeded(EFFECT_VARIANT::BeginPass(fx, "RestoreMudmap", 0))) {
            DrawFullScreenQuad({0, 0}, {1, 1});
            EFFECT_VARIANT::EndPass(fx);
        }
        SetEffectTexture(fx->m_Effect, "g_txBlockMap", nullptr);
        SetEffectTexture(fx->m_Effect, "g_txMudMap", nullptr);
    }
    SafeRelease(samples);
    m_Device->EndScene();
    return target;
}

// Reads a render target back through system memory into a managed texture, which the caller then
// owns. The target is not released. On failure the result is null and the caller's image is
// untouched.
pg::Texture* ConvertMudmapRTToManagedTexture(pg::Device* device, pg::Texture* target, pg::Image* texels) {
    if (!device || !target) return nullptr;
    pg::Surface* source = nullptr;
    pg::Surface* memory = nullptr;
    pg::Result r = target->GetSurfaceLevel(0, &source);
    if (pg::Succeeded(r))
        r = device->CreateOffscreenPlainSurface(MUD_MAP_SIZE, MUD_MAP_SIZE, pg::FMT_A8R8G8B8, pg::POOL_SYSTEMMEM,
                                                &memory);
    // Needs a system memory surface of the same size and format as the target, which the fixed map
    // size and format provide.
    if (pg::Succeeded(r)) r = device->GetRenderTargetData(source, memory);
    SafeRelease(source);
    if (pg::Failed(r)) {
        Log("Info,Mudpool| GetRenderTargetData failed (%s), the mud map is not kept",
            "gravik::ConvertMudmapRTToManagedTexture,230");
        SafeRelease(memory);
        return nullptr;
    }
    pg::Image image;
    image.format = pg::FMT_A8R8G8B8;
    image.width = image.height = MUD_MAP_SIZE;
    image.Allocate();
    pg::LockedRect locked;
    if (pg::Succeeded(memory->LockRect(&locked, nullptr, pg::LOCK_READONLY))) {
        // Copied row by row, since the pitch of the locked surface may be larger than the four
        // bytes a texel that the image uses.
        const uint32_t row = MUD_MAP_SIZE * 4;
        for (uint32_t y = 0; y < MUD_MAP_SIZE; ++y)
            std::memcpy(image.data[0].data() + size_t(y) * row,
                        static_cast<const uint8_t*>(locked.bits) + size_t(y) * size_t(locked.pitch), row);
        memory->UnlockRect();
    }
    SafeRelease(memory);
    pg::BaseTexture* managed = nullptr;
    if (pg::Failed(pg::CreateTextureFromImage(device, image, 0, pg::POOL_MANAGED, &managed))) {
        Log("Info,Mudpool| Cant create the mud map texture, the mud map is not kept (%s)",
            "gravik::ConvertMudmapRTToManagedTexture,230");
        return nullptr;
    }
    // Handed over last, once the texture has been made from it.
    if (texels) *texels = std::move(image);
    return static_cast<pg::Texture*>(managed);
}

// --- device events -----------------------------------------------------------------------------

void MUDPOOL::OnLostDevice() {
    SafeRelease(warmUpMudMap);
    // Only interactive blocks hold maps in the default pool; the others use managed textures. The
    // states and phantoms stay, so physics carries on, and FlushStampBatch drops stamps until the
    // maps are back.
    for (uint32_t key : m_InteractiveKeys)
        if (MUD_BLOCK* mud = BlockOf(key); mud && mud->state) {
            SafeRelease(mud->state->mudMap);
            SafeRelease(mud->state->stampSamples);
        }
}

int32_t MUDPOOL::OnResetDevice(DEVICE*, const papp::BackBufferDesc&) {
    for (uint32_t key : m_InteractiveKeys) {
        MUD_BLOCK* mud = BlockOf(key);
        const TERRAIN_BLOCK* block = Resident(key);
        // The map returns as it was last stored, or from the block's data if it never was. The
        // stamp samples are made again with the next press or raise.
        if (mud && mud->state && !mud->state->mudMap && block)
            mud->state->mudMap = RestoreMudmap(*block, StoredTexture(*mud));
    }
    return 0;
}

void MUDPARTICLES::OnLostDevice() {
    for (pg::Texture*& t : resources) SafeRelease(t);
}

}  // namespace gravik
