// What sinks into a substance (mud, river water) and how it is resisted: the
// contacts found once per frame outside the physics step, and the action
// that turns them into impulses during every step.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/geometry.h"
#include "platform/math/math.h"
#include "platform/physics/physics.h"

namespace pugi {
class xml_node;
}

namespace gravik {

class LUA_VM;
class SUBSTANCE_OBJECT;

// Missing values read as 0.
struct SUBSTANCE_PARAMS {
    float SubstanceFriction = 0;
    float LinResistance = 0;
    float FullPushDepth = 0;
    float PushResistance = 0;
};

// True when the world point (x, z) lies in the substance; the outputs start at 0.
using SubstanceQueryCallback = bool (*)(const float point[2], float* surfaceHeight, float* mudDepth,
                                        float velocity[3], void* user);

struct SUBSTANCE_WHEEL_CONTACT {
    SUBSTANCE_OBJECT* wheel = nullptr;  // one reference
    pk::RigidBody* body = nullptr;      // one reference
    pm::Vec3 centre{0, 0, 0};
    float radius = 0, width = 0;
    float substanceFriction = 0;
    float angularSpeed = 0;  // about the axle, rad/s, signed
    pm::Vec3 axle{1, 0, 0};
    float forwardSpeed = 0;  // along the chassis x axis, signed
    pm::Vec3 rollingDirection{0, 0, 1};  // axle x chassis up
    pm::Vec3 normal{0, 1, 0};            // rolling direction x axle
    float penetration = 0;
    float mudDepth = 0;
    pm::Vec3 substanceVelocity{0, 0, 0};
};

struct SUBSTANCE_BODY_CONTACT {
    pk::RigidBody* body = nullptr;  // one reference
    pm::Vec3 localMin{0, 0, 0}, localMax{0, 0, 0};  // the shape's box
    pm::Vec3 linearVelocity{0, 0, 0};
    float penetration = 0;
    float surfaceHeight = 0;
    pm::Vec3 substanceVelocity{0, 0, 0};
};

class gravikSubstanceAction : public pk::Action {
public:
    gravikSubstanceAction(SubstanceQueryCallback callback, void* user, int32_t substanceBit, int32_t exclusionMask);
    ~gravikSubstanceAction() override;

    void SetParams(const SUBSTANCE_PARAMS& params) { m_Params = params; }
    const SUBSTANCE_PARAMS& GetParams() const { return m_Params; }

    // Per frame outside the step: this frame's contacts inside the box; the
    // action is in the world only while there are some.
    void Update(pk::World* world, const AABB& box);
    void ClearContacts();

    void AddPhantom(pk::Phantom* phantom);
    void RemovePhantom(pk::Phantom* phantom);

    void ApplyAction(const pk::StepInfo& step) override;
    void GetEntities(std::vector<pk::RigidBody*>& out) override;
    void EntityRemoved(pk::RigidBody* body) override;

    std::vector<SUBSTANCE_WHEEL_CONTACT> wheelContacts;
    std::vector<SUBSTANCE_BODY_CONTACT> bodyContacts;
    std::vector<pk::Phantom*> phantoms;  // the owner's

private:
    SUBSTANCE_PARAMS m_Params;
    SubstanceQueryCallback m_Callback;
    void* m_User;
    int32_t m_SubstanceBit;
    int32_t m_ExclusionMask;
};

// The four attributes of the node; a missing one is reported and read as 0.
bool LoadSubstanceParams(const pugi::xml_node& node, SUBSTANCE_PARAMS* params);

// Hands the wheel contacts to the script function (sound set null for mud).
void CallWheelSubstanceScript(LUA_VM* vm, gravikSubstanceAction* action, float dt, const char* name, void* soundSet);

}  // namespace gravik
