/*
 * Collects draw records into arrays addressed by index, sorts them, and plays them to the device
 * in groups that share an effect and a technique. The pass lists hold record indices, so one
 * record can stand in several passes. SetItemMaterial picks the effect variant from the light
 * modes, light list, light mask and vertex mode as they stand at that moment, so those have to be
 * set first. Sort has to run before Render, whose grouping and layer cut-off rely on the order.
 * Clear then blanks the used records and collects the overdraw results.
 */
#include "render/render_queue.h"

#include <algorithm>
#include <cstring>

#include "engine/blend_mode.h"
#include "engine/gravik.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "platform/gfx/device.h"
#include "platform/gfx/effect.h"
#include "render/camera.h"
#include "render/effect_variant.h"
#include "render/light.h"
#include "render/material.h"
#include "render/occlusion_query.h"
#include "render/scene.h"

namespace gravik {

namespace {

// Null for a null variant or an index outside either bound; Render takes null to mean the effect
// has no such parameter and skips the write.
pg::Handle TableHandle(const EFFECT_VARIANT* v, uint32_t index) {
    return v && index < v->m_HandleCount && index < v->m_Handles.size() ? v->m_Handles[index] : nullptr;
}

}  // namespace

RENDER_QUEUE::RENDER_QUEUE(pg::Device* device, bool measureOverdraw)
    : m_MeasureOverdraw(measureOverdraw), m_Device(device) {}

RENDER_QUEUE::~RENDER_QUEUE() {
    m_OverdrawQueries.reset();
    // The state block is a raw pointer that nothing else releases. A virtual call from a
    // destructor runs this class's own version.
    OnLostDevice();
}

// A null device keeps the current one. Nothing is rebuilt here: Render creates the state block
// again when it finds none.
int32_t RENDER_QUEUE::OnResetDevice(DEVICE* device, const papp::BackBufferDesc&) {
    if (device) m_Device = device;
    return pg::kOk;
}

void RENDER_QUEUE::OnLostDevice() {
    if (m_StateBlock) m_StateBlock->Release();
    m_StateBlock = nullptr;
    m_WarmUpQuery.reset();
}

// Writes only a few fields and relies on the rest of the record being blank, which Clear and the
// growth below ensure. A mask of 3 puts the same index in the depth and opaque lists.
RENDER_ITEM* RENDER_QUEUE::AddItem(uint8_t passMask, uint32_t userData, uint8_t stencilRef) {
    ++m_ItemCount;
    // Grows by eight blank records at a time: the first item makes 8, the ninth makes 16. Slots
    // left from earlier frames are reused without allocation.
    if (m_ItemCount > m_Items.size()) m_Items.resize(m_Items.size() + 8, RENDER_ITEM{});
    uint32_t index = m_ItemCount - 1;
    if (passMask & RENDER_PASS_ZFILL) m_ZFillList.push_back(index);
    if (passMask & RENDER_PASS_OPAQUE) m_OpaqueList.push_back(index);
    if (passMask & RENDER_PASS_TRANSPARENT) m_TransparentList.push_back(index);
    RENDER_ITEM* item = &m_Items[index];
    item->userData = userData;
    item->stencilRef = stencilRef;
    item->lightMask = 0xFFFF;
    return item;
}

// The flag outlasts the cleared effect: SetItemMaterial checks it, so a later material cannot make
// the record drawable again.
void RENDER_QUEUE::Refuse(RENDER_ITEM* item, const char* what) {
    Log("System| Render queue cant hold more %s, item not drawn", what);
    item->refused = true;
    item->effect = nullptr;
}

bool RENDER_QUEUE::SetItemGeometry(RENDER_ITEM* item, pg::VertexDeclaration* declaration, pg::IndexBuffer* indexBuffer,
                                   pg::VertexBuffer* vertexBuffer, uint32_t stride, uint32_t minVertexIndex,
                                   uint32_t vertexCount, uint32_t startIndex, uint32_t primitiveCount) {
    item->vertexDeclaration = declaration;
    item->indexBuffer = indexBuffer;
    item->vertexBuffer = vertexBuffer;
    item->stride = stride;
    // firstDrawCall has 16 bits, so 65535 is the last index a record can start at.
    if (m_DrawCalls.size() > 0xFFFF) {
        Refuse(item, "draw calls");
        return false;
    }
    item->firstDrawCall = uint16_t(m_DrawCalls.size());
    return AddDrawCall(item, minVertexIndex, vertexCount, startIndex, primitiveCount);
}

// Calls of two records must not interleave. If a record starts at 10 and has 2 calls, the array
// must hold exactly 12 entries here; one call added by another record makes it 13 and this record
// is refused.
bool RENDER_QUEUE::AddDrawCall(RENDER_ITEM* item, uint32_t minVertexIndex, uint32_t vertexCount, uint32_t startIndex,
                               uint32_t primitiveCount) {
    // The record's calls must stay consecutive and addressable from firstDrawCall.
    if (item->drawCallCount == 0xFFFF || m_DrawCalls.size() > 0xFFFF + size_t(item->drawCallCount) ||
        m_DrawCalls.size() != size_t(item->firstDrawCall) + item->drawCallCount) {
        Refuse(item, "draw calls");
        return false;
    }
    m_DrawCalls.push_back({0, 0, minVertexIndex, vertexCount, startIndex, primitiveCount});
    ++item->drawCallCount;
    return true;
}

bool RENDER_QUEUE::AddInstanceBatch(RENDER_ITEM* item, uint32_t stride, uint32_t instanceCount, uint32_t offset) {
    // The start index is taken at the first batch, not when the geometry is set, so other records
    // may add batches until then. After that the run must stay unbroken, as with draw calls.
    if (item->instanceBatchCount == 0) {
        if (m_InstanceBatches.size() > 0xFFFF) {
            Refuse(item, "instance batches");
            return false;
        }
        item->firstInstanceBatch = uint16_t(m_InstanceBatches.size());
    }
    if (item->instanceBatchCount == 0xFFFF ||
        m_InstanceBatches.size() != size_t(item->firstInstanceBatch) + item->instanceBatchCount) {
        Refuse(item, "instance batches");
        return false;
    }
    // The struct's order is stride, offset, count, while the parameters come as stride, count,
    // offset.
    m_InstanceBatches.push_back({stride, offset, instanceCount});
    ++item->instanceBatchCount;
    return true;
}

bool RENDER_QUEUE::SetItemWorldMatrix(RENDER_ITEM* item, const pm::Matrix& matrix) {
    if (m_MatrixCount > 0xFFFF) {
        Refuse(item, "matrices");
        return false;
    }
    item->vertexMode = VERTEX_MODE_WORLD_MATRIX;
    item->matrixCount = 1;
    item->firstMatrix = uint16_t(m_MatrixCount);
    if (m_MatrixCount >= m_Matrices.size()) m_Matrices.resize(m_Matrices.size() + 8);
    m_Matrices[m_MatrixCount++] = matrix;
    return true;
}

// Only the start of the run must fit 16 bits. A run of 100 from 65500 is accepted although it ends
// past 65535, because Render addresses it by start and count.
pm::Matrix* RENDER_QUEUE::AllocateBoneMatrices(RENDER_ITEM* item, uint32_t count) {
    if (count > 0xFF || m_MatrixCount > 0xFFFF) {
        Refuse(item, count > 0xFF ? "bones per item" : "matrices");
        return nullptr;
    }
    item->matrixCount = uint8_t(count);
    item->vertexMode = VERTEX_MODE_SKINNING;
    item->firstMatrix = uint16_t(m_MatrixCount);
    // Growing may move the storage, so the returned pointer is taken only afterwards.
    if (m_MatrixCount + count > m_Matrices.size()) m_Matrices.resize(m_MatrixCount + count);
    pm::Matrix* out = m_Matrices.data() + m_MatrixCount;
    m_MatrixCount += count;
    return out;
}

// With three lights in the list, mask 0x8005 counts 2: bits 0 and 2 match, bit 15 lies past the
// end. With twenty lights, 0xFFFF gives 15.
uint32_t RENDER_QUEUE::CountItemLights(const RENDER_ITEM* item) const {
    uint32_t n = 0;
    if (item->lightMask == 0xFFFF) {
        n = uint32_t(m_Lights.size());
    } else {
        for (uint32_t i = 0; i < 16 && i < m_Lights.size(); ++i)
            if (item->lightMask & (1u << i)) ++n;
    }
    return std::min(n, kMaxLights);
}

// Packs the flags into bits 0-11, the light count into 12-15, the vertex mode into 16-19, the
// level into 20 and that level's light mode from 21 up, where only its low 11 bits fit. Flags
// 0x005 with 3 lights at level 1 give 0x103005 before the two modes are added.
EFFECT_KEY RENDER_QUEUE::ComputeEffectKey(uint16_t materialFlags, const RENDER_QUEUE* queue, const RENDER_ITEM* item,
                                          uint8_t levelOfDetail) {
    uint32_t n = queue->CountItemLights(item);
    uint32_t level = levelOfDetail & 1;
    return (materialFlags & 0xFFFu) | ((n & 0xFu) << 12) | ((item->vertexMode & 0xFu) << 16) | (level << 20) |
           (uint32_t(queue->m_LightModes[level]) << 21);
}

// The key is computed once, here. Changing the item's lights, mask or vertex mode afterwards does
// not choose another variant, so call this again if they change.
void RENDER_QUEUE::SetItemMaterial(RENDER_ITEM* item, BASE_MATERIAL* material, uint32_t levelOfDetail) {
    if (item->refused || !material) return;
    EFFECT_KEY key = ComputeEffectKey(material->m_Flags, this, item, uint8_t(levelOfDetail));
    RESOURCES* resources = RESOURCES::GetInstance();
    item->effect = resources ? resources->GetEffect(material, material->m_EffectName.c_str(), &key) : nullptr;
    item->material = material;
}

void RENDER_QUEUE::AddLevelOfDetailCopy(const RENDER_ITEM& source, uint8_t passMask, uint32_t levelOfDetail) {
    // AddItem may reallocate m_Items, and source may be a reference into it.
    const RENDER_ITEM copy = source;  // the storage may move
    if (copy.refused || !copy.material) return;
    RENDER_ITEM* item = AddItem(passMask, copy.userData, copy.stencilRef);
    *item = copy;
    // The copy shares the source's draw calls, batches and matrices by index; only the effect is
    // looked up anew, for the other level.
    SetItemMaterial(item, copy.material, levelOfDetail);
}

// The light modes are cached because every effect key includes one of them. A null scene gives
// mode 0 for both levels.
void RENDER_QUEUE::SetScene(SCENE* scene) {
    m_Scene = scene;
    m_LightModes[0] = scene ? uint16_t(scene->GetLightMode(0)) : 0;
    m_LightModes[1] = scene ? uint16_t(scene->GetLightMode(1)) : 0;
}

// Layer comes first so that Render can stop at the first record above its range. The other keys
// bring equal device state together; their order by address has no meaning. Techniques compare by
// pointer, so equal names stored at different addresses form separate groups.
bool RENDER_QUEUE::ItemLess(const RENDER_ITEM& a, const RENDER_ITEM& b) {
    auto addr = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
    if (a.layer != b.layer) return a.layer < b.layer;
    if (a.effect != b.effect) return addr(a.effect) < addr(b.effect);
    if (a.technique != b.technique) return addr(a.technique) < addr(b.technique);
    if (a.vertexBuffer != b.vertexBuffer) return addr(a.vertexBuffer) < addr(b.vertexBuffer);
    // A key of its own: comparing declarations only under equal instance
    // buffers would not be a strict weak ordering.
    if (a.instanceBuffer != b.instanceBuffer) return addr(a.instanceBuffer) < addr(b.instanceBuffer);
    return addr(a.vertexDeclaration) < addr(b.vertexDeclaration);
}

void RENDER_QUEUE::Sort() {
    auto less = [this](uint32_t a, uint32_t b) { return ItemLess(m_Items[a], m_Items[b]); };
    // Stable: among equal keys the producers' order stands (the terrain adds its blocks nearest first).
    std::stable_sort(m_ZFillList.begin(), m_ZFillList.end(), less);
    std::stable_sort(m_OpaqueList.begin(), m_OpaqueList.end(), less);
    std::stable_sort(m_TransparentList.begin(), m_TransparentList.end(), less);
}

// The probe record makes the count follow the same rule as the effect key. Chosen lights are
// packed without gaps: mask 0x0005 puts light 0 in slot 0 and light 2 in slot 1. Lights past the
// sixteenth are reachable only through 0xFFFF.
void RENDER_QUEUE::WriteLights(EFFECT_VARIANT* variant, uint16_t mask) {
    RENDER_ITEM probe{};
    probe.lightMask = mask;
    uint32_t n = CountItemLights(&probe);
    EFFECT_VARIANT::ResolveLightArrayHandles("g_lights", 0, variant, n);
    uint32_t k = 0;
    for (uint32_t i = 0; i < m_Lights.size() && k < n; ++i)
        if (mask == 0xFFFF || (i < 16 && (mask & (1u << i)))) m_Lights[i]->SetEffectParameters(variant, 0, k++);
}

namespace {

// A stream source as last set in one Render call: set again only when it changes.
struct STREAM_BINDING {
    pg::VertexBuffer* buffer = nullptr;
    uint32_t offset = 0, stride = 0;
    // Forces the first Bind through even when its arguments equal the initial null and zeros,
    // since the device may hold another stream at that point.
    bool set = false;
    void Bind(pg::Device* device, uint32_t stream, pg::VertexBuffer* b, uint32_t o, uint32_t s) {
        if (set && buffer == b && offset == o && stride == s) return;
        device->SetStreamSource(stream, b, o, s);
        buffer = b;
        offset = o;
        stride = s;
        set = true;
    }
};

}  // namespace

// Walks the pass's sorted list and opens the effect once for each run of records with the same
// effect and technique, setting only device state that differs from the previous record. Device
// state is captured at the start and put back by finish, so the caller's state survives. A pass
// value other than depth or opaque draws the transparent list.
void RENDER_QUEUE::Render(uint32_t pass, CAMERA* camera, uint32_t anisotropy, int8_t minLayer, int8_t maxLayer) {
    if (!m_Device) m_Device = GetDevice();
    if (!m_Device) return;
    if (!m_StateBlock && pg::Failed(m_Device->CreateStateBlock(pg::SBT_ALL, &m_StateBlock))) {
        m_StateBlock = nullptr;
        return;
    }
    if (m_MeasureOverdraw && !m_OverdrawQueries) {
        m_OverdrawQueries.reset(new std::unique_ptr<OCCLUSION_QUERY>[kQueryCount]);
        for (uint32_t i = 0; i < kQueryCount; ++i) m_OverdrawQueries[i].reset(new OCCLUSION_QUERY(m_Device));
        m_FreeQueries.clear();
        for (uint32_t i = 0; i < kQueryCount; ++i) m_FreeQueries.push_back(i);
    }
    // The block is created once but captured on each call, because the caller's state may differ
    // from call to call.
    m_StateBlock->Capture();

    const std::vector<uint32_t>* list = &m_TransparentList;
    const char* defaultTechnique = "Color";
    OVERDRAW_RECORD* record = &m_TransparentOverdraw;
    if (pass == RENDER_PASS_ZFILL) {
        list = &m_ZFillList;
        defaultTechnique = "ZFill";
        // Without a record, the depth pass takes no part in the overdraw measurement.
        record = nullptr;
    } else if (pass == RENDER_PASS_OPAQUE) {
        list = &m_OpaqueList;
        record = &m_OpaqueOverdraw;
    }

    OCCLUSION_QUERY* query = nullptr;
    if (m_WarmUp) {
        if (m_WarmUpMeasured && record) {
            if (!m_WarmUpQuery) m_WarmUpQuery.reset(new OCCLUSION_QUERY(m_Device));
            query = m_WarmUpQuery.get();
            query->Begin();
        }
    } else if (m_MeasureOverdraw && record && record->complete) {
        // A new query starts only while the record is complete, so none are added as long as
        // earlier results are pending. The chosen index is replaced by the last one: from {4, 7,
        // 9} with 4 ready, the free list becomes {9, 7}.
        size_t k = 0;
        while (k < m_FreeQueries.size() && !m_OverdrawQueries[m_FreeQueries[k]]->IsReady()) ++k;
        if (k < m_FreeQueries.size()) {
            uint32_t index = m_FreeQueries[k];
            record->queries.push_back(index);
            m_FreeQueries[k] = m_FreeQueries.back();
            m_FreeQueries.pop_back();
            query = m_OverdrawQueries[index].get();
            query->Begin();
        } else {
            Log("System| No free overdraw occlusion queries!");
        }
    }
    // Every return from here on has to go through this, or the query stays open and the caller's
    // device state is lost.
    auto finish = [&]() {
        if (query) query->End();
        m_StateBlock->Apply();
    };

    // Shared parameters reach every effect of the pool through the default material effect.
    if (RESOURCES* resources = RESOURCES::GetInstance()) {
        uint32_t key = 0;
        EFFECT_VARIANT* shared = resources->GetEffect(nullptr, g_DefaultMaterialEffectName.c_str(), &key);
        if (shared) {
            if (camera) camera->SetEffectParameters(shared);
            if (m_Scene) m_Scene->SetEffectParameters(shared);
            const pg::DeviceParams& bb = m_Device->GetParams();
            // Size of one pixel as a fraction of the back buffer: a width of 1280 gives
            // 0.00078125. A zero dimension gives 0 instead of a division by zero.
            const float sizeInv[2] = {bb.width ? 1.0f / float(bb.width) : 0.0f, bb.height ? 1.0f / float(bb.height) : 0.0f};
            EFFECT_VARIANT::SetFloatArray(shared, 7, sizeInv, 2);
        }
    }
    // Zero leaves the samplers' current filters alone.
    if (anisotropy)
        for (uint32_t s = 0; s < 16; ++s) {
            m_Device->SetSamplerState(s, pg::SAMP_MINFILTER, pg::TEXF_ANISOTROPIC);
            m_Device->SetSamplerState(s, pg::SAMP_MAXANISOTROPY, anisotropy);
        }

    pg::VertexDeclaration* lastDeclaration = nullptr;
    pg::IndexBuffer* lastIndices = nullptr;
    STREAM_BINDING stream0, stream1;
    uint16_t lastMask = 0;
    // Starts null, while records reaching the light check have an effect, so the first one drawn
    // always writes its lights.
    EFFECT_VARIANT* lastLightEffect = nullptr;
    uint32_t passSrcBlend = pg::BLEND_ONE, passDestBlend = pg::BLEND_ZERO;
    // Read before the walk, because SetBlendMode may replace these values and records of blend
    // kind 0 need them back.
    m_Device->GetRenderState(pg::RS_SRCBLEND, &passSrcBlend);
    m_Device->GetRenderState(pg::RS_DESTBLEND, &passDestBlend);
    bool blendChanged = false;

    const size_t count = list->size();
    size_t i = 0;
    while (i < count) {
        const RENDER_ITEM& r = m_Items[(*list)[i]];
        if (!r.effect || r.refused || r.layer < minLayer) {
            ++i;
            continue;
        }
        // The list is sorted by layer, so nothing after this record can be in range.
        if (r.layer > maxLayer) break;
        const char* technique = r.technique ? r.technique : defaultTechnique;
        pg::Effect* fx = r.effect->m_Effect;
        pg::Handle h = fx ? fx->GetTechniqueByName(technique) : nullptr;
        if (!h || pg::Failed(fx->SetTechnique(h))) {
            Log("System| Technique %s not found, skipping dip", technique);
            ++i;
            continue;
        }
        uint32_t passes = 0;
        // The pass's own render states come back at End, so none reach the next group.
        if (pg::Failed(fx->Begin(&passes, pg::FX_DONOTSAVESHADERSTATE))) {
            finish();
            return;
        }
        // The anisotropic filter wins over the file's filters of the material's textures.
        fx->SetOwnSamplerAnisotropy(anisotropy);
        // The result is kept aside so that the anisotropy is reset to 0 before the failure check,
        // on both paths.
        const pg::Result begun = fx->BeginPass(0);
        fx->SetOwnSamplerAnisotropy(0);
        if (pg::Failed(begun)) {
            fx->End();
            finish();
            return;
        }
        bool endWalk = false;
        // The first step always accepts record i itself, so j ends above i and the outer loop
        // advances. Layer is not part of the group test: the last records of one layer and the
        // first of the next share a pass if effect and technique match. The lower layer bound
        // needs no new check, as layers only rise.
        size_t j = i;
        for (; j < count; ++j) {
            const RENDER_ITEM& q = m_Items[(*list)[j]];
            if (q.layer > maxLayer) {
                endWalk = true;
                break;
            }
            if (q.effect != r.effect || q.technique != r.technique) break;
            if (q.refused) continue;

            if (q.vertexDeclaration != lastDeclaration) {
                m_Device->SetVertexDeclaration(q.vertexDeclaration);
                lastDeclaration = q.vertexDeclaration;
            }
            if (q.indexBuffer != lastIndices) {
                m_Device->SetIndices(q.indexBuffer);
                lastIndices = q.indexBuffer;
            }
            // The range checks keep a record from reading matrices beyond those added this frame;
            // the vector may be longer, with old contents.
            if (q.vertexMode == VERTEX_MODE_WORLD_MATRIX && q.firstMatrix < m_MatrixCount) {
                if (pg::Handle world = TableHandle(q.effect, EPI_g_mWorld)) fx->SetMatrix(world, m_Matrices[q.firstMatrix]);
            } else if (q.vertexMode == VERTEX_MODE_SKINNING && size_t(q.firstMatrix) + q.matrixCount <= m_MatrixCount) {
                if (pg::Handle bones = TableHandle(q.effect, EPI_g_aBonesPalette))
                    fx->SetMatrixArray(bones, &m_Matrices[q.firstMatrix], q.matrixCount);
            }
            // A new effect has its own light array, even under the same mask.
            if (q.lightMask != lastMask || q.effect != lastLightEffect) {
                WriteLights(q.effect, q.lightMask);
                lastMask = q.lightMask;
                lastLightEffect = q.effect;
            }
            m_Device->SetRenderState(pg::RS_STENCILREF, q.stencilRef);
            if (q.material) {
                if (q.material->m_TwoSided) m_Device->SetRenderState(pg::RS_CULLMODE, pg::CULL_NONE);
                if (q.material->m_BlendMode != 0) {
                    SetBlendMode(q.material->m_BlendMode, m_Device);
                    blendChanged = true;
                } else if (blendChanged) {
                    // Blend kind 0 draws with the pass's own blend, not the last record's.
                    m_Device->SetRenderState(pg::RS_SRCBLEND, passSrcBlend);
                    m_Device->SetRenderState(pg::RS_DESTBLEND, passDestBlend);
                    blendChanged = false;
                }
                BASE_MATERIAL::ApplyParameters(q.material, q.effect, camera, q.userData, 0);
            }
            // Parameters changed inside an open pass reach the device only through this call, so
            // it follows the last setter and precedes the draws.
            fx->CommitChanges();

            // An instanced record draws its first draw call once per batch: batches of 100 and 40
            // instances cost two device calls.
            if (q.instanceBatchCount > 0) {
                if (q.drawCallCount > 0) {
                    const DRAW_CALL& d = m_DrawCalls[q.firstDrawCall];
                    stream0.Bind(m_Device, 0, q.vertexBuffer, d.streamOffset, q.stride);
                    for (uint32_t b = 0; b < q.instanceBatchCount; ++b) {
                        const INSTANCE_BATCH& batch = m_InstanceBatches[q.firstInstanceBatch + b];
                        // Stream 0 repeats the indexed geometry for each instance, while stream 1
                        // moves on by one element per instance.
                        m_Device->SetStreamSourceFreq(0, pg::STREAMSOURCE_INDEXEDDATA | batch.instanceCount);
                        m_Device->SetStreamSourceFreq(1, pg::STREAMSOURCE_INSTANCEDATA | 1u);
                        stream1.Bind(m_Device, 1, q.instanceBuffer, batch.offset, batch.stride);
                        m_Device->DrawIndexedPrimitive(pg::PT_TRIANGLELIST, int32_t(d.baseVertexIndex), d.minVertexIndex,
                                                       d.numVertices, d.startIndex, d.primitiveCount);
                    }
                    // The frequencies persist on the device, so they go back to 1 before a record
                    // without instances is drawn.
                    m_Device->SetStreamSourceFreq(0, 1);
                    m_Device->SetStreamSourceFreq(1, 1);
                }
            } else {
                for (uint32_t c = 0; c < q.drawCallCount; ++c) {
                    const DRAW_CALL& d = m_DrawCalls[q.firstDrawCall + c];
                    stream0.Bind(m_Device, 0, q.vertexBuffer, d.streamOffset, q.stride);
                    m_Device->DrawIndexedPrimitive(pg::PT_TRIANGLELIST, int32_t(d.baseVertexIndex), d.minVertexIndex,
                                                   d.numVertices, d.startIndex, d.primitiveCount);
                }
            }
            if (q.material) {
                BASE_MATERIAL::ApplyParameters(q.material, q.effect, camera, q.userData, 1);
                // Puts back the culling that a two-sided material switched off, so the next record
                // in the group does not inherit it.
                if (q.material->m_TwoSided) m_Device->SetRenderState(pg::RS_CULLMODE, pg::CULL_CCW);
            }
        }
        fx->EndPass();
        fx->End();
        i = j;
        if (endWalk) break;
    }
    finish();
}

// Adds up the record's queries, one for each measured Render call since the last completed round.
// If one is still pending, the queries and the old ratio stay until the next Clear tries again. At
// 1280 by 720, 1843200 counted pixels over 921600 give a ratio of 2. Clear ensures the queries and
// the device exist.
void RENDER_QUEUE::CompleteMeasurement(OVERDRAW_RECORD& record) {
    record.complete = true;
    uint64_t sum = 0;
    for (uint32_t index : record.queries) {
        OCCLUSION_QUERY* q = m_OverdrawQueries[index].get();
        sum += q->GetResult();
        if (!q->IsReady()) record.complete = false;
    }
    if (!record.complete) return;
    const pg::DeviceParams& bb = m_Device->GetParams();
    uint64_t pixels = uint64_t(bb.width) * bb.height;
    record.ratio = pixels ? float(double(sum) / double(pixels)) : 0.0f;
    // Indices return to the free list only once all results are in, so a pending query is not
    // handed out again.
    for (uint32_t index : record.queries) m_FreeQueries.push_back(index);
    record.queries.clear();
}

void RENDER_QUEUE::Clear() {
    m_ZFillList.clear();
    m_OpaqueList.clear();
    m_TransparentList.clear();
    m_DrawCalls.clear();
    m_InstanceBatches.clear();
    // Only the records used this frame need blanking; those beyond m_ItemCount are blank already.
    // Matrices are not blanked, since each one is overwritten when it is handed out again.
    std::fill(m_Items.begin(), m_Items.begin() + m_ItemCount, RENDER_ITEM{});
    m_ItemCount = 0;
    m_MatrixCount = 0;
    m_Scene = nullptr;
    m_LightModes[0] = m_LightModes[1] = 0;
    m_Lights.clear();
    if (m_MeasureOverdraw && m_OverdrawQueries && m_Device) {
        CompleteMeasurement(m_TransparentOverdraw);
        CompleteMeasurement(m_OpaqueOverdraw);
    }
}

}  // namespace gravik
