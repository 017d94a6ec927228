// Model brands loaded from class files, their instances on a real physics
// world, and the rows of lights and flares the instances carry.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/scramble.h"
#include "engine/xmesh.h"
#include "physics/physics_world.h"
#include "physics/physics_model.h"
#include "render/flares.h"
#include "render/light.h"
#include "terrain/model_brand.h"
#include "tests/support/mesh_resources.h"
#include "tests/support/stderr_capture.h"

namespace {

using gravik::BRAND_ATTACHMENTS;
using gravik::NO_ATTACHMENT_ROW;
using gravik::PHYSICS_MODEL;
using gravik::TERRAIN_MODELS_BRAND;
using Brands = std::vector<std::unique_ptr<TERRAIN_MODELS_BRAND>>;

// A post 1 m square and 2 m high standing on its frame's origin, with its
// collision box in a child frame, as the game's meshes hold them.
pxf::Hierarchy PostMesh(float height) {
    // The box runs from y 0 up to height, so the top of the mesh's local bounds equals height.
    // Shape and collision use the same box, so what a dropped body hits matches what the bounds
    // report.
    pxf::Hierarchy h;
    h.root.name = "Post";
    pxf::Frame shape, collision;
    shape.name = "Shape";
    shape.meshes.push_back(qmtest::BoxContainer("post", {-0.5f, 0, -0.5f}, {0.5f, height, 0.5f}));
    collision.name = "Collision";
    collision.meshes.push_back(qmtest::BoxContainer("cdt_mc", {-0.5f, 0, -0.5f}, {0.5f, height, 0.5f}));
    h.root.children.push_back(shape);
    h.root.children.push_back(collision);
    return h;
}

// Shared by the lamp brand and the row tests below. The expected flare positions there come from
// this offset: 0.5 along x and 3 up, before the instance's matrix is applied.
const char* kFlare = R"x(<Flare Offset="(0.5; 3; 0)" Color="(255; 220; 160)" Size="0.5" AttenStart="10" AttenEnd="60"/>)x";

// The brands vector owns the brands, while instances only notes which brand made which model, so
// that TearDown can give each model back to its maker.
struct ModelBrand : ::testing::Test {
    qmtest::MeshResources data;
    std::unique_ptr<gravik::PHYSICS_WORLD> physicsWorld;
    Brands brands;
    std::vector<std::pair<TERRAIN_MODELS_BRAND*, PHYSICS_MODEL*>> instances;

