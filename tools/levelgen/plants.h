// levelgen's plants: the plant brands of the demo level, their placement
// (woods on the hills, bushes along the road and the valley) and the
// pictures of their bark and leaves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace gravik {
class QMG_FILE;
}

// What the placement asks of the land, in the land's own frame (0 to size
// on x and z, put at (origin, origin) in the world).
struct PLANT_LAND {
    uint32_t seed;
    float size;
    float origin;
    std::function<float(float x, float z)> height;
    std::function<float(float x)> roadZ;  // the road's centre line
    std::function<float(float x, float z)> roadDistance;
    std::function<float(float x, float z)> valleyDistance;
    // True where nothing may grow: the mud hole, the start area, the things by the road.
    std::function<bool(float x, float z)> keepClear;
};

// Adds the brands and the plants to the level, whose blocks exist already.
void AddPlants(gravik::QMG_FILE& qmg, const PLANT_LAND& land);
// The bark and leaf pictures as PNG sources for texconv under folder/plants/.
bool MakePlantTextures(const std::filesystem::path& folder);
