// levelgen's road: the geometry overlay laid along the road's middle line
// wherever the ground under it is firm, and the list of its pieces on every
// block they cross.
#pragma once

#include <functional>

namespace gravik {
class QMG_FILE;
}

// What the road asks of the land, in the land's own frame (0 to size on x
// and z, put at (origin, origin) in the world).
struct ROAD_LAND {
    float size;
    float origin;
    std::function<float(float x)> roadZ;  // the road's centre line, z over x
    // False where the road must give way: the mud hole and the ford, where
    // trucks are meant to meet the ground itself.
    std::function<bool(float x, float z)> firm;
};

// Adds the overlay and its curves, one per firm stretch, to a level whose blocks exist already.
void AddRoad(gravik::QMG_FILE& qmg, const ROAD_LAND& land);
