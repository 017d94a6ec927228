// The level's overview texture, the picture the drive map shows: the ground
// as seen from above, shaded by its slopes, with contour lines, the road, the
// mud and the river's water.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/gfx/image.h"

// What the picture needs of the land, in the land's own frame (0..size on x and z).
struct OVERVIEW_LAND {
    float size = 0;                                 // metres on a side
    std::function<float(float x, float z)> height;  // the ground with the river's channel cut in
    std::function<float(float x, float z)> ground;  // the ground before the channel was cut
    std::function<float(float x, float z)> dirt;    // 0 grass .. 1 bare dirt or mud
    std::function<float(float x, float z)> road;    // 0 off the road .. 1 on it
};

// texels x texels, A8R8G8B8; row j and column i show the point
// ((i + 0.5) size / texels, (j + 0.5) size / texels), so the rows run along z.
// Without contours it is the bare ground, lit and coloured.
pg::Image MakeOverviewMap(const OVERVIEW_LAND& land, uint32_t texels, bool contours = true);