    void SetUp() override {
        ASSERT_TRUE(data.ok());
        physicsWorld = std::make_unique<gravik::PHYSICS_WORLD>();
        std::filesystem::create_directories(data.MeshFolder() / "models");
        // The near mesh is 2 m high and the far one 1.5 m. The far-mesh test tells them apart by
        // name and pointer, the bounds and drop tests by the 2 m.
        ASSERT_TRUE(data.Write("models/post_src.x", PostMesh(2)));
        ASSERT_TRUE(data.Write("models/post_far_src.x", PostMesh(1.5f)));
        WriteData("meshes/models/post_far.xml", R"x(<GravikXMesh Type="TerrainModel" File="post_far_src"/>)x");
    }
    void TearDown() override {
        // Models are destroyed through their brand, so this has to run before the brands are
        // freed, and the physics world goes last because a model may have been added to it. A test
        // that destroys a model itself must clear instances, or it would be destroyed a second
        // time here.
        for (auto& [brand, model] : instances) brand->DestroyModel(model);
        brands.clear();
        physicsWorld.reset();
    }
    // A data file as the game ships it, scrambled, under the mounted folder.
    void WriteData(const std::string& path, std::string text) {
        // Paths are relative to the parent of the mesh folder, which is why callers spell out
        // "meshes/" or "classes/".
        const auto file = data.MeshFolder().parent_path() / path;
        std::filesystem::create_directories(file.parent_path());
        // Scrambling works in place on the by-value copy, so the caller's string is untouched. The
        // stream is binary because a scrambled byte may happen to equal a newline, which text mode
        // could translate.
        gravik::ScrambleBytes(reinterpret_cast<uint8_t*>(text.data()), text.size());
        std::ofstream(file, std::ios::binary) << text;
    }
    // A brand named alias whose class file holds the root element text, and its mesh.
    void WriteBrand(const std::string& alias, const std::string& root) {
        // The class file and the mesh file are tied together by sharing the alias. Every brand
        // written here points to post_src, so they all have the same 2 m post and differ only in
        // their class file.
        WriteData("classes/models/" + alias + ".xml", root);
        WriteData("meshes/models/" + alias + ".xml", R"x(<GravikXMesh Type="TerrainModel" File="post_src"/>)x");
    }
    // The body text lands inside PhysicsModel, beside the empty Model node, while extra becomes a
    // sibling of PhysicsModel. Far meshes are therefore passed as part of body, and attachments as
    // extra.
    static std::string Brand(const std::string& body, const std::string& rootAttributes = "",
                             const std::string& extra = "") {
        return "<ModelBrand " + rootAttributes + "><PhysicsModel><Model/>" + body + "</PhysicsModel>" + extra +
               "</ModelBrand>";
    }
    TERRAIN_MODELS_BRAND* Load(const char* alias, std::string* log = nullptr, const float* box = nullptr) {
        // The capture lasts for this one load, so the text has to be copied out before it goes out
        // of scope. The returned pointer doesn't own the brand; it is null when the load is
        // refused.
        qmtest::LogCapture captured;
        TERRAIN_MODELS_BRAND* b = TERRAIN_MODELS_BRAND::LoadTo(brands, nullptr, alias, box);
        if (log) *log = captured.Text();
        return b;
    }
    PHYSICS_MODEL* Create(TERRAIN_MODELS_BRAND* brand, const pm::Matrix& at) {
        PHYSICS_MODEL* m = brand->CreateModel(at);
        // Only models that were really created are recorded, so TearDown never passes a null to
        // DestroyModel.
        if (m) instances.push_back({brand, m});
        return m;
    }
};

// ModelFrame has to match the root frame's name in PostMesh. Mass 0 makes the body fixed.
const char* kFixedPost = R"x(<Body ModelFrame="Post" Mass="0" Collisions="Foliage"/>)x";

TEST_F(ModelBrand, LoadsEachAliasOnceAndRefusesBrokenClassFiles) {
    WriteBrand("post", Brand(kFixedPost));
    WriteBrand("rootless", "<Other/>");
    WriteBrand("empty", "<ModelBrand/>");
    // The order matters: the last row is refused only because the row before it has already put
    // "post" in brands. No file is written for "absent", so its log line names the path that was
    // looked for.
    struct {
        const char* alias;
        bool loads;
        const char* line;
    } cases[] = {
        {"", false, "Terrain| Incorrect Model Type alias (gravik::TERRAIN_MODELS_BRAND::LoadTo,83)"},
        {"rootless", false, "Cant locate root XML node ModelBrand"},
        {"empty", false, "Terrain| Cant load Model Brand : missing PhysicsModel node"},
        {"absent", false, "classes/models/absent.xml"},
        {"post", true, ""},
        {"post", false, "Terrain| Duplicated Model Type alias post (gravik::TERRAIN_MODELS_BRAND::LoadTo,91)"},
    };
    for (const auto& c : cases) {
        std::string log;
        EXPECT_EQ(Load(c.alias, &log) != nullptr, c.loads) << c.alias << ": " << log;
        EXPECT_NE(log.find(c.line), std::string::npos) << c.alias << ": " << log;
    }
    // Six attempts leave one entry: a refused load must not leave a half-built brand in the list.
    ASSERT_EQ(brands.size(), 1u);
    EXPECT_EQ(brands[0]->alias, "post");
    // Without a box from the level file, the mesh gives it.
    EXPECT_FLOAT_EQ(brands[0]->aabbLocal[4], 2.0f);
    // Index 0 is the smallest x, -0.5, and index 4 above is the largest y, the post's 2 m height.
    EXPECT_FLOAT_EQ(brands[0]->aabbLocal[0], -0.5f);
}

TEST_F(ModelBrand, ClipCameraIsOffOnlyForFalse) {
    const struct {
        const char* attribute;
        uint8_t clip;
    } cases[] = {{"", 1}, {R"(ClipCamera="TRUE")", 1}, {R"(ClipCamera="yes")", 1}, {R"(ClipCamera="1")", 1},
                 {R"(ClipCamera="false")", 0}, {R"(ClipCamera="FaLsE")", 0}};
    int n = 0;
    for (const auto& c : cases) {
        // Each case needs its own alias, since loading the same one twice is refused.
        const std::string alias = "clip" + std::to_string(n++);
        WriteBrand(alias, Brand(kFixedPost, c.attribute));
        TERRAIN_MODELS_BRAND* brand = Load(alias.c_str());
        ASSERT_NE(brand, nullptr) << c.attribute;
        EXPECT_EQ(brand->clipCamera, c.clip) << c.attribute;
        // Only instances of camera-clipping brands stop the drive camera's rays.
        PHYSICS_MODEL* m = Create(brand, pm::MatrixIdentity());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->GetRootBody()->HasProperty(gravik::PROPERTY_CAMERA_CLIP), c.clip == 1) << c.attribute;
    }
}

