/*
 * Exercises the mesh layer on its own, without the engine: creation limits, conversion to and from
 * containers and .x bytes, cloning between vertex layouts, adjacency, ray hits, reordering and
 * locks. Most tests build a small grid in code, turn it into a Mesh through FromContainer, run one
 * operation and compare the result with values worked out by hand. The tests share no state. Tests
 * that reorder triangles compare position sets taken before and after, because indices and vertex
 * numbers may change while the geometry may not.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "platform/gfx/mesh/mesh.h"
#include "platform/gfx/xfile/xfile.h"
#include "tests/mesh/mesh_fixtures.h"

using namespace meshtest;
using pmesh::Mesh;
using pmesh::Result;

namespace {

// The null declaration asks for the layout that follows from the container's own data. A failure
// is only recorded, since ASSERT macros cannot be used in a function that returns a value.
std::unique_ptr<Mesh> FromContainer(const pxf::MeshContainer& mc) {
    std::unique_ptr<Mesh> m;
    EXPECT_EQ(pmesh::MeshFromContainer(mc, pmesh::MESH_MANAGED, nullptr, m), Result::Ok);
    return m;
}

}  // namespace

// With 65,535 vertices the highest index is 65,534, so the value 65,535 is never needed. The huge
// face count at the end would take 4,294,967,295 * 6 bytes of indices, about 24 GiB, and must be
// refused by arithmetic alone.
TEST(MeshLimits, SixteenBitIndicesHoldAtMost65535Vertices) {
    const VertexElement* decl = kMesh28;
    std::unique_ptr<Mesh> m;
    EXPECT_EQ(Mesh::Create(1, 65535, 0, decl, m), Result::Ok);
    EXPECT_EQ(Mesh::Create(1, 65536, 0, decl, m), Result::TooManyVertices);
    // m held the mesh from the first call, so this also shows that a failed Create empties its
    // output.
    EXPECT_FALSE(m);
    // Three vertices would fit easily; the 32-bit flag itself is what is refused.
    EXPECT_EQ(Mesh::Create(1, 3, pmesh::MESH_32BIT, decl, m), Result::InvalidCall);

    pxf::MeshContainer big;
    big.positions.resize(65536);
    // Index 65535 still fits in 16 bits. The container is refused for its count of 65,536
    // positions.
    big.indices = {0, 1, 65535};
    EXPECT_EQ(pmesh::MeshFromContainer(big, 0, nullptr, m), Result::TooManyVertices);
    // Sizes are checked before anything is allocated.
    EXPECT_EQ(Mesh::Create(0xFFFFFFFF, 3, 0, decl, m), Result::TooLarge);
}

TEST(MeshLimits, ContainerWithBadIndicesIsRefused) {
    pxf::MeshContainer mc = MakeGrid(1, 1);
    // A 1 x 1 grid has four vertices, so 99 points past the end. The second triangle's middle
    // corner is the one spoiled.
    mc.indices[4] = 99;
    std::unique_ptr<Mesh> m;
    EXPECT_EQ(pmesh::MeshFromContainer(mc, 0, nullptr, m), Result::InvalidData);
}

// Covers the layout chosen by default, with position at 0, normal at 12 and texture coordinate at
// 24, and then a trip of a packed layout through .x bytes. The packed bytes mean nothing as
// colours or bones, so only an exact copy can pass.
TEST(MeshContainerForm, DefaultLayoutAndRoundTripThroughXFile) {
    pxf::MeshContainer mc = MakeGrid(2, 1);
    std::unique_ptr<Mesh> m = FromContainer(mc);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->GetDeclarationLength(), 3u);
    EXPECT_EQ(m->GetDeclaration()[1].usage, pm::DECLUSAGE_NORMAL);
    EXPECT_EQ(m->GetDeclaration()[2].offset, 24);
    EXPECT_EQ(m->GetNumBytesPerVertex(), 32u);

    // A processed layout survives writing and reading when the reader is told it.
    std::unique_ptr<Mesh> packed;
    ASSERT_EQ(m->CloneMesh(0, kMesh36, packed), Result::Ok);
    uint8_t* v = packed->LockVertexBuffer(0);
    // Bytes 20 to 35 of each vertex are the four packed elements and get a running pattern: byte
    // 20 becomes 140, byte 21 becomes 147. Positions and texture coordinates before them stay
    // proper floats.
    for (uint32_t i = 0; i < packed->GetNumBytesPerVertex() * packed->GetNumVertices(); ++i)
        if (i % 36 >= 20) v[i] = uint8_t(i * 7);
    packed->UnlockVertexBuffer();
    pxf::MeshContainer out;
    ASSERT_EQ(pmesh::MeshToContainer(*packed, nullptr, 1, out), Result::Ok);
    pxf::Hierarchy h;
    h.root.meshes.push_back(out);
    std::vector<uint8_t> bytes;
    std::string err;
    ASSERT_TRUE(pxf::WriteHierarchy(h, pxf::WriteOptions{}, bytes, err)) << err;
    pxf::Hierarchy back;
    ASSERT_TRUE(pxf::ReadHierarchy(bytes.data(), bytes.size(), back, err)) << err;
    std::unique_ptr<Mesh> again;
    // The same layout is passed again on reading, as the reader has to be told how to interpret
    // the vertex data.
    ASSERT_EQ(pmesh::MeshFromContainer(back.root.meshes[0], 0, kMesh36, again), Result::Ok);
    EXPECT_TRUE(pmesh::DeclarationsEqual(again->GetDeclaration(), kMesh36));
    ASSERT_EQ(again->GetNumVertices(), packed->GetNumVertices());
    EXPECT_EQ(0, std::memcmp(again->Vertices(), packed->Vertices(), 36 * packed->GetNumVertices()));
    // Six bytes per face are three 16-bit indices.
    EXPECT_EQ(0, std::memcmp(again->Indices(), packed->Indices(), 6 * packed->GetNumFaces()));
}

// Element conversion: one source value per case, its bytes in the target type.
TEST(MeshClone, ConvertsBetweenDeclarationTypes) {
    struct Case {
        uint8_t type;
        pm::Vec4 in;
        std::vector<uint8_t> bytes;
    };
    // Low byte first: -5 is 0xFFFB and gives FB FF.
    auto s16 = [](int16_t a) { return std::vector<uint8_t>{uint8_t(a & 0xFF), uint8_t((a >> 8) & 0xFF)}; };
    auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Normalised types scale and round: 0.5 * 255 = 127.5 gives 128, 0.5 * 32767 = 16383.5 gives
    // 16384 and -0.25 * 32767 = -8191.75 gives -8192. Values out of range are clamped, as 40000 to
    // 32767, except in half floats, where 1e6 becomes infinity (0x7C00). Two-component types drop
    // z and w, hence the filler 9s.
    const std::vector<Case> cases = {
        {pm::DECLTYPE_COLOR, {1.0f, 0.5f, 0.0f, 0.25f}, {0, 128, 255, 64}},  // B G R A
        {pm::DECLTYPE_COLOR, {2.0f, -1.0f, 0.0f, 1.0f}, {0, 0, 255, 255}},    // clamped
        {pm::DECLTYPE_UBYTE4, {3.0f, 300.0f, 7.6f, 0.0f}, {3, 255, 8, 0}},
        {pm::DECLTYPE_UBYTE4N, {1.0f, 0.5f, 0.0f, 0.25f}, {255, 128, 0, 64}},
        {pm::DECLTYPE_SHORT2, {-5.0f, 40000.0f, 9, 9}, cat(s16(-5), s16(32767))},
        {pm::DECLTYPE_SHORT2N, {-1.0f, 0.5f, 9, 9}, cat(s16(-32767), s16(16384))},
        {pm::DECLTYPE_SHORT4N, {1.0f, -0.25f, 0, 2}, cat(cat(s16(32767), s16(-8192)), cat(s16(0), s16(32767)))},
        {pm::DECLTYPE_FLOAT16_2, {1.0f, -2.0f, 9, 9}, {0x00, 0x3C, 0x00, 0xC0}},
        {pm::DECLTYPE_FLOAT16_4, {0.5f, 65504.0f, 0, 1e6f}, {0x00, 0x38, 0xFF, 0x7B, 0, 0, 0x00, 0x7C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        const VertexElement src[] = {{0, 0, pm::DECLTYPE_FLOAT4, 0, pm::DECLUSAGE_TEXCOORD, 3}, pm::kDeclEnd};
        // The extra POSITION in front moves the tested element to offset 4, so the clone has to
        // match elements by usage and index rather than by offset or place in the list.
        const VertexElement dst[] = {{0, 0, pm::DECLTYPE_FLOAT1, 0, pm::DECLUSAGE_POSITION, 0},
                                     {0, 4, c.type, 0, pm::DECLUSAGE_TEXCOORD, 3},
                                     pm::kDeclEnd};
        std::unique_ptr<Mesh> m, clone;
        ASSERT_EQ(Mesh::Create(0, 1, 0, src, m), Result::Ok);
        std::memcpy(m->LockVertexBuffer(0), &c.in, 16);
        m->UnlockVertexBuffer();
        ASSERT_EQ(m->CloneMesh(0, dst, clone), Result::Ok);
        // Taking everything up to the end of the vertex also checks the stride: a wrong element
        // size makes the vectors differ in length.
        std::vector<uint8_t> got(clone->Vertices() + 4, clone->Vertices() + clone->GetNumBytesPerVertex());
        EXPECT_EQ(got, c.bytes);
        // POSITION is not in the source: zero.
        float p;
        std::memcpy(&p, clone->Vertices(), 4);
        EXPECT_EQ(p, 0.0f);

        // And back: decoding gives the value again within the type's precision.
        std::unique_ptr<Mesh> back;
        ASSERT_EQ(clone->CloneMesh(0, src, back), Result::Ok);
        pm::Vec4 r;
        std::memcpy(&r, back->Vertices(), 16);
        // Only this type is compared after the way back; 1 and -2 are exact as half floats, so no
        // tolerance is needed.
        if (c.type == pm::DECLTYPE_FLOAT16_2) {
            EXPECT_EQ(r, pm::Vec4(1.0f, -2.0f, 0.0f, 1.0f));  // missing components read (0, 0, 0, 1)
        }
    }
}

// A half float has 10 fraction bits, so the step above 1 is 1/1024. The first value lies midway
// between 0x3C00 and 0x3C01, the second midway between 0x3C01 and 0x3C02, and both go to the even
// one. 65520 is midway between the largest half, 65504, and 65536.
TEST(MeshClone, HalfFloatsRoundToNearestEven) {
    EXPECT_EQ(pmesh::FloatToHalf(1.0f + 1.0f / 2048.0f), 0x3C00);  // tie goes to even
    EXPECT_EQ(pmesh::FloatToHalf(1.0f + 3.0f / 2048.0f), 0x3C02);
    EXPECT_EQ(pmesh::FloatToHalf(65520.0f), 0x7C00);                // rounds past the largest: infinity
    EXPECT_EQ(pmesh::FloatToHalf(std::ldexp(1.0f, -24)), 0x0001);   // smallest subnormal
    EXPECT_EQ(pmesh::FloatToHalf(-0.0f), 0x8000);
    // Steps through the non-negative finite halves, subnormals below 0x0400 included; each must
    // survive the trip to float and back.
    for (uint32_t h = 0; h < 0x7C00; h += 37) EXPECT_EQ(pmesh::FloatToHalf(pmesh::HalfToFloat(uint16_t(h))), h);
}

// Usage and index agree on both sides, so the element is matched and the target type alone causes
// the refusal.
TEST(MeshClone, RefusesTypesItCannotConvert) {
    const VertexElement src[] = {{0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_NORMAL, 0}, pm::kDeclEnd};
    const VertexElement dst[] = {{0, 0, pm::DECLTYPE_DEC3N, 0, pm::DECLUSAGE_NORMAL, 0}, pm::kDeclEnd};
    std::unique_ptr<Mesh> m, clone;
    ASSERT_EQ(Mesh::Create(0, 1, 0, src, m), Result::Ok);
    EXPECT_EQ(m->CloneMesh(0, dst, clone), Result::Unsupported);
}

// Slot f * 3 + k holds the face across the edge from corner k to the next corner. Face 0 is (0, 3,
// 1): its edge 3-1 is the diagonal shared with face 1, and the other two lie on the border.
TEST(MeshAdjacency, SharedEdgesAndCoincidentVertices) {
    pxf::MeshContainer mc = MakeGrid(2, 1);
    std::unique_ptr<Mesh> m = FromContainer(mc);
    std::vector<uint32_t> adj;
    ASSERT_EQ(m->GenerateAdjacency(0.0f, adj), Result::Ok);
    // Faces: 0 (a c b), 1 (b c d) in the first quad, 2 and 3 in the second.
    const std::vector<uint32_t> expect = {pmesh::kNoFace, 1, pmesh::kNoFace, 0, pmesh::kNoFace, 2,
                                          1, 3, pmesh::kNoFace, 2, pmesh::kNoFace, pmesh::kNoFace};
    EXPECT_EQ(adj, expect);
    EXPECT_EQ(pmesh::ValidMesh(*m, adj.data(), nullptr), Result::Ok);

    // Split the shared column into copies: joined again only within epsilon.
    pxf::MeshContainer split = mc;
    // The grid has six vertices, so the copies of vertices 1 and 4 become numbers 6 and 7.
    uint32_t copyB = split.VertexCount(), copyE = copyB + 1;
    split.positions.push_back(split.positions[1]);
    split.positions.push_back(split.positions[4]);
    split.positions.back().x += 0.001f;
    split.normals.resize(split.positions.size(), pm::Vec3(0, 0, -1));
    split.texcoords.resize(split.positions.size());
    // Indices 6 to 11 belong to the second quad, which now uses the copies while the first quad
    // keeps the originals.
    for (int k = 6; k < 12; ++k) {
        if (split.indices[k] == 1) split.indices[k] = copyB;
        if (split.indices[k] == 4) split.indices[k] = copyE;
    }
    m = FromContainer(split);
    ASSERT_EQ(m->GenerateAdjacency(0.0f, adj), Result::Ok);
    // With epsilon 0 vertex 1 still meets its copy, but vertex 4 is 0.001 away from its own. An
    // edge is shared only when both ends match.
    EXPECT_EQ(adj[3 * 1 + 2], pmesh::kNoFace);  // face 1 no longer meets face 2
    ASSERT_EQ(m->GenerateAdjacency(0.01f, adj), Result::Ok);
    EXPECT_EQ(adj, expect);
}

// Face 3 does not name face 0 in return, and 40 is past the last of the four faces. Both messages
// are expected, so the check must carry on after the first error.
TEST(MeshValidation, ReportsBrokenAdjacency) {
    std::unique_ptr<Mesh> m = FromContainer(MakeGrid(2, 1));
    std::vector<uint32_t> adj;
    m->GenerateAdjacency(0.0f, adj);
    adj[0] = 3;   // one-sided
    adj[2] = 40;  // out of range
    std::string errors;
    EXPECT_EQ(pmesh::ValidMesh(*m, adj.data(), &errors), Result::InvalidData);
    EXPECT_NE(errors.find("Face 0 names face 3 as neighbour"), std::string::npos) << errors;
    EXPECT_NE(errors.find("names face 40, out of range"), std::string::npos) << errors;
}

TEST(MeshIntersect, NearestHitWithFaceAndBarycentrics) {
    // Two parallel quads: z = 5 (faces 0-1) and z = 2 (faces 2-3, scaled by 2).
    pxf::MeshContainer far = MakeGrid(1, 1), nearQ = MakeGrid(1, 1, 2.0f);
    for (pm::Vec3& p : far.positions) p.z = 5;
    for (pm::Vec3& p : nearQ.positions) p.z = 2;
    pxf::MeshContainer both = far;
    // The near quad's vertices are appended after the four far ones, so its indices move up by 4.
    for (uint32_t i : nearQ.indices) both.indices.push_back(i + 4);
    both.positions.insert(both.positions.end(), nearQ.positions.begin(), nearQ.positions.end());
    both.normals.insert(both.normals.end(), nearQ.normals.begin(), nearQ.normals.end());
    both.texcoords.insert(both.texcoords.end(), nearQ.texcoords.begin(), nearQ.texcoords.end());
    both.attributes.resize(4, 0);
    std::unique_ptr<Mesh> m = FromContainer(both);

    bool hit = false;
    pmesh::IntersectInfo info;
    std::vector<pmesh::IntersectInfo> all;
    // From z = -1 the ray meets z = 2 at distance 3 and z = 5 at distance 6. The far quad has the
    // lower face numbers, so returning the first face hit would be wrong.
    ASSERT_EQ(pmesh::Intersect(*m, {0.5f, 0.25f, -1}, {0, 0, 1}, hit, info, &all), Result::Ok);
    ASSERT_TRUE(hit);
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(info.faceIndex, 2u);  // (a c b) of the near quad: a (0,0), c (0,2), b (2,0)
    EXPECT_FLOAT_EQ(info.dist, 3.0f);
    EXPECT_FLOAT_EQ(info.u, 0.125f);  // towards c
    EXPECT_FLOAT_EQ(info.v, 0.25f);   // towards b
    // The hit point from the barycentrics.
    pm::Vec3 a = m->GetPosition(4), c = m->GetPosition(6), b = m->GetPosition(5);
    pm::Vec3 p = a + (c - a) * info.u + (b - a) * info.v;
    EXPECT_NEAR(p.x, 0.5f, 1e-6f);
    EXPECT_NEAR(p.y, 0.25f, 1e-6f);

    // The point (3, 3) lies outside both quads, the larger of which ends at 2.
    ASSERT_EQ(pmesh::Intersect(*m, {3, 3, -1}, {0, 0, 1}, hit, info), Result::Ok);
    EXPECT_FALSE(hit);
    ASSERT_EQ(pmesh::Intersect(*m, {0.5f, 0.5f, 10}, {0, 0, 1}, hit, info), Result::Ok);
    EXPECT_FALSE(hit);  // behind the origin
}

TEST(MeshOptimize, AttributeSortSplitsSharedVerticesAndKeepsTriangles) {
    pxf::MeshContainer mc = MakeGrid(3, 2);
    // Neighbouring quads get different ids, so vertices between them are needed by both and have
    // to be copied by the sort.
    for (uint32_t f = 0; f < mc.FaceCount(); ++f) mc.attributes[f] = (f / 2) % 2;  // alternate quads
    mc.positions.push_back({9, 9, 9});                                            // used by nothing
    mc.normals.push_back({});
    mc.texcoords.push_back({});
    std::unique_ptr<Mesh> m = FromContainer(mc);
    EXPECT_TRUE(m->GetAttributeTable().empty());  // ids not contiguous yet
    const auto before = TriangleSet(*m);
    std::vector<uint32_t> adj, adjOut, faceRemap, vertexRemap;
    m->GenerateAdjacency(0.0f, adj);
    ASSERT_EQ(m->OptimizeInplace(pmesh::MESHOPT_COMPACT | pmesh::MESHOPT_ATTRSORT | pmesh::MESHOPT_VERTEXCACHE,
                                 adj.data(), &adjOut, &faceRemap, &vertexRemap),
              Result::Ok);
    EXPECT_EQ(TriangleSet(*m), before);
    const auto& table = m->GetAttributeTable();
    ASSERT_EQ(table.size(), 2u);
    // Separate vertex ranges: vertices on quads of both ids are copied.
    EXPECT_EQ(table[0].vertexStart + table[0].vertexCount, table[1].vertexStart);
    EXPECT_EQ(table[0].faceCount + table[1].faceCount, 12u);
    // The grid had 12 used vertices and the stray one is dropped, so a larger number can only come
    // from copies.
    EXPECT_GT(m->GetNumVertices(), 12u);
    EXPECT_EQ(vertexRemap.size(), m->GetNumVertices());
    for (uint32_t v : vertexRemap) EXPECT_NE(v, 12u);  // the unused vertex is gone
    // Remaps and adjacency follow the faces.
    for (uint32_t f = 0; f < m->GetNumFaces(); ++f) {
        // faceRemap gives the old face for each new one, so the ids are looked up in the
        // container, which was not reordered.
        EXPECT_EQ(m->Attributes()[f], uint32_t(mc.attributes[faceRemap[f]]));
        for (int k = 0; k < 3; ++k) {
            // Translates the new neighbour back to its old number and compares it in the same slot
            // k. This holds only if the corners of a triangle are not rotated when faces move.
            uint32_t g = adjOut[f * 3 + k], old = adj[faceRemap[f] * 3 + k];
            EXPECT_EQ(g == pmesh::kNoFace ? pmesh::kNoFace : faceRemap[g], old);
        }
    }
    EXPECT_EQ(pmesh::ValidMesh(*m, adjOut.data(), nullptr), Result::Ok);
}

// Measures vertex cache misses per triangle with 16 entries. The grid has 41 * 31 = 1271 vertices
// and 2400 triangles, so even one miss per vertex gives about 0.53.
TEST(MeshOptimize, VertexCacheOrderKeepsTrianglesAndLowersMisses) {
    pxf::MeshContainer mc = MakeGrid(40, 30);
    ShuffleTriangles(mc, 7);
    std::unique_ptr<Mesh> m = FromContainer(mc);
    const auto before = TriangleSet(*m);
    const float acmrBefore = pmesh::ComputeACMR(m->Indices(), m->GetNumFaces(), 16);
    ASSERT_EQ(m->OptimizeInplace(pmesh::MESHOPT_VERTEXCACHE, nullptr, nullptr, nullptr, nullptr), Result::Ok);
    EXPECT_EQ(TriangleSet(*m), before);
    const float acmrAfter = pmesh::ComputeACMR(m->Indices(), m->GetNumFaces(), 16);
    // Makes sure the shuffle really spoiled the order; without it the limit below could pass with
    // nothing optimised.
    EXPECT_GT(acmrBefore, 2.0f);
    // A regular grid cannot go below 0.5; a good order comes within reach of it.
    EXPECT_LT(acmrAfter, 0.8f) << "before " << acmrBefore;
}

TEST(MeshOptimize, VertexCacheOrderIsAPermutation) {
    // Degenerate and repeated triangles, an isolated one: each comes out once.
    const std::vector<uint16_t> idx = {0, 1, 2, 2, 1, 3, 0, 1, 2, 4, 4, 4, 5, 6, 7, 3, 1, 2};
    // Six triangles over eight vertices. Sorting the result turns "each face exactly once" into a
    // plain comparison with 0 to 5.
    std::vector<uint32_t> order = pmesh::VertexCacheOrder(idx.data(), 6, 8);
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
}

// Locks nest, and the version rises once, when the last of them is released, if a writable one was
// among them. Here a read-only lock is taken inside a writable one, and its unlock must not end
// the outer lock.
TEST(MeshLock, WritableLocksBumpTheVersion) {
    std::unique_ptr<Mesh> m = FromContainer(MakeGrid(1, 1));
    uint32_t v = m->GetVertexVersion();
    m->LockVertexBuffer(pmesh::LOCK_READONLY);
    m->UnlockVertexBuffer();
    EXPECT_EQ(m->GetVertexVersion(), v);
    m->LockVertexBuffer(0);
    m->LockVertexBuffer(pmesh::LOCK_READONLY);
    m->UnlockVertexBuffer();
    EXPECT_EQ(m->GetVertexVersion(), v);  // still locked
    // Optimising replaces data that the holder of the lock may still point into, so it is refused
    // until the last unlock.
    EXPECT_EQ(m->OptimizeInplace(pmesh::MESHOPT_COMPACT, nullptr, nullptr, nullptr, nullptr), Result::InvalidCall);
    m->UnlockVertexBuffer();
    EXPECT_EQ(m->GetVertexVersion(), v + 1);
}
