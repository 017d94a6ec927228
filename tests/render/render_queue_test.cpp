/*
 * Exercises the render queue at three levels: its sort order and record bookkeeping with no
 * device, its occlusion queries on a tiny context, and real drawing that is checked pixel by
 * pixel. The drawing tests share a fixture that writes small effect files into a temporary file
 * system, builds one square and points an orthographic camera straight down at the xz plane. A
 * typical test adds records, picks an effect variant through the computed key, sorts, clears,
 * renders one pass over a window of layers and reads the image back. The order matters, because
 * the key depends on the lights and on the state of the record at the moment it is computed. Later
 * tests feed the queue from scenes, models and instance collections instead of by hand.
 */
#include "render/render_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/files.h"
#include "platform/app/app.h"
#include "engine/resources.h"
#include "platform/vfs/vfs.h"
#include "render/camera.h"
#include "render/effect_variant.h"
#include "render/instance_collection.h"
#include "render/material.h"
#include "render/model.h"
#include <pugixml.hpp>
#include "engine/xmesh.h"
#include "render/light.h"
#include "render/occlusion_query.h"
#include "render/scene.h"
#include "tests/support/gl_suite.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_vfs.h"

namespace {

using gravik::RENDER_ITEM;
using gravik::RENDER_QUEUE;

// Makes a pointer that is only compared and must not be dereferenced. Numbers keep their order as
// addresses: 2 becomes 32 and 3 becomes 48, so a larger argument sorts later.
template <class T>
T* Fake(uintptr_t v) {
    return reinterpret_cast<T*>(v * 16);
}

// Each case raises a single key of a copy of the base record, so the base has to sort before the
// copy and not the other way round. A key that the comparison ignored would make both directions
// false and fail the first check.
TEST(RenderQueueSort, KeysInOrder) {
    static const char kColorA[] = "Color";
    static const char kColorB[] = "Color";  // same text, another pointer
    RENDER_ITEM base{};
    base.effect = Fake<gravik::EFFECT_VARIANT>(2);
    base.technique = kColorA;
    base.vertexBuffer = Fake<pg::VertexBuffer>(2);
    base.instanceBuffer = Fake<pg::VertexBuffer>(2);
    base.vertexDeclaration = Fake<pg::VertexDeclaration>(2);
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. The technique
        // case uses the address with all bits set, which compares above the address of any real
        // string.
        void (*change)(RENDER_ITEM&);
    } cases[] = {
        {"layer", [](RENDER_ITEM& r) { r.layer = 1; }},
        {"effect", [](RENDER_ITEM& r) { r.effect = Fake<gravik::EFFECT_VARIANT>(3); }},
        {"technique", [](RENDER_ITEM& r) { r.technique = reinterpret_cast<const char*>(~uintptr_t(0)); }},
        {"vertex buffer", [](RENDER_ITEM& r) { r.vertexBuffer = Fake<pg::VertexBuffer>(3); }},
        {"instance buffer", [](RENDER_ITEM& r) { r.instanceBuffer = Fake<pg::VertexBuffer>(3); }},
        {"declaration", [](RENDER_ITEM& r) { r.vertexDeclaration = Fake<pg::VertexDeclaration>(3); }},
    };
    for (const Case& c : cases) {
        RENDER_ITEM later = base;
        c.change(later);
        EXPECT_TRUE(RENDER_QUEUE::ItemLess(base, later)) << c.name;
        EXPECT_FALSE(RENDER_QUEUE::ItemLess(later, base)) << c.name;
    }
    // An earlier key decides before later ones; the layer is signed.
    RENDER_ITEM a = base, b = base;
    // As an unsigned byte -3 would read as 253 and sort after 2. The effect of a is made larger
    // than that of b, so the check also fails if the effect is compared before the layer.
    a.layer = -3;
    b.layer = 2;
    a.effect = Fake<gravik::EFFECT_VARIANT>(9);
    EXPECT_TRUE(RENDER_QUEUE::ItemLess(a, b));
    // Equal names behind different pointers are different techniques.
    a = base;
    b = base;
    b.technique = kColorB;
    // Which of the two arrays has the lower address is up to the toolchain, so the test only asks
    // that exactly one direction is true. Comparing by text would give false both ways.
    EXPECT_NE(RENDER_QUEUE::ItemLess(a, b), RENDER_QUEUE::ItemLess(b, a));
    EXPECT_FALSE(RENDER_QUEUE::ItemLess(base, base));
}

// Checks by brute force what std::sort demands of a comparator: 60 records give 216,000 triples.
// The keys take only two or three values each, so ties on the earlier keys are frequent and the
// later keys get to decide. The fixed seed gives the same records on each run.
TEST(RenderQueueSort, StrictWeakOrderingOnRandomItems) {
    std::mt19937 rng(11);
    std::vector<RENDER_ITEM> items(60);
    for (RENDER_ITEM& r : items) {
        // The remainder is unsigned, so it is turned into an int before 1 is subtracted; otherwise
        // 0 - 1 would wrap. The layers are -1, 0 and 1.
        r.layer = int8_t(int(rng() % 3) - 1);
        r.effect = Fake<gravik::EFFECT_VARIANT>(1 + rng() % 2);
        r.vertexBuffer = Fake<pg::VertexBuffer>(1 + rng() % 2);
        // About half the records have no instance buffer, which makes null take part in the
        // ordering like any other pointer value.
        r.instanceBuffer = rng() % 2 ? nullptr : Fake<pg::VertexBuffer>(1 + rng() % 2);
        r.vertexDeclaration = Fake<pg::VertexDeclaration>(1 + rng() % 3);
    }
    auto less = RENDER_QUEUE::ItemLess;
    // Two records are equivalent when neither sorts before the other. This relation has to be
    // transitive too, which a comparison that skips a key in some cases can break even if less
    // itself looks right.
    auto equiv = [&](const RENDER_ITEM& x, const RENDER_ITEM& y) { return !less(x, y) && !less(y, x); };
    for (const RENDER_ITEM& x : items) {
        ASSERT_FALSE(less(x, x));
        for (const RENDER_ITEM& y : items) {
            if (less(x, y)) {
                ASSERT_FALSE(less(y, x));
            }
            for (const RENDER_ITEM& z : items) {
                if (less(x, y) && less(y, z)) {
                    ASSERT_TRUE(less(x, z));
                }
                if (equiv(x, y) && equiv(y, z)) {
                    ASSERT_TRUE(equiv(x, z));
                }
            }
        }
    }
}

