// Many small pieces of geometry in one shared vertex buffer and one shared
// 16-bit index buffer. Requests and frees take effect together in Update,
// which grows the buffers, closes the gaps of freed index blocks and lets
// each requester write straight into the locked buffers.
#pragma once

#include <cstdint>
#include <list>
#include <map>

namespace pg {
class Device;
class VertexBuffer;
class IndexBuffer;
}  // namespace pg

namespace gravik {

struct GEOMETRY_RANGE {
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
};

struct GEOMETRY_BLOCK {
    uint32_t indexOffset = 0;
    uint32_t indexCount = 0;
    bool freed = false;
    // A block of a request without vertices owns no range.
    bool hasRange = false;
    std::map<uint32_t, GEOMETRY_RANGE>::iterator range;
};

// Writes the piece's vertices and indices; indices address the shared
// buffer, so they start at firstVertex.
using GEOMETRY_FILL_FUNCTION = void (*)(void* vertices, uint16_t* indices, uint32_t firstVertex, uintptr_t userData);

struct GEOMETRY_REQUEST {
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    GEOMETRY_FILL_FUNCTION fill = nullptr;
    uintptr_t userData = 0;
    // Receives the block, or null when the request could not be placed.
    GEOMETRY_BLOCK** handle = nullptr;
};

class GEOMETRY_POOL {
public:
    // 16-bit indices reach this many vertices of the shared buffer.
    static constexpr uint32_t kMaxVertices = 65536;

    // A null device: the application's device.
    GEOMETRY_POOL(pg::Device* device, uint32_t vertexStride);
    ~GEOMETRY_POOL();
    GEOMETRY_POOL(const GEOMETRY_POOL&) = delete;
    GEOMETRY_POOL& operator=(const GEOMETRY_POOL&) = delete;

    void AddRequest(const GEOMETRY_REQUEST& request);
    void Free(GEOMETRY_BLOCK* block);
    void Update();

    uint32_t GetVertexSpan() const;
    bool HasBlocks() const { return !m_IndexBlocks.empty(); }
    uint32_t GetIndexEnd() const;
    uint32_t GetFirstVertex() const { return m_VertexRanges.empty() ? 0 : m_VertexRanges.begin()->first; }

    pg::VertexBuffer* m_VertexBuffer = nullptr;
    pg::IndexBuffer* m_IndexBuffer = nullptr;
    uint32_t m_VertexStride;
    uint32_t m_IndexSize = 2;
    uint32_t m_VertexCapacity = 0;
    uint32_t m_IndexCapacity = 0;
    std::list<GEOMETRY_BLOCK> m_IndexBlocks;
    std::map<uint32_t, GEOMETRY_RANGE> m_VertexRanges;
    std::list<GEOMETRY_REQUEST> m_Pending;
    uint32_t m_PendingVertices = 0;
    uint32_t m_PendingIndices = 0;
    uint32_t m_FreedIndices = 0;

private:
    bool GrowVertexBuffer(uint32_t capacity);
    pg::Device* m_Device;
};

}  // namespace gravik
