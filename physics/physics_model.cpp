/*
 * Turns the "Body" and "Model" elements of a class file into a model whose frames follow rigid
 * bodies. LoadPhysicsModel loads the mesh, places the model's root and updates the frames, and
 * only then lets LoadBody walk the body tree, since a body takes its position from its frame and a
 * constraint takes its pivot and axes from the positions of the two bodies it joins. Bodies,
 * constraints and frame links gather in the model's lists, which AddToWorld, RemoveFromWorld and
 * MoveBodies walk later. From then on Process carries the motion the other way, from the bodies to
 * the linked frames.
 */
#include "physics/physics_model.h"

#include <pugixml.hpp>

#include <cmath>
#include <string>

#include "engine/log.h"
#include "engine/resources.h"
#include "engine/xmesh.h"
#include "engine/xml.h"
#include "physics/physics_world.h"

namespace gravik {

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kMaxReal = 3.40282e+38f;
// What a class file's numbers can be: past these the solver's sums run to
// infinity within steps.
constexpr float kMaxMass = 1e6f;           ///< (kg)
constexpr float kMaxDistance = 1e4f;       ///< (m) sizes, offsets and axes
constexpr float kMaxAngle = 360.0f;        ///< (degrees)
constexpr float kMaxStiffness = 1e9f;      ///< springs, dampers and break thresholds
constexpr float kMaxDamping = 1e3f;        ///< a body's own damping, friction

// The comparison is exact, so even a tiny offset counts as one.
bool IsZero(const pm::Vec3& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

// A shape moved within its body; the shape itself when t is the identity.
pk::Shape* Place(pk::Shape* shape, const pk::Transform& t) {
    pk::CompoundChild child{shape, t};
    pk::Shape* placed = pk::CreateCompoundShape(&child, 1);
    // The compound keeps its own reference on the child, so the caller's is given up here. Callers
    // must go on with the returned shape only.
    shape->RemoveReference();
    return placed;
}

// One shape of a body with where its volume lies, for the centre of mass.
struct BODY_SHAPE {
    pk::Shape* shape;
    // In the body's frame: the translation for a shape from the class file, the middle of the
    // bounding box for one from the mesh.
    pm::Vec3 center;
};

// Handed down the recursion of LoadBody. The callbacks are a copy, so LoadPhysicsModel can put its
// own frame link into them without changing the caller's set.
struct LOADER {
    PHYSICS_MODEL* model;
    PHYSICS_MODEL_CALLBACKS callbacks;
};

}  // namespace

// The scale of an axis is the length of its row: a first row of (0, 2, 0) gives x = 2. Lengths
// carry no sign, so a mirrored axis comes out positive.
pm::Vec3 GetMatrixScale(const pm::Matrix& m) {
    return {pm::Vec3Length({m._11, m._12, m._13}), pm::Vec3Length({m._21, m._22, m._23}),
            pm::Vec3Length({m._31, m._32, m._33})};
}

// A rigid transform has no place for scale, so each row is brought to unit length before the
// rotation is taken from it. A row of length zero stays as it is, which avoids a division by zero,
// and the translation is not touched.
pk::Transform TransformFromScaledMatrix(const pm::Matrix& m) {
    pm::Matrix unit = m;
    pm::Vec3 s = GetMatrixScale(m);
    const float* scale = &s.x;
    for (int r = 0; r < 3; ++r)
        if (scale[r] > 0)
            for (int c = 0; c < 3; ++c) unit.m[r][c] /= scale[r];
    return pk::Transform::FromMatrix(unit);
}

// --- the weld ----------------------------------------------------------------------------
void gravikFixedConstraintData::SetBodies(const pk::RigidBody* reference, const pk::RigidBody* constrained,
                                          gravikFixedConstraintData* data) {
    // The layer's weld keeps body A (constrained) where body B (reference) sees it now.
    data->pk::FixedData::SetBodies(constrained, reference);
}

// --- the model ---------------------------------------------------------------------------
PHYSICS_MODEL::PHYSICS_MODEL(const char* name, XMESH* mesh) : MODEL(name, mesh) {}

PHYSICS_MODEL::~PHYSICS_MODEL() {
    // The world has to be left first, while the lists still name the bodies and constraints that
    // RemoveFromWorld walks. A model whose loading failed has no root body and skips this.
    if (m_RootBody && m_RootBody->GetWorld()) RemoveFromWorld();
    m_Bodies.clear();
    m_Constraints.clear();
    m_FrameLinks.clear();
    m_RootBody = nullptr;
}

// The root body answers for the whole model; the result is null without a root or while the root
// is in no world.
pk::World* PHYSICS_MODEL::GetWorld() const { return m_RootBody ? m_RootBody->GetWorld() : nullptr; }

void PHYSICS_MODEL::AddToWorld(pk::World* world) {
    if (!world) return;
    world->Lock();
    for (pk::RigidBody* b : m_Bodies) {
        world->AddEntity(b);
        b->Activate();
    }
    // Constraints go in after the bodies they join, and the lock spans both loops so that the
    // model enters as a whole.
    for (pk::Constraint* c : m_Constraints) world->AddConstraint(c);
    world->Unlock();
}

void PHYSICS_MODEL::RemoveFromWorld() {
    pk::World* world = GetWorld();
    if (!world) return;
    world->Lock();
    // The reverse of AddToWorld: constraints leave before their bodies. Each one is asked for its
    // own world, because a constraint or body may already have been taken out separately.
    for (pk::Constraint* c : m_Constraints)
        if (c->GetWorld()) c->GetWorld()->RemoveConstraint(c);
    for (pk::RigidBody* b : m_Bodies)
        if (b->GetWorld()) b->GetWorld()->RemoveEntity(b);
    world->Unlock();
}

// Climbs from the named frame towards the root and returns the body of the first linked frame it
// meets, so a frame without a body of its own gives the body that carries it. Null when no frame
// on the way up is linked.
pk::RigidBody* PHYSICS_MODEL::FindBodyByFrame(const char* frameName) {
    for (MODEL_FRAME* f = FindFrame(frameName); f; f = f->m_Parent)
        for (const FRAME_BODY_LINK& link : m_FrameLinks)
            if (link.m_Frame == f) return link.m_Body;
    return nullptr;
}

void PHYSICS_MODEL::MoveBodies(const pm::Matrix& m) {
    pk::Transform move = TransformFromScaledMatrix(m);
    for (pk::RigidBody* b : m_Bodies) {
        // The move stands on the left, so it acts in world space on top of the body's present
        // place. Any scale in the matrix was dropped when it became a transform.
        b->SetTransform(move * b->GetApproxTransform());
        // Process passes over sleeping bodies that are in a world, so without waking them here the
        // call below would leave their frames at the old place.
        b->Activate();
    }
    Process(0);
    UpdateTransforms();
}

void PHYSICS_MODEL::Process(float) {
    for (const FRAME_BODY_LINK& link : m_FrameLinks) {
        pk::RigidBody* body = link.m_Body;
        // A sleeping body has not moved and its frame is still right. A body in no world is copied
        // regardless, so a model can be posed before it is added.
        if (body->GetWorld() && !body->IsActive()) continue;
        pm::Matrix m = body->GetApproxTransform().ToMatrix();
        const float* s = &link.m_Scale.x;
        // The body's transform holds only rotation and translation. The scale that LinkBodyToFrame
        // saved is multiplied back row by row, otherwise a scaled mesh would snap to size 1 as
        // soon as its body moved.
        if (s[0] != 1 || s[1] != 1 || s[2] != 1)
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) m.m[r][c] *= s[r];
        link.m_Frame->m_World = m;
        m_ModelFlags |= MODEL_DIRTY;
    }
}