// Runs without a device because nothing is drawn: only the lists, counters and limits of the queue
// are looked at. The steps build on each other, so the counts further down depend on the records
// added before them.
TEST(RenderQueueItems, FieldsAndRefusals) {
    RENDER_QUEUE q(nullptr, false);
    // The first argument is a mask of passes. Bit 1 puts the record's index into the Z-fill list,
    // and since bit 2 is absent the opaque list stays empty.
    RENDER_ITEM* r = q.AddItem(1 | 4, 77, 5);
    EXPECT_EQ(r->lightMask, 0xFFFF);
    EXPECT_EQ(r->userData, 77u);
    EXPECT_EQ(r->stencilRef, 5);
    EXPECT_EQ(q.m_ZFillList, std::vector<uint32_t>{0});
    EXPECT_TRUE(q.m_OpaqueList.empty());
    for (int i = 0; i < 8; ++i) q.AddItem(2, 0, 0);
    EXPECT_EQ(q.m_Items.size(), 16u);  // grows by 8
    // The array has grown since the first record was added and may have moved, so the pointer is
    // fetched again. From here on the record count reaches 13 at most, which fits the 16 slots, so
    // the pointers taken below stay valid.
    r = &q.m_Items[0];
    // Setting the geometry also stores the first draw call from the last four numbers. That is why
    // one more AddDrawCall brings the count to 2, and why the added call is at index 1 of the
    // queue's shared list.
    ASSERT_TRUE(q.SetItemGeometry(r, nullptr, nullptr, nullptr, 12, 1, 2, 3, 4));
    ASSERT_TRUE(q.AddDrawCall(r, 5, 6, 7, 8));
    EXPECT_EQ(r->drawCallCount, 2);
    EXPECT_EQ(q.m_DrawCalls[1].startIndex, 7u);
    // Reserves three consecutive matrices in the queue's shared storage and switches the record to
    // skinning as a side effect.
    pm::Matrix* bones = q.AllocateBoneMatrices(r, 3);
    ASSERT_NE(bones, nullptr);
    EXPECT_EQ(r->vertexMode, gravik::VERTEX_MODE_SKINNING);
    EXPECT_EQ(q.m_MatrixCount, 3u);

    // Sixteen lights must not read as zero in the four-bit light count.
    std::vector<gravik::LIGHT*> lights(16, nullptr);
    q.m_Lights = lights;
    // The key packs several fields. The low twelve bits come from the base, so 0x1234 leaves
    // 0x234, and bits 12 to 15 hold the number of lights. Sixteen is 0x10, whose low four bits are
    // 0, hence the cap at 15.
    gravik::EFFECT_KEY key = RENDER_QUEUE::ComputeEffectKey(0x1234, &q, r, 1);
    EXPECT_EQ((key >> 12) & 0xF, 15u);
    EXPECT_EQ(key & 0xFFF, 0x234u);
    EXPECT_EQ((key >> 16) & 0xF, 3u);
    EXPECT_EQ((key >> 20) & 1, 1u);
    // 0x8005 has bits 0, 2 and 15 set, so three of the sixteen lights count. With a list of three
    // lights only bits 0 and 2 still point at an entry.
    r->lightMask = 0x8005;
    EXPECT_EQ(q.CountItemLights(r), 3u);
    q.m_Lights.resize(3);  // bits beyond the list count nothing
    EXPECT_EQ(q.CountItemLights(r), 2u);
    q.m_Lights.clear();
    r->lightMask = 0xFFFF;
    EXPECT_EQ((RENDER_QUEUE::ComputeEffectKey(0, &q, r, 0) >> 12) & 0xF, 0u);

    // What does not fit the record's fields is refused, not truncated.
    qmtest::LogCapture log;
    RENDER_ITEM* big = q.AddItem(2, 0, 0);
    // A record can own at most 255 matrices. One more yields no storage at all, and the record is
    // flagged as refused rather than left with a count that wrapped to 0.
    EXPECT_EQ(q.AllocateBoneMatrices(big, 256), nullptr);
    EXPECT_TRUE(big->refused);
    RENDER_ITEM* many = q.AddItem(2, 0, 0);
    ASSERT_TRUE(q.SetItemGeometry(many, nullptr, nullptr, nullptr, 12, 0, 3, 0, 1));
    bool refused = false;
    // The geometry call already stored one draw, so 65,534 more fit before the count stands at
    // 0xFFFF and the next is turned down. The limit of 70,000 only keeps the loop finite should no
    // refusal come.
    for (int i = 0; i < 70000 && !refused; ++i) refused = !q.AddDrawCall(many, 0, 3, 0, 1);
    EXPECT_TRUE(refused);
    EXPECT_EQ(many->drawCallCount, 0xFFFF);
    RENDER_ITEM* late = q.AddItem(2, 0, 0);
    // The queue now holds 2 + 65,535 = 65,537 draw calls, so this record's first call would start
    // past what a 16-bit index can reach. Even a record with no calls of its own is then refused.
    EXPECT_FALSE(q.SetItemGeometry(late, nullptr, nullptr, nullptr, 12, 0, 3, 0, 1));
    while (q.m_MatrixCount <= 0xFFFF) q.SetItemWorldMatrix(late, pm::MatrixIdentity());
    // The loop above adds one matrix per call until 65,536 are stored. A new record's first matrix
    // would have index 0x10000, one too many for sixteen bits.
    RENDER_ITEM* last = q.AddItem(2, 0, 0);
    EXPECT_FALSE(q.SetItemWorldMatrix(last, pm::MatrixIdentity()));
    EXPECT_FALSE(log.Lines().empty());

    // Clearing resets the count but leaves the array in place, so the first slot can still be read
    // afterwards.
    q.Clear();
    EXPECT_EQ(q.m_ItemCount, 0u);
    EXPECT_FALSE(q.m_Items[0].refused);
    EXPECT_TRUE(q.m_DrawCalls.empty());
}

// The suite shares one context of 8 by 8 pixels, made once before its first test; queries need a
// device but hardly any picture.
class OcclusionQuery : public qmtest::GlSuite<> {
protected:
    static void SetUpTestSuite() { CreateContext(8, 8); }
};

// Covers the two ways of having no query: it could not be created, or the device was lost. In both
// cases the object answers ready with a result of 0, so a caller that waits for it does not wait
// forever.
TEST_F(OcclusionQuery, FailedOrLostQueriesAreSafe) {
    gravik::OCCLUSION_QUERY none(nullptr);  // creation fails: no query at all
    EXPECT_EQ(none.m_Query, nullptr);
    none.Begin();
    none.End();
    EXPECT_TRUE(none.IsReady());
    EXPECT_EQ(none.GetResult(), 0u);

    {
        gravik::OCCLUSION_QUERY q(dev);
        ASSERT_NE(q.m_Query, nullptr);
        q.Begin();
        // A query that has begun but not ended has no answer yet and must not claim to be ready.
        EXPECT_FALSE(q.IsReady());
        q.End();
        q.OnLostDevice();  // lost while outstanding
        EXPECT_EQ(q.m_Query, nullptr);
        EXPECT_EQ(q.GetResult(), 0u);
        EXPECT_TRUE(q.IsReady());
        // The reset makes a new query for the same object. It has not been started, so it counts
        // as ready until the next Begin.
        EXPECT_EQ(q.OnResetDevice(dev, papp::BackBufferDesc{}), pg::kOk);
        EXPECT_NE(q.m_Query, nullptr);
        EXPECT_TRUE(q.IsReady());
        q.Begin();
        q.End();
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000u, 1, 0);
        // Starts at 1 so that the expected 0 has to come from GetResult. Nothing is drawn between
        // Begin and End, so no samples are counted, and the bound of 1000 tries stops the test
        // from hanging on an answer that does not arrive.
        uint32_t result = 1;
        for (int i = 0; i < 1000 && !q.IsReady(); ++i) result = q.GetResult();
        EXPECT_EQ(result, 0u);
    }
}

// The test takes a reference of its own to the first query, so the object outlives its replacement
// and can be asked for its count. If Create had kept the old one, the final Release would return 1
// instead of 0.
TEST_F(OcclusionQuery, CreatingAgainReplacesTheQueryInsteadOfLeakingIt) {
    gravik::OCCLUSION_QUERY q(dev);
    pg::Query* first = q.m_Query;
    ASSERT_NE(first, nullptr);
    first->AddRef();
    EXPECT_EQ(q.Create(), pg::kOk);
    EXPECT_NE(q.m_Query, nullptr);
    EXPECT_EQ(first->Release(), 0u) << "the first query is still held";
}

// ---- on the GL layer, through the resource manager's effects

const char* kCommon = R"(
shared uniform mat4 g_mViewProj;
uniform mat4 g_mWorld;
struct Light { vec3 vPos; vec3 vDir; vec3 cColor; vec2 spotAtten; vec2 distAtten; };
)";

// One source holds both stages: VERTEX_SHADER decides which of them the compiler sees. The
// matrices come from the common header, which is included by name and so has to be in the same
// mounted folder.
const char* kModel = R"(
#include "Common.fxh"
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec3 inPos;
void VS() { gl_Position = g_mViewProj * g_mWorld * vec4(inPos, 1.0); }
#else
void PS() { COLOR0 = vec4(1.0); }
#endif
technique Color { pass P0 { VertexShader = VS; PixelShader = PS; } }
)";

