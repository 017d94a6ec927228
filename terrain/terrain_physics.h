// Interactive terrain blocks in the physics world: each has a fixed body whose
// heightfield reads the block's live heights less its ruts on every query, and
// a listener that turns the contacts of wheels and heavy truck bodies into
// ruts. The grass-removal requests the ruts leave behind, and the one lock
// every block's rut work shares, live here too.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/math/math.h"
#include "platform/os/critical_section.h"
#include "platform/physics/physics.h"
#include "terrain/level_types.h"

namespace gravik {

class TERRAIN_BLOCK;

// The collision surface lies this far (m) under the drawn terrain.
constexpr float HEIGHTFIELD_SINK = 0.04f;
// Depth (m) of a rut byte of 255.
constexpr float RUT_FULL_DEPTH = 2.0f;

// The ground's own rolling resistance, added to a tyre's: dirt and grass
// take as much again as firm ground.
constexpr float GROUND_ROLLING_FRICTION = 0.01f;

// The heights a block's body collides with: the samples less the sink and
// the rut, read live. The layer shape built over it owns it.
class gravikHeightFieldShape : public pk::HeightSampler {
public:
    explicit gravikHeightFieldShape(TERRAIN_BLOCK* block);
    float GetHeight(int x, int z) const override;

    // A 25 x 25 heightfield over the block, one reference for the caller.
    static pk::Shape* Create(TERRAIN_BLOCK* block);

    pm::Vec3 scale = {1, 1, 1};
    // The range the broad phase sees: it reaches the deepest rut under the
    // block's lowest sample, or wheels in such a rut would fall through.
    float minHeight = 0, maxHeight = 0;
    TERRAIN_BLOCK* block;  // not owned; null once the block has let go
};

// Turns contacts with a block's body into ruts. Registered on the body, it
// dies with it.
class gravikHeightFieldListener : public pk::Referenced, public pk::ContactListener, public pk::EntityListener {
public:
    gravikHeightFieldListener(TERRAIN_BLOCK* block, pk::RigidBody* body);
    void ContactPointCallback(pk::ContactPointEvent& event) override;
    void EntityDeletedCallback(pk::RigidBody* body) override;

    TERRAIN_BLOCK* block;  // not owned; null once the block has let go
};

// Contacts of different blocks may arrive on different physics threads at
// once, and a wheel on a block edge touches two; the spat and grass lists
// are shared by all. So every block's rut work takes this one lock.
pos::CriticalSection& GetTerrainDeformLock();

struct GRASS_REMOVAL_REQUEST {
    uint32_t key;  // block x in the low 16 bits, z in the high 16 bits
    float x, z;
};
// A rut got deep enough for the grass over it to go.
void QueueGrassRemoval(float x, float z, uint32_t key);
// Moves the queued requests, oldest first, into out (emptied first).
void TakeGrassRemovals(std::vector<GRASS_REMOVAL_REQUEST>& out);

// Property 100 of the body (a wheel body's VEHICLE_WHEEL), or null.
void* GetBodyOwnerRecord(const pk::RigidBody* body);

}  // namespace gravik
