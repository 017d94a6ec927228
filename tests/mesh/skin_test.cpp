/*
 * Checks how skin data is turned into vertices with weights and palette slots, and how it follows
 * a vertex remap. The palette tests load a container into a mesh and its skin, convert the pair,
 * then decode the raw vertex bytes of the result and compare them with the source through the face
 * and vertex remaps. The source mesh and skin stay usable after a conversion, which the
 * comparisons depend on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "platform/gfx/mesh/mesh.h"
#include "tests/mesh/mesh_fixtures.h"

using namespace meshtest;
using pmesh::Mesh;
using pmesh::Result;

namespace {

struct Skinned {
    std::unique_ptr<Mesh> mesh;
    std::unique_ptr<pmesh::SkinInfo> skin;
};

// Failures here are recorded but do not stop the caller, so a test that uses the pointers after a
// failed load must check them first.
Skinned Load(const pxf::MeshContainer& mc) {
    Skinned s;
    EXPECT_EQ(pmesh::MeshFromContainer(mc, 0, nullptr, s.mesh), Result::Ok);
    EXPECT_EQ(pmesh::SkinInfo::FromContainer(mc, s.skin), Result::Ok);
    return s;
}

// Bone -> weight of one source vertex.
std::map<uint32_t, float> InfluencesOf(const pmesh::SkinInfo& skin, uint32_t v) {
    // Bones without influence on the vertex get no entry, so two of these maps compare equal only
    // if they name the same bones.
    std::map<uint32_t, float> out;
    for (uint32_t b = 0; b < skin.GetNumBones(); ++b) {
        const pmesh::SkinBone& bone = skin.GetBone(b);
        // The skin lists vertices per bone, so finding the bones of one vertex means scanning them
        // all.
        for (size_t i = 0; i < bone.vertices.size(); ++i)
            if (bone.vertices[i] == v) out[b] += bone.weights[i];
    }
    return out;
}

}  // namespace

TEST(SkinPalette, FortyBonesSplitIntoPalettesOfSixteenKeepingEveryTriangle) {
    pxf::MeshContainer mc = MakeSkinnedStrip(40);
    Skinned s = Load(mc);
    ASSERT_TRUE(s.skin);
    EXPECT_EQ(s.skin->GetMaxVertexInfluences(), 2u);
    // Up to three bones touch one face although a vertex has at most two, because the corners of a
    // face use different bones.
    EXPECT_EQ(s.skin->GetMaxFaceInfluences(s.mesh->Indices(), s.mesh->GetNumFaces()), 3u);
    pmesh::IndexedBlendedMesh ib;
    ASSERT_EQ(s.skin->ConvertToIndexedBlendedMesh(*s.mesh, 0, 16, nullptr, ib), Result::Ok);
    const Mesh& m = *ib.mesh;
    EXPECT_EQ(TriangleSet(m), TriangleSet(*s.mesh));
    EXPECT_EQ(ib.maxVertexInfluences, 2u);
    ASSERT_GE(ib.boneCombinations.size(), 3u);  // 40 bones need at least three palettes

    const pm::VertexElement* wEl = m.FindElement(pm::DECLUSAGE_BLENDWEIGHT, 0);
    const pm::VertexElement* iEl = m.FindElement(pm::DECLUSAGE_BLENDINDICES, 0);
    ASSERT_TRUE(wEl && iEl);
    // Two influences need one stored weight: the second is one minus the first.
    EXPECT_EQ(wEl->type, pm::DECLTYPE_FLOAT1);
    EXPECT_EQ(iEl->type, pm::DECLTYPE_UBYTE4);
    EXPECT_EQ(wEl->offset, 12);  // right after the position

    // Running total of faces. Comparing it with each faceStart proves that the combinations follow
    // one another without gap or overlap.
    uint32_t faces = 0;
    for (uint32_t c = 0; c < ib.boneCombinations.size(); ++c) {
        const pmesh::BoneCombination& bc = ib.boneCombinations[c];
        ASSERT_EQ(bc.boneIds.size(), 16u);
        std::set<uint32_t> used;
        // Palettes have a fixed length of 16 here, and slots without a bone hold kBoneUnused.
        for (uint32_t b : bc.boneIds)
            if (b != pmesh::kBoneUnused) used.insert(b);
        EXPECT_LE(used.size(), 16u);
        EXPECT_EQ(faces, bc.faceStart);
        faces += bc.faceCount;
        for (uint32_t f = bc.faceStart; f < bc.faceStart + bc.faceCount; ++f) {
            // In the converted mesh a face's attribute is the index of its combination. The source
            // attribute is kept in attribId and reached through faceRemap.
            EXPECT_EQ(m.Attributes()[f], c);
            EXPECT_EQ(mc.attributes[ib.faceRemap[f]], bc.attribId);
            for (int k = 0; k < 3; ++k) {
                uint32_t v = m.Indices()[f * 3 + k];
                ASSERT_GE(v, bc.vertexStart);
                ASSERT_LT(v, bc.vertexStart + bc.vertexCount);
                // The palette slots and weights give back the source influences.
                const uint8_t* vert = m.Vertices() + size_t(v) * m.GetNumBytesPerVertex();
                float w0;
                // Copied out because the vertex is a plain byte array, which must not be read
                // through a float pointer.
                std::memcpy(&w0, vert + wEl->offset, 4);
                const uint8_t* slots = vert + iEl->offset;
                std::map<uint32_t, float> got;
                got[bc.boneIds[slots[0]]] += w0;
                // A vertex with a single influence has w0 = 1, and its second slot means nothing.
                // Adding it would put a zero entry in the map and break the comparison.
                if (1.0f - w0 > 0) got[bc.boneIds[slots[1]]] += 1.0f - w0;
                EXPECT_EQ(got, InfluencesOf(*s.skin, ib.vertexRemap[v]));
            }
        }
    }
    EXPECT_EQ(faces, m.GetNumFaces());
    EXPECT_EQ(m.GetAttributeTable().size(), ib.boneCombinations.size());
    EXPECT_EQ(ib.vertexRemap.size(), m.GetNumVertices());
    EXPECT_EQ(pmesh::ValidMesh(m, ib.adjacency.data(), nullptr), Result::Ok);
}

TEST(SkinPalette, PaletteSmallerThanAFaceIsRefused) {
    Skinned s = Load(MakeSkinnedStrip(6));
    pmesh::IndexedBlendedMesh ib;
    // A face of this strip can need three bones at once, so two slots cannot hold it and three are
    // just enough.
    EXPECT_EQ(s.skin->ConvertToIndexedBlendedMesh(*s.mesh, 0, 2, nullptr, ib), Result::InvalidCall);
    EXPECT_EQ(s.skin->ConvertToIndexedBlendedMesh(*s.mesh, 0, 3, nullptr, ib), Result::Ok);
}

TEST(SkinPalette, AVertexKeepsItsFourLargestInfluences) {
    pxf::MeshContainer mc = MakeGrid(1, 1);
    // The six weights add up to 1. The four largest add up to 0.85, so 0.3 becomes about 0.353 and
    // 0.25 about 0.294 after scaling.
    const float w[6] = {0.05f, 0.3f, 0.1f, 0.25f, 0.2f, 0.1f};
    for (int b = 0; b < 6; ++b) {
        pxf::SkinBone bone;
        bone.name = "b" + std::to_string(b);
        bone.vertices = {0};
        bone.weights = {w[b]};
        mc.skin.bones.push_back(bone);
    }
    Skinned s = Load(mc);
    pmesh::IndexedBlendedMesh ib;
    ASSERT_EQ(s.skin->ConvertToIndexedBlendedMesh(*s.mesh, 0, 16, nullptr, ib), Result::Ok);
    EXPECT_EQ(ib.maxVertexInfluences, 4u);
    const Mesh& m = *ib.mesh;
    // Three weights are stored for four influences; the fourth is what remains to 1.
    EXPECT_EQ(m.FindElement(pm::DECLUSAGE_BLENDWEIGHT, 0)->type, pm::DECLTYPE_FLOAT3);
    for (uint32_t v = 0; v < m.GetNumVertices(); ++v) {
        // Bones were attached to source vertex 0 only, so just its copies are checked.
        if (ib.vertexRemap[v] != 0) continue;
        const uint8_t* p = m.Vertices() + size_t(v) * m.GetNumBytesPerVertex();
        float kept[3];
        std::memcpy(kept, p + m.FindElement(pm::DECLUSAGE_BLENDWEIGHT, 0)->offset, 12);
        const uint8_t* slots = p + m.FindElement(pm::DECLUSAGE_BLENDINDICES, 0)->offset;
        const auto& pal = ib.boneCombinations[0].boneIds;
        EXPECT_EQ(pal[slots[0]], 1u);  // 0.3, 0.25, 0.2, 0.1 (the earlier bone on a tie)
        EXPECT_EQ(pal[slots[1]], 3u);
        EXPECT_EQ(pal[slots[2]], 4u);
        EXPECT_EQ(pal[slots[3]], 2u);
        EXPECT_NEAR(kept[0], 0.3f / 0.85f, 1e-6f);  // scaled to the total of all six
        EXPECT_NEAR(kept[1], 0.25f / 0.85f, 1e-6f);
    }
}

TEST(SkinInfoRemap, FollowsCopiedAndDroppedVertices) {
    pmesh::SkinInfo skin(3);
    ASSERT_EQ(skin.AddBone({"a", pm::MatrixIdentity(), {0, 2}, {1.0f, 0.25f}}), Result::Ok);
    // The skin was made for 3 vertices, so index 3 is one past the end and the bone is refused.
    EXPECT_EQ(skin.AddBone({"bad", pm::MatrixIdentity(), {3}, {1.0f}}), Result::InvalidData);
    // Indexed by new vertex, giving the old one. New 0 and 1 take old 2 with weight 0.25, and new
    // 2 takes old 0 with weight 1.
    const uint32_t remap[] = {2, 2, 0};  // vertex 1 dropped, 2 copied
    ASSERT_EQ(skin.Remap(remap, 3), Result::Ok);
    EXPECT_EQ(skin.GetBone(0).vertices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(skin.GetBone(0).weights, (std::vector<float>{0.25f, 0.25f, 1.0f}));
}
