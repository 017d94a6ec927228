// Render targets: several at once, float formats, depth textures read raw
// (INTZ) and through hardware comparison, the colourless target, copies.
#include "tests/gfx/gfx_fixture.h"

#include <cmath>

using namespace gfxtest;

namespace {

// Renders or copies known values into targets, depth textures and texture levels, then reads
// single pixels back at positions chosen inside and outside the area written. Quads are placed
// with pixel centres on whole numbers, so edges at -0.5 and 7.5 cover columns 0 to 7. The depth
// tests share Fill, which leaves a depth texture that is near on the left and far on the right for
// a second pass to sample. Surfaces and textures are counted, so what a test obtains it also
// releases, level surfaces included.
class Targets : public GfxTest {};

TEST_F(Targets, TwoTargetsAtOnce) {
    pg::Surface *a = nullptr, *b = nullptr;
    pg::Texture* ta = MakeTarget(kSize, kSize, pg::FMT_A8R8G8B8, &a);
    pg::Texture* tb = MakeTarget(kSize, kSize, pg::FMT_A8R8G8B8, &b);
    pg::Effect* fx = MakeEffect(ScreenEffect("COLOR0 = vec4(1, 0, 0, 1); COLOR1 = vec4(0, 0, 1, 0.5);"));
    ASSERT_NE(fx, nullptr);
    dev->SetRenderTarget(0, a);
    dev->SetRenderTarget(1, b);
    // One clear reaches both bound targets, which the pixels at column 12, outside the quad,
    // confirm.
    dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF00FF00, 1, 0);
    Passes(fx, [&] { DrawQuad(-0.5f, -0.5f, 7.5f, 15.5f); });
    std::vector<uint32_t> pa = ReadColors(a), pb = ReadColors(b);
    EXPECT_EQ(pa[3 * kSize + 2], 0xFFFF0000u);
    // The shader's alpha of 0.5 is 127.5 of 255 and is stored as 128, or 0x80.
    EXPECT_EQ(pb[3 * kSize + 2], 0x800000FFu);
    EXPECT_EQ(pa[3 * kSize + 12], 0xFF00FF00u);  // both were cleared
    EXPECT_EQ(pb[3 * kSize + 12], 0xFF00FF00u);
    // Drops the device's hold on the second target, so later drawing goes to slot 0 alone.
    dev->SetRenderTarget(1, nullptr);
    fx->Release();
    a->Release();
    b->Release();
    ta->Release();
    tb->Release();
}

TEST_F(Targets, FloatTargetsKeepTheirValues) {
    struct Case {
        pg::Format format;
        float value;
    } cases[] = {{pg::FMT_R32F, 1234.5f}, {pg::FMT_R16F, 0.25f}};
    // Both values are exact in their formats, so no rounding enters the comparison. 1234.5 also
    // lies far outside 0 to 1 and would show any clamping.
    for (const Case& c : cases) {
        pg::Surface* rt = nullptr;
        pg::Texture* t = MakeTarget(4, 4, c.format, &rt);
        pg::Effect* fx = MakeEffect(ScreenEffect("COLOR0 = vec4(g_Value, 0, 0, 1);", "uniform float g_Value;\n"));
        ASSERT_NE(fx, nullptr);
        fx->SetFloat(fx->GetParameterByName(nullptr, "g_Value"), c.value);
        dev->SetRenderTarget(0, rt);
        Passes(fx, [&] { DrawQuad(-0.5f, -0.5f, 3.5f, 3.5f); });
        // Read back through a 32-bit float copy.
        pg::Surface* f32 = nullptr;
        pg::Texture* t32 = MakeTarget(4, 4, pg::FMT_R32F, &f32);
        // ReadFloats is used on R32F surfaces, so the copy lets one reader serve the half format
        // as well.
        ASSERT_EQ(dev->StretchRect(rt, nullptr, f32, nullptr, pg::FILTER_NONE), pg::kOk);
        EXPECT_FLOAT_EQ(ReadFloats(f32)[5], c.value) << c.format;
        f32->Release();
        t32->Release();
        fx->Release();
        rt->Release();
        t->Release();
    }
}

