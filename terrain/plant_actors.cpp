/*
 * Swaps plants that a body has touched for jointed physics models and hands them back to their
 * drawn collections once they settle. An activator's overlap callback only queues the plant under
 * the table's lock; Process later builds the model, takes the drawn plant away and follows the
 * live actor until it sleeps undisturbed. A table entry holds at most one of activator and actor,
 * and the plant's actorIndex must match the entry's place, so removals that move entries rewrite
 * it. Materials find their actor through a slot number in the render user value, physics callbacks
 * through a property on the body.
 */
#include "terrain/plant_actors.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/log.h"
#include "engine/mesh_type_processor.h"
#include "engine/object.h"
#include "engine/xml.h"
#include "game/debris_handler.h"
#include "game/impact_handler.h"
#include "physics/physics_world.h"
#include "render/device_utils.h"
#include "render/effect_variant.h"
#include "render/scene.h"
#include "terrain/plant_mesh.h"
#include "terrain/plants.h"
#include "terrain/qmg_file.h"
#include "terrain/terrain_block.h"
#include "vehicles/vehicle_action.h"

namespace gravik {

// --- actor material and mesh type -------------------------------------------------

namespace {

// Render user values of live actors: the item's 32-bit value is an index here, plus one.
std::vector<TERRAIN_ACTOR_MODEL*>& ActorSlots() {
    static std::vector<TERRAIN_ACTOR_MODEL*> slots;
    return slots;
}

// Zero is kept for items without an actor, so value 1 means slots[0]. A slot whose actor has been
// deleted also gives null, and the material then draws with its plain base colour.
TERRAIN_ACTOR_MODEL* ActorOfUserValue(uint32_t value) {
    const auto& slots = ActorSlots();
    return value && value <= slots.size() ? slots[value - 1] : nullptr;
}

// What a fully tinted plant is multiplied by: about 0.71 for red, 0.39 for green, nothing for
// blue, and alpha unchanged. Process blends from white towards it.
constexpr float kPlantTint[4] = {2 * 90 / 255.0f, 2 * 50 / 255.0f, 0.0f, 1.0f};
constexpr float kDefaultBoneMask = 32767.5f;

// One material object may serve several actors, so nothing about a single actor is stored in it:
// tint and bone mask are looked up for each draw through the user value.
class PLANT_ACTOR_MATERIAL final : public PLANT_MATERIAL {
public:
    // Without this override the inherited Clone would build a plain PLANT_MATERIAL, and the copy
    // would lose the per-actor tint and bone mask.
    MODEL_MATERIAL* Clone() override {
        auto* material = new PLANT_ACTOR_MATERIAL();
        CopyPlantFlags(material);
        return material;
    }
    // The values are set even when no actor is found, because the effect would otherwise keep
    // those of the actor drawn before.
    void SetDrawParameters(EFFECT_VARIANT* variant, CAMERA* camera, uint32_t userValue) override {
        const TERRAIN_ACTOR_MODEL* actor = ActorOfUserValue(userValue);
        if (variant && variant->m_Effect) {
            pg::Effect* fx = variant->m_Effect;
            const float* tint = actor ? actor->tint : nullptr;
            const float color[4] = {m_BaseColor.r * (tint ? tint[0] : 1), m_BaseColor.g * (tint ? tint[1] : 1),
                                    m_BaseColor.b * (tint ? tint[2] : 1), m_BaseColor.a * (tint ? tint[3] : 1)};
            if (pg::Handle h = fx->GetParameterByName(nullptr, "g_baseColor")) fx->SetFloatArray(h, color, 4);
            // Only this effect, compared without regard to case, gets the mask. An item without an
            // actor gets the same default that a new actor starts with.
            if (strcasecmp(m_EffectName.c_str(), "Quagmor/Plants") == 0)
                if (pg::Handle h = fx->GetParameterByName(nullptr, "g_aBonesMask")) {
                    float mask[16];
                    std::fill(mask, mask + 16, kDefaultBoneMask);
                    fx->SetFloatArray(h, actor ? actor->bonesMask : mask, 16);
                }
        }
        // The plant material still has to run, as it sets the stencil mark for foliage.
        PLANT_MATERIAL::SetDrawParameters(variant, camera, userValue);
    }
    // Goes straight to MODEL_MATERIAL and leaves out PLANT_MATERIAL's defines: an actor isn't
    // drawn from instance records, so its tint comes through g_baseColor and not through
    // TERRAIN_INSTANCING_TINT.
    void AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) override {
        MODEL_MATERIAL::AddShaderDefines(flags, defines);
        defines.emplace_back("USE_LOCAL_Y_OCCLUSION", "");
    }
};

class PlantActor_XMESH_PROCESSOR final : public XMESH_TYPE_PROCESSOR {
public:
    // CreateActor passes this same text to LoadPhysicsModel, so the two must change together.
    const char* GetTypeName() override { return "PlantActor"; }
    MODEL_MATERIAL* CreateMaterial() override { return new PLANT_ACTOR_MATERIAL(); }
    // Actor meshes get the same wind and lighting preparation as standing plants, which keeps the
    // vertex data alike when one replaces the other.
    void ProcessMesh(XMESH* mesh, const pugi::xml_node& root) override { PrecomputePlantMesh(mesh, root); }
    const pm::VertexElement* GetStaticVertexDeclaration() override { return VERTEX_DECL_MESH32; }
    const pm::VertexElement* GetSkinnedVertexDeclaration() override { return VERTEX_DECL_MESH40; }
};
PlantActor_XMESH_PROCESSOR g_PlantActorProcessor;

// Null when there is no physics instance. The callers that add phantoms or bodies test for that.
pk::World* PhysicsWorld() {
    PHYSICS_WORLD* physics = PHYSICS_WORLD::GetInstance();
    return physics ? physics->GetWorld() : nullptr;
}

}  // namespace

