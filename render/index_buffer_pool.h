// A geometry pool: equal blocks of vertices and indices that come and go
// while the rest stay put, kept in one vertex and one index buffer so every
// block in use is drawn with one call. Blocks are written on the CPU at once
// and reach the device at the next Update, only the changed ones; a free
// block's indices are all the block's first vertex, so it draws nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace pg {
class Device;
class VertexBuffer;
class IndexBuffer;
}  // namespace pg

namespace gravik {

class INDEX_BUFFER_POOL {
public:
    static constexpr uint32_t kNoBlock = 0xFFFFFFFF;
    // Writes one block: its vertex bytes, its indices (already offset by the
    // block's first vertex is the filler's job) and that first vertex.
    using FILL = std::function<void(uint8_t* vertices, uint32_t* indices, uint32_t firstVertex)>;

    INDEX_BUFFER_POOL(uint32_t vertexStride, uint32_t blockVertices, uint32_t blockIndices);
    ~INDEX_BUFFER_POOL();
    INDEX_BUFFER_POOL(const INDEX_BUFFER_POOL&) = delete;
    INDEX_BUFFER_POOL& operator=(const INDEX_BUFFER_POOL&) = delete;

    // The lowest free block, filled; kNoBlock for a pool of empty blocks.
    uint32_t Add(const FILL& fill);
    void Free(uint32_t block);
    // Brings the device buffers up to date (made again only when they must grow).
    void Update(pg::Device* device);

    uint32_t GetBlockCount() const { return m_Used; }
    // Blocks up to the highest in use: what a draw covers.
    uint32_t GetDrawnBlocks() const { return m_High; }
    uint32_t GetBlockVertices() const { return m_BlockVertices; }
    uint32_t GetBlockIndices() const { return m_BlockIndices; }
    uint32_t GetStride() const { return m_Stride; }
    const uint8_t* BlockVertices(uint32_t block) const { return &m_Vertices[size_t(block) * m_BlockVertices * m_Stride]; }
    const uint32_t* BlockIndices(uint32_t block) const { return &m_Indices[size_t(block) * m_BlockIndices]; }
    pg::VertexBuffer* GetVertexBuffer() const { return m_VB; }
    pg::IndexBuffer* GetIndexBuffer() const { return m_IB; }

private:
    void ReleaseBuffers();
    bool Upload(uint32_t first, uint32_t count);

    uint32_t m_Stride, m_BlockVertices, m_BlockIndices;
    std::vector<uint8_t> m_Vertices;
    std::vector<uint32_t> m_Indices;
    std::vector<bool> m_InUse;
    std::set<uint32_t> m_Free;   // below m_High
    std::set<uint32_t> m_Dirty;  // blocks to upload
    uint32_t m_Used = 0, m_High = 0;
    uint32_t m_Capacity = 0;     // blocks the device buffers hold
    pg::VertexBuffer* m_VB = nullptr;
    pg::IndexBuffer* m_IB = nullptr;
};

}  // namespace gravik
