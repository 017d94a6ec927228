// meshgen: builds simple meshes as ".x" files the game reads - boxes, ramps,
// corner pieces, cylinders, wheels, a sky dome and a skinned arm - with their
// frames, material slots and "cdt_mc" collision containers, scrambled like
// the rest of the data unless told otherwise.
//
//   meshgen [options] <kind> <out.x> [numbers...]
//     box sx sy sz | ramp length height width | corner size |
//     cylinder radius height segments | wheel radius width segments [rim radius]:
//       a lugged tyre on a dished rim, the axle along z (body.cpp) |
//     skydome radius rings segments | arm bones |
//     strip width length columns rows lift: a flat grid facing up, across x
//       and along z from z = 0, at height lift (a road overlay's piece) |
//     tree height crownHeight crownRadius crownSquash trunkRadius leafCards
//       branches detail(0 far .. 2 near) skinned(0|1) seed: a plant (tree.cpp) |
//     tuft height width blades: a grass tuft (tree.cpp) |
//     parts <source.txt>: a hierarchy of named frames holding boxes,
//       cylinders and collision boxes, described line by line (below)
//   options: --text (text form), --plain (not scrambled), --no-collision,
//            --scale s, --rotate-y degrees, --translate x y z (the shape's frame),
//            --class <truck class.xml> <wheel mesh>: a wheel's radius and width
//            those of the class's wheels drawn with that mesh (its numbers then
//            start at the segments)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "engine/scramble.h"
#include "platform/gfx/xfile/xfile.h"
#include "tools/meshgen/body.h"
#include "tools/meshgen/builder.h"
#include "tools/meshgen/tree.h"