// Draws depth 0.25 over the left half into a depth texture, then reads it.
class DepthTextures : public GfxTest {
protected:
    // Leaves 0.25 in columns 0 to 7 and the cleared 1.0 in the rest. The helper target stays in
    // nullTex and nullLevel, still bound to slot 0, until the caller binds its own target; a
    // second call overwrites both pointers, so they must be released first.
    void Fill(pg::Format format, pg::Texture** depth, pg::Surface** depthLevel) {
        ASSERT_EQ(dev->CreateTexture(kSize, kSize, 1, pg::USAGE_DEPTHSTENCIL, format, pg::POOL_DEFAULT, depth), pg::kOk);
        (*depth)->GetSurfaceLevel(0, depthLevel);
        // A colourless target of the same size carries the viewport.
        ASSERT_EQ(dev->CreateTexture(kSize, kSize, 1, pg::USAGE_RENDERTARGET, pg::FMT_NULL, pg::POOL_DEFAULT, &nullTex), pg::kOk);
        nullTex->GetSurfaceLevel(0, &nullLevel);
        dev->SetRenderTarget(0, nullLevel);
        dev->SetDepthStencilSurface(*depthLevel);
        dev->Clear(0, nullptr, pg::CLEAR_ZBUFFER, 0, 1.0f, 0);
        pg::Effect* fx = MakeEffect(ScreenEffect("COLOR0 = vec4(1);", "", "ZEnable = true;"));
        ASSERT_NE(fx, nullptr);
        Passes(fx, [&] { DrawQuad(-0.5f, -0.5f, 7.5f, 15.5f, 0.25f); });
        fx->Release();
        // The depth surface has to be unbound before the caller samples its texture, as GL leaves
        // reading a texture that is also the current depth attachment undefined.
        dev->SetDepthStencilSurface(nullptr);
    }
    void TearDown() override {
        if (nullLevel) nullLevel->Release();
        if (nullTex) nullTex->Release();
        GfxTest::TearDown();
    }
    pg::Texture* nullTex = nullptr;
    pg::Surface* nullLevel = nullptr;
};

TEST_F(DepthTextures, ReadableDepthGivesDepthValues) {
    pg::Texture* depth = nullptr;
    pg::Surface* level = nullptr;
    Fill(pg::FMT_INTZ, &depth, &level);
    pg::Surface* rt = nullptr;
    pg::Texture* t = MakeTarget(kSize, kSize, pg::FMT_R32F, &rt);
    dev->SetRenderTarget(0, rt);
    pg::Effect* fx = MakeEffect(ScreenEffect("COLOR0 = vec4(texture(g_Depth, vTex).r);", "uniform sampler2D g_Depth;\n"));
    ASSERT_NE(fx, nullptr);
    fx->SetTexture(fx->GetParameterByName(nullptr, "g_Depth"), depth);
    Passes(fx, [&] { DrawQuad(-0.5f, -0.5f, 15.5f, 15.5f); });
    std::vector<float> px = ReadFloats(rt);
    EXPECT_NEAR(px[4 * kSize + 2], 0.25f, 1e-5f);
    EXPECT_NEAR(px[4 * kSize + 12], 1.0f, 1e-5f);
    fx->Release();
    rt->Release();
    t->Release();
    level->Release();
    depth->Release();
}

