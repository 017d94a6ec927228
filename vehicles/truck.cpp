/*
 * Builds a truck from its template and a set-up, and keeps its axles, shaking parts, lights,
 * addons, trailer coupling and scripts in step with the physics bodies. CreateTruck loads the
 * chassis, then the wheels, whose index map the axles need, then shakers, head light, sounds and
 * addons; it lists the truck before attaching it to the script machine. ProcessTruck is the
 * frame's entry and runs axles, shakers, light groups, script, coupling ramp and immersion in that
 * order. m_Wheels and m_WheelModels run in parallel, so one index serves both. Tractor and trailer
 * point at each other, and the tractor holds the coupling. Matrices take row vectors, so a product
 * applies its left factor first.
 */
#include "vehicles/truck.h"

#include <pugixml.hpp>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/log.h"
#include "engine/mathutil.h"
#include "engine/resources.h"
#include "engine/sound.h"
#include "engine/sound_emitter.h"
#include "engine/soundset.h"
#include "engine/utils.h"
#include "engine/xml.h"
#include "engine/xml_file.h"
#include "water/wheel_track.h"
#include "engine/xmesh.h"
#include "physics/physics_world.h"
#include "platform/physics/physics.h"
#include "render/light.h"
#include "render/render_queue.h"
#include "vehicles/truck_addon.h"
#include "vehicles/truck_template.h"
#include "vehicles/truck_wheel_model.h"
#include "vehicles/vehicle_action.h"
#include "vehicles/vehicle_wheel.h"

namespace gravik {

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kNoDepth = 0.0001f;       // metres; shallower counts as none
constexpr float kNearWheel = 0.1f;        // squared metres: the water point is at this wheel
constexpr float kBrakeThreshold = 0.0001f;
constexpr float kPhaseWrap = 1000000.0f;

// Compared byte for byte, so a matrix counts as unset just when it is exactly what UnsetMatrix
// makes. With its three axis rows zero, that marker cannot be mistaken for a real pose.
bool IsUnset(const pm::Matrix& m) {
    const pm::Matrix unset = UnsetMatrix();
    return std::memcmp(&m, &unset, sizeof(m)) == 0;
}

pm::Vec3 Row(const pm::Matrix& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }

pm::Vec3 FramePosition(const MODEL_FRAME* f) { return Row(f->m_World, 3); }

// A frame nothing uses yet is not kept up to date: its pose from the nearest used ancestor.
pm::Matrix FrameWorld(const MODEL_FRAME* f) {
    // A frame that is not relative holds its own world pose, so the climb stops there as well.
    // Example: an unused C under an unused B under a used A gives C.m_Local * B.m_Local *
    // A.m_World.
    if (f->m_RefCount > 0 || !f->m_Parent || !f->m_Relative) return f->m_World;
    return pm::MatrixMultiply(f->m_Local, FrameWorld(f->m_Parent));
}

pk::Transform BodyTransform(const pk::RigidBody* body) {
    return body->GetWorld() ? body->GetApproxTransform() : body->GetTransform();
}

// The drivetrain wheel of the template's wheel index, -1 when it did not load.
int32_t LoadedWheel(const std::vector<int32_t>& loaded, int32_t index) {
    // A negative index, for a wheel the axle does not name, and one past the list both give -1.
    // With loaded = {0, -1, 1}, template wheel 2 is drivetrain wheel 1 and template wheel 1 gives
    // -1.
    return index >= 0 && size_t(index) < loaded.size() ? loaded[size_t(index)] : -1;
}

}  // namespace

pm::Matrix UnsetMatrix() {
    pm::Matrix m{};
    m._44 = 1;
    return m;
}

// --- life ----------------------------------------------------------------------------------
TRUCK::TRUCK(TRUCK_ADDON_MODEL* chassis, TRUCK_TEMPLATE* truckTemplate)
    : VEHICLE_CONSTRAINT(chassis, &truckTemplate->m_GearSet),
      m_Template(truckTemplate),
      m_GearboxKind(truckTemplate->m_GearSet.m_GearboxKind) {
    // The base class was handed the address of the template's gear set, so the truck keeps a
    // reference to the template until its destructor.
    m_Template->AddRef();
}

// The order matters. Couplings go first, while both trucks' bodies still exist, then the truck
// leaves the world, then the scripts get their last call. After that the parts are freed, the
// chassis last, because wheels, addons and sounds hang from its frames.
TRUCK::~TRUCK() {
    if (m_Trailer) DetachTrailer();
    if (m_Tractor) m_Tractor->DetachTrailer();
    if (GetRootBody() && GetRootBody()->GetWorld()) RemoveFromWorld();
    Detach();  // "DeleteTruck" runs while the truck is whole
    for (TRUCK_ADDON_MODEL* addon : m_Addons) delete addon;
    m_Addons.clear();
    for (TRUCK_WHEEL_MODEL* wheel : m_WheelModels) delete wheel;  // each frees its VEHICLE_WHEEL
    m_WheelModels.clear();
    // Just the pointers are dropped here; the wheels themselves went with their models above.
    m_Wheels.clear();
    for (TRUCK_SOUNDSET& s : m_SoundSets) delete s.m_SoundSet;
    m_SoundSets.clear();
    // An attached head light goes with the chassis that holds it.
    if (m_HeadLight && !m_HeadLight->m_Frame) delete m_HeadLight;
    m_HeadLight = nullptr;
    delete m_Chassis;
    m_Chassis = nullptr;
    m_Template->Release();
    // A truck nobody holds any more must not stay in the list others walk.
    VectorRemoveSwap(GetTrucks(), this);
}

// Holds plain pointers and owns nothing: CreateTruck adds a truck and the destructor takes it out.
// Code that deletes trucks while walking this list changes the list under its own feet.
std::vector<TRUCK*>& TRUCK::GetTrucks() {
    static std::vector<TRUCK*> trucks;
    return trucks;
}

TRUCK_ADDON_MODEL* TRUCK::GetChassis() const { return static_cast<TRUCK_ADDON_MODEL*>(m_Chassis); }

// Starts with the given truck itself and follows the trailers behind it; trucks ahead of it keep
// their state.
void TRUCK::SetActiveOnChain(TRUCK* truck, bool on) {
    for (TRUCK* t = truck; t; t = t->m_Trailer) {
        if (on)
            t->m_Flags |= TRUCK_ACTIVE;
        else
            t->m_Flags &= ~TRUCK_ACTIVE;
    }
}

// --- script side ---------------------------------------------------------------------------
TRUCK* TRUCK::FromScript(LUA_VM* vm, const void* pointer, const char* context) {
    // The pointer from the script is compared with the listed trucks and not read through, so a
    // script that kept a deleted truck's pointer gets a logged refusal and null.
    for (TRUCK* t : GetTrucks())
        if (t == pointer) return t;
    vm->LogRefusal("Lua| %s() : the truck is gone, call refused", context);
    return nullptr;
}

// As with trucks, the pointer is just compared, here against the sound sets of the listed trucks.
// A null pointer skips the search and is refused like an unknown one.
SOUNDSET* TRUCK::SoundSetFromScript(LUA_VM* vm, const void* pointer, const char* context) {
    if (pointer)
        for (const TRUCK* t : GetTrucks())
            for (const TRUCK_SOUNDSET& s : t->m_SoundSets)
                if (s.m_SoundSet == pointer) return s.m_SoundSet;
    vm->LogRefusal("Lua| %s() : the sound set is gone, call refused", context);
    return nullptr;
}