// --- the activator and the listener -----------------------------------------------

class gravikTerrainPlantActivator : public pk::AabbPhantom, public pk::PhantomListener {
public:
    // The phantom is its own listener: it registers here and unregisters in the destructor, so no
    // other object has to be kept alive for the callback.
    gravikTerrainPlantActivator(const pm::Vec3& mn, const pm::Vec3& mx, PLANT_ACTOR_TABLE* table, TERRAIN_PLANT* plant)
        : pk::AabbPhantom(mn, mx, LAYER_PLANT_ACTIVATOR), table(table), plant(plant) {
        AddPhantomListener(this);
    }
    ~gravikTerrainPlantActivator() override { RemovePhantomListener(this); }
    // Only queues the plant. Building a model adds bodies to the world and changes the scene,
    // which has to wait until the step is over.
    void OverlapAdded(pk::Phantom*, pk::RigidBody*) override { table->OnActivatorEntered(this); }

    PLANT_ACTOR_TABLE* table;
    TERRAIN_PLANT* plant;
    bool entered = false;  // under the table's lock
};

// Links one body to its model: contacts go to the impact handler, and sleep changes keep the
// model's count of awake bodies, which ProcessActor reads to tell whether the plant has settled.
class gravikTerrainPlantListener : public pk::Referenced,
                                   public pk::ContactListener,
                                   public pk::ActivationListener,
                                   public pk::EntityListener {
public:
    gravikTerrainPlantListener(TERRAIN_ACTOR_MODEL* model, pk::RigidBody* body) : model(model), body(body) {
        // Process adds the bodies to the world before it makes the listeners, so a body already
        // awake sends no activation event to this one and must be counted here.
        if (body->IsActive()) ++model->awakeBodies;
        body->AddContactListener(this);
        body->AddActivationListener(this);
        body->AddEntityListener(this);
    }
    void ContactPointCallback(pk::ContactPointEvent& event) override {
        if (QUAGMOR_IMPACT_HANDLER* impacts = QUAGMOR_IMPACT_HANDLER::GetInstance()) impacts->OnContact(body, event);
    }
    void EntityActivatedCallback(pk::RigidBody*) override { ++model->awakeBodies; }
    void EntityDeactivatedCallback(pk::RigidBody*) override {
        // The count is unsigned: going below zero would wrap to a huge number, and the actor would
        // count as awake for good.
        if (model->awakeBodies) --model->awakeBodies;
    }
    void EntityDeletedCallback(pk::RigidBody*) override { Detach(); }
    // Reached both when the body is deleted and when the model is destroyed, in either order.
    // Clearing body makes the second call do nothing.
    void Detach() {
        if (!body) return;
        body->RemoveContactListener(this);
        body->RemoveActivationListener(this);
        body->RemoveEntityListener(this);
        body = nullptr;
    }

    TERRAIN_ACTOR_MODEL* model;
    pk::RigidBody* body;
};

