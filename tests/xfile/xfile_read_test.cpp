/*
 * Loads text and hand-assembled binary files and checks the model the reader builds from them. The
 * strip fixture serves the tests on frames, vertex splitting, materials and skin weights; short
 * inline files cover triangulation, top-level layout, material lists and vertex declarations. A
 * test that expects success stops at a failed load, since the checks after it index into the
 * result. Tests of refusals ask for a message, and the structural ones also look for a telling
 * fragment of it and for an empty hierarchy. Expected vertex numbers rest on one rule: copies made
 * by a split are appended after the file's own vertices.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/xfile/xfile_fixtures.h"

using namespace xfiletest;

namespace {

// The reference points into h, which has to outlive it. at() throws when there is no mesh, so the
// test fails there instead of reading past the list.
const pxf::MeshContainer& StripMesh(const pxf::Hierarchy& h) { return h.root.meshes.at(0); }

// Vertices and weights are parallel lists, so the position of v in one gives its weight in the
// other. -1 stands for a vertex the bone does not list, a value that no weight in the fixture has.
float WeightOf(const pxf::SkinBone& b, uint32_t v) {
    for (size_t k = 0; k < b.vertices.size(); ++k)
        if (b.vertices[k] == v) return b.weights[k];
    return -1.0f;
}

}  // namespace

TEST(XFileRead, StripFramesAndMatrices) {
    pxf::Hierarchy h;
    std::string err;
    ASSERT_TRUE(Read(std::string(kStrip), h, err)) << err;
    EXPECT_EQ("Root", h.root.name);
    // The file lists the matrix row by row with the translation in the last row: 1,2,3,1.
    EXPECT_EQ(pm::MatrixTranslation(1, 2, 3), h.root.transform);
    ASSERT_EQ(1u, h.root.children.size());
    const pxf::Frame& a = h.root.children[0];
    EXPECT_EQ("BoneA", a.name);
    EXPECT_EQ(pm::Matrix(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), a.transform);
    ASSERT_EQ(1u, a.children.size());
    EXPECT_EQ(pm::MatrixTranslation(1, 0, 0), a.children[0].transform);
    // The count includes the root itself: Root, BoneA and BoneB.
    EXPECT_EQ(3u, pxf::CountFrames(h.root));
    EXPECT_EQ(1u, pxf::CountMeshes(h.root));
    // Comparing addresses shows that the search goes down more than one level and returns the
    // frame inside the tree, not a copy.
    EXPECT_EQ(&a.children[0], pxf::FindFrame(h.root, "BoneB"));
    // The animation set Walk is counted instead of loaded; AnimTicksPerSecond beside it does not
    // add to the count.
    EXPECT_EQ(1u, h.skippedAnimationSets);
}

// The first quad uses normal 0 at its corners and the second uses normal 1. Vertices 1 and 2
// belong to both, and a vertex can hold just one normal, so the first quad keeps the originals and
// the second gets copies.
TEST(XFileRead, StripSplitsVerticesWhereNormalsDiffer) {
    pxf::Hierarchy h;
    std::string err;
    ASSERT_TRUE(Read(std::string(kStrip), h, err)) << err;
    const pxf::MeshContainer& m = StripMesh(h);
    EXPECT_EQ("Strip", m.name);
    // Six vertices, the two shared ones copied once each: 1 -> 6, 2 -> 7.
    ASSERT_EQ(8u, m.VertexCount());
    EXPECT_EQ(pm::Vec3(1, 0, 0), m.positions[6]);
    EXPECT_EQ(pm::Vec3(1, -1, 0), m.positions[7]);
    // The first quad fans out to 0 1 2 and 0 2 3. The second, 1 4 5 2, would give 1 4 5 and 1 5 2;
    // with 1 replaced by 6 and 2 by 7 it becomes 6 4 5 and 6 5 7.
    const std::vector<uint32_t> indices = {0, 1, 2, 0, 2, 3, 6, 4, 5, 6, 5, 7};
    EXPECT_EQ(indices, m.indices);
    ASSERT_EQ(8u, m.normals.size());
    for (uint32_t v : {0u, 1u, 2u, 3u}) EXPECT_EQ(pm::Vec3(0, 0, -1), m.normals[v]) << v;
    for (uint32_t v : {4u, 5u, 6u, 7u}) EXPECT_EQ(pm::Vec3(0, 0, 1), m.normals[v]) << v;
    ASSERT_EQ(8u, m.texcoords.size());
    // A copy takes over the texture coordinates of its original, so 6 and 7 repeat those of 1 and
    // 2.
    EXPECT_EQ(pm::Vec2(0.5f, 0), m.texcoords[6]);
    EXPECT_EQ(pm::Vec2(0.5f, 1), m.texcoords[7]);
    EXPECT_FALSE(m.NeedsIndex32());
    std::vector<uint16_t> i16;
    ASSERT_TRUE(m.GetIndices16(i16));
    // Two quads make four triangles, hence twelve indices.
    EXPECT_EQ(12u, i16.size());
}

TEST(XFileRead, StripMaterialsAndAttributes) {
    pxf::Hierarchy h;
    std::string err;
    ASSERT_TRUE(Read(std::string(kStrip), h, err)) << err;
    const pxf::MeshContainer& m = StripMesh(h);
    // Attributes are kept per triangle, not per face of the file: the face list 0, 1 doubles
    // because each quad splits into two triangles.
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 1, 1}), m.attributes);
    ASSERT_EQ(2u, m.materials.size());
    const pxf::Material& red = m.materials[0];  // by reference to the top-level object
    EXPECT_EQ("Red", red.name);
    EXPECT_EQ(pm::Color(1, 0, 0, 1), red.diffuse);
    EXPECT_EQ(8.0f, red.power);
    // The file gives three components for specular and emissive; the reader sets alpha to 1.
    // Diffuse has its own alpha in the file, as the 0.5 of Blue shows.
    EXPECT_EQ(pm::Color(0.5f, 0.5f, 0.5f, 1), red.specular);
    EXPECT_EQ(pm::Color(0, 0, 0, 1), red.emissive);
    EXPECT_EQ("red.dds", red.textureFilename);
    const pxf::Material& blue = m.materials[1];
    EXPECT_EQ("Blue", blue.name);
    EXPECT_EQ(pm::Color(0, 0, 1, 0.5f), blue.diffuse);
    EXPECT_EQ(1.5f, blue.power);
    EXPECT_EQ(pm::Color(0.25f, 0.25f, 0.25f, 1), blue.emissive);
    EXPECT_TRUE(blue.textureFilename.empty());
}

TEST(XFileRead, StripSkinFollowsTheSplits) {
    pxf::Hierarchy h;
    std::string err;
    ASSERT_TRUE(Read(std::string(kStrip), h, err)) << err;
    const pxf::SkinInfo& s = StripMesh(h).skin;
    ASSERT_EQ(2u, s.bones.size());
    const pxf::SkinBone& a = s.bones[0];
    const pxf::SkinBone& b = s.bones[1];
    EXPECT_EQ("BoneA", a.name);
    EXPECT_EQ("BoneB", b.name);
    // The copies 6 and 7 carry the weights of 1 and 2, after the file's own entries.
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 6, 7}), a.vertices);
    // Vertices 1 and 2 weigh 0.5 in BoneA, so the copies add two more entries of 0.5. Without them
    // the second quad would lose its hold on this bone along the shared edge.
    EXPECT_EQ((std::vector<float>{1.0f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f}), a.weights);
    // BoneB lists 1 and 2 as well, so the same two copies are appended here, although its own list
    // already went up to 5.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 4, 5, 6, 7}), b.vertices);
    EXPECT_EQ(0.5f, WeightOf(b, 6));
    EXPECT_EQ(1.0f, WeightOf(b, 4));
    EXPECT_EQ(pm::MatrixTranslation(-1, 0, 0), a.offset);
    EXPECT_EQ(pm::MatrixTranslation(-2, 0, 0), b.offset);
    EXPECT_EQ(2u, s.maxVertexInfluences);
    EXPECT_EQ(2u, s.maxFaceInfluences);
}

// The binary form written out token by token, independent of our writer.
TEST(XFileRead, HandMadeBinary64BitFloats) {
    std::vector<uint8_t> f;
    // Tokens, counts and lengths are little-endian in the file, so the bytes are pushed lowest
    // first whatever the host's order.
    auto u16 = [&](uint16_t v) { f.push_back(uint8_t(v)); f.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { for (int k = 0; k < 4; ++k) f.push_back(uint8_t(v >> (8 * k))); };
    // A name is token 1, a 32-bit length and the characters without a terminator.
    auto name = [&](const char* s) { u16(1); u32(uint32_t(strlen(s))); f.insert(f.end(), s, s + strlen(s)); };
    // The last four header digits give the float size in bits, so 0064 makes each float in the
    // list below eight bytes long.
    const char* head = "xof 0303bin 0064";
    f.assign(head, head + 16);
    name("Mesh"); u16(10);
    u16(3); u32(3);
    // The count is in values, not bytes: 9 floats, here 72 bytes, for three vertices.
    u16(7); u32(9);
    for (double x : {0.0, 0.0, 0.0, 1.5, 0.0, 0.0, 0.0, -2.25, 0.0}) {
        uint8_t b[8];
        // Copies the host's own representation, so the test expects a little-endian machine with
        // IEEE doubles.
        std::memcpy(b, &x, 8);
        f.insert(f.end(), b, b + 8);
    }
    // One integer list carries the whole face section: 1 face, 3 corners, then the indices 0 1 2.
    // Token 11 after it closes the mesh.
    u16(6); u32(5); for (uint32_t v : {1u, 3u, 0u, 1u, 2u}) u32(v);
    u16(11);
    pxf::Hierarchy h;
    std::string err;
    ASSERT_TRUE(Read(f, h, err)) << err;
    const pxf::MeshContainer& m = h.root.meshes.at(0);
    // 1.5 and -2.25 convert from double to float without rounding, so exact comparison is fair.
    EXPECT_EQ(pm::Vec3(1.5f, 0, 0), m.positions[1]);
    EXPECT_EQ(pm::Vec3(0, -2.25f, 0), m.positions[2]);
}

TEST(XFileRead, HandMadeBinary) {
    std::vector<uint8_t> f;
    auto u16 = [&](uint16_t v) { f.push_back(uint8_t(v)); f.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { for (int k = 0; k < 4; ++k) f.push_back(uint8_t(v >> (8 * k))); };
    auto name = [&](const char* s) { u16(1); u32(uint32_t(strlen(s))); f.insert(f.end(), s, s + strlen(s)); };
    auto flt = [&](float x) { uint32_t b; std::memcpy(&b, &x, 4); u32(b); };
    // Version 0302 instead of the 0303 used elsewhere, with floats of four bytes.
    const char* head = "xof 0302bin 0032";
    f.assign(head, head + 16);
    name("Frame"); name("F"); u16(10);
    name("FrameTransformMatrix"); u16(10);
    u16(7); u32(16);
    // Multiples of 5 are the entries 0, 5, 10 and 15, the diagonal of a 4x4 matrix, so this writes
    // the identity.
    for (int k = 0; k < 16; ++k) flt(k % 5 == 0 ? 1.0f : 0.0f);
    u16(11);
    name("Mesh"); name("Tri"); u16(10);
    u16(3); u32(3);                       // single integer: 3 vertices
    u16(7); u32(9);
    for (float x : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) flt(x);
    u16(6); u32(5); for (uint32_t v : {1u, 3u, 0u, 1u, 2u}) u32(v);
    name("MeshMaterialList"); u16(10);
    // 1 material, 1 face index, and the index 0 for the only face.
    u16(6); u32(3); for (uint32_t v : {1u, 1u, 0u}) u32(v);
    name("Material"); u16(10);
    // Eleven floats in one list fill the material: 4 for diffuse, 1 for power, 3 for specular and
    // 3 for emissive.
    u16(7); u32(11); for (int k = 0; k < 11; ++k) flt(0.5f);
    name("TextureFilename"); u16(10);
    // A string is token 2, a length and the characters, and unlike a name it must be followed by a
    // separator, here token 20.
    u16(2); u32(5); f.insert(f.end(), {'a', '.', 'p', 'n', 'g'}); u16(20);
    // These three close TextureFilename, Material and MeshMaterialList, and the two after them
    // close Mesh and Frame. One too few would leave the file unfinished.
    u16(11); u16(11); u16(11);
    u16(11); u16(11);

    pxf::Hierarchy h;
    std::string err;
    ASSERT_TRUE(Read(f, h, err)) << err;
    EXPECT_EQ("F", h.root.name);
    EXPECT_EQ(pm::MatrixIdentity(), h.root.transform);
    ASSERT_EQ(1u, h.root.meshes.size());
    const pxf::MeshContainer& m = h.root.meshes[0];
    EXPECT_EQ("Tri", m.name);
    EXPECT_EQ(3u, m.VertexCount());
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), m.indices);
    ASSERT_EQ(1u, m.materials.size());
    EXPECT_EQ("a.png", m.materials[0].textureFilename);
    EXPECT_EQ(pm::Color(0.5f, 0.5f, 0.5f, 0.5f), m.materials[0].diffuse);
}

TEST(XFileRead, PolygonsAreFanTriangulated) {
    const std::string x = R"(xof 0303txt 0032
Mesh Penta { 5; 0;0;0;, 1;0;0;, 2;1;0;, 1;2;0;, 0;1;0;;
 1; 5;0,1,2,3,4;; })";
    pxf::Hierarchy h;
    std::string err;
    ASSERT_TRUE(Read(x, h, err)) << err;
    const pxf::MeshContainer& m = h.root.meshes.at(0);
    // A polygon of n corners gives n - 2 triangles that share its first corner, so five corners
    // make three.
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}), m.indices);
    // Without a material list the mesh still gets one attribute per triangle, all 0, next to an
    // empty material list.
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0}), m.attributes);
    EXPECT_TRUE(m.materials.empty());
    EXPECT_TRUE(m.normals.empty());
}

TEST(XFileRead, NormalsOnlySplitOnDifferentValues) {
    // Two normal entries with the same value and a vertex never used by a face.
    const std::string x = R"(xof 0303txt 0032
Mesh { 5; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;, 9;9;9;;
 2; 3;0,1,2;, 3;0,2,3;;
 MeshNormals { 3; 0;0;1;, 0;0;1;, 0;1;0;; 2; 3;0,0,0;, 3;1,1,2;; } })";
    pxf::Hierarchy h;
    std::string err;
    ASSERT_TRUE(Read(x, h, err)) << err;
    const pxf::MeshContainer& m = h.root.meshes.at(0);
    // Only vertex 3 meets a different value: no copies for 0 and 2.
    EXPECT_EQ(5u, m.VertexCount());
    // The second face names normal entry 1 where the first named entry 0 for vertices 0 and 2.
    // Both entries hold (0,0,1), and the reader compares values, so the vertices stay shared and
    // the indices need no renumbering.
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 0, 2, 3}), m.indices);
    // The first face does not use vertex 3, so it takes the differing normal directly and needs no
    // copy.
    EXPECT_EQ(pm::Vec3(0, 1, 0), m.normals[3]);
    // Vertex 4 belongs to no face and so has no normal in the file. It keeps its place and gets
    // zeros, which keeps the normals as long as the positions.
    EXPECT_EQ(pm::Vec3(0, 0, 0), m.normals[4]);
}

// Several top-level objects need a common parent, so the reader adds an unnamed root, whereas a
// single frame becomes the root itself. A lone mesh goes straight into an unnamed root without a
// child. A mesh that stands at the top level and is also referenced by a frame appears twice,
// giving two children.
TEST(XFileRead, TopLevelShapes) {
    struct Case {
        const char* name;
        const char* text;
        const char* rootName;
        size_t rootMeshes;
        size_t rootChildren;
    };
    const Case cases[] = {
        {"mesh wrapped in a frame", "xof 0303txt 0032\nMesh M { 3; 0;0;0;,1;0;0;,0;1;0;; 1; 3;0,1,2;; }", "", 1, 0},
        {"two frames under an unnamed root", "xof 0303txt 0032\nFrame A { } Frame B { Frame C { } }", "", 0, 2},
        {"one frame is the root", "xof 0303txt 0032\nHeader { 1; 0; 1; } Frame A { Frame B { } }", "A", 0, 1},
        {"mesh by reference", "xof 0303txt 0032\nMesh M { 3; 0;0;0;,1;0;0;,0;1;0;; 1; 3;0,1,2;; }\n"
                              "Frame A { { M } }", "", 0, 2},
    };
    for (const Case& c : cases) {
        pxf::Hierarchy h;
        std::string err;
        ASSERT_TRUE(Read(std::string(c.text), h, err)) << c.name << ": " << err;
        EXPECT_EQ(c.rootName, h.root.name) << c.name;
        EXPECT_EQ(c.rootMeshes, h.root.meshes.size()) << c.name;
        EXPECT_EQ(c.rootChildren, h.root.children.size()) << c.name;
        // None of the cases has a FrameTransformMatrix, so both real and added roots must default
        // to the identity.
        EXPECT_EQ(pm::MatrixIdentity(), h.root.transform) << c.name;
    }
    pxf::Hierarchy h;
    std::string err;
    // Index 3 picks the case of the mesh by reference; a case inserted before it would shift this.
    ASSERT_TRUE(Read(std::string(cases[3].text), h, err));
    EXPECT_EQ("M", h.root.children[1].meshes.at(0).name);
}

TEST(XFileRead, MaterialListRules) {
    // Two triangles and a quad: three faces in the file, but four triangles after fanning. That is
    // why the lists below name up to three indices while four attributes are expected. The closing
    // brace is added when the case is read.
    const std::string head = "xof 0303txt 0032\nMesh { 4; 0;0;0;,1;0;0;,1;1;0;,0;1;0;; 3; 3;0,1,2;, 3;0,2,3;, 4;0,1,2,3;;\n";
    const std::string mat = "Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }";
    struct Case {
        const char* name;
        std::string list;
        bool ok;
        std::vector<uint32_t> attributes;
    };
    // For the list 0,1 the third face repeats the 1, giving 0,1,1 per face, and the quad counts
    // twice: 0,1,1,1. The refused lists point to a material that is not there, outnumber the
    // faces, promise more materials than follow, or hold an unusable material.
    const Case cases[] = {
        {"one index for all faces", "MeshMaterialList { 2; 1; 1;; " + mat + mat + " }", true, {1, 1, 1, 1}},
        {"missing indices repeat the last", "MeshMaterialList { 2; 2; 0,1;; " + mat + mat + " }", true, {0, 1, 1, 1}},
        {"no indices at all", "MeshMaterialList { 1; 0;; " + mat + " }", true, {0, 0, 0, 0}},
        {"index beyond the materials", "MeshMaterialList { 1; 3; 0,1,0;; " + mat + " }", false, {}},
        {"more indices than faces", "MeshMaterialList { 1; 4; 0,0,0,0;; " + mat + " }", false, {}},
        {"fewer materials than listed", "MeshMaterialList { 2; 3; 0,1,0;; " + mat + " }", false, {}},
        {"dangling material reference", "MeshMaterialList { 1; 3; 0,0,0;; { Nowhere } }", false, {}},
        {"material with too few values", "MeshMaterialList { 1; 1; 0;; Material { 1;1;1;; } }", false, {}},
    };
    for (const Case& c : cases) {
        pxf::Hierarchy h;
        std::string err;
        bool ok = Read(head + c.list + "}", h, err);
        EXPECT_EQ(c.ok, ok) << c.name << ": " << err;
        if (ok) {
            EXPECT_EQ(c.attributes, h.root.meshes.at(0).attributes) << c.name;
        } else {
            EXPECT_FALSE(err.empty()) << c.name;
        }
    }
}

TEST(XFileRead, RefusalsAndStructuralErrors) {
    // Only the mesh's own values, without braces, so that a case can put child objects or stray
    // values after them.
    const std::string tri = "3; 0;0;0;,1;0;0;,0;1;0;; 1; 3;0,1,2;;";
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // part of the message
    };
    // Each fragment is tied to the fault of its case, so a file refused for some other reason
    // still fails the test. Where the message names a number, as in "vertex 3", that number is the
    // offending index.
    const Case cases[] = {
        {"progressive mesh", "ProgressiveMesh { }", "progressive"},
        {"progressive mesh data in a mesh", "Mesh { " + tri + " PMInfo { 1; } }", "progressive"},
        {"patch mesh in a frame", "Frame F { PatchMesh { 0; 0; } }", "patch"},
        {"patch mesh 9", "PatchMesh9 { }", "patch"},
        {"nothing to load", "Header { 1; 0; 1; }", "no frame"},
        {"face with two corners", "Mesh { 3; 0;0;0;,1;0;0;,0;1;0;; 2; 2;0,1;, 3;0,1,2;; 9; }", "corners"},
        {"face index out of range", "Mesh { 3; 0;0;0;,1;0;0;,0;1;0;; 1; 3;0,1,3;; }", "vertex 3"},
        {"normal faces do not match", "Mesh { " + tri + " MeshNormals { 1; 0;0;1;; 2; 3;0,0,0;, 3;0,0,0;; } }",
         "normal faces"},
        {"normal index out of range", "Mesh { " + tri + " MeshNormals { 1; 0;0;1;; 1; 3;0,0,1;; } }", "normal 1"},
        {"texture coordinates for other vertices", "Mesh { " + tri + " MeshTextureCoords { 2; 0;0;, 1;1;; } }",
         "texture"},
        {"weights without a skin header", "Mesh { " + tri + " SkinWeights { \"B\"; 0; 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; } }",
         "XSkinMeshHeader"},
        {"more weights than bones", "Mesh { " + tri + " XSkinMeshHeader { 1; 1; 0; } SkinWeights { \"B\"; 0; "
         "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; } }", "bones"},
        {"fewer weights than bones", "Mesh { " + tri + " XSkinMeshHeader { 1; 1; 2; } SkinWeights { \"B\"; 0; "
         "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; } }", "bones"},
        {"weight on a missing vertex", "Mesh { " + tri + " XSkinMeshHeader { 1; 1; 1; } SkinWeights { \"B\"; 1; 7; 1; "
         "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; } }", "vertex 7"},
        {"two normal lists", "Mesh { " + tri + " MeshNormals { 1; 0;0;1;; 1; 3;0,0,0;; } "
         "MeshNormals { 1; 0;0;1;; 1; 3;0,0,0;; } }", "more than one"},
        {"short matrix", "Frame F { FrameTransformMatrix { 1,0,0; } }", "matrix"},
        {"string where a number belongs", "Mesh { \"x\"; }", "vertex count"},
        {"fraction as a count", "Mesh { 2.5; }", "vertex count"},
        {"values left over", "Mesh { " + tri + " 7; }", "more than"},
    };
    for (const Case& c : cases) {
        pxf::Hierarchy h;
        std::string err;
        EXPECT_FALSE(Read("xof 0303txt 0032\n" + c.text, h, err)) << c.name;
        EXPECT_NE(std::string::npos, err.find(c.error)) << c.name << ": " << err;
        // A refused load must not hand over a partly built tree, even where the fault comes after
        // a complete triangle.
        EXPECT_TRUE(h.root.meshes.empty() && h.root.children.empty()) << c.name;
    }
}

TEST(XFileRead, DeclDataGivesNormalsUvsAndExtraElements) {
    // Elements: NORMAL0 float3, TEXCOORD1 colour, TEXCOORD0 float2; one triangle.
    auto bits = [](float f) { uint32_t b; std::memcpy(&b, &f, 4); return std::to_string(b); };
    std::string data;
    for (int v = 0; v < 3; ++v) {
        // The data is a list of DWORDs, so floats are written as the decimal value of their bits:
        // 1.0f becomes 1065353216.
        data += bits(0) + "," + bits(1) + "," + bits(0) + ",";            // normal (0,1,0)
        // The low byte differs per vertex, so values assigned to the wrong vertex would show up.
        data += std::to_string(0x11223300u + v) + ",";                      // colour
        // The last value of the last vertex ends in a semicolon, which closes the array.
        data += bits(0.25f * v) + "," + bits(1) + (v < 2 ? "," : ";");     // uv
    }
    // An element is type, method, usage and usage index. A vertex takes 3 + 1 + 2 = 6 DWORDs, so
    // three vertices make the 18 announced before the data.
    const std::string x = "xof 0303txt 0032\nMesh { 3; 0;0;0;,1;0;0;,0;1;0;; 1; 3;0,1,2;;\n"
                          "DeclData { 3; 2;0;3;0;, 4;0;5;1;, 1;0;5;0;; 18; " + data + " } }";
    pxf::Hierarchy h;
    std::string err;
    ASSERT_TRUE(Read(x, h, err)) << err;
    const pxf::MeshContainer& m = h.root.meshes.at(0);
    ASSERT_EQ(3u, m.normals.size());
    EXPECT_EQ(pm::Vec3(0, 1, 0), m.normals[2]);
    ASSERT_EQ(3u, m.texcoords.size());
    EXPECT_EQ(pm::Vec2(0.5f, 1), m.texcoords[2]);
    ASSERT_EQ(1u, m.extraElements.size());
    EXPECT_EQ(pm::DECLUSAGE_TEXCOORD, m.extraElements[0].usage);
    EXPECT_EQ(1, m.extraElements[0].usageIndex);
    // The colour lay 12 bytes into each vertex of the file, after the normal. Normal and uv move
    // to their own arrays, and what is left is packed anew, so the colour now starts at 0.
    EXPECT_EQ(0, m.extraElements[0].offset);
    // Three vertices of one 4-byte colour each; vertex 2 therefore starts at byte 8.
    ASSERT_EQ(12u, m.extraData.size());
    uint32_t c2;
    std::memcpy(&c2, &m.extraData[8], 4);
    EXPECT_EQ(0x11223302u, c2);

    // Wrong data size and an element the mesh already has are refused.
    for (const std::string& bad : {
             // The cases in turn: two DWORDs where three vertices need three, a normal next to
             // MeshNormals, a position next to the mesh's own, and type 40, which lies beyond the
             // Direct3D 9 element types.
             std::string("DeclData { 1; 4;0;5;1;; 2; 1,2; }"),
             std::string("MeshNormals { 1; 0;0;1;; 1; 3;0,0,0;; } DeclData { 1; 2;0;3;0;; 9; 0,0,0,0,0,0,0,0,0; }"),
             std::string("DeclData { 1; 2;0;0;0;; 9; 0,0,0,0,0,0,0,0,0; }"),
             std::string("DeclData { 1; 40;0;5;1;; 3; 1,2,3; }")}) {
        std::string e;
        EXPECT_FALSE(Read("xof 0303txt 0032\nMesh { 3; 0;0;0;,1;0;0;,0;1;0;; 1; 3;0,1,2;; " + bad + " }", h, e))
            << bad;
        EXPECT_FALSE(e.empty());
    }
}
