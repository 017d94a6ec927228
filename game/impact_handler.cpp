#include "game/impact_handler.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

#include "engine/lock.h"
#include "engine/log.h"
#include "physics/physics_world.h"
#include "platform/physics/physics.h"

namespace gravik {

namespace {

constexpr float kStrengthDecay = 0.6f;  // remembered strength lost per second
constexpr float kStrengthGain = 1.5f;   // remembered strength per unit of impact speed

uint64_t FloatProperty(float f) { return std::bit_cast<uint32_t>(f); }
float PropertyFloat(uint64_t v) { return std::bit_cast<float>(uint32_t(v)); }

}  // namespace

QUAGMOR_IMPACT_HANDLER::QUAGMOR_IMPACT_HANDLER() { pos::InitializeCriticalSection(&m_Lock); }

QUAGMOR_IMPACT_HANDLER::~QUAGMOR_IMPACT_HANDLER() { DestroyCriticalSection(&m_Lock); }

float QUAGMOR_IMPACT_HANDLER::Now() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
}

bool QUAGMOR_IMPACT_HANDLER::SetBodyImpactType(pk::RigidBody* body, const char* name) {
    CRITICAL_SECTION_LOCK lock(&m_Lock);
    for (size_t i = 0; i < m_Types.size(); ++i) {
        if (m_Types[i].m_Name != name) continue;
        body->AddProperty(PROPERTY_IMPACT_TYPE, i);
        return true;
    }
    Log("Quagmor| Impact type %s not found", name);
    return false;
}

void QUAGMOR_IMPACT_HANDLER::OnContact(pk::RigidBody* body, const pk::ContactPointEvent& event) {
    if (!body->HasProperty(PROPERTY_IMPACT_TYPE)) return;
    const uint64_t index = body->GetProperty(PROPERTY_IMPACT_TYPE);
    CRITICAL_SECTION_LOCK lock(&m_Lock);
    if (index >= m_Types.size()) return;
    IMPACT_TYPE& type = m_Types[size_t(index)];
    if (type.m_Events.size() >= kMaxEvents) return;
    pk::RigidBody* other = event.bodies[0] == body ? event.bodies[1] : event.bodies[0];
    const float firstMass = event.bodies[0]->GetMass();
    if (firstMass > 0 && firstMass < type.m_MinMass) return;
    if (other && other->HasProperty(PROPERTY_IMPACT_TYPE) &&
        VectorContains(type.m_IgnoredTypes, int32_t(other->GetProperty(PROPERTY_IMPACT_TYPE))))
        return;
    const float speed = std::fabs(event.separatingVelocity);
    if (!(speed > type.m_MinVelocity)) return;
    const float now = Now();
    float strength = 0;
    if (body->HasProperty(PROPERTY_IMPACT_TIME))
        strength = std::max(0.0f, PropertyFloat(body->GetProperty(PROPERTY_IMPACT_STRENGTH)) -
                                      (now - PropertyFloat(body->GetProperty(PROPERTY_IMPACT_TIME))) * kStrengthDecay);
    if (!(speed > strength)) return;
    body->AddProperty(PROPERTY_IMPACT_TIME, FloatProperty(now));
    body->AddProperty(PROPERTY_IMPACT_STRENGTH, FloatProperty(std::max(strength, kStrengthGain * speed)));
    type.m_Events.push_back({event.position, event.normal, speed, 1.0f});
}

}  // namespace gravik