// --- shapes ------------------------------------------------------------------------------
pk::Shape* CreateCollisionBoxShape(const pm::Vec3& boundsMin, const pm::Vec3& boundsMax, const pm::Matrix& frameMatrix,
                                   const PHYSICS_MODEL_CALLBACKS& callbacks) {
    // Bounds of -1 to 3 on an axis give a half extent of 2 and a centre of 1.
    pm::Vec3 half = (boundsMax - boundsMin) * 0.5f;
    pm::Vec3 center = (boundsMax + boundsMin) * 0.5f;
    float frameScale = 1.0f;
    // The box comes from the mesh and has no element in the class file, hence the empty node. The
    // callback may change the size, the centre and the factor for the frame's offset.
    if (callbacks.m_BoxCallback)
        callbacks.m_BoxCallback(pugi::xml_node(), &half, &center, callbacks.m_UserContext, &frameScale);
    pk::Shape* box = pk::CreateBoxShape(half, 0.05f);
    pm::Matrix frame = frameMatrix;
    // The factor moves the box within the body but leaves the frame's axes, and so the box's size,
    // alone.
    frame._41 *= frameScale;
    frame._42 *= frameScale;
    frame._43 *= frameScale;
    // The diagonal of a rotation sums to 1 + 2 cos(angle), which is 3 only when nothing is turned.
    // With this tolerance a turn below about 0.01 rad, roughly half a degree, counts as none.
    if (std::fabs(frame._11 + frame._22 + frame._33 - 3.0f) > 0.0001f) {
        // The centre is applied first and the frame second, so the centre is turned and scaled
        // with the frame. The box's own extents do not take on the frame's scale.
        pm::Matrix m = pm::MatrixMultiply(pm::MatrixTranslation(center.x, center.y, center.z), frame);
        return Place(box, TransformFromScaledMatrix(m));
    }
    pm::Vec3 offset = center + pm::Vec3{frame._41, frame._42, frame._43};
    float* o = &offset.x;
    // Offsets under a tenth of a millimetre are rounding noise. Clearing them lets a centred box
    // be returned as it is, without a compound around it.
    for (int i = 0; i < 3; ++i)
        if (std::fabs(o[i]) < 0.0001f) o[i] = 0;
    if (IsZero(offset)) return box;
    return Place(box, pk::Transform{{0, 0, 0, 1}, offset});
}

