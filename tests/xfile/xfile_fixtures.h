// Small ".x" files the suites build on, and a deep comparison of hierarchies.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/mesh_user_data.h"
#include "platform/gfx/xfile/xfile.h"

namespace xfiletest {

// Two quads sharing an edge, each with its own normal, so the two shared
// vertices split; two materials; two bones; three frames.
//   0---1---4        vertices 1 and 2 are used by both quads
//   |   |   |        faces: (0 1 2 3) and (1 4 5 2)
//   3---2---5
inline const char* kStrip = R"(xof 0303txt 0032
// a comment
template SkinWeights {
 <6f0d123b-bad2-4167-a0d0-80224f25fabb>
 STRING transformNodeName;
 DWORD nWeights;
 array DWORD vertexIndices[nWeights];
 array FLOAT weights[nWeights];
 Matrix4x4 matrixOffset;
}

Material Red {
 1.0;0.0;0.0;1.0;;
 8.0;
 0.5;0.5;0.5;;
 0.0;0.0;0.0;;
 TextureFilename { "red.dds"; }
}

Frame Root {
 FrameTransformMatrix {
  1,0,0,0, 0,1,0,0, 0,0,1,0, 1,2,3,1;;
 }
 Mesh Strip {
  6;
  0;0;0;, 1;0;0;, 1;-1;0;, 0;-1;0;, 2;0;0;, 2;-1;0;;
  2;
  4;0,1,2,3;,
  4;1,4,5,2;;
  MeshNormals {
   2;
   0;0;-1;, 0;0;1;;
   2;
   4;0,0,0,0;,
   4;1,1,1,1;;
  }
  MeshTextureCoords {
   6;
   0;0;, 0.5;0;, 0.5;1;, 0;1;, 1;0;, 1;1;;
  }
  MeshMaterialList {
   2;
   2;
   0,
   1;;
   { Red }
   Material Blue {
    0;0;1;0.5;;
    1.5;
    0;0;0;;
    0.25;0.25;0.25;;
   }
  }
  XSkinMeshHeader {
   2;
   2;
   2;
  }
  SkinWeights {
   "BoneA";
   4;
   0,1,2,3;
   1.0,0.5,0.5,1.0;
   1,0,0,0, 0,1,0,0, 0,0,1,0, -1,0,0,1;;
  }
  SkinWeights {
   "BoneB";
   4;
   1,2,4,5;
   0.5,0.5,1.0,1.0;
   1,0,0,0, 0,1,0,0, 0,0,1,0, -2,0,0,1;;
  }
 }
 Frame BoneA {
  FrameTransformMatrix {
   0,1,0,0, -1,0,0,0, 0,0,1,0, 0,0,0,1;;
  }
  Frame BoneB {
   FrameTransformMatrix {
    1,0,0,0, 0,1,0,0, 0,0,1,0, 1,0,0,1;;
   }
  }
 }
}

AnimTicksPerSecond { 4800; }
AnimationSet Walk {
 Animation { { BoneA } AnimationKey { 0; 1; 0; 4; 1.0, 0.0, 0.0, 0.0;;; } }
}
)";

// The templates the mesh cache attaches to its mesh containers.
inline const char* const kCacheTemplates = gravik::MESH_USER_DATA_TEMPLATES;

// The length excludes the string's terminator, so the reader sees only the text itself. A null set
// leaves the reader with the templates the file declares for itself.
inline bool Read(const std::string& text, pxf::Hierarchy& h, std::string& err,
                 const pxf::TemplateSet* set = nullptr) {
    return pxf::ReadHierarchy(text.data(), text.size(), h, err, set);
}

// Takes what the writer or a hand-built file produced. A byte vector has no terminator, so the
// reader has only the size to stop it.
inline bool Read(const std::vector<uint8_t>& bytes, pxf::Hierarchy& h, std::string& err,
                 const pxf::TemplateSet* set = nullptr) {
    return pxf::ReadHierarchy(bytes.data(), bytes.size(), h, err, set);
}

// Compares bit patterns, not values: 0.0f and -0.0f differ here, while two NaNs with the same bits
// match. A round trip that changes the sign of a zero is therefore reported.
inline void ExpectSameBytes(const void* a, const void* b, size_t n, const char* what) {
    EXPECT_EQ(0, std::memcmp(a, b, n)) << what;
}

