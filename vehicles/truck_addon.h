// The chassis of a truck and everything bolted onto it: physics models loaded
// from a "PhysicsModel" element with the truck collision filter and impact
// types, with named groups of extra attachments (lights, flares, models) that
// the truck switches on and off, and a listener passing their bodies'
// contacts to the impact handler.
#pragma once

#include <string>
#include <vector>

#include <pugixml.hpp>

#include "physics/physics_model.h"
#include "platform/physics/physics.h"

namespace gravik {

// One child of "ModelAttachments": "Ignition", "HeadLight", "ReverseSignals"
// and "StopSignals" are the names the truck switches.
struct TRUCK_ATTACHMENT_GROUP {
    pugi::xml_node m_Node;
    std::string m_Name;
    bool m_On = false;
    std::vector<MODEL_ATTACHMENT*> m_Created;  // owned while the group is on
};

class TRUCK_ADDON_MODEL : public PHYSICS_MODEL {
public:
    TRUCK_ADDON_MODEL(const char* name, XMESH* mesh);
    ~TRUCK_ADDON_MODEL() override;

    // The loader's factory.
    static PHYSICS_MODEL* Create(const char* name, XMESH* mesh);
    // Body-created hook: the body's "ImpactType" through the impact handler.
    static void ReadImpactType(const pugi::xml_node& bodyNode, pk::RigidBody* body, pk::RigidBody* parentBody,
                               void* context);

    // Switches every group of that exact name that is not already in that state.
    void SetAttachmentGroup(const char* name, bool on);

    std::vector<TRUCK_ATTACHMENT_GROUP> m_AttachmentGroups;
    pm::Matrix m_PlacementMatrix = pm::MatrixIdentity();  // in the chassis' bind-pose space
    std::string m_AddonName;  // addon class, or the truck class for a chassis
    pugi::xml_document* m_Document = nullptr;  // the addon class file; none for a chassis
};

// Hands its body's contacts to the impact handler; dies with the body.
class gravikTruckAddonListener : public pk::Referenced, public pk::ContactListener, public pk::EntityListener {
public:
    explicit gravikTruckAddonListener(pk::RigidBody* body);
    void ContactPointCallback(pk::ContactPointEvent& event) override;
    void EntityDeletedCallback(pk::RigidBody* body) override;

private:
    pk::RigidBody* m_Body;
};

// The model of a "PhysicsModel" under root (null without one, or when it does
// not load); parentBody ties an addon to the chassis, none for a chassis.
TRUCK_ADDON_MODEL* LoadTruckAddonModel(const pugi::xml_node& root, const char* name, pk::RigidBody* parentBody,
                                       const pm::Matrix& placement);

}  // namespace gravik
