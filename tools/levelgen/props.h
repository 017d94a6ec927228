// The level's buildings and props beside the road: model brands and their
// placed instances, stood on the ground the generator made.
#pragma once

#include <functional>

#include "platform/math/math.h"

namespace gravik {
class TERRAIN_PARTITION;
}

struct PROP_GROUND {
    std::function<float(float x, float z)> height;  // ground height in the land's frame
    std::function<float(float x)> roadZ;            // the road's middle line, z over x
    float size;                                     // the land's edge, metres
    float origin;                                   // world x and z of the land's corner
};

// A placement standing at the world point, turned by yaw about y (its x
// axis towards (cos yaw, -sin yaw) on x and z).
pm::Matrix StandingMatrix(const pm::Vec3& at, float yaw);

// Adds the brands the props need (each once) and the props themselves: a
// barn with a fence along the road in front of it, and street lamps at the start.
void AddProps(gravik::TERRAIN_PARTITION& partition, const PROP_GROUND& ground);
