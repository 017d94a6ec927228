// The scene effect "Quagmor/Default" on a quad of ground: lights and shadows,
// skinning and instancing, normal and specular maps, reflections, fog and the
// depth pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/render/shader_suite.h"

namespace {

using namespace qmtest;

// One quad on the ground (y = 0, x and z in -1..1) seen from above; the
// light comes straight down and its shadow map holds an occluder over the
// half x < 0.
class DefaultEffect : public Shaders {
protected:
    struct Vertex {
        float x, y, z, u, v;
        uint32_t normal, tangent;
    };

    void DrawGround(EFFECT_VARIANT* fx) {
        // Packed (0, 1, 0) and (1, 0, 0): each component (c + 1) / 2 as B G R A bytes.
        const uint32_t up = 0xFF80FF80u, east = 0xFFFF8080u;
        Vertex v[4] = {{-1, 0, 1, 0, 0, up, east}, {1, 0, 1, 1, 0, up, east},
                       {-1, 0, -1, 0, 1, up, east}, {1, 0, -1, 1, 1, up, east}};
        dev->SetVertexDeclaration(gravik::g_VertexDeclMesh28);
        Pass(fx, "Color", 0, [&] { dev->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, v, sizeof(Vertex)); });
    }

    pm::Matrix LightViewProj() const {
        return pm::MatrixLookAtLH(pm::Vec3(0, 10, 0), pm::Vec3(0, 0, 0), pm::Vec3(0, 0, 1)) *
               pm::MatrixOrthoLH(2.0f, 2.0f, 1.0f, 20.0f);
    }

    // Parameters the render queue and the scene would set; a scene without
    // the sun gives it no light.
    void SetScene(EFFECT_VARIANT* fx, pg::Texture* shadowMap, bool sun = true) {
        pm::Matrix vp = LightViewProj(), identity = pm::MatrixIdentity();
        pg::Effect* e = fx->m_Effect;
        e->SetMatrix(e->GetParameterByName(nullptr, "g_mViewProj"), vp);
        e->SetMatrix(fx->m_Handles[gravik::EPI_g_mWorld], identity);
        Set(fx, "g_vEyePos", {0, 10, 0});
        Set(fx, "g_baseColor", {1, 1, 1, 1});
        Set(fx, "g_ambientLight.cPosY", {0.1f, 0.1f, 0.1f});
        Set(fx, "g_ambientLight.cMidY", {0.1f, 0.1f, 0.1f});
        Set(fx, "g_ambientLight.cNegY", {0.1f, 0.1f, 0.1f});
        Set(fx, "g_dirLight.cColor", {sun ? 0.8f : 0.0f, sun ? 0.8f : 0.0f, sun ? 0.8f : 0.0f});
        Set(fx, "g_dirLight.vDir", {0, -1, 0});
        Set(fx, "g_vSMParams", {64, 64, 1.0f / 64, 1.0f / 64});
        e->SetMatrix(e->GetParameterByName(nullptr, "g_tmSMViewProj"), vp);
        SetTex(fx, "g_txShadowmap", shadowMap);
        SetTex(fx, "g_txAlbedo", white);
    }

    void SetUp() override {
        Shaders::SetUp();
        white = Image(1, 1, {0xFFFFFFFFu});
        // The map: an occluder at depth 0.2 over its left half, nothing (1.0) elsewhere.
        ASSERT_EQ(dev->CreateTexture(64, 64, 1, pg::USAGE_DEPTHSTENCIL, pg::FMT_D24X8, pg::POOL_DEFAULT, &shadowMap), pg::kOk);
        textures.push_back(shadowMap);
        pg::Texture* scratch = Target(64, 64);
        SetTarget(scratch);
        pg::Surface* depth = nullptr;
        shadowMap->GetSurfaceLevel(0, &depth);
        dev->SetDepthStencilSurface(depth);
        dev->Clear(0, nullptr, pg::CLEAR_ZBUFFER, 0, 1.0f, 0);
        pg::Rect left{0, 0, 32, 64};
        dev->Clear(1, &left, pg::CLEAR_ZBUFFER, 0, 0.2f, 0);
        dev->SetDepthStencilSurface(nullptr);
        depth->Release();
        image = Target(32, 32);
    }