namespace {

constexpr float kPi = 3.14159265f;

// Outward normals: each face is given counter-clockwise seen from outside in
// a right-handed sense, which Builder::Triangle then orders for drawing.
void AddBox(Builder& b, const pm::Vec3& mn, const pm::Vec3& mx) {
    pm::Vec3 c[8];
    for (int i = 0; i < 8; ++i) c[i] = {i & 1 ? mx.x : mn.x, i & 2 ? mx.y : mn.y, i & 4 ? mx.z : mn.z};
    b.Quad(c[0], c[2], c[3], c[1], 0);  // -z
    b.Quad(c[4], c[5], c[7], c[6], 0);  // +z
    b.Quad(c[0], c[4], c[6], c[2], 0);  // -x
    b.Quad(c[1], c[3], c[7], c[5], 0);  // +x
    b.Quad(c[0], c[1], c[5], c[4], 0);  // -y
    b.Quad(c[2], c[6], c[7], c[3], 0);  // +y
}

// A wedge rising along +x from height 0 to h over length l, width w along z.
void AddRamp(Builder& b, float l, float h, float w) {
    const float z0 = -w / 2, z1 = w / 2;
    pm::Vec3 a{0, 0, z0}, bb{l, 0, z0}, c{l, h, z0}, d{0, 0, z1}, e{l, 0, z1}, f{l, h, z1};
    b.Quad(a, bb, e, d, 0);  // bottom
    b.Quad(bb, c, f, e, 0);  // back wall
    b.Quad(a, d, f, c, 0);   // slope
    b.Tri(a, c, bb, 0);
    b.Tri(d, e, f, 0);
}

void AddCorner(Builder& b, float s) {
    pm::Vec3 o{0, 0, 0}, x{s, 0, 0}, y{0, s, 0}, z{0, 0, s};
    b.Tri(o, x, z, 0);
    b.Tri(o, y, x, 0);
    b.Tri(o, z, y, 0);
    b.Tri(x, y, z, 0);
}

// Around the axis: y for a cylinder, x for a wheel. Side material 0, caps capMaterial.
void AddCylinder(Builder& b, float r, float len, uint32_t segments, bool alongX, uint32_t capMaterial) {
    auto P = [&](float angle, float t) {
        float u = r * std::cos(angle), v = r * std::sin(angle);
        return alongX ? pm::Vec3{t, u, v} : pm::Vec3{u, t, v};
    };
    const float t0 = -len / 2, t1 = len / 2;
    for (uint32_t i = 0; i < segments; ++i) {
        float a0 = 2 * kPi * i / segments, a1 = 2 * kPi * (i + 1) / segments;
        pm::Vec3 n0 = pm::Vec3Normalize(P(a0, 0)), n1 = pm::Vec3Normalize(P(a1, 0));
        float u0 = float(i) / segments, u1 = float(i + 1) / segments;
        uint32_t p = b.Vertex(P(a0, t0), n0, {u0, 0}), q = b.Vertex(P(a1, t0), n1, {u1, 0}),
                 s = b.Vertex(P(a1, t1), n1, {u1, 1}), t = b.Vertex(P(a0, t1), n0, {u0, 1});
        b.Triangle(p, q, s, 0);
        b.Triangle(p, s, t, 0);
    }
    for (float t : {t0, t1}) {
        pm::Vec3 axis = alongX ? pm::Vec3{t > 0 ? 1.f : -1.f, 0, 0} : pm::Vec3{0, t > 0 ? 1.f : -1.f, 0};
        uint32_t centre = b.Vertex(alongX ? pm::Vec3{t, 0, 0} : pm::Vec3{0, t, 0}, axis, {0.5f, 0.5f});
        for (uint32_t i = 0; i < segments; ++i) {
            float a0 = 2 * kPi * i / segments, a1 = 2 * kPi * (i + 1) / segments;
            uint32_t p = b.Vertex(P(a0, t), axis, {0.5f + 0.5f * std::cos(a0), 0.5f + 0.5f * std::sin(a0)});
            uint32_t q = b.Vertex(P(a1, t), axis, {0.5f + 0.5f * std::cos(a1), 0.5f + 0.5f * std::sin(a1)});
            b.Triangle(centre, p, q, capMaterial);
        }
    }
}

// Vertices from first on turned a quarter about y, x onto z, which keeps their winding.
void TurnXToZ(Builder& b, uint32_t first) {
    for (uint32_t v = first; v < b.mc.VertexCount(); ++v)
        for (pm::Vec3* p : {&b.mc.positions[v], &b.mc.normals[v]}) *p = {-p->z, p->y, p->x};
}

// A grid facing up, width across x (centred), length along z from 0, at
// height lift; the texture repeats once per width along it.
void AddStrip(Builder& b, float width, float length, uint32_t columns, uint32_t rows, float lift) {
    columns = std::max(columns, 1u);
    rows = std::max(rows, 1u);
    const uint32_t first = b.mc.VertexCount();
    for (uint32_t j = 0; j <= rows; ++j)
        for (uint32_t i = 0; i <= columns; ++i) {
            const float u = float(i) / columns, z = length * float(j) / rows;
            b.Vertex({(u - 0.5f) * width, lift, z}, {0, 1, 0}, {u, z / width});
        }
    for (uint32_t j = 0; j < rows; ++j)
        for (uint32_t i = 0; i < columns; ++i) {
            const uint32_t a = first + j * (columns + 1) + i, c = a + columns + 1;
            b.Triangle(a, c, a + 1, 0);
            b.Triangle(a + 1, c, c + 1, 0);
        }
}

// The upper half of a sphere seen from inside.
void AddSkyDome(Builder& b, float r, uint32_t rings, uint32_t segments) {
    std::vector<uint32_t> grid;
    for (uint32_t i = 0; i <= rings; ++i) {
        float phi = kPi / 2 * i / rings;  // from the horizon up
        for (uint32_t j = 0; j <= segments; ++j) {
            float th = 2 * kPi * j / segments;
            pm::Vec3 p{r * std::cos(phi) * std::cos(th), r * std::sin(phi), r * std::cos(phi) * std::sin(th)};
            grid.push_back(b.Vertex(p, pm::Vec3Normalize(p) * -1.0f, {float(j) / segments, 1.0f - float(i) / rings}));
        }
    }
    for (uint32_t i = 0; i < rings; ++i)
        for (uint32_t j = 0; j < segments; ++j) {
            uint32_t a = grid[i * (segments + 1) + j], c = grid[(i + 1) * (segments + 1) + j];
            b.Triangle(a, a + 1, c + 1, 0);
            b.Triangle(a, c + 1, c, 0);
        }
}

pxf::MeshContainer Collision(void (*add)(Builder&, const float*), const float* args) {
    Builder b;
    add(b, args);
    b.mc.name = "cdt_mc";
    b.mc.normals.clear();
    b.mc.texcoords.clear();
    b.mc.materials.resize(1);
    return b.mc;
}

// An item's optional centre in its frame: the vertices from first on moved there.
void MoveOptionally(std::istream& in, Builder& b, uint32_t first) {
    pm::Vec3 at;
    if (!(in >> at.x >> at.y >> at.z)) return;
    for (uint32_t v = first; v < b.mc.VertexCount(); ++v) b.mc.positions[v] += at;
}

// A parts source, one item a line ("#" starts a comment):
//   frame <name> <parent or -> <x> <y> <z> [yaw degrees]   the first frame is the root
//   box <frame> <container> <min x y z> <max x y z>
//   cylinder <frame> <container> <radius> <length> <segments> <x|y|z> [x y z]   centred on the frame or there
//   cdt <frame> <min x y z> <max x y z>                   a collision box ("cdt_mc")
//   panel <frame> <container> <width> <height>             a face in the frame's x-y plane seen from -z,
//                                                          its texture from (0, 0) top left to (1, 1)
//   bevel <frame> <container> <min x y z> <max x y z> <bevel>   a box with its edges cut back
//   prism <frame> <container> <z0> <z1> <bevel> <x y>...   a side profile drawn out along z, edges cut back
//   wheel <frame> <container> <radius> <width> <rim radius> <segments> <x|-x|y|z> [x y z]   a tyred wheel
//                                                          (two slots: tyre, rim), its outer face towards +axis
//   paint <frame> <container> <min x y z> <max x y z>      the container's paint sheet laid over that box
// Containers of the same name in one frame are one container. A container
// written "name:slot" puts the item's faces in that material slot (and the
// slots after it, for a wheel's rim) instead of slot 0.
bool BuildParts(const std::string& sourcePath, pxf::Hierarchy& h) {
    std::ifstream in(sourcePath);
    if (!in) {
        std::fprintf(stderr, "meshgen: cant read %s\n", sourcePath.c_str());
        return false;
    }
    struct Part {
        std::string name, parent;
        pm::Matrix transform;
        std::vector<std::pair<std::string, Builder>> containers;
        std::vector<std::pair<std::string, std::pair<pm::Vec3, pm::Vec3>>> paint;
        Builder& Container(const std::string& n) {
            for (auto& [name, b] : containers)
                if (name == n) return b;
            containers.push_back({n, Builder()});
            containers.back().second.mc.name = n;
            containers.back().second.mc.materials.resize(1);
            return containers.back().second;
        }
    };
    // "name:slot" into the name and the slot.
    auto splitSlot = [](std::string& container) {
        const size_t colon = container.find(':');
        if (colon == std::string::npos) return 0u;
        const uint32_t slot = uint32_t(std::strtoul(container.c_str() + colon + 1, nullptr, 10));
        container.resize(colon);
        return std::min(slot, 15u);
    };
    // Faces an item added go into the container's slot.
    auto toSlot = [](Builder& b, uint32_t firstFace, uint32_t slot) {
        for (uint32_t face = firstFace; face < b.mc.FaceCount(); ++face) b.mc.attributes[face] += slot;
        if (b.mc.FaceCount() > firstFace) {
            const uint32_t top = *std::max_element(b.mc.attributes.begin() + firstFace, b.mc.attributes.end());
            if (top >= b.mc.materials.size()) b.mc.materials.resize(top + 1);
        }
    };
    std::vector<Part> frames;
    auto find = [&](const std::string& n) -> Part* {
        for (Part& f : frames)
            if (f.name == n) return &f;
        return nullptr;
    };
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream ls(line);
        std::string op;
        if (!(ls >> op)) continue;
        auto fail = [&](const char* why) {
            std::fprintf(stderr, "meshgen: %s:%d: %s\n", sourcePath.c_str(), lineNo, why);
            return false;
        };
        if (op == "frame") {
            Part f;
            pm::Vec3 t;
            if (!(ls >> f.name >> f.parent >> t.x >> t.y >> t.z)) return fail("frame <name> <parent> <x> <y> <z> [yaw]");
            float yaw = 0;
            ls >> yaw;
            if (frames.empty() != (f.parent == "-") || (!frames.empty() && !find(f.parent)) || find(f.name))
                return fail("the first frame alone is the root; parents come first; names are unique");
            f.transform = pm::MatrixMultiply(pm::MatrixRotationY(yaw * kPi / 180.0f), pm::MatrixTranslation(t.x, t.y, t.z));
            frames.push_back(std::move(f));
            continue;
        }
        std::string frameName, container;
        if (!(ls >> frameName)) return fail("missing frame");
        Part* f = find(frameName);
        if (!f) return fail("unknown frame");
        if (op == "bevel" || op == "prism" || op == "wheel" || op == "paint") {
            if (!(ls >> container)) return fail("missing container");
            const uint32_t slot = splitSlot(container);
            Builder& b = f->Container(container);
            const uint32_t firstVertex = b.mc.VertexCount(), firstFace = b.mc.FaceCount();
            if (op == "bevel") {
                pm::Vec3 mn, mx;
                float bevel;
                if (!(ls >> mn.x >> mn.y >> mn.z >> mx.x >> mx.y >> mx.z >> bevel))
                    return fail("bevel <frame> <container> <min x y z> <max x y z> <bevel>");
                AddBevelBox(b, mn, mx, bevel, 0);
            } else if (op == "prism") {
                float z0, z1, bevel;
                std::vector<pm::Vec2> profile;
                if (!(ls >> z0 >> z1 >> bevel)) return fail("prism <frame> <container> <z0> <z1> <bevel> <x y>...");
                for (pm::Vec2 q; ls >> q.x >> q.y;) profile.push_back(q);
                if (!AddPrism(b, profile, z0, z1, bevel, 0)) return fail("a prism needs a profile of three corners or more");
            } else if (op == "wheel") {
                float r, w, rim, segments;
                std::string axis;
                if (!(ls >> r >> w >> rim >> segments >> axis) || (axis != "x" && axis != "-x" && axis != "y" && axis != "z"))
                    return fail("wheel <frame> <container> <radius> <width> <rim radius> <segments> <x|-x|y|z>");
                AddTyredWheel(b, r, w, rim, uint32_t(segments));
                if (axis == "z") TurnXToZ(b, firstVertex);
                if (axis == "-x")  // the outer face back
                    for (uint32_t v = firstVertex; v < b.mc.VertexCount(); ++v)
                        for (pm::Vec3* q : {&b.mc.positions[v], &b.mc.normals[v]}) *q = {-q->x, q->y, -q->z};
                if (axis == "y")  // the outer face up
                    for (uint32_t v = firstVertex; v < b.mc.VertexCount(); ++v)
                        for (pm::Vec3* q : {&b.mc.positions[v], &b.mc.normals[v]}) *q = {-q->y, q->x, q->z};
                MoveOptionally(ls, b, firstVertex);
            } else {
                pm::Vec3 mn, mx;
                if (!(ls >> mn.x >> mn.y >> mn.z >> mx.x >> mx.y >> mx.z))
                    return fail("paint <frame> <container> <min x y z> <max x y z>");
                f->paint.push_back({container, {mn, mx}});
            }
            toSlot(b, firstFace, slot);
            continue;
        }
        if (op == "box" || op == "cdt") {
            if (op == "box" && !(ls >> container)) return fail("missing container");
            pm::Vec3 mn, mx;
            if (!(ls >> mn.x >> mn.y >> mn.z >> mx.x >> mx.y >> mx.z)) return fail("box needs min and max corners");
            if (op == "box") {
                const uint32_t slot = splitSlot(container);
                Builder& b = f->Container(container);
                const uint32_t firstFace = b.mc.FaceCount();
                AddBox(b, mn, mx);
                toSlot(b, firstFace, slot);
            } else {
                const float corners[6] = {mn.x, mn.y, mn.z, mx.x, mx.y, mx.z};
                f->containers.push_back({"cdt_mc", Builder()});
                f->containers.back().second.mc = Collision(
                    [](Builder& c, const float* a) { AddBox(c, {a[0], a[1], a[2]}, {a[3], a[4], a[5]}); }, corners);
            }
        } else if (op == "panel") {
            float w, h;
            if (!(ls >> container >> w >> h)) return fail("panel <frame> <container> <width> <height>");
            const uint32_t slot = splitSlot(container);
            Builder& b = f->Container(container);
            const uint32_t firstFace = b.mc.FaceCount();
            const pm::Vec3 n{0, 0, -1};
            const uint32_t tl = b.Vertex({-w / 2, h / 2, 0}, n, {0, 0}), tr = b.Vertex({w / 2, h / 2, 0}, n, {1, 0}),
                           br = b.Vertex({w / 2, -h / 2, 0}, n, {1, 1}), bl = b.Vertex({-w / 2, -h / 2, 0}, n, {0, 1});
            b.Triangle(tl, tr, br, 0);
            b.Triangle(tl, br, bl, 0);
            toSlot(b, firstFace, slot);
        } else if (op == "cylinder") {
            float r, len, segments;
            std::string axis;
            if (!(ls >> container >> r >> len >> segments >> axis) || (axis != "x" && axis != "y" && axis != "z"))
                return fail("cylinder <frame> <container> <radius> <length> <segments> <x|y|z>");
            const uint32_t slot = splitSlot(container);
            Builder& b = f->Container(container);
            const uint32_t first = b.mc.VertexCount(), firstFace = b.mc.FaceCount();
            AddCylinder(b, r, len, uint32_t(segments), axis != "y", 0);
            if (axis == "z") TurnXToZ(b, first);
            MoveOptionally(ls, b, first);
            toSlot(b, firstFace, slot);
        } else {
            return fail("unknown item");
        }
    }
    if (frames.empty()) {
        std::fprintf(stderr, "meshgen: %s: no frames\n", sourcePath.c_str());
        return false;
    }
    // Children in source order, assembled from the leaves up.
    std::map<std::string, pxf::Frame> built;
    for (size_t i = frames.size(); i-- > 0;) {
        pxf::Frame out;
        out.name = frames[i].name;
        out.transform = frames[i].transform;
        for (auto& [name, b] : frames[i].containers) {
            for (const auto& [painted, box] : frames[i].paint)
                if (painted == name) ProjectPaint(b, 0, box.first, box.second);
            out.meshes.push_back(b.mc);
        }
        for (size_t k = i + 1; k < frames.size(); ++k)
            if (frames[k].parent == frames[i].name) out.children.push_back(std::move(built[frames[k].name]));
        built[frames[i].name] = std::move(out);
    }
    h.root = std::move(built[frames[0].name]);
    return true;
}