// Without lights it draws white; with lights, their sum (point and spot).
const char* kLit = R"(
#include "Common.fxh"
#if NUMLIGHTS > 0
uniform Light g_lights[NUMLIGHTS];
#endif
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec3 inPos;
#ifdef INSTANCING
layout(location = ATTR_TEXCOORD1) in vec3 inOffset;
#endif
out vec3 worldPos;
void VS() {
#ifdef INSTANCING
    vec4 p = vec4(inPos + inOffset, 1.0);
#else
    vec4 p = g_mWorld * vec4(inPos, 1.0);
#endif
    worldPos = p.xyz;
    gl_Position = g_mViewProj * p;
}
#else
in vec3 worldPos;
void PS() {
    vec3 c = vec3(NUMLIGHTS == 0 ? 1.0 : 0.0);
#if NUMLIGHTS > 0
    for (int i = 0; i < NUMLIGHTS; ++i) {
        vec3 L = g_lights[i].vPos - worldPos;
        float a = clamp((1.0 - dot(L, L) * g_lights[i].distAtten.x) * g_lights[i].distAtten.y, 0.0, 1.0);
        float s = 1.0;
        if (g_lights[i].spotAtten.x > -1.0) {
            float cosA = dot(normalize(-L), g_lights[i].vDir);
            s = clamp((cosA - g_lights[i].spotAtten.y) / max(g_lights[i].spotAtten.x - g_lights[i].spotAtten.y, 0.0001), 0.0, 1.0);
        }
        c += g_lights[i].cColor * a * s;
    }
#endif
    COLOR0 = vec4(c, 1.0);
}
#endif
technique Color { pass P0 { VertexShader = VS; PixelShader = PS; CullMode = None; ZEnable = false; } }
technique ZFill { pass P0 { VertexShader = VS; PixelShader = PS; CullMode = None; ZEnable = false; } }
technique Empty { }
)";

// An effect drawing the queue's squares: declarations, the fragment's colour
// and the states of its "Color" pass ("Other" sets none).
std::string SquareEffect(const std::string& declarations, const std::string& color, const std::string& states = "") {
    // The declarations go before the stage switch, so both stages see them. The colour is pasted
    // in as an expression and the states land inside the braces of the pass, so they need their
    // own semicolons.
    return "#include \"Common.fxh\"\n" + declarations + R"(
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec3 inPos;
void VS() { gl_Position = g_mViewProj * g_mWorld * vec4(inPos, 1.0); }
#else
void PS() { COLOR0 = )" + color + R"(; }
#endif
technique Color { pass P0 { VertexShader = VS; PixelShader = PS; )" + states + R"( } }
technique Other { pass P0 { VertexShader = VS; PixelShader = PS; } }
)";
}
// A material texture with the file's linear filter, and a shared one with a point filter.
const std::string kOwnTexture = SquareEffect(R"(uniform sampler2D g_txAlbedo;
sampler_state g_txAlbedo { MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };)",
                                             "texture(g_txAlbedo, vec2(0.5))");
// Both texture effects read one fixed texture coordinate, since their tests look at the sampler
// states and not at the picture. The word shared on the uniform is what sets this one apart as a
// scene texture.
const std::string kSharedTexture = SquareEffect(R"(shared uniform sampler2D g_txScene;
sampler_state g_txScene { MinFilter = Point; MagFilter = Point; MipFilter = None; };)",
                                                "texture(g_txScene, vec2(0.5))");
// Half-transparent white; the pass turns culling off and blending on by itself.
const std::string kBlending = SquareEffect("", "vec4(1.0, 1.0, 1.0, 0.5)", "CullMode = None; AlphaBlendEnable = true;");

const pm::VertexElement kPlainDecl[] = {{0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_POSITION, 0}, pm::kDeclEnd};
// The second element reads three floats from stream 1 as texture coordinate set 1. That is
// inOffset in the Lit shader, the offset added to each corner when INSTANCING is defined.
const pm::VertexElement kInstancedDecl[] = {{0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_POSITION, 0},
                                            {1, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_TEXCOORD, 1},
                                            pm::kDeclEnd};

// Centre, half the edge length and material of one subset. The material is kept as a raw pointer
// by the mesh container, and the tests that create one with new do not delete it themselves.
struct Square {
    float x, z, half;
    gravik::MODEL_MATERIAL* material;
};

// One frame (the root) with one container: a square per subset.
gravik::XMESH* SquareMesh(const std::vector<Square>& squares) {
    // Returns a counted mesh to the caller, who holds the first reference. The tests hand it to a
    // model or collection, which takes a reference of its own, and then release theirs.
    auto* mesh = new gravik::XMESH;
    mesh->m_pFrameRoot = std::make_unique<gravik::MESH_FRAME>();
    mesh->m_pFrameRoot->m_Name = "Root";
    mesh->m_pFrameRoot->m_UseCount = 1;
    mesh->m_NumFrames = 1;
    auto container = std::make_unique<gravik::MESH_CONTAINER>();
    std::unique_ptr<pmesh::Mesh> m;
    // Each square needs two triangles and four vertices of its own, because subsets do not share
    // corners. Two squares therefore make 4 faces and 8 vertices.
    const uint32_t n = uint32_t(squares.size());
    EXPECT_EQ(pmesh::Mesh::Create(2 * n, 4 * n, 0, kPlainDecl, m), pmesh::Result::Ok);
    float* v = reinterpret_cast<float*>(m->LockVertexBuffer(0));
    uint16_t* idx = m->LockIndexBuffer(0);
    const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    // Two triangles that share the edge between corners 1 and 2. The square at k = 1 gets the
    // indices 4, 5, 6, 6, 5, 7.
    const uint16_t order[] = {0, 1, 2, 2, 1, 3};
    container->m_NumMaterials = n;
    for (uint32_t k = 0; k < n; ++k) {
        for (int i = 0; i < 4; ++i) {
            // A vertex is three floats with no padding. Corner 2 of square 1 starts at float (1 *
            // 4 + 2) * 3 = 18. With x = 2 and half = 1 the corners lie at x = 1 and x = 3.
            v[(k * 4 + i) * 3 + 0] = squares[k].x + quad[i * 2] * squares[k].half;
            v[(k * 4 + i) * 3 + 1] = 0;
            v[(k * 4 + i) * 3 + 2] = squares[k].z + quad[i * 2 + 1] * squares[k].half;
        }
        for (int i = 0; i < 6; ++i) idx[k * 6 + i] = uint16_t(k * 4 + order[i]);
        container->m_pMaterials.push_back(squares[k].material);
        pmesh::AttributeRange r;
        // The subset's number is also the index of its material, so the material and the range
        // must be pushed in the same order. Square 1 covers faces 2 and 3 and vertices 4 to 7.
        r.attribId = k;
        r.faceStart = 2 * k;
        r.faceCount = 2;
        r.vertexStart = 4 * k;
        r.vertexCount = 4;
        container->m_AttributeTable.push_back(r);
    }
    m->UnlockVertexBuffer();
    m->UnlockIndexBuffer();
    container->m_pMesh = std::move(m);
    // The bounds are fixed and not worked out from the squares. They are exact for a single square
    // of half size 1 at the origin, which is the mesh the view test uses.
    container->m_Bounds = gravik::AABB(pm::Vec3(-1, 0, -1), pm::Vec3(1, 0, 1));
    // The list holds a plain pointer while the frame owns the container. This line has to come
    // before the move, after which container.get() would be null.
    mesh->m_MeshContainers.push_back(container.get());
    mesh->m_pFrameRoot->m_pMeshContainer = std::move(container);
    return mesh;
}

constexpr uint32_t kSize = 64;