    pg::Texture* white = nullptr;
    pg::Texture* shadowMap = nullptr;
    pg::Texture* image = nullptr;
};

TEST_F(DefaultEffect, DirectionalLightAndComparisonShadowMap) {
    struct Case {
        uint32_t lightMode;
        float shadowed, lit;  // left and right half
    };
    const Case cases[] = {
        {kLightModeAll, 0.1f, 0.9f},                                   // ambient + sun, left half in shadow
        {kLightModeAll & ~gravik::LIGHTMODE_SHADOWMAP, 0.9f, 0.9f},    // no shadow map: both lit
        {gravik::LIGHTMODE_FOG | gravik::LIGHTMODE_AMBIENTLIGHT, 0.1f, 0.1f},  // ambient only
    };
    for (const Case& c : cases) {
        EFFECT_VARIANT* fx = Get("Quagmor/Default", Key(0, 1, false, c.lightMode));
        ASSERT_NE(fx, nullptr);
        SetScene(fx, shadowMap, c.lightMode & gravik::LIGHTMODE_DIRECTIONALLIGHT);
        SetTarget(image);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF0000FFu, 1.0f, 0);
        DrawGround(fx);
        SetTex(fx, "g_txShadowmap", nullptr);
        std::vector<uint32_t> out = Read(image);
        EXPECT_NEAR(Mean(out, 32, 2, 2, 14, 30), c.shadowed, 0.03f) << "light mode " << c.lightMode;
        EXPECT_NEAR(Mean(out, 32, 18, 2, 30, 30), c.lit, 0.03f) << "light mode " << c.lightMode;
    }
}

TEST_F(DefaultEffect, PointLightFallsOffWithDistanceAndSpotStaysInItsCone) {
    struct Case {
        float inner, outer;  // full cone angles in radians; outer < inner shines everywhere
        bool farCornerLit;
    };
    for (const Case& c : {Case{6.28f, 0.0f, true}, Case{0.6f, 0.8f, false}}) {
        EFFECT_VARIANT* fx = Get("Quagmor/Default", Key(1, 1, false, gravik::LIGHTMODE_FOG | gravik::LIGHTMODE_AMBIENTLIGHT));
        ASSERT_NE(fx, nullptr);
        SetScene(fx, nullptr, false);
        Set(fx, "g_ambientLight.cPosY", {0, 0, 0});
        Set(fx, "g_ambientLight.cMidY", {0, 0, 0});
        Set(fx, "g_ambientLight.cNegY", {0, 0, 0});
        // Over the right half, reaching 1.5 with the fall-off from 0.5.
        const float s = 0.5f, e = 2.5f;
        Set(fx, "g_lights[0].vPos", {0.5f, 1.0f, 0.0f});
        Set(fx, "g_lights[0].vDir", {0, -1, 0});
        Set(fx, "g_lights[0].cColor", {1, 1, 1});
        if (c.outer >= c.inner)
            Set(fx, "g_lights[0].spotAtten", {std::cos(c.inner / 2), std::cos(c.outer / 2)});
        else
            Set(fx, "g_lights[0].spotAtten", {-1, -1});
        Set(fx, "g_lights[0].distAtten", {1 / (e * e), e * e / (e * e - s * s)});
        SetTarget(image);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        DrawGround(fx);
        std::vector<uint32_t> out = Read(image);
        float under = Mean(out, 32, 22, 14, 26, 18);   // below the light
        float farCorner = Mean(out, 32, 0, 0, 4, 4);   // x = -1, 2.1 away
        EXPECT_GT(under, 0.8f);
        if (c.farCornerLit)
            EXPECT_GT(farCorner, 0.02f);
        else
            EXPECT_LT(farCorner, 0.01f);
        EXPECT_LT(farCorner, under - 0.5f);
    }
}

