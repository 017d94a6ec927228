// meshgen's mesh container under construction: vertices with a normal and a
// texture coordinate, triangles with a material slot, wound for drawing.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/gfx/xfile/xfile.h"

// Grows one mesh container in place: vertices are appended first, and the indices they return are
// then joined into triangles. Faces are oriented by their vertices' normals rather than by the
// caller's corner order, so normals must be set before a face is added. Quad and Tri derive one
// flat normal from their first three corners, so there the corner order decides which way the face
// looks.
struct Builder {
    pxf::MeshContainer mc;

    uint32_t Vertex(const pm::Vec3& p, const pm::Vec3& n, const pm::Vec2& uv) {
        mc.positions.push_back(p);
        mc.normals.push_back(n);
        mc.texcoords.push_back(uv);
        return mc.VertexCount() - 1;
    }
    // Clockwise seen from the side the normal points to.
    void Triangle(uint32_t a, uint32_t b, uint32_t c, uint32_t material) {
        const pm::Vec3 n = mc.normals[a] + mc.normals[b] + mc.normals[c];
        const pm::Vec3 e = pm::Vec3Cross(mc.positions[b] - mc.positions[a], mc.positions[c] - mc.positions[a]);
        // With corners (0,0,0), (1,0,0), (0,1,0) and normals along -z, e is (0,0,1) and the dot
        // product negative, so indices 0, 1, 2 are stored as 0, 2, 1.
        if (pm::Vec3Dot(e, n) < 0) std::swap(b, c);
        mc.indices.insert(mc.indices.end(), {a, b, c});
        mc.attributes.push_back(material);
        // Keeps each face's slot valid: material 1 on a one-slot mesh grows the list to two.
        if (material >= mc.materials.size()) mc.materials.resize(material + 1);
    }
    void Quad(const pm::Vec3& p0, const pm::Vec3& p1, const pm::Vec3& p2, const pm::Vec3& p3, uint32_t material) {
        pm::Vec3 n = pm::Vec3Cross(p1 - p0, p2 - p0);
        n = pm::Vec3Normalize(n);
        // Separate declarators fix the order p0 to p3; the arm's skin weights in main.cpp count on
        // four consecutive vertices per quad.
        uint32_t a = Vertex(p0, n, {0, 0}), b = Vertex(p1, n, {1, 0}), c = Vertex(p2, n, {1, 1}),
                 d = Vertex(p3, n, {0, 1});
        Triangle(a, b, c, material);
        Triangle(a, c, d, material);
    }
    void Tri(const pm::Vec3& p0, const pm::Vec3& p1, const pm::Vec3& p2, uint32_t material) {
        pm::Vec3 n = pm::Vec3Normalize(pm::Vec3Cross(p1 - p0, p2 - p0));
        Triangle(Vertex(p0, n, {0, 0}), Vertex(p1, n, {1, 0}), Vertex(p2, n, {0, 1}), material);
    }
};
