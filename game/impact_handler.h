// Hard contacts of bodies that have an impact type, queued on the physics
// threads for the impact scripts: the types, the body setter and the contact
// filter. The types are read from the media document and the queues handed
// to the scripts by the game logic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/object.h"
#include "platform/math/math.h"
#include "platform/os/critical_section.h"

namespace pk {
class RigidBody;
struct ContactPointEvent;
}  // namespace pk

namespace gravik {

struct IMPACT_EVENT {
    pm::Vec3 m_Position{0, 0, 0};
    pm::Vec3 m_Normal{0, 0, 0};
    float m_Velocity = 0;  // separating speed, metres per second
    float m_Scale = 1;
};

struct IMPACT_TYPE {
    std::string m_Name;
    std::vector<int32_t> m_IgnoredTypes;  // contacts with bodies of these types are not reported
    float m_MinVelocity = 0.5f;           // metres per second
    float m_MinMass = 1.0f;               // kilograms
    std::vector<IMPACT_EVENT> m_Events;   // since the last script run; at most kMaxEvents
};

class QUAGMOR_IMPACT_HANDLER : public SINGLETON_OBJECT<QUAGMOR_IMPACT_HANDLER> {
public:
    static constexpr size_t kMaxEvents = 2;

    QUAGMOR_IMPACT_HANDLER();
    ~QUAGMOR_IMPACT_HANDLER() override;

    // Stores the index of the named type on the body; false (logged) for an unknown name.
    bool SetBodyImpactType(pk::RigidBody* body, const char* name);
    // Queues the contact when it is hard enough for the body's type; physics threads.
    void OnContact(pk::RigidBody* body, const pk::ContactPointEvent& event);
    // Seconds on the clock the impact memory (properties 105, 106) keeps.
    static float Now();

    std::vector<IMPACT_TYPE> m_Types;
    pos::CriticalSection m_Lock;
};

}  // namespace gravik