TEST_F(DepthTextures, ShadowFormatsCompareInHardware) {
    for (pg::Format f : {pg::FMT_D24X8, pg::FMT_D16, pg::FMT_D24S8}) {
        pg::Texture* depth = nullptr;
        pg::Surface* level = nullptr;
        Fill(f, &depth, &level);
        pg::Surface* rt = nullptr;
        pg::Texture* t = MakeTarget(kSize, kSize, pg::FMT_R32F, &rt);
        dev->SetRenderTarget(0, rt);
        pg::Effect* fx = MakeEffect(ScreenEffect("COLOR0 = vec4(texture(g_Shadow, vec3(vTex, g_Ref)));",
                                                 "uniform sampler2DShadow g_Shadow;\nuniform float g_Ref;\n"));
        ASSERT_NE(fx, nullptr);
        fx->SetTexture(fx->GetParameterByName(nullptr, "g_Shadow"), depth);
        // The two references lie either side of the stored 0.25: 0.2 passes and gives 1, 0.3 fails
        // and gives 0. The gap of 0.05 is far wider than a step of the 16-bit format. On the right
        // the stored depth is 1.0, so both pass.
        for (float ref : {0.2f, 0.3f}) {
            fx->SetFloat(fx->GetParameterByName(nullptr, "g_Ref"), ref);
            Passes(fx, [&] { DrawQuad(-0.5f, -0.5f, 15.5f, 15.5f); });
            std::vector<float> px = ReadFloats(rt);
            // Lit where the reference is not beyond the stored depth.
            EXPECT_EQ(px[4 * kSize + 2], ref < 0.25f ? 1.0f : 0.0f) << "format " << f << " ref " << ref;
            EXPECT_EQ(px[4 * kSize + 12], 1.0f);
        }
        fx->Release();
        rt->Release();
        t->Release();
        level->Release();
        depth->Release();
        // Released inside the loop because the next Fill stores new objects in these members.
        // Setting them to null keeps TearDown from releasing them a second time.
        nullLevel->Release();
        nullTex->Release();
        nullLevel = nullptr;
        nullTex = nullptr;
    }
}

TEST_F(Targets, StretchRectAndColorFill) {
    pg::Surface *a = nullptr, *b = nullptr;
    pg::Texture* ta = MakeTarget(8, 8, pg::FMT_A8R8G8B8, &a);
    pg::Texture* tb = MakeTarget(16, 16, pg::FMT_A8R8G8B8, &b);
    ASSERT_EQ(dev->ColorFill(a, nullptr, 0xFF0000FF), pg::kOk);
    // The right and bottom edges are exclusive, so this fills columns and rows 0 and 1.
    pg::Rect corner{0, 0, 2, 2};
    ASSERT_EQ(dev->ColorFill(a, &corner, 0xFFFF0000), pg::kOk);
    ASSERT_EQ(dev->ColorFill(b, nullptr, 0), pg::kOk);
    pg::Rect dst{8, 8, 16, 16};
    // Source and destination are both 8x8, so pixel (x, y) lands at (8 + x, 8 + y). The red corner
    // fills (8, 8) to (9, 9), and (10, 10) comes from the blue (2, 2).
    ASSERT_EQ(dev->StretchRect(a, nullptr, b, &dst, pg::FILTER_POINT), pg::kOk);
    std::vector<uint32_t> px = ReadColors(b);
    EXPECT_EQ(px[0], 0u);
    EXPECT_EQ(px[8 * 16 + 8], 0xFFFF0000u);   // the red corner, now at the top-left of the copy
    EXPECT_EQ(px[9 * 16 + 9], 0xFFFF0000u);
    EXPECT_EQ(px[10 * 16 + 10], 0xFF0000FFu);
    // The back buffer is a target like any other.
    pg::Surface* back = nullptr;
    dev->GetBackBuffer(&back);
    ASSERT_EQ(dev->StretchRect(a, nullptr, back, nullptr, pg::FILTER_POINT), pg::kOk);
    // The 8x8 source is stretched over the whole back buffer here, so its last pixel comes from
    // the blue area.
    EXPECT_EQ(ReadColors(back)[15 * kSize + 15], 0xFF0000FFu);
    back->Release();
    a->Release();
    b->Release();
    ta->Release();
    tb->Release();
}