// Shapes of the "Shape" element; stops at the first unusable box or sphere.
static void LoadXmlShapes(const pugi::xml_node& shapeNode, const PHYSICS_MODEL_CALLBACKS& cb,
                          std::vector<BODY_SHAPE>& shapes) {
    for (pugi::xml_node e = shapeNode.first_child(); e; e = e.next_sibling()) {
        if (e.type() != pugi::node_element) continue;
        std::string name = e.name();
        if (name == "Box") {
            pm::Vec3 half = XmlClassVec3(e, "HalfExtents", {0, 0, 0}, kMaxDistance, true);
            pm::Vec3 t = XmlClassVec3(e, "Translation", {0, 0, 0}, kMaxDistance);
            if (IsZero(half)) {
                Log("Physics| Warning loading box shape: incorrect half extents (%.2f, %.2f, %.2f).", half.x, half.y,
                    half.z);
                // Shapes read so far stay in the list, so the body can still be built from them;
                // the elements after this one are not read.
                return;
            }
            // Needed only to fill the callback's argument list: a box from the class file has no
            // frame offset to scale, and the value is not read afterwards.
            float frameScale = 1.0f;
            if (cb.m_BoxCallback) cb.m_BoxCallback(e, &half, &t, cb.m_UserContext, &frameScale);
            pk::Shape* box = pk::CreateBoxShape(half, 0.05f);
            if (!IsZero(t)) box = Place(box, pk::Transform{{0, 0, 0, 1}, t});
            shapes.push_back({box, t});
        } else if (name == "Sphere") {
            float radius = XmlClassFloat(e, "Radius", 0, 0, kMaxDistance, true);
            pm::Vec3 t = XmlClassVec3(e, "Translation", {0, 0, 0}, kMaxDistance);
            if (radius <= 0) {
                Log("Physics| Warning loading sphere shape: incorrect radius (%.2f).", radius);
                return;
            }
            if (cb.m_SphereCallback) cb.m_SphereCallback(e, &radius, &t, cb.m_UserContext);
            pk::Shape* sphere = pk::CreateSphereShape(radius);
            if (!IsZero(t)) sphere = Place(sphere, pk::Transform{{0, 0, 0, 1}, t});
            shapes.push_back({sphere, t});
        } else {
            // Unlike an unusable box or sphere, an unknown element is passed over and reading goes
            // on.
            Log("Physics| Warning loading shape: unrecognized type.");
        }
    }
}