void TRUCK::OnVMInit(LUA_VM* vm) {
    if (!vm || !vm->IsOpen()) return;
    // The tables' fills and InitTruck share one allowance.
    LUA_VM::ENTRY entry(vm, this);
    // -1 means that no table is registered. A second call keeps the tables that exist and makes
    // those that are lacking, but InitTruck is called again each time.
    if (m_ScriptRef == -1) {
        const int t = vm->PushNewTable();
        vm->SetTablePointer("this", t, this);
        m_ScriptRef = vm->CreateRegistryRef();
    }
    for (TRUCK_WHEEL_MODEL* wheel : m_WheelModels) {
        if (wheel->m_ScriptRef != -1) continue;
        vm->PushNewTable();
        wheel->m_ScriptRef = vm->CreateRegistryRef();
        wheel->PushWheelTable(vm);
    }
    // Called after the wheel tables are filled, so InitTruck already finds them registered.
    if (m_ScriptRef != -1 && vm->SelectFunction("InitTruck", this)) {
        vm->PushRegistryRef(m_ScriptRef);
        vm->CallFunction(1);
    }
}

void TRUCK::OnVMClose(LUA_VM* vm) {
    if (!vm) return;
    LUA_VM::ENTRY entry(vm, this);
    // DeleteTruck receives the truck's table, so it must run before the references are released
    // below. The releases do not depend on the script having the function, and setting the
    // references to -1 lets OnVMInit build new tables later.
    if (m_ScriptRef != -1 && vm->IsOpen() && vm->SelectFunction("DeleteTruck", this)) {
        vm->PushRegistryRef(m_ScriptRef);
        vm->CallFunction(1);
    }
    for (TRUCK_WHEEL_MODEL* wheel : m_WheelModels) {
        if (wheel->m_ScriptRef == -1) continue;
        vm->ReleaseRegistryRef(wheel->m_ScriptRef);
        wheel->m_ScriptRef = -1;
    }
    if (m_ScriptRef != -1) {
        vm->ReleaseRegistryRef(m_ScriptRef);
        m_ScriptRef = -1;
    }
}

void TRUCK::ProcessScript(float elapsed) {
    LUA_VM* vm = GetVM();
    if (!vm || m_ScriptRef == -1) return;
    // The wheels' tables and the call are one way into the scripts: one
    // allowance, armed once, whatever metamethods the writes run.
    LUA_VM::ENTRY entry(vm, this);
    for (TRUCK_WHEEL_MODEL* wheel : m_WheelModels)
        if (wheel->IsInWorld()) wheel->PushWheelTable(vm);
    // Without a ProcessTruck function the frame ends here, but the wheel tables have been
    // refreshed by then. From here on values are pushed in the order of the script's six
    // parameters: truck, state, sounds, wheels, exhausts, elapsed time. Adding or moving one means
    // changing the count in CallFunction and the scripts too.
    if (!vm->SelectFunction("ProcessTruck", this)) return;
    vm->PushRegistryRef(m_ScriptRef);

    float accelerate, brake;
    GetPedals(&accelerate, &brake);
    const gravikVehicleAction* action = GetAction();
    float torque = 0;
    // No torque is reported during a gear change or in neutral, however far the pedal is down.
    // Otherwise it is the engine power scaled by the pedal: power 0.8 at half pedal gives 0.4.
    if (action->m_ShiftTimer <= 0 && m_CurrentGear != 0) torque = action->m_EnginePower * accelerate;
    const int state = vm->PushNewTable();
    vm->SetTableBool("isPositionFixed", state, m_Fixed);
    vm->SetTableBool("isEngineIgnited", state, m_Flags & TRUCK_ACTIVE);
    vm->SetTableInt("gear", state, m_CurrentGear);
    vm->SetTableNumber("pedalAccelerate", state, accelerate);
    vm->SetTableNumber("pedalBrake", state, brake);
    vm->SetTableNumber("torqueFactor", state, torque);
    vm->SetTableNumber("steeringAngle", state, action->m_MaxSteeringAngle);
    vm->SetTableBool("isHandbrake", state, m_Handbrake);
    vm->SetTableBool("isLeftDoorOpened", state, m_Flags & TRUCK_LEFT_DOOR_OPEN);
    vm->SetTableBool("isDifferentialLocked", state, m_DiffLock);
    vm->SetTableBool("isAllWheelDrive", state, m_AllWheelDrive);
    vm->SetTableVec3("linVel", state, GetRootBody()->GetLinearVelocity());

    const int sounds = vm->PushNewTable();
    // Keyed by name, so of two sound sets with the same name the later one is what the script
    // sees.
    for (const TRUCK_SOUNDSET& s : m_SoundSets) vm->SetTablePointer(s.m_Name.c_str(), sounds, s.m_SoundSet);

    vm->PushArray(int(m_WheelModels.size()), [&](int i) { vm->PushRegistryRef(m_WheelModels[size_t(i)]->m_ScriptRef); });

    pm::Matrix world;
    GetWorldMatrix(&world, false);
    const std::vector<TRUCK_EXHAUST>& exhausts = m_Template->m_Exhausts;
    vm->PushArray(int(exhausts.size()), [&](int i) {
        const int e = vm->PushNewTable();
        // The origin is a point and takes the truck's translation; the velocity below is a
        // direction and takes its rotation alone.
        vm->SetTableVec3("exhaustOrg", e, pm::Vec3TransformCoord(exhausts[size_t(i)].Origin, world));
        vm->SetTableVec3("exhaustVel", e, pm::Vec3TransformNormal(exhausts[size_t(i)].Velocity, world));
    });
    vm->PushFloat(elapsed);
    vm->CallFunction(6);
}

// --- world ---------------------------------------------------------------------------------
void TRUCK::AddCouplingToWorld(TRUCK* tractor) {
    pk::Constraint* coupling = tractor->m_Coupling;
    // Both trucks call this when they enter the world, and AttachTrailer calls it as well, so it
    // has to be harmless when repeated: a coupling that is already in a world is left alone.
    // Whichever truck enters second is the one that gets the joint added.
    if (!coupling || coupling->GetWorld() || !tractor->m_Trailer) return;
    pk::World* world = tractor->GetWorld();
    // Both chassis must be in it: a constraint to a body outside the world holds nothing.
    if (!world || tractor->m_Trailer->GetWorld() != world) return;
    world->AddConstraint(coupling);
}

void TRUCK::OnAddedToWorld() {
    // The truck may be a trailer and a tractor at once in a longer chain, so the joints on both
    // sides are tried.
    if (m_Trailer) AddCouplingToWorld(this);
    if (m_Tractor) AddCouplingToWorld(m_Tractor);
    pk::World* world = GetWorld();
    for (TRUCK_ADDON_MODEL* addon : m_Addons) addon->AddToWorld(world);
}

void TRUCK::OnRemovedFromWorld() {
    for (TRUCK_ADDON_MODEL* addon : m_Addons) addon->RemoveFromWorld();
}

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr float kTwistLimit = 0.5235988f;  // 30 degrees
constexpr float kTwistSpring = 320000.0f;
constexpr float kTwistDamping = 60000.0f;

// The joint's frame on a body: at the hitch point, x the twist axis (the
// truck's z) and z the plane axis (the truck's x), all in the body's space.
pk::Transform CouplingFrame(const pm::Matrix& truckWorld, const pk::RigidBody* body, const pm::Vec3& pivot) {
    // The pivot and the axes are given in truck space. They go out to the world through the
    // truck's pose and back into the space of the body the joint holds, which may be a body other
    // than the root.
    const pm::Matrix toBody = pm::MatrixInverse(body->GetTransform().ToMatrix());
    const pm::Vec3 p = pm::Vec3TransformCoord(pm::Vec3TransformCoord(pivot, truckWorld), toBody);
    const pm::Vec3 twist = pm::Vec3Normalize(pm::Vec3TransformNormal(pm::Vec3TransformNormal({0, 0, 1}, truckWorld), toBody));
    const pm::Vec3 plane = pm::Vec3Normalize(pm::Vec3TransformNormal(pm::Vec3TransformNormal({1, 0, 0}, truckWorld), toBody));
    // With this order of the cross product the three rows form a rotation without mirroring. For a
    // truck and body at the identity the rows are (0,0,1), (0,-1,0) and (1,0,0), whose determinant
    // is +1.
    const pm::Vec3 up = pm::Vec3Cross(plane, twist);
    pm::Matrix m = pm::MatrixIdentity();
    m._11 = twist.x, m._12 = twist.y, m._13 = twist.z;
    m._21 = up.x, m._22 = up.y, m._23 = up.z;
    m._31 = plane.x, m._32 = plane.y, m._33 = plane.z;
    m._41 = p.x, m._42 = p.y, m._43 = p.z;
    return pk::Transform::FromMatrix(m);
}