// The radius and width of the wheels a truck class draws with wheelMesh; all of
// them must agree, so the drawn tyre stands where the physics puts it.
bool WheelSizeFromClass(const std::string& classPath, const std::string& wheelMesh, float& radius, float& width) {
    pugi::xml_document doc;
    if (!doc.load_file(classPath.c_str())) {
        std::fprintf(stderr, "meshgen: cant read %s\n", classPath.c_str());
        return false;
    }
    int found = 0;
    for (pugi::xml_node w : doc.child("GravikTruck").child("Wheels").children("Wheel")) {
        if (wheelMesh != w.attribute("Mesh").as_string()) continue;
        const float r = w.attribute("Radius").as_float(0), wd = w.attribute("Width").as_float(0);
        if (r <= 0 || wd <= 0 || (found && (r != radius || wd != width))) {
            std::fprintf(stderr, "meshgen: %s: the wheels drawn with %s need one radius and width above zero\n",
                         classPath.c_str(), wheelMesh.c_str());
            return false;
        }
        radius = r, width = wd, ++found;
    }
    if (!found) std::fprintf(stderr, "meshgen: %s: no wheel is drawn with %s\n", classPath.c_str(), wheelMesh.c_str());
    return found > 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: meshgen [--text] [--plain] [--no-collision] [--scale s] [--rotate-y deg] "
                 "[--translate x y z] [--class truck.xml wheelmesh] <box|ramp|corner|cylinder|wheel|skydome|arm|tree|tuft> <out.x> [numbers...]\n"
                 "       meshgen [--text] [--plain] parts <out.x> <source.txt>\n");
    return 2;
}

}  // namespace

