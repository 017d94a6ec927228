/*
 * Thins, removes, bends and queues instanced grass tufts for the terrain blocks. Loading a brand
 * ties its tuft bytes to a mesh and copies them to a device buffer; removals edit the bytes in
 * memory and then send the touched range again. DrawGrassChunk turns a chunk's sixteen sub-blocks
 * into instance batches queued under the block's key, and SetDrawParameters finds the block again
 * by that key. The grid pointer, the last-drawn cache and the deflector list are shared between
 * these steps, so their order matters.
 */
#include "terrain/grass.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "engine/log.h"
#include "engine/mesh_container.h"
#include "engine/mesh_type_processor.h"
#include "engine/resources.h"
#include "engine/strings.h"
#include "engine/xmesh.h"
#include "engine/xml.h"
#include "engine/xml_file.h"
#include "game/user_settings.h"
#include "platform/gfx/device.h"
#include "render/device_utils.h"
#include "render/effect_variant.h"
#include "render/render_queue.h"
#include "terrain/plant_mesh.h"
#include "terrain/qmg_file.h"
#include "terrain/terrain_grid.h"
#include "terrain/terrain_physics.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"

namespace gravik {

// Gives back the mesh reference LoadGrassBrand took with AddRef and the buffer it created; either
// may be missing after a failed load.
TERRAIN_GRASS_BRAND::~TERRAIN_GRASS_BRAND() {
    SafeRelease(instanceBuffer);
    if (mesh) mesh->Release();
}

namespace {

// Tufts turn and bend about their vertical axis: positions become (angle, y, radius).
void PrecomputeGrassMesh(XMESH* mesh, const pugi::xml_node& root) {
    // The plant step comes first, while x and z are still plain coordinates. The loop below
    // overwrites them in place, so a second run over the same mesh would take the angle for an x.
    PrecomputePlantMesh(mesh, root);
    for (MESH_CONTAINER* c : mesh->m_MeshContainers) {
        if (!c || !c->m_pMesh) continue;
        pmesh::Mesh& m = *c->m_pMesh;
        const pm::VertexElement* pos = m.FindElement(pm::DECLUSAGE_POSITION, 0);
        if (!pos || pos->type != pm::DECLTYPE_FLOAT3) continue;
        uint8_t* v = m.LockVertexBuffer(0);
        for (uint32_t i = 0; i < m.GetNumVertices(); ++i) {
            float* p = reinterpret_cast<float*>(v + size_t(i) * m.GetNumBytesPerVertex() + pos->offset);
            // Radius and angle are both worked out before either is stored, since each needs the
            // old x and z. The point (3, y, -4) gives a radius of 5 and atan2(0.6, 0.8), about
            // 0.64; the height in p[1] stays as it was.
            const float r = std::sqrt(p[0] * p[0] + p[2] * p[2]);
            // A vertex on the axis has no angle of its own: 0 does.
            const float angle = r > 0 ? std::atan2(p[0] / r, -p[2] / r) : 0.0f;
            p[0] = angle;
            p[2] = r;
        }
        m.UnlockVertexBuffer();
    }
}

// Ties the type name "Grass", which LoadGrassBrand passes to GetMesh, to the grass material and
// the vertex step above.
class Grass_XMESH_PROCESSOR final : public XMESH_TYPE_PROCESSOR {
public:
    const char* GetTypeName() override { return "Grass"; }
    MODEL_MATERIAL* CreateMaterial() override { return new GRASS_MATERIAL(); }
    void ProcessMesh(XMESH* mesh, const pugi::xml_node& root) override { PrecomputeGrassMesh(mesh, root); }
    const pm::VertexElement* GetStaticVertexDeclaration() override { return VERTEX_DECL_MESH32; }
    const pm::VertexElement* GetSkinnedVertexDeclaration() override { return nullptr; }
};
Grass_XMESH_PROCESSOR g_GrassProcessor;

// Built on first use. ProcessGrassDeflectors refills this one list, and SetDrawParameters reads it
// while drawing.
std::vector<GRASS_DEFLECTOR_BLOCK>& Deflectors() {
    static std::vector<GRASS_DEFLECTOR_BLOCK> list;
    return list;
}

// The grid whose blocks the grass items name, and the last (material, block) drawn.
QMG_BLOCKS* g_DrawGrid = nullptr;
const GRASS_MATERIAL* g_LastMaterial = nullptr;
const TERRAIN_BLOCK* g_LastBlock = nullptr;
const EFFECT_VARIANT* g_LastVariant = nullptr;

void SetFloats(pg::Effect* fx, const char* name, const float* values, uint32_t count) {
    if (pg::Handle h = fx->GetParameterByName(nullptr, name)) fx->SetFloatArray(h, values, count);
}

// Finds a block that is resident to stay, or gives null. The range test comes first, so a key
// beyond the grid is answered without a lookup.
TERRAIN_BLOCK* StreamedBlock(QMG_BLOCKS& grid, uint32_t key) {
    if (BlockKeyX(key) >= grid.numBlocksX || BlockKeyZ(key) >= grid.numBlocksZ) return nullptr;
    TERRAIN_BLOCK* block = grid.GetResident(key);
    // Made resident for a point query only: it leaves again at the next update.
    if (block && std::find(grid.temporary.begin(), grid.temporary.end(), key) != grid.temporary.end()) return nullptr;
    return block;
}

}  // namespace

// --- material ---------------------------------------------------------------------

bool GRASS_MATERIAL::Read(const pugi::xml_node& node) {
    StringToBool(XmlGetAttribute(node, "GrassMaterial/NoMaskSSAO"), m_NoMaskSSAO);
    return MODEL_MATERIAL::Read(node);
}

MODEL_MATERIAL* GRASS_MATERIAL::Clone() {
    auto* material = new GRASS_MATERIAL();
    CopyTo(this, material);
    material->m_NoMaskSSAO = m_NoMaskSSAO;
    return material;
}

void GRASS_MATERIAL::AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) {
    MODEL_MATERIAL::AddShaderDefines(flags, defines);
    defines.emplace_back("GRASS", "");
    defines.emplace_back("VERTEXLIGHTING", "");
}