// The body of the named chassis frame, the root body (logged) when none has it.
pk::RigidBody* CouplingBody(TRUCK* truck, const char* frame, std::string* kept, const char* which) {
    // A null frame means the root body and leaves the kept name as it is. A named frame is
    // remembered before the search, so GetTrailerLink reports the name asked for even when the
    // joint fell back to the root body.
    if (!frame) return truck->GetRootBody();
    *kept = frame;
    if (pk::RigidBody* body = truck->GetChassis()->FindBodyByFrame(frame)) return body;
    Log("Truck| %s parent frame '%s' not found", which, frame);
    return truck->GetRootBody();
}

}  // namespace

bool TRUCK::AttachTrailer(TRUCK* trailer, const char* tractorFrame, const pm::Vec3& pivotTractor,
                          const char* trailerFrame, const pm::Vec3& pivotTrailer, bool malleable) {
    // A truck ahead in the chain would close a loop of couplings.
    for (const TRUCK* t = this; t; t = t->m_Tractor) {
        if (t == trailer) {
            Log("Truck| Cant couple '%s' behind itself", trailer->GetChassis()->m_AddonName.c_str());
            return false;
        }
    }
    // One coupling each: an old one would stay in the world holding the pair.
    if (m_Trailer) DetachTrailer();
    if (trailer->m_Tractor) trailer->m_Tractor->DetachTrailer();

    // Each pivot is in its own truck's space. They are stored after the detaching above, which
    // resets them.
    m_PivotTractor = pivotTractor;
    m_PivotTrailer = pivotTrailer;
    // The trailer and what it pulls take over the tractor's active state, so their lights follow
    // the tractor from the moment of coupling.
    SetActiveOnChain(trailer, m_Flags & TRUCK_ACTIVE);
    m_Trailer = trailer;
    trailer->m_Tractor = this;
    pk::RigidBody* a = CouplingBody(this, tractorFrame, &m_TractorFrame, "Tractor");
    pk::RigidBody* b = CouplingBody(trailer, trailerFrame, &m_TrailerFrame, "Trailer");

    pm::Matrix tractorWorld, trailerWorld;
    GetWorldMatrix(&tractorWorld, false);
    trailer->GetWorldMatrix(&trailerWorld, false);
    auto* ragdoll = new pk::RagdollData();
    ragdoll->SetLimits(-kHalfPi, kHalfPi, kHalfPi, -kTwistLimit, kTwistLimit);
    // Each frame is made from its own truck's axes and not from the angle between the two. The
    // joint's neutral position is therefore both trucks in line, and the twist motor pulls towards
    // that even when they are coupled at an angle.
    ragdoll->frameA = CouplingFrame(tractorWorld, a, pivotTractor);
    ragdoll->frameB = CouplingFrame(trailerWorld, b, pivotTrailer);
    pk::SpringDamperMotor motor;
    motor.spring = kTwistSpring;
    motor.damping = kTwistDamping;
    ragdoll->SetAxisMotor(pk::RagdollData::kTwist, motor);

    pk::ConstraintData* data = ragdoll;
    if (malleable) {
        // A malleable coupling starts at strength 0 and is brought up by ProcessCouplingStrength,
        // so trucks standing a little apart are drawn together instead of jerked. A plain one
        // starts with its age at the end of the ramp, which makes the ramp code return at once.
        m_CouplingAge = 0;
        data = new pk::MalleableData(ragdoll, 0.0f);
        ragdoll->RemoveReference();  // the wrapper holds it
    } else {
        m_CouplingAge = kCouplingRampSeconds;
    }
    // The reference from this allocation belongs to the tractor and is given back in
    // DetachTrailer.
    m_Coupling = new pk::Constraint(a, b, data);
    ragdoll->SetMotorActive(true);
    data->RemoveReference();  // the constraint holds it
    AddCouplingToWorld(this);
    return true;
}

// Yields what AttachTrailer needs to rebuild the coupling, with the trailer's template name and
// pose. Without a trailer the result is a default link.
void TRUCK::GetTrailerLink(TRAILER_LINK* out) const {
    *out = TRAILER_LINK();
    if (!m_Trailer) return;
    out->m_Template = m_Trailer->GetChassis()->m_AddonName;
    out->m_PivotTractor = m_PivotTractor;
    out->m_TrailerFrame = m_TrailerFrame;
    out->m_PivotTrailer = m_PivotTrailer;
    out->m_TractorFrame = m_TractorFrame;
    pm::Matrix tractorWorld, trailerWorld;
    GetWorldMatrix(&tractorWorld, false);
    m_Trailer->GetWorldMatrix(&trailerWorld, false);
    // The trailer's pose relative to the tractor: multiplied by the tractor's world matrix it
    // gives the trailer's again. Unturned, with the tractor at x = 10 and the trailer at x = 4, it
    // is a shift of -6, wherever the pair is later placed.
    out->m_Matrix = pm::MatrixMultiply(trailerWorld, pm::MatrixInverse(tractorWorld));
}

void TRUCK::ProcessCouplingStrength(float elapsed) {
    if (m_CouplingAge >= kCouplingRampSeconds) return;
    // Advanced first, so the ramp ends on full strength and not a step short
    // of it; set in or out of the world, so a coupling that ramps out there
    // still holds fully when it comes back.
    m_CouplingAge += elapsed;
    if (m_Coupling && m_Coupling->GetData()->GetType() == pk::ConstraintType::Malleable) {
        // Frame times summed in floats land a hair short of the end.
        const float s = m_CouplingAge + 1e-4f >= kCouplingRampSeconds ? 1.0f : m_CouplingAge / kCouplingRampSeconds;
        // Squared, so the pull grows gently at first: halfway through the ramp s is 0.5 and the
        // strength 0.25.
        static_cast<pk::MalleableData*>(m_Coupling->GetData())->SetStrength(s * s);
    }
}

// Ends the coupling from the tractor's side; a trailer that wants to leave has to call it on its
// m_Tractor. The detached trailer and what it pulls become inactive. The constraint leaves its
// world before the tractor gives up its reference.
void TRUCK::DetachTrailer() {
    TRUCK* trailer = m_Trailer;
    if (!trailer) return;
    trailer->m_Tractor = nullptr;
    SetActiveOnChain(trailer, false);
    if (m_Coupling) {
        if (pk::World* world = m_Coupling->GetWorld()) world->RemoveConstraint(m_Coupling);
        m_Coupling->RemoveReference();
        m_Coupling = nullptr;
    }
    m_Trailer = nullptr;
    // The largest float marks the pivots as not set.
    m_PivotTractor = m_PivotTrailer = {pm::kFloatMax, pm::kFloatMax, pm::kFloatMax};
    m_TractorFrame.clear();
    m_TrailerFrame.clear();
}

