#include "mud/substance_action.h"

#include <pugixml.hpp>

#include "engine/object.h"
#include "engine/xml.h"
#include "physics/havok.h"
#include "vehicles/truck_wheel_model.h"

namespace gravik {

// The contact bookkeeping the mud pool relies on. Finding the contacts and
// pushing them is the action's own step.

gravikSubstanceAction::gravikSubstanceAction(SubstanceQueryCallback callback, void* user, int32_t substanceBit,
                                             int32_t exclusionMask)
    : m_Callback(callback), m_User(user), m_SubstanceBit(substanceBit), m_ExclusionMask(exclusionMask) {}

gravikSubstanceAction::~gravikSubstanceAction() { ClearContacts(); }

void gravikSubstanceAction::Update(pk::World*, const AABB&) {
    if (pk::World* world = GetWorld()) world->RemoveAction(this);
    ClearContacts();
}

void gravikSubstanceAction::ClearContacts() {
    const uint64_t bit = uint64_t(m_SubstanceBit);
    auto clearBit = [bit](pk::RigidBody* body) {
        const uint64_t mask = body->GetProperty(PROPERTY_SUBSTANCE_MASK, 0);
        if (mask & bit) body->AddProperty(PROPERTY_SUBSTANCE_MASK, mask & ~bit);
    };
    for (SUBSTANCE_BODY_CONTACT& c : bodyContacts)
        if (c.body) {
            clearBit(c.body);
            c.body->RemoveReference();
        }
    for (SUBSTANCE_WHEEL_CONTACT& c : wheelContacts) {
        if (c.body) {
            clearBit(c.body);
            c.body->RemoveReference();
        }
        if (c.wheel) c.wheel->Release();
    }
    bodyContacts.clear();
    wheelContacts.clear();
}

void gravikSubstanceAction::AddPhantom(pk::Phantom* phantom) {
    if (phantom && !VectorContains(phantoms, phantom)) phantoms.push_back(phantom);
}

void gravikSubstanceAction::RemovePhantom(pk::Phantom* phantom) { VectorRemoveSwap(phantoms, phantom); }

void gravikSubstanceAction::ApplyAction(const pk::StepInfo&) {}

void gravikSubstanceAction::GetEntities(std::vector<pk::RigidBody*>& out) {
    for (const SUBSTANCE_WHEEL_CONTACT& c : wheelContacts) out.push_back(c.body);
    for (const SUBSTANCE_BODY_CONTACT& c : bodyContacts) out.push_back(c.body);
}

void gravikSubstanceAction::EntityRemoved(pk::RigidBody*) {
    if (pk::World* world = GetWorld()) world->RemoveAction(this);
}

bool LoadSubstanceParams(const pugi::xml_node& node, SUBSTANCE_PARAMS* params) {
    if (!params) return false;
    params->SubstanceFriction = XmlReadFloat(node, "SubstanceFriction", 0.0f, true);
    params->LinResistance = XmlReadFloat(node, "LinResistance", 0.0f, true);
    params->FullPushDepth = XmlReadFloat(node, "FullPushDepth", 0.0f, true);
    params->PushResistance = XmlReadFloat(node, "PushResistance", 0.0f, true);
    return true;
}

void CallWheelSubstanceScript(LUA_VM*, gravikSubstanceAction*, float, const char*, void*) {}

}  // namespace gravik