// --- the actor model --------------------------------------------------------------

TERRAIN_ACTOR_MODEL::TERRAIN_ACTOR_MODEL(const char* name, XMESH* mesh) : PHYSICS_MODEL(name, mesh) {
    std::fill(bonesMask, bonesMask + 16, kDefaultBoneMask);
    auto& slots = ActorSlots();
    // Takes the first freed slot before growing the list. With slots {A, null, C} the new actor
    // gets index 1 and so user value 2. insert returns a fresh iterator, so the index below stays
    // right even when the vector reallocates.
    auto free = std::find(slots.begin(), slots.end(), nullptr);
    if (free == slots.end()) free = slots.insert(slots.end(), nullptr);
    *free = this;
    m_UserData = uint32_t(free - slots.begin()) + 1;
}

// Listeners are detached before their reference is dropped, since a body that outlives the model
// would otherwise call into a dead one.
TERRAIN_ACTOR_MODEL::~TERRAIN_ACTOR_MODEL() {
    for (gravikTerrainPlantListener* l : listeners) {
        l->Detach();
        l->RemoveReference();
    }
    // The slot is emptied, not erased, because erasing would shift the user values of all later
    // actors.
    if (m_UserData && m_UserData <= ActorSlots().size()) ActorSlots()[m_UserData - 1] = nullptr;
}