// --- pose ----------------------------------------------------------------------------------
void TRUCK::GetWorldMatrix(pm::Matrix* out, bool fromBody) const {
    // The pose comes from the physics body or from the chassis' root frame, which can differ until
    // the frames have been updated from the bodies. m_FrameOffset takes out the mesh's own root
    // transform in both cases.
    pm::Matrix base;
    if (fromBody && GetRootBody())
        base = GetRootBody()->GetTransform().ToMatrix();
    else
        base = m_Chassis->GetRootWorldMatrix();
    *out = pm::MatrixMultiply(m_FrameOffset, base);
}

// Teleports the truck with its addons and the trailers behind it, keeping their places relative to
// each other. If the tractor goes from x = 10 to x = 25 unturned, the move is +15 and a trailer at
// x = 4 ends at 19. The trailer then does the same for its own trailer, so a whole chain follows.
void TRUCK::MoveTo(const pm::Matrix& world, WHEEL_TRANSFORM_CALLBACK callback, void* context) {
    pm::Matrix current;
    GetWorldMatrix(&current, false);
    // Row vectors: the move takes the current pose to the new one.
    const pm::Matrix move = pm::MatrixMultiply(pm::MatrixInverse(current), world);
    // The trailer's new pose, taken before anything moves.
    pm::Matrix trailerWorld;
    if (m_Trailer) {
        m_Trailer->GetWorldMatrix(&trailerWorld, false);
        trailerWorld = pm::MatrixMultiply(trailerWorld, move);
    }
    ApplyTransform(move, callback, context);
    for (TRUCK_ADDON_MODEL* addon : m_Addons) addon->MoveBodies(move);
    // The wheels' tracks restart where the truck now stands.
    for (TRUCK_WHEEL_MODEL* wheel : m_WheelModels)
        if (wheel->m_Track) wheel->m_Track->Reset();
    // The whole trailer moves, addons and all, so nothing is yanked by its constraints.
    if (m_Trailer) m_Trailer->MoveTo(trailerWorld, callback, context);
}

namespace {

// The up normal of the plane y = a + b x + c z nearest the points; false when
// they do not span one (fewer than three, or all on a line).
bool FitPlaneNormal(const std::vector<pm::Vec3>& points, pm::Vec3* normal) {
    if (points.size() < 3) return false;
    // Least squares about the mean, which removes a from the equations and leaves two unknowns, b
    // and c. Example: (0,0,0), (1,1,0) and (0,0,1) give xx = zz = xy = 2/3 and xz = zy = -1/3, so
    // det = 1/3, b = 1, c = 0 and the normal is (-1,1,0) normalised.
    pm::Vec3 mean{0, 0, 0};
    for (const pm::Vec3& p : points) mean = mean + p;
    mean = mean * (1.0f / float(points.size()));
    float xx = 0, xz = 0, zz = 0, xy = 0, zy = 0;
    for (const pm::Vec3& p : points) {
        const pm::Vec3 d = p - mean;
        xx += d.x * d.x;
        xz += d.x * d.z;
        zz += d.z * d.z;
        xy += d.x * d.y;
        zy += d.z * d.y;
    }
    const float det = xx * zz - xz * xz;
    // The bound grows with the spread of the points, so the test works alike for small and large
    // wheelbases. Written as a negated comparison, it also rejects a determinant that is not a
    // number.
    if (!(det > 1e-6f * (xx + zz) * (xx + zz))) return false;
    const float b = (xy * zz - zy * xz) / det, c = (zy * xx - xy * xz) / det;
    *normal = pm::Vec3Normalize(pm::Vec3(-b, 1, -c));
    return true;
}

}  // namespace

// Computes where the truck would stand and moves nothing; the caller passes the result on. The
// pose given sets the place and heading, the ground function gives the height under a point.
// Points are measured in the present pose and carried over by one matrix, so the truck's bodies
// need not be near the new place.
pm::Matrix TRUCK::StandingPose(const pm::Matrix& at, const std::function<float(float x, float z)>& ground) const {
    // A truck turned further than this from the ground keeps its orientation: it lies as it was left.
    constexpr float kMostTilt = 0.906f;  // cos 25 degrees
    pm::Matrix current;
    GetWorldMatrix(&current, false);
    std::vector<const pk::RigidBody*> bodies(m_Chassis->m_Bodies.begin(), m_Chassis->m_Bodies.end());
    for (const TRUCK_ADDON_MODEL* addon : m_Addons) bodies.insert(bodies.end(), addon->m_Bodies.begin(), addon->m_Bodies.end());
    // Every corner of the bodies' boxes, as the truck stands now.
    std::vector<pm::Vec3> corners;
    float weight = 0, stiffness = 0;
    for (const pk::RigidBody* body : bodies) {
        weight += body->GetMass();
        pm::Vec3 mn, mx, box[8];
        // The box is taken in the body's own space and its corners turned afterwards; a box taken
        // in world space would be larger for a tilted body and hold the truck too high.
        body->GetShape()->GetAabb(pk::Transform{}, &mn, &mx);
        AABB(mn, mx).GetCorners(box);
        const pm::Matrix world = BodyTransform(body).ToMatrix();
        for (const pm::Vec3& c : box) corners.push_back(pm::Vec3TransformCoord(c, world));
    }
    for (const VEHICLE_WHEEL* w : m_Wheels)
        stiffness += w->m_ConstraintData->GetSpringStiffness(w->m_Body->GetMass(), w->m_ParentBody->GetMass());
    // The springs share the weight: each wheel stands that much nearer the
    // chassis than where it hangs free.
    const PHYSICS_WORLD* physics = PHYSICS_WORLD::GetInstance();
    const float g = physics && physics->GetWorld() ? -physics->GetWorld()->GetGravity().y : 9.8f;
    // Spring law for all wheels together: 8000 kg at 9.8 m/s2 on a total of 600000 N/m sinks by
    // about 0.13 m. Without springs there is no sag and no division by zero.
    const float sag = stiffness > 0 ? weight * g / stiffness : 0.0f;
    // Each wheel's centre so loaded, as the truck stands now.
    std::vector<pm::Vec3> wheels;
    for (const VEHICLE_WHEEL* w : m_Wheels) {
        const pk::WheelData& data = *w->m_ConstraintData;
        pk::Transform relative;
        relative.rotation = data.relative;
        // The wheel's centre in the parent body's space with the suspension at zero travel, where
        // the joint's two pivots meet.
        const pm::Vec3 free = data.pivotB - relative.Inverse().Rotate(data.pivotA);
        // The sag is limited to the travel the suspension has: with a suspensionMin of -0.1, a
        // computed sag of 0.13 counts as 0.1. A suspensionMin above zero allows none.
        const pm::Vec3 loaded = free - data.suspensionB * std::clamp(sag, 0.0f, std::max(-data.suspensionMin, 0.0f));
        wheels.push_back(BodyTransform(w->m_ParentBody).TransformPoint(loaded));
    }

    pm::Matrix pose = at;
    // Tilted to the ground under the wheels (twice: the turn moves them a little).
    for (int pass = 0; pass < 2; ++pass) {
        const pm::Matrix move = pm::MatrixMultiply(pm::MatrixInverse(current), pose);
        std::vector<pm::Vec3> bottoms, under;
        for (size_t i = 0; i < wheels.size(); ++i) {
            const pm::Vec3 p = pm::Vec3TransformCoord(wheels[i], move);
            bottoms.push_back({p.x, p.y - m_Wheels[i]->m_Radius, p.z});
            under.push_back({p.x, ground(p.x, p.z), p.z});
        }
        pm::Vec3 from, to;
        // Compares the plane through the wheels' lowest points with the plane of the ground
        // beneath them. Fewer than three wheels, wheels in a line, or more than 25 degrees between
        // the planes leave the pose as it is so far.
        if (!FitPlaneNormal(bottoms, &from) || !FitPlaneNormal(under, &to) || pm::Vec3Dot(from, to) < kMostTilt) break;
        const pm::Vec3 across = pm::Vec3Cross(from, to);
        const float sine = pm::Vec3Length(across);
        // Nearly parallel planes give a cross product too short to serve as an axis, and there is
        // nothing left to turn.
        if (sine < 1e-6f) break;
        const pm::Matrix turn = pm::MatrixRotationAxis(across, std::atan2(sine, pm::Vec3Dot(from, to)));
        // Just the three axis rows are turned, so the pose's origin stays in place. The wheels'
        // points do shift sideways, which is why the ground is sampled a second time.
        for (int row = 0; row < 3; ++row) {
            const pm::Vec3 axis = pm::Vec3TransformNormal({pose.m[row][0], pose.m[row][1], pose.m[row][2]}, turn);
            pose.m[row][0] = axis.x;
            pose.m[row][1] = axis.y;
            pose.m[row][2] = axis.z;
        }
    }
    // Then raised or lowered until the lowest wheel stands on the ground and no body is in it.
    const pm::Matrix move = pm::MatrixMultiply(pm::MatrixInverse(current), pose);
    float lift = -pm::kFloatMax;
    auto clear = [&](const pm::Vec3& now, float above) {
        const pm::Vec3 p = pm::Vec3TransformCoord(now, move);
        // The largest need wins. A wheel of radius 0.5 whose centre is 0.8 above the ground asks
        // for -0.3, that is, to be lowered; if a body corner asks for -0.1, the truck goes down by
        // just 0.1. Height changes leave x and z alone, so the ground samples stay valid.
        lift = std::max(lift, ground(p.x, p.z) + above - p.y);
    };
    for (const pm::Vec3& c : corners) clear(c, 0);
    for (size_t i = 0; i < wheels.size(); ++i) clear(wheels[i], m_Wheels[i]->m_Radius);
    // Without corners and wheels the lift was never set, and adding it would throw the pose out of
    // range.
    if (lift > -pm::kFloatMax) pose._42 += lift;
    return pose;
}

