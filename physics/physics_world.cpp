#include "physics/physics_world.h"

#include <cstring>

#include "engine/log.h"
#include "platform/physics/physics.h"
#include "render/camera.h"

namespace gravik {

// Hands breaking and repaired events to the callback record a breakable
// constraint carries in its user data. Holds no state of its own.
class gravikConstraintListener : public pk::ConstraintListener {
public:
    void ConstraintBreakingCallback(const pk::ConstraintEvent& event) override { Forward(event); }
    void ConstraintRepairedCallback(const pk::ConstraintEvent& event) override { Forward(event); }

private:
    static void Forward(const pk::ConstraintEvent& event) {
        auto* record = reinterpret_cast<const CONSTRAINT_BREAK_CALLBACK*>(event.constraint->userData);
        if (record && record->m_Callback) record->m_Callback(event, record->m_UserValue);
    }
};

void OnPhysicsError(const char* text) {
    if (std::strstr(text, "Building MOPP code at runtime can be slow")) return;
    if (std::strstr(text, "hkpBvTreeShape::queryAabb() returned more than 256 hkpShapeKey hits")) return;
    Log("Info,Physics| Physics says %s", text);
}

PHYSICS_WORLD::PHYSICS_WORLD() {
    pk::SetErrorReport(OnPhysicsError);
    // Bullet steps on the calling thread; the flag stays for the callers that read it.
    m_Multithreaded = true;
    Log("Info,Physics| Physics initialized.");
    CreateWorld();
}

PHYSICS_WORLD::~PHYSICS_WORLD() {
    if (m_World) m_World->RemoveConstraintListener(m_ConstraintListener);
    delete m_World;
    m_World = nullptr;
    m_Filter = nullptr;
    delete m_ConstraintListener;
    m_ConstraintListener = nullptr;
    pk::SetErrorReport(nullptr);
}

void PHYSICS_WORLD::CreateWorld() {
    pk::WorldInfo info;
    info.gravity = {0, -9.8f, 0};
    info.broadPhaseHalfExtent = 500.0f;
    // A 50 kg wheel under a two-tonne chassis needs many passes: with few,
    // what the passes leave over pushes coasting trucks along and lets held
    // wheels creep. Contacts and joints get the same count.
    info.solverIterations = 20;
    info.solverTau = 0.6f;
    info.solverDamping = 1.0f;
    m_World = new pk::World(info);
    m_Filter = &m_World->GetFilter();
    m_ConstraintListener = new gravikConstraintListener();
    m_World->AddConstraintListener(m_ConstraintListener);
    Log("Info,Physics| Physics world created.");
}

int PHYSICS_WORLD::Step(float frameTime) {
    m_World->SetFrameTimeMarker(frameTime);
    m_World->AdvanceTime();
    int steps = 0;
    while (!m_World->IsSimulationAtMarker()) {
        m_World->StepDeltaTime(kStep);
        ++steps;
    }
    // Display time is the frame's time, between the last two steps.
    m_World->AdvanceTime();
    return steps;
}

void PHYSICS_WORLD::CastRay(const pm::Vec3& start, PHYSICS_RAY_HIT* hit, const pm::Vec3& end, uint32_t filterInfo,
                    int32_t requiredKey) const {
    pk::RayHit h;
    m_World->CastRay(start, end, filterInfo, requiredKey, &h);
    hit->m_Normal = h.normal;
    hit->m_HitFraction = h.hitFraction;
    hit->m_ShapeKey = h.shapeKey;
    for (int i = 0; i < 8; ++i) hit->m_ShapeKeys[i] = h.shapeKeyPath[i];
    hit->m_ShapeKeyIndex = h.shapeKeyIndex;
    hit->m_RootCollidable = h.body;
}

pk::MeshShape* PHYSICS_WORLD::CreateMeshShape(const uint8_t* mopp, size_t moppSize, const uint16_t* indices, int triangleCount,
                                      const float* vertices, int vertexCount, float extrusion) {
    return pk::CreateMeshShape(mopp, moppSize, indices, triangleCount, vertices, vertexCount, extrusion);
}

void PHYSICS_WORLD::SendCameraToDebugger(const CAMERA& camera) {
    DEBUG_CAMERA& d = m_DebugCamera;
    d.m_From = camera.GetEye();
    const pm::Matrix& v = camera.m_View;
    d.m_To = d.m_From + pm::Vec3{v._13, v._23, v._33};
    d.m_Up = {v._12, v._22, v._32};
    d.m_Near = camera.m_Near;
    d.m_Far = camera.m_Far;
    d.m_FieldOfView = camera.m_FieldOfView * 45.0f;
}

void GetRelativeTransform(const pk::RigidBody* a, const pk::RigidBody* b, pk::Transform* out) {
    *out = pk::GetRelativeTransform(a, b);
}

}  // namespace gravik