// Gives each drawing test its own effect files, resource manager, square and camera, on a context
// shared by the suite. Tests add records through AddSquare and read the result through At, so both
// must agree with the camera set up here.
class QueueGL : public qmtest::GlSuite<qmtest::TempVfsTest> {
protected:
    static void SetUpTestSuite() { CreateContext(kSize, kSize); }
    void SetUp() override {
        GlSuite::SetUp();
        // A fatal failure in the base class only leaves that function. Without this check the
        // setup would go on with a device that may not exist.
        ASSERT_FALSE(HasFatalFailure());
        // The effect files below are written as plain text, so unscrambling is switched off before
        // anything is loaded. The setting is global and TearDown has to put it back.
        gravik::g_UnscrambleDataFiles = false;
        WritePlain("data/Common.fxh", kCommon);
        WritePlain("data/Model.fx", kModel);
        WritePlain("data/Lit.fx", kLit);
        // The same source under a second name gives a separate effect with uniforms of its own,
        // which the light test relies on.
        WritePlain("data/Lit2.fx", kLit);
        WritePlain("data/OwnTexture.fx", kOwnTexture);
        WritePlain("data/SharedTexture.fx", kSharedTexture);
        WritePlain("data/Blending.fx", kBlending);
        ASSERT_TRUE(UseWriteFolder("write"));
        ASSERT_TRUE(MountFolder("data"));
        {
            // The block limits the capture to the constructor, so messages from later steps still
            // reach the log.
            qmtest::LogCapture quiet;  // no white texture in this file system
            resources = new gravik::RESOURCES(dev);
        }
        ASSERT_EQ(dev->CreateVertexDeclaration(kPlainDecl, &plainDecl), pg::kOk);
        ASSERT_EQ(dev->CreateVertexDeclaration(kInstancedDecl, &instancedDecl), pg::kOk);
        // A square of side 2 in the xz plane around the origin.
        const float quad[] = {-1, 0, -1, 1, 0, -1, -1, 0, 1, 1, 0, 1};
        const uint16_t indices[] = {0, 1, 2, 2, 1, 3};
        void* p = nullptr;
        ASSERT_EQ(dev->CreateVertexBuffer(sizeof(quad), 0, pg::POOL_MANAGED, &vb), pg::kOk);
        vb->Lock(0, 0, &p, 0);
        memcpy(p, quad, sizeof(quad));
        vb->Unlock();
        ASSERT_EQ(dev->CreateIndexBuffer(sizeof(indices), 0, pg::FMT_INDEX16, pg::POOL_MANAGED, &ib), pg::kOk);
        ib->Lock(0, 0, &p, 0);
        memcpy(p, indices, sizeof(indices));
        ib->Unlock();
        // Looking down at the xz plane: x to the right, z up the screen, 20 units across.
        camera.LookAt(pm::Vec3(0, 20, 0), pm::Vec3(0, 0, 0), pm::Vec3(0, 0, 1));
        // Depth runs from 1 to 50 below the eye at height 20, so the camera sees heights from 19
        // down to -30.
        camera.SetOrthographic(20, 20, 1, 50);
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at a failed assertion, so each of these may still
        // be null. The list type is spelled out because the four pointers have different types and
        // only share the base class.
        for (pg::Resource* r : std::initializer_list<pg::Resource*>{vb, ib, plainDecl, instancedDecl})
            if (r) r->Release();
        delete resources;
        gravik::g_UnscrambleDataFiles = true;  // the game's own setting, for the suites that follow
        GlSuite::TearDown();
    }

    // A square at (x, z) scaled by s, drawn with the Lit effect.
    RENDER_ITEM* AddSquare(RENDER_QUEUE& q, float x, float z, float s, int8_t layer, const char* effect = "Lit",
                           uint8_t passes = 2) {
        // The effect is looked up last because its key reads the finished record and the lights in
        // the queue. Lights therefore have to be in the queue before this is called. The pointer
        // returned is good only until the queue's array grows.
        RENDER_ITEM* r = q.AddItem(passes, 0, 0);
        r->layer = layer;
        q.SetItemGeometry(r, plainDecl, ib, vb, 12, 0, 4, 0, 2);
        pm::Matrix world = pm::MatrixIdentity();
        // The scale acts around the square's own centre and the move is applied after it. With s =
        // 1 and x = -2.5 the square covers x from -3.5 to -1.5.
        world._11 = world._22 = world._33 = s;
        world._41 = x;
        world._43 = z;
        q.SetItemWorldMatrix(r, world);
        uint32_t key = RENDER_QUEUE::ComputeEffectKey(0, &q, r, 0);
        r->effect = resources->GetEffect(nullptr, effect, &key);
        EXPECT_NE(r->effect, nullptr) << effect;
        return r;
    }

    std::vector<uint32_t> ReadBackBuffer() {
        return qmtest::ReadBackBuffer(dev);
    }
    // The pixel over world point (x, z), as 0xRRGGBB.
    static uint32_t At(const std::vector<uint32_t>& image, float x, float z) {
        // Row 0 is the top of the screen, so z is flipped. The point (-2.5, 0) falls on column 7.5
        // / 20 * 64 = 24 and row 32, which is element 32 * 64 + 24 = 2072. Points have to lie
        // inside the view: x = 10 would give column 64, the start of the next row.
        int px = int((x + 10) / 20 * kSize), py = int((10 - z) / 20 * kSize);
        return image[size_t(py) * kSize + size_t(px)] & 0xFFFFFF;
    }
    // Clears the colour alone, to opaque black. That is enough for the Lit effect, whose passes
    // turn the depth test off.
    void ClearTarget() { dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000u, 1, 0); }

    gravik::RESOURCES* resources = nullptr;
    pg::VertexDeclaration* plainDecl = nullptr;
    pg::VertexDeclaration* instancedDecl = nullptr;
    pg::VertexBuffer* vb = nullptr;
    pg::IndexBuffer* ib = nullptr;
    gravik::CAMERA camera;
};

// Puts one square in each of the layers -1 to 2 and renders the window 0 to 1, so both ends of the
// window are tested by a layer just outside it.
TEST_F(QueueGL, DrawWalkLayerWindowAndInstancing) {
    RENDER_QUEUE q(dev, false);
    AddSquare(q, -7.5f, 0, 1, -1);
    AddSquare(q, -2.5f, 0, 1, 0);
    AddSquare(q, 2.5f, 0, 1, 1);
    AddSquare(q, 7.5f, 0, 1, 2);
    q.AddItem(2, 0, 0)->layer = 0;  // no effect: skipped

    // Three copies of the square through one instanced record.
    const float offsets[] = {-5, 0, -6, 0, 0, -6, 5, 0, -6};
    pg::VertexBuffer* instances = nullptr;
    ASSERT_EQ(dev->CreateVertexBuffer(sizeof(offsets), 0, pg::POOL_MANAGED, &instances), pg::kOk);
    void* p = nullptr;
    instances->Lock(0, 0, &p, 0);
    memcpy(p, offsets, sizeof(offsets));
    instances->Unlock();
    RENDER_ITEM* r = q.AddItem(2, 0, 0);
    q.SetItemGeometry(r, instancedDecl, ib, vb, 12, 0, 4, 0, 2);
    r->instanceBuffer = instances;
    // The mode has to be set before the key is computed, since the key selects the variant
    // compiled with INSTANCING. Another variant would ignore the offsets and draw all copies in
    // one place.
    r->vertexMode = gravik::VERTEX_MODE_INSTANCING;
    // Three instances of 12 bytes each, starting at the first: the nine floats of the buffer.
    q.AddInstanceBatch(r, 12, 3, 0);
    uint32_t key = RENDER_QUEUE::ComputeEffectKey(0, &q, r, 0);
    r->effect = resources->GetEffect(nullptr, "Lit", &key);
    ASSERT_NE(r->effect, nullptr);

    q.Sort();
    ClearTarget();
    q.Render(2, &camera, 0, 0, 1);
    std::vector<uint32_t> image = ReadBackBuffer();
    EXPECT_EQ(At(image, -7.5f, 0), 0u);  // below the window
    EXPECT_EQ(At(image, -2.5f, 0), 0xFFFFFFu);
    EXPECT_EQ(At(image, 2.5f, 0), 0xFFFFFFu);
    EXPECT_EQ(At(image, 7.5f, 0), 0u);  // above it: the walk ends there
    for (float x : {-5.0f, 0.0f, 5.0f}) EXPECT_EQ(At(image, x, -6), 0xFFFFFFu) << x;
    EXPECT_EQ(At(image, 0, 6), 0u);
    // Instancing raises the repeat count on stream 0. If it did not return to 1, the next ordinary
    // draw would be repeated too.
    uint32_t freq = 0;
    dev->GetStreamSourceFreq(0, &freq);
    EXPECT_EQ(freq, 1u);
    // The Z-fill list is empty: nothing is drawn and the states come back.
    ClearTarget();
    // The layer window is the full signed range, so only the choice of pass keeps the picture
    // black: the squares were added for pass 2 alone.
    q.Render(1, &camera, 0, -128, 127);
    EXPECT_EQ(At(ReadBackBuffer(), -2.5f, 0), 0u);
    q.Clear();
    instances->Release();
}