// A block's deflectors can change from one frame to the next while material, block and variant
// stay the same. Without this reset SetDrawParameters would take the new ones for already set and
// skip them.
void GRASS_MATERIAL::ClearDrawCache() {
    g_LastMaterial = nullptr;
    g_LastBlock = nullptr;
    g_LastVariant = nullptr;
}

// Fills the effect for one block, looked up in the grid DrawGrassChunk noted. A block no longer
// resident, or a missing effect, leaves both effect and cache untouched.
void GRASS_MATERIAL::SetDrawParameters(EFFECT_VARIANT* variant, CAMERA*, uint32_t key) {
    TERRAIN_BLOCK* block = g_DrawGrid ? g_DrawGrid->GetResident(key) : nullptr;
    if (!block || !variant || !variant->m_Effect ||
        (this == g_LastMaterial && block == g_LastBlock && variant == g_LastVariant))
        return;
    pg::Effect* fx = variant->m_Effect;
    g_LastMaterial = this;
    g_LastBlock = block;
    g_LastVariant = variant;
    // Tufts thin and shrink away over a few sub-blocks.
    const float c = block->subBlocks.cellSize;
    const float fade[4] = {1.8f * c, 4.8f * c, 9.3f * c, 1.5f * c};
    SetFloats(fx, "g_vFadeParams", fade, 4);
    const float place[4] = {block->MinX(), block->MinZ(), block->subBlocks.sizeXZ[0], block->subBlocks.sizeXZ[1]};
    SetFloats(fx, "g_vBlockPosData", place, 4);
    SetFloats(fx, "g_vCornerHeights", block->cornerHeights, 4);
    if (block->state != 5) return;
    float count = 0;
    for (const GRASS_DEFLECTOR_BLOCK& d : Deflectors())
        if (d.key == key && d.count > 0) {
            // The arrays go out as flat runs of floats: two trucks give 4 for the centres, 12 for
            // the datas and 8 for the heights.
            count = float(d.count);
            SetFloats(fx, "g_aDeflectorsCenters", &d.centres[0][0], 2 * d.count);
            SetFloats(fx, "g_aDeflectorsDatas", &d.datas[0][0], 6 * d.count);
            SetFloats(fx, "g_aDeflectorsHeights", &d.heights[0][0], 4 * d.count);
        }
    // Sent even when it is 0, or a block without trucks would keep the number set for the block
    // before it.
    SetFloats(fx, "g_fNumDeflectors", &count, 1);
}