TEST_F(Targets, LevelSurfacesAreOneObjectSharingTheTexturesCount) {
    pg::Texture* t = nullptr;
    ASSERT_EQ(dev->CreateTexture(8, 8, 2, pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8, pg::POOL_DEFAULT, &t), pg::kOk);
    pg::Surface *a = nullptr, *b = nullptr, *c = nullptr;
    t->GetSurfaceLevel(0, &a);
    t->GetSurfaceLevel(0, &b);
    t->GetSurfaceLevel(1, &c);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    dev->SetRenderTarget(0, a);
    pg::Surface* current = nullptr;
    dev->GetRenderTarget(0, &current);
    EXPECT_EQ(current, a);
    current->Release();
    pg::SurfaceDesc d;
    c->GetDesc(&d);
    EXPECT_EQ(d.width, 4u);
    // The count starts at 1 for the creator, gains 3 from the level requests, although two of them
    // return the same object, and 1 from SetRenderTarget, making 5. Giving up the creator's
    // reference leaves 4, and the texture lives on through its surfaces.
    EXPECT_EQ(t->Release(), 4u);  // three level references and the device's
    pg::Surface* back = nullptr;
    dev->GetBackBuffer(&back);
    // Binding the back buffer makes the device let go of the texture, so that only a, b and c hold
    // it and the last Release can reach zero.
    dev->SetRenderTarget(0, back);
    back->Release();
    a->Release();
    b->Release();
    EXPECT_EQ(c->Release(), 0u);  // the last one takes the texture with it
}

TEST_F(Targets, RectangleLocksKeepTheLevelPitch) {
    pg::Texture* t = nullptr;
    ASSERT_EQ(dev->CreateTexture(8, 4, 1, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED, &t), pg::kOk);
    pg::LockedRect lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, pg::LOCK_DISCARD), pg::kOk);
    // Zeroes the whole level first, so the checks on pixels next to the rectangle have a known
    // value to find.
    memset(lr.bits, 0, 8 * 4 * 4);
    t->UnlockRect(0);
    pg::Rect r{2, 1, 4, 3};
    ASSERT_EQ(t->LockRect(0, &lr, &r, 0), pg::kOk);
    // Eight pixels of four bytes make 32, even though the locked rectangle is two pixels wide.
    // bits points at the rectangle's own corner, so row y begins at bits + y * 32.
    EXPECT_EQ(lr.pitch, 32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.bits) + y * lr.pitch)[x] = 0xFFABCDEF;
    t->UnlockRect(0);
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, pg::LOCK_READONLY), pg::kOk);
    const uint32_t* px = static_cast<const uint32_t*>(lr.bits);
    EXPECT_EQ(px[1 * 8 + 2], 0xFFABCDEFu);
    EXPECT_EQ(px[2 * 8 + 3], 0xFFABCDEFu);
    EXPECT_EQ(px[1 * 8 + 1], 0u);
    EXPECT_EQ(px[3 * 8 + 2], 0u);
    t->UnlockRect(0);
    // The right edge of 9 passes the width of 8. The lock must fail rather than be trimmed, and so
    // no unlock follows.
    pg::Rect outside{6, 0, 9, 2};
    EXPECT_EQ(t->LockRect(0, &lr, &outside, 0), pg::kInvalidCall);
    t->Release();
}

