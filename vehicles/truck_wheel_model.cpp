#include "vehicles/truck_wheel_model.h"

#include <pugixml.hpp>

#include <string>

#include "engine/resources.h"
#include "engine/xml.h"
#include "physics/physics_model.h"
#include "platform/physics/physics.h"
#include "scripting/lua_vm.h"
#include "vehicles/truck.h"
#include "vehicles/vehicle_wheel.h"

namespace gravik {

namespace {

// The contact-flag bits a frame starts without: terrain contact handled, terrain contacts ignored.
constexpr uint16_t kFrameContactFlags = 0x3;

pk::Transform BodyTransform(const pk::RigidBody* body) {
    return body->GetWorld() ? body->GetApproxTransform() : body->GetTransform();
}

}  // namespace

TRUCK_WHEEL_MODEL::TRUCK_WHEEL_MODEL(XMESH* mesh, TRUCK* truck) : MODEL("TruckWheel", mesh), m_Truck(truck) {}

TRUCK_WHEEL_MODEL::~TRUCK_WHEEL_MODEL() {
    delete m_VehicleWheel;
    SetMudOverlayTextures(nullptr, nullptr);
}

void TRUCK_WHEEL_MODEL::SetMudOverlayTextures(RESOURCE_TEXTURE* texture, RESOURCE_TEXTURE* normalTexture) {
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
    if (m_AxleDirection.x != pm::kFloatMax) {
        const pm::Vec3 y{m._21, m._22, m._23}, z{m._31, m._32, m._33};
        pm::Vec3 a = m_AxleDirection;
        if (pm::Vec3Dot(z, a) < 0) a = a * -1.0f;
        const pm::Vec3 u = BodyTransform(m_VehicleWheel->m_ParentBody).Rotate({0, 1, 0});
        const pm::Vec3 n = pm::Vec3Normalize(pm::Vec3Cross(pm::Vec3Cross(a, u), a));
        const pm::Vec3 z2 = pm::Vec3Normalize(z + n * pm::Vec3Dot(u, a));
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
    vm->SetTableVec3("wheelOrg", t, {m_Frames[0].m_World._41, m_Frames[0].m_World._42, m_Frames[0].m_World._43});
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
    if (m_Ground.m_DebrisType)
        vm->SetDebrisTypeField(t, m_Ground.m_DebrisType);
    else
        vm->ClearDebrisTypeField(t);
    vm->SetTableNumber("contactFriction", t, m_ContactLoad);
    vm->Pop(1);
}

void TRUCK_WHEEL_MODEL::AddToScene(SCENE* scene) {
    UpdateFrameFromBody();
    MODEL::AddToScene(scene);
}

void TRUCK_WHEEL_MODEL::Process(float) {
    if (!m_VehicleWheel) return;
    m_VehicleWheel->m_ContactFlags &= uint16_t(~kFrameContactFlags);
    if (!m_VehicleWheel->m_Body->GetWorld()) return;
    UpdateFrameFromBody();
    PushWheelTable(m_Truck->GetVM());
}

TRUCK_WHEEL_MODEL* LoadTruckWheel(TRUCK* truck, const pugi::xml_node& node, VEHICLE_WHEEL** out) {
    VEHICLE_WHEEL* wheel = LoadVehicleWheel(node, truck->m_Chassis);
    if (!wheel) return nullptr;
    RESOURCES* resources = RESOURCES::GetInstance();
    const std::string path = std::string("trucks/") + XmlReadString(node, "Mesh", "", true);
    XMESH* mesh = resources ? resources->GetMesh(path.c_str(), nullptr, false) : nullptr;
    if (!mesh) {
        delete wheel;
        return nullptr;
    }
    auto* model = new TRUCK_WHEEL_MODEL(mesh, truck);
    model->m_VehicleWheel = wheel;
    *out = wheel;
    return model;
}

}  // namespace gravik
