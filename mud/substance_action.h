// The physics action through which mud and river water resist what sinks into
// them. Once a frame, outside the physics step, its owner (the mud pool, a
// river) lets it collect the truck wheels and truck bodies in the substance;
// every step it turns them into drag, lift, flow, traction and rotation
// braking. The owner then hands the contacts to the wheels and the scripts.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/math/math.h"
#include "platform/physics/physics.h"

namespace pugi {
class xml_node;
}

namespace gravik {

class LUA_VM;
class SOUNDSET;
class SUBSTANCE_OBJECT;
struct AABB;

// How a substance resists; the attributes of a "Substance" element.
struct SUBSTANCE_PARAMS {
    float SubstanceFriction = 0;  // traction of a spinning wheel
    float LinResistance = 0;      // drag
    float FullPushDepth = 0;      // metres of sinking that give the full lift
    float PushResistance = 0;     // lift
};

// Reads the four attributes; a missing one is reported and read as 0, as is
// one that does not read or lies outside its range (in one line naming the file).
void LoadSubstanceParams(const pugi::xml_node& node, SUBSTANCE_PARAMS* out);

// Whether the world point (x, z) lies in the substance; fills the surface
// height (metres), the depth of the substance there (metres) and how fast it
// flows (m/s). The outputs come in as 0, 0 and (0, 0, 0).
using SubstanceQueryCallback = bool (*)(const pm::Vec2& xz, float* surfaceHeight, float* depth, pm::Vec3* velocity,
                                        void* userData);

// Body property 103 (PROPERTY_SUBSTANCE_MASK): the substances a body is in.
enum : int32_t { SUBSTANCE_RIVER = 1, SUBSTANCE_MUD = 2 };

// A wheel in the substance, as it stood when the frame collected it.
struct SUBSTANCE_WHEEL_CONTACT {
    SUBSTANCE_OBJECT* m_Wheel = nullptr;  // a reference added
    pk::Ref<pk::RigidBody> m_Body;
    pm::Vec3 m_Center{0, 0, 0};
    float m_Radius = 0;             // metres
    float m_Width = 0;              // metres
    float m_SubstanceFriction = 0;  // the wheel's own grip in mud and water
    float m_AngularSpeed = 0;       // rad/s about the axle, signed
    pm::Vec3 m_Axle{0, 0, 0};
    float m_ForwardSpeed = 0;       // m/s along the chassis' forward axis, signed
    pm::Vec3 m_Direction{0, 0, 0};  // rolling direction: axle x chassis up
    pm::Vec3 m_Normal{0, 0, 0};     // rolling direction x axle
    float m_Penetration = 0;        // metres the tyre's bottom lies below the surface
    float m_Depth = 0;              // metres of substance there
    pm::Vec3 m_SubstanceVelocity{0, 0, 0};
};

// A truck body (not a wheel) in the substance, from the owner's phantoms.
struct SUBSTANCE_BODY_CONTACT {
    pk::Ref<pk::RigidBody> m_Body;
    pm::Vec3 m_BoxMin{0, 0, 0}, m_BoxMax{0, 0, 0};  // the shape's box in the body's frame
    pm::Vec3 m_LinearVelocity{0, 0, 0};             // when the contact was made
    float m_Penetration = 0;    // deepest contact point below the surface, metres
    float m_SurfaceHeight = 0;  // averaged over the contact points
    pm::Vec3 m_SubstanceVelocity{0, 0, 0};  // averaged likewise
};

// What a step knows of how a wheel or a point of a body moves.
struct SUBSTANCE_MOTION {
    pm::Vec3 m_Velocity{0, 0, 0};  // m/s
    pm::Vec3 m_Swept{0, 0, 0};     // m/s: what the last step actually moved it, over its length
    float m_Rise = 0;              // metres it moves up over the next 1/60 s at the swept pace
};

// A wheel contact's impulses for one step, before they are applied.
struct SUBSTANCE_WHEEL_IMPULSE {
    pm::Vec3 m_Linear{0, 0, 0};   // at the centre of mass
    pm::Vec3 m_Angular{0, 0, 0};
};

// The wheel's impulses of one step: drag, lift, flow, traction and rotation
// braking. inertia: the wheel body's world inertia tensor; mass in kg.
SUBSTANCE_WHEEL_IMPULSE ComputeWheelSubstanceImpulse(const SUBSTANCE_PARAMS& params,
                                                     const SUBSTANCE_WHEEL_CONTACT& contact, float mass,
                                                     const pm::Matrix& inertia, const SUBSTANCE_MOTION& motion);

class gravikSubstanceAction : public pk::Action {
public:
    // Mud: (the pool's sampler, the pool, SUBSTANCE_MUD, SUBSTANCE_RIVER);
    // a river: (its sampler, the river, SUBSTANCE_RIVER, 0).
    gravikSubstanceAction(SubstanceQueryCallback callback, void* userData, int32_t substanceBit,
                          int32_t exclusionMask);
    ~gravikSubstanceAction() override;