namespace {

// Makes LoadPhysicsModel build this subclass; the static_cast in CreateActor depends on it.
PHYSICS_MODEL* CreateTerrainActorModel(const char* name, XMESH* mesh) { return new TERRAIN_ACTOR_MODEL(name, mesh); }

// How the plant's size carries over to its joints.
float MotorFactor(float s) { return std::clamp(s < 1 ? 1 / ((1 - s) * 4 + 1) : (s - 1) * 8 + 1, 0.05f, 20.0f); }
// Both curves give 1 at size 1 and meet there without a jump. At size 0.5 the break factor is 1 /
// (0.5 * 2 + 1) = 0.5 and the motor factor 1 / (0.5 * 4 + 1) = 0.33; at size 2 they are 3 and 9.
// Joint stiffness thus changes faster with size than breaking strength.
float BreakFactor(float s) { return std::clamp(s < 1 ? 1 / ((1 - s) * 2 + 1) : (s - 1) * 2 + 1, 0.1f, 10.0f); }

// The context of these callbacks points at a local variable in CreateActor, so it must not be kept
// beyond the load.
void ScaleBox(const pugi::xml_node&, pm::Vec3* half, pm::Vec3* translation, void* context, float* frameOffsetScale) {
    const float s = *static_cast<float*>(context);
    *half = *half * s;
    *translation = *translation * s;
    *frameOffsetScale = s;
}
void ScaleSphere(const pugi::xml_node&, float* radius, pm::Vec3* translation, void* context) {
    const float s = *static_cast<float*>(context);
    *radius *= s;
    *translation = *translation * s;
}
void ScaleBody(const pugi::xml_node& node, pk::RigidBodyInfo* info, pm::Vec3* com, pk::RigidBody* reference,
               void* context) {
    const float s = *static_cast<float*>(context);
    *com = *com * s;
    // Mass follows the size itself and not the volume: a plant of size 2 weighs twice as much, not
    // eight times.
    info->mass *= s;
    info->collisionFilterInfo = LoadActorCFI(node, reference);
}
// Types are set while the body is being made, because Process later attaches debris generators by
// the debris type found on the body.
void BodyCreated(const pugi::xml_node& node, pk::RigidBody* body, pk::RigidBody*, void*) {
    QUAGMOR_IMPACT_HANDLER* impacts = QUAGMOR_IMPACT_HANDLER::GetInstance();
    if (const char* type = XmlGetAttribute(node, "ImpactType"); type && impacts) impacts->SetBodyImpactType(body, type);
    QUAGMOR_DEBRIS_HANDLER* debris = QUAGMOR_DEBRIS_HANDLER::GetInstance();
    if (const char* type = XmlGetAttribute(node, "DebrisType"); type && debris) debris->SetBodyDebrisType(body, type);
}
// Spring and damping take the same factor, so their ratio stays as written in the class file.
void ScaleMotor(const pugi::xml_node&, float* spring, float* damping, void* context) {
    const float k = MotorFactor(*static_cast<float*>(context));
    *spring *= k;
    *damping *= k;
}
void ScaleBreak(const pugi::xml_node&, float* threshold, void* context) {
    *threshold *= BreakFactor(*static_cast<float*>(context));
}

// The break goes to the break scripts (which also join the pieces again),
// and a broken actor draws its own materials, which no longer fade near the eye.
void OnPlantConstraintBreak(const pk::ConstraintEvent& event, uint32_t) {
    if (!event.constraint) return;
    if (QUAGMOR_BREAK_HANDLER* breaks = QUAGMOR_BREAK_HANDLER::GetInstance()) breaks->StoreBreakEvent(event);
    // A joint may tie the plant to a body that isn't a plant's, or to none, so each end is checked
    // by itself.
    for (pk::RigidBody* body : {event.constraint->GetBodyA(), event.constraint->GetBodyB()}) {
        if (!body || !body->HasProperty(PROPERTY_PLANT_ACTOR)) continue;
        auto* model = reinterpret_cast<TERRAIN_ACTOR_MODEL*>(body->GetProperty(PROPERTY_PLANT_ACTOR));
        // Only the first break changes the materials. This also ends the second pass when both
        // bodies belong to the same model.
        if (model->broken) continue;
        // Must come before the edit below: other actors may draw with the shared materials, and
        // they should go on fading near the eye.
        model->SetUniqueMaterials(true);
        model->ForEachMaterial(
            [](MODEL_MATERIAL* shared, MODEL_MATERIAL** copy, void*) {
                if (auto* plant = dynamic_cast<PLANT_MATERIAL*>(copy && *copy ? *copy : shared)) {
                    plant->m_NoNearClip = true;
                    // Parameter blocks built before the change would still carry the near clip
                    // factor, so they are dropped.
                    BASE_MATERIAL::ReleaseParameterBlocks(plant);
                }
            },
            nullptr);
        model->broken = true;
    }
}
const CONSTRAINT_BREAK_CALLBACK kBreakCallback{&OnPlantConstraintBreak, 0};

void WorldBox(const AABB& local, const pm::Matrix& m, pm::Vec3& mn, pm::Vec3& mx) {
    AABB box;
    // Bits 0, 1 and 2 of i choose the far side in x, y and z: i = 5 is max x, min y, max z. All
    // eight corners are needed, since after a rotation the old min and max corners alone no longer
    // bound the box.
    for (int i = 0; i < 8; ++i) {
        const pm::Vec3 c(i & 1 ? local.m_Max.x : local.m_Min.x, i & 2 ? local.m_Max.y : local.m_Min.y,
                         i & 4 ? local.m_Max.z : local.m_Min.z);
        box.AddPoint(pm::Vec3TransformCoord(c, m));
    }
    mn = box.m_Min;
    mx = box.m_Max;
}

// Where the actor stands: the frame of its root body (the plant's foot), else its root frame.
pm::Matrix ActorPose(const TERRAIN_ACTOR_MODEL& model) {
    for (const FRAME_BODY_LINK& link : model.m_FrameLinks)
        if (link.m_Body == model.m_RootBody && link.m_Frame) return link.m_Frame->m_World;
    return model.GetRootWorldMatrix();
}

}  // namespace

// Callable for any body. The property holds the model's address as an integer, put there by
// CreateActor, and bodies without it give false.
bool IsBrokenPlantActorBody(const pk::RigidBody* body) {
    if (!body || !body->HasProperty(PROPERTY_PLANT_ACTOR)) return false;
    const auto* model = reinterpret_cast<const TERRAIN_ACTOR_MODEL*>(body->GetProperty(PROPERTY_PLANT_ACTOR));
    return model && model->broken;
}