// Shapes of the collision containers ("cdt_mc") of the frame's direct children:
// boxes for plain boxes, the collision mesh's shape otherwise (a convex hull
// of it when the body moves, as mesh shapes cannot).
static void LoadMeshShapes(const XMESH& mesh, const MESH_FRAME& frame, bool movable, const PHYSICS_MODEL_CALLBACKS& cb,
                           std::vector<BODY_SHAPE>& shapes) {
    // Goes through the first child and its siblings without descending further, and through the
    // whole chain of containers on each of them.
    for (const MESH_FRAME* child = frame.m_pFrameFirstChild.get(); child; child = child->m_pFrameSibling.get()) {
        for (const MESH_CONTAINER* c = child->m_pMeshContainer.get(); c; c = c->m_pNextMeshContainer.get()) {
            if (!c->IsCollision()) continue;
            pk::Shape* shape = nullptr;
            if (c->m_CollisionIndex == COLLISION_NO_MESH) {
                // A container without vertices leaves empty bounds and no box.
                if (!c->m_pMesh || c->m_pMesh->GetNumVertices() == 0 || c->m_Bounds.m_Min.x > c->m_Bounds.m_Max.x)
                    continue;
                shape = CreateCollisionBoxShape(c->m_Bounds.m_Min, c->m_Bounds.m_Max, child->m_TransformationMatrix, cb);
            } else {
                shape = CreateCollisionContainerShape(mesh, *c, movable, nullptr);
                // A container that yields no shape is skipped and the others still count; LoadBody
                // fails only if the list ends up empty.
                if (!shape) continue;
                if (cb.m_MeshCallback) cb.m_MeshCallback(pugi::xml_node(), cb.m_UserContext);
            }
            // With the identity transform the box is in the body's frame. Its middle stands in for
            // the centre of volume: an extent of 0 to 2 gives 1, even for a hull that is heavier
            // at one end.
            pm::Vec3 mn, mx;
            shape->GetAabb(pk::Transform(), &mn, &mx);
            shapes.push_back({shape, (mn + mx) * 0.5f});
        }
    }
}

// --- constraints -------------------------------------------------------------------------
static bool LoadMotor(const pugi::xml_node& node, const PHYSICS_MODEL_CALLBACKS& cb, pk::SpringDamperMotor* motor) {
    const char* type = XmlReadString(node, "Type", nullptr, false);
    if (!type || std::string(type) != "Spring") {
        Log("Physics| Cant load motor: unrecognized type");
        return false;
    }
    float spring = XmlClassFloat(node, "Spring", 0, 0, kMaxStiffness, true);
    float damping = XmlClassFloat(node, "Damping", 0, 0, kMaxStiffness, true);
    // Runs after the range checks, so what the callback writes goes into the motor as it is.
    if (cb.m_MotorCallback) cb.m_MotorCallback(node, &spring, &damping, cb.m_UserContext);
    motor->spring = spring;
    motor->damping = damping;
    // Close to the largest float, so in effect the spring and the damping alone decide the force.
    motor->maxForce = kMaxReal;
    return true;
}

// The optional "Motor" of a hinge or prismatic, then the validity check; an
// invalid constraint is released.
template <class DATA>
static bool FinishMotorizedData(DATA* d, const pugi::xml_node& node, const PHYSICS_MODEL_CALLBACKS& cb,
                                const char* kind) {
    bool motorOn = false;
    if (pugi::xml_node motorNode = node.child("Motor")) {
        pk::SpringDamperMotor m;
        // A motor that does not load is no reason to refuse the constraint, which then works with
        // its motor off.
        if (LoadMotor(motorNode, cb, &m)) {
            d->SetMotor(m);
            motorOn = true;
        }
    }
    if (!d->IsValid()) {
        Log("Physics| Cant load %s constraint: invalid params", kind);
        // This drops the caller's only reference, so after a false result the data must not be
        // touched again.
        d->RemoveReference();
        return false;
    }
    d->SetMotorActive(motorOn);
    return true;
}