TEST_F(QueueGL, LightsAreWrittenForEveryEffect) {
    RENDER_QUEUE q(dev, false);
    gravik::LIGHT red(pm::Color(1, 0, 0, 1), pm::Vec3(0, 0, 0), pm::Vec3(0, -1, 0), 0, 100, 1, 0);
    // The light goes in before the squares are added. With an empty list the key would select the
    // variant for no lights, which paints white.
    q.m_Lights.push_back(&red);
    // Two effects, one light mask: the second effect needs the lights too.
    AddSquare(q, -2.5f, 0, 1, 0, "Lit");
    // Both records have the same light mask. Were the lights uploaded only when the mask changes,
    // this square would come out black.
    AddSquare(q, 2.5f, 0, 1, 0, "Lit2");
    q.Sort();
    ClearTarget();
    q.Render(2, &camera, 0, -128, 127);
    std::vector<uint32_t> image = ReadBackBuffer();
    // Shifting by 16 leaves the red byte. The green and blue bytes must be 0 below, which also
    // rules out the white of the variant without lights.
    EXPECT_GT(At(image, -2.5f, 0) >> 16, 0xF0u);
    EXPECT_GT(At(image, 2.5f, 0) >> 16, 0xF0u);
    EXPECT_EQ(At(image, -2.5f, 0) & 0xFFFF, 0u);
    q.Clear();
}

// The second constructor argument turns measuring on. Each Render call uses one occlusion query,
// and Clear collects the answers and gives the queries back.
TEST_F(QueueGL, OverdrawMeasurement) {
    RENDER_QUEUE q(dev, true);
    // Scaled by 11 the square reaches from -11 to 11, past the view's edge at 10 on each side.
    AddSquare(q, 0, 0, 11, 0);  // covers the whole target
    q.Sort();
    ClearTarget();
    q.Render(2, &camera, 0, 0, 0);
    // No record lies in layers 1 to 5, so this call adds a second query but no samples. Two of the
    // 32 queries are now in use, which leaves 30 free.
    q.Render(2, &camera, 0, 1, 5);  // one measurement spans the calls of a pass
    ASSERT_TRUE(q.m_OverdrawQueries);
    EXPECT_EQ(q.m_OpaqueOverdraw.queries.size(), 2u);
    EXPECT_EQ(q.m_FreeQueries.size(), 30u);
    ReadBackBuffer();  // the queries are answered once the frame is done
    q.Clear();
    EXPECT_TRUE(q.m_OpaqueOverdraw.complete);
    // The 64 * 64 = 4096 pixels were each drawn once, so samples divided by pixels give 1. The
    // transparent pass had no queries to wait for and is complete as well.
    EXPECT_FLOAT_EQ(q.m_OpaqueOverdraw.ratio, 1.0f);
    EXPECT_EQ(q.m_FreeQueries.size(), 32u);
    EXPECT_TRUE(q.m_TransparentOverdraw.complete);

    qmtest::LogCapture log;
    // The first 32 calls use up the pool and only the 33rd finds it empty, so exactly one message
    // is expected.
    for (int i = 0; i < 33; ++i) q.Render(2, &camera, 0, 0, 0);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "System| No free overdraw occlusion queries!");
    ReadBackBuffer();
    q.Clear();
}

// Two kinds of failure with different effects. A technique that is not found skips only its own
// record, while a pass that cannot begin ends the whole call. The layers fix the order, so it is
// known which squares come before and after each failure.
TEST_F(QueueGL, FailuresEndWhatWasBegun) {
    RENDER_QUEUE q(dev, true);
    AddSquare(q, -2.5f, 0, 1, 0);
    RENDER_ITEM* missing = AddSquare(q, 2.5f, 0, 1, 1);
    missing->technique = "Nope";
    // This square shares its layer with the one whose technique is missing, and the sort may put
    // either first. Both orders must draw it.
    AddSquare(q, 7.5f, 0, 1, 1);
    RENDER_ITEM* empty = AddSquare(q, -7.5f, 0, 1, 2);
    // The technique exists in the Lit effect but contains no pass, so it is found and then fails
    // when its pass is begun.
    empty->technique = "Empty";  // BeginPass fails
    AddSquare(q, -7.5f, 5, 1, 3);
    q.Sort();
    ClearTarget();
    qmtest::LogCapture log;
    q.Render(2, &camera, 0, -128, 127);
    EXPECT_NE(std::find(log.Lines().begin(), log.Lines().end(), "System| Technique Nope not found, skipping dip"),
              log.Lines().end());
    std::vector<uint32_t> image = ReadBackBuffer();
    EXPECT_EQ(At(image, -2.5f, 0), 0xFFFFFFu);
    EXPECT_EQ(At(image, 2.5f, 0), 0u);
    EXPECT_EQ(At(image, 7.5f, 0), 0xFFFFFFu);
    EXPECT_EQ(At(image, -7.5f, 5), 0u);  // the call stopped at the failure
    // The pass's states were undone and the measurement was ended.
    uint32_t cull = 0;
    // The Lit pass sets the cull mode to none, so reading the counter-clockwise mode here shows
    // that the state was restored although the call ended early.
    dev->GetRenderState(pg::RS_CULLMODE, &cull);
    EXPECT_EQ(cull, uint32_t(pg::CULL_CCW));
    // The list holds indices into the query pool and not the queries themselves. A query left
    // active would have no result for Clear to collect below.
    ASSERT_EQ(q.m_OpaqueOverdraw.queries.size(), 1u);
    EXPECT_FALSE(q.m_OverdrawQueries[q.m_OpaqueOverdraw.queries[0]]->m_Query->m_active);
    q.Clear();
    EXPECT_TRUE(q.m_OpaqueOverdraw.complete);
}

