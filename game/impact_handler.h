// Hard contacts of bodies that have an impact type, queued on the physics
// threads for the impact scripts: the types with their sound sets, the body
// setter, the contact filter and the script pass. The types are read from
// the media document and the queues handed to the scripts by the game logic.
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
namespace pugi {
class xml_node;
}

namespace gravik {

class LUA_VM;
class SOUNDSET;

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
    // Two sounds of one type may play at once; null when the type has none.
    SOUNDSET* m_SoundSets[2] = {nullptr, nullptr};
};

class QUAGMOR_IMPACT_HANDLER : public SINGLETON_OBJECT<QUAGMOR_IMPACT_HANDLER> {
public:
    static constexpr size_t kMaxEvents = 2;

    QUAGMOR_IMPACT_HANDLER();
    ~QUAGMOR_IMPACT_HANDLER() override;

    // "ImpactTypes" of the media document. Types of known names keep their
    // index (bodies store it); the first of two equal names in one file wins.
    void LoadImpactTypes();
    void LoadImpactTypes(const pugi::xml_node& mediaData);
    // Device gone: the sound sets go, the types stay.
    void ClearImpactTypes();

    // Stores the index of the named type on the body; false (logged) for an unknown name.
    bool SetBodyImpactType(pk::RigidBody* body, const char* name);
    // Queues the contact when it is hard enough for the body's type; physics threads.
    void OnContact(pk::RigidBody* body, const pk::ContactPointEvent& event);
    // Hands each type's events to "Process<type>Impacts" and empties the
    // queues; a function that waits for a later frame keeps its queue for it.
    void ProcessScripts(LUA_VM* vm);
    // Whether a pointer a script hands back is one of the types' live sound sets.
    SOUNDSET* SoundSetFromScript(const void* pointer);
    // The framework's time in seconds, or the test's clock.
    float Now() const;

    std::vector<IMPACT_TYPE> m_Types;
    pos::CriticalSection m_Lock;
    double (*m_Clock)() = nullptr;

private:
    void ReleaseSoundSets(IMPACT_TYPE& type);
};

}  // namespace gravik