// Both bodies must already stand where they belong, because pivots and axes are worked out in
// world space from their present transforms. Returns null when the type is unknown or the data is
// invalid.
static pk::Constraint* LoadConstraint(const pugi::xml_node& node, pk::RigidBody* parent, pk::RigidBody* body,
                                      const PHYSICS_MODEL_CALLBACKS& cb) {
    float threshold = XmlClassFloat(node, "BreakOffThreshold", 0, 0, kMaxStiffness);
    if (cb.m_BreakableCallback) cb.m_BreakableCallback(node, &threshold, cb.m_UserContext);
    float strength = XmlClassFloat(node, "MalleableStrength", 1, -kMaxStiffness, kMaxStiffness);
    // A strength of 1 means a plain constraint, so an unusable value falls back to that and the
    // body still gets its joint.
    if (strength <= 0) {
        Log("Physics| Ignoring malleable constraint with strength %.2f", strength);
        strength = 1;
    }
    const pk::Transform tb = body->GetTransform();
    const pk::Transform tp = parent->GetTransform();
    const char* typeText = XmlReadString(node, "Type", nullptr, true);
    std::string type = typeText ? typeText : "";
    pk::ConstraintData* data = nullptr;
    if (type == "Ragdoll") {
        auto* d = new pk::RagdollData();
        float planeMin = XmlClassFloat(node, "PlaneMin", -90, -kMaxAngle, kMaxAngle) * kDegToRad;
        float planeMax = XmlClassFloat(node, "PlaneMax", 90, -kMaxAngle, kMaxAngle) * kDegToRad;
        float cone = XmlClassFloat(node, "Cone", 90, -kMaxAngle, kMaxAngle) * kDegToRad;
        float twistMin = XmlClassFloat(node, "TwistMin", 0, -kMaxAngle, kMaxAngle) * kDegToRad;
        float twistMax = XmlClassFloat(node, "TwistMax", 0, -kMaxAngle, kMaxAngle) * kDegToRad;
        pm::Vec3 planeAxis = XmlClassVec3(node, "PlaneAxis", {1, 0, 0}, kMaxDistance);
        pm::Vec3 twistAxis = XmlClassVec3(node, "TwistAxis", {0, 0, 1}, kMaxDistance);
        // The offset is added along the world's axes, while the twist and plane axes are given in
        // the body's frame and turned into the world below.
        pm::Vec3 pivot = tb.translation + XmlClassVec3(node, "PivotOffset", {0, 0, 0}, kMaxDistance);
        d->SetInWorldSpace(tb, tp, pivot, tb.Rotate(twistAxis), tb.Rotate(planeAxis));
        d->SetLimits(planeMin, planeMax, cone, twistMin, twistMax);
        pk::SpringDamperMotor m;
        // The wider element wins: "AllMotor" shuts out the other motor elements, and
        // "PlaneConeMotor" shuts out the separate plane and cone ones. The twist motor is read on
        // its own.
        if (pugi::xml_node all = node.child("AllMotor")) {
            if (LoadMotor(all, cb, &m)) d->SetMotor(m);
        } else {
            if (pugi::xml_node twist = node.child("TwistMotor"))
                if (LoadMotor(twist, cb, &m)) d->SetAxisMotor(pk::RagdollData::kTwist, m);
            if (pugi::xml_node planeCone = node.child("PlaneConeMotor")) {
                if (LoadMotor(planeCone, cb, &m)) {
                    d->SetAxisMotor(pk::RagdollData::kPlane, m);
                    d->SetAxisMotor(pk::RagdollData::kCone, m);
                }
            } else {
                if (pugi::xml_node plane = node.child("PlaneMotor"))
                    if (LoadMotor(plane, cb, &m)) d->SetAxisMotor(pk::RagdollData::kPlane, m);
                if (pugi::xml_node coneMotor = node.child("ConeMotor"))
                    if (LoadMotor(coneMotor, cb, &m)) d->SetAxisMotor(pk::RagdollData::kCone, m);
            }
        }
        d->SetMotorActive(true);
        data = d;
    } else if (type == "Hinge") {
        auto* d = new pk::HingeData();
        pm::Vec3 axis = XmlClassVec3(node, "Axis", {0, 0, 0}, kMaxDistance);
        // The hinge turns about the body's own origin, with the axis given in the body's frame.
        d->SetInWorldSpace(tb, tp, tb.translation, tb.Rotate(axis));
        d->SetLimits(XmlClassFloat(node, "MinLimit", 0, -kMaxAngle, kMaxAngle) * kDegToRad,
                     XmlClassFloat(node, "MaxLimit", 0, -kMaxAngle, kMaxAngle) * kDegToRad);
        // On failure the data has already been released inside the call, so there is nothing left
        // to clean up here.
        if (!FinishMotorizedData(d, node, cb, "hinge")) return nullptr;
        data = d;
    } else if (type == "Prismatic") {
        auto* d = new pk::PrismaticData();
        pm::Vec3 axis = XmlClassVec3(node, "Axis", {0, 0, 0}, kMaxDistance);
        d->SetInWorldSpace(tb, tp, tb.translation, tb.Rotate(axis));
        // Limits of travel along the axis are distances, so they are not converted from degrees as
        // the hinge's are.
        d->SetLimits(XmlClassFloat(node, "MinLimit", 0, -kMaxDistance, kMaxDistance, true),
                     XmlClassFloat(node, "MaxLimit", 0, -kMaxDistance, kMaxDistance, true));
        if (!FinishMotorizedData(d, node, cb, "prismatic")) return nullptr;
        data = d;
    } else if (type == "Fixed") {
        auto* d = new gravikFixedConstraintData(false);
        gravikFixedConstraintData::SetBodies(parent, body, d);
        data = d;
    } else {
        Log("Physics| Cant load constraint: unrecognized type.");
        return nullptr;
    }

    pk::ConstraintData* wrapped = data;
    // The data gets one wrapper at most, and breaking wins over softening. Strength 0.5 with
    // threshold 0 becomes malleable; strength 0.5 with threshold 1000 becomes breakable and the
    // strength is dropped with a message.
    if (strength != 1 && threshold <= 0) {
        wrapped = new pk::MalleableData(data, strength);
        data->RemoveReference();
    } else {
        if (strength != 1)
            Log("Physics| Ignoring Malleable Strength because constraint is breakable. Is there sense in using both?");
        if (threshold > 0) {
            auto* breakable = new pk::BreakableData(data, threshold);
            breakable->SetRevertBackVelocityOnBreak(true);
            wrapped = breakable;
            data->RemoveReference();
        }
    }
    // The body comes first and the parent second, the same order in which the transforms were
    // handed to the data above.
    auto* instance = new pk::Constraint(body, parent, wrapped, pk::ConstraintPriority::Normal);
    wrapped->RemoveReference();
    return instance;
}

