// The trucks meshgen builds for the demo data and the paint sheets sfxart
// draws for them, read back from the build's own output: closed shells with
// their normals outward, a triangle budget, the frames the class files and
// the game name, and textures with every mip level.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/files.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "platform/gfx/image.h"
#include "platform/gfx/xfile/xfile.h"

namespace {

const std::string kStage = std::string(QM_BINARY_DIR) + "/demo-stage/";

std::string ReadUnscrambled(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    gravik::UnscrambleDataBuffer(bytes.data(), bytes.size());
    return bytes;
}

bool ReadMesh(const std::string& name, pxf::Hierarchy& h) {
    const std::string bytes = ReadUnscrambled(kStage + "meshes/trucks/" + name + "_src.x");
    std::string error;
    const bool ok = !bytes.empty() && pxf::ReadHierarchy(bytes.data(), bytes.size(), h, error);
    EXPECT_TRUE(ok) << name << ": " << error;
    return ok;
}

// What a container's surface is made of once coincident corners are welded.
struct SHELLS {
    int openEdges = 0;         // directed edges with no edge running back along them
    int components = 0;
    int inwardComponents = 0;  // pieces enclosing a negative volume: normals inside
    int normalsAgainstWinding = 0;
};

SHELLS Inspect(const pxf::MeshContainer& mc) {
    std::map<std::tuple<long, long, long>, int> weld;
    std::vector<int> id(mc.positions.size());
    for (size_t v = 0; v < mc.positions.size(); ++v) {
        const pm::Vec3& p = mc.positions[v];
        const auto key = std::make_tuple(std::lround(p.x * 2000), std::lround(p.y * 2000), std::lround(p.z * 2000));
        id[v] = weld.emplace(key, int(weld.size())).first->second;
    }
    SHELLS s;
    std::map<std::pair<int, int>, int> directed;
    std::vector<int> parent(weld.size());
    for (size_t i = 0; i < parent.size(); ++i) parent[i] = int(i);
    auto root = [&](int a) {
        while (parent[size_t(a)] != a) a = parent[size_t(a)] = parent[size_t(parent[size_t(a)])];
        return a;
    };
    for (size_t t = 0; t < mc.FaceCount(); ++t) {
        const uint32_t* f = &mc.indices[t * 3];
        for (int k = 0; k < 3; ++k) {
            ++directed[{id[f[k]], id[f[(k + 1) % 3]]}];
            parent[size_t(root(id[f[k]]))] = root(id[f[(k + 1) % 3]]);
        }
        const pm::Vec3 &a = mc.positions[f[0]], &b = mc.positions[f[1]], &c = mc.positions[f[2]];
        const pm::Vec3 n = mc.normals[f[0]] + mc.normals[f[1]] + mc.normals[f[2]];
        const pm::Vec3 cross = pm::Vec3Cross(b - a, c - a);
        if (pm::Vec3Length(cross) > 1e-7f && pm::Vec3Dot(cross, n) <= 0) ++s.normalsAgainstWinding;
    }
    for (const auto& [edge, count] : directed) {
        auto back = directed.find({edge.second, edge.first});
        if (back == directed.end() || back->second != count) ++s.openEdges;
    }
    // Signed volume of each connected piece: positive when its faces wind outward.
    std::map<int, double> volume;
    for (size_t t = 0; t < mc.FaceCount(); ++t) {
        const uint32_t* f = &mc.indices[t * 3];
        const pm::Vec3 &a = mc.positions[f[0]], &b = mc.positions[f[1]], &c = mc.positions[f[2]];
        volume[root(id[f[0]])] += pm::Vec3Dot(a, pm::Vec3Cross(b, c)) / 6.0;
    }
    s.components = int(volume.size());
    for (const auto& [piece, v] : volume)
        if (v <= 0) ++s.inwardComponents;
    return s;
}

void ForEachContainer(const pxf::Frame& f, const std::function<void(const pxf::Frame&, const pxf::MeshContainer&)>& visit) {
    for (const pxf::MeshContainer& mc : f.meshes) visit(f, mc);
    for (const pxf::Frame& child : f.children) ForEachContainer(child, visit);
}

// The checks themselves on a cube: whole, with a face gone, turned inside out.
TEST(TruckMeshes, ShellChecksSeeHolesAndInsideOutPieces) {
    pxf::MeshContainer cube;
    for (int i = 0; i < 8; ++i) cube.positions.push_back({i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f});
    for (const pm::Vec3& p : cube.positions) cube.normals.push_back(p);
    // Outward: counter-clockwise seen from outside.
    cube.indices = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3};
    const SHELLS whole = Inspect(cube);
    EXPECT_EQ(whole.openEdges, 0);
    EXPECT_EQ(whole.components, 1);
    EXPECT_EQ(whole.inwardComponents, 0);
    EXPECT_EQ(whole.normalsAgainstWinding, 0);

