// meshgen's plants: a tapered trunk, branches reaching out and up from it,
// and leaf cards (square quads with a leaf texture) spread over a crown.
// Material 0 is the bark, material 1 the leaves. Farther detail levels use
// fewer sides, no branches and fewer, larger cards. The skinned form has two
// bones: "base" holds the foot of the trunk, "stem" everything above it,
// so a plant actor bends the whole plant about its foot.
#include "tools/meshgen/tree.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tools/random.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kFootHeight = 0.15f;

using Random = TOOL_RANDOM;

struct Mesh {
    pxf::MeshContainer& mc;
    uint32_t Vertex(const pm::Vec3& p, const pm::Vec3& n, const pm::Vec2& uv) {
        mc.positions.push_back(p);
        mc.normals.push_back(n);
        mc.texcoords.push_back(uv);
        return uint32_t(mc.positions.size() - 1);
    }
    void Triangle(uint32_t a, uint32_t b, uint32_t c, uint32_t material) {
        mc.indices.insert(mc.indices.end(), {a, b, c});
        mc.attributes.push_back(material);
    }
};

// Any vector across d.
pm::Vec3 Across(const pm::Vec3& d) {
    const pm::Vec3 up = std::fabs(d.y) < 0.9f ? pm::Vec3(0, 1, 0) : pm::Vec3(1, 0, 0);
    return pm::Vec3Normalize(pm::Vec3Cross(d, up));
}

// A tapered tube from a to b, radii ra and rb, open at both ends.
void Limb(Mesh& m, const pm::Vec3& a, const pm::Vec3& b, float ra, float rb, int sides) {
    const pm::Vec3 d = pm::Vec3Normalize(b - a);
    const pm::Vec3 u = Across(d), v = pm::Vec3Cross(d, u);
    const float length = pm::Vec3Length(b - a);
    const uint32_t first = uint32_t(m.mc.positions.size());
    for (int i = 0; i <= sides; ++i) {
        const float angle = 2 * kPi * float(i) / float(sides);
        const pm::Vec3 n = u * std::cos(angle) + v * std::sin(angle);
        const float s = float(i) / float(sides);
        m.Vertex(a + n * ra, n, {s, 0});
        m.Vertex(b + n * rb, n, {s, length / 2});
    }
    for (int i = 0; i < sides; ++i) {
        const uint32_t p = first + uint32_t(i) * 2;
        // Clockwise seen from outside.
        m.Triangle(p, p + 2, p + 1, 0);
        m.Triangle(p + 1, p + 2, p + 3, 0);
    }
}

// A textured quad about its centre, u and v its half sides (the texture's
// right and up), facing n.
void Quad(Mesh& m, const pm::Vec3& centre, const pm::Vec3& u, const pm::Vec3& v, const pm::Vec3& n, uint32_t material) {
    const uint32_t p0 = m.Vertex(centre - u - v, n, {0, 1}), p1 = m.Vertex(centre + u - v, n, {1, 1});
    const uint32_t p2 = m.Vertex(centre + u + v, n, {1, 0}), p3 = m.Vertex(centre - u + v, n, {0, 0});
    m.Triangle(p0, p2, p1, material);
    m.Triangle(p0, p3, p2, material);
}

// A square leaf card of side size about its centre, facing n.
void Card(Mesh& m, const pm::Vec3& centre, const pm::Vec3& n, float size, float twist) {
    const pm::Vec3 a = Across(n), b0 = pm::Vec3Cross(n, a);
    const pm::Vec3 u = a * std::cos(twist) + b0 * std::sin(twist), v = pm::Vec3Cross(n, u);
    Quad(m, centre, u * (size / 2), v * (size / 2), n, 1);
}

}  // namespace

bool GrowTuft(float height, float width, int blades, pxf::Hierarchy& h) {
    if (height <= 0 || width <= 0 || blades < 1) return false;
    pxf::Frame tuft;
    tuft.name = "tuft";
    pxf::MeshContainer mc;
    mc.name = "tuft";
    mc.materials.resize(1);
    mc.materials[0].name = "blades";
    Mesh m{mc};
    // Upright cards crossing at the tuft's axis, each its own leaf for the wind.
    for (int i = 0; i < blades; ++i) {
        const float angle = kPi * float(i) / float(blades);
        const pm::Vec3 u(std::cos(angle) * width / 2, 0, std::sin(angle) * width / 2);
        const pm::Vec3 n(-std::sin(angle), 0, std::cos(angle));
        Quad(m, pm::Vec3(0, height / 2, 0), u, pm::Vec3(0, height / 2, 0), n, 0);
    }
    tuft.meshes.push_back(std::move(mc));
    h.root.name = "root";
    h.root.children.push_back(std::move(tuft));
    return true;
}