TEST_F(ModelBrand, InstancesStandWhereTheLevelPutsThemWithTheirCollisionFilter) {
    WriteBrand("post", Brand(kFixedPost));
    WriteBrand("log", Brand(R"x(<Body ModelFrame="Post" Mass="50" Collisions="Foliage"/>)x"));
    WriteBrand("odd", Brand(R"x(<Body ModelFrame="Post" Mass="50" Collisions="Sideways"/>)x"));
    // The rotation is applied first and the translation after it, so the instance's origin ends at
    // exactly (12, 3, -40). In the opposite order the offset itself would be turned about y.
    const pm::Matrix at = pm::MatrixMultiply(pm::MatrixRotationY(0.5f), pm::MatrixTranslation(12, 3, -40));
    struct {
        const char* alias;
        int layer;
    } cases[] = {{"post", 3}, {"log", 4}, {"odd", 3}};
    // Mass 50 with Foliage gives layer 4. The same filter on a massless body gives 3, and so does
    // an unknown filter name on a body with mass.
    for (const auto& c : cases) {
        TERRAIN_MODELS_BRAND* brand = Load(c.alias);
        ASSERT_NE(brand, nullptr);
        // Started after the load, so the message about Sideways must come from CreateModel: the
        // filter name is resolved when an instance is made.
        qmtest::LogCapture captured;
        PHYSICS_MODEL* m = Create(brand, at);
        ASSERT_NE(m, nullptr) << c.alias;
        EXPECT_EQ(m->m_Brand, brand);
        const uint32_t info = m->GetRootBody()->GetCollisionFilterInfo();
        EXPECT_EQ(pk::GroupFilter::GetLayer(info), c.layer) << c.alias;
        // Comparing the whole value, not just the layer, also shows that no bit outside the layer
        // is set.
        if (std::string(c.alias) == "post") {
            EXPECT_EQ(info, 3u);  // fixed: the plain actor filter, whatever it says
        }
        if (std::string(c.alias) == "odd") {
            EXPECT_NE(captured.Text().find("Terrain Actors| Unrecognized collision filter Sideways"), std::string::npos);
        }
        const pk::Transform t = m->GetRootBody()->GetTransform();
        EXPECT_NEAR(t.translation.x, 12, 1e-4f);
        EXPECT_NEAR(t.translation.y, 3, 1e-4f);
        EXPECT_NEAR(t.translation.z, -40, 1e-4f);
    }
}

TEST_F(ModelBrand, FixedInstancesStopABoxDroppedOnThem) {
    WriteBrand("post", Brand(kFixedPost));
    TERRAIN_MODELS_BRAND* brand = Load("post");
    ASSERT_NE(brand, nullptr);
    PHYSICS_MODEL* m = Create(brand, pm::MatrixTranslation(0, 0, 0));
    ASSERT_NE(m, nullptr);
    m->AddToWorld(physicsWorld->GetWorld());
    pk::Shape* shape = pk::CreateBoxShape({0.3f, 0.3f, 0.3f});
    pk::RigidBodyInfo info;
    info.shape = shape;
    info.mass = 10;
    info.motion = pk::MotionType::Dynamic;
    // The box's centre starts at 4 m, so its underside is at 3.7 m and falls 1.7 m to the post's
    // top. At rest the centre is 2 + 0.3 = 2.3 m.
    info.transform.translation = {0, 4, 0};
    info.collisionFilterInfo = gravik::LAYER_TRUCK;
    auto* box = new pk::RigidBody(info);
    // The body keeps its own reference to the shape, so the creator's one is dropped here.
    shape->RemoveReference();
    physicsWorld->GetWorld()->AddEntity(box);
    // 180 steps of 1/60 s make 3 s, time for the fall and for the box to settle.
    for (int i = 0; i < 180; ++i) physicsWorld->GetWorld()->StepDeltaTime(1.0f / 60);
    // It rests on the post's top, 2 m up, not on the ground under it.
    EXPECT_NEAR(box->GetTransform().translation.y, 2.3f, 0.08f);
    // The box has to leave the world before the test drops its own reference, and both must happen
    // before TearDown destroys the world.
    physicsWorld->GetWorld()->RemoveEntity(box);
    box->RemoveReference();
}

