// Debris and broken constraints handed to the scripts once a frame: the
// debris types with the queue the bodies' debris generators fill on the
// physics threads, and the breaks of plant constraints, which are joined
// again after their script has seen them. A script whose way in waits for a
// later frame (the frame's script time is spent) gets what it missed then,
// up to kMaxKept of each type; what comes past that is dropped, said once and
// counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/object.h"
#include "physics/debris_generator.h"
#include "platform/math/math.h"
#include "platform/os/critical_section.h"

namespace pk {
class RigidBody;
struct ConstraintEvent;
}  // namespace pk
namespace pugi {
class xml_node;
}

namespace gravik {

class LUA_VM;
class MODEL;
class QMG_BLOCKS;

class QUAGMOR_DEBRIS_HANDLER : public SINGLETON_OBJECT<QUAGMOR_DEBRIS_HANDLER> {
public:
    static constexpr size_t kMaxKept = 256;

    QUAGMOR_DEBRIS_HANDLER() = default;
    // Releases the bodies kept for a waiting script.
    ~QUAGMOR_DEBRIS_HANDLER() override;

    // "DebrisTypes" of the media document; types of known names keep their index.
    void LoadDebrisTypes();
    void LoadDebrisTypes(const pugi::xml_node& mediaData);
    // Stores the index of the named type on the body; false (logged) for an unknown name.
    bool SetBodyDebrisType(pk::RigidBody* body, const char* name);
    // A debris generator in the body's world for a body with a debris type.
    bool AttachDebrisGenerator(pk::RigidBody* body);
    // Hands each type's queued bodies to "Process<type>Debris", with the
    // driven truck's box when there is one, and releases them; a function
    // that waits for a later frame keeps them for it.
    void ProcessScripts(QMG_BLOCKS* ground, LUA_VM* vm, MODEL* truckModel, const pm::Vec3& truckVelocity);

    DEBRIS_QUEUE m_Queue;
    QMG_BLOCKS* m_Ground = nullptr;  // only while the scripts run
    // By type: the bodies a waiting script has yet to see, each holding a reference.
    std::vector<std::vector<pk::RigidBody*>> m_Kept;
    int64_t m_Dropped = 0;  // bodies let go unseen past kMaxKept
};

struct BREAK_EVENT {
    pm::Vec3 m_Pivot{0, 0, 0};
    float m_Impulse = 0;
    pk::RigidBody* m_BodyA = nullptr;  // each holds a reference
    pk::RigidBody* m_BodyB = nullptr;
};

class QUAGMOR_BREAK_HANDLER : public SINGLETON_OBJECT<QUAGMOR_BREAK_HANDLER> {
public:
    // The lift of the joint that holds a broken pair together again.
    static constexpr float kRejoinLift = 0.2f;  ///< (m)
    static constexpr size_t kMaxKept = 256;

    QUAGMOR_BREAK_HANDLER() = default;
    // Releases the bodies of breaks no script pass has seen.
    ~QUAGMOR_BREAK_HANDLER() override;

    // Queues the break at the constraint's pivot; physics threads.
    void StoreBreakEvent(const pk::ConstraintEvent& event);
    // "ProcessPlantConstraintBreak" with the queued breaks, then each pair
    // still in a world is joined again a little above where it broke. The
    // joints are made now whatever the script does; a function that waits
    // for a later frame is handed the breaks' places then.
    void ProcessScripts(LUA_VM* vm);

    std::vector<BREAK_EVENT> m_Events;
    // Breaks a waiting script has yet to see; their bodies are done with (null).
    std::vector<BREAK_EVENT> m_Unseen;
    int64_t m_Dropped = 0;  // breaks let go unseen past kMaxKept
    pos::CriticalSection m_Lock;
};

}  // namespace gravik
