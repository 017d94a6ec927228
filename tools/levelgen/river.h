// The river of the demo level: it runs along the valley's floor for about
// 230 m around the place where the road crosses the valley, in a channel cut
// into the land, shallow where the road fords it.
#pragma once

#include <functional>

namespace gravik {
class TERRAIN_PARTITION;
}

// What the river needs of the land, in the land's own frame (0..size on x and z).
struct RIVER_LAND {
    std::function<float(float)> valleyZ;            // the valley's centre line, z over x
    std::function<float(float)> roadZ;              // the road's centre line
    std::function<float(float, float)> ground;      // the land's height before the channel is cut
    float size = 0;
    float fordX = 0;  // where the road crosses the valley's centre line (LocateFord)
};

// Finds where the road fords the river.
void LocateFord(RIVER_LAND& land);

// The land's height with the river's channel cut into it.
float CarveRiverChannel(const RIVER_LAND& land, float x, float z, float height);
// The river record over the channel; origin: the world position of the land's corner.
void AddRiver(gravik::TERRAIN_PARTITION& partition, const RIVER_LAND& land, float origin);