// Skinned vertices follow their bone of the 16-bone palette; instanced ones
// the position, packed rotation and scale bytes of their instance record.
TEST_F(DefaultEffect, SkinningAndInstancingPlaceTheVertices) {
    const uint32_t lightMode = gravik::LIGHTMODE_FOG | gravik::LIGHTMODE_AMBIENTLIGHT | gravik::LIGHTMODE_DIRECTIONALLIGHT;
    const uint32_t up = 0xFF80FF80u, east = 0xFFFF8080u;
    {
        EFFECT_VARIANT* fx = Get("Quagmor/Default", Key(0, 3, false, lightMode));
        ASSERT_NE(fx, nullptr);
        SetScene(fx, nullptr);
        std::vector<pm::Matrix> palette(16, pm::MatrixIdentity());
        palette[3] = pm::MatrixTranslation(1.0f, 0.0f, 0.0f);
        ASSERT_EQ(fx->m_Effect->SetMatrixArray(fx->m_Handles[gravik::EPI_g_aBonesPalette], palette.data(), 16), pg::kOk);
        struct SkinVertex {
            float x, y, z, u, v;
            uint32_t normal, tangent, weights;
            uint8_t bones[4];
        };
        // Weight 0 is the red byte; bone index 0 the first byte.
        SkinVertex v[4] = {{-1, 0, 1, 0, 0, up, east, 0x00FF0000u, {3, 0, 0, 0}},
                           {1, 0, 1, 1, 0, up, east, 0x00FF0000u, {3, 0, 0, 0}},
                           {-1, 0, -1, 0, 1, up, east, 0x00FF0000u, {3, 0, 0, 0}},
                           {1, 0, -1, 1, 1, up, east, 0x00FF0000u, {3, 0, 0, 0}}};
        SetTarget(image);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        dev->SetVertexDeclaration(gravik::g_VertexDeclMesh36);
        Pass(fx, "Color", 0, [&] { dev->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, v, sizeof(SkinVertex)); });
        std::vector<uint32_t> out = Read(image);
        EXPECT_LT(Mean(out, 32, 2, 2, 14, 30), 0.01f);   // moved off the left half
        EXPECT_NEAR(Mean(out, 32, 18, 2, 30, 30), 0.9f, 0.03f);
    }
    {
        EFFECT_VARIANT* fx = Get("Quagmor/Default", Key(0, 2, false, lightMode));
        ASSERT_NE(fx, nullptr);
        SetScene(fx, nullptr);
        const pm::VertexElement elements[] = {
            {0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_POSITION, 0},
            {0, 12, pm::DECLTYPE_FLOAT2, 0, pm::DECLUSAGE_TEXCOORD, 0},
            {0, 20, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 1},
            {0, 24, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 2},
            {1, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_NORMAL, 0},
            {1, 12, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TANGENT, 0},
            {1, 16, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_BLENDWEIGHT, 0},
            pm::kDeclEnd};
        pg::VertexDeclaration* decl = nullptr;
        ASSERT_EQ(dev->CreateVertexDeclaration(elements, &decl), pg::kOk);
        Vertex mesh[4] = {{-1, 0, 1, 0, 0, up, east}, {1, 0, 1, 1, 0, up, east},
                          {-1, 0, -1, 0, 1, up, east}, {1, 0, -1, 1, 1, up, east}};
        struct Instance {
            float x, y, z;
            uint32_t rotation;     // w x y z bytes from the top
            uint8_t scale[3], tint;
        };
        // Identity rotation, half as wide, centred at x = 0.25: covers x -0.25..0.75.
        Instance inst{0.25f, 0.0f, 0.0f, 0xFF808080u, {17, 51, 51}, 0};
        const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
        pg::VertexBuffer* vb = nullptr;
        pg::VertexBuffer* ib1 = nullptr;
        pg::IndexBuffer* ib = nullptr;
        ASSERT_EQ(dev->CreateVertexBuffer(sizeof(mesh), 0, pg::POOL_MANAGED, &vb), pg::kOk);
        ASSERT_EQ(dev->CreateVertexBuffer(sizeof(inst), 0, pg::POOL_MANAGED, &ib1), pg::kOk);
        ASSERT_EQ(dev->CreateIndexBuffer(sizeof(indices), 0, pg::FMT_INDEX16, pg::POOL_MANAGED, &ib), pg::kOk);
        void* p = nullptr;
        vb->Lock(0, 0, &p, 0);
        memcpy(p, mesh, sizeof(mesh));
        vb->Unlock();
        ib1->Lock(0, 0, &p, 0);
        memcpy(p, &inst, sizeof(inst));
        ib1->Unlock();
        ib->Lock(0, 0, &p, 0);
        memcpy(p, indices, sizeof(indices));
        ib->Unlock();
        SetTarget(image);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        dev->SetVertexDeclaration(decl);
        dev->SetStreamSource(0, vb, 0, sizeof(Vertex));
        dev->SetStreamSource(1, ib1, 0, sizeof(Instance));
        dev->SetStreamSourceFreq(0, pg::STREAMSOURCE_INDEXEDDATA | 1);
        dev->SetStreamSourceFreq(1, pg::STREAMSOURCE_INSTANCEDATA | 1);
        dev->SetIndices(ib);
        Pass(fx, "Color", 0, [&] { dev->DrawIndexedPrimitive(pg::PT_TRIANGLELIST, 0, 0, 4, 0, 2); });
        dev->SetStreamSourceFreq(0, 1);
        dev->SetStreamSourceFreq(1, 1);
        dev->SetStreamSource(0, nullptr, 0, 0);
        dev->SetStreamSource(1, nullptr, 0, 0);
        dev->SetIndices(nullptr);
        std::vector<uint32_t> out = Read(image);
        EXPECT_LT(Mean(out, 32, 0, 2, 11, 30), 0.01f);
        EXPECT_NEAR(Mean(out, 32, 13, 1, 27, 31), 0.9f, 0.03f);
        EXPECT_LT(Mean(out, 32, 29, 2, 32, 30), 0.01f);
        ib->Release();
        ib1->Release();
        vb->Release();
        decl->Release();
    }
}

