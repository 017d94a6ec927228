// Wheel meshes: the soft-tyre word each vertex gets when a mesh of the type
// "Wheel" loads (including a tyre with no rubber to give), and the wheel
// material their subsets are drawn with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/xmesh.h"
#include "tests/vehicles/truck_world.h"
#include "vehicles/wheel_material.h"

namespace {

struct TYRE_BYTES {
    int angle, dx, dy, depth;
};

TYRE_BYTES Unpack(uint32_t w) { return {int(w >> 24), int(w >> 16 & 0xFF), int(w >> 8 & 0xFF), int(w & 0xFF)}; }

TEST(WheelMesh, SoftTyreWordPacksAngleDirectionAndRubberDepth) {
    // Rubber from 0.35 to 0.65: deepest at 0.5.
    const struct {
        pm::Vec3 p;
        TYRE_BYTES expected;
    } cases[] = {
        {{0.2f, 0, 0.1f}, {127, 127, 127, 127}},   // inside the rubber radius: no direction, no depth
        {{0, 0, 0}, {127, 127, 127, 127}},         // the hub
        {{0.5f, 0, 0.1f}, {127, 255, 127, 255}},   // halfway into the rubber on the +z side: deepest
        {{0.5f, 0, -0.1f}, {127, 255, 127, 0}},    // the same on the -z side
        {{0, 0.4f, 0.1f}, {191, 127, 191, 201}},   // 5 cm in: half weight, depth sqrt(1/3)
        {{-0.65f, 0, 0.1f}, {255, 0, 127, 127}},   // on the tread: full direction, no depth
        {{0, -0.65f, 0.1f}, {63, 127, 0, 127}},
    };
    for (const auto& c : cases) {
        const TYRE_BYTES b = Unpack(gravik::PackSoftTyreWord(c.p, 0.35f, 0.65f));
        EXPECT_EQ(b.angle, c.expected.angle) << c.p.x << " " << c.p.y;
        EXPECT_EQ(b.dx, c.expected.dx) << c.p.x << " " << c.p.y;
        EXPECT_EQ(b.dy, c.expected.dy) << c.p.x << " " << c.p.y;
        EXPECT_EQ(b.depth, c.expected.depth) << c.p.x << " " << c.p.y;
    }
}

TEST(WheelMesh, TyreWithoutRubberToGivePacksNoDepth) {
    // Rubber radius equal to the radius (or beyond it): nothing to divide by,
    // and a vertex a hair outside still packs a plain word.
    for (const float rubber : {0.6f, 0.7f}) {
        for (const pm::Vec3 p : {pm::Vec3{0.6f, 0, 0.1f}, pm::Vec3{0.6000001f, 0, -0.1f}, pm::Vec3{0, 0.61f, 0.2f},
                                 pm::Vec3{0.3f, 0.3f, 0}}) {
            const TYRE_BYTES b = Unpack(gravik::PackSoftTyreWord(p, rubber, 0.6f));
            EXPECT_EQ(b.depth, 127) << rubber << " " << p.x << " " << p.y;
            EXPECT_LE(b.dx, 255);
        }
    }
}

class WheelMeshLoad : public qmtest::TruckWorld {
protected:
    // The soft-tyre word and the position of every vertex of the first container.
    static void ForEachVertex(const gravik::XMESH* mesh, const std::function<void(const pm::Vec3&, uint32_t)>& f) {
        pmesh::Mesh* m = mesh->m_MeshContainers[0]->m_pMesh.get();
        const uint8_t* v = m->Vertices();
        for (uint32_t i = 0; i < m->GetNumVertices(); ++i) {
            pm::Vec3 p;
            uint32_t word;
            std::memcpy(&p, v + size_t(i) * m->GetNumBytesPerVertex(), sizeof(p));
            std::memcpy(&word, v + size_t(i) * m->GetNumBytesPerVertex() + 28, sizeof(word));
            f(p, word);
        }
    }
};

TEST_F(WheelMeshLoad, WheelMeshesCarryTheSoftTyreAndTheWheelMaterial) {
    gravik::XMESH* mesh = resources->GetMesh("trucks/hauler_wheel.xml", "Wheel", false);
    ASSERT_NE(mesh, nullptr);
    ASSERT_FALSE(mesh->m_MeshContainers.empty());
    EXPECT_EQ(mesh->m_MeshContainers[0]->m_pMesh->GetNumBytesPerVertex(), 32u);
    int tread = 0, hub = 0;
    float radius = 0;  // the lugs' tops
    ForEachVertex(mesh, [&](const pm::Vec3& p, uint32_t) {
        radius = std::max(radius, std::sqrt(p.x * p.x + p.y * p.y));
    });
    EXPECT_NEAR(radius, 0.64f, 1e-3f);  // the hauler's wheels
    ForEachVertex(mesh, [&](const pm::Vec3& p, uint32_t word) {
        const float rho = std::sqrt(p.x * p.x + p.y * p.y);
        const TYRE_BYTES b = Unpack(word);
        if (rho > radius - 0.01f) {
            // Tread: pointing straight out, at the rubber's outer edge.
            EXPECT_NEAR((b.dx / 255.0f - 0.5f) * 2, p.x / rho, 0.01f);
            EXPECT_NEAR((b.dy / 255.0f - 0.5f) * 2, p.y / rho, 0.01f);
            EXPECT_NEAR(b.depth, 127, 1);
            ++tread;
        } else if (rho < 0.01f) {
            EXPECT_EQ(word, 0x7F7F7Fu | (word & 0xFF000000u));
            ++hub;
        }
    });
    EXPECT_GT(tread, 24);
    EXPECT_EQ(hub, 2);
    for (gravik::MODEL_MATERIAL* m : mesh->m_MeshContainers[0]->m_pMaterials) {
        ASSERT_NE(dynamic_cast<gravik::WHEEL_MATERIAL*>(m), nullptr);
        EXPECT_EQ(m->m_EffectName, "Quagmor/TruckWheel");
        EXPECT_TRUE(m->m_TwoSided);
        gravik::SHADER_DEFINES defines;
        m->AddShaderDefines(m->m_Flags, defines);
        ASSERT_FALSE(defines.empty());
        EXPECT_EQ(defines.back().first, "USE_SOFT_WHEEL");
        // Its copies (the wet look) are wheel materials too.
        gravik::MODEL_MATERIAL* copy = m->Clone();
        EXPECT_NE(dynamic_cast<gravik::WHEEL_MATERIAL*>(copy), nullptr);
        EXPECT_TRUE(copy->m_TwoSided);
        copy->Release();
    }
}

TEST_F(WheelMeshLoad, DescriptorsWithoutRubberRadiusOrWithNoRubberLoadPlain) {
    // Rubber that starts where the hauler's tyre ends.
    WriteClass("meshes/trucks/no_rubber.xml",
               "<GravikXMesh Type=\"Wheel\" File=\"hauler_wheel_src\"><WheelMesh RubberRadius=\"0.64\"/>"
               "<Material File=\"truck_tyre\"/></GravikXMesh>");
    WriteClass("meshes/trucks/unsaid_rubber.xml",
               "<GravikXMesh Type=\"Wheel\" File=\"hauler_wheel_src\"><Material File=\"truck_tyre\"/></GravikXMesh>");
    // The ".x" the descriptors name lives beside the game's own.
    gravik::XMESH* none = resources->GetMesh("trucks/no_rubber.xml", "Wheel", false);
    ASSERT_NE(none, nullptr);
    ForEachVertex(none, [](const pm::Vec3&, uint32_t word) { EXPECT_EQ(word & 0xFF, 127u); });
    qmtest::LogCapture log;
    gravik::XMESH* unsaid = resources->GetMesh("trucks/unsaid_rubber.xml", "Wheel", false);
    ASSERT_NE(unsaid, nullptr);
    EXPECT_TRUE(qmtest::HasLine(log, "Cant read WheelMesh/RubberRadius"));
}

// Where the rubber starts, from a hostile descriptor: a bad one is none given,
// in one line naming the descriptor, and the tyre packs as one whose rubber starts at the hub.
TEST_F(WheelMeshLoad, ABadRubberRadiusIsTheDefault) {
    WriteClass("meshes/trucks/hub_rubber.xml",
               "<GravikXMesh Type=\"Wheel\" File=\"hauler_wheel_src\"><WheelMesh RubberRadius=\"0\"/>"
               "<Material File=\"truck_tyre\"/></GravikXMesh>");
    gravik::XMESH* hub = resources->GetMesh("trucks/hub_rubber.xml", "Wheel", false);
    ASSERT_NE(hub, nullptr);
    std::vector<uint32_t> expected;
    ForEachVertex(hub, [&](const pm::Vec3&, uint32_t word) { expected.push_back(word); });
    int n = 0;
    for (const char* rubber : {"nan", "-inf", "-0.3", "1e30"}) {
        SCOPED_TRACE(rubber);
        const std::string name = "trucks/bad_rubber" + std::to_string(n++) + ".xml";
        WriteClass("meshes/" + name, std::string("<GravikXMesh Type=\"Wheel\" File=\"hauler_wheel_src\">") +
                                         "<WheelMesh RubberRadius=\"" + rubber +
                                         "\"/><Material File=\"truck_tyre\"/></GravikXMesh>");
        qmtest::LogCapture log;
        gravik::XMESH* mesh = resources->GetMesh(name.c_str(), "Wheel", false);
        ASSERT_NE(mesh, nullptr);
        std::vector<uint32_t> words;
        ForEachVertex(mesh, [&](const pm::Vec3&, uint32_t word) { words.push_back(word); });
        EXPECT_EQ(words, expected);
        EXPECT_EQ(qmtest::CountLines(log.Lines(), "Class|"), 1);
        EXPECT_TRUE(qmtest::HasLine(log, "Class| meshes/" + name + ": GravikXMesh WheelMesh/RubberRadius '" + rubber +
                                             "' is not a number in 0..100, using 0"))
            << testing::PrintToString(log.Lines());
    }
}

}  // namespace