// --- bodies ------------------------------------------------------------------------------
// Links a body to the frame its node names (word 8 of the callbacks).
static void LinkBodyToFrame(const pugi::xml_node& bodyNode, pk::RigidBody* body, void* context) {
    auto* model = static_cast<PHYSICS_MODEL*>(context);
    const char* frameName = XmlGetAttribute(bodyNode, "ModelFrame");
    if (frameName && (XmlGetAttribute(bodyNode, "Position") || XmlGetAttribute(bodyNode, "Rotation")))
        Log("Physics Model| 'Position' and 'Rotation' attributes ignored because Model Frame is specified");
    MODEL_FRAME* frame = model->FindFrame(frameName);
    if (!frame) return;
    // Checked before this function adds its own reference below, since afterwards the count could
    // no longer tell whether something else uses the frame.
    if (frame->m_RefCount == 0) {
        Log("Physics Model| Cant attach body to unreferenced frame '%s' (frame not used anywhere!)",
            frameName ? frameName : "");
        return;
    }
    // The first body to claim a frame keeps it. A later one gets no link and is not moved to the
    // frame either.
    for (const FRAME_BODY_LINK& link : model->m_FrameLinks)
        if (link.m_Frame == frame) return;
    // From now on the frame's world matrix is set from the body by Process, not derived from its
    // parent frame.
    frame->m_Relative = false;
    MODEL::AddFrameReference(frame);
    model->m_FrameLinks.push_back({frame, body, GetMatrixScale(frame->m_World)});
    // This must happen before LoadConstraint runs for the body, which reads the transform set
    // here.
    body->SetTransform(TransformFromScaledMatrix(frame->m_World));
}

// A body that failed after being linked must not stay behind in a link.
static void UnlinkBody(PHYSICS_MODEL* model, pk::RigidBody* body) {
    auto& links = model->m_FrameLinks;
    for (size_t i = 0; i < links.size(); ++i) {
        if (links[i].m_Body != body) continue;
        // Takes back the reference that linking added, on the frame and on every ancestor up to
        // the root. One body makes one link at most, so the search ends with the first match.
        for (MODEL_FRAME* f = links[i].m_Frame; f; f = f->m_Parent) --f->m_RefCount;
        links.erase(links.begin() + long(i));
        return;
    }
}