// Tangents as the mesh processing packs them: a normal-map texel leaning
// towards +u or +v turns the surface towards the texture's u or v direction.
TEST_F(DefaultEffect, NormalMapLeansTheWayTheMeshTangentsSay) {
    struct Case {
        uint32_t texel;      // 0xAARRGGBB, x in red
        pm::Vec3 lightDir;   // the way the light travels
        float expected;
    };
    // On the ground quad u grows with x and v grows towards -z.
    const Case cases[] = {
        {0xFF8080FFu, pm::Vec3(-1, 0, 0), 0.1f},   // flat: the grazing light adds nothing
        {0xFFFF8080u, pm::Vec3(-1, 0, 0), 0.9f},   // leaning to +u faces +x
        {0xFFFF8080u, pm::Vec3(1, 0, 0), 0.1f},
        {0xFF80FF80u, pm::Vec3(0, 0, 1), 0.9f},    // leaning to +v faces -z
        {0xFF80FF80u, pm::Vec3(0, 0, -1), 0.1f},
    };
    Vertex v[4] = {{-1, 0, 1, 0, 0, 0xFF80FF80u, 0}, {1, 0, 1, 1, 0, 0xFF80FF80u, 0},
                   {-1, 0, -1, 0, 1, 0xFF80FF80u, 0}, {1, 0, -1, 1, 1, 0xFF80FF80u, 0}};
    const uint16_t triangles[6] = {0, 1, 2, 2, 1, 3};
    uint8_t* bytes = reinterpret_cast<uint8_t*>(v);
    gravik::GenerateTangents(bytes + 12, bytes, bytes + 24, 4, sizeof(Vertex), triangles, 2);
    for (const Case& c : cases) {
        EFFECT_VARIANT* fx = Get("Quagmor/Default",
                                 Key(0, 1, false, gravik::LIGHTMODE_AMBIENTLIGHT | gravik::LIGHTMODE_DIRECTIONALLIGHT),
                                 {"NORMALMAP"});
        ASSERT_NE(fx, nullptr);
        SetScene(fx, nullptr);
        Set(fx, "g_dirLight.vDir", {c.lightDir.x, c.lightDir.y, c.lightDir.z});
        SetTex(fx, "g_txNormal", Image(1, 1, {c.texel}));
        SetTarget(image);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        dev->SetVertexDeclaration(gravik::g_VertexDeclMesh28);
        Pass(fx, "Color", 0, [&] { dev->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, v, sizeof(Vertex)); });
        EXPECT_NEAR(Mean(Read(image), 32, 2, 2, 30, 30), c.expected, 0.05f) << std::hex << c.texel;
    }
}