// --- brands -----------------------------------------------------------------------

bool LoadGrassBrand(TERRAIN_GRASS_BRAND& brand, QMG_FILE& level, pg::Device* device) {
    const std::string path = "classes/grass/" + brand.alias + ".xml";
    if (brand.alias.empty()) {
        Log("Terrain| Cant open XML : no file specified");
        return false;
    }
    std::unique_ptr<pugi::xml_document> doc(LoadXmlWithTemplates(path.c_str(), true));
    if (!doc) return false;
    const pugi::xml_node root = doc->child("GrassBrand");
    if (!root) {
        Log("Terrain| Cant open XML %s : Cant locate root XML node %s", path.c_str(), "GrassBrand");
        return false;
    }
    // The search stops at the brand itself, so of two brands with the same alias the first loads
    // and the second is refused.
    for (const auto& other : level.grassBrands) {
        if (other.get() == &brand) break;
        if (other->alias == brand.alias) {
            Log("Terrain| Duplicated grass alias %s (%s)", brand.alias.c_str(), "gravik::TERRAIN_GRASS_BRAND::LoadTo,252");
            return false;
        }
    }
    RESOURCES* resources = RESOURCES::GetInstance();
    XMESH* mesh = resources ? resources->GetMesh(("grass/" + brand.alias + ".xml").c_str(), "Grass", false) : nullptr;
    if (!mesh) {
        Log("Terrain| Cant load grass mesh (%s)", brand.alias.c_str());
        return false;
    }
    mesh->AddRef();
    brand.mesh = mesh;
    StringToBool(XmlGetAttribute(root, "AfterSSAO"), brand.afterSSAO);
    // The tufts' bytes on the device; managed, so they outlive a device reset with their removal marks.
    const uint32_t bytes = uint32_t(brand.instances.size());
    // A brand without tufts, without a device or whose buffer fails still loads: it has no
    // instanceBuffer, and DrawGrassChunk returns early for it.
    if (bytes && device &&
        pg::Succeeded(device->CreateVertexBuffer(bytes, pg::USAGE_WRITEONLY, pg::POOL_MANAGED, &brand.instanceBuffer))) {
        void* data = nullptr;
        if (pg::Succeeded(brand.instanceBuffer->Lock(0, 0, &data, 0)) && data) {
            std::memcpy(data, brand.instances.data(), bytes);
            brand.instanceBuffer->Unlock();
        } else {
            SafeRelease(brand.instanceBuffer);
        }
    }
    return true;
}

// The step doubles for every two levels the byte falls: 255 and 254 draw every tuft, 253 and 252
// every second, 251 to 249 every fourth, 248 or less none. The cap of 4 matters at 249, where the
// shift alone gives 8. Density 1 doubles the step after the cap, so it can still reach 8.
uint32_t GrassStride(uint8_t detailByte, int density) {
    if (density <= 0 || detailByte <= 248) return 0;
    uint32_t step = std::min(1u << ((255 - detailByte) >> 1), 4u);
    if (density == 1) step *= 2;
    return step;
}

int GrassSubBlock(float p, float blockMin, float cellSize) {
    if (cellSize <= 0) return 0;
    // With cells of 10 starting at 100, 127 gives 2, while 95 gives -1 and is held at 0, and 140
    // gives 4 and is held at 3.
    return std::clamp(int(std::floor((p - blockMin) / cellSize)), 0, 3);
}

// --- removal under ruts -----------------------------------------------------------

