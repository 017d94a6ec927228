// The ground's light on a CPU rasteriser and at night: the near blocks take
// the sun's shadow, the decoded textures look as the compressed ones did, and
// the scout's head light lights the road ahead.
#include <gtest/gtest.h>

#include <string>

#include "engine/files.h"
#include "engine/texture_name.h"
#include "platform/gfx/image.h"
#include "platform/vfs/vfs.h"
#include "tests/support/picture_difference.h"
#include "tests/terrain/terrain_draw_fixture.h"

using namespace gravik;
using terrain_draw::kSize;
using terrain_draw::TerrainDraw;

namespace {

// On a CPU rasteriser only the near blocks read the sun's shadow map (it
// covers the ground round the driven truck, which they hold): there the
// ground still takes the shadow.
TEST_F(TerrainDraw, NearGroundTakesTheSunsShadowOnACpuRasteriser) {
    ASSERT_TRUE(pg::IsSoftwareRasterizer(dev->RendererName()));
    g_HardwarePcf = true;
    CAMERA camera = DownTheSlope();
    const std::vector<uint32_t> lit = Draw(camera);
    std::unique_ptr<SHADOWMAP> map = DarkShadowMap(256.0f, 100.0f);
    ASSERT_NE(map, nullptr);
    SHADOWMAP& shadow = *map;
    scene.m_ShadowMap = &shadow;
    // The map over 80 m of ground round a place `ahead` metres along the view.
    auto shadowedAround = [&](float ahead) {
        const pm::Vec3 at = Level(500, 0, 300 + ahead);
        const float y = GroundHeight(at);
        shadow.FitToAABB(AABB(at + pm::Vec3(-40, y - 8, -40), at + pm::Vec3(40, y + 8, 40)));
        return Draw(camera);
    };
    const std::vector<uint32_t> nearShadow = shadowedAround(60);
    scene.m_ShadowMap = nullptr;
    g_HardwarePcf = false;
    auto green = [&](const std::vector<uint32_t>& img) {
        double sum = 0;
        for (uint32_t c : img) sum += double((c >> 8) & 0xFF);
        return sum / double(img.size());
    };
    EXPECT_LT(green(nearShadow), green(lit) - 2.0) << "near ground";
}

// On a CPU rasteriser the game's textures are decoded at load: the near
// ground (grass, dirt and the road with its parallax, in the sun) looks as it
// did with the same textures sampled as DXT blocks.
TEST_F(TerrainDraw, NearGroundLooksAsItDidWithCompressedTextures) {
    ASSERT_TRUE(pg::IsSoftwareRasterizer(dev->RendererName()));
    pm::Vec3 at = Level(500, 0, 300);
    at.y = GroundHeight(at);
    CAMERA camera;
    camera.LookAt(at + pm::Vec3(-2, 6, -5), at + pm::Vec3(0, 0, 5), {0, 1, 0});
    camera.SetPerspective(0.9f, 1.0f, 0.5f, terrain->farDistance);
    const std::vector<uint32_t> decoded = Draw(camera);
    ASSERT_LT(std::count_if(decoded.begin(), decoded.end(), IsBackground), long(decoded.size() / 100))
        << "ground fills the view";

    // The same files loaded as they are stored, swapped in for one frame.
    RESOURCES* resources = RESOURCES::GetInstance();
    ASSERT_NE(resources, nullptr);
    std::vector<std::pair<RESOURCE_TEXTURE*, pg::BaseTexture*>> kept;
    for (auto& [name, resource] : resources->m_textures) {
        if (!resource->m_Texture || resource->m_Texture->GetType() != pg::RTYPE_TEXTURE) continue;
        TEXTURE_NAME_OPTIONS options;
        std::string flat = name;
        ParseTextureName(options, flat);
        vfs::File* file = vfs::OpenRead(("TexturesCache/" + flat + ".dds").c_str());
        ASSERT_NE(file, nullptr) << name;
        std::vector<uint8_t> bytes(size_t(std::max<int64_t>(vfs::Length(file), 0)));
        EXPECT_EQ(vfs::Read(file, bytes.data(), bytes.size()), int64_t(bytes.size()));
        vfs::Close(file);
        UnscrambleDataBuffer(bytes.data(), bytes.size());
        pg::Texture* stored = nullptr;
        ASSERT_EQ(pg::CreateTextureFromFileInMemory(dev, bytes.data(), bytes.size(), false, &stored), pg::kOk) << name;
        if (!pg::IsCompressed(stored->GetFormat())) {
            stored->Release();
            continue;
        }
        EXPECT_EQ(static_cast<pg::Texture*>(resource->m_Texture)->GetFormat(), pg::FMT_A8R8G8B8) << name;
        kept.emplace_back(resource, resource->m_Texture);
        resource->m_Texture = stored;
    }
    ASSERT_GE(kept.size(), 3u) << "grass, dirt and the road at least";
    const std::vector<uint32_t> blocks = Draw(camera);
    for (auto& [resource, texture] : kept) {
        resource->m_Texture->Release();
        resource->m_Texture = texture;
    }
    // Per channel: the mean difference, the pixels a glance would tell apart and the worst.
    const qmtest::PICTURE_DIFFERENCE d = qmtest::ComparePictures(decoded.data(), blocks.data(), decoded.size(), 6);
    EXPECT_LT(d.mean, 0.5) << "mean difference per channel";
    EXPECT_LT(d.off, int(decoded.size() / 200)) << d.off << " pixels differ by more than 6";
    EXPECT_LE(d.worst, 16);
}

// The scout's head light at night, as the game lights the ground with it: the
// lamp 1.3 m over the road, tipped down a little, with the class's cones and
// reach. Switched on, the ambient keeps a quarter of its strength (the eye is
// taken by the beam).
class HeadLightOnTheGround : public TerrainDraw {
protected:
    void SetUp() override {
        TerrainDraw::SetUp();
        scene.m_DirectionalLight = nullptr;
        standAt = Level(500, 0, 300);
        standAt.y = GroundHeight(standAt);
        camera.LookAt(standAt + pm::Vec3(0, 3.5f, -7), standAt + pm::Vec3(0, 0, 12), {0, 1, 0});
        camera.SetPerspective(0.9f, 1.0f, 0.5f, terrain->farDistance);
    }
    // The game's night ambient; with the head light on, a quarter of it.
    std::vector<uint32_t> DrawAtNight(bool headLightOn) {
        const float k = headLightOn ? 0.25f : 1.0f;
        ambient.cPosY = pm::Vec3(26, 32, 52) * (k / 255);
        ambient.cMidY = pm::Vec3(16, 19, 30) * (k / 255);
        ambient.cNegY = pm::Vec3(7, 8, 11) * (k / 255);
        LIGHT lamp(pm::Color(1, 240 / 255.0f, 210 / 255.0f, 1), standAt + pm::Vec3(0, 1.3f, 2.3f),
                   pm::Vec3Normalize({0, -0.15f, 1}), 2, 30, 40 * kDegree, 70 * kDegree);
        HEADLIGHT_PARAMS head;
        if (headLightOn) head.Set(lamp);
        // The frame's terrain step hands the head light to the terrain effect.
        terrain->SetDayLighting(true);
        const float none[2] = {1, 1}, noneMax[2] = {0, 0};
        terrain->Process(1 / 60.0f, camera, none, noneMax, nullptr, nullptr, &head);
        return Draw(camera);
    }
    // Mean green of the ground from `from` to `to` metres ahead of the lamp, 2 m either side of the beam.
    double GroundAhead(const std::vector<uint32_t>& img, float from, float to) {
        double sum = 0;
        int count = 0;
        for (float d = from; d <= to; d += 0.5f)
            for (float side = -2; side <= 2; side += 0.5f) {
                pm::Vec3 p = standAt + pm::Vec3(side, 0, 2.3f + d);
                p.y = GroundHeight(p);
                const pm::Vec3 s = pm::Vec3TransformCoord(p, camera.GetViewProjection());
                const int x = int((s.x + 1) / 2 * kSize), y = int((1 - s.y) / 2 * kSize);
                if (x < 0 || y < 0 || x >= int(kSize) || y >= int(kSize)) continue;
                sum += double((img[size_t(y) * kSize + size_t(x)] >> 8) & 0xFF);
                ++count;
            }
        EXPECT_GT(count, 20);
        return sum / std::max(count, 1);
    }
    static constexpr float kDegree = 0.017453292f;
    pm::Vec3 standAt;
    CAMERA camera;
};

TEST_F(HeadLightOnTheGround, TheBeamLightsTheRoadAheadWellAboveTheNightItDims) {
    const std::vector<uint32_t> off = DrawAtNight(false), on = DrawAtNight(true);
    struct Case {
        float from, to, lift;
    };
    // Near the truck the beam is many times the night; out to two thirds of
    // its reach it still doubles it.
    const Case cases[] = {{4, 10, 4.0f}, {10, 20, 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << " m ahead");
        const double dark = GroundAhead(off, c.from, c.to), lit = GroundAhead(on, c.from, c.to);
        EXPECT_GT(dark, 2.0) << "the night's ambient shows the ground";
        EXPECT_GT(lit, dark * c.lift);
    }
    // Beyond its reach the beam gives nothing: the dimmed night only.
    EXPECT_LT(GroundAhead(on, 34, 40), GroundAhead(off, 34, 40));
}

}  // namespace