    pxf::MeshContainer holed = cube;
    holed.indices.resize(holed.indices.size() - 3);
    EXPECT_EQ(Inspect(holed).openEdges, 3);

    pxf::MeshContainer inverted = cube;
    for (size_t t = 0; t < inverted.indices.size(); t += 3) std::swap(inverted.indices[t + 1], inverted.indices[t + 2]);
    for (pm::Vec3& n : inverted.normals) n = -n;
    const SHELLS inside = Inspect(inverted);
    EXPECT_EQ(inside.inwardComponents, 1);
    EXPECT_EQ(inside.normalsAgainstWinding, 0);

    pxf::MeshContainer unlit = cube;  // winding outward, normals inward
    for (pm::Vec3& n : unlit.normals) n = -n;
    EXPECT_EQ(Inspect(unlit).normalsAgainstWinding, 12);
}

TEST(TruckMeshes, ShellsAreClosedFacingOutAndWithinBudget) {
    // The one mesh each truck and addon is drawn with at every distance, and its budget.
    const struct {
        const char* name;
        uint32_t minTriangles, maxTriangles;
    } meshes[] = {
        {"scout", 1500, 4000},        {"hauler", 1500, 4000},       {"default_trailer", 600, 2500},
        {"scout_wheel", 600, 1400},   {"hauler_wheel", 700, 1600},  {"default_trailer_wheel", 600, 1400},
        {"hauler_tractor", 100, 600},
        // The garage's addons, each built of parts rather than a few boxes.
        {"hauler_crane", 400, 1500},  {"hauler_log_bunks", 400, 1500}, {"scout_bull_bar", 250, 1000},
        {"scout_light_bar", 300, 1200}, {"scout_roof_rack", 300, 1200}, {"scout_winch", 300, 1200},
    };
    for (const auto& m : meshes) {
        SCOPED_TRACE(m.name);
        pxf::Hierarchy h;
        if (!ReadMesh(m.name, h)) continue;
        uint32_t triangles = 0;
        ForEachContainer(h.root, [&](const pxf::Frame& frame, const pxf::MeshContainer& mc) {
            if (mc.name == "cdt_mc") return;
            SCOPED_TRACE(frame.name + "/" + mc.name);
            triangles += mc.FaceCount();
            ASSERT_EQ(mc.normals.size(), mc.positions.size());
            const SHELLS s = Inspect(mc);
            EXPECT_EQ(s.openEdges, 0);
            EXPECT_GT(s.components, 0);
            EXPECT_EQ(s.inwardComponents, 0);
            EXPECT_EQ(s.normalsAgainstWinding, 0);
        });
        EXPECT_GE(triangles, m.minTriangles);
        EXPECT_LE(triangles, m.maxTriangles);
    }
}