// The first three names return a bare layer with no group. "Default" gets a system group too, and
// so does an unknown or missing text, after it has been logged.
uint32_t LoadActorCFI(const pugi::xml_node& node, const pk::RigidBody* reference) {
    const char* text = XmlReadString(node, "Collisions", nullptr, true);
    const std::string value = text ? text : "";
    if (value == "None") return LAYER_NONE;
    if (value == "Foliage") return LAYER_FOLIAGE;
    if (value == "HardFoliage") return LAYER_HARD_FOLIAGE;
    if (value != "Default")
        Log("Terrain Actors| Unrecognized collision filter %s (%s)", value.c_str(), "gravik::LoadActorCFI,419");
    // The group of the reference body is reused when it has one, so the bodies of an actor can
    // share a group; only otherwise is a new one asked from the world.
    int group = reference ? pk::GroupFilter::GetSystemGroup(reference->GetCollisionFilterInfo()) : 0;
    if (!group)
        if (pk::World* world = PhysicsWorld()) group = world->GetFilter().GetNewSystemGroup();
    // The group sits in the upper 16 bits and the layer below it: group 3 gives 0x30000 |
    // LAYER_ACTOR.
    return uint32_t(group) << 16 | LAYER_ACTOR;
}

// --- the table --------------------------------------------------------------------

PLANT_ACTOR_TABLE::PLANT_ACTOR_TABLE(SCENE* scene_, const AABB& meshBox, QMG_FILE& level_,
                                     const pugi::xml_node& physicsModel, const char* alias_)
    : alias(alias_ ? alias_ : ""), scene(scene_), level(level_) {
    localBox = AABB(meshBox.m_Min - pm::Vec3(1, 1, 1), meshBox.m_Max + pm::Vec3(1, 1, 1));
    // append_copy clones the whole node into the table's own document, so the mesh name can be
    // changed without touching the brand's description, and CreateActor can read it at any later
    // time.
    pugi::xml_node copy = modelElement.append_copy(physicsModel);
    // The actor draws the brand's skinned mesh.
    if (pugi::xml_node model = copy.child("Model"); model.type() == pugi::node_element)
        model.append_attribute("Mesh") = (alias + "_skinned.xml").c_str();
    SetBrokenPlantActorQuery(&IsBrokenPlantActorBody);
}

// Taking the last entry each time means no other entry has to move. readd is false, so the plants
// aren't put back into collections.
PLANT_ACTOR_TABLE::~PLANT_ACTOR_TABLE() {
    // Blocks lose their bodies first, so nothing is left here in a running game.
    while (!entries.empty()) RemovePlant(entries.back().plant, false);
}

// The caller owns the returned table.
PLANT_ACTOR_TABLE* CreatePlantActorTable(SCENE* scene, const AABB& meshBox, QMG_FILE& level,
                                         const pugi::xml_node& physicsModel, const char* alias) {
    return new PLANT_ACTOR_TABLE(scene, meshBox, level, physicsModel, alias);
}

void PLANT_ACTOR_TABLE::DrawWarmUpActor(RENDER_QUEUE* queue, const pm::Vec3& at) {
    if (!warmUpActor) {
        // A local plant is enough, as CreateActor reads only its instance record and keeps no
        // pointer to it.
        TERRAIN_PLANT stand;
        pm::Matrix upright = pm::MatrixIdentity();
        upright._41 = at.x;
        upright._42 = at.y;
        upright._43 = at.z;
        MatrixToPlantInstance(upright, stand.staticInstance);
        // Since the actor is kept, later calls draw it where the first one placed it, whatever
        // their position. A failed creation is tried again on the next call.
        warmUpActor.reset(CreateActor(&stand));
        if (!warmUpActor) return;
    }
    warmUpActor->AddToRenderQueue(nullptr, queue, 0xFFFF);
}

bool PLANT_ACTOR_TABLE::HasLiveActor(const TERRAIN_PLANT* plant) const { return GetActor(plant) != nullptr; }

// The index alone proves nothing: it may lie past the end, as 0xFFFF does for a plant without an
// entry, or the entry may hold another plant. Hence the comparison.
TERRAIN_ACTOR_MODEL* PLANT_ACTOR_TABLE::GetActor(const TERRAIN_PLANT* plant) const {
    if (!plant || plant->actorIndex >= entries.size()) return nullptr;
    return entries[plant->actorIndex].plant == plant ? entries[plant->actorIndex].actor : nullptr;
}