// Builds one body, joins it to its parent and then does the same for its child elements, depth
// first. A null parent marks a root that hangs on nothing. The model lists a body before its
// children, and a body that fails is undone before any child is read.
static pk::RigidBody* LoadBody(LOADER& loader, pk::RigidBody* parent, const pugi::xml_node& node) {
    const PHYSICS_MODEL_CALLBACKS& cb = loader.callbacks;
    PHYSICS_MODEL* model = loader.model;
    const char* frameName = XmlGetAttribute(node, "ModelFrame");
    MODEL_FRAME* frame = model->FindFrame(frameName);
    if (frameName && !frame) Log("Physics| Mesh frame '%s' not found", frameName);
    // A mass past any body's (or none at all) is no body: the solver would
    // carry it as infinity from the first step.
    float mass = 0;
    if (!XmlReadClassFloat(node, "Mass", 0, 0, kMaxMass, mass, false, true)) return nullptr;

    std::vector<BODY_SHAPE> shapes;
    // Mesh shapes and those of the "Shape" element add up, so a body may have both. The mass
    // decides here whether mesh shapes have to be convex.
    if (frame && frame->m_MeshFrame && model->m_Mesh)
        LoadMeshShapes(*model->m_Mesh, *frame->m_MeshFrame, mass > 0, cb, shapes);
    LoadXmlShapes(node.child("Shape"), cb, shapes);
    if (shapes.empty()) {
        Log("Physics| Cant load body: no shapes.");
        return nullptr;
    }

    pk::RigidBodyInfo info;
    if (shapes.size() == 1) {
        info.shape = shapes[0].shape;
    } else {
        std::vector<pk::CompoundChild> children;
        // The identity is enough, as each shape was already moved to its place in the body when it
        // was created.
        for (const BODY_SHAPE& s : shapes) children.push_back({s.shape, pk::Transform()});
        info.shape = pk::CreateCompoundShape(children.data(), int(children.size()));
        for (const BODY_SHAPE& s : shapes) s.shape->RemoveReference();
    }
    pm::Vec3 comOffset = XmlClassVec3(node, "CenterOfMassOffset", {0, 0, 0}, kMaxDistance);
    info.mass = mass;
    info.linearDamping = XmlClassFloat(node, "LinearDamping", info.linearDamping, 0, kMaxDamping);
    info.angularDamping = XmlClassFloat(node, "AngularDamping", info.angularDamping, 0, kMaxDamping);
    info.friction = XmlClassFloat(node, "Friction", info.friction, 0, kMaxDamping);
    info.restitution = XmlClassFloat(node, "Restitution", info.restitution, 0, kMaxDamping);
    info.allowedPenetrationDepth =
        XmlClassFloat(node, "AllowedPenetrationDepth", info.allowedPenetrationDepth, 0, kMaxDistance);
    if (cb.m_BodyInfoCallback) cb.m_BodyInfoCallback(node, &info, &comOffset, parent, cb.m_UserContext);
    // The callback may have changed the mass, and from here on the new value decides between a
    // fixed and a moving body.
    mass = info.mass;
    if (mass == 0) {
        info.motion = pk::MotionType::Fixed;
        if (!IsZero(comOffset)) Log("Physics| '%s' ignored for body with zero mass.", "CenterOfMassOffset");
    } else {
        // The centre of the shapes' volume, moved by the offset.
        pm::Vec3 center = {0, 0, 0};
        float volume = 0;
        // A mean weighted by volume: a shape of volume 1 at x = 0 and one of volume 3 at x = 4
        // give 12 / 4 = 3. If the volumes sum to zero the centre stays at the origin. Overlapping
        // parts count twice.
        for (const BODY_SHAPE& s : shapes) {
            float v = s.shape->GetVolume();
            center = center + s.center * v;
            volume += v;
        }
        if (volume > 0) center = center * (1.0f / volume);
        info.motion = pk::MotionType::Dynamic;
        info.centerOfMass = center + comOffset;
    }
    auto* body = new pk::RigidBody(info);
    info.shape->RemoveReference();
    // The link moves the body to its frame, so it comes before both the created callback and the
    // constraint.
    if (cb.m_FrameLinkCallback) cb.m_FrameLinkCallback(node, body, cb.m_FrameLinkContext);
    if (cb.m_BodyCreatedCallback) cb.m_BodyCreatedCallback(node, body, parent, cb.m_UserContext);

    pugi::xml_node constraintNode = node.child("Constraint");
    if (parent) {
        // A moving body with a parent needs a constraint, or it is refused. A fixed one needs none
        // and is kept without it.
        if (constraintNode && mass > 0) {
            pk::Constraint* c = LoadConstraint(constraintNode, parent, body, cb);
            if (!c) {
                UnlinkBody(model, body);
                body->RemoveReference();
                return nullptr;
            }
            model->m_Constraints.emplace_back(c);
        } else if (constraintNode) {
            Log("Physics| Constraint ignored for body with zero mass.");
        } else if (mass > 0) {
            Log("Physics| Cant load attached body: no constraint description.");
            UnlinkBody(model, body);
            body->RemoveReference();
            return nullptr;
        }
    } else if (constraintNode) {
        Log("Physics| Root constraint ignored because parent body was not specified.");
    }

    model->m_Bodies.emplace_back(body);
    // The result is ignored on purpose of the tree: a child that fails is left out with everything
    // below it, and its parent and siblings remain.
    for (pugi::xml_node child = node.child("Body"); child; child = child.next_sibling("Body"))
        LoadBody(loader, body, child);
    return body;
}