TEST_F(DefaultEffect, SpecularMapAndFog) {
    struct Case {
        std::vector<const char*> flags;
        uint32_t specularTexel;
        float fogDensity;
        float expectedRed, expectedGreen;
    };
    const uint32_t mode = gravik::LIGHTMODE_FOG | gravik::LIGHTMODE_AMBIENTLIGHT | gravik::LIGHTMODE_DIRECTIONALLIGHT;
    const Case cases[] = {
        {{}, 0xFFFFFFFFu, 0.0f, 0.5f, 0.5f},                     // ambient 0.1 + sun 0.4
        {{"SPECULAR"}, 0xFFFFFFFFu, 0.0f, 0.9f, 0.9f},           // + the highlight of the sun seen straight on
        {{"SPECULAR"}, 0xFF000000u, 0.0f, 0.5f, 0.5f},           // a black specular map has none
        {{}, 0xFFFFFFFFu, 5.0f, 0.0f, 1.0f},                     // thick green fog 10 away
    };
    for (const Case& c : cases) {
        EFFECT_VARIANT* fx = Get("Quagmor/Default", Key(0, 1, false, mode), c.flags);
        ASSERT_NE(fx, nullptr);
        SetScene(fx, nullptr);
        Set(fx, "g_dirLight.cColor", {0.4f, 0.4f, 0.4f});
        if (!c.flags.empty()) {
            Set(fx, "g_fSpecularPower", {16.0f});
            Set(fx, "g_fSpecularIntensity", {1.0f});
            Set(fx, "g_fReflMultiplier", {0.0f});
            SetTex(fx, "g_txSpecular", Image(1, 1, {c.specularTexel}));
        }
        Set(fx, "g_vFogParams", {c.fogDensity, 1.0f, 0.01f});
        Set(fx, "g_cFogColor", {0.0f, 1.0f, 0.0f});
        Set(fx, "g_cFogScatterColor", {0.0f, 1.0f, 0.0f});
        SetTarget(image);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        DrawGround(fx);
        std::vector<uint32_t> out = Read(image);
        double green = 0;
        for (uint32_t y = 12; y < 20; ++y)
            for (uint32_t x = 12; x < 20; ++x) green += Channel(out[y * 32 + x], 8);
        EXPECT_NEAR(Mean(out, 32, 12, 12, 20, 20), c.expectedRed, 0.04f) << c.flags.size() << " " << c.fogDensity;
        EXPECT_NEAR(green / 64.0, c.expectedGreen, 0.04f) << c.flags.size() << " " << c.fogDensity;
    }
}

