// The baked light maps of a level block: how much of the sky and of the
// midday sun reach the ground, by day and by night.
#pragma once

#include <functional>

namespace gravik {
class TERRAIN_BLOCK;
}

// height(x, z) in the level generator's own coordinates; (x0, z0) the
// block's corner there and size its side, in metres.
void BakeBlockLightMaps(gravik::TERRAIN_BLOCK& block, const std::function<float(float, float)>& height, float x0,
                        float z0, float size);