void AddPlantActorPhantom(PLANT_ACTOR_TABLE* table, TERRAIN_BLOCK* block, TERRAIN_PLANT* plant) {
    pk::World* world = PhysicsWorld();
    if (!table || !plant || !world) return;
    if (plant->actorIndex == 0xFFFF || plant->actorIndex >= table->entries.size()) {
        plant->actorIndex = uint16_t(table->entries.size());
        table->entries.push_back({});
    }
    PLANT_ACTOR_ENTRY& entry = table->entries[plant->actorIndex];
    entry.plant = plant;
    entry.block = block;
    // A second call for the same plant only refreshes its block; it adds neither a second box nor
    // one beside a live actor.
    if (entry.activator || entry.actor) return;
    pm::Vec3 mn, mx;
    // The box is placed from the instance record, so a plant that came to rest leaning or
    // displaced is watched where it now is.
    WorldBox(table->localBox, PlantInstanceToMatrix(plant->staticInstance), mn, mx);
    entry.activator = new gravikTerrainPlantActivator(mn, mx, table, plant);
    world->AddPhantom(entry.activator);
}

void PLANT_ACTOR_TABLE::OnActivatorEntered(gravikTerrainPlantActivator* activator) {
    std::lock_guard<std::mutex> guard(lock);
    // Several bodies can enter the same box, but the flag lets the plant into the pending list
    // just once.
    if (activator->entered) return;
    activator->entered = true;
    pendingActivations.push_back(activator->plant);
}

// The plant leaves the pending list first, so Process can't pick up a plant whose activator is
// gone. The lock covers only that part and is free again before the world is called. Dropping the
// entry's reference comes last.
void PLANT_ACTOR_TABLE::RemoveActivator(PLANT_ACTOR_ENTRY& entry) {
    gravikTerrainPlantActivator* activator = entry.activator;
    if (!activator) return;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (activator->entered) VectorRemoveSwap(pendingActivations, activator->plant);
    }
    if (pk::World* world = activator->GetWorld()) world->RemovePhantom(activator);
    activator->RemoveReference();
    entry.activator = nullptr;
}

TERRAIN_ACTOR_MODEL* PLANT_ACTOR_TABLE::CreateActor(TERRAIN_PLANT* plant) {
    const TERRAIN_PLANT_STATIC_INSTANCE& si = plant->staticInstance;
    // Shapes and joints take one size, so the three axes are averaged: 1, 1 and 1.6 give 1.2. The
    // pose passed to the loader still has all three.
    float s = (PlantScale(si.scale[0]) + PlantScale(si.scale[1]) + PlantScale(si.scale[2])) / 3;
    PHYSICS_MODEL_CALLBACKS callbacks;
    callbacks.m_BoxCallback = &ScaleBox;
    callbacks.m_SphereCallback = &ScaleSphere;
    callbacks.m_BodyInfoCallback = &ScaleBody;
    callbacks.m_BodyCreatedCallback = &BodyCreated;
    callbacks.m_MotorCallback = &ScaleMotor;
    callbacks.m_BreakableCallback = &ScaleBreak;
    callbacks.m_UserContext = &s;
    callbacks.m_MeshFolder = "plants/";
    const std::string name = "Dynamic " + alias;
    const std::string file = "classes/plants/" + alias + ".xml";
    XML_CLASS_FILE classFile(file.c_str());
    PHYSICS_MODEL* loaded =
        LoadPhysicsModel(PhysicsWorld(), name.c_str(), modelElement.first_child(), PlantInstanceToMatrix(si),
                         "PlantActor", &callbacks, &CreateTerrainActorModel, &kBreakCallback);
    auto* model = static_cast<TERRAIN_ACTOR_MODEL*>(loaded);
    if (!model) return nullptr;
    // The break callback and IsBrokenPlantActorBody find the model only through this property. The
    // caller owns the returned model.
    for (auto& body : model->m_Bodies) body->AddProperty(PROPERTY_PLANT_ACTOR, reinterpret_cast<uint64_t>(model));
    return model;
}

