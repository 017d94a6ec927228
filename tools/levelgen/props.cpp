#include "tools/levelgen/props.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "terrain/partition.h"

using namespace gravik;

namespace {

constexpr float kHalfPi = 1.5707963f;
constexpr float kLampArm = 1.2f;  // from the lamp post's foot to under its head

// The brand's index, added with its box (min xyz, max xyz) when new.
uint16_t Brand(TERRAIN_PARTITION& p, const char* alias, const float (&box)[6]) {
    const int found = p.FindModelBrand(alias);
    if (found >= 0) return uint16_t(found);
    auto brand = std::make_unique<TERRAIN_MODELS_BRAND>();
    brand->alias = alias;
    std::memcpy(brand->aabbLocal, box, sizeof(box));
    p.modelBrands.push_back(std::move(brand));
    return uint16_t(p.modelBrands.size() - 1);
}

// A model standing on the ground at (x, z) of the land, turned by yaw about y.
void Place(TERRAIN_PARTITION& p, const PROP_GROUND& g, uint16_t brand, float x, float z, float yaw) {
    auto* model = new GLOBAL_MODEL_DATA;
    model->nModelBrand = brand;
    model->tmStored = StandingMatrix({g.origin + x, g.height(x, z), g.origin + z}, yaw);
    p.objects.push_back(model);
    p.LinkObject(model, true);
}

// The yaw that turns a model's x axis along the road at x.
float RoadYaw(const PROP_GROUND& g, float x) { return -std::atan2(g.roadZ(x + 1) - g.roadZ(x - 1), 2.0f); }

}  // namespace

pm::Matrix StandingMatrix(const pm::Vec3& at, float yaw) {
    pm::Matrix m = pm::MatrixIdentity();
    m._11 = std::cos(yaw);
    m._13 = -std::sin(yaw);
    m._31 = std::sin(yaw);
    m._33 = std::cos(yaw);
    m._41 = at.x;
    m._42 = at.y;
    m._43 = at.z;
    return m;
}

void AddProps(TERRAIN_PARTITION& p, const PROP_GROUND& g) {
    const uint16_t barn = Brand(p, "barn", {-5.3f, 0, -4.3f, 5.3f, 6, 4.3f});
    const uint16_t fence = Brand(p, "fence", {-3, 0, -0.12f, 3, 1.3f, 0.08f});
    const uint16_t lamp = Brand(p, "lamp_post", {-0.25f, 0, -0.25f, 1.45f, 6, 0.25f});

    // The barn stands back from the road past the crates, a fence between them.
    const float barnX = g.size * 0.16f;
    Place(p, g, barn, barnX, g.roadZ(barnX) + 24, RoadYaw(g, barnX));
    for (int i = -3; i <= 3; ++i) {
        const float x = barnX + i * 5.9f;
        Place(p, g, fence, x, g.roadZ(x) + 14, RoadYaw(g, x));
    }
    // Street lamps at the start, 7 m off the road's middle: their 1.2 m arms
    // reach towards the road and their heads hang over the level's static
    // lights there.
    for (float along : {0.08f, 0.13f}) {
        const float x = g.size * along, z = g.roadZ(x) + 7, yaw = RoadYaw(g, x) + kHalfPi;
        Place(p, g, lamp, x - kLampArm * std::cos(yaw), z + kLampArm * std::sin(yaw), yaw);
    }
}
