/*
 * Packs small vertex and index pieces into one shared pair of buffers and compares the result with
 * a plain model kept by the fixture. Request and Free change the model and the pool together,
 * pool->Update applies the changes, and Check then reads both buffers back and holds them against
 * the model. Update calls Fill with the place it chose, and each vertex carries its owner's id, so
 * a misplaced or overwritten range shows as a wrong value. Check may only run after Update, once
 * refused pieces have been taken out of the model.
 */
#include "render/geometry_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "platform/gfx/headless.h"

namespace {

using gravik::GEOMETRY_BLOCK;
using gravik::GEOMETRY_POOL;
using gravik::GEOMETRY_REQUEST;

// One piece: its vertices carry (id << 16 | i), its indices walk its own vertices.
struct Piece {
    uint32_t id = 0, vertices = 0, indices = 0;
    // Written by the pool through the request's handle; still null after an update that refused
    // the piece.
    GEOMETRY_BLOCK* block = nullptr;
    uint32_t firstVertex = 0;
    // Moving a piece's indices must not raise this, which is how the tests show that compaction
    // needs no refill.
    int fills = 0;
    bool live = false;
};

// Indices are absolute within the shared vertex buffer: 4 vertices placed at 10 with 6 indices
// give 10, 11, 12, 13, 10, 11.
void Fill(void* vertices, uint16_t* indices, uint32_t firstVertex, uintptr_t user) {
    Piece* p = reinterpret_cast<Piece*>(user);
    ++p->fills;
    p->firstVertex = firstVertex;
    auto* v = static_cast<uint32_t*>(vertices);
    for (uint32_t i = 0; i < p->vertices; ++i) v[i] = p->id << 16 | i;
    // A piece without vertices repeats firstVertex, because a modulo by zero must be avoided.
    for (uint32_t i = 0; i < p->indices; ++i)
        indices[i] = uint16_t(firstVertex + (p->vertices ? i % p->vertices : 0));
}

class GeometryPool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ctx.Create(4, 4, true));
        ASSERT_EQ(pg::CreateDevice(ctx.Params(), &dev), pg::kOk);
        pool = new GEOMETRY_POOL(dev, 4);
    }
    // The pool goes first, while the pieces whose addresses it was given and the device it works
    // on still exist.
    void TearDown() override {
        delete pool;
        pieces.clear();
        dev->Release();
    }

    // Map nodes do not move when others are inserted, so the addresses of the piece and its block
    // field stay valid while more requests are queued.
    Piece& Request(uint32_t vertices, uint32_t indices) {
        Piece& p = pieces[nextId];
        p.id = nextId++;
        p.vertices = vertices;
        p.indices = indices;
        GEOMETRY_REQUEST r;
        r.vertexCount = vertices;
        r.indexCount = indices;
        r.fill = Fill;
        r.userData = reinterpret_cast<uintptr_t>(&p);
        r.handle = &p.block;
        pool->AddRequest(r);
        p.live = true;
        return p;
    }
    // The piece stays in the map, so a test can still read its fill count afterwards.
    void Free(Piece& p) {
        pool->Free(p.block);
        p.live = false;
    }

    template <class T>
    std::vector<T> Read(pg::Resource* buffer, uint32_t count) {
        std::vector<T> out(count);
        void* data = nullptr;
        // With no pieces left the index end is zero and nothing is locked.
        if (!count) return out;
        if (auto* vb = dynamic_cast<pg::VertexBuffer*>(buffer)) {
            EXPECT_EQ(vb->Lock(0, count * sizeof(T), &data, pg::LOCK_READONLY), pg::kOk);
            memcpy(out.data(), data, count * sizeof(T));
            vb->Unlock();
        } else if (auto* ib = dynamic_cast<pg::IndexBuffer*>(buffer)) {
            EXPECT_EQ(ib->Lock(0, count * sizeof(T), &data, pg::LOCK_READONLY), pg::kOk);
            memcpy(out.data(), data, count * sizeof(T));
            ib->Unlock();
        }
        return out;
    }

    // The pool against the model: dense index blocks in the order pieces were
    // placed, every live piece's vertices where its indices point, no overlap.
    void Check() {
        std::vector<uint16_t> expected;
        std::vector<const Piece*> order;
        // Ownership is matched by block address, so p.block must point at the very element in the
        // pool's list.
        for (const GEOMETRY_BLOCK& b : pool->m_IndexBlocks) {
            ASSERT_FALSE(b.freed);
            const Piece* owner = nullptr;
            for (auto& [id, p] : pieces)
                if (p.live && p.block == &b) owner = &p;
            ASSERT_NE(owner, nullptr) << "a block nobody owns";
            // Offsets are running sums: blocks of 6 and 3 indices must start at 0 and 6.
            EXPECT_EQ(b.indexOffset, expected.size());
            EXPECT_EQ(b.indexCount, owner->indices);
            for (uint32_t i = 0; i < owner->indices; ++i)
                expected.push_back(uint16_t(owner->firstVertex + (owner->vertices ? i % owner->vertices : 0)));
            order.push_back(owner);
        }
        size_t live = 0;
        for (auto& [id, p] : pieces) live += p.live;
        // Each block found one owner above, so equal counts mean that no live piece lacks a block.
        // A refused piece left in the map would fail here.
        EXPECT_EQ(order.size(), live);
        EXPECT_EQ(pool->GetIndexEnd(), expected.size());
        EXPECT_LE(expected.size(), pool->m_IndexCapacity);
        std::vector<uint16_t> indices = Read<uint16_t>(pool->m_IndexBuffer, uint32_t(expected.size()));
        // Pieces placed by an update without vertices were never asked to fill.
        for (const Piece* p : order)
            if (!p->fills)
                for (uint32_t i = 0; i < p->indices; ++i) expected[p->block->indexOffset + i] = indices[p->block->indexOffset + i];
        EXPECT_EQ(indices, expected);

        std::vector<uint32_t> vertices = Read<uint32_t>(pool->m_VertexBuffer, pool->m_VertexCapacity);
        // Marks which piece claims each vertex, with -1 for free, so a second claim is caught as
        // an overlap.
        std::vector<int> owner(pool->m_VertexCapacity, -1);
        size_t ranges = 0;
        for (const Piece* p : order) {
            if (!p->vertices) {
                EXPECT_FALSE(p->block->hasRange);
                continue;
            }
            ++ranges;
            ASSERT_TRUE(p->block->hasRange);
            EXPECT_EQ(p->block->range->second.firstVertex, p->firstVertex);
            EXPECT_LE(p->firstVertex + p->vertices, GEOMETRY_POOL::kMaxVertices);
            // Has to be an assertion, since the loop below indexes both vectors up to this end.
            ASSERT_LE(p->firstVertex + p->vertices, pool->m_VertexCapacity);
            for (uint32_t i = 0; i < p->vertices; ++i) {
                EXPECT_EQ(owner[p->firstVertex + i], -1) << "ranges overlap";
                owner[p->firstVertex + i] = int(p->id);
                EXPECT_EQ(vertices[p->firstVertex + i], p->id << 16 | i);
            }
        }
        // A range left behind by a freed piece would make the pool's count larger.
        EXPECT_EQ(pool->m_VertexRanges.size(), ranges);
    }

    pg::HeadlessContext ctx;
    pg::Device* dev = nullptr;
    GEOMETRY_POOL* pool = nullptr;
    std::map<uint32_t, Piece> pieces;
    // Starting at 1 keeps every vertex word nonzero, so zeroed memory cannot pass for piece data.
    uint32_t nextId = 1;
};

