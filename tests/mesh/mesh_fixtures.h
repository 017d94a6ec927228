// Small meshes built in code for the mesh suites.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/gfx/mesh/mesh.h"
#include "platform/gfx/xfile/xfile.h"

namespace meshtest {

using pm::VertexElement;

// The shared layouts the game draws with.
inline const VertexElement kMesh28[] = {
    {0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_POSITION, 0},
    {0, 12, pm::DECLTYPE_FLOAT2, 0, pm::DECLUSAGE_TEXCOORD, 0},
    {0, 20, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 1},
    {0, 24, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 2},
    pm::kDeclEnd,
};
inline const VertexElement kMesh36[] = {
    {0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_POSITION, 0},
    {0, 12, pm::DECLTYPE_FLOAT2, 0, pm::DECLUSAGE_TEXCOORD, 0},
    {0, 20, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 1},
    {0, 24, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 2},
    {0, 28, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 4},
    {0, 32, pm::DECLTYPE_UBYTE4, 0, pm::DECLUSAGE_TEXCOORD, 5},
    pm::kDeclEnd,
};

// A w x h grid of quads in the xy plane, two triangles each, normals along -z,
// texture coordinates u = x / w, v = y / h.
inline pxf::MeshContainer MakeGrid(uint32_t w, uint32_t h, float cell = 1.0f) {
    pxf::MeshContainer mc;
    mc.name = "grid";
    for (uint32_t y = 0; y <= h; ++y)
        for (uint32_t x = 0; x <= w; ++x) {
            mc.positions.push_back({x * cell, y * cell, 0});
            mc.normals.push_back({0, 0, -1});
            mc.texcoords.push_back({float(x) / w, float(y) / h});
        }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t a = y * (w + 1) + x, b = a + 1, c = a + w + 1, d = c + 1;
            mc.indices.insert(mc.indices.end(), {a, c, b, b, c, d});
            mc.attributes.insert(mc.attributes.end(), {0, 0});
        }
    return mc;
}

// A strip of `bones` segments along x (4 quads high); vertex column i is
// weighted between bones i - 1 and i (0.5 each on inner columns), so every
// triangle straddles two or three bones. Two materials: left and right half.
inline pxf::MeshContainer MakeSkinnedStrip(uint32_t bones) {
    pxf::MeshContainer mc = MakeGrid(bones, 4);
    for (uint32_t f = 0; f < mc.FaceCount(); ++f) {
        uint32_t x = (f / 2) % bones;
        mc.attributes[f] = x < bones / 2 ? 0 : 1;
    }
    mc.materials.resize(2);
    mc.skin.bones.resize(bones);
    for (uint32_t b = 0; b < bones; ++b) {
        mc.skin.bones[b].name = "bone" + std::to_string(b);
        mc.skin.bones[b].offset = pm::MatrixTranslation(-float(b), 0, 0);
    }
    for (uint32_t v = 0; v < mc.VertexCount(); ++v) {
        uint32_t x = v % (bones + 1);
        if (x == 0 || x == bones) {
            uint32_t b = x == 0 ? 0 : bones - 1;
            mc.skin.bones[b].vertices.push_back(v);
            mc.skin.bones[b].weights.push_back(1.0f);
        } else {
            for (uint32_t b : {x - 1, x}) {
                mc.skin.bones[b].vertices.push_back(v);
                mc.skin.bones[b].weights.push_back(0.5f);
            }
        }
    }
    return mc;
}

// A triangle as its three corner positions, rotated so the smallest corner is
// first (winding kept), for comparing triangle sets across reorders.
using Tri = std::array<float, 9>;
inline std::vector<Tri> TriangleSet(const pmesh::Mesh& m) {
    std::vector<Tri> out;
    for (uint32_t f = 0; f < m.GetNumFaces(); ++f) {
        std::array<pm::Vec3, 3> p;
        for (int k = 0; k < 3; ++k) p[k] = m.GetPosition(m.Indices()[f * 3 + k]);
        auto less = [](const pm::Vec3& a, const pm::Vec3& b) {
            return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
        };
        int first = 0;
        for (int k = 1; k < 3; ++k)
            if (less(p[k], p[first])) first = k;
        Tri t;
        for (int k = 0; k < 3; ++k) {
            const pm::Vec3& q = p[(first + k) % 3];
            t[k * 3] = q.x;
            t[k * 3 + 1] = q.y;
            t[k * 3 + 2] = q.z;
        }
        out.push_back(t);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Deterministic shuffle of the triangles (and their attributes).
inline void ShuffleTriangles(pxf::MeshContainer& mc, uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint32_t i = mc.FaceCount(); i > 1; --i) {
        uint32_t j = rng() % i;
        for (int k = 0; k < 3; ++k) std::swap(mc.indices[(i - 1) * 3 + k], mc.indices[j * 3 + k]);
        std::swap(mc.attributes[i - 1], mc.attributes[j]);
    }
}

inline std::array<uint8_t, 4> BytesAt(const pmesh::Mesh& m, uint32_t v, uint8_t usage, uint8_t index) {
    const pm::VertexElement* e = m.FindElement(usage, index);
    std::array<uint8_t, 4> b{};
    if (e) std::memcpy(b.data(), m.Vertices() + size_t(v) * m.GetNumBytesPerVertex() + e->offset, 4);
    return b;
}

}  // namespace meshtest