bool GrowPlant(const PLANT_SHAPE& s, pxf::Hierarchy& h) {
    if (s.height <= 0 || s.crownRadius <= 0 || s.detail < 0 || s.detail > 2) return false;
    pxf::Frame plant;
    plant.name = "plant";
    pxf::MeshContainer mc;
    mc.name = "plant";
    mc.materials.resize(2);
    mc.materials[0].name = "bark";
    mc.materials[1].name = "leaves";
    Mesh m{mc};
    Random random{s.seed * 2654435761u + 17};

    const int sides = s.detail == 2 ? 7 : s.detail == 1 ? 5 : 3;
    const float trunkTop = s.crownHeight;
    if (s.trunkRadius > 0) Limb(m, {0, 0, 0}, {0, trunkTop, 0}, s.trunkRadius, s.trunkRadius * 0.45f, sides);
    const pm::Vec3 crown(0, s.crownHeight, 0);
    if (s.detail > 0 && s.trunkRadius > 0)
        for (int i = 0; i < s.branches; ++i) {
            const float y = trunkTop * random.Range(0.45f, 0.9f);
            const float angle = 2 * kPi * (float(i) + random.Next() * 0.5f) / float(s.branches);
            const pm::Vec3 out(std::cos(angle), random.Range(0.35f, 0.8f), std::sin(angle));
            const float reach = s.crownRadius * random.Range(0.6f, 0.9f);
            Limb(m, {0, y, 0}, pm::Vec3(0, y, 0) + pm::Vec3Normalize(out) * reach, s.trunkRadius * 0.35f,
                 s.trunkRadius * 0.1f, std::max(3, sides - 2));
        }
    // Far plants: a few big crossed cards; near ones: many small ones over the crown.
    const int cards = s.detail == 2 ? s.leafCards : s.detail == 1 ? std::max(6, s.leafCards / 3) : 4;
    const float cardSize = s.crownRadius * (s.detail == 2 ? 0.9f : s.detail == 1 ? 1.3f : 1.9f);
    for (int i = 0; i < cards; ++i) {
        pm::Vec3 p;
        if (s.detail == 0) {
            p = crown;
        } else {
            // Points in the crown's ellipsoid, more of them near its rim.
            const float yaw = random.Range(0, 2 * kPi), pitch = random.Range(-0.6f, 1.2f);
            const float r = std::sqrt(random.Range(0.25f, 1.0f)) * s.crownRadius * 0.8f;
            p = crown + pm::Vec3(std::cos(yaw) * std::cos(pitch), std::sin(pitch) * s.crownSquash,
                                 std::sin(yaw) * std::cos(pitch)) * r;
        }
        const pm::Vec3 n = s.detail == 0
                               ? pm::Vec3(std::cos(kPi * float(i) / 4), 0.2f, std::sin(kPi * float(i) / 4))
                               : pm::Vec3Normalize(pm::Vec3(random.Range(-1, 1), random.Range(-0.3f, 1), random.Range(-1, 1)));
        Card(m, p, pm::Vec3Normalize(n), cardSize, random.Range(0, kPi));
    }

    if (s.skinned) {
        pxf::SkinBone base, stem;
        base.name = "base";
        stem.name = "stem";
        for (uint32_t v = 0; v < uint32_t(mc.positions.size()); ++v) {
            pxf::SkinBone& bone = mc.positions[v].y < kFootHeight ? base : stem;
            bone.vertices.push_back(v);
            bone.weights.push_back(1.0f);
        }
        mc.skin.bones = {base, stem};
        pxf::Frame baseFrame, stemFrame;
        baseFrame.name = "base";
        stemFrame.name = "stem";
        baseFrame.children.push_back(stemFrame);
        plant.children.push_back(baseFrame);
    }
    plant.meshes.push_back(std::move(mc));
    h.root.name = "root";
    h.root.children.push_back(std::move(plant));
    return true;
}
