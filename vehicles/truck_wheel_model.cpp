/*
 * Poses a truck's wheel from its physics body and keeps the tyre's slowly changing state: squash,
 * mud, wetness and the track on the ground. LoadTruckWheel joins a VEHICLE_WHEEL to its model.
 * Process then sets the pose, casts a ray at the ground and runs the squash, mud and track steps,
 * in that order, because later steps use the world matrix, m_Ground and m_ContactLoad left by
 * earlier ones. AddMudCoef and SetWater bring in mud and water from outside, and PushWheelTable
 * copies the state into a script table. A shared list of live wheels leads from a draw's user
 * value back to the model.
 */
#include "vehicles/truck_wheel_model.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/mathutil.h"
#include "engine/resources.h"
#include "engine/xml.h"
#include "water/wheel_track.h"
#include "game/collision_layers.h"
#include "physics/physics_model.h"
#include "platform/physics/physics.h"
#include "render/material.h"
#include "scripting/lua_vm.h"
#include "vehicles/truck.h"
#include "vehicles/vehicle_wheel.h"

namespace gravik {

namespace {

// The contact-flag bits a frame starts without: terrain contact handled, terrain contacts ignored.
constexpr uint16_t kFrameContactFlags = 0x3;
constexpr float kMaxMudCoef = 4;
constexpr float kDryWetness = 0.0001f;
// The wet look: what a soaked tyre tends to.
constexpr float kWetGrey = 0.4f;
constexpr float kWetGlossiness = 32;
constexpr float kWetSpecularity = 4;
constexpr float kWetReflection = 1.2f;

pk::Transform BodyTransform(const pk::RigidBody* body) {
    return body->GetWorld() ? body->GetApproxTransform() : body->GetTransform();
}

pm::Vec3 Row(const pm::Matrix& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }

// Live wheel models by user value - 1: a draw's user value is 32 bits, too
// small for the model's address, so the material finds its wheel here.
std::vector<TRUCK_WHEEL_MODEL*>& LiveWheels() {
    static std::vector<TRUCK_WHEEL_MODEL*> wheels;
    return wheels;
}

// Takes the first empty slot or adds one, and returns the index plus one so that 0 can mean no
// wheel. With slots 0 and 1 taken and slot 2 empty, the new wheel gets 3.
uint32_t RegisterWheel(TRUCK_WHEEL_MODEL* wheel) {
    std::vector<TRUCK_WHEEL_MODEL*>& live = LiveWheels();
    auto it = std::find(live.begin(), live.end(), nullptr);
    if (it == live.end()) it = live.insert(live.end(), nullptr);
    *it = wheel;
    return uint32_t(it - live.begin()) + 1;
}

// The wet copy of a material: darker or lighter towards grey, glossier.
void BlendWetMaterial(MODEL_MATERIAL* source, MODEL_MATERIAL** copySlot, void* user) {
    MODEL_MATERIAL* copy = *copySlot;
    if (!source || !copy) return;
    const float w = *static_cast<const float*>(user);
    const pm::Color wet{kWetGrey, kWetGrey, kWetGrey, 1};
    // Blending starts from the source and not from the copy, so repeated frames do not pile up. At
    // a wetness of 0.5, a red of 0.8 becomes 0.6 and a glossiness of 16 becomes 24.
    const pm::Color s = source->m_BaseColor;
    const pm::Color color{s.r + w * (wet.r - s.r), s.g + w * (wet.g - s.g), s.b + w * (wet.b - s.b),
                          s.a + w * (wet.a - s.a)};
    const float glossiness = (1 - w) * source->m_Glossiness + kWetGlossiness * w;
    const float specularity = (1 - w) * source->m_Specularity + kWetSpecularity * w;
    const float reflection = (1 - w) * source->m_ReflMultiplier + kWetReflection * w;
    // The comparisons need the copy's old values, so they must come before the assignments below.
    // A wheel whose look has not changed then keeps its parameter blocks.
    const bool shading = glossiness != copy->m_Glossiness || specularity != copy->m_Specularity;
    // The colour is recorded in the parameter blocks as well, so any change drops them.
    const bool changed = shading || reflection != copy->m_ReflMultiplier || color.r != copy->m_BaseColor.r ||
                         color.g != copy->m_BaseColor.g || color.b != copy->m_BaseColor.b ||
                         color.a != copy->m_BaseColor.a;
    copy->m_BaseColor = color;
    copy->m_Glossiness = glossiness;
    copy->m_Specularity = specularity;
    copy->m_ReflMultiplier = reflection;
    if (shading) copy->UpdateFlags();
    if (changed) BASE_MATERIAL::ReleaseParameterBlocks(copy);
}

}  // namespace

TRUCK_WHEEL_MODEL::TRUCK_WHEEL_MODEL(XMESH* mesh, TRUCK* truck) : MODEL("TruckWheel", mesh), m_Truck(truck) {
    m_UserData = RegisterWheel(this);
}

TRUCK_WHEEL_MODEL::~TRUCK_WHEEL_MODEL() {
    delete m_VehicleWheel;
    if (m_Track) {
        // The track leaves the system before it is deleted, so the system is not left holding a
        // dead pointer.
        if (WHEELTRACK_SYSTEM* tracks = WHEELTRACK_SYSTEM::GetInstance()) tracks->RemoveTrack(m_Track);
        delete m_Track;
    }
    SetMudOverlayTextures(nullptr, nullptr);
    std::vector<TRUCK_WHEEL_MODEL*>& live = LiveWheels();
    // The slot is emptied, not erased, because erasing would shift the indices that other wheels
    // use as their values. Only empty slots at the end are then trimmed.
    if (m_UserData > 0 && m_UserData <= live.size() && live[m_UserData - 1] == this) live[m_UserData - 1] = nullptr;
    while (!live.empty() && !live.back()) live.pop_back();
}

TRUCK_WHEEL_MODEL* TRUCK_WHEEL_MODEL::FromUserValue(uint32_t value) {
    const std::vector<TRUCK_WHEEL_MODEL*>& live = LiveWheels();
    // A value of 0, one past the end or one with an emptied slot gives null. Values should not be
    // kept beyond a wheel's life, since a later wheel can take over the slot.
    return value > 0 && value <= live.size() ? live[value - 1] : nullptr;
}

// --- what the substance code sees ----------------------------------------------------------
void TRUCK_WHEEL_MODEL::AddRef() {
    // The wheel has no count of its own; a reference to it holds the whole truck.
    if (m_Truck) m_Truck->REFERENCED_OBJECT::AddRef();
}

void TRUCK_WHEEL_MODEL::Release() {
    if (m_Truck) m_Truck->REFERENCED_OBJECT::Release();
}

void TRUCK_WHEEL_MODEL::AddMudCoef(float amount) {
    // The result stays within 0 to 4: adding 0.5 to 3.8 gives 4, and a negative amount takes mud
    // off down to 0.
    m_MudCoef = std::clamp(m_MudCoef + amount, 0.0f, kMaxMudCoef);
}

void TRUCK_WHEEL_MODEL::SetWater(float depth, const pm::Vec3& velocity) {
    m_WaterDepth = depth;
    m_WaterVelocity = velocity;
}

// --- pose and script table -----------------------------------------------------------------
void TRUCK_WHEEL_MODEL::SetMudOverlayTextures(RESOURCE_TEXTURE* texture, RESOURCE_TEXTURE* normalTexture) {
    // The new textures gain their references before the old ones lose theirs, so setting the same
    // texture again cannot drop its last reference on the way.
    if (texture) texture->AddRef();
    if (normalTexture) normalTexture->AddRef();
    if (m_MudOverlayTexture) m_MudOverlayTexture->Release();
    if (m_MudOverlayNormalTexture) m_MudOverlayNormalTexture->Release();
    m_MudOverlayTexture = texture;
    m_MudOverlayNormalTexture = normalTexture;
}

void TRUCK_WHEEL_MODEL::UpdateFrameFromBody() {
    if (!m_VehicleWheel || !m_VehicleWheel->m_Body) return;
    pm::Matrix m = BodyTransform(m_VehicleWheel->m_Body).ToMatrix();
    // An x of kFloatMax means that no axle direction is set, and the body's own rotation is used
    // as it is.
    if (m_AxleDirection.x != pm::kFloatMax) {
        const pm::Vec3 y = Row(m, 1), z = Row(m, 2);
        pm::Vec3 a = m_AxleDirection;
        // The axle direction is turned to the same side as the wheel's z row, so the correction
        // below does not depend on which way it was given.
        if (pm::Vec3Dot(z, a) < 0) a = a * -1.0f;
        const pm::Vec3 u = BodyTransform(m_VehicleWheel->m_ParentBody).Rotate({0, 1, 0});
        // For a unit axle direction this is the part of the parent body's up vector at right
        // angles to it, scaled to length 1. The next line tilts z along it by as much as the axle
        // leans up: a level z and a lean of 0.1 give a z rising by about 0.1.
        const pm::Vec3 n = pm::Vec3Normalize(pm::Vec3Cross(pm::Vec3Cross(a, u), a));
        const pm::Vec3 z2 = pm::Vec3Normalize(z + n * pm::Vec3Dot(u, a));
        // The body's y row carries the rolling angle, so building x and y from it keeps the
        // wheel's spin. The cross products make the rows perpendicular again, which ProcessSquash
        // relies on.
        const pm::Vec3 x2 = pm::Vec3Normalize(pm::Vec3Cross(y, z2));
        const pm::Vec3 y2 = pm::Vec3Normalize(pm::Vec3Cross(z2, x2));
        m._11 = x2.x, m._12 = x2.y, m._13 = x2.z;
        m._21 = y2.x, m._22 = y2.y, m._23 = y2.z;
        m._31 = z2.x, m._32 = z2.y, m._33 = z2.z;
    }
    SetRootWorldMatrix(m);
    UpdateTransforms();
}

void TRUCK_WHEEL_MODEL::PushWheelTable(LUA_VM* vm) {
    if (m_ScriptRef == -1 || !vm || !m_VehicleWheel) return;
    const int t = vm->PushRegistryRef(m_ScriptRef);
    const VEHICLE_WHEEL* w = m_VehicleWheel;
    float linVel = 0, angVel = 0;
    const pm::Vec3 axle = VEHICLE_WHEEL::GetAxle(w, &angVel);
    const pm::Vec3 dir = VEHICLE_WHEEL::GetDirection(w, &linVel);
    vm->SetTableVec3("wheelOrg", t, Row(m_Frames[0].m_World, 3));
    vm->SetTableVec3("wheelAxle", t, axle);
    vm->SetTableVec3("wheelDir", t, dir);
    vm->SetTableVec3("wheelSusp", t, BodyTransform(w->m_ParentBody).Rotate({0, 1, 0}));
    vm->SetTableNumber("wheelRadius", t, w->m_Radius);
    vm->SetTableNumber("wheelWidth", t, w->m_Width);
    vm->SetTableNumber("linVel", t, linVel);
    vm->SetTableNumber("angVel", t, angVel);
    vm->SetTableVec3("linVelVector", t, w->m_Body->GetLinearVelocity());
    vm->SetTableNumber("suspStressFactor", t, VEHICLE_WHEEL::GetSuspensionStress(w));
    vm->SetTableNumber("waterDepth", t, m_WaterDepth);
    vm->SetTableNumber("wetnessCoef", t, m_Wetness);
    vm->SetTableVec3("waterVelVector", t, m_WaterVelocity);
    vm->SetTableBool("isRightSided", t, w->m_Side);
    vm->SetTableNumber("mudDepth", t, m_MudDepth);
    vm->SetTableNumber("mudCoef", t, m_MudCoef);
    vm->SetTableNumber("dustCoef", t, m_Ground.m_DustCoef);
    // The same table is filled again on each call, so a ground without debris must clear the field
    // or scripts would still see the former type.
    if (m_Ground.m_DebrisType)
        vm->SetDebrisTypeField(t, m_Ground.m_DebrisType);
    else
        vm->ClearDebrisTypeField(t);
    // The key says friction, but the value is the contact load that ProcessSquash stored.
    vm->SetTableNumber("contactFriction", t, m_ContactLoad);
    vm->Pop(1);
}

bool TRUCK_WHEEL_MODEL::IsInWorld() const {
    return m_VehicleWheel && m_VehicleWheel->m_Body && m_VehicleWheel->m_Body->GetWorld();
}

void TRUCK_WHEEL_MODEL::AddToScene(SCENE* scene) {
    // The pose is brought up to date first, so the model does not enter the scene at an old place.
    UpdateFrameFromBody();
    MODEL::AddToScene(scene);
}

// --- per frame -----------------------------------------------------------------------------
void TRUCK_WHEEL_MODEL::Process(float elapsed) {
    if (!m_VehicleWheel) return;
    // The terrain deforms the ground under a wheel at most once between two frames.
    m_VehicleWheel->m_ContactFlags &= uint16_t(~kFrameContactFlags);
    if (!m_VehicleWheel->m_Body->GetWorld()) return;
    UpdateFrameFromBody();
    // A fixed truck's wheels still follow their bodies, but their ground, squash, mud and track
    // state stays as it was.
    if (m_Truck && m_Truck->m_Fixed) return;
    m_Ground = RaycastGround(m_VehicleWheel->m_Body, m_VehicleWheel->m_Radius);
    ProcessSquash();
    ProcessMudAndWater(elapsed);
    ProcessTrack();
}

void TRUCK_WHEEL_MODEL::ProcessSquash() {
    pm::Vec3 contact;
    m_ContactLoad = VEHICLE_WHEEL::GetContactPoint(m_VehicleWheel, &contact);
    // Each frame moves the value 2% of the way: after a jump in load from 0 to 1 it reads 0.02
    // after one frame and about 0.64 after fifty.
    m_SmoothedLoad = 0.02f * m_ContactLoad + 0.98f * m_SmoothedLoad;
    const pm::Matrix& world = m_Frames[0].m_World;
    m_ContactOffset = (contact - Row(world, 3)) * 0.1f + m_ContactOffset * 0.9f;
    // The root matrix is a pure rotation and translation: its inverse turn is the transpose.
    m_ContactLocal = {pm::Vec3Dot(m_ContactOffset, Row(world, 0)), pm::Vec3Dot(m_ContactOffset, Row(world, 1)),
                      pm::Vec3Dot(m_ContactOffset, Row(world, 2))};
    // The gap is how far the smoothed contact lies inside the tyre, measured in the wheel's plane
    // without the part along the axle. With radius 0.5, contact distance 0.45, load 1 and the
    // contact 0.45 below the centre, press is 0.09 and below is 0.9. Their product 0.081 is capped
    // at 0.07, and m_Squash rises from 0 to 0.007 in the first frame.
    const float radius = m_VehicleWheel->m_Radius;
    const float gap =
        std::max(0.0f, radius - std::sqrt(m_ContactLocal.x * m_ContactLocal.x + m_ContactLocal.y * m_ContactLocal.y));
    const float press = (gap + 0.04f) * m_ContactLoad;
    const float below = std::clamp(-2 * m_ContactOffset.y, 0.0f, 1.0f);  // contacts above the centre squash nothing
    const float squash = std::min(below * press, 0.14f * radius);
    m_Squash = 0.1f * squash + 0.9f * m_Squash;
}

void TRUCK_WHEEL_MODEL::ProcessMudAndWater(float elapsed) {
    // Speed drives both the shedding of mud and the soaking below. At 10 m/s, a frame of 0.02 s
    // takes 0.016 off the mud coefficient.
    const float speed = pm::Vec3Length(m_VehicleWheel->m_Body->GetLinearVelocity());
    // Out of the mud, rolling throws the mud off the tyre.
    if (m_MudDepth < 0.01f) m_MudCoef = std::max(0.0f, m_MudCoef - speed * elapsed * 0.08f);
    m_MudDepth = std::max(0.0f, m_MudDepth - FrameTimeScale(0.02f, elapsed));
    ProcessWetLook();
    // Water half a unit deep or more soaks the tyre fully; a depth of 0.25 leads to a wetness of
    // 0.5.
    const float soaked = std::clamp(2 * m_WaterDepth, 0.0f, 1.0f);
    if (m_Wetness < soaked) {
        // Rolling spreads the water round the tyre: at speed 10 a frame closes a fifth of the
        // difference, and a standing wheel gets no wetter. Drying in the other branch goes on at
        // any speed.
        const float k = Saturate(0.02f * speed);
        m_Wetness = (1 - k) * m_Wetness + k * soaked;
    } else {
        m_Wetness = 0.995f * m_Wetness + 0.005f * soaked;
    }
    m_WaterDepth = std::max(0.0f, m_WaterDepth - FrameTimeScale(0.04f, elapsed));
}

void TRUCK_WHEEL_MODEL::ProcessWetLook() {
    // Drying only ever takes a share of what is left, so it nears zero without a clean end; the
    // threshold is what brings the shared materials back. While wet, the wheel needs copies of its
    // own, as the blend writes into them.
    if (m_Wetness > kDryWetness) {
        SetUniqueMaterials(true);
        ForEachMaterial(BlendWetMaterial, &m_Wetness);
    } else {
        SetUniqueMaterials(false);
    }
}

void TRUCK_WHEEL_MODEL::ProcessTrack() {
    WHEEL_TRACK_POINT& track = m_TrackPoint;
    const pm::Matrix& world = m_Frames[0].m_World;
    track.m_Point = Row(world, 3) - pm::Vec3{0, m_VehicleWheel->m_Radius, 0};
    track.m_Normal = m_Ground.m_Normal;
    float intensity = 0;
    const float d = m_Ground.m_Distance;
    // A distance of kFloatMax means the ray found no ground; the intensity then stays 0 and so
    // does the track's alpha.
    if (d != pm::kFloatMax) {
        // Fades out between 5 and 10 cm above the ground.
        const float lift = std::clamp((d - 0.05f) / 0.05f, 0.0f, 1.0f);
        track.m_Point.y -= d;
        // At 0.075 above the ground the lift is 0.5, which halves the track.
        intensity = m_Ground.m_TrackIntensity * (1 - lift);
    }
    track.m_Alpha = std::min(1.0f, m_ContactLoad * intensity);
    if (m_Track) m_Track->Update(track.m_Point, track.m_Normal, track.m_Alpha);
}

// --- loading -------------------------------------------------------------------------------
TRUCK_WHEEL_MODEL* LoadTruckWheel(TRUCK* truck, const pugi::xml_node& node, VEHICLE_WHEEL** out) {
    VEHICLE_WHEEL* wheel = LoadVehicleWheel(node, truck->m_Chassis);
    if (!wheel) return nullptr;
    RESOURCES* resources = RESOURCES::GetInstance();
    const std::string path = std::string("trucks/") + XmlReadString(node, "Mesh", "", true);
    XMESH* mesh = resources ? resources->GetMesh(path.c_str(), "Wheel", false) : nullptr;
    if (!mesh) {
        delete wheel;
        return nullptr;
    }
    auto* model = new TRUCK_WHEEL_MODEL(mesh, truck);
    // From here the model owns the wheel and its destructor deletes it; the failure path above had
    // to do so itself. The pointer given through out is only borrowed, and is left unset when
    // loading fails.
    model->m_VehicleWheel = wheel;
    if (WHEELTRACK_SYSTEM* tracks = WHEELTRACK_SYSTEM::GetInstance()) {
        model->m_Track = new WHEEL_TRACK;
        tracks->AddTrack(XmlReadString(node, "TrackTexture", "", false), wheel->m_Width, model->m_Track);
    }
    *out = wheel;
    return model;
}

}  // namespace gravik