TEST_F(ModelBrand, FarMeshesComeFromTheClassFile) {
    WriteBrand("near_only", Brand(kFixedPost));
    WriteBrand("post", Brand(std::string(kFixedPost) + R"x(<ModelFar Mesh="models/post_far.xml"/>)x"
                                                        R"x(<ModelVeryFar Mesh="models/post_far.xml"/>)x"));
    TERRAIN_MODELS_BRAND* lod = Load("post");
    TERRAIN_MODELS_BRAND* plain = Load("near_only");
    ASSERT_NE(lod, nullptr);
    ASSERT_NE(plain, nullptr);
    PHYSICS_MODEL* m = Create(lod, pm::MatrixIdentity());
    PHYSICS_MODEL* p = Create(plain, pm::MatrixIdentity());
    ASSERT_NE(m, nullptr);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(m->m_MidMesh, nullptr);
    // Both nodes name the same file, so one mesh resource is shared by the two distances.
    EXPECT_EQ(m->m_MidMesh, m->m_FarMesh);
    EXPECT_NE(m->m_MidMesh, m->m_Mesh);
    EXPECT_NE(m->m_MidMesh->m_Name.find("post_far"), std::string::npos) << m->m_MidMesh->m_Name;
    // Without the nodes the pointers stay null; they don't fall back to the near mesh.
    EXPECT_EQ(p->m_MidMesh, nullptr);
    EXPECT_EQ(p->m_FarMesh, nullptr);
}

TEST_F(ModelBrand, InstancesCarryTheirFlaresAndLightsAtTheirPlace) {
    WriteBrand("lamp", Brand(kFixedPost, "",
                             std::string("<Attachments>") + kFlare +
                                 R"x(<Light Offset="(0.5; 3; 0)" Color="(255; 200; 150)" AttenEnd="20" IsGlobal="TRUE"/>)x"
                                 R"x(<Sound Name="hum"/></Attachments>)x"));
    std::string log;
    TERRAIN_MODELS_BRAND* brand = Load("lamp", &log);
    ASSERT_NE(brand, nullptr);
    // The unknown child is named, the others still read.
    EXPECT_NE(log.find("Terrain| Cant load attachment Sound (lamp)"), std::string::npos) << log;
    ASSERT_EQ(brand->attachments.flares.size(), 1u);
    ASSERT_EQ(brand->attachments.lights.size(), 1u);
    EXPECT_EQ(brand->attachments.lights[0].isGlobal, 1);

    const pm::Matrix at = pm::MatrixMultiply(pm::MatrixRotationY(1.5707963f), pm::MatrixTranslation(30, 2, 10));
    PHYSICS_MODEL* m = Create(brand, at);
    ASSERT_NE(m, nullptr);
    // Checked before the lookup below, because operator[] would insert row 0 for an unknown model
    // and hide the failure.
    ASSERT_EQ(brand->instanceRows.count(m), 1u);
    // instanceRows gives a model's row index, and that row holds the flare at 0 and the light at
    // 1.
    const auto& row = brand->attachments.rows[brand->instanceRows[m]];
    ASSERT_EQ(row.size(), 2u);
    // Offset (0.5, 3, 0) turned a quarter about y: (0, 3, -0.5) from the instance.
    const auto* flare = dynamic_cast<const gravik::FLARE*>(row[0]);
    ASSERT_NE(flare, nullptr);
    EXPECT_NEAR(flare->m_vPos.x, 30, 1e-4f);
    EXPECT_NEAR(flare->m_vPos.y, 5, 1e-4f);
    EXPECT_NEAR(flare->m_vPos.z, 9.5f, 1e-4f);
    const auto* light = dynamic_cast<const gravik::LIGHT*>(row[1]);
    ASSERT_NE(light, nullptr);
    EXPECT_NEAR(light->m_vPos.z, 9.5f, 1e-4f);
    // They ride on the model: in its attachment list, gone with the instance.
    EXPECT_EQ(m->m_Attachments.size(), 2u);
    // Destroying the model ends the flare and light too, so row's earlier pointers must not be
    // read after this. The instances list is cleared at once to keep TearDown from destroying the
    // model again.
    brand->DestroyModel(m);
    instances.clear();
    EXPECT_TRUE(brand->instanceRows.empty());
    EXPECT_TRUE(brand->attachments.rows[0].empty());
}