// The frames the class files, the mesh descriptors and the game look up keep
// their names and places, and the collision boxes the driving rests on stay.
TEST(TruckMeshes, FramesAndCollisionStayWhereTheClassFilesExpectThem) {
    const struct {
        const char* mesh;
        const char* frame;
        pm::Vec3 at;
    } frames[] = {
        {"scout", "BoneChassis", {0, 0, 0}},         {"scout", "Body", {0, 0, 0}},
        {"scout", "LeftDoor", {0.95f, 0.85f, 0.86f}}, {"scout", "AxleFront", {1.4f, 0, 0}},
        {"scout", "AxleRear", {-1.4f, 0, 0}},        {"scout", "HeadLights", {2.2f, 0.65f, 0}},
        {"scout", "RearLights", {-2.2f, 0.65f, 0}},  {"hauler", "BoneChassisRear", {-2.0f, 0.35f, 0}},
        {"hauler", "Body", {0, 0, 0}},               {"hauler", "LeftDoor", {3.3f, 0.9f, 1.21f}},
        {"hauler", "AxleFront", {2.6f, 0, 0}},       {"hauler", "AxleMiddle", {-1.35f, 0, 0}},
        {"hauler", "AxleRear", {-2.65f, 0, 0}},      {"hauler", "HeadLights", {3.7f, 0.2f, 0}},
        {"hauler", "RearLights", {-3.6f, 0.2f, 0}},  {"default_trailer", "BoneTrailer", {0, 0, 0}},
        {"default_trailer", "AxleFront", {1.9f, 0, 0}}, {"default_trailer", "AxleRear", {-1.9f, 0, 0}},
        {"default_trailer", "RearLights", {-3.2f, 0.7f, 0}},
        // The drawbar's eye and the tractor unit's jaw, each on the coupling's point.
        {"default_trailer", "DrawbarEye", {4.8f, 0.9f, 0}}, {"hauler_tractor", "Hitch", {-2.6f, 0.55f, 0}},
        // The addons' bodies at their sockets, and the frames their descriptors give materials.
        {"hauler_crane", "BoneCrane", {0, 0, 0}},     {"hauler_crane", "Column", {0, 0, 0}},
        {"hauler_log_bunks", "BoneBunks", {0, 0, 0}}, {"hauler_log_bunks", "Stakes", {0, 0, 0}},
        {"hauler_tractor", "BoneTractor", {0, 0, 0}}, {"hauler_tractor", "Plate", {0, 0, 0}},
        {"scout_bull_bar", "BoneBullBar", {0, 0, 0}}, {"scout_light_bar", "BoneLightBar", {0, 0, 0}},
        {"scout_light_bar", "Lamps", {0, 0, 0}},      {"scout_roof_rack", "BoneRack", {0, 0, 0}},
        {"scout_winch", "BoneWinch", {0, 0, 0}},      {"scout_winch", "Drum", {0.14f, -0.14f, 0}},
    };
    std::map<std::string, pxf::Hierarchy> loaded;
    for (const auto& f : frames) {
        SCOPED_TRACE(std::string(f.mesh) + " " + f.frame);
        if (!loaded.count(f.mesh) && !ReadMesh(f.mesh, loaded[f.mesh])) continue;
        const pxf::Frame* frame = pxf::FindFrame(loaded[f.mesh].root, f.frame);
        ASSERT_NE(frame, nullptr);
        EXPECT_NEAR(frame->transform._41, f.at.x, 1e-5f);
        EXPECT_NEAR(frame->transform._42, f.at.y, 1e-5f);
        EXPECT_NEAR(frame->transform._43, f.at.z, 1e-5f);
    }
    // Each collision box by its corners.
    const struct {
        const char* mesh;
        const char* frame;
        std::vector<std::pair<pm::Vec3, pm::Vec3>> boxes;
    } collision[] = {
        {"scout", "ChassisCollision",
         {{{-2.0f, -0.05f, -0.45f}, {2.0f, 0.25f, 0.45f}}, {{-2.2f, 0.45f, -0.95f}, {2.2f, 0.85f, 0.95f}},
          {{-0.45f, 0.85f, -0.85f}, {1.0f, 1.7f, 0.85f}}}},
        {"hauler", "ChassisCollision",
         {{{-3.6f, 0.0f, -0.5f}, {3.4f, 0.35f, 0.5f}}, {{1.9f, 0.35f, -1.2f}, {3.6f, 2.6f, 1.2f}}}},
        {"default_trailer", "TrailerCollision",
         {{{-3.2f, 0.1f, -1.2f}, {3.0f, 0.8f, 1.2f}}, {{3.0f, 0.3f, -0.1f}, {4.6f, 0.45f, 0.1f}}}},
        {"hauler_crane", "CraneCollision", {{{-0.5f, 0.0f, -0.7f}, {0.5f, 0.35f, 0.7f}}}},
        {"hauler_log_bunks", "BunksCollision", {{{-1.6f, 0.0f, -0.9f}, {1.0f, 0.15f, 0.9f}}}},
        {"hauler_tractor", "TractorCollision", {{{-1.6f, 0.0f, -0.9f}, {1.0f, 0.32f, 0.9f}}}},
        {"scout_bull_bar", "GuardCollision", {{{0.05f, -0.3f, -0.95f}, {0.15f, 0.45f, 0.95f}}}},
        {"scout_light_bar", "LightBarCollision", {{{-0.08f, 0.0f, -0.8f}, {0.12f, 0.12f, 0.8f}}}},
        {"scout_roof_rack", "RackCollision", {{{-0.7f, 0.0f, -0.82f}, {0.7f, 0.16f, 0.82f}}}},
        {"scout_winch", "WinchCollision", {{{0.0f, -0.28f, -0.5f}, {0.26f, 0.0f, 0.5f}}}},
    };
    for (const auto& c : collision) {
        SCOPED_TRACE(std::string(c.mesh) + " " + c.frame);
        if (!loaded.count(c.mesh) && !ReadMesh(c.mesh, loaded[c.mesh])) continue;
        const pxf::Frame* frame = pxf::FindFrame(loaded[c.mesh].root, c.frame);
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->meshes.size(), c.boxes.size());
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            const pxf::MeshContainer& mc = frame->meshes[i];
            EXPECT_EQ(mc.name, "cdt_mc");
            pm::Vec3 mn = mc.positions.at(0), mx = mn;
            for (const pm::Vec3& p : mc.positions) {
                mn = {std::min(mn.x, p.x), std::min(mn.y, p.y), std::min(mn.z, p.z)};
                mx = {std::max(mx.x, p.x), std::max(mx.y, p.y), std::max(mx.z, p.z)};
            }
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(mn[k], c.boxes[i].first[k], 1e-5f);
                EXPECT_NEAR(mx[k], c.boxes[i].second[k], 1e-5f);
            }
        }
    }
}

