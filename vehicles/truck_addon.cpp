/*
 * Builds a physics model from the "PhysicsModel" element under a root node, switches its named
 * attachment groups and passes its bodies' contacts to the impact handler. LoadTruckAddonModel
 * gives the general loader a factory and two hooks, one run for a body's info and one for the
 * created body. Afterwards it puts a listener on each body and records every element under
 * "ModelAttachments" as a group that starts switched off. A group keeps only a node handle, so the
 * XML document must live as long as groups may still be switched on.
 */
#include "vehicles/truck_addon.h"

#include "engine/log.h"
#include "engine/xml.h"
#include "game/impact_handler.h"
#include "vehicles/truck_template.h"

namespace gravik {

TRUCK_ADDON_MODEL::TRUCK_ADDON_MODEL(const char* name, XMESH* mesh) : PHYSICS_MODEL(name, mesh) {}

TRUCK_ADDON_MODEL::~TRUCK_ADDON_MODEL() { delete m_Document; }

PHYSICS_MODEL* TRUCK_ADDON_MODEL::Create(const char* name, XMESH* mesh) { return new TRUCK_ADDON_MODEL(name, mesh); }

void TRUCK_ADDON_MODEL::ReadImpactType(const pugi::xml_node& bodyNode, pk::RigidBody* body, pk::RigidBody*, void*) {
    const char* type = XmlGetAttribute(bodyNode, "ImpactType");
    if (!type) return;
    if (QUAGMOR_IMPACT_HANDLER* handler = QUAGMOR_IMPACT_HANDLER::GetInstance()) handler->SetBodyImpactType(body, type);
}

void TRUCK_ADDON_MODEL::SetAttachmentGroup(const char* name, bool on) {
    for (TRUCK_ATTACHMENT_GROUP& group : m_AttachmentGroups) {
        // Skipping a group already in the wanted state keeps a repeated "on" from loading its
        // attachments twice. The loop runs on after a match, so groups sharing a name switch
        // together.
        if (group.m_On == on || group.m_Name != name) continue;
        if (on) {
            MODEL::LoadAttachments(group.m_Node, &group.m_Created, this);
        } else {
            // Shared attachments (sound emitters) belong to their other holders too.
            for (MODEL_ATTACHMENT* a : group.m_Created) {
                if (dynamic_cast<REFERENCED_OBJECT*>(a))
                    a->Detach();
                else
                    delete a;
            }
            // The pointers were deleted or given up above, so none may stay for the next switch.
            group.m_Created.clear();
        }
        group.m_On = on;
    }
}

gravikTruckAddonListener::gravikTruckAddonListener(pk::RigidBody* body) : m_Body(body) {
    body->AddContactListener(this);
    body->AddEntityListener(this);
}

void gravikTruckAddonListener::ContactPointCallback(pk::ContactPointEvent& event) {
    // Once per contact and step: before the solver, while the approach speed is known.
    if (event.afterSolve) return;
    if (QUAGMOR_IMPACT_HANDLER* handler = QUAGMOR_IMPACT_HANDLER::GetInstance()) handler->OnContact(m_Body, event);
}

// RemoveReference comes last because it can destroy this listener; no member may be touched after
// it.
void gravikTruckAddonListener::EntityDeletedCallback(pk::RigidBody* body) {
    body->RemoveContactListener(this);
    body->RemoveEntityListener(this);
    m_Body = nullptr;
    RemoveReference();
}

TRUCK_ADDON_MODEL* LoadTruckAddonModel(const pugi::xml_node& root, const char* name, pk::RigidBody* parentBody,
                                       const pm::Matrix& placement) {
    const pugi::xml_node physics = root.child("PhysicsModel");
    if (!physics) return nullptr;
    PHYSICS_MODEL_CALLBACKS callbacks;
    callbacks.m_BodyInfoCallback = TRUCK_TEMPLATE::ReadCollisionFilter;
    callbacks.m_BodyCreatedCallback = TRUCK_ADDON_MODEL::ReadImpactType;
    callbacks.m_MeshFolder = "trucks/";
    // The downcast holds because the factory passed here, Create, makes a TRUCK_ADDON_MODEL.
    auto* model = static_cast<TRUCK_ADDON_MODEL*>(LoadPhysicsModel("TruckAddon", parentBody, physics, placement, nullptr,
                                                                   &callbacks, TRUCK_ADDON_MODEL::Create, nullptr));
    if (!model) return nullptr;
    for (pk::RigidBody* body : model->m_Bodies) new gravikTruckAddonListener(body);
    for (pugi::xml_node group = root.child("ModelAttachments").first_child(); group; group = group.next_sibling()) {
        if (group.type() != pugi::node_element) continue;
        TRUCK_ATTACHMENT_GROUP g;
        g.m_Node = group;
        g.m_Name = group.name();
        model->m_AttachmentGroups.push_back(g);
    }
    model->m_AddonName = name;
    return model;
}

}  // namespace gravik