TEST_F(GeometryPool, FreeingTheFirstBlockMovesTheSecondDown) {
    Piece& a = Request(4, 6);
    Piece& b = Request(3, 3);
    pool->Update();
    Check();
    EXPECT_EQ(b.block->indexOffset, 6u);
    Free(a);
    pool->Update();
    Check();
    EXPECT_EQ(b.block->indexOffset, 0u);
    // Only indices move down. The vertices of b stay at 4 to 6, so its index values remain right
    // without another fill.
    EXPECT_EQ(pool->GetFirstVertex(), 4u);
    EXPECT_EQ(pool->GetVertexSpan(), 3u);
    EXPECT_EQ(a.fills, 1);
    EXPECT_EQ(b.fills, 1);
}

TEST_F(GeometryPool, GapsAreReusedInRequestOrderAndGrowthHappensOnlyWhenNeeded) {
    Piece& a = Request(10, 3);
    Piece& b = Request(5, 3);
    Piece& c = Request(10, 3);
    pool->Update();
    // Opens a gap at vertices 10 to 14 while the capacity stays at 10 + 5 + 10 = 25.
    Free(b);
    pool->Update();
    Check();
    EXPECT_EQ(pool->m_VertexCapacity, 25u);
    // Exactly the gap's size: no growth, both land in it one after the other.
    Piece& d = Request(2, 3);
    Piece& e = Request(3, 6);
    pool->Update();
    Check();
    EXPECT_EQ(pool->m_VertexCapacity, 25u);
    EXPECT_EQ(d.firstVertex, 10u);
    EXPECT_EQ(e.firstVertex, 12u);
    // No gap large enough: the buffer grows at the tail and old vertices survive.
    Piece& f = Request(7, 3);
    pool->Update();
    Check();
    // The new piece starts at the old end, 25, and the capacity grows by just its 7 vertices to
    // 32.
    EXPECT_EQ(f.firstVertex, 25u);
    EXPECT_EQ(pool->m_VertexCapacity, 32u);
    (void)a;
    (void)c;
}

