/*
 * Hands out fixed-size blocks from two CPU arrays and mirrors them into device buffers. Add and
 * Free touch only the CPU copy and note the block in m_Dirty; Update must run before a draw to
 * carry those blocks over through Upload. m_High ties it together: each block below it is either
 * in use or listed in m_Free, and after Free the block just under it is in use.
 */
#include "render/index_buffer_pool.h"

#include <algorithm>
#include <cstring>

#include "engine/log.h"
#include "platform/gfx/device.h"

namespace gravik {

INDEX_BUFFER_POOL::INDEX_BUFFER_POOL(uint32_t vertexStride, uint32_t blockVertices, uint32_t blockIndices)
    : m_Stride(vertexStride), m_BlockVertices(blockVertices), m_BlockIndices(blockIndices) {}

INDEX_BUFFER_POOL::~INDEX_BUFFER_POOL() { ReleaseBuffers(); }

void INDEX_BUFFER_POOL::ReleaseBuffers() {
    if (m_VB) m_VB->Release();
    if (m_IB) m_IB->Release();
    m_VB = nullptr;
    m_IB = nullptr;
    m_Capacity = 0;
}

uint32_t INDEX_BUFFER_POOL::Add(const FILL& fill) {
    if (m_BlockVertices == 0 || m_BlockIndices == 0 || m_Stride == 0) return kNoBlock;
    uint32_t block;
    // The set is ordered, so the lowest hole is filled first, which lets m_High fall sooner when
    // high blocks are freed.
    if (!m_Free.empty()) {
        block = *m_Free.begin();
        m_Free.erase(m_Free.begin());
    } else {
        block = m_High++;
    }
    // The arrays grow but never shrink, so a block number handed out again finds its storage.
    // Growing may move them, which invalidates pointers taken earlier from BlockVertices or
    // BlockIndices.
    if (m_InUse.size() <= block) {
        m_InUse.resize(block + 1, false);
        m_Vertices.resize(size_t(block + 1) * m_BlockVertices * m_Stride);
        m_Indices.resize(size_t(block + 1) * m_BlockIndices);
    }
    // With 4 vertices per block, block 3 starts at vertex 12, so its indices must run from 12 to
    // 15.
    const uint32_t first = block * m_BlockVertices;
    fill(&m_Vertices[size_t(first) * m_Stride], &m_Indices[size_t(block) * m_BlockIndices], first);
    m_InUse[block] = true;
    ++m_Used;
    m_Dirty.insert(block);
    return block;
}

void INDEX_BUFFER_POOL::Free(uint32_t block) {
    // This also catches kNoBlock and a second Free of the same block.
    if (block >= m_High || !m_InUse[block]) return;
    m_InUse[block] = false;
    --m_Used;
    uint32_t* indices = &m_Indices[size_t(block) * m_BlockIndices];
    std::fill(indices, indices + m_BlockIndices, block * m_BlockVertices);
    m_Free.insert(block);
    m_Dirty.insert(block);
    // The draw stops at the highest block in use.
    while (m_High > 0 && !m_InUse[m_High - 1]) {
        // Neither set may hold a block at or above m_High. With blocks 0 to 3 and 2 already free,
        // freeing 3 brings m_High down to 2.
        --m_High;
        m_Free.erase(m_High);
        m_Dirty.erase(m_High);
    }
}

bool INDEX_BUFFER_POOL::Upload(uint32_t first, uint32_t count) {
    const uint32_t vBytes = m_BlockVertices * m_Stride, iBytes = m_BlockIndices * 4;
    void* data = nullptr;
    if (pg::Failed(m_VB->Lock(first * vBytes, count * vBytes, &data, 0)) || !data) return false;
    std::memcpy(data, &m_Vertices[size_t(first) * vBytes], size_t(count) * vBytes);
    m_VB->Unlock();
    data = nullptr;
    if (pg::Failed(m_IB->Lock(first * iBytes, count * iBytes, &data, 0)) || !data) return false;
    std::memcpy(data, &m_Indices[size_t(first) * m_BlockIndices], size_t(count) * iBytes);
    m_IB->Unlock();
    return true;
}

void INDEX_BUFFER_POOL::Update(pg::Device* device) {
    if (!device || m_High == 0) return;
    if (m_High > m_Capacity) {
        ReleaseBuffers();
        // Capacity doubles from 16, so 40 blocks get room for 64 and the next few Adds need no new
        // buffers.
        uint32_t capacity = 16;
        while (capacity < m_High) capacity *= 2;
        if (pg::Failed(device->CreateVertexBuffer(capacity * m_BlockVertices * m_Stride, pg::USAGE_WRITEONLY,
                                                  pg::POOL_MANAGED, &m_VB)) ||
            pg::Failed(device->CreateIndexBuffer(capacity * m_BlockIndices * 4, pg::USAGE_WRITEONLY, pg::FMT_INDEX32,
                                                 pg::POOL_MANAGED, &m_IB))) {
            Log("Render| Cant create geometry pool buffers for %d blocks", int(capacity));
            ReleaseBuffers();
            return;
        }
        m_Capacity = capacity;
        m_Dirty.clear();
        if (!Upload(0, m_High)) Log("Render| Cant fill geometry pool buffers");
        return;
    }
    // Runs of neighbouring blocks go up in one lock.
    for (auto it = m_Dirty.begin(); it != m_Dirty.end();) {
        const uint32_t first = *it;
        uint32_t count = 1;
        for (++it; it != m_Dirty.end() && *it == first + count; ++it) ++count;
        // Dirty blocks 2, 3, 4 and 7 become Upload(2, 3) and Upload(7, 1).
        if (first < m_High) Upload(first, std::min(count, m_High - first));
    }
    m_Dirty.clear();
}

}  // namespace gravik