// Runs the whole path: lights and a model go into a scene, the scene fills the queue, and the
// queue draws into a texture instead of the back buffer. The ground is a black receiver apart from
// the light sums of the Lit shader.
TEST_F(QueueGL, SceneWithPointAndSpotLightIntoATarget) {
    gravik::SCENE scene;
    gravik::AMBIENT_LIGHT ambient;
    scene.m_AmbientLight = &ambient;
    // The point light hangs 1 above the ground and reaches 3 units. The ground point at z = 4 is
    // about 4.1 units away, so it has to stay black.
    gravik::LIGHT point(pm::Color(1, 0, 0, 1), pm::Vec3(-5, 1, 0), pm::Vec3(0, -1, 0), 0.5f, 3, 2 * 3.14159265f, 0);
    const float kDeg = 0.017453292f;
    // The spot hangs 4 above the ground. The point 2.5 to its side lies about 32 degrees off the
    // axis, well outside the 20 degrees of the outer cone.
    gravik::LIGHT spot(pm::Color(0, 1, 0, 1), pm::Vec3(5, 4, 0), pm::Vec3(0, -1, 0), 0.5f, 10, 30 * kDeg, 40 * kDeg);
    point.AddToScene(&scene);
    spot.AddToScene(&scene);

    pg::Texture* target = nullptr;
    ASSERT_EQ(dev->CreateTexture(kSize, kSize, 1, pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8, pg::POOL_DEFAULT, &target),
              pg::kOk);
    gravik::XMESH* groundMesh = SquareMesh({{0, 0, 10, new gravik::MODEL_MATERIAL("Lit")}});
    auto* ground = new gravik::MODEL("Ground", groundMesh);
    groundMesh->Release();
    ground->AddToScene(&scene);
    scene.Process(0.016f);
    RENDER_QUEUE q(dev, false);
    // The scene is attached before the queue is filled, and filling brings in both of its lights
    // along with the one ground record.
    q.SetScene(&scene);
    scene.FillRenderQueue(&camera, &q);
    ASSERT_EQ(q.m_Lights.size(), 2u);
    ASSERT_EQ(q.m_ItemCount, 1u);
    q.Sort();
    {
        // The block keeps the texture bound just for the clear and the draw, so the binding object
        // is gone before the pixels are read.
        gravik::SCOPED_RENDER_TARGET scoped(dev, 0, target);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000u, 1, 0);
        q.Render(2, &camera, 0, -128, 127);
    }
    pg::Surface* level = nullptr;
    target->GetSurfaceLevel(0, &level);
    std::vector<uint32_t> image = qmtest::ReadTarget(dev, level);
    level->Release();
    target->Release();
    q.Clear();

    EXPECT_GT(At(image, -5, 0) >> 16, 0xC0u);  // under the point light: red
    EXPECT_EQ(At(image, -5, 0) & 0xFF00, 0u);
    EXPECT_GT((At(image, 5, 0) >> 8) & 0xFF, 0xC0u);  // under the spot: green
    EXPECT_EQ(At(image, 5, 0) >> 16, 0u);
    // The spot's outer cone (20 degrees from its axis) ends near 1.46 units.
    EXPECT_EQ(At(image, 5, 2.5f), 0u);
    EXPECT_EQ(At(image, -5, 4), 0u);  // beyond the point light's reach
    EXPECT_EQ(At(image, 0, -8), 0u);
    // The lights live on the stack, so they are taken out of the scene before they go out of
    // scope. The model was created with new and is deleted here once the scene has let go of it.
    point.RemoveFromScene(&scene);
    spot.RemoveFromScene(&scene);
    ground->RemoveFromScene(&scene);
    delete ground;
}

TEST_F(QueueGL, InstancedCollectionDrawsEveryCopy) {
    auto* opaque = new gravik::MODEL_MATERIAL("Lit");
    auto* blended = new gravik::MODEL_MATERIAL("Lit");
    blended->m_BlendMode = gravik::MATERIAL_BLEND_ALPHA;
    // The second subset sits 2 units to the right of the first, so its place can be tested
    // separately in each copy.
    gravik::XMESH* mesh = SquareMesh({{0, 0, 1, opaque}, {2, 0, 1, blended}});
    const float offsets[] = {-6, 0, 6, -6, 0, -6, 2, 0, 6, 2, 0, -6};
    gravik::INSTANCE_COLLECTION_BASE collection(mesh, instancedDecl, 12, offsets, 4, dev);
    mesh->Release();  // the collection holds its own reference
    EXPECT_EQ(collection.m_InstanceCount, 4u);

    RENDER_QUEUE q(dev, false);
    gravik::INSTANCE_COLLECTION_BASE::AddToRenderQueue(&q, &collection, 0, 3);
    ASSERT_EQ(q.m_ItemCount, 2u);
    // The opaque subset goes into two lists, opaque and Z-fill, through the same record index. The
    // blended one is listed as transparent only.
    EXPECT_EQ(q.m_OpaqueList, std::vector<uint32_t>{0});
    EXPECT_EQ(q.m_ZFillList, std::vector<uint32_t>{0});
    EXPECT_EQ(q.m_TransparentList, std::vector<uint32_t>{1});
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(q.m_Items[i].layer, 3);
        EXPECT_EQ(q.m_Items[i].vertexMode, gravik::VERTEX_MODE_INSTANCING);
        EXPECT_EQ(q.m_Items[i].instanceBatchCount, 1);
        // The four copies travel as one batch per record, so the number of records follows the
        // subsets and not the instances.
        EXPECT_EQ(q.m_InstanceBatches[q.m_Items[i].firstInstanceBatch].instanceCount, 4u);
        ASSERT_NE(q.m_Items[i].effect, nullptr);
    }
    q.Sort();
    ClearTarget();
    q.Render(2, &camera, 0, -128, 127);
    std::vector<uint32_t> image = ReadBackBuffer();
    // The opaque square of each of the four copies, and nothing between them.
    for (float x : {-6.0f, 2.0f})
        for (float z : {6.0f, -6.0f}) {
            EXPECT_EQ(At(image, x, z), 0xFFFFFFu) << x << " " << z;
            EXPECT_EQ(At(image, x + 2, z), 0u) << x << " " << z;  // the blended subset is not in this pass
        }
    EXPECT_EQ(At(image, -2, 0), 0u);
    q.Clear();

    // Shrinking clamps the count; no buffer or no records adds nothing.
    EXPECT_EQ(collection.ResizeInstanceBuffer(2), pg::kOk);
    EXPECT_EQ(collection.m_InstanceCount, 2u);
    collection.ClearRecords();
    gravik::INSTANCE_COLLECTION_BASE::AddToRenderQueue(&q, &collection, 0, 0);
    EXPECT_EQ(q.m_ItemCount, 0u);
    // The buffer was resized to two records and then emptied, which keeps its capacity. Two
    // records fit again, and the third is refused rather than growing the buffer.
    EXPECT_TRUE(collection.AppendRecord(offsets));
    EXPECT_TRUE(collection.AppendRecord(offsets));
    EXPECT_FALSE(collection.AppendRecord(offsets));
    // A size of zero drops the buffer altogether, and the count goes to 0 with it.
    EXPECT_EQ(collection.ResizeInstanceBuffer(0), pg::kOk);
    EXPECT_EQ(collection.m_InstanceBuffer, nullptr);
    EXPECT_EQ(collection.m_InstanceCount, 0u);
    gravik::INSTANCE_COLLECTION_BASE::AddToRenderQueue(&q, &collection, 0, 0);
    EXPECT_EQ(q.m_ItemCount, 0u);
}

