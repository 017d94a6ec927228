// Wheel tracks: every truck wheel leaves a textured ribbon on the ground
// behind it, a node every third of a metre along the points where it touched,
// the newest 128 kept in a ring of 256 slots. The wheel-track system owns the
// shared cross-section geometry and the list of live tracks, and draws them
// all in one pass multiplied over what lies beneath.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/object.h"
#include "platform/math/math.h"

namespace pg {
class Device;
class IndexBuffer;
class VertexBuffer;
class VertexDeclaration;
}

namespace gravik {

class CAMERA;
class RESOURCE_TEXTURE;
class SCENE;

constexpr uint32_t WHEEL_TRACK_SLOTS = 256;
constexpr uint32_t WHEEL_TRACK_MAX_NODES = 128;
// A node is laid when the wheel is this far (m) from the last one.
constexpr float WHEEL_TRACK_NODE_STEP = 0.33f;

// One node as the instance stream holds it.
struct WHEEL_TRACK_NODE {
    float x, y, z;
    uint8_t normalX, normalZ;  // trunc((n + 1) x 0.5 x 255 + 0.5)
    uint8_t alpha;             // trunc(intensity x 255 + 0.5)
    uint8_t index;             // low byte of the node's running index
};
static_assert(sizeof(WHEEL_TRACK_NODE) == 16);

class WHEEL_TRACK {
public:
    WHEEL_TRACK();
    // Empties the track (also when the truck is moved).
    void Reset();
    // Per frame from the wheel: the contact point, the ground normal and the
    // intensity (0 off the ground).
    void Update(const pm::Vec3& position, const pm::Vec3& normal, float alpha);
    // Writes the dynamic node into the ring, and a provisional one after it.
    void AppendNode();

    // The ring as the node buffer holds it (slots first .. first + count - 1 are the nodes).
    const std::array<WHEEL_TRACK_NODE, WHEEL_TRACK_SLOTS>& Ring() const { return m_Ring; }

    pg::VertexBuffer* nodes = nullptr;  // 4096 bytes, while registered
    uint32_t first = 0;                 // ring slot of the oldest node
    uint32_t count = 0;                 // at most WHEEL_TRACK_MAX_NODES
    pm::Vec3 lastDir{0, 0, 0};          // unit, from the node before the last to the last
    pm::Vec3 lastPos{0, 0, 0};
    pm::Vec3 dynPos{0, 0, 0};           // the wheel's current point, not yet a node
    pm::Vec3 dynNormal{0, 0, 0};
    float dynAlpha = 0;
    float dist = 0;                     // m, the dynamic node's farthest distance from lastPos
    uint8_t gap = 0;                    // 1: the next node starts a new piece of track
    RESOURCE_TEXTURE* texture = nullptr;  // one reference, while registered
    float width = 0;                    // m
    float uScale = 0;                   // texture repeats per metre of track
    int32_t seed = 0;                   // the height jitter's, fixed for the track's life

private:
    void WriteNodes(uint32_t slot, uint32_t n);
    std::array<WHEEL_TRACK_NODE, WHEEL_TRACK_SLOTS> m_Ring{};
};

class WHEELTRACK_SYSTEM : public SINGLETON_OBJECT<WHEELTRACK_SYSTEM> {
public:
    WHEELTRACK_SYSTEM() = default;
    ~WHEELTRACK_SYSTEM() override;

    // The declaration, the cross-section and the index buffer; the first failing code.
    int32_t CreateDeviceObjects(pg::Device* device);
    void ReleaseDeviceObjects();
    // Registers the track with its texture and width; a track whose node
    // buffer cannot be made is not registered (and never drawn).
    WHEEL_TRACK* AddTrack(const char* textureName, float width, WHEEL_TRACK* track);
    void RemoveTrack(WHEEL_TRACK* track);
    // All tracks in one pass, multiplied over the frame; the camera's view is
    // set on the effect when one is given (else the frame's shared one holds).
    // warmUp: behind the intro, a track not yet laid is drawn too.
    void Render(const SCENE* scene, const CAMERA* camera = nullptr, bool warmUp = false);

    const std::vector<WHEEL_TRACK*>& Tracks() const { return m_Tracks; }

private:
    pg::Device* m_Device = nullptr;
    pg::VertexDeclaration* m_Declaration = nullptr;
    pg::IndexBuffer* m_Indices = nullptr;
    pg::VertexBuffer* m_CrossSection = nullptr;
    std::vector<WHEEL_TRACK*> m_Tracks;
    int32_t m_NextSeed = 1;
};

}  // namespace gravik
