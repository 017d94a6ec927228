/*
 * Places queued geometry in shared buffers and packs the index buffer when blocks are freed.
 * AddRequest and Free only record work; Update finds room for vertices, grows the buffers, moves
 * the surviving indices down, appends the new blocks and calls the fill functions on locked
 * memory. Vertices keep their positions for life, because the stored indices address them
 * absolutely, so freed vertex ranges become holes for later requests. Blocks live in a std::list,
 * which keeps handed-out pointers valid until their own block is erased.
 */
#include "render/geometry_pool.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/gravik.h"
#include "engine/log.h"
#include "platform/gfx/device.h"

namespace gravik {

GEOMETRY_POOL::GEOMETRY_POOL(pg::Device* device, uint32_t vertexStride)
    : m_VertexStride(vertexStride), m_Device(device ? device : GetDevice()) {}

GEOMETRY_POOL::~GEOMETRY_POOL() {
    if (m_VertexBuffer) m_VertexBuffer->Release();
    if (m_IndexBuffer) m_IndexBuffer->Release();
}

// The request is copied, but its handle is written only in Update, so the place it points to has
// to live until then.
void GEOMETRY_POOL::AddRequest(const GEOMETRY_REQUEST& request) {
    m_Pending.push_back(request);
    m_PendingVertices += request.vertexCount;
    m_PendingIndices += request.indexCount;
}

// Only marks the block; the next successful Update erases it, after which the pointer is dangling.
// Freeing twice before that counts once.
void GEOMETRY_POOL::Free(GEOMETRY_BLOCK* block) {
    if (!block || block->freed) return;
    block->freed = true;
    m_FreedIndices += block->indexCount;
}

uint32_t GEOMETRY_POOL::GetIndexEnd() const {
    if (m_IndexBlocks.empty()) return 0;
    return m_IndexBlocks.back().indexOffset + m_IndexBlocks.back().indexCount;
}

// The map is ordered by first vertex and ranges do not overlap, so the last one ends highest.
// Holes count too: ranges 100..149 and 300..319 span 220.
uint32_t GEOMETRY_POOL::GetVertexSpan() const {
    if (m_VertexRanges.empty()) return 0;
    const GEOMETRY_RANGE& last = m_VertexRanges.rbegin()->second;
    return last.firstVertex + last.vertexCount - m_VertexRanges.begin()->first;
}

// The new buffer is created first, so a failure leaves the old one in use. Contents keep their
// offsets, as indices and ranges refer to them.
bool GEOMETRY_POOL::GrowVertexBuffer(uint32_t capacity) {
    pg::VertexBuffer* grown = nullptr;
    if (!m_Device || pg::Failed(m_Device->CreateVertexBuffer(capacity * m_VertexStride, 0, pg::POOL_MANAGED, &grown))) {
        Log("GeometryPool| Cant create vertex buffer of %u vertices", capacity);
        return false;
    }
    if (m_VertexBuffer) {
        void* from = nullptr;
        void* to = nullptr;
        uint32_t bytes = m_VertexCapacity * m_VertexStride;
        if (bytes && pg::Succeeded(m_VertexBuffer->Lock(0, bytes, &from, pg::LOCK_READONLY)) &&
            pg::Succeeded(grown->Lock(0, bytes, &to, 0))) {
            memcpy(to, from, bytes);
            grown->Unlock();
        }
        if (bytes) m_VertexBuffer->Unlock();
        m_VertexBuffer->Release();
    }
    m_VertexBuffer = grown;
    m_VertexCapacity = capacity;
    return true;
}

namespace {

// Largest gap before or between the occupied ranges and after the last one,
// the later one on equal size; gaps end at limit. Returns (position, size).
std::pair<uint32_t, uint32_t> LargestGap(const std::map<uint32_t, uint32_t>& occupied, uint64_t tailEnd,
                                         uint64_t limit) {
    // Computed in 64 bits so that first + count cannot wrap. With 0..99 and 150..199 occupied and
    // a tail end of 260, the gaps are 0, 50 and 60, giving (200, 60).
    uint64_t h = 0, best = 0, bestPos = 0;
    bool found = false;
    for (const auto& [first, count] : occupied) {
        uint64_t end = std::min<uint64_t>(first, limit);
        uint64_t gap = end > h ? end - h : 0;
        if (!found || gap >= best) {
            best = gap;
            bestPos = h;
            found = true;
        }
        h = std::max<uint64_t>(h, uint64_t(first) + count);
    }
    uint64_t tail = std::min(tailEnd, limit);
    tail = tail > h ? tail - h : 0;
    if (!found || tail >= best) {
        best = tail;
        bestPos = h;
    }
    return {uint32_t(std::min<uint64_t>(bestPos, UINT32_MAX)), uint32_t(best)};
}

}  // namespace

void GEOMETRY_POOL::Update() {
    if (m_PendingVertices == 0 && m_PendingIndices == 0 && m_FreedIndices == 0) return;

    // Where each request's vertices go; refused requests get no block.
    const size_t n = m_Pending.size();
    std::vector<uint32_t> place(n, 0);
    std::vector<bool> accepted(n, true);
    const uint32_t t = m_PendingVertices;
    uint32_t capacity = m_VertexCapacity;
    uint32_t lockFirst = 0, lockEnd = 0;
    if (t > 0) {
        std::map<uint32_t, uint32_t> occupied;
        // Ranges of blocks freed since the last Update are still listed here and count as
        // occupied; their space can be reused from the next Update on.
        for (const auto& [first, range] : m_VertexRanges) occupied[first] = range.vertexCount;
        auto [pos, gap] = LargestGap(occupied, m_VertexCapacity, UINT64_MAX);
        uint32_t h = occupied.empty() ? 0 : occupied.rbegin()->first + occupied.rbegin()->second;
        // No gap holds all requests together, so they go after the last range and the buffer grows
        // if needed: ranges ending at 900 and 150 new vertices end at 1050.
        if (gap < t) pos = h;
        if (uint64_t(pos) + t <= kMaxVertices) {
            uint32_t cursor = pos;
            for (size_t i = 0; auto& r : m_Pending) {
                place[i++] = cursor;
                cursor += r.vertexCount;
            }
            lockFirst = pos;
            lockEnd = pos + t;
        } else {
            // Together they would reach past what 16-bit indices address:
            // place each piece on its own below the limit, refuse what does not fit.
            lockFirst = kMaxVertices;
            for (size_t i = 0; auto& r : m_Pending) {
                if (r.vertexCount > 0) {
                    auto [p, size] = LargestGap(occupied, kMaxVertices, kMaxVertices);
                    if (size >= r.vertexCount) {
                        place[i] = p;
                        // Marked at once, so the next request in this loop sees the space as
                        // taken.
                        occupied[p] = r.vertexCount;
                        lockFirst = std::min(lockFirst, p);
                        lockEnd = std::max(lockEnd, p + r.vertexCount);
                    } else {
                        accepted[i] = false;
                        Log("GeometryPool| Cant place %u vertices below vertex 65536", r.vertexCount);
                    }
                }
                ++i;
            }
            if (lockEnd == 0) lockFirst = 0;
            for (size_t i = 0; auto& r : m_Pending) {
                // A piece without vertices still needs a position inside the locked span, since
                // its vertex pointer is computed relative to lockFirst.
                if (r.vertexCount == 0) place[i] = lockFirst;
                ++i;
            }
        }
        capacity = std::max(capacity, lockEnd);
    }

    uint32_t acceptedIndices = 0;
    for (size_t i = 0; auto& r : m_Pending)
        if (accepted[i++]) acceptedIndices += r.indexCount;

    const uint32_t a = GetIndexEnd();
    // The index count after packing and appending: 100 in use, 30 accepted and 20 freed give 110.
    // Growth happens only when this exceeds the capacity, which is at least a, so the copy of a
    // indices below fits.
    const uint32_t d = a + acceptedIndices - m_FreedIndices;
    if (m_IndexCapacity < d) {
        pg::IndexBuffer* grown = nullptr;
        if (!m_Device || pg::Failed(m_Device->CreateIndexBuffer(d * m_IndexSize, 0, pg::FMT_INDEX16,
                                                               pg::POOL_MANAGED, &grown))) {
            Log("GeometryPool| Cant create index buffer of %u indices", d);
            return;
        }
        if (m_IndexBuffer) {
            void* from = nullptr;
            void* to = nullptr;
            if (a && pg::Succeeded(m_IndexBuffer->Lock(0, a * m_IndexSize, &from, pg::LOCK_READONLY))) {
                if (pg::Succeeded(grown->Lock(0, a * m_IndexSize, &to, 0))) {
                    memcpy(to, from, a * m_IndexSize);
                    grown->Unlock();
                }
                m_IndexBuffer->Unlock();
            }
            m_IndexBuffer->Release();
        }
        m_IndexBuffer = grown;
        m_IndexCapacity = d;
    }
    // Both buffers grow before any block or range changes, so a failure returns with requests and
    // frees still queued for the next Update.
    if (capacity > m_VertexCapacity && !GrowVertexBuffer(capacity)) return;

    auto firstFreed = std::find_if(m_IndexBlocks.begin(), m_IndexBlocks.end(), [](const GEOMETRY_BLOCK& b) { return b.freed; });
    const uint32_t c = firstFreed != m_IndexBlocks.end() ? firstFreed->indexOffset : a;
    // Packing reads up to the old end a, even when the new end d is lower, so the lock covers the
    // larger of the two.
    const uint32_t high = std::max(a, d);
    uint16_t* locked = nullptr;
    if (c < high && m_IndexBuffer) {
        void* p = nullptr;
        if (pg::Succeeded(m_IndexBuffer->Lock(c * m_IndexSize, (high - c) * m_IndexSize, &p, 0)))
            locked = static_cast<uint16_t*>(p);
    }
    auto indexAt = [&](uint32_t i) { return locked ? locked + (i - c) : nullptr; };

    // Neighbouring survivors are moved as one run, and memmove allows overlap. With 6 freed, 10
    // kept, 4 freed and 5 kept, the ten go from 6 to 0 and the five from 20 to 10. The index
    // values stay, as no vertex moves.
    if (m_FreedIndices > 0) {
        uint32_t removed = 0, p = c, runOld = 0, runLength = 0;
        auto flush = [&]() {
            if (runLength && locked) memmove(indexAt(p), indexAt(runOld), runLength * sizeof(uint16_t));
            p += runLength;
            runLength = 0;
        };
        for (auto it = firstFreed; it != m_IndexBlocks.end();) {
            if (it->freed) {
                flush();
                removed += it->indexCount;
                if (it->hasRange) m_VertexRanges.erase(it->range);
                it = m_IndexBlocks.erase(it);
            } else {
                // The old offset has to be noted before it is lowered below, because flush copies
                // from it.
                if (runLength == 0) runOld = it->indexOffset;
                runLength += it->indexCount;
                it->indexOffset -= removed;
                ++it;
            }
        }
        flush();
    }

    std::vector<GEOMETRY_BLOCK*> blocks(n, nullptr);
    uint32_t end = GetIndexEnd();
    for (size_t i = 0; auto& r : m_Pending) {
        if (accepted[i]) {
            GEOMETRY_BLOCK& b = m_IndexBlocks.emplace_back();
            b.indexOffset = end;
            b.indexCount = r.indexCount;
            end += r.indexCount;
            blocks[i] = &b;
        }
        // A refused request gets null here, and it is dropped with the rest at the end, not tried
        // again.
        if (r.handle) *r.handle = blocks[i];
        ++i;
    }

    if (t > 0 && m_VertexBuffer) {
        void* p = nullptr;
        uint8_t* vertices = nullptr;
        if (lockEnd > lockFirst &&
            pg::Succeeded(m_VertexBuffer->Lock(lockFirst * m_VertexStride, (lockEnd - lockFirst) * m_VertexStride, &p, 0)))
            vertices = static_cast<uint8_t*>(p);
        for (size_t i = 0; auto& r : m_Pending) {
            GEOMETRY_BLOCK* b = blocks[i];
            if (b) {
                if (r.vertexCount > 0) {
                    b->range = m_VertexRanges.emplace(place[i], GEOMETRY_RANGE{place[i], r.vertexCount}).first;
                    b->hasRange = true;
                }
                // Equality is allowed because a last request without vertices sits exactly at
                // lockEnd. The index pointer passed to fill is null when no index range is locked,
                // as in an update that only adds vertices.
                if (r.fill && vertices && place[i] <= lockEnd)
                    r.fill(vertices + size_t(place[i] - lockFirst) * m_VertexStride, indexAt(b->indexOffset), place[i],
                           r.userData);
            }
            ++i;
        }
        if (vertices) m_VertexBuffer->Unlock();
    }
    // The index lock has been held since before packing, because the fill functions write through
    // it.
    if (locked) m_IndexBuffer->Unlock();
    m_Pending.clear();
    m_PendingVertices = m_PendingIndices = m_FreedIndices = 0;
}

}  // namespace gravik