// The sky's reflection on a glossy surface scales once with the specularity:
// the material hands the multiplier over already scaled by it.
TEST_F(DefaultEffect, ReflectionScalesOnceWithTheSpecularity) {
    pg::CubeTexture* sky = nullptr;
    ASSERT_EQ(dev->CreateCubeTexture(4, 1, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED, &sky), pg::kOk);
    for (uint32_t f = 0; f < 6; ++f) {
        pg::LockedRect lr;
        ASSERT_EQ(sky->LockRect(pg::CubeFace(f), 0, &lr, nullptr, 0), pg::kOk);
        for (int i = 0; i < 16; ++i) static_cast<uint32_t*>(lr.bits)[i] = 0xFF808080u;
        sky->UnlockRect(pg::CubeFace(f), 0);
    }
    const uint32_t mode = gravik::LIGHTMODE_AMBIENTLIGHT | gravik::LIGHTMODE_DIRECTIONALLIGHT;
    EFFECT_VARIANT* fx = Get("Quagmor/Default", Key(0, 1, false, mode), {"SPECULAR"});
    ASSERT_NE(fx, nullptr);
    SetScene(fx, nullptr);
    Set(fx, "g_dirLight.cColor", {0, 0, 0});
    const float specularity = 2, reflection = 0.2f;
    Set(fx, "g_fSpecularPower", {16.0f});
    Set(fx, "g_fSpecularIntensity", {specularity});
    Set(fx, "g_fReflMultiplier", {reflection * specularity});
    Set(fx, "g_vStaticReflMultiplier", {1, 1, 1});
    SetTex(fx, "g_txSpecular", Image(1, 1, {0xFF808080u}));
    SetTex(fx, "g_txReflections", sky);
    SetTarget(image);
    dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    DrawGround(fx);
    // Ambient 0.1 + sky 0.5 x map 0.5 x 0.2 x 2; scaled twice it would read 0.3.
    EXPECT_NEAR(Mean(Read(image), 32, 12, 12, 20, 20), 0.2f, 0.03f);
    sky->Release();
}

// The depth pass as the shadow map draws it: depth only where the alpha-killed
// albedo keeps texels (the colour written is the depth itself).
TEST_F(DefaultEffect, ZFillWritesDepthAndAlphaKillLeavesHoles) {
    pg::Texture* cutout = Image(2, 1, {0x00FFFFFFu, 0xFFFFFFFFu});
    pg::Texture* depth = Target(32, 32, pg::FMT_R32F);
    for (bool akill : {false, true}) {
        EFFECT_VARIANT* fx = Get("Quagmor/Default", Key(0, 1, false, kLightModeAll),
                                 akill ? std::vector<const char*>{"DOAKILL"} : std::vector<const char*>{});
        ASSERT_NE(fx, nullptr);
        SetScene(fx, nullptr);
        SetTex(fx, "g_txAlbedo", cutout);
        SetTarget(depth);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
        const uint32_t up = 0xFF80FF80u, east = 0xFFFF8080u;
        Vertex v[4] = {{-1, 0, 1, 0, 0, up, east}, {1, 0, 1, 1, 0, up, east},
                       {-1, 0, -1, 0, 1, up, east}, {1, 0, -1, 1, 1, up, east}};
        dev->SetVertexDeclaration(gravik::g_VertexDeclMesh28);
        Pass(fx, "ZFill", 0, [&] { dev->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, v, sizeof(Vertex)); });
        std::vector<uint32_t> out = Read(depth);
        // The ground is 10 from the light's eye: (10 - 1) / (20 - 1) in the map.
        EXPECT_NEAR(AsFloat(out[16 * 32 + 24]), 9.0f / 19.0f, 0.001f) << akill;
        EXPECT_NEAR(AsFloat(out[16 * 32 + 6]), akill ? 1.0f : 9.0f / 19.0f, 0.001f) << akill;
    }
}


}  // namespace