// Checks the chassis, wheel and addon bodies for positions, speeds and rotations that are not
// finite or are absurdly large. One bad body is enough for false. A trailer is not looked at and
// has to be asked itself.
bool TRUCK::HasSoundMotion() const {
    // Far beyond any level and any speed a truck reaches; a wheel spins faster than the body turns.
    constexpr float kMaxReach = 1e6f;        ///< (m)
    constexpr float kMaxSpeed = 1e3f;        ///< (m/s)
    constexpr float kMaxSpin = 1e4f;         ///< (rad/s)
    auto within = [](const pm::Vec3& v, float bound) {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && pm::Vec3Length(v) <= bound;
    };
    auto sound = [&](const pk::RigidBody* b) {
        const pm::Quat q = b->GetRotation();
        return within(b->GetPosition(), kMaxReach) && within(b->GetLinearVelocity(), kMaxSpeed) &&
               within(b->GetAngularVelocity(), kMaxSpin) && std::isfinite(q.x + q.y + q.z + q.w);
    };
    for (const pk::RigidBody* b : m_Chassis->m_Bodies)
        if (!sound(b)) return false;
    for (const VEHICLE_WHEEL* w : m_Wheels) {
        if (w->m_Body && !sound(w->m_Body.get())) return false;
        // Negated on purpose: a spin that is not a number fails the comparison and so is reported
        // as well.
        if (!(std::fabs(w->m_Spin) <= kMaxSpin)) return false;
    }
    for (const TRUCK_ADDON_MODEL* addon : m_Addons)
        for (const pk::RigidBody* b : addon->m_Bodies)
            if (!sound(b)) return false;
    return true;
}

// World space box round the chassis bodies; wheels, addons and trailer are not included. A chassis
// without bodies leaves the box in its default state.
void TRUCK::GetAabb(AABB* out) const {
    *out = AABB();
    for (pk::RigidBody* body : m_Chassis->m_Bodies) {
        pm::Vec3 mn, mx;
        body->GetShape()->GetAabb(BodyTransform(body), &mn, &mx);
        out->AddPoint(mn);
        out->AddPoint(mx);
    }
}

// Estimates the water level at the point from the levels at the wheels, the one place where the
// depth is known, and compares it with the point's height. Nearer wheels count for more.
bool TRUCK::IsSubmergedAt(const pm::Vec3& p) const {
    const size_t n = m_WheelModels.size();
    std::vector<float> surface(n, pm::kFloatMax);
    float lowest = pm::kFloatMax;
    for (size_t i = 0; i < n; ++i) {
        const TRUCK_WHEEL_MODEL* w = m_WheelModels[i];
        // The surface lies the water depth above the wheel's lowest point: centre at 10.5, radius
        // 0.5 and depth 0.3 put it at 10.3. Dry wheels keep the largest float as a marker.
        if (w->m_WaterDepth > kNoDepth)
            surface[i] = FramePosition(&w->m_Frames[0]).y - w->m_VehicleWheel->m_Radius + w->m_WaterDepth;
        lowest = std::min(lowest, surface[i]);
    }
    // No wheel is in water, so nothing on the truck counts as submerged.
    if (lowest == pm::kFloatMax) return false;
    float sum = 0, weight = 0, level = 0;
    bool near = false;
    for (size_t i = 0; i < n; ++i) {
        // A dry wheel stands in with the lowest level found, so it pulls the estimate down rather
        // than distorting it with the marker value.
        const float e = surface[i] == pm::kFloatMax ? lowest : surface[i];
        const pm::Vec3 c = FramePosition(&m_WheelModels[i]->m_Frames[0]);
        const float q = (c.x - p.x) * (c.x - p.x) + (c.z - p.z) * (c.z - p.z);
        // Close to a wheel its level is used directly. This also keeps the division by q below
        // away from zero.
        if (q < kNearWheel) {
            level = e;
            near = true;
            break;
        }
        // Weights fall with the square of the horizontal distance. Levels 1 and 2 at squared
        // distances 1 and 4 give (1 + 0.5) / (1 + 0.25) = 1.2.
        sum += e / q;
        weight += 1 / q;
    }
    if (!near) level = sum / weight;
    return level > p.y;
}

void TRUCK::SetLeftDoorOpened(bool open) {
    if (bool(m_Flags & TRUCK_LEFT_DOOR_OPEN) == open) return;
    if (open)
        m_Flags |= TRUCK_LEFT_DOOR_OPEN;
    else
        m_Flags &= ~TRUCK_LEFT_DOOR_OPEN;
    MODEL_FRAME* door = m_Chassis->FindFrame("LeftDoor");
    if (!door) return;
    // The closed pose is kept the first time the door is moved, and later poses are built from it,
    // so repeated opening adds up no angle. The rotation is the left factor and turns the door
    // about its own origin.
    if (IsUnset(m_DoorClosedMatrix)) m_DoorClosedMatrix = door->m_Local;
    door->SetLocalMatrix(open ? pm::MatrixMultiply(pm::MatrixRotationY(kDoorAngle), m_DoorClosedMatrix)
                              : m_DoorClosedMatrix);
}

// --- groups --------------------------------------------------------------------------------
void TRUCK::SetModelAttachments(const char* name, bool on) {
    // The group is switched on the chassis, the addons and the trailers behind. The head light is
    // a separate object and not part of a model's group, so it is hung on its frame or taken off
    // below.
    GetChassis()->SetAttachmentGroup(name, on);
    for (TRUCK_ADDON_MODEL* addon : m_Addons) addon->SetAttachmentGroup(name, on);
    if (m_Trailer) m_Trailer->SetModelAttachments(name, on);
    if (std::strcmp(name, "HeadLight") != 0 || !m_HeadLight) return;
    if (on)
        m_HeadLight->AttachToFrame(m_HeadLightMatrix, m_HeadLightFrame);
    else
        m_HeadLight->Detach();
}