// Takes the model out of the world and the scene before deleting it. The entry itself stays with
// its plant and block, so ProcessActor can hang a new activator on it.
void PLANT_ACTOR_TABLE::ReleaseActor(PLANT_ACTOR_ENTRY& entry, bool readd) {
    TERRAIN_ACTOR_MODEL* model = entry.actor;
    if (!model) return;
    model->RemoveFromWorld();
    if (model->restBox) {
        if (pk::World* world = model->restBox->GetWorld()) world->RemovePhantom(model->restBox.get());
        model->restBox = nullptr;
    }
    if (scene) model->RemoveFromScene(scene);
    delete model;
    entry.actor = nullptr;
    // The block's state gives the detail level: state 3 adds at level 0, state 5 at level 2. Below
    // 3 the plant joins no collection.
    if (readd && entry.block && entry.block->state >= 3) {
        TERRAIN_PLANT* plant = entry.plant;
        if (plant->brand < level.plantBrands.size())
            level.plantBrands[plant->brand]->AddToLod(plant, uint8_t(entry.block->state - 3));
    }
}

void PLANT_ACTOR_TABLE::RemovePlant(TERRAIN_PLANT* plant, bool readd) {
    if (!plant || plant->actorIndex >= entries.size()) return;
    const uint16_t index = plant->actorIndex;
    PLANT_ACTOR_ENTRY& entry = entries[index];
    if (entry.activator)
        RemoveActivator(entry);
    else
        ReleaseActor(entry, readd);
    // The last entry fills the gap: with five entries, removing index 1 moves entry 4 there and
    // its plant's actorIndex becomes 1. Any reference to entries[index] then means a different
    // plant.
    if (index + 1u < entries.size()) {
        entries[index] = entries.back();
        entries[index].plant->actorIndex = index;
    }
    entries.pop_back();
    plant->actorIndex = 0xFFFF;
}

void PLANT_ACTOR_TABLE::Process() {
    // Entered activators: the list only grows during the step, which has ended.
    for (size_t i = 0; i < pendingActivations.size();) {
        TERRAIN_PLANT* plant = pendingActivations[i];
        // Its collection places it at this frame's update; it turns next frame.
        if (plant->detailLevel <= 2 && plant->slot == PLANT_NO_SLOT) {
            ++i;
            continue;
        }
        PLANT_ACTOR_ENTRY& entry = entries[plant->actorIndex];
        TERRAIN_ACTOR_MODEL* model = CreateActor(plant);
        if (!model) {
            // Clearing the flag lets a later entry queue the plant again. The last pending plant
            // takes this place, so i stays where it is.
            if (entry.activator) entry.activator->entered = false;
            pendingActivations[i] = pendingActivations.back();
            pendingActivations.pop_back();
            continue;
        }
        const float t = plant->staticInstance.tint / 255.0f;
        // Tint 0 leaves white and 255 gives kPlantTint itself. For 128, t is about 0.5 and red
        // becomes 1 - 0.294 * 0.5 = 0.85.
        for (int c = 0; c < 4; ++c) model->tint[c] = 1 + (kPlantTint[c] - 1) * t;
        if (plant->detailLevel <= 2 && plant->slot != PLANT_NO_SLOT && plant->brand < level.plantBrands.size())
            level.plantBrands[plant->brand]->RemoveFromLod(plant);
        RemoveActivator(entry);  // takes the plant off the pending list
        entry.actor = model;
        if (scene) model->AddToScene(scene);
        if (pk::World* world = PhysicsWorld()) model->AddToWorld(world);
        QUAGMOR_DEBRIS_HANDLER* debris = QUAGMOR_DEBRIS_HANDLER::GetInstance();
        for (auto& body : model->m_Bodies) {
            model->listeners.push_back(new gravikTerrainPlantListener(model, body.get()));
            // Only bodies with a debris type get a generator.
            if (debris) debris->AttachDebrisGenerator(body.get());
        }
    }
    // The index moves on only when the entry still holds the same plant; after a removal the plant
    // moved into its place is handled next.
    for (size_t i = 0; i < entries.size();)
        if (ProcessActor(i)) ++i;
}

