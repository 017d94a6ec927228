#include "physics/debris_generator.h"

#include <bit>
#include <cmath>

#include "engine/lock.h"
#include "physics/physics_world.h"
#include "platform/app/app.h"

namespace gravik {

namespace {

constexpr float kCooldown = 1.0f;  ///< (s) between two events of one body

}  // namespace

DEBRIS_QUEUE::~DEBRIS_QUEUE() {
    for (DEBRIS_TYPE& type : m_Types)
        for (pk::RigidBody* body : type.queuedBodies) body->RemoveReference();
}

std::vector<pk::RigidBody*> DEBRIS_QUEUE::TakeQueued(size_t type) {
    CRITICAL_SECTION_LOCK lock(&m_Lock);
    std::vector<pk::RigidBody*> out;
    if (type < m_Types.size()) out.swap(m_Types[type].queuedBodies);
    return out;
}

gravikDebrisGenerator::gravikDebrisGenerator(pk::RigidBody* body, int32_t debrisType, DEBRIS_QUEUE* queue)
    : m_DebrisType(debrisType), m_Body(body), m_Queue(queue) {
    m_Body->AddReference();
}

gravikDebrisGenerator::~gravikDebrisGenerator() { m_Body->RemoveReference(); }

double gravikDebrisGenerator::Now() const { return m_Queue->m_Clock ? m_Queue->m_Clock() : papp::GetTime(); }

void gravikDebrisGenerator::ApplyAction(const pk::StepInfo&) {
    // The time is kept as a float: both sides of the cooldown are compared in it.
    const float now = float(Now());
    // Only this body's own generator writes its time, so it is read before the lock.
    if (m_Body->HasProperty(PROPERTY_DEBRIS_TIME)) {
        const float last = std::bit_cast<float>(uint32_t(m_Body->GetProperty(PROPERTY_DEBRIS_TIME)));
        if (now - last < kCooldown) return;
    }
    CRITICAL_SECTION_LOCK lock(&m_Queue->m_Lock);
    if (m_DebrisType < 0 || size_t(m_DebrisType) >= m_Queue->m_Types.size()) return;
    DEBRIS_TYPE& type = m_Queue->m_Types[size_t(m_DebrisType)];
    if (pm::Vec3Length(m_Body->GetLinearVelocity()) < type.minVelocity) return;
    m_Body->AddReference();
    m_Body->AddProperty(PROPERTY_DEBRIS_TIME, std::bit_cast<uint32_t>(now));
    type.queuedBodies.push_back(m_Body);
}

// The world takes the action out with its body.
void gravikDebrisGenerator::GetEntities(std::vector<pk::RigidBody*>& out) { out.push_back(m_Body); }

bool AttachDebrisGenerator(DEBRIS_QUEUE& queue, pk::RigidBody* body) {
    if (!body || !body->HasProperty(PROPERTY_DEBRIS_TYPE) || !body->GetWorld()) return false;
    const uint64_t type = body->GetProperty(PROPERTY_DEBRIS_TYPE);
    if (type >= queue.m_Types.size()) return false;
    // The time is made here, long past, so that the step only ever overwrites
    // it: a first add there could move the body's property list while the
    // impact logic reads it under another lock.
    if (!body->HasProperty(PROPERTY_DEBRIS_TIME)) body->AddProperty(PROPERTY_DEBRIS_TIME, std::bit_cast<uint32_t>(-INFINITY));
    auto* generator = new gravikDebrisGenerator(body, int32_t(type), &queue);
    body->GetWorld()->AddAction(generator);
    generator->RemoveReference();
    return true;
}

}  // namespace gravik