// --- loading -----------------------------------------------------------------------------
PHYSICS_MODEL* LoadPhysicsModel(const char* modelName, pk::RigidBody* parentBody, const pugi::xml_node& node,
                                const pm::Matrix& placement, const char* meshType,
                                const PHYSICS_MODEL_CALLBACKS* callbacks, PHYSICS_MODEL_FACTORY factory,
                                const CONSTRAINT_BREAK_CALLBACK* breakCallback) {
    // Only the first "Body" element becomes the root; further bodies have to be nested inside it.
    pugi::xml_node bodyNode = node.child("Body");
    pugi::xml_node modelNode = node.child("Model");
    if (!bodyNode) {
        Log("Physics Model| Cant load physics model : missing 'Body' node");
        return nullptr;
    }
    if (!modelNode) {
        Log("Physics Model| Cant load physics model : missing 'Model' node");
        return nullptr;
    }
    LOADER loader{nullptr, callbacks ? *callbacks : PHYSICS_MODEL_CALLBACKS()};
    const char* meshName = XmlReadString(modelNode, "Mesh", nullptr, true);
    if (!meshName) return nullptr;
    std::string path = std::string(loader.callbacks.m_MeshFolder ? loader.callbacks.m_MeshFolder : "") + meshName;
    RESOURCES* resources = RESOURCES::GetInstance();
    if (!resources) {
        Log("Physics Model| Cant load physics model : no resource manager for mesh '%s'", path.c_str());
        return nullptr;
    }
    XMESH* mesh = resources->GetMesh(path.c_str(), meshType, false);
    if (!mesh) return nullptr;

    PHYSICS_MODEL* model = factory ? factory(modelName, mesh) : new PHYSICS_MODEL(modelName, mesh);
    if (!model) return nullptr;
    // The placement is applied after the root's own matrix. The frames' world matrices must be up
    // to date before LoadBody, since LinkBodyToFrame copies them into the bodies.
    model->SetRootWorldMatrix(pm::MatrixMultiply(model->GetRootWorldMatrix(), placement));
    model->UpdateTransforms();

    loader.model = model;
    // Replaces whatever frame link the caller's callbacks held, so that the bodies end up in this
    // model's links.
    loader.callbacks.m_FrameLinkCallback = LinkBodyToFrame;
    loader.callbacks.m_FrameLinkContext = model;
    model->m_RootBody = LoadBody(loader, parentBody, bodyNode);
    if (!model->m_RootBody) {
        delete model;
        return nullptr;
    }
    // Only the address is stored, so the callback structure has to outlive the constraints.
    // Constraints that cannot break keep their user data unchanged.
    if (breakCallback)
        for (pk::Constraint* c : model->m_Constraints)
            if (c->GetData()->GetType() == pk::ConstraintType::Breakable)
                c->userData = reinterpret_cast<uintptr_t>(breakCallback);
    // Done once the whole tree exists, because the inertias are tuned over the chain of
    // constraints from the root down.
    if (!model->m_Constraints.empty()) {
        std::vector<pk::Constraint*> tree(model->m_Constraints.begin(), model->m_Constraints.end());
        pk::OptimizeInertiasOfConstraintTree(tree, model->m_RootBody, 1.5f);
    }
    MODEL::LoadAttachments(modelNode, &model->m_Attachments, model);
    return model;
}

// The world is not used and the model is not put into it; the caller does that with AddToWorld.
PHYSICS_MODEL* LoadPhysicsModel(pk::World*, const char* modelName, const pugi::xml_node& node,
                                const pm::Matrix& placement, const char* meshType,
                                const PHYSICS_MODEL_CALLBACKS* callbacks, PHYSICS_MODEL_FACTORY factory,
                                const CONSTRAINT_BREAK_CALLBACK* breakCallback) {
    return LoadPhysicsModel(modelName, nullptr, node, placement, meshType, callbacks, factory, breakCallback);
}

}  // namespace gravik
