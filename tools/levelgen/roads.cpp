#include "tools/levelgen/roads.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/curve.h"
#include "terrain/qmg_file.h"
#include "terrain/terrain_block.h"

using namespace gravik;

namespace {

// The overlay type of "classes/overlays/", and the length of its pieces:
// the strips RunFolder.cmake has meshgen make are this long.
const char* kRoadAlias = "gravel_road";
constexpr float kPieceLength = 8.0f;
// Half the road's width, with a margin for the blocks a piece touches.
constexpr float kReach = 4.0f;
// Nodes of the curves, along x, and the shortest stretch worth a road.
constexpr float kNodeStep = 8.0f;
constexpr float kShortest = 24.0f;

// The firm stretches of the road as runs of x, each ending a few metres
// short of soft ground so the sunk end meets the ground before the mud.
std::vector<std::pair<float, float>> FirmRuns(const ROAD_LAND& land) {
    auto firm = [&](float x) {
        const float z = land.roadZ(x);
        for (float across : {-kReach, 0.0f, kReach})
            if (!land.firm(x, z + across)) return false;
        return true;
    };
    std::vector<std::pair<float, float>> runs;
    float start = -1;
    for (float x = 4; x <= land.size - 4; x += 1) {
        const bool ok = firm(x) && firm(x + 3) && firm(x - 3);
        if (ok && start < 0) start = x;
        if ((!ok || x + 1 > land.size - 4) && start >= 0) {
            if (x - start >= kShortest) runs.push_back({start, x - 1});
            start = -1;
        }
    }
    return runs;
}

void AddSegmentToBlocks(QMG_FILE& qmg, uint16_t overlay, uint16_t curveIndex, uint16_t segment, CURVE_2D& curve) {
    const float c = curve.GetLength();
    for (float s = segment * kPieceLength; s <= (segment + 1) * kPieceLength; s += 1.0f) {
        const float on = std::clamp(s, 0.0f, c);
        const pm::Vec2 t = pm::Vec2Normalize(curve.GetTangent(on));
        const pm::Vec2 p = curve.GetPoint(on) + t * (s - on);
        for (float across : {-kReach, 0.0f, kReach}) {
            const float point[2] = {p.x + t.y * across, p.y - t.x * across};
            int bx = 0, bz = 0;
            if (!qmg.blocks.GetBlockIndex(point, bx, bz, false)) continue;
            BLOCK_RESOURCE* slot = qmg.blocks.GetSlot(MakeBlockKey(uint32_t(bx), uint32_t(bz)));
            if (!slot || !slot->pBlock) continue;
            std::vector<SPLINE_SEGMENT>& list = slot->pBlock->splineSegments;
            const bool listed = std::any_of(list.begin(), list.end(), [&](const SPLINE_SEGMENT& e) {
                return e.nConfromMeshType == overlay && e.nCurveIndex == curveIndex && e.nSegment == segment;
            });
            if (!listed) list.push_back({overlay, curveIndex, segment});
        }
    }
}

}  // namespace

void AddRoad(QMG_FILE& qmg, const ROAD_LAND& land) {
    auto overlay = std::make_unique<TERRAIN_GEOM_OVERLAY>();
    overlay->alias = kRoadAlias;
    const uint16_t index = uint16_t(qmg.geomOverlays.size());
    for (const auto& [from, to] : FirmRuns(land)) {
        std::vector<pm::Vec2> nodes;
        const int steps = std::max(1, int(std::ceil((to - from) / kNodeStep)));
        for (int k = 0; k <= steps; ++k) {
            const float x = from + (to - from) * float(k) / float(steps);
            nodes.emplace_back(land.origin + x, land.origin + land.roadZ(x));
        }
        auto* curve = new CURVE_2D;
        curve->Build(nodes.data(), uint32_t(nodes.size()));
        const uint16_t c = overlay->AddCurve(curve);
        const uint32_t pieces = std::max(1u, uint32_t(std::ceil(curve->GetLength() / kPieceLength)));
        for (uint32_t i = 0; i < pieces; ++i) AddSegmentToBlocks(qmg, index, c, uint16_t(i), *curve);
        curve->Release();
    }
    qmg.geomOverlays.push_back(std::move(overlay));
}