// The flag bit records what is shown now, and models are touched just when that changes, which
// makes it cheap to call each frame. The flag must be written after the comparison.
void TRUCK::SwitchGroup(const char* name, bool wanted, uint32_t bit) {
    if (bool(m_Flags & bit) != wanted) SetModelAttachments(name, wanted);
    if (wanted)
        m_Flags |= bit;
    else
        m_Flags &= ~bit;
}

void TRUCK::ProcessLightGroups() {
    const bool active = m_Flags & TRUCK_ACTIVE;
    float accelerate, brake;
    GetPedals(&accelerate, &brake);
    SwitchGroup("Ignition", active, TRUCK_IGNITION_ON);
    // The switch and the lit state are separate bits: leaving the truck puts the light out but
    // keeps the switch, so it comes on again with the next activation.
    SwitchGroup("HeadLight", active && (m_Flags & TRUCK_HEADLIGHT_SWITCH), TRUCK_HEADLIGHT_ON);
    SwitchGroup("ReverseSignals", active && m_CurrentGear < 0, TRUCK_REVERSE_SIGNALS_ON);
    // Brake lights work whether or not the truck is driven.
    SwitchGroup("StopSignals", brake > kBrakeThreshold, TRUCK_STOP_SIGNALS_ON);
}

// --- addons --------------------------------------------------------------------------------
void TRUCK::LoadAddon(const char* parentFrame, const char* addonName, const pm::Matrix& placement) {
    // An addon is fitted at most once per name; a second request returns without touching the
    // first.
    for (const TRUCK_ADDON_MODEL* addon : m_Addons)
        if (addon->m_AddonName == addonName) return;
    // Tried again (installed anew in the garage): refused again, it is kept once.
    std::erase_if(m_RefusedAddons, [&](const TRUCK_ADDON_PLACEMENT& refused) { return refused.m_AddonName == addonName; });
    // Refused, the addon stays in the player's set-up: mended, its class brings it back.
    auto refuse = [&] { m_RefusedAddons.push_back({addonName, parentFrame ? parentFrame : "", placement}); };
    // The name comes from the player's progress; the virtual file system keeps it inside the data.
    const std::string path = std::string("classes/addons/") + addonName + ".xml";
    std::unique_ptr<pugi::xml_document> doc(LoadXmlWithTemplates(path.c_str(), true));
    if (!doc) return refuse();
    XML_CLASS_FILE classFile(path.c_str());
    const pugi::xml_node root = doc->child("TruckAddon");
    if (!root) {
        Log("Truck| Cant open XML %s : Cant locate root XML node %s", path.c_str(), "TruckAddon");
        return refuse();
    }
    TRUCK_ADDON_MODEL* chassis = GetChassis();
    // The addon needs a body to be fixed to and a frame to hang from. They are looked up
    // separately, and each falls back to the chassis' root when the named frame does not provide
    // it.
    pk::RigidBody* parentBody = chassis->FindBodyByFrame(parentFrame);
    if (!parentBody) {
        Log("Truck| Addon parent frame '%s' not found", parentFrame ? parentFrame : "");
        parentBody = chassis->GetRootBody();
    }
    MODEL_FRAME* frame = parentFrame ? chassis->FindFrame(parentFrame) : nullptr;
    if (!frame) frame = chassis->GetRootFrame();
    chassis->UpdateTransforms();
    pm::Matrix local;
    chassis->ComputeParentRelativeMatrix(&local, placement, frame);
    // FrameWorld is used because the parent frame may be one nothing uses yet, whose stored world
    // pose is out of date.
    const pm::Matrix world = pm::MatrixMultiply(local, FrameWorld(frame));
    TRUCK_ADDON_MODEL* addon = LoadTruckAddonModel(root, addonName, parentBody, world);
    if (!addon) {
        Log("Truck| Cant load truck addon '%s'", addonName);
        return refuse();  // the document goes with its holder
    }
    // Set after the last way out that refuses, so the holder still frees the document on failure;
    // from here on the addon has it.
    addon->m_Document = doc.release();
    addon->m_PlacementMatrix = placement;
    addon->AttachToFrame(local, frame);
    if (pk::World* w = GetWorld()) addon->AddToWorld(w);
    // SwitchGroup acts on changes alone, so an addon fitted to an active truck would stay dark
    // until the next switch. The groups that are on are therefore given to it here.
    if (m_Flags & TRUCK_ACTIVE) {
        float accelerate, brake;
        GetPedals(&accelerate, &brake);
        addon->SetAttachmentGroup("Ignition", true);
        if (m_Flags & TRUCK_HEADLIGHT_SWITCH) addon->SetAttachmentGroup("HeadLight", true);
        if (m_CurrentGear < 0) addon->SetAttachmentGroup("ReverseSignals", true);
        if (brake > kBrakeThreshold) addon->SetAttachmentGroup("StopSignals", true);
    }
    m_Addons.push_back(addon);
}

// The last addon takes the freed place, so the order changes and the index of the last one becomes
// invalid. A loop that removes while counting up must look at the same index again.
void TRUCK::RemoveAddon(size_t index) {
    if (index >= m_Addons.size()) return;
    delete m_Addons[index];
    m_Addons[index] = m_Addons.back();
    m_Addons.pop_back();
}

// Appends to the list without clearing it. Refused addons are included, so saving this list does
// not lose an addon whose class failed to load.
void TRUCK::GetAddons(std::vector<TRUCK_ADDON_PLACEMENT>& out) const {
    for (const TRUCK_ADDON_MODEL* addon : m_Addons) {
        TRUCK_ADDON_PLACEMENT p;
        p.m_AddonName = addon->m_AddonName;
        if (addon->m_Frame) p.m_ParentFrame = addon->m_Frame->m_Name;
        p.m_Matrix = addon->m_PlacementMatrix;
        out.push_back(p);
    }
    out.insert(out.end(), m_RefusedAddons.begin(), m_RefusedAddons.end());
}