// T has to be trivially copyable and free of padding, because whole elements are compared as raw
// bytes.
template <class T>
void ExpectSameVector(const std::vector<T>& a, const std::vector<T>& b, const char* what) {
    // A failed ASSERT returns from this helper only. The caller goes on with its next field, so
    // one mesh can report several differences.
    ASSERT_EQ(a.size(), b.size()) << what;
    // An empty vector may return a null data(), which memcmp must not be given even for a length
    // of zero.
    if (!a.empty()) ExpectSameBytes(a.data(), b.data(), a.size() * sizeof(T), what);
}

// Order counts, since entry i is held against entry i. The template name is left out on purpose of
// the comparison: entries built by hand may carry an empty one, while the reader fills it in from
// the template it matched.
inline void ExpectSameUserData(const std::vector<pxf::UserData>& a, const std::vector<pxf::UserData>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].type, b[i].type);
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].bytes, b[i].bytes);
    }
}

// Plain fields use EXPECT so that one run shows as many differences as possible. The list sizes
// use ASSERT, because the loops below index b with a's count and would run past its end otherwise.
inline void ExpectSameMesh(const pxf::MeshContainer& a, const pxf::MeshContainer& b) {
    EXPECT_EQ(a.name, b.name);
    ExpectSameVector(a.positions, b.positions, "positions");
    ExpectSameVector(a.normals, b.normals, "normals");
    ExpectSameVector(a.texcoords, b.texcoords, "texcoords");
    ExpectSameVector(a.extraElements, b.extraElements, "extra elements");
    ExpectSameVector(a.extraData, b.extraData, "extra data");
    EXPECT_EQ(a.indices, b.indices);
    EXPECT_EQ(a.attributes, b.attributes);
    ASSERT_EQ(a.materials.size(), b.materials.size());
    for (size_t i = 0; i < a.materials.size(); ++i) {
        EXPECT_EQ(a.materials[i].name, b.materials[i].name);
        EXPECT_EQ(a.materials[i].diffuse, b.materials[i].diffuse);
        EXPECT_EQ(a.materials[i].power, b.materials[i].power);
        EXPECT_EQ(a.materials[i].specular, b.materials[i].specular);
        EXPECT_EQ(a.materials[i].emissive, b.materials[i].emissive);
        EXPECT_EQ(a.materials[i].textureFilename, b.materials[i].textureFilename);
    }
    // Bones are matched by position, and so are the entries inside a bone: the same weights listed
    // in another vertex order count as a difference.
    ASSERT_EQ(a.skin.bones.size(), b.skin.bones.size());
    for (size_t i = 0; i < a.skin.bones.size(); ++i) {
        EXPECT_EQ(a.skin.bones[i].name, b.skin.bones[i].name);
        EXPECT_EQ(a.skin.bones[i].vertices, b.skin.bones[i].vertices);
        EXPECT_EQ(a.skin.bones[i].weights, b.skin.bones[i].weights);
        EXPECT_EQ(a.skin.bones[i].offset, b.skin.bones[i].offset);
    }
    EXPECT_EQ(a.skin.maxVertexInfluences, b.skin.maxVertexInfluences);
    EXPECT_EQ(a.skin.maxFaceInfluences, b.skin.maxFaceInfluences);
    ExpectSameUserData(a.userData, b.userData);
}

// Walks both trees in step, pairing meshes and children by index. A count mismatch ends the
// comparison of this frame alone; the loop in the calling frame still moves on to the siblings.
inline void ExpectSameFrame(const pxf::Frame& a, const pxf::Frame& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.transform, b.transform);
    ASSERT_EQ(a.meshes.size(), b.meshes.size());
    for (size_t i = 0; i < a.meshes.size(); ++i) ExpectSameMesh(a.meshes[i], b.meshes[i]);
    // The frame's name is added because the same line runs at each depth of the recursion and
    // would not tell where the trees part.
    ASSERT_EQ(a.children.size(), b.children.size()) << a.name;
    for (size_t i = 0; i < a.children.size(); ++i) ExpectSameFrame(a.children[i], b.children[i]);
    ExpectSameUserData(a.userData, b.userData);
}

}  // namespace xfiletest