// The model's own mesh has two subsets and the middle mesh has one, so the number of records
// queued tells which mesh was chosen.
TEST_F(QueueGL, ModelItemsByDistancePassAndFlags) {
    auto* opaque = new gravik::MODEL_MATERIAL("Lit");
    auto* blended = new gravik::MODEL_MATERIAL("Lit");
    blended->m_BlendMode = gravik::MATERIAL_BLEND_ALPHA;
    gravik::XMESH* mesh = SquareMesh({{0, 0, 1, opaque}, {2, 0, 1, blended}});
    gravik::XMESH* mid = SquareMesh({{0, 0, 1, new gravik::MODEL_MATERIAL("Lit")}});
    gravik::MODEL model("M", mesh);
    mesh->Release();
    gravik::LIGHT light(pm::Color(1, 1, 1, 1), pm::Vec3(), pm::Vec3(0, -1, 0), 0, 1, 0, 0);
    RENDER_QUEUE q(dev, false);
    q.m_Lights.push_back(&light);
    // Clearing the queue also empties its light list, so the light is added again each time. That
    // is why the key below counts exactly one light although this helper runs after an earlier
    // push.
    auto items = [&](uint32_t mask) {
        q.Clear();
        q.m_Lights.push_back(&light);
        model.AddToRenderQueue(&camera, &q, mask);
        return q.m_ItemCount;
    };
    // The eye is at height 20 looking down, so a depth of 20 puts the model at height 0 and a
    // depth of 36 at height -16.
    auto at = [&](float depth) { model.SetTransform(pm::MatrixTranslation(0, 20 - depth, 0)); };

    at(20);
    EXPECT_EQ(items(0xFFFF), 2u);  // near: both subsets of the model's own mesh
    EXPECT_EQ(q.m_OpaqueList.size(), 1u);
    EXPECT_EQ(q.m_TransparentList.size(), 1u);
    EXPECT_EQ((RENDER_QUEUE::ComputeEffectKey(0, &q, &q.m_Items[0], 0) >> 12) & 0xF, 1u);
    // The mask 3 asks for the Z-fill and opaque passes. The opaque subset serves both with a
    // single record.
    EXPECT_EQ(items(3), 1u);  // the blended subset has no pass in 3
    EXPECT_EQ(items(1), 1u);  // Z-fill alone: own mesh, not near
    ASSERT_NE(q.m_Items[0].effect, nullptr);
    EXPECT_EQ(q.m_Items[0].vertexMode, gravik::VERTEX_MODE_WORLD_MATRIX);

    at(40);
    // A depth of 40 is beyond the near range, but without a middle mesh the model falls back to
    // its own, hence still two records.
    EXPECT_EQ(items(0xFFFF), 2u);  // no middle mesh yet
    model.SetMidLodMesh(mid);
    mid->Release();
    at(35.9f);
    EXPECT_EQ(items(0xFFFF), 2u);
    at(36);
    EXPECT_EQ(items(0xFFFF), 1u);  // exactly 36: the middle class
    at(54);
    EXPECT_EQ(items(0xFFFF), 1u);  // exactly 54: far, drawn with the middle mesh
    // The limits belong to the farther side: exactly 54 is already class 1 and exactly 36 already
    // class 2, while 35.9 above was still near.
    EXPECT_EQ(gravik::MODEL::GetDistanceClass(&camera, pm::Vec3(0, 20 - 54, 0)), 1);
    EXPECT_EQ(gravik::MODEL::GetDistanceClass(&camera, pm::Vec3(0, 20 - 36, 0)), 2);

    at(20);
    model.SetFlags(gravik::MODEL::MODEL_NO_LIGHTS, true);
    items(0xFFFF);
    // The flag empties the mask of the record, so the light stays in the queue's list but does not
    // count for this model.
    EXPECT_EQ(q.m_Items[0].lightMask, 0);
    model.SetFlags(gravik::MODEL::MODEL_NO_LIGHTS, false);

    model.SetUniqueMaterials(true);
    // The copies are grouped by mesh container and then by subset. Asking a second time has to
    // keep the same pointers, or changes made to a copy would be lost.
    ASSERT_EQ(model.m_MaterialCopies.size(), 1u);
    gravik::MODEL_MATERIAL* copy = model.m_MaterialCopies[0][0];
    model.SetUniqueMaterials(true);
    EXPECT_EQ(model.m_MaterialCopies[0][0], copy);  // made once
    items(0xFFFF);
    EXPECT_EQ(q.m_Items[0].material, copy);
    model.SetUniqueMaterials(false);
    items(0xFFFF);
    // Switching the option off makes the records use the shared material of the mesh again.
    EXPECT_EQ(q.m_Items[0].material, opaque);
    q.Clear();
}

// The scene queues only the models whose bounds reach into the camera's
// view: a square straddling an edge of the view or lying just before the far
// plane is queued, one a hair past an edge, beyond the far plane or above the
// eye is not. Behind the intro every model is queued, for its variants.
TEST_F(QueueGL, TheSceneQueuesOnlyTheModelsTheViewCanSee) {
    // The camera looks down from 20 m over a view 20 m across, 1 to 50 m deep;
    // each square is 2 m across, lying flat at its place.
    const struct {
        // The view ends at 10 and the square reaches 1 beyond its centre, so a centre is seen up
        // to 11: at 10.95 the square still overlaps by 0.05, at 11.05 it misses by as much. In
        // depth the far plane lies at height 20 - 50 = -30.
        const char* where;
        pm::Vec3 at;
        bool seen;
    } cases[] = {
        {"in the middle", {0, 0, 0}, true},
        {"a hair inside the right edge", {10.95f, 0, 0}, true},
        {"a hair past the right edge", {11.05f, 0, 0}, false},
        {"a hair inside the left edge", {-10.95f, 0, 0}, true},
        {"a hair past the left edge", {-11.05f, 0, 0}, false},
        {"a hair inside the top edge", {0, 0, 10.95f}, true},
        {"a hair past the bottom edge", {0, 0, -11.05f}, false},
        {"just before the far plane", {0, 20 - 49.9f, 0}, true},
        {"just beyond the far plane", {0, 20 - 50.1f, 0}, false},
        {"above the eye", {0, 25, 0}, false},
    };
    gravik::XMESH* mesh = SquareMesh({{0, 0, 1, new gravik::MODEL_MATERIAL("Lit")}});
    gravik::SCENE scene;
    std::vector<std::unique_ptr<gravik::MODEL>> models;
    for (size_t k = 0; k < std::size(cases); ++k) {
        models.push_back(std::make_unique<gravik::MODEL>(cases[k].where, mesh));
        // The records carry this number as their user data, which lets a record be traced back to
        // its case. It starts at 1, so that 0 can mean no model.
        models.back()->m_UserData = uint32_t(k + 1);
        models.back()->SetTransform(pm::MatrixTranslation(cases[k].at.x, cases[k].at.y, cases[k].at.z));
        models.back()->AddToScene(&scene);
    }
    mesh->Release();
    scene.Process(0.016f);
    auto queued = [&](bool warmUp) {
        RENDER_QUEUE q(dev, false);
        q.SetScene(&scene);
        // With warm-up on, filling the queue leaves out the view test, so each model is expected
        // whatever its place.
        q.m_WarmUp = warmUp;
        scene.FillRenderQueue(&camera, &q);
        std::vector<bool> out(std::size(cases), false);
        for (uint32_t i = 0; i < q.m_ItemCount; ++i) {
            const uint32_t model = q.m_Items[i].userData;
            // The check keeps a number that belongs to no case from indexing outside the result.
            if (model >= 1 && model <= out.size()) out[model - 1] = true;
        }
        q.Clear();
        return out;
    };
    const std::vector<bool> inPlay = queued(false), behindIntro = queued(true);
    for (size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(inPlay[k], cases[k].seen) << cases[k].where;
        EXPECT_TRUE(behindIntro[k]) << cases[k].where << ": the warm-up queues every model";
    }
    for (auto& m : models) m->RemoveFromScene(&scene);
}

// Of the three elements only the first becomes an attachment. The second fails because element
// names are matched with their case, and the third is a black light, for which nothing is created.
TEST_F(QueueGL, AttachmentsFromXml) {
    gravik::XMESH* mesh = SquareMesh({{0, 0, 1, new gravik::MODEL_MATERIAL("Lit")}});
    auto* model = new gravik::MODEL("M", mesh);
    mesh->Release();
    model->SetTransform(pm::MatrixTranslation(5, 0, 0));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"x(<Model>
        <Light Color="(255; 255; 255; 255)" AttenEnd="2" Offset="(1; 0; 0)" ParentFrame="Missing"/>
        <light Color="(255; 255; 255; 255)" AttenEnd="2"/>
        <Light Color="(0; 0; 0; 255)" AttenEnd="2"/>
    </Model>)x"));
    qmtest::LogCapture log;
    std::vector<gravik::MODEL_ATTACHMENT*> created;
    // Fills both the caller's list and the model's own, with the same pointers in the same order.
    gravik::MODEL::LoadAttachments(doc.first_child(), &created, model);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(model->m_Attachments, created);
    auto* light = dynamic_cast<gravik::LIGHT*>(created[0]);
    ASSERT_NE(light, nullptr);
    // The XML placed it in the bind pose; the root frame carries it along.
    EXPECT_EQ(light->m_vPos, pm::Vec3(6, 0, 0));
    EXPECT_EQ(light->m_Frame, model->GetRootFrame());
    EXPECT_NE(std::find(log.Lines().begin(), log.Lines().end(), "Model| Unrecognized Model Attachment class light"),
              log.Lines().end());
    delete model;  // and the light with it
}