// --- per frame -----------------------------------------------------------------------------
void TRUCK::ProcessAxles(const pm::Matrix& world) {
    for (TRUCK_AXLE_FRAME& a : m_AxleFrames) {
        if (!a.m_Usable) continue;
        if (a.m_Single < 0) {
            const VEHICLE_WHEEL* left = m_Wheels[size_t(a.m_Left)];
            const VEHICLE_WHEEL* right = m_Wheels[size_t(a.m_Right)];
            if (a.m_Frame) {
                pk::Transform tl, tr;
                // The wheels' places relative to their parent bodies hold the suspension travel
                // without the truck's own motion.
                GetRelativeTransform(left->m_Body, left->m_ParentBody, &tl);
                GetRelativeTransform(right->m_Body, right->m_ParentBody, &tr);
                const pm::Vec3 pl = tl.translation, pr = tr.translation;
                const pm::Vec3 z = Row(a.m_RestLocal, 2), x = Row(a.m_RestLocal, 0);
                // The tilt follows from the height difference over the wheels' distance along the
                // rest pose's z axis. Left at 0.4 and right at 0.6, 2 m apart, give atan2(0.2, 2),
                // about 5.7 degrees, and the frame's height below becomes 0.5. The absolute value
                // leaves the sign of the tilt to the heights.
                const float angle = std::atan2(pr.y - pl.y, std::fabs(pm::Vec3Dot(z, pr) - pm::Vec3Dot(z, pl)));
                pm::Matrix m = pm::MatrixRotationAxis(x, angle);
                m._41 = a.m_Frame->m_Local._41;
                m._42 = (pl.y + pr.y) * 0.5f;
                m._43 = a.m_Frame->m_Local._43;
                a.m_Frame->SetLocalMatrix(m);
            }
            TRUCK_WHEEL_MODEL* l = m_WheelModels[size_t(a.m_Left)];
            TRUCK_WHEEL_MODEL* r = m_WheelModels[size_t(a.m_Right)];
            // Both wheels of the pair share one direction, from left to right, read from their
            // world poses. It is set even when the axle has no frame to move.
            const pm::Vec3 d = pm::Vec3Normalize(FramePosition(&r->m_Frames[0]) - FramePosition(&l->m_Frames[0]));
            l->m_AxleDirection = r->m_AxleDirection = d;
        } else if (a.m_Frame) {
            TRUCK_WHEEL_MODEL* q = m_WheelModels[size_t(a.m_Single)];
            MODEL_FRAME* f = a.m_Frame;
            const pm::Matrix parentWorld = f->m_Parent ? f->m_Parent->m_World : pm::MatrixIdentity();
            const pm::Vec3 p = FramePosition(&q->m_Frames[0]);
            const pm::Vec3 u = Row(parentWorld, 1);
            const pm::Matrix rest = pm::MatrixMultiply(a.m_RestLocal, parentWorld);
            pm::Matrix m = a.m_RestLocal;
            // The frame slides along its parent's up axis by as much as the wheel stands above or
            // below the rest place. It starts from the rest pose each frame, so no error builds
            // up.
            m._42 += pm::Vec3Dot(u, p - Row(rest, 3));
            f->SetLocalMatrix(m);
            // The direction runs from the wheel to the point at the frame's rest x and y with z =
            // 0 in truck space.
            const pm::Vec3 c = pm::Vec3TransformCoord({a.m_RestWorld._41, a.m_RestWorld._42, 0}, world);
            const pm::Vec3 n = pm::Vec3Normalize(c - p);
            // Load and mud flatten the axle direction between 0.1 and 0.5: a load of 0.2 with
            // 0.025 of mud sums to 0.3 and gives w = 0.5. The vertical part is then cut by 0.8 *
            // 0.5, leaving 60 percent; at w = 1 it leaves 20 percent.
            const float w = Saturate((std::min(1.0f, q->m_SmoothedLoad + 4 * q->m_MudDepth) - 0.1f) / 0.4f);
            q->m_AxleDirection = pm::Vec3Normalize(n - u * (0.8f * w * pm::Vec3Dot(n, u)));
        }
    }
}

void TRUCK::ProcessShakers(float elapsed) {
    const std::vector<TRUCK_SHAKER>& shakers = m_Template->m_Shakers;
    for (size_t k = 0; k < m_ShakerFrames.size(); ++k) {
        TRUCK_SHAKER_FRAME& h = m_ShakerFrames[k];
        if (!h.m_Frame) continue;
        const TRUCK_SHAKER& shaker = shakers[k];
        const float s = m_ShakeAmount;
        // The phase runs at half the frequency with no shake and at the full one with a shake
        // amount of 1.
        h.m_Phase += shaker.MaxFrequency * elapsed * (0.5f * s + 0.5f);
        // Wrapped whole: a phase a huge amount threw far off would never come back by one wrap a frame.
        h.m_Phase = std::fmod(h.m_Phase, kPhaseWrap);
        // Below a shake amount of 0.2 nothing moves, from 0.8 on the movement is full, and 0.5
        // gives half of it.
        const float a = std::clamp((s - 0.2f) / 0.6f, 0.0f, 1.0f);
        // The term with k sets the shakers apart in phase, so parts with the same frequency do not
        // move in step.
        const float t = 16 * h.m_Phase + 5.17f * float(k);
        const pm::Vec3 angles = ComputeShakeOffset(shaker.MaxAngle * a, t);
        const pm::Vec3 offset = ComputeShakeOffset(shaker.MaxOffset * a, t);
        pm::Matrix m = pm::MatrixRotationYawPitchRoll(angles.x * kDegToRad, angles.y * kDegToRad, angles.z * kDegToRad);
        m._41 = offset.x;
        m._42 = offset.y;
        m._43 = offset.z;
        // The shake is applied on top of the kept rest pose and replaces last frame's, so the part
        // cannot drift away.
        h.m_Frame->SetLocalMatrix(pm::MatrixMultiply(m, h.m_RestLocal));
    }
}

// Averages over all wheels how deep they stand in water and mud. Water counts fully from half a
// radius, mud from a quarter. A wheel of radius 0.5 in 0.1 of water and 0.05 of mud adds 0.4 +
// 0.4; with three dry wheels beside it the result is 0.2. Both together can bring a wheel to 2.
void TRUCK::ProcessImmersion() {
    if (m_WheelModels.empty()) {
        SetImmersion(0);
        return;
    }
    float sum = 0;
    for (const TRUCK_WHEEL_MODEL* w : m_WheelModels) {
        const float r = w->m_VehicleWheel->m_Radius;
        if (w->m_WaterDepth > kNoDepth) sum += std::min(1.0f, 2 * w->m_WaterDepth / r);
        if (w->m_MudDepth > kNoDepth) sum += std::min(1.0f, 4 * w->m_MudDepth / r);
    }
    SetImmersion(sum / float(m_WheelModels.size()));
}

void TRUCK::ProcessTruck(float elapsed) {
    // Outside the physics world nothing advances, neither lights nor scripts nor the coupling
    // ramp.
    if (!GetRootBody() || !GetRootBody()->GetWorld()) return;
    pm::Matrix world;
    GetWorldMatrix(&world, false);
    // A fixed truck's axles and shaking parts keep their last pose, while lights and scripts go
    // on.
    if (!m_Fixed) {
        ProcessAxles(world);
        ProcessShakers(elapsed);
    }
    ProcessLightGroups();
    ProcessScript(elapsed);
    ProcessCouplingStrength(elapsed);
    ProcessImmersion();
}

void TRUCK::Render(const CAMERA* camera, RENDER_QUEUE* queue) {
    m_Chassis->AddToRenderQueue(camera, queue, RENDER_PASS_ZFILL);
    // Attachments that are not models, such as lights, fail the cast and are passed over.
    for (MODEL_ATTACHMENT* a : m_Chassis->m_Attachments)
        if (auto* model = dynamic_cast<MODEL*>(a)) model->AddToRenderQueue(camera, queue, RENDER_PASS_ZFILL);
}

