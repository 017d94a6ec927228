#include "tools/levelgen/river.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "terrain/partition.h"

namespace {

// The river's course runs this far either side of the ford along x (m).
constexpr float kHalfSpan = 95.0f;
constexpr float kNodeStep = 19.0f;
// Widths of the river (m): at the ford and away from it.
constexpr float kFordWidth = 12.0f;
constexpr float kRiverWidth = 15.0f;
// Depths of the water over the channel's flat bottom (m).
constexpr float kFordDepth = 0.3f;
constexpr float kRiverDepth = 0.8f;
// The ford's half-length along x, and how far the banks rise per metre
// beyond the water: gently where the road comes down to the ford.
constexpr float kFordHalf = 30.0f;
constexpr float kBankSlope = 0.12f;
constexpr float kFordBankSlope = 0.05f;
// The surface lies this far under the land on the river's centre line.
constexpr float kSurfaceDrop = 0.15f;
// The bottom is flat but for this much (m) next to each bank.
constexpr float kShelf = 4.0f;
// Beyond the water the banks give way to the land over this many metres.
constexpr float kBankBand = 6.0f;

float Smooth(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// 1 at the ford, 0 away from it.
float FordWeight(const RIVER_LAND& land, float x) { return 1 - Smooth((std::fabs(x - land.fordX) - kFordHalf) / 15.0f); }

float BankSlope(const RIVER_LAND& land, float x) { return kBankSlope + (kFordBankSlope - kBankSlope) * FordWeight(land, x); }

float Width(const RIVER_LAND& land, float x) { return kRiverWidth + (kFordWidth - kRiverWidth) * FordWeight(land, x); }
float Depth(const RIVER_LAND& land, float x) { return kRiverDepth + (kFordDepth - kRiverDepth) * FordWeight(land, x); }

// The water surface over the centre line at x. It follows the valley floor,
// sampled as coarsely as the river's nodes so the channel matches the curve.
float Surface(const RIVER_LAND& land, float x) {
    const float x0 = land.fordX - kHalfSpan;
    const float t = std::clamp((x - x0) / kNodeStep, 0.0f, 2 * kHalfSpan / kNodeStep);
    const float i = std::floor(t), f = t - i;
    auto at = [&](float k) {
        const float xk = x0 + k * kNodeStep;
        return land.ground(xk, land.valleyZ(xk)) - kSurfaceDrop;
    };
    return at(i) + (at(std::min(i + 1, 2 * kHalfSpan / kNodeStep)) - at(i)) * f;
}

}  // namespace

void LocateFord(RIVER_LAND& land) {
    // Where the road meets the valley's centre line: bisection over the middle of the land.
    float lo = land.size * 0.3f, hi = land.size * 0.75f;
    auto gap = [&](float x) { return land.roadZ(x) - land.valleyZ(x); };
    const bool rising = gap(lo) < 0;
    for (int i = 0; i < 40; ++i) {
        const float mid = (lo + hi) / 2;
        if ((gap(mid) < 0) == rising)
            lo = mid;
        else
            hi = mid;
    }
    land.fordX = (lo + hi) / 2;
}

float CarveRiverChannel(const RIVER_LAND& land, float x, float z, float height) {
    const float ford = land.fordX;
    // Past the river's ends the channel closes over a few metres.
    const float beyond = std::fabs(x - ford) - kHalfSpan;
    if (beyond > 20) return height;
    // Distance across the valley's line (close enough for its gentle curve).
    const float dz = (land.valleyZ(x + 0.5f) - land.valleyZ(x - 0.5f));
    const float r = std::fabs(z - land.valleyZ(x)) / std::sqrt(1 + dz * dz);
    const float half = Width(land, x) / 2;
    // At the ford the bottom is a shallow bowl from bank to bank, so wheels roll in and out.
    const float shelf = kShelf + (half - kShelf) * FordWeight(land, x);
    const float surface = Surface(land, std::clamp(x, ford - kHalfSpan, ford + kHalfSpan));
    const float depth = Depth(land, x) * (1 - Smooth(beyond / 20));
    float bed;
    if (r < half - shelf)
        bed = surface - depth;
    else if (r < half)
        bed = surface - depth * Smooth((half - r) / shelf);
    else
        bed = surface + (r - half) * BankSlope(land, x);
    // Only near the water: further out the land keeps its own shape.
    const float keep = r < half ? 0.0f : Smooth((r - half) / kBankBand);
    return std::min(height, bed) * (1 - keep) + height * keep;
}

void AddRiver(gravik::TERRAIN_PARTITION& partition, const RIVER_LAND& land, float origin) {
    gravik::GLOBAL_RIVER_DATA::DESC desc;
    desc.szMaterial = "Default";
    const float ford = land.fordX;
    // The water runs towards the first node: from the valley's low x end
    // towards its high x end.
    for (float t = 2 * kHalfSpan; t >= -0.01f; t -= kNodeStep) {
        const float x = ford - kHalfSpan + t;
        desc.curveNodes.push_back({origin + x, Surface(land, x), origin + land.valleyZ(x)});
        desc.riverWidths.push_back(Width(land, x));
    }
    partition.AddRiver(desc);
    // The ford: where the road meets the river's line, facing along the road.
    const float x = land.fordX, z = land.roadZ(x);
    partition.AddLocator("ford", {{origin + x, origin + z}, {origin + x + 10, origin + land.roadZ(x + 10)}});
}