TEST_F(QueueGL, BoneAtIdentityStillGetsItsMatrix) {
    gravik::XMESH* mesh = SquareMesh({{0, 0, 1, new gravik::MODEL_MATERIAL("Lit")}});
    gravik::MESH_CONTAINER* c = mesh->m_MeshContainers[0];
    // Turns the plain square into a skinned mesh with the least possible data: one subset that
    // uses one bone, which is bound to frame 0, the root.
    pmesh::BoneCombination combination;
    combination.attribId = 0;
    combination.boneIds = {0};
    c->m_BoneCombinations = {combination};
    c->m_NumBoneCombinations = 1;
    c->m_UsedBones = {1};
    const pm::Matrix offset = pm::MatrixTranslation(1, 2, 3);
    c->m_BoneOffsetMatrices = {offset};
    c->m_BoneFrameIndices = {0};
    gravik::MODEL model("Skinned", mesh);  // its root frame sits at the identity
    mesh->Release();

    RENDER_QUEUE q(dev, false);
    // A previous frame leaves other values in the queue's matrix storage.
    RENDER_ITEM* old = q.AddItem(2, 0, 0);
    // Fills the first matrix slot with a value that is easy to tell apart. If the model skipped
    // the write for a frame at the identity, the record would pick up this (9, 9, 9) after the
    // queue is cleared.
    q.SetItemWorldMatrix(old, pm::MatrixTranslation(9, 9, 9));
    q.Clear();
    model.AddToRenderQueue(&camera, &q, 0xFFFF);
    ASSERT_EQ(q.m_ItemCount, 1u);
    const RENDER_ITEM& r = q.m_Items[0];
    EXPECT_EQ(r.vertexMode, gravik::VERTEX_MODE_SKINNING);
    ASSERT_EQ(r.matrixCount, 1);
    EXPECT_EQ(q.m_Matrices[r.firstMatrix], offset);  // offset x identity
    q.Clear();
    model.SetTransform(pm::MatrixTranslation(0, 0, 4));
    model.AddToRenderQueue(&camera, &q, 0xFFFF);
    // The bone matrix is the offset followed by the frame's place: (1, 2, 3) moved by (0, 0, 4)
    // gives (1, 2, 7).
    EXPECT_EQ(q.m_Matrices[q.m_Items[0].firstMatrix], pm::MatrixTranslation(1, 2, 7));
    q.Clear();
}

// Records what the device's samplers say while a record draws.
class SamplerSpy : public gravik::MODEL_MATERIAL {
public:
    // The queue calls this while it draws a record, when the sampler states for that draw are
    // already set. The list is cleared first, so it describes only the latest draw. The device has
    // to be assigned beforehand.
    void SetDrawParameters(gravik::EFFECT_VARIANT*, gravik::CAMERA*, uint32_t) override {
        filters.clear();
        for (uint32_t s = 0; s < pg::kSamplerCount; ++s) {
            uint32_t min = 0, level = 0;
            device->GetSamplerState(s, pg::SAMP_MINFILTER, &min);
            device->GetSamplerState(s, pg::SAMP_MAXANISOTROPY, &level);
            filters.push_back({min, level});
        }
    }
    pg::Device* device = nullptr;
    std::vector<std::pair<uint32_t, uint32_t>> filters;  // min filter, anisotropy per sampler
};

TEST_F(QueueGL, TheQueuesAnisotropyWinsOverTheFilterOfMaterialTextures) {
    RENDER_QUEUE q(dev, false);
    SamplerSpy own, shared;
    own.device = shared.device = dev;
    // Each record gets its own spy, so the states seen by the two effects do not mix.
    AddSquare(q, -2.5f, 0, 1, 0, "OwnTexture")->material = &own;
    AddSquare(q, 2.5f, 0, 1, 0, "SharedTexture")->material = &shared;
    q.Sort();
    // The third argument is the anisotropy level for the pass; 0 leaves the filters as the effect
    // files give them.
    q.Render(2, &camera, 8, -128, 127);
    ASSERT_EQ(own.filters.size(), pg::kSamplerCount);
    // The material's sampler, whichever unit it has, filters anisotropically like every other.
    for (const auto& [min, level] : own.filters) {
        EXPECT_EQ(min, uint32_t(pg::TEXF_ANISOTROPIC));
        EXPECT_EQ(level, 8u);
    }
    // A texture shared by the scene keeps its file's filter.
    ASSERT_EQ(shared.filters.size(), pg::kSamplerCount);
    // Just one sampler, the one of the shared texture, keeps its point filter. The level of 8 is
    // still set on it, as on the others.
    EXPECT_EQ(std::count(shared.filters.begin(), shared.filters.end(), std::make_pair(uint32_t(pg::TEXF_POINT), 8u)), 1);
    // Without a level the file's filters stay.
    q.Render(2, &camera, 0, -128, 127);
    // Only the sampler of the effect's own texture has the linear filter from the file, so exactly
    // one is counted.
    EXPECT_EQ(std::count_if(own.filters.begin(), own.filters.end(),
                            [](const auto& f) { return f.first == pg::TEXF_LINEAR; }),
              1);
    q.Clear();
}

TEST_F(QueueGL, NoDrawLeaksItsStatesIntoTheNext) {
    RENDER_QUEUE q(dev, false);
    gravik::MODEL_MATERIAL alpha, opaque;
    alpha.m_BlendMode = 1;  // alpha blending
    // A record whose pass turns blending on and culling off, then a plain one
    // drawn from below (clockwise from there: culled when culling is back).
    AddSquare(q, -2.5f, 0, 1, 0, "Blending")->material = &alpha;
    // The shader's alpha is 0.5, so any blending that carried over would show as a grey of about
    // 0x80 instead of full white.
    RENDER_ITEM* plain = AddSquare(q, 2.5f, 0, 1, 1, "Blending");
    plain->technique = "Other";
    plain->material = &opaque;
    // Blend kind 0 after kind 1 in a pass with blending on: opaque again.
    RENDER_ITEM* after = AddSquare(q, 2.5f, 5, 1, 2, "Blending");
    after->material = &opaque;
    q.Sort();
    // The depth buffer is cleared as well, because this effect, unlike Lit, does not turn the
    // depth test off.
    dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER, 0xFF000000u, 1, 0);
    dev->SetRenderState(pg::RS_CULLMODE, pg::CULL_NONE);
    q.Render(2, &camera, 0, -128, 127);
    std::vector<uint32_t> image = ReadBackBuffer();
    // Half of 255 is 127.5, which may round either way, hence the tolerance of 2.
    EXPECT_NEAR(int(At(image, -2.5f, 0) >> 16), 0x80, 2);  // half over black
    EXPECT_EQ(At(image, 2.5f, 0), 0xFFFFFFu) << "the first pass's blending reached the second record";
    EXPECT_EQ(At(image, 2.5f, 5), 0xFFFFFFu) << "blend kind 0 drew with the last record's blend";
    // Starts at 1 so that the 0 checked below must have come from the device.
    uint32_t blend = 1;
    dev->GetRenderState(pg::RS_ALPHABLENDENABLE, &blend);
    EXPECT_EQ(blend, 0u);
    q.Clear();
}

}  // namespace