void ProcessRemoveGrass(QMG_FILE& level) {
    std::vector<GRASS_REMOVAL_REQUEST> requests;
    TakeGrassRemovals(requests);
    if (requests.empty()) return;
    QMG_BLOCKS& grid = level.blocks;
    // The removal radius follows the block size: a block 50 wide gives 50 / 25 * 0.8 = 1.6.
    const float radius = grid.blockSize / 25 * 0.8f;
    for (const GRASS_REMOVAL_REQUEST& r : requests) {
        TERRAIN_BLOCK* block = StreamedBlock(grid, r.key);
        if (!block) {
            Log("Info,Grass| Trying to remove grass from unstreamed block (%d, %d) (%s)", int(BlockKeyX(r.key)),
                int(BlockKeyZ(r.key)), "gravik::TERRAIN_GRASS_BRAND::ProcessRemoveGrass,469");
            continue;
        }
        const float cell = block->subBlocks.cellSize;
        const int sx = GrassSubBlock(r.x, block->MinX(), cell), sz = GrassSubBlock(r.z, block->MinZ(), cell);
        // Sub-blocks are numbered with z running fastest, the order in which numInstances is
        // indexed here and in DrawGrassChunk.
        const int sub = sx * 4 + sz;
        for (const GRASS_CHUNK& chunk : block->grassChunks) {
            if (chunk.nBrand >= level.grassBrands.size()) continue;
            TERRAIN_GRASS_BRAND& brand = *level.grassBrands[chunk.nBrand];
            // A chunk's tufts lie sub-block after sub-block, so the start is the chunk's first
            // tuft plus the counts before sub. With counts 5, 3, 4 and sub 2, a chunk starting at
            // 100 gives 108. The sum is 64 bits wide so that it cannot wrap before it is compared
            // with the brand's number of tufts.
            uint64_t first = chunk.nFirstInstance;
            for (int i = 0; i < sub; ++i) first += chunk.numInstances[i];
            const uint64_t end = std::min<uint64_t>(first + chunk.numInstances[sub], brand.GetInstanceCount());
            if (first >= end) continue;
            uint8_t* bytes = brand.instances.data();
            bool changed = false;
            for (uint64_t t = first; t < end; ++t) {
                uint8_t* tuft = bytes + t * GRASS_INSTANCE_SIZE;
                if (tuft[2] >= GRASS_REMOVED) continue;
                // Bytes 0 and 1 place the tuft across the block, 255 being the far edge: in a
                // block 50 wide, 51 lies 10 from the near side.
                const float dx = block->MinX() + tuft[0] / 255.0f * grid.blockSize - r.x;
                const float dz = block->MinZ() + tuft[1] / 255.0f * grid.blockSize - r.z;
                if (dx * dx + dz * dz > radius * radius) continue;
                // Sets the high four bits and keeps the low ones: 0x35 becomes 0xF5, which is 245
                // and so counts as removed.
                tuft[2] |= 0xF0;
                changed = true;
            }
            // Only the range the request touched goes to the device.
            void* data = nullptr;
            const uint32_t offset = uint32_t(first * GRASS_INSTANCE_SIZE), size = uint32_t((end - first) * GRASS_INSTANCE_SIZE);
            if (changed && brand.instanceBuffer && pg::Succeeded(brand.instanceBuffer->Lock(offset, size, &data, 0))) {
                std::memcpy(data, bytes + offset, size);
                brand.instanceBuffer->Unlock();
            }
        }
    }
}

// --- deflectors -------------------------------------------------------------------

const std::vector<GRASS_DEFLECTOR_BLOCK>& GetGrassDeflectors() { return Deflectors(); }