// --- the attachment rows ------------------------------------------------------------

struct AttachmentRows : ::testing::Test {
    // The table is tested on its own, without a brand or model. One flare description is loaded,
    // so each row filled here holds a single entry.
    BRAND_ATTACHMENTS table;
    pugi::xml_document doc;

    void SetUp() override {
        ASSERT_TRUE(doc.load_string((std::string("<B><Attachments>") + kFlare + "</Attachments></B>").c_str()));
        gravik::LoadAttachmentDescs(doc.child("B"), table, "test");
        ASSERT_EQ(table.flares.size(), 1u);
    }
    uint16_t Add(float x) { return table.AddInstance(pm::MatrixTranslation(x, 0, 0), nullptr, nullptr); }
};

TEST_F(AttachmentRows, GrowByFourAndAreReusedLowestFirst) {
    // The first four adds fill the first group of rows, and the fifth, index 4, forces growth to
    // 8.
    for (uint16_t i = 0; i < 5; ++i) EXPECT_EQ(Add(i), i);
    EXPECT_EQ(table.rows.size(), 8u);
    table.RemoveInstance(1, nullptr, nullptr);
    table.RemoveInstance(3, nullptr, nullptr);
    // Freeing 3 after 1 leaves firstFree at 1, the lower of the two. The next adds then take 1, 3
    // and finally 5, the first row not used before, without growing.
    EXPECT_EQ(table.firstFree, 1);
    EXPECT_EQ(Add(10), 1);
    EXPECT_EQ(Add(11), 3);
    EXPECT_EQ(Add(12), 5);
    EXPECT_EQ(table.rows.size(), 8u);
    // Without a model the flare stands at the instance's matrix plus its offset.
    const auto* flare = dynamic_cast<const gravik::FLARE*>(table.rows[3][0]);
    // Row 3 was refilled by Add(11), so x is 11 + 0.5 = 11.5, which also shows that nothing of its
    // earlier instance remains.
    ASSERT_NE(flare, nullptr);
    EXPECT_FLOAT_EQ(flare->m_vPos.x, 11.5f);
    EXPECT_FLOAT_EQ(flare->m_vPos.y, 3.0f);
}

TEST_F(AttachmentRows, ABrandWithNothingToAttachGivesNoRow) {
    // A fresh table is used because the fixture's own already has a flare description.
    BRAND_ATTACHMENTS empty;
    EXPECT_EQ(empty.AddInstance(pm::MatrixIdentity(), nullptr, nullptr), NO_ATTACHMENT_ROW);
    EXPECT_TRUE(empty.rows.empty());
}

TEST_F(AttachmentRows, TheLastRowIndexIsNeverHandedOut) {
    // Every index below "none" in use: the next instance is refused, not given
    // the value that means "no row".
    for (uint32_t i = 0; i < NO_ATTACHMENT_ROW; ++i) ASSERT_EQ(Add(0), uint16_t(i));
    // The size stops exactly at NO_ATTACHMENT_ROW, so the highest usable index is one below it.
    EXPECT_EQ(table.rows.size(), size_t(NO_ATTACHMENT_ROW));
    qmtest::LogCapture captured;
    EXPECT_EQ(Add(0), NO_ATTACHMENT_ROW);
    EXPECT_NE(captured.Text().find("Terrain| Cant attach lights or flares to one more instance"), std::string::npos);
    // The refused add must leave the table as it was, with no extra row.
    EXPECT_EQ(table.rows.size(), size_t(NO_ATTACHMENT_ROW));
    // A freed row is handed out again.
    table.RemoveInstance(700, nullptr, nullptr);
    // With all the other rows in use, 700 is the only index that can come back, so a full table
    // recovers as soon as one instance goes.
    EXPECT_EQ(Add(0), 700);
}

}  // namespace