// The soft tyre reads the wheel's radius from its widest point: the lugs
// stand on the radius of the class's wheels, where the physics puts the
// ground, the grooves 2.5 cm below it; the tyre is as wide as the class's.
// The left door, opened in the garage, wears the body's paint: each of its
// side-facing corners takes the paint sheet where the body's sheet has that
// point of the truck (the front at u 0, the sides to u 0.75, v from the
// sheet box's top), not a sheet stretched over each face.
TEST(TruckMeshes, TheLeftDoorWearsTheBodysPaintWhereItStands) {
    const struct {
        const char* mesh;
        pm::Vec3 min, max;  // the body's paint box, in the chassis' frame
    } trucks[] = {{"scout", {-2.35f, 0.3f, -1}, {2.35f, 1.75f, 1}}, {"hauler", {-3.8f, 0.3f, -1.3f}, {3.8f, 2.7f, 1.3f}}};
    for (const auto& t : trucks) {
        SCOPED_TRACE(t.mesh);
        pxf::Hierarchy h;
        if (!ReadMesh(t.mesh, h)) continue;
        const pxf::Frame* door = pxf::FindFrame(h.root, "LeftDoor");
        ASSERT_NE(door, nullptr);
        ASSERT_FALSE(door->meshes.empty());
        const pxf::MeshContainer& mc = door->meshes[0];
        ASSERT_EQ(mc.texcoords.size(), mc.positions.size());
        const pm::Vec3 at{door->transform._41, door->transform._42, door->transform._43}, size = t.max - t.min;
        int sides = 0, off = 0;
        for (size_t v = 0; v < mc.positions.size(); ++v) {
            const pm::Vec3 n = mc.normals[v];
            if (!(std::fabs(n.z) > 0.9f)) continue;  // the door's outer and inner faces
            const pm::Vec3 p = mc.positions[v] + at;
            const pm::Vec2 expected{0.75f * (t.max.x - p.x) / size.x, (t.max.y - p.y) / size.y};
            ++sides;
            off += std::fabs(mc.texcoords[v].x - expected.x) > 1e-3f || std::fabs(mc.texcoords[v].y - expected.y) > 1e-3f;
        }
        EXPECT_GT(sides, 20);
        EXPECT_EQ(off, 0) << "of " << sides << " side corners";
    }
}