void ProcessGrassDeflectors(QMG_FILE& level) {
    std::vector<GRASS_DEFLECTOR_BLOCK>& list = Deflectors();
    // Built afresh on each call, so a truck that moved on or was unloaded leaves no entry behind.
    list.clear();
    QMG_BLOCKS& grid = level.blocks;
    for (TRUCK* truck : TRUCK::GetTrucks()) {
        if (!truck || !truck->m_Template || truck->m_Fixed) continue;
        const TRUCK_TEMPLATE& t = *truck->m_Template;
        const float length = t.m_DeflectorSize.x, width = t.m_DeflectorSize.y;
        if (length <= 0 || width <= 0) continue;
        pm::Matrix m;
        truck->GetWorldMatrix(&m, true);
        const pm::Vec3 corners[4] = {{t.m_DeflectorOffset - length / 2, t.m_DeflectorHeight, width / 2},
                                     {t.m_DeflectorOffset - length / 2, t.m_DeflectorHeight, -width / 2},
                                     {t.m_DeflectorOffset + length / 2, t.m_DeflectorHeight, width / 2},
                                     {t.m_DeflectorOffset + length / 2, t.m_DeflectorHeight, -width / 2}};
        float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f}, heights[4];
        for (int i = 0; i < 4; ++i) {
            const pm::Vec3 w = pm::Vec3TransformCoord(corners[i], m);
            lo[0] = std::min(lo[0], w.x), lo[1] = std::min(lo[1], w.z);
            hi[0] = std::max(hi[0], w.x), hi[1] = std::max(hi[1], w.z);
            heights[i] = w.y;
        }
        // The truck's x axis seen from above, along which its length is measured; unit length
        // keeps a pitched truck from shortening the offset below.
        pm::Vec2 side(m._11, m._13);
        side = pm::Vec2Normalize(side);
        BLOCK_RECT rect;
        grid.GetBlockRange(lo, rect, hi);
        for (int x = rect.xMin; x <= rect.xMax; ++x)
            for (int z = rect.zMin; z <= rect.zMax; ++z) {
                const uint32_t key = MakeBlockKey(uint32_t(x), uint32_t(z));
                if (!StreamedBlock(grid, key)) {
                    Log("Info,Grass| Unstreamed block (%d, %d) near truck (%s)", x, z,
                        "gravik::TERRAIN_GRASS_BRAND::ProcessDeflectors,598");
                    continue;
                }
                auto it = std::find_if(list.begin(), list.end(), [key](const auto& d) { return d.key == key; });
                if (it == list.end()) {
                    list.push_back({});
                    list.back().key = key;
                    it = list.end() - 1;
                }
                // The arrays hold two trucks a block. Those met first in the truck list keep their
                // places; a further one is logged and left out of this block.
                if (it->count >= 2) {
                    Log("Info,Grass| Too many deflectors (%d) at block (%d, %d)", 3, x, z);
                    continue;
                }
                const uint32_t n = it->count++;
                it->centres[n][0] = m._41 + side.x * t.m_DeflectorOffset;
                it->centres[n][1] = m._43 + side.y * t.m_DeflectorOffset;
                // Two axes on the ground, each followed by the size along it: the length
                // direction, then the same turned by a right angle for the width. With side at (1,
                // 0) the data are 1, 0, length, 0, -1, width.
                const float data[6] = {side.x, side.y, length, side.y, -side.x, width};
                std::copy(data, data + 6, it->datas[n]);
                std::copy(heights, heights + 4, it->heights[n]);
            }
    }
}

// --- drawing ----------------------------------------------------------------------

