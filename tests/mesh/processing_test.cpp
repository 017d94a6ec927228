/*
 * Tests the engine's step from a freshly read mesh to the packed form it draws and caches. Some
 * tests call a packing routine directly on small vertex arrays and compare exact bytes; others
 * build a MESH_CONTAINER with MakeContainer, send it through Process and inspect the mesh, bounds,
 * bone palettes and log. Colour elements are stored blue, green, red, alpha, so x sits in byte 2
 * and z in byte 0. Bone weights follow the same order, while bone indices are stored in plain
 * order, which matters wherever the two are paired.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "engine/mesh_container.h"
#include "engine/mesh_processing.h"
#include "platform/gfx/mesh/mesh.h"
#include "tests/mesh/mesh_fixtures.h"
#include "tests/support/stderr_capture.h"

using namespace meshtest;
using Bytes = std::array<uint8_t, 4>;

namespace {

// Builds the input that processing expects: a mesh in its default layout, skin data if the source
// has bones, and adjacency. The adjacency comes last because it is computed from the finished
// mesh.
gravik::MESH_CONTAINER MakeContainer(const pxf::MeshContainer& mc) {
    gravik::MESH_CONTAINER c;
    c.m_Name = mc.name;
    EXPECT_EQ(pmesh::MeshFromContainer(mc, pmesh::MESH_MANAGED, nullptr, c.m_pMesh), pmesh::Result::Ok);
    EXPECT_EQ(pmesh::SkinInfo::FromContainer(mc, c.m_pSkinInfo), pmesh::Result::Ok);
    c.m_pMesh->GenerateAdjacency(0.0f, c.m_Adjacency);
    return c;
}

bool Process(gravik::MESH_CONTAINER& c, const pm::VertexElement* decl) {
    // A copy is passed so that the argument does not point into the container being changed.
    std::vector<uint32_t> adj = c.m_Adjacency;
    return gravik::ProcessMeshContainer(&c, decl, adj.data(), pmesh::MESH_MANAGED);
}

}  // namespace

// The quad lies in the xy plane facing -z, so each vertex has the same normal and tangent and the
// bytes can be worked out by hand. A component of 0 packs as 0.5 * 255 = 127.5, rounded to 128.
TEST(MeshPacking, NormalsAndTangentsOfAKnownQuad) {
    struct Case {
        const char* name;
        bool mirrored;  // u runs against x
        Bytes tangent;
    };
    // Tangent +x with w = +1, or -x with w = -1 when the texture is mirrored.
    const Case cases[] = {{"plain", false, {128, 128, 255, 255}}, {"mirrored", true, {128, 128, 0, 0}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        pxf::MeshContainer mc = MakeGrid(1, 1);
        // Reversing u leaves the positions alone, so only the tangent and its sign may differ
        // between the two cases.
        if (k.mirrored)
            for (pm::Vec2& t : mc.texcoords) t.x = 1.0f - t.x;
        gravik::MESH_CONTAINER c = MakeContainer(mc);
        qmtest::LogCapture log;
        ASSERT_TRUE(Process(c, kMesh28));
        // An empty log matters as much as the result, since missing inputs are only reported there
        // and do not fail the call.
        EXPECT_EQ(log.Text(), "");
        const pmesh::Mesh& m = *c.m_pMesh;
        EXPECT_TRUE(pmesh::DeclarationsEqual(m.GetDeclaration(), kMesh28));
        EXPECT_TRUE(pmesh::DeclarationsEqual(c.m_VertexDeclaration.data(), kMesh28));
        ASSERT_EQ(m.GetNumVertices(), 4u);
        for (uint32_t v = 0; v < 4; ++v) {
            // Normal (0, 0, -1), w = 1: blue 0, green 128, red 128, alpha 255.
            EXPECT_EQ(BytesAt(m, v, pm::DECLUSAGE_TEXCOORD, 1), (Bytes{0, 128, 128, 255}));
            EXPECT_EQ(BytesAt(m, v, pm::DECLUSAGE_TEXCOORD, 2), k.tangent);
        }
        EXPECT_EQ(c.m_Bounds.m_Min, pm::Vec3(0, 0, 0));
        EXPECT_EQ(c.m_Bounds.m_Max, pm::Vec3(1, 1, 0));
        EXPECT_EQ(c.m_Adjacency.size(), 6u);
        // Compared with a container built afresh, because processing has already replaced the mesh
        // in c.
        EXPECT_EQ(TriangleSet(m), TriangleSet(*MakeContainer(mc).m_pMesh));
    }
}

// The edges are E1 = (0, 3, 0) and E2 = (1, 1, 1), and the result is a unit vector, or zero when
// the texture coordinates span nothing. In the third case u falls by 2 along E1, so the tangent
// runs against the edge: (0, -1, 0).
TEST(MeshPacking, FaceTangentCases) {
    const pm::Vec3 p0(0, 0, 0), p1(0, 3, 0), p2(1, 1, 1);
    struct Case {
        pm::Vec2 t0, t1, t2;
        pm::Vec3 expect;
    };
    // Each component of (1, 1, 1) once it is normalised.
    const float r3 = 1.0f / std::sqrt(3.0f);
    const Case cases[] = {
        {{0, 0}, {0, 1}, {1, 0}, pm::Vec3Normalize(p2 - p0)},  // general: (dT1 E2 - dT2 E1) / R
        {{0, 0}, {2, 0}, {4, 0}, {0, 1, 0}},                    // no v change: along E1 / dS1
        {{0, 0}, {-2, 0}, {4, 0}, {0, -1, 0}},
        {{0, 0}, {0, 0}, {2, 0}, {r3, r3, r3}},                 // only E2 / dS2 left
        {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0, 0}},  // nothing spanned
    };
    for (const Case& c : cases) {
        pm::Vec3 t = gravik::ComputeFaceTangent(p0, p1, p2, c.t0, c.t1, c.t2);
        EXPECT_NEAR(t.x, c.expect.x, 1e-6f);
        EXPECT_NEAR(t.y, c.expect.y, 1e-6f);
        EXPECT_NEAR(t.z, c.expect.z, 1e-6f);
    }
}

TEST(MeshPacking, TriangleWithEqualTextureCoordinatesAddsNothing) {
    // The layout is 12 bytes of position, 8 of texture coordinate and 4 of output, which gives the
    // offsets 12 and 20 used in the call below.
    struct V {
        pm::Vec3 p;
        pm::Vec2 t;
        uint8_t out[4];
    };
    // Triangle (0 1 2) spans the texture; (2 3 4) shares vertex 2 and has one coordinate everywhere.
    const V start[5] = {{{0, 0, 0}, {0, 0}, {}},
                        {{0, -1, 0}, {1, 0}, {}},
                        {{1, 0, 0}, {0, 1}, {}},
                        {{5, 5, 5}, {0, 1}, {}},
                        {{6, 5, 2}, {0, 1}, {}}};
    // The same vertices are processed with and without the empty triangle. Equal bytes on vertices
    // 0 to 2 mean that it left the shared vertex alone.
    V alone[5], both[5];
    std::memcpy(alone, start, sizeof start);
    std::memcpy(both, start, sizeof start);
    const uint16_t idx[] = {0, 1, 2, 2, 3, 4};
    auto run = [&](V* v, uint32_t triangles) {
        uint8_t* b = reinterpret_cast<uint8_t*>(v);
        gravik::GenerateTangents(b + 12, b, b + 20, 5, sizeof(V), idx, triangles);
    };
    run(alone, 1);
    run(both, 2);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(0, std::memcmp(alone[k].out, both[k].out, 4)) << k;
    // u grows along (0, -1, 0) here, so the y byte moves away from 128. Without this check two
    // tangents that were both empty would also compare equal.
    EXPECT_NE(alone[2].out[1], 128);  // vertex 2 did get a tangent
    // Vertices only on the empty triangle: zero direction, w = +1.
    for (int k = 3; k < 5; ++k)
        EXPECT_EQ(Bytes({both[k].out[0], both[k].out[1], both[k].out[2], both[k].out[3]}),
                  (Bytes{128, 128, 128, 255}));
}

// Weights become bytes that add up to 255. With fewer floats than influences the last weight is
// implied: 0.2, 0.3 and 0.1 give 51, 77 and 26, which leaves 101. When the rounded sum is off, the
// largest weight takes the difference: 0.9 and 0.3 give 230 and 77, 52 too many, so 230 drops to
// 178.
TEST(MeshPacking, SkinWeightEdgeCases) {
    struct Case {
        const char* name;
        std::vector<float> weights;  // floats in the source
        uint32_t maxInfluences;
        Bytes expect;  // byte order: weight 2, weight 1, weight 0, weight 3
    };
    const Case cases[] = {
        // 128 and 128, implied 0, the later equal largest gives back the extra 1.
        {"half and half of four", {0.5f, 0.5f, 0.0f}, 4, {0, 127, 128, 0}},
        {"single bone", {}, 1, {0, 0, 255, 0}},
        {"one float, two influences", {1.0f}, 2, {0, 0, 255, 0}},
        {"implied fourth", {0.2f, 0.3f, 0.1f}, 4, {26, 77, 51, 101}},
        {"over 255: largest absorbs", {0.9f, 0.3f}, 3, {0, 77, 178, 0}},
        {"no implied weight when all are given", {0.25f, 0.25f}, 2, {0, 191, 64, 0}},
        // Broken files: NaN and huge weights pack as 0 and 255.
        {"NaN weight", {std::nanf(""), 0.5f}, 2, {0, 255, 0, 0}},
        {"huge weight", {1e30f}, 2, {0, 0, 255, 0}},
        {"huge negative weight", {-1e30f, 0.25f}, 2, {0, 255, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sixteen bytes leave room for four floats, and the bone indices follow at offset 16.
        uint8_t src[20] = {};
        const uint8_t idx[4] = {3, 9, 1, 4};
        // An empty list has no storage to copy from.
        if (!c.weights.empty()) std::memcpy(src, c.weights.data(), c.weights.size() * 4);
        std::memcpy(src + 16, idx, 4);
        uint8_t dst[8] = {};
        gravik::PackSkinWeights(1, src + 16, src, 20, dst + 4, dst, 8, uint32_t(c.weights.size()), c.maxInfluences);
        EXPECT_EQ(Bytes({dst[0], dst[1], dst[2], dst[3]}), c.expect);
        // The indices are copied in their own order, although the weights beside them change
        // places.
        EXPECT_EQ(0, std::memcmp(dst + 4, idx, 4));
        EXPECT_EQ(uint8_t(dst[0] + dst[1] + dst[2] + dst[3]), 255);
    }
}

// Vertices at the same place must end up with the same weights and bones, or the surface would
// tear there when it moves. The vertex with the larger weight sum gives its skin to the other, and
// on a tie the earlier one gives.
TEST(MeshPacking, CoincidentVerticesShareTheirSkin) {
    struct V {
        pm::Vec3 p;
        uint8_t w[4];
        uint8_t i[4];
    };
    gravik::AABB box(pm::Vec3(0, 0, 0), pm::Vec3(10.2f, 0, 0));
    // These repeat the box widened by 0.05 at each end: from -0.05 over a range of 10.3, with the
    // middle at 5.1. The last pair lies 0.00004 to either side of it, so a search within one
    // bucket would miss the match.
    const float lo = -0.05f, range = 10.2f + 0.1f, border = lo + range * 0.5f;
    V v[] = {
        {{1, 0, 0}, {0, 0, 255, 0}, {1, 0, 0, 0}},        // 0 gives to 1 (larger sum)
        {{1, 0, 0}, {0, 0, 254, 0}, {2, 0, 0, 0}},
        {{2, 0, 0}, {0, 0, 200, 0}, {3, 0, 0, 0}},        // 2 takes from 3
        {{2, 0, 0}, {0, 55, 200, 0}, {4, 5, 0, 0}},
        {{3, 0, 0}, {0, 0, 255, 0}, {6, 0, 0, 0}},        // equal sums: the earlier gives
        {{3, 0, 0.00005f}, {0, 0, 255, 0}, {7, 0, 0, 0}},
        {{4, 0, 0}, {0, 0, 255, 0}, {8, 0, 0, 0}},        // 0.001 apart: left alone
        {{4.001f, 0, 0}, {0, 0, 250, 0}, {9, 0, 0, 0}},
        {{border - 0.00004f, 0, 0}, {0, 0, 255, 0}, {10, 0, 0, 0}},  // astride a bucket border
        {{border + 0.00004f, 0, 0}, {0, 0, 100, 0}, {11, 0, 0, 0}},
    };
    uint8_t* base = reinterpret_cast<uint8_t*>(v);
    gravik::UnifyCoincidentSkinData(box, base, base + 12, base + 16, sizeof(V), 10);
    // Each pair names its donor by bone: 255 against 254 gives 1 and 1, and 200 against 255 gives
    // 4 and 4. The pair 0.001 apart keeps 8 and 9, while the pair 0.00008 apart is joined.
    const uint8_t expectIndex[10] = {1, 1, 4, 4, 6, 6, 8, 9, 10, 10};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(v[k].i[0], expectIndex[k]) << k;
    // The weights must travel with the indices; vertex 2 had 0 here before.
    EXPECT_EQ(v[2].w[1], 55);
    EXPECT_EQ(v[7].w[2], 250);
}

// Values no real mesh has, from damaged files: they pack to fixed bytes and
// sort into the first bucket, never to an integer they do not have.
TEST(MeshPacking, NaNAndHugeValuesPackSafely) {
    const float nan = std::nanf("");
    // The second row holds what the first should act like: NaN as 0, and the huge values as 1 and
    // -1. Both rows therefore expect the same packed bytes.
    const float normals[2][3] = {{nan, 1e30f, -1e30f}, {0.0f, 1.0f, -1.0f}};
    uint8_t packed[2][4] = {};
    gravik::PackNormals(reinterpret_cast<const uint8_t*>(normals), &packed[0][0], 12, 4, 2);
    EXPECT_EQ(Bytes({packed[0][0], packed[0][1], packed[0][2], packed[0][3]}), (Bytes{0, 255, 128, 255}));
    EXPECT_EQ(Bytes({packed[1][0], packed[1][1], packed[1][2], packed[1][3]}), (Bytes{0, 255, 128, 255}));

    struct V {
        pm::Vec3 p;
        uint8_t w[4];
        uint8_t i[4];
    };
    // The two NaN vertices have different sums, so if they were matched the second would take over
    // bone 1.
    V v[] = {{{nan, 0, 0}, {0, 0, 255, 0}, {1, 0, 0, 0}}, {{nan, 0, 0}, {0, 0, 200, 0}, {2, 0, 0, 0}},
             {{1, 0, 0}, {0, 0, 255, 0}, {3, 0, 0, 0}}};
    uint8_t* base = reinterpret_cast<uint8_t*>(v);
    gravik::UnifyCoincidentSkinData(gravik::AABB(pm::Vec3(0, 0, 0), pm::Vec3(2, 0, 0)), base, base + 12, base + 16,
                                    sizeof(V), 3);
    // NaN positions match nothing, not even each other.
    EXPECT_EQ(v[0].i[0], 1);
    EXPECT_EQ(v[1].i[0], 2);
    EXPECT_EQ(v[2].i[0], 3);
}

// After the split into palettes an index only has meaning within its own vertex range, so a skin
// that crosses ranges has to be translated by bone id. If the receiving palette lacks one of the
// bones the vertex stays wholly as it was, since a partial copy would break the weight sum.
TEST(MeshPacking, CoincidentVerticesInOtherPalettesKeepTheirBones) {
    struct V {
        pm::Vec3 p;
        uint8_t w[4];
        uint8_t i[4];
    };
    std::vector<pmesh::BoneCombination> combos(2);
    combos[0].vertexStart = 0;
    combos[0].vertexCount = 2;
    combos[0].boneIds = {5, 7, 9};
    combos[1].vertexStart = 2;
    combos[1].vertexCount = 2;
    combos[1].boneIds = {7, 5};  // no bone 9
    V v[] = {
        {{1, 0, 0}, {0, 55, 200, 0}, {1, 0, 0, 0}},  // bones 7 and 5
        {{2, 0, 0}, {0, 55, 200, 0}, {1, 2, 0, 0}},  // bones 7 and 9
        {{1, 0, 0}, {0, 0, 255, 0}, {1, 0, 0, 0}},   // receives: 7 -> slot 0, 5 -> slot 1
        {{2, 0, 0}, {0, 0, 255, 0}, {1, 0, 0, 0}},   // cannot hold bone 9: unchanged
    };
    gravik::AABB box(pm::Vec3(1, 0, 0), pm::Vec3(2, 0, 0));
    uint8_t* base = reinterpret_cast<uint8_t*>(v);
    gravik::UnifyCoincidentSkinData(box, base, base + 12, base + 16, sizeof(V), 4, &combos);
    // Vertex 0 has weight 200 on slot 1, bone 7, and 55 on slot 0, bone 5. In the second palette
    // these are slots 0 and 1, so the weights stay and the indices swap.
    EXPECT_EQ(Bytes({v[2].w[0], v[2].w[1], v[2].w[2], v[2].w[3]}), (Bytes{0, 55, 200, 0}));
    EXPECT_EQ(Bytes({v[2].i[0], v[2].i[1], v[2].i[2], v[2].i[3]}), (Bytes{0, 1, 0, 0}));
    EXPECT_EQ(Bytes({v[3].w[0], v[3].w[1], v[3].w[2], v[3].w[3]}), (Bytes{0, 0, 255, 0}));
    EXPECT_EQ(v[3].i[0], 1);
}

// Forty bones exceed the sixteen allowed to a palette, so the mesh must be cut into bone
// combinations, each with its own faces, vertices and palette. Each corner is then traced back
// through its palette to the original bones and compared with what the strip was built from.
TEST(MeshProcessing, SkinnedFortyBonesBecomeSixteenBonePalettes) {
    pxf::MeshContainer mc = MakeSkinnedStrip(40);
    ShuffleTriangles(mc, 3);
    gravik::MESH_CONTAINER c = MakeContainer(mc);
    const auto before = TriangleSet(*c.m_pMesh);
    qmtest::LogCapture log;
    ASSERT_TRUE(Process(c, kMesh36));
    EXPECT_EQ(log.Text(), "");
    const pmesh::Mesh& m = *c.m_pMesh;
    EXPECT_EQ(TriangleSet(m), before);
    EXPECT_EQ(c.m_MaxVertexInfluences, 2u);
    ASSERT_EQ(c.m_NumBoneCombinations, c.m_BoneCombinations.size());
    // Two palettes reach at most 32 of the 40 bones, so at least three are needed.
    ASSERT_GE(c.m_NumBoneCombinations, 3u);
    // The split copies and reorders vertices, and the skin data has to be renumbered along with
    // them.
    EXPECT_EQ(c.m_pSkinInfo->GetNumVertices(), m.GetNumVertices());
    for (uint32_t ci = 0; ci < c.m_NumBoneCombinations; ++ci) {
        const pmesh::BoneCombination& bc = c.m_BoneCombinations[ci];
        std::set<uint32_t> used;
        for (uint32_t b : bc.boneIds)
            if (b != pmesh::kBoneUnused) used.insert(b);
        EXPECT_LE(used.size(), 16u);
        for (uint32_t f = bc.faceStart; f < bc.faceStart + bc.faceCount; ++f) {
            // After processing, a face's attribute is the number of its combination; the original
            // material id lives on in attribId.
            ASSERT_EQ(m.Attributes()[f], ci);
            float cx = 0;
            for (int k = 0; k < 3; ++k) {
                uint32_t v = m.Indices()[f * 3 + k];
                ASSERT_GE(v, bc.vertexStart);
                ASSERT_LT(v, bc.vertexStart + bc.vertexCount);
                pm::Vec3 p = m.GetPosition(v);
                cx += p.x / 3;
                // Column x is skinned to bones x - 1 and x (0.5 each: bytes 128 and 127).
                Bytes w = BytesAt(m, v, pm::DECLUSAGE_TEXCOORD, 4);
                Bytes s = BytesAt(m, v, pm::DECLUSAGE_TEXCOORD, 5);
                uint32_t col = uint32_t(std::lround(p.x));
                std::set<uint32_t> bones, expect;
                // Byte 2 holds weight 0 and belongs to index 0, byte 1 holds weight 1 and belongs
                // to index 1. Influences with zero weight are skipped, as their index means
                // nothing.
                if (w[2]) bones.insert(bc.boneIds[s[0]]);
                if (w[1]) bones.insert(bc.boneIds[s[1]]);
                if (col == 0 || col == 40) {
                    expect = {col == 0 ? 0u : 39u};
                    EXPECT_EQ(w, (Bytes{0, 0, 255, 0}));
                } else {
                    expect = {col - 1, col};
                    EXPECT_EQ(w, (Bytes{0, 127, 128, 0}));
                }
                EXPECT_EQ(bones, expect) << "vertex " << v;
            }
            // MakeSkinnedStrip gives the faces left of column 20 material 0 and the rest material
            // 1. The centroid tells the side, because no triangle crosses that column.
            EXPECT_EQ(bc.attribId, cx < 20 ? 0u : 1u);
        }
    }
}

// A target layout or a source that lacks data does not fail the container: what can be made is
// made, the rest is skipped, and the call still returns true.
TEST(MeshProcessing, LayoutGapsOnlyLog) {
    // No texture coordinates in the target: tangents cannot be made.
    const pm::VertexElement noUv[] = {{0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_POSITION, 0},
                                      {0, 12, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 2},
                                      pm::kDeclEnd};
    gravik::MESH_CONTAINER c = MakeContainer(MakeGrid(2, 2));
    qmtest::LogCapture log;
    EXPECT_TRUE(Process(c, noUv));
    EXPECT_NE(log.Text().find("Mesh| Cant generate tangents: no texture coordinates"),
              std::string::npos);

    // No source normals: TEXCOORD1 stays as the clone made it.
    pxf::MeshContainer mc = MakeGrid(2, 2);
    mc.normals.clear();
    // With no normals in the source there is nothing to pack, and the clone fills elements it has
    // no source for with zeros.
    gravik::MESH_CONTAINER d = MakeContainer(mc);
    ASSERT_TRUE(Process(d, kMesh28));
    for (uint32_t v = 0; v < d.m_pMesh->GetNumVertices(); ++v)
        EXPECT_EQ(BytesAt(*d.m_pMesh, v, pm::DECLUSAGE_TEXCOORD, 1), (Bytes{0, 0, 0, 0}));
}

TEST(MeshProcessing, TooManyVerticesAfterSplittingFailsTheContainer) {
    // 65,535 vertices fit; copies for a second material push past 16-bit indices.
    pxf::MeshContainer mc = MakeGrid(254, 256);  // 255 x 257 = 65,535 vertices
    // Confirms that the input itself is within the limit, so the failure below can only come from
    // the splitting.
    ASSERT_EQ(mc.VertexCount(), 65535u);
    // A row has 254 quads, an even number, so the ids form vertical stripes. The 253 inner vertex
    // columns are each used by both ids, which asks for about 253 * 257 = 65,021 copies.
    for (uint32_t f = 0; f < mc.FaceCount(); ++f) mc.attributes[f] = (f / 2) % 2;
    gravik::MESH_CONTAINER c = MakeContainer(mc);
    qmtest::LogCapture log;
    EXPECT_FALSE(Process(c, kMesh28));
    EXPECT_NE(log.Text().find("more than 65535 vertices"), std::string::npos);
}

// What the mesh cache stores: the processed skinned mesh written as ".x" and
// read back in its layout, the skin numbered like the processed vertices.
TEST(MeshProcessing, ProcessedSkinnedMeshRoundTripsThroughXFile) {
    gravik::MESH_CONTAINER c = MakeContainer(MakeSkinnedStrip(20));
    ASSERT_TRUE(Process(c, kMesh36));
    pxf::Hierarchy h;
    h.root.meshes.emplace_back();
    // The skin is written together with the mesh, and its vertex numbers must refer to the
    // processed order for the checks at the end to hold.
    ASSERT_EQ(pmesh::MeshToContainer(*c.m_pMesh, c.m_pSkinInfo.get(), 2, h.root.meshes[0]), pmesh::Result::Ok);
    std::vector<uint8_t> bytes;
    std::string err;
    pxf::WriteOptions options;
    options.compressed = true;
    ASSERT_TRUE(pxf::WriteHierarchy(h, options, bytes, err)) << err;
    pxf::Hierarchy back;
    ASSERT_TRUE(pxf::ReadHierarchy(bytes.data(), bytes.size(), back, err)) << err;
    const pxf::MeshContainer& mc = back.root.meshes[0];
    std::unique_ptr<pmesh::Mesh> m;
    std::unique_ptr<pmesh::SkinInfo> skin;
    ASSERT_EQ(pmesh::MeshFromContainer(mc, pmesh::MESH_MANAGED, kMesh36, m), pmesh::Result::Ok);
    ASSERT_EQ(pmesh::SkinInfo::FromContainer(mc, skin), pmesh::Result::Ok);
    EXPECT_TRUE(pmesh::DeclarationsEqual(m->GetDeclaration(), kMesh36));
    ASSERT_EQ(m->GetNumVertices(), c.m_pMesh->GetNumVertices());
    EXPECT_EQ(0, std::memcmp(m->Vertices(), c.m_pMesh->Vertices(), size_t(36) * m->GetNumVertices()));
    // Faces carry their combination number as attribute, so the table read back has one row for
    // each palette.
    EXPECT_EQ(m->GetAttributeTable().size(), c.m_NumBoneCombinations);
    ASSERT_TRUE(skin);
    EXPECT_EQ(skin->GetNumBones(), 20u);
    EXPECT_EQ(skin->GetMaxVertexInfluences(), 2u);
    // Each written influence sits on a vertex at that bone's columns.
    for (uint32_t b = 0; b < skin->GetNumBones(); ++b)
        for (uint32_t v : skin->GetBone(b).vertices) {
            // Bone b was given vertex columns b and b + 1 only, so any other x means that the
            // numbering slipped. Exact comparison works because the coordinates are whole numbers.
            float x = m->GetPosition(v).x;
            EXPECT_TRUE(x == float(b) || x == float(b + 1)) << b << " " << x;
        }
}