    // Once a frame, outside the step: takes the action out of the world,
    // collects the wheels of the trucks whose box meets box and the truck
    // bodies the phantoms touch, and puts it back when it found any.
    void Update(pk::World* world, const AABB& box);
    void ClearContacts();

    void ApplyAction(const pk::StepInfo& step) override;
    // Every contact's wheel body, then every contact's body.
    void GetEntities(std::vector<pk::RigidBody*>& out) override;
    void EntityRemoved(pk::RigidBody* body) override;

    // The owner's phantoms the bodies are found through (not held).
    void AddPhantom(pk::ShapePhantom* phantom);
    void RemovePhantom(pk::ShapePhantom* phantom);
    // The owner's phantom leaves the action and its world, and the owner's
    // reference goes (phantom set to null); nothing for null.
    void DropPhantom(pk::ShapePhantom*& phantom);
    const std::vector<pk::ShapePhantom*>& GetPhantoms() const { return m_Phantoms; }

    const std::vector<SUBSTANCE_WHEEL_CONTACT>& GetWheelContacts() const { return m_WheelContacts; }
    const std::vector<SUBSTANCE_BODY_CONTACT>& GetBodyContacts() const { return m_BodyContacts; }

    // Tests and benchmarks: contacts made by hand in place of the ones Update
    // collects. The action takes a reference on each wheel as Update does and
    // drops them, with the bodies, at the next ClearContacts or Update.
    void SetContactsForTesting(std::vector<SUBSTANCE_WHEEL_CONTACT> wheels, std::vector<SUBSTANCE_BODY_CONTACT> bodies);

    void SetParams(const SUBSTANCE_PARAMS& params) { m_Params = params; }
    const SUBSTANCE_PARAMS& GetParams() const { return m_Params; }

private:
    void CollectWheels(const AABB& box);
    void CollectBodies();
    void ApplyBodyContact(const SUBSTANCE_BODY_CONTACT& contact);
    void DropWheelContact(SUBSTANCE_WHEEL_CONTACT& contact);
    void DropBodyContact(SUBSTANCE_BODY_CONTACT& contact);

    SUBSTANCE_PARAMS m_Params;  // zero until the owner loads them
    int32_t m_SubstanceBit;
    int32_t m_ExclusionMask;
    std::vector<SUBSTANCE_WHEEL_CONTACT> m_WheelContacts;
    std::vector<SUBSTANCE_BODY_CONTACT> m_BodyContacts;
    std::vector<pk::ShapePhantom*> m_Phantoms;
    std::vector<pk::ClosestPoint> m_Points;  // scratch of the phantom queries
    SubstanceQueryCallback m_Callback;
    void* m_UserData;
};

// Hands the wheel contacts to the script function name (wheel tables, the
// sound set, dt); nothing without contacts, a machine or the function.
void CallWheelSubstanceScript(LUA_VM* vm, const gravikSubstanceAction* action, float dt, const char* name,
                              SOUNDSET* soundSet);
// Hands the body contacts to "ProcessBodiesWaterEffects" (body tables, the
// sound set, dt); nothing without contacts, a machine or the function.
void CallBodiesWaterScript(LUA_VM* vm, const gravikSubstanceAction* action, float dt, SOUNDSET* soundSet);

}  // namespace gravik
