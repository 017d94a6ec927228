// The level's buildings and props beside the road: model brands and their
// placed instances, stood on the ground the generator made.
#pragma once

#include <functional>

namespace gravik {
class TERRAIN_PARTITION;
}

struct PROP_GROUND {
    std::function<float(float x, float z)> height;  // ground height in the land's frame
    std::function<float(float x)> roadZ;            // the road's middle line, z over x
    float size;                                     // the land's edge, metres
    float origin;                                   // world x and z of the land's corner
};

// Adds the brands the props need (each once) and the props themselves: a
// barn with a fence along the road in front of it, and street lamps at the start.
void AddProps(gravik::TERRAIN_PARTITION& partition, const PROP_GROUND& ground);