bool PLANT_ACTOR_TABLE::ProcessActor(size_t index) {
    PLANT_ACTOR_ENTRY& entry = entries[index];
    TERRAIN_ACTOR_MODEL* model = entry.actor;
    if (!model) return true;
    TERRAIN_PLANT* plant = entry.plant;
    const pm::Matrix m = ActorPose(*model);
    // The record follows the pose on every pass while the actor lives, so the plant is already in
    // the right place whenever the actor is released.
    MatrixToPlantInstance(m, plant->staticInstance);

    // The plant follows its actor into another resident block.
    QMG_BLOCKS& grid = level.blocks;
    if (grid.blockSize > 0) {
        // With blocks 50 wide starting at -100, x = 30 gives floor(130 / 50) = 2. The range is
        // tested on floats, before the cast, because a negative value can't be cast to an unsigned
        // one.
        const float cx = std::floor((m._41 - grid.minXZ[0]) / grid.blockSize);
        const float cz = std::floor((m._43 - grid.minXZ[1]) / grid.blockSize);
        if (cx >= 0 && cz >= 0 && cx < float(grid.numBlocksX) && cz < float(grid.numBlocksZ)) {
            TERRAIN_BLOCK* block = grid.GetResident(MakeBlockKey(uint32_t(cx), uint32_t(cz)));
            // When the block under the actor isn't resident, the plant stays with its old one.
            if (block && block != entry.block) {
                if (entry.block) {
                    VectorRemoveSwap(entry.block->plants, plant);
                    entry.block->MarkChanged();
                }
                block->plants.push_back(plant);
                block->MarkChanged();
                entry.block = block;
                // Its lights and flares move with it, shown while its new block is drawn.
                if (plant->brand < level.plantBrands.size()) {
                    TERRAIN_PLANTS_BRAND& brand = *level.plantBrands[plant->brand];
                    brand.RemoveAttachments(plant);
                    if (block->state > 2) brand.AddAttachments(plant);
                }
                if (!block->interactive) {
                    // Destroys the actor and may move another entry here, so entry and model must
                    // not be used after this call.
                    RemovePlant(plant, true);
                    return false;
                }
            }
        }
    }

    // A body woke up, so the rest box may soon be in the wrong place; it is made anew at the next
    // sleep.
    if (model->awakeBodies > 0) {
        if (model->restBox) {
            if (pk::World* world = model->restBox->GetWorld()) world->RemovePhantom(model->restBox.get());
            model->restBox = nullptr;
        }
        return true;
    }
    pk::World* world = PhysicsWorld();
    if (!model->restBox) {
        pm::Vec3 mn, mx;
        WorldBox(localBox, m, mn, mx);
        model->restBox = pk::Ref<pk::AabbPhantom>(new pk::AabbPhantom(mn, mx, LAYER_PLANT_ACTIVATOR));
        if (world) world->AddPhantom(model->restBox.get());
    }
    if (!model->restBox->GetOverlappingBodies().empty()) return true;
    // The release has to come first: AddPlantActorPhantom returns without a box while the entry
    // still has an actor.
    ReleaseActor(entry, true);
    AddPlantActorPhantom(this, entry.block, plant);
    return true;
}

void AddBlockPlantActivators(QMG_FILE& level, TERRAIN_BLOCK& block) {
    for (TERRAIN_PLANT* plant : block.plants)
        if (plant->brand < level.plantBrands.size())
            if (PLANT_ACTOR_TABLE* table = level.plantBrands[plant->brand]->actorTable.get())
                AddPlantActorPhantom(table, &block, plant);
}

void RemoveBlockPlantActors(QMG_FILE& level, TERRAIN_BLOCK& block, bool readd) {
    // A copy: an actor that leaves may change the block's list.
    const std::vector<TERRAIN_PLANT*> plants = block.plants;
    // Plants that never got an entry pass through harmlessly, since RemovePlant ignores an index
    // beyond the table's end.
    for (TERRAIN_PLANT* plant : plants)
        if (plant->brand < level.plantBrands.size())
            if (PLANT_ACTOR_TABLE* table = level.plantBrands[plant->brand]->actorTable.get())
                table->RemovePlant(plant, readd);
}

}  // namespace gravik