TEST_F(Targets, CubeVolumeAndMipLevelsSample) {
    pg::CubeTexture* cube = nullptr;
    ASSERT_EQ(dev->CreateCubeTexture(4, 1, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED, &cube), pg::kOk);
    for (uint32_t f = 0; f < 6; ++f) {
        pg::LockedRect lr;
        ASSERT_EQ(cube->LockRect(pg::CubeFace(f), 0, &lr, nullptr, 0), pg::kOk);
        for (int i = 0; i < 16; ++i) static_cast<uint32_t*>(lr.bits)[i] = pg::ColorARGB(255, f * 40, 0, 0);
        cube->UnlockRect(pg::CubeFace(f), 0);
    }
    pg::VolumeTexture* vol = nullptr;
    ASSERT_EQ(dev->CreateVolumeTexture(2, 2, 4, 1, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED, &vol), pg::kOk);
    pg::LockedBox lb;
    ASSERT_EQ(vol->LockBox(0, &lb, nullptr, 0), pg::kOk);
    // Slices are four texels apart, which takes the 2x2 rows and slices to be tightly packed.
    // Slice z gets green z * 50.
    for (int z = 0; z < 4; ++z)
        for (int i = 0; i < 4; ++i) static_cast<uint32_t*>(lb.bits)[z * 4 + i] = pg::ColorARGB(255, 0, z * 50, 0);
    vol->UnlockBox(0);
    pg::Texture* mips = nullptr;
    // A level count of 0 asks for the full chain: 4x4, 2x2 and 1x1.
    ASSERT_EQ(dev->CreateTexture(4, 4, 0, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED, &mips), pg::kOk);
    ASSERT_EQ(mips->GetLevelCount(), 3u);
    for (uint32_t l = 0; l < 3; ++l) {
        pg::LockedRect lr;
        ASSERT_EQ(mips->LockRect(l, &lr, nullptr, 0), pg::kOk);
        uint32_t n = (4 >> l) * (4 >> l);
        for (uint32_t i = 0; i < n; ++i) static_cast<uint32_t*>(lr.bits)[i] = pg::ColorARGB(255, 0, 0, 10 + l * 100);
        mips->UnlockRect(l);
    }
    pg::Effect* fx = MakeEffect(ScreenEffect(R"(
        if (g_Mode == 0) COLOR0 = texture(g_Cube, vec3(-1, 0, 0));
        else if (g_Mode == 1) COLOR0 = texture(g_Cube, vec3(0, 0, 1));
        else if (g_Mode == 2) COLOR0 = texture(g_Vol, vec3(0.5, 0.5, 0.6));
        else COLOR0 = textureLod(g_Mips, vec2(0.5), 2.0);)",
        "uniform samplerCube g_Cube;\nuniform sampler3D g_Vol;\nuniform sampler2D g_Mips;\nuniform int g_Mode;\n"));
    ASSERT_NE(fx, nullptr);
    fx->SetTexture(fx->GetParameterByName(nullptr, "g_Cube"), cube);
    fx->SetTexture(fx->GetParameterByName(nullptr, "g_Vol"), vol);
    fx->SetTexture(fx->GetParameterByName(nullptr, "g_Mips"), mips);
    pg::Surface* rt = nullptr;
    pg::Texture* t = MakeTarget(4, 4, pg::FMT_A8R8G8B8, &rt);
    dev->SetRenderTarget(0, rt);
    // The three sampler slots serve the three textures. Point mip filtering makes textureLod pick
    // a single level instead of blending two.
    for (uint32_t s = 0; s < 3; ++s) dev->SetSamplerState(s, pg::SAMP_MIPFILTER, pg::TEXF_POINT);
    // Faces run +X, -X, +Y, -Y, +Z, -Z, so direction -X reads face 1 with red 40 and +Z reads face
    // 4 with red 160. Depth 0.6 of four slices is 2.4, inside slice 2 with green 100. Mip level 2
    // holds blue 10 + 2 * 100 = 210.
    const uint32_t expected[] = {pg::ColorARGB(255, 40, 0, 0), pg::ColorARGB(255, 160, 0, 0),
                                 pg::ColorARGB(255, 0, 100, 0), pg::ColorARGB(255, 0, 0, 210)};
    for (int mode = 0; mode < 4; ++mode) {
        fx->SetInt(fx->GetParameterByName(nullptr, "g_Mode"), mode);
        Passes(fx, [&] { DrawQuad(-0.5f, -0.5f, 3.5f, 3.5f); });
        EXPECT_EQ(ReadColors(rt)[5], expected[mode]) << "mode " << mode;
    }
    fx->Release();
    rt->Release();
    t->Release();
    cube->Release();
    vol->Release();
    mips->Release();
}

}  // namespace
