// Models whose frames follow rigid bodies joined by constraints, loaded from
// a tree of "Body" elements, and the weld they and the vehicles use.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/math/math.h"
#include "platform/physics/physics.h"
#include "render/model.h"

namespace pugi {
class xml_node;
}

namespace gravik {

struct CONSTRAINT_BREAK_CALLBACK;
class PHYSICS_MODEL;
class TERRAIN_MODELS_BRAND;

// A weld. Until SetBodies the second body's pivot is its origin with the
// identity basis, so the weld pulls the two frames together.
class gravikFixedConstraintData : public pk::FixedData {
public:
    explicit gravikFixedConstraintData(bool angularOnly) : pk::FixedData(angularOnly) {}
    // Holds constrained in the pose relative to reference it has now (stored
    // transforms). Instances of the weld take constrained first, reference
    // second (null reference: the world's fixed body).
    static void SetBodies(const pk::RigidBody* reference, const pk::RigidBody* constrained,
                          gravikFixedConstraintData* data);
};

struct FRAME_BODY_LINK {
    MODEL_FRAME* m_Frame = nullptr;
    pk::RigidBody* m_Body = nullptr;  // the model's bodies array holds the reference
    pm::Vec3 m_Scale = {1, 1, 1};     // of the frame's world matrix when linked
};

// Loader hooks; every function is optional. The loader works on a copy and
// sets m_FrameLinkCallback and m_FrameLinkContext itself.
struct PHYSICS_MODEL_CALLBACKS {
    // For boxes from collision meshes the node is empty. frameOffsetScale
    // (1 on entry) scales the translation of a collision-mesh box's frame.
    void (*m_BoxCallback)(const pugi::xml_node& node, pm::Vec3* halfExtents, pm::Vec3* translation, void* context,
                          float* frameOffsetScale) = nullptr;
    void (*m_SphereCallback)(const pugi::xml_node& node, float* radius, pm::Vec3* translation,
                             void* context) = nullptr;
    void (*m_MeshCallback)(const pugi::xml_node& node, void* context) = nullptr;
    void (*m_BodyInfoCallback)(const pugi::xml_node& bodyNode, pk::RigidBodyInfo* info, pm::Vec3* centerOfMassOffset,
                               pk::RigidBody* parentBody, void* context) = nullptr;
    void (*m_BodyCreatedCallback)(const pugi::xml_node& bodyNode, pk::RigidBody* body, pk::RigidBody* parentBody,
                                  void* context) = nullptr;
    void (*m_MotorCallback)(const pugi::xml_node& motorNode, float* spring, float* damping, void* context) = nullptr;
    void (*m_BreakableCallback)(const pugi::xml_node& constraintNode, float* threshold, void* context) = nullptr;
    void* m_UserContext = nullptr;
    void (*m_FrameLinkCallback)(const pugi::xml_node& bodyNode, pk::RigidBody* body, void* context) = nullptr;
    void* m_FrameLinkContext = nullptr;
    const char* m_MeshFolder = nullptr;  // put in front of "Mesh"
};

// Makes a model of a derived class for (model name, mesh).
using PHYSICS_MODEL_FACTORY = PHYSICS_MODEL* (*)(const char* name, XMESH* mesh);

class PHYSICS_MODEL : public MODEL {
public:
    // Mirrors the mesh's frames and holds a reference on it.
    PHYSICS_MODEL(const char* name, XMESH* mesh);
    ~PHYSICS_MODEL() override;

    // Copies the bodies' transforms (interpolated) into their frames; sleeping
    // bodies leave their frames alone.
    void Process(float elapsed) override;

    void AddToWorld(pk::World* world);
    void RemoveFromWorld();
    // The body of the named frame or of its nearest ancestor that has one.
    pk::RigidBody* FindBodyByFrame(const char* frameName);
    // Moves every body by the matrix (body then matrix) and the frames with them.
    void MoveBodies(const pm::Matrix& m);

    pk::World* GetWorld() const;
    pk::RigidBody* GetRootBody() const { return m_RootBody; }

    std::vector<pk::Ref<pk::Constraint>> m_Constraints;  // one reference each
    pk::RigidBody* m_RootBody = nullptr;
    std::vector<pk::Ref<pk::RigidBody>> m_Bodies;  // depth first, one reference each
    std::vector<FRAME_BODY_LINK> m_FrameLinks;
    // The level's model brand the model was made from, set by the level code; not owned.
    TERRAIN_MODELS_BRAND* m_Brand = nullptr;
};

// The box of a collision mesh: bounding box (min, max) of the container and the
// matrix of the frame holding it; the box callback may change it. One
// reference for the caller.
pk::Shape* CreateCollisionBoxShape(const pm::Vec3& boundsMin, const pm::Vec3& boundsMax, const pm::Matrix& frameMatrix,
                                   const PHYSICS_MODEL_CALLBACKS& callbacks);

// node holds "Body" and "Model"; the mesh comes from the resource manager,
// which must exist, with the expected type (null: typeless). With a parent body the root body's
// "Constraint" ties it to that body. Null on failure (logged).
PHYSICS_MODEL* LoadPhysicsModel(const char* modelName, pk::RigidBody* parentBody, const pugi::xml_node& node,
                                const pm::Matrix& placement, const char* meshType,
                                const PHYSICS_MODEL_CALLBACKS* callbacks, PHYSICS_MODEL_FACTORY factory,
                                const CONSTRAINT_BREAK_CALLBACK* breakCallback);
// The form the level objects call, naming the world the model is meant for.
// It loads without a parent body; the model joins the world through AddToWorld.
PHYSICS_MODEL* LoadPhysicsModel(pk::World* world, const char* modelName, const pugi::xml_node& node,
                                const pm::Matrix& placement, const char* meshType,
                                const PHYSICS_MODEL_CALLBACKS* callbacks, PHYSICS_MODEL_FACTORY factory,
                                const CONSTRAINT_BREAK_CALLBACK* breakCallback);

// Scale of a matrix: lengths of its first three rows.
pm::Vec3 GetMatrixScale(const pm::Matrix& m);
// A rigid transform from a matrix whose axes may be scaled.
pk::Transform TransformFromScaledMatrix(const pm::Matrix& m);

}  // namespace gravik