TEST_F(GeometryPool, RequestsWithoutVerticesGetNoRangeAndFreeNothingOfAnother) {
    Piece& a = Request(4, 3);
    Piece& z = Request(0, 3);  // shares no range with a, though placed at the same vertex
    pool->Update();
    Check();
    // This one is filled because a, in the same update, brings vertices; y below is alone in its
    // update and is not.
    EXPECT_EQ(z.fills, 1);
    Free(z);
    pool->Update();
    Check();
    EXPECT_EQ(pool->m_VertexRanges.size(), 1u);
    EXPECT_EQ(pool->m_VertexRanges.begin()->second.vertexCount, a.vertices);
    // An update whose requests have no vertices appends blocks without filling.
    Piece& y = Request(0, 6);
    pool->Update();
    Check();
    EXPECT_EQ(y.fills, 0);
    EXPECT_NE(y.block, nullptr);
}

TEST_F(GeometryPool, NoIndexReachesPastSixteenBits) {
    Piece& a = Request(60000, 3);
    pool->Update();
    Check();
    // Together these would end past vertex 65535: each is placed on its own,
    // and what fits nowhere is refused.
    Piece& b = Request(5000, 3);
    Piece& c = Request(1000, 3);
    pool->Update();
    // b takes 60000 to 64999, which leaves 536 of the 65536 reachable vertices, too few for the
    // 1000 of c.
    EXPECT_NE(b.block, nullptr);
    ASSERT_EQ(c.block, nullptr);
    EXPECT_EQ(c.fills, 0);
    // The model still counts the refused piece as live, so it must go before Check.
    pieces.erase(c.id);
    Check();
    Free(a);
    pool->Update();
    Check();
    // More than 16 bits can address, so even the space freed by a does not help.
    Piece& d = Request(70000, 3);
    pool->Update();
    EXPECT_EQ(d.block, nullptr);
    pieces.erase(d.id);
    Check();
}

TEST_F(GeometryPool, RandomScriptsMatchTheModel) {
    // The fixed seed repeats the same script on each run of a build, so a failure can be
    // reproduced.
    std::mt19937 rng(7);
    for (int step = 0; step < 60; ++step) {
        int requests = int(rng() % 4), frees = int(rng() % 3);
        for (int i = 0; i < requests; ++i) Request(rng() % 5 == 0 ? 0 : 1 + rng() % 40, 3 * (1 + rng() % 8));
        std::vector<Piece*> live;
        // Only pieces placed by an earlier update can be freed; this step's requests have no block
        // yet.
        for (auto& [id, p] : pieces)
            if (p.live && p.block) live.push_back(&p);
        for (int i = 0; i < frees && !live.empty(); ++i) {
            size_t k = rng() % live.size();
            Free(*live[k]);
            // Taken off the candidates so that one step cannot free a piece twice.
            live.erase(live.begin() + long(k));
        }
        pool->Update();
        for (auto it = pieces.begin(); it != pieces.end();)
            it = it->second.live ? std::next(it) : pieces.erase(it);
        Check();
        // Later steps build on this state and would only repeat the failure.
        if (HasFailure()) return;
    }
}

}  // namespace