TEST(TruckMeshes, WheelsAreAsBigAsTheirClassWithLugsAndGrooves) {
    for (const char* truck : {"scout", "hauler", "default_trailer"}) {
        SCOPED_TRACE(truck);
        pugi::xml_document doc;
        const std::string classPath = std::string(QM_SOURCE_DIR) + "/media/classes/trucks/" + truck + ".xml";
        ASSERT_TRUE(doc.load_file(classPath.c_str())) << classPath;
        const pugi::xml_node wheel = doc.child("GravikTruck").child("Wheels").child("Wheel");
        ASSERT_TRUE(wheel);
        const float radius = wheel.attribute("Radius").as_float(), width = wheel.attribute("Width").as_float();
        std::string mesh = wheel.attribute("Mesh").as_string();
        ASSERT_GT(mesh.size(), 4u);
        mesh.resize(mesh.size() - 4);  // the descriptor's ".xml"
        pxf::Hierarchy h;
        if (!ReadMesh(mesh, h)) continue;
        const pxf::Frame* frame = pxf::FindFrame(h.root, "wheel");
        ASSERT_NE(frame, nullptr);
        ASSERT_FALSE(frame->meshes.empty());
        const pxf::MeshContainer& mc = frame->meshes[0];
        EXPECT_EQ(mc.materials.size(), 2u);
        int lug = 0, groove = 0;
        float widest = 0, zMin = 0, zMax = 0;
        for (const pm::Vec3& p : mc.positions) {
            const float rho = std::sqrt(p.x * p.x + p.y * p.y);
            widest = std::max(widest, rho);
            zMin = std::min(zMin, p.z), zMax = std::max(zMax, p.z);
            if (std::fabs(rho - radius) < 1e-4f) ++lug;
            if (std::fabs(rho - (radius - 0.025f)) < 1e-4f) ++groove;
        }
        EXPECT_NEAR(widest, radius, 0.01f);
        EXPECT_NEAR(zMax - zMin, width, 0.01f);
        EXPECT_GT(lug, 0);
        EXPECT_GT(groove, 0);
    }
}