void DrawGrassChunk(const GRASS_CHUNK& chunk, QMG_FILE& level, RENDER_QUEUE* queue, TERRAIN_BLOCK& block,
                    const FRUSTUM* view) {
    if (!queue || chunk.nBrand >= level.grassBrands.size()) return;
    TERRAIN_GRASS_BRAND& brand = *level.grassBrands[chunk.nBrand];
    pg::VertexDeclaration* declaration = GetTerrainGridGeometry().grassInstanceDecl;
    if (!brand.instanceBuffer || !brand.mesh || !declaration || g_GrassDensityLevel == 0) return;
    g_DrawGrid = &level.blocks;
    RESOURCES* resources = RESOURCES::GetInstance();
    pg::Device* device = queue->GetDevice();
    const uint32_t key = block.GridKey();
    // Sub-blocks wholly outside the view: their blades would only be clipped
    // away after the rasteriser's serial vertex work.
    bool outside[16] = {};
    if (view && !queue->m_WarmUp) {
        const float cell = block.subBlocks.cellSize;
        for (int sx = 0; sx < 4; ++sx)
            for (int sz = 0; sz < 4; ++sz) {
                const pm::Vec3 lo(block.MinX() + float(sx) * cell, block.minY - 1, block.MinZ() + float(sz) * cell);
                // Tufts stand a few metres over the ground and lean out of their sub-block.
                const AABB box(lo - pm::Vec3(2, 0, 2), lo + pm::Vec3(cell + 2, block.maxY - block.minY + 6, cell + 2));
                outside[sx * 4 + sz] = view->ClassifyAABB(box) == FRUSTUM::kOutside;
            }
    }
    for (MESH_CONTAINER* c : brand.mesh->m_MeshContainers) {
        if (!c || !c->m_pMesh) continue;
        pg::VertexBuffer* vertices = c->m_pMesh->GetVertexBuffer(device);
        pg::IndexBuffer* indices = c->m_pMesh->GetIndexBuffer(device);
        if (!vertices || !indices) continue;
        for (const pmesh::AttributeRange& range : c->m_AttributeTable) {
            MODEL_MATERIAL* material = range.attribId < c->m_pMaterials.size() ? c->m_pMaterials[range.attribId] : nullptr;
            if (!material) continue;
            RENDER_ITEM* item = nullptr;
            bool near = true;
            uint32_t index = chunk.nFirstInstance, batchFirst = 0, batchStep = 0;
            // Closes the open batch before tuft end; a step of 0 means none is open. The start is
            // rounded up to a multiple of the step counted from the buffer's beginning, not from
            // the batch: first 10, step 4 and end 21 draw tufts 12, 16 and 20. So the same tufts
            // are chosen however the sub-blocks are grouped, and a tuft drawn at step 4 is also
            // drawn at 2 and 1, which keeps tufts from swapping places as the view turns.
            auto endBatch = [&](uint32_t end) {
                if (batchStep == 0) return;
                const uint32_t start = (batchFirst + batchStep - 1) / batchStep * batchStep;
                if (end > start) {
                    if (!item) {
                        item = queue->AddItem(RENDER_PASS_ZFILL | RENDER_PASS_OPAQUE, key, 0);
                        queue->SetItemGeometry(item, declaration, indices, vertices, c->m_pMesh->GetNumBytesPerVertex(),
                                               range.vertexStart, range.vertexCount, range.faceStart * 3,
                                               range.faceCount);
                        item->instanceBuffer = brand.instanceBuffer;
                        item->vertexMode = VERTEX_MODE_INSTANCING;
                    }
                    // Thinning is done by the stride alone: at step 4 it spans four tufts, so
                    // three are passed over after each one drawn.
                    queue->AddInstanceBatch(item, GRASS_INSTANCE_SIZE * batchStep, (end - start + batchStep - 1) / batchStep,
                                            start * GRASS_INSTANCE_SIZE);
                }
                batchStep = 0;
            };
            for (int sx = 0; sx < 4; ++sx)
                for (int sz = 0; sz < 4; ++sz) {
                    const uint32_t count = chunk.numInstances[sx * 4 + sz];
                    const bool inRect = sx >= block.lodRect[0] && sx <= block.lodRect[1] && sz >= block.lodRect[2] &&
                                        sz <= block.lodRect[3];
                    const uint8_t lod = inRect ? block.SubBlockLod(sx, sz) : 0;
                    // Asked whether or not the sub-block is in view, so one distant sub-block
                    // makes the whole item far and turning the camera does not switch the effect.
                    if (lod <= 253) near = false;
                    const uint32_t step = outside[sx * 4 + sz] ? 0 : GrassStride(lod, g_GrassDensityLevel);
                    // Sub-blocks that follow each other with the same step share a batch; index is
                    // still the current one's first tuft here.
                    if (step != batchStep) {
                        endBatch(index);
                        if (step) {
                            batchStep = step;
                            batchFirst = index;
                        }
                    }
                    // Counted for undrawn sub-blocks too, or the next ones would start at the
                    // wrong tuft.
                    index += count;
                }
            endBatch(index);
            if (!item || item->refused) continue;
            const EFFECT_KEY effectKey = RENDER_QUEUE::ComputeEffectKey(material->m_Flags, queue, item, near ? 0 : 1);
            item->effect = resources ? resources->GetEffect(material, material->m_EffectName.c_str(), &effectKey) : nullptr;
            item->material = material;
            item->layer = brand.afterSSAO ? 40 : 10;
            // While warming up, a copy at the other detail level is queued as well, so that both
            // effect variants are asked for.
            if (queue->m_WarmUp) queue->AddLevelOfDetailCopy(*item, RENDER_PASS_ZFILL | RENDER_PASS_OPAQUE, near ? 1 : 0);
        }
    }
    GRASS_MATERIAL::ClearDrawCache();
}

}  // namespace gravik
