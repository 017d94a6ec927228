// Debris: bodies with a debris type throw debris when they move fast. A
// physics action on each such body watches its speed inside the step and
// queues the body, at most once a second, for the debris scripts that the
// game's debris handler runs later on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/critical_section.h"
#include "platform/physics/physics.h"

namespace gravik {

struct DEBRIS_TYPE {
    std::string name;
    std::vector<pk::RigidBody*> queuedBodies;  // each holds a reference
    float minVelocity = 2.0f;                  ///< (m/s)
};

// The debris types and the lock that the generators of many bodies append
// under from the physics threads. The debris handler owns one.
class DEBRIS_QUEUE {
public:
    DEBRIS_QUEUE() = default;
    // Releases the bodies still queued.
    ~DEBRIS_QUEUE();
    DEBRIS_QUEUE(const DEBRIS_QUEUE&) = delete;
    DEBRIS_QUEUE& operator=(const DEBRIS_QUEUE&) = delete;

    // Hands the queued bodies of a type, with their references, to the
    // main thread and empties the queue.
    std::vector<pk::RigidBody*> TakeQueued(size_t type);

    std::vector<DEBRIS_TYPE> m_Types;
    pos::CriticalSection m_Lock;
    // The framework's absolute time in seconds; tests put a clock of their own here.
    double (*m_Clock)() = nullptr;
};

class gravikDebrisGenerator : public pk::Action {
public:
    // Keeps a reference on the body for its life.
    gravikDebrisGenerator(pk::RigidBody* body, int32_t debrisType, DEBRIS_QUEUE* queue);
    ~gravikDebrisGenerator() override;

    void ApplyAction(const pk::StepInfo& step) override;
    void GetEntities(std::vector<pk::RigidBody*>& out) override;

    pk::RigidBody* GetBody() const { return m_Body; }
    int32_t m_DebrisType;

private:
    double Now() const;
    pk::RigidBody* m_Body;
    DEBRIS_QUEUE* m_Queue;
};

// What the debris handler does for a body with a debris type (property
// 109): a generator in the body's world, which keeps it. False when the
// body has no type of the queue or is in no world.
bool AttachDebrisGenerator(DEBRIS_QUEUE& queue, pk::RigidBody* body);

}  // namespace gravik
