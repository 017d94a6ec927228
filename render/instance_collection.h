// Many copies of one mesh drawn with hardware instancing: a vertex buffer of
// per-instance records (stream 1) and one instanced render record per mesh
// subset each frame.
#pragma once

#include <cstdint>

#include "engine/object.h"

namespace pg {
class Device;
class VertexBuffer;
class VertexDeclaration;
}  // namespace pg

namespace gravik {

class XMESH;
class RENDER_QUEUE;

// The declaration of a mesh stream plus an instance stream that collections
// take by default; the terrain code creates it with the device. Null until then.
extern pg::VertexDeclaration* g_InstancingVertexDeclaration;

class INSTANCE_COLLECTION_BASE : public VIDEOMEMORY_OBJECT {
public:
    // Default declaration, 20-byte records, no buffer yet. A null device: the application's.
    explicit INSTANCE_COLLECTION_BASE(XMESH* mesh, pg::Device* device = nullptr);
    // count records of stride bytes copied into a new buffer of that capacity.
    INSTANCE_COLLECTION_BASE(XMESH* mesh, pg::VertexDeclaration* declaration, uint32_t stride, const void* records,
                             uint32_t count, pg::Device* device = nullptr);
    ~INSTANCE_COLLECTION_BASE() override;

    // A new, empty buffer; the count is clamped to the new capacity.
    int32_t ResizeInstanceBuffer(uint32_t capacity);
    int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) override;
    void OnLostDevice() override;

    // Record access for the owner that fills the buffer.
    void* LockRecords();
    // Sets the count (at most the capacity) and unlocks.
    void UnlockRecords(uint32_t count);
    // False when the buffer is full.
    bool AppendRecord(const void* record);
    bool SetRecord(uint32_t index, const void* record);
    void ClearRecords() { m_InstanceCount = 0; }

    static void AddToRenderQueue(RENDER_QUEUE* queue, INSTANCE_COLLECTION_BASE* collection, uint32_t levelOfDetail,
                                 int8_t layer);

    XMESH* m_Mesh;
    pg::VertexDeclaration* m_VertexDeclaration;
    pg::VertexBuffer* m_InstanceBuffer = nullptr;
    uint32_t m_InstanceCount = 0;
    uint32_t m_Capacity = 0;
    uint32_t m_InstanceStride = 20;
    uint32_t m_Pool;
    uint32_t m_Usage;
    uint32_t m_LockFlags = 0;
    uint32_t m_UserData = 0;

private:
    pg::Device* m_Device;
};

}  // namespace gravik
