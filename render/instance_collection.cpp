/*
 * Ties a mesh, a vertex declaration and a device buffer of fixed-size records together and turns
 * them into instanced draw items. The records live only in the device buffer, so making a new
 * buffer loses them. m_Capacity outlives the buffer, which lets OnResetDevice make one of the same
 * size again. AddToRenderQueue reads the mesh and the record count afresh on each call, so nothing
 * has to be registered beforehand.
 */
#include "render/instance_collection.h"

#include <algorithm>
#include <cstring>

#include "engine/gravik.h"
#include "engine/resources.h"
#include "engine/xmesh.h"
#include "platform/gfx/device.h"
#include "render/material.h"
#include "render/render_queue.h"

namespace gravik {

pg::VertexDeclaration* g_InstancingVertexDeclaration = nullptr;

// The global declaration is read once, here: a collection built while it is null keeps a null
// declaration. The mesh and declaration are referenced until the destructor; the device is held
// without a reference.
INSTANCE_COLLECTION_BASE::INSTANCE_COLLECTION_BASE(XMESH* mesh, pg::Device* device)
    : m_Mesh(mesh), m_VertexDeclaration(g_InstancingVertexDeclaration), m_Pool(pg::POOL_MANAGED),
      m_Usage(pg::USAGE_WRITEONLY), m_Device(device ? device : GetDevice()) {
    if (m_Mesh) m_Mesh->AddRef();
    if (m_VertexDeclaration) m_VertexDeclaration->AddRef();
}

INSTANCE_COLLECTION_BASE::INSTANCE_COLLECTION_BASE(XMESH* mesh, pg::VertexDeclaration* declaration, uint32_t stride,
                                                   const void* records, uint32_t count, pg::Device* device)
    : m_Mesh(mesh), m_VertexDeclaration(declaration), m_InstanceStride(stride), m_Pool(pg::POOL_MANAGED),
      m_Usage(pg::USAGE_WRITEONLY), m_Device(device ? device : GetDevice()) {
    if (m_Mesh) m_Mesh->AddRef();
    if (m_VertexDeclaration) m_VertexDeclaration->AddRef();
    // A resize to zero succeeds without making a buffer, hence the separate test of count.
    // UnlockRecords then sets the count, so the collection is ready to draw.
    if (pg::Succeeded(ResizeInstanceBuffer(count)) && count && records) {
        if (void* p = LockRecords()) {
            memcpy(p, records, size_t(count) * stride);
            UnlockRecords(count);
        }
    }
}

INSTANCE_COLLECTION_BASE::~INSTANCE_COLLECTION_BASE() {
    if (m_Mesh) m_Mesh->Release();
    if (m_InstanceBuffer) m_InstanceBuffer->Release();
    if (m_VertexDeclaration) m_VertexDeclaration->Release();
}

// The capacity is stored before creation is tried, so after a failure OnResetDevice can try again
// with the same size. At the default stride, 100 records take 2000 bytes.
int32_t INSTANCE_COLLECTION_BASE::ResizeInstanceBuffer(uint32_t capacity) {
    if (m_InstanceBuffer) m_InstanceBuffer->Release();
    m_InstanceBuffer = nullptr;
    m_Capacity = capacity;
    // The records are gone; a count past the new end would draw what the buffer does not hold.
    m_InstanceCount = std::min(m_InstanceCount, capacity);
    if (capacity == 0) return pg::kOk;
    if (!m_Device) return pg::kInvalidCall;
    pg::Result r = m_Device->CreateVertexBuffer(m_InstanceStride * capacity, m_Usage, pg::Pool(m_Pool), &m_InstanceBuffer);
    if (pg::Failed(r)) m_InstanceBuffer = nullptr;
    return r;
}

int32_t INSTANCE_COLLECTION_BASE::OnResetDevice(DEVICE* device, const papp::BackBufferDesc&) {
    if (device) m_Device = device;
    // A buffer still present outlived the reset and keeps its records; only one dropped by
    // OnLostDevice, or never created, is made here.
    if (m_InstanceBuffer) return pg::kOk;
    return ResizeInstanceBuffer(m_Capacity);
}

void INSTANCE_COLLECTION_BASE::OnLostDevice() {
    if (m_Pool == pg::POOL_DEFAULT && m_InstanceBuffer) {
        m_InstanceBuffer->Release();
        m_InstanceBuffer = nullptr;
    }
}

// Locks the whole capacity, not just the records in use. A non-null result must be followed by
// UnlockRecords; after null nothing is locked.
void* INSTANCE_COLLECTION_BASE::LockRecords() {
    void* p = nullptr;
    if (!m_InstanceBuffer || pg::Failed(m_InstanceBuffer->Lock(0, m_Capacity * m_InstanceStride, &p, m_LockFlags)))
        return nullptr;
    return p;
}

void INSTANCE_COLLECTION_BASE::UnlockRecords(uint32_t count) {
    m_InstanceCount = std::min(count, m_Capacity);
    if (m_InstanceBuffer) m_InstanceBuffer->Unlock();
}

// Leaves m_InstanceCount alone, so a record written at or past the count is stored but not drawn
// until the count covers it.
bool INSTANCE_COLLECTION_BASE::SetRecord(uint32_t index, const void* record) {
    void* p = nullptr;
    if (!m_InstanceBuffer || index >= m_Capacity ||
        pg::Failed(m_InstanceBuffer->Lock(index * m_InstanceStride, m_InstanceStride, &p, m_LockFlags)))
        return false;
    memcpy(p, record, m_InstanceStride);
    m_InstanceBuffer->Unlock();
    return true;
}

bool INSTANCE_COLLECTION_BASE::AppendRecord(const void* record) {
    // The count moves only after the write succeeded, so a failed lock never exposes an unwritten
    // record.
    if (m_InstanceCount >= m_Capacity || !SetRecord(m_InstanceCount, record)) return false;
    ++m_InstanceCount;
    return true;
}

// Adds one item for each attribute range that has a material, all sharing the same instance
// buffer. During warm-up the instance count is raised to at least 1: 0 becomes 1, while 12 stays
// 12. A collection without a buffer is still skipped.
void INSTANCE_COLLECTION_BASE::AddToRenderQueue(RENDER_QUEUE* queue, INSTANCE_COLLECTION_BASE* c,
                                                uint32_t levelOfDetail, int8_t layer) {
    // Behind the intro an empty collection still draws what one instance of it would.
    const uint32_t instances = queue && queue->m_WarmUp ? std::max(c ? c->m_InstanceCount : 0u, 1u)
                                                        : (c ? c->m_InstanceCount : 0u);
    if (!c || !c->m_InstanceBuffer || instances == 0 || c->m_Capacity == 0 || !c->m_Mesh) return;
    RESOURCES* resources = RESOURCES::GetInstance();
    for (MESH_CONTAINER* container : c->m_Mesh->m_MeshContainers) {
        if (!container || !container->m_pMesh) continue;
        pmesh::Mesh* mesh = container->m_pMesh.get();
        pg::VertexBuffer* vertices = mesh->GetVertexBuffer(c->m_Device);
        pg::IndexBuffer* indices = mesh->GetIndexBuffer(c->m_Device);
        if (!vertices || !indices) continue;
        for (const pmesh::AttributeRange& range : container->m_AttributeTable) {
            MODEL_MATERIAL* material =
                range.attribId < container->m_pMaterials.size() ? container->m_pMaterials[range.attribId] : nullptr;
            if (!material) continue;
            // An opaque material is drawn in both the depth fill and the opaque pass; any blending
            // moves it to the transparent pass alone.
            uint8_t passes = material->m_BlendMode != 0 ? RENDER_PASS_TRANSPARENT : RENDER_PASS_ZFILL | RENDER_PASS_OPAQUE;
            RENDER_ITEM* item = queue->AddItem(passes, c->m_UserData, 0);
            // Ranges count triangles while the item wants a first index, so face 10 starts at
            // index 30.
            queue->SetItemGeometry(item, c->m_VertexDeclaration, indices, vertices, mesh->GetNumBytesPerVertex(),
                                   range.vertexStart, range.vertexCount, range.faceStart * 3, range.faceCount);
            item->instanceBuffer = c->m_InstanceBuffer;
            item->vertexMode = VERTEX_MODE_INSTANCING;
            queue->AddInstanceBatch(item, c->m_InstanceStride, instances, 0);
            item->layer = layer;
            // A refused item gets neither effect nor material, and the lookup is skipped.
            if (item->refused) continue;
            // The item is an input to the key, so its geometry, instance buffer and vertex mode
            // have to be set by now. The level of detail is cut to 8 bits.
            EFFECT_KEY key = RENDER_QUEUE::ComputeEffectKey(material->m_Flags, queue, item, uint8_t(levelOfDetail));
            item->effect = resources ? resources->GetEffect(material, material->m_EffectName.c_str(), &key) : nullptr;
            item->material = material;
        }
    }
}

}  // namespace gravik