// --- building ------------------------------------------------------------------------------
namespace {

// Wheels in template order; loaded[i] is the drivetrain index of wheel element i or -1.
void LoadWheels(TRUCK* truck, const pugi::xml_node& root, std::vector<int32_t>& loaded) {
    RESOURCES* resources = RESOURCES::GetInstance();
    RESOURCE_TEXTURE* mud = resources ? resources->GetTexture("wheel_mud_overlay__d.tga", TEXTURE_KIND_2D) : nullptr;
    RESOURCE_TEXTURE* mudNormal =
        resources ? resources->GetTexture("wheel_mud_overlay__n.tga", TEXTURE_KIND_2D) : nullptr;
    std::vector<std::string> diffGroups;
    std::vector<pugi::xml_node> nodes;
    XmlGetNodes(nodes, root, "Wheels/Wheel");
    for (const pugi::xml_node& node : nodes) {
        VEHICLE_WHEEL* wheel = nullptr;
        TRUCK_WHEEL_MODEL* model = LoadTruckWheel(truck, node, &wheel);
        if (!model) {
            // A wheel that fails still takes its place in the list, because the template's axles
            // count the wheel elements and not the wheels that loaded.
            loaded.push_back(-1);
            continue;
        }
        model->SetMudOverlayTextures(mud, mudNormal);
        // Group names are numbered by first appearance, ignoring case: "Front", "Rear", "FRONT"
        // become 0, 1, 0. A wheel without the attribute keeps its default index.
        if (XmlGetAttribute(node, "DiffGroup")) {
            size_t i = 0;
            while (i < diffGroups.size() && strcasecmp(diffGroups[i].c_str(), wheel->m_DiffGroup.c_str()) != 0) ++i;
            if (i == diffGroups.size()) diffGroups.push_back(wheel->m_DiffGroup);
            wheel->m_DiffGroupIndex = int32_t(i);
        }
        loaded.push_back(int32_t(truck->m_Wheels.size()));
        truck->m_Wheels.push_back(wheel);
        model->AttachToFrame(pm::MatrixIdentity(), truck->m_Chassis->GetRootFrame());
        // The wheel hangs from the chassis' root frame but keeps a world pose of its own, since it
        // moves with its own body and not with the chassis.
        model->m_Frames[0].m_Relative = false;
        truck->m_WheelModels.push_back(model);
    }
    if (mud) mud->Release();
    if (mudNormal) mudNormal->Release();
    truck->m_NumDiffGroups = int32_t(diffGroups.size());
    // Each wheel bears an even share of the body it hangs from.
    for (VEHICLE_WHEEL* wheel : truck->m_Wheels) {
        const auto bearing = std::count_if(truck->m_Wheels.begin(), truck->m_Wheels.end(),
                                           [&](const VEHICLE_WHEEL* w) { return w->m_ParentBody == wheel->m_ParentBody; });
        // A body of 6000 kg with six wheels gives each a load of 1000; it has to wait until all
        // wheels are loaded, or the count would be too small.
        wheel->m_Load = wheel->m_ParentBody ? wheel->m_ParentBody->GetMass() / float(bearing) : 0.0f;
    }
}

void LoadAxleFrames(TRUCK* truck, const std::vector<int32_t>& loaded) {
    const std::vector<TRUCK_AXLE>& axles = truck->m_Template->m_Axles;
    for (size_t i = 0; i < axles.size(); ++i) {
        const TRUCK_AXLE& axle = axles[i];
        TRUCK_AXLE_FRAME a;
        if (!axle.Frame.empty()) a.m_Frame = truck->m_Chassis->FindFrame(axle.Frame.c_str());
        if (a.m_Frame) {
            // Taken while the chassis still stands at the identity it was loaded with, so the
            // world pose can be read as a place in truck space. ProcessAxles relies on that.
            a.m_RestLocal = a.m_Frame->m_Local;
            a.m_RestWorld = a.m_Frame->m_World;
        }
        a.m_Left = LoadedWheel(loaded, axle.LeftWheel);
        a.m_Right = LoadedWheel(loaded, axle.RightWheel);
        a.m_Single = LoadedWheel(loaded, axle.SingleWheel);
        // An axle that names a single wheel needs just that one, any other needs both sides.
        // Unusable axles stay in the list and are skipped by ProcessAxles, which indexes the
        // wheels without checking again.
        a.m_Usable = axle.SingleWheel >= 0 ? a.m_Single >= 0 : a.m_Left >= 0 && a.m_Right >= 0;
        if (!a.m_Usable)
            Log("Truck| Axle %d of '%s' left out: its wheel did not load", int(i), truck->GetChassis()->m_AddonName.c_str());
        truck->m_AxleFrames.push_back(a);
    }
}

void LoadShakerFrames(TRUCK* truck) {
    for (const TRUCK_SHAKER& shaker : truck->m_Template->m_Shakers) {
        TRUCK_SHAKER_FRAME h;
        h.m_Frame = truck->m_Chassis->FindFrame(shaker.Frame.c_str());
        if (h.m_Frame) h.m_RestLocal = h.m_Frame->m_Local;
        // Added even when the frame is not found: ProcessShakers pairs this list with the
        // template's shakers by index and skips entries without a frame.
        truck->m_ShakerFrames.push_back(h);
    }
}

void LoadHeadLight(TRUCK* truck, const pugi::xml_node& data) {
    const pugi::xml_node node = data.child("HeadLight");
    if (truck->m_Template->IsTrailer() || !node) return;
    truck->m_HeadLight = LIGHT::Load(node);
    if (!truck->m_HeadLight) return;
    MODEL* chassis = truck->m_Chassis;
    if (const char* parent = XmlGetAttribute(node, "ParentFrame")) truck->m_HeadLightFrame = chassis->FindFrame(parent);
    // Frames nothing uses are not kept up to date: hang it on the nearest used one.
    while (truck->m_HeadLightFrame && truck->m_HeadLightFrame->m_RefCount == 0)
        truck->m_HeadLightFrame = truck->m_HeadLightFrame->m_Parent;
    if (!truck->m_HeadLightFrame) truck->m_HeadLightFrame = chassis->GetRootFrame();
    pm::Matrix transform;
    truck->m_HeadLight->GetTransform(&transform);
    // Relative to the frame chosen above, so it must come after the climb. The light is not
    // attached here; that happens when the HeadLight group is switched on.
    chassis->ComputeParentRelativeMatrix(&truck->m_HeadLightMatrix, transform, truck->m_HeadLightFrame);
    truck->m_HeadLight->m_bOwnerManaged = 1;
}

void LoadSoundSets(TRUCK* truck) {
    SOUND_SYSTEM* system = SOUND_SYSTEM::GetInstance();
    // Without a sound system the truck simply has no sound sets, and the scripts get an empty
    // table.
    if (!system) return;
    for (const TRUCK_SOUND& sound : truck->m_Template->m_Sounds) {
        auto* emitter = new SOUND_EMITTER(sound.Range);
        const pm::Matrix at = pm::MatrixTranslation(sound.Offset.x, sound.Offset.y, sound.Offset.z);
        emitter->SetTransform(at);
        emitter->AttachToFrame(at, truck->m_Chassis->GetRootFrame());
        if (SOUNDSET* set = system->CreateSoundset(sound.SoundSet, emitter)) truck->m_SoundSets.push_back({sound.Name, set});
        emitter->Release();  // the frame and the set hold their own
    }
}

}  // namespace

// Returns null when the template is not found or the chassis does not load. Wheels, axles and
// addons that fail are left out, and the truck is still made.
TRUCK* CreateTruck(LUA_VM* machine, const TRUCK_SETUP& setup) {
    const char* name = setup.m_TemplateName.c_str();
    TRUCK_TEMPLATE* t = TRUCK_TEMPLATE::Find(name);
    if (!t) {
        Log("Truck| Cant load truck : template '%s' not found", name);
        return nullptr;
    }
    XML_CLASS_FILE classFile(t->m_Path.c_str());
    TRUCK_ADDON_MODEL* chassis = LoadTruckAddonModel(t->m_Root, name, nullptr, pm::MatrixIdentity());
    if (!chassis) return nullptr;
    auto* truck = new TRUCK(chassis, t);
    std::vector<int32_t> loaded;
    // Fills the map from template wheels to loaded ones that LoadAxleFrames reads next.
    LoadWheels(truck, t->m_Root, loaded);
    LoadAxleFrames(truck, loaded);
    LoadShakerFrames(truck);
    LoadHeadLight(truck, t->m_Root.child("TruckData"));
    LoadSoundSets(truck);
    // The root frame starts out with the mesh's own root transform in it. Its inverse as the left
    // factor cancels that, so a freshly loaded chassis has the identity as its truck pose.
    if (const MODEL_FRAME* root = chassis->GetRootFrame(); root && root->m_MeshFrame)
        truck->m_FrameOffset = pm::MatrixInverse(root->m_MeshFrame->m_TransformationMatrix);
    for (const TRUCK_ADDON_PLACEMENT& p : setup.m_Addons)
        truck->LoadAddon(p.m_ParentFrame.empty() ? nullptr : p.m_ParentFrame.c_str(), p.m_AddonName.c_str(), p.m_Matrix);
    // Listed first, so natives that "InitTruck" calls with the truck find it alive.
    TRUCK::GetTrucks().push_back(truck);
    truck->Attach(machine);
    return truck;
}

}  // namespace gravik