// meshgen sizes a wheel from the class's wheels drawn with it, and makes no
// wheel, with a line saying why, when those wheels disagree or are not there.
TEST(TruckMeshes, MeshgenSizesAWheelFromItsClass) {
    qmtest::TempDir dir;
    auto wheel = [](const char* mesh, const char* radius, const char* width) {
        return std::string("<Wheel Mesh=\"") + mesh + "\" Radius=\"" + radius + "\" Width=\"" + width + "\"/>";
    };
    const struct {
        const char* name;
        std::string wheels;
        const char* said;  // null: the wheel is made
    } cases[] = {
        {"agreeing",
         wheel("big.xml", "0.52", "0.33") + wheel("small.xml", "0.3", "0.2") + wheel("big.xml", "0.52", "0.33"),
         nullptr},
        {"disagreeing", wheel("big.xml", "0.52", "0.33") + wheel("big.xml", "0.5", "0.33"),
         "need one radius and width above zero"},
        {"sizeless", wheel("big.xml", "0", "0.33"), "need one radius and width above zero"},
        {"absent", wheel("small.xml", "0.3", "0.2"), "no wheel is drawn with big.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write(std::string(c.name) + ".xml", "<GravikTruck><Wheels>" + c.wheels + "</Wheels></GravikTruck>");
        const std::string out = (dir.Path() / (std::string(c.name) + ".x")).string();
        qmtest::LogCapture log;
        const std::string classPath = (dir.Path() / (std::string(c.name) + ".xml")).string();
        const int status =
            qmtest::RunTool("meshgen", {"--plain", "--class", classPath, "big.xml", "wheel", out, "30", "0.3"});
        const std::string said = log.Text();
        if (c.said) {
            EXPECT_NE(status, 0);
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        ASSERT_EQ(status, 0) << said;
        std::ifstream in(out, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        pxf::Hierarchy h;
        std::string error;
        ASSERT_TRUE(pxf::ReadHierarchy(bytes.data(), bytes.size(), h, error)) << error;
        const pxf::Frame* frame = pxf::FindFrame(h.root, "wheel");
        ASSERT_TRUE(frame && !frame->meshes.empty());
        float widest = 0, zMin = 0, zMax = 0;
        for (const pm::Vec3& p : frame->meshes[0].positions) {
            widest = std::max(widest, std::sqrt(p.x * p.x + p.y * p.y));
            zMin = std::min(zMin, p.z), zMax = std::max(zMax, p.z);
        }
        EXPECT_NEAR(widest, 0.52f, 1e-4f);
        EXPECT_NEAR(zMax - zMin, 0.33f, 1e-4f);
    }
    // A class file that is not there.
    qmtest::LogCapture log;
    EXPECT_NE(qmtest::RunTool("meshgen", {"--class", (dir.Path() / "none.xml").string(), "big.xml", "wheel",
                                          (dir.Path() / "none.x").string()}),
              0);
    EXPECT_NE(log.Text().find("cant read"), std::string::npos) << log.Text();
}

pg::Image ReadTexture(const std::string& file) {
    const std::string bytes = ReadUnscrambled(kStage + "TexturesCache/" + file);
    pg::Image img;
    EXPECT_EQ(pg::ReadImage(bytes.data(), bytes.size(), &img), pg::kOk) << file;
    return img;
}

TEST(TruckTextures, EveryLevelOfTheMipChainIsThere) {
    const struct {
        const char* file;
        uint32_t width, height;
    } textures[] = {
        {"trucks_scout_paint__d.dds", 512, 512}, {"trucks_hauler_paint__d.dds", 512, 512},
        {"trucks_trailer_paint__d.dds", 512, 512}, {"trucks_tyre__d.dds", 256, 64},
        {"trucks_tyre__s_uncmp.dds", 256, 64},
    };
    for (const auto& t : textures) {
        SCOPED_TRACE(t.file);
        const pg::Image img = ReadTexture(t.file);
        EXPECT_EQ(img.width, t.width);
        EXPECT_EQ(img.height, t.height);
        // Down to a single texel: 512 gives ten levels, 256 nine.
        uint32_t levels = 1;
        for (uint32_t s = std::max(t.width, t.height); s > 1; s /= 2) ++levels;
        EXPECT_EQ(img.levels, levels);
        for (uint32_t l = 0; l < img.levels; ++l) {
            EXPECT_EQ(img.LevelWidth(l), std::max(1u, t.width >> l));
            EXPECT_EQ(img.LevelHeight(l), std::max(1u, t.height >> l));
            EXPECT_FALSE(img.Level(0, l).empty());
        }
    }
}

}  // namespace