namespace {
int Write(const pxf::Hierarchy& h, bool text, bool plain, const std::string& out);
}

int main(int argc, char** argv) {
    bool text = false, plain = false, collision = true;
    float scale = 1, rotateY = 0;
    pm::Vec3 translate{0, 0, 0};
    std::string wheelClass, wheelMesh;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        std::string o = argv[i];
        if (o == "--text") text = true;
        else if (o == "--plain") plain = true;
        else if (o == "--no-collision") collision = false;
        else if (o == "--scale" && i + 1 < argc) scale = std::strtof(argv[++i], nullptr);
        else if (o == "--rotate-y" && i + 1 < argc) rotateY = std::strtof(argv[++i], nullptr);
        else if (o == "--translate" && i + 3 < argc) {
            translate.x = std::strtof(argv[++i], nullptr);
            translate.y = std::strtof(argv[++i], nullptr);
            translate.z = std::strtof(argv[++i], nullptr);
        } else if (o == "--class" && i + 2 < argc) {
            wheelClass = argv[++i];
            wheelMesh = argv[++i];
        } else return Usage();
    }
    if (argc - i < 2) return Usage();
    const std::string kind = argv[i], out = argv[i + 1];
    std::vector<float> n;
    if (!wheelClass.empty()) {
        float radius = 0, width = 0;
        if (kind != "wheel") return Usage();
        if (!WheelSizeFromClass(wheelClass, wheelMesh, radius, width)) return 1;
        n = {radius, width};
    }
    for (int k = i + 2; k < argc; ++k) n.push_back(std::strtof(argv[k], nullptr));
    auto arg = [&](size_t k, float def) { return k < n.size() ? n[k] : def; };

    pxf::Hierarchy h;
    if (kind == "tree") {
        PLANT_SHAPE p;
        p.height = arg(0, p.height);
        p.crownHeight = arg(1, p.crownHeight);
        p.crownRadius = arg(2, p.crownRadius);
        p.crownSquash = arg(3, p.crownSquash);
        p.trunkRadius = arg(4, p.trunkRadius);
        p.leafCards = int(arg(5, float(p.leafCards)));
        p.branches = int(arg(6, float(p.branches)));
        p.detail = int(arg(7, float(p.detail)));
        p.skinned = arg(8, 0) != 0;
        p.seed = uint32_t(arg(9, 1));
        if (!GrowPlant(p, h)) return Usage();
        return Write(h, text, plain, out);
    }
    if (kind == "tuft") {
        if (!GrowTuft(arg(0, 0.5f), arg(1, 0.6f), int(arg(2, 3)), h)) return Usage();
        return Write(h, text, plain, out);
    }
    if (kind == "parts") {
        if (argc - i < 3 || !BuildParts(argv[i + 2], h)) return argc - i < 3 ? Usage() : 1;
        return Write(h, text, plain, out);
    }
    h.root.name = "root";
    pxf::Frame shape;
    shape.name = kind;
    shape.transform = pm::MatrixScaling(scale, scale, scale) * pm::MatrixRotationY(rotateY * kPi / 180.0f) *
                      pm::MatrixTranslation(translate.x, translate.y, translate.z);
    Builder b;
    b.mc.name = kind;
    b.mc.materials.resize(1);
    float args[3] = {arg(0, 1), arg(1, 1), arg(2, 1)};
    void (*collide)(Builder&, const float*) = nullptr;
    if (kind == "box") {
        collide = [](Builder& c, const float* a) { AddBox(c, {-a[0] / 2, 0, -a[2] / 2}, {a[0] / 2, a[1], a[2] / 2}); };
    } else if (kind == "ramp") {
        args[0] = arg(0, 4), args[1] = arg(1, 1), args[2] = arg(2, 2);
        collide = [](Builder& c, const float* a) { AddRamp(c, a[0], a[1], a[2]); };
    } else if (kind == "corner") {
        collide = [](Builder& c, const float* a) { AddCorner(c, a[0]); };
    } else if (kind == "cylinder") {
        args[0] = arg(0, 0.5f), args[1] = arg(1, 1), args[2] = arg(2, 12);
        collide = [](Builder& c, const float* a) { AddCylinder(c, a[0], a[1], uint32_t(a[2]), false, 0); };
    } else if (kind == "wheel") {
        // The axle along z, as the soft tyre of wheel meshes reads it; the
        // rim's radius (the rubber's inner edge) three fifths of the wheel's unless given.
        AddTyredWheel(b, arg(0, 0.5f), arg(1, 0.3f), arg(3, 0.6f * arg(0, 0.5f)), uint32_t(arg(2, 18)));
        TurnXToZ(b, 0);
        b.mc.materials.resize(2);  // tyre, rim
    } else if (kind == "strip") {
        AddStrip(b, arg(0, 5), arg(1, 8), uint32_t(arg(2, 2)), uint32_t(arg(3, 4)), arg(4, 0));
    } else if (kind == "skydome") {
        AddSkyDome(b, arg(0, 100), uint32_t(arg(1, 4)), uint32_t(arg(2, 8)));
    } else if (kind == "arm") {
        // A strip along x, one bone per unit, each a child frame of the last.
        const uint32_t bones = uint32_t(arg(0, 2));
        for (uint32_t k = 0; k < bones; ++k) b.Quad({float(k), 0, 0}, {float(k + 1), 0, 0}, {float(k + 1), 1, 0}, {float(k), 1, 0}, 0);
        b.mc.skin.bones.resize(bones);
        pxf::Frame* parent = &shape;
        for (uint32_t k = 0; k < bones; ++k) {
            pxf::SkinBone& bone = b.mc.skin.bones[k];
            bone.name = "bone" + std::to_string(k);
            bone.offset = pm::MatrixTranslation(-float(k), 0, 0);
            for (uint32_t v = 0; v < 4; ++v) {
                bone.vertices.push_back(k * 4 + v);
                bone.weights.push_back(1.0f);
            }
            pxf::Frame f;
            f.name = bone.name;
            f.transform = pm::MatrixTranslation(k == 0 ? 0.0f : 1.0f, 0, 0);
            parent->children.push_back(f);
            parent = &parent->children.back();
        }
    } else {
        return Usage();
    }
    if (collide) collide(b, args);
    shape.meshes.push_back(b.mc);
    if (collide && collision) {
        pxf::Frame c;
        c.name = kind + "_collision";
        c.meshes.push_back(Collision(collide, args));
        shape.children.push_back(c);
    }
    h.root.children.push_back(shape);
    return Write(h, text, plain, out);
}

namespace {

int Write(const pxf::Hierarchy& h, bool text, bool plain, const std::string& out) {
    pxf::WriteOptions o;
    o.format = text ? pxf::Format::Text : pxf::Format::Binary;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!pxf::WriteHierarchy(h, o, bytes, error)) {
        std::fprintf(stderr, "meshgen: %s\n", error.c_str());
        return 1;
    }
    if (!plain) gravik::ScrambleBytes(bytes.data(), bytes.size());
    std::ofstream f(out, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f) {
        std::fprintf(stderr, "meshgen: cant write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

}  // namespace
