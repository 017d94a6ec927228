// The one table of which collision layers meet, and the helpers that make
// per-frame amounts independent of the frame rate.
#pragma once

namespace pk {
class GroupFilter;
}

namespace gravik {

// Sets the table on the physics world's filter (or on the one given).
void SetupCollisionLayers();
void SetupCollisionLayers(pk::GroupFilter* filter);

// a: blend factor for one frame at 60 per second; the factor for a frame of dt.
float FrameTimeBlendFactor(float a, float dt);
// a: amount for one frame at 60 per second; the amount for a frame of dt.
float FrameTimeScale(float a, float dt);

}  // namespace gravik
