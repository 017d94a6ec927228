// Breakable plants: while a plant stands on an interactive block an
// invisible box (its activator) watches for trucks. A truck entering it
// turns the plant into an actor - a physics model of bodies and breakable,
// sprung joints, scaled to the plant and drawn skinned - which bends and
// breaks. Once the actor rests with nothing near, its pose goes back into
// the plant's instance record and the plant rejoins its collection.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "engine/geometry.h"
#include "physics/physics_model.h"

namespace gravik {

class QMG_FILE;
class RENDER_QUEUE;
class SCENE;
class TERRAIN_BLOCK;
class gravikTerrainPlantActivator;
class gravikTerrainPlantListener;
struct TERRAIN_PLANT;

class TERRAIN_ACTOR_MODEL : public PHYSICS_MODEL {
public:
    TERRAIN_ACTOR_MODEL(const char* name, XMESH* mesh);
    ~TERRAIN_ACTOR_MODEL() override;

    bool broken = false;                    // a joint of it broke
    std::atomic<uint32_t> awakeBodies{0};   // bodies the world simulates now
    float tint[4] = {1, 1, 1, 1};
    float bonesMask[16];
    pk::Ref<pk::AabbPhantom> restBox;        // while every body sleeps: is anything near?
    std::vector<gravikTerrainPlantListener*> listeners;  // one per body, one reference each
};

struct PLANT_ACTOR_ENTRY {
    TERRAIN_PLANT* plant = nullptr;
    TERRAIN_BLOCK* block = nullptr;  // whose plant list holds the plant
    gravikTerrainPlantActivator* activator = nullptr;  // one reference, or none
    TERRAIN_ACTOR_MODEL* actor = nullptr;               // owned, or none
};

class PLANT_ACTOR_TABLE {
public:
    PLANT_ACTOR_TABLE(SCENE* scene, const AABB& meshBox, QMG_FILE& level, const pugi::xml_node& physicsModel,
                      const char* alias);
    ~PLANT_ACTOR_TABLE();
    PLANT_ACTOR_TABLE(const PLANT_ACTOR_TABLE&) = delete;
    PLANT_ACTOR_TABLE& operator=(const PLANT_ACTOR_TABLE&) = delete;

    // Main thread, after the step: entered activators become actors, and
    // actors follow their blocks and return to their plants once at rest.
    void Process();
    // The block stops being interactive: the plant leaves the table (an
    // actor is dissolved; with readd its plant rejoins its collection).
    void RemovePlant(TERRAIN_PLANT* plant, bool readd);
    bool HasLiveActor(const TERRAIN_PLANT* plant) const;
    TERRAIN_ACTOR_MODEL* GetActor(const TERRAIN_PLANT* plant) const;

    // From a physics thread: a body entered the plant's activator.
    void OnActivatorEntered(gravikTerrainPlantActivator* activator);
    // Behind the intro: a bent plant of the brand is drawn once for its
    // variants, at `at`, before any truck has bent one. The stand actor is
    // never simulated nor put in the scene; it is kept for the next warm-up.
    void DrawWarmUpActor(RENDER_QUEUE* queue, const pm::Vec3& at);

    pugi::xml_document modelElement;  // holds a copy of the brand's "PhysicsModel"
    AABB localBox;                    // the near mesh's box grown by 1 m
    std::string alias;
    std::vector<PLANT_ACTOR_ENTRY> entries;  // by the plant's actor index
    std::vector<TERRAIN_PLANT*> pendingActivations;
    std::mutex lock;  // the pending list and the activators' entered flags
    SCENE* scene;
    QMG_FILE& level;
    std::unique_ptr<TERRAIN_ACTOR_MODEL> warmUpActor;

private:
    friend void AddPlantActorPhantom(PLANT_ACTOR_TABLE* table, TERRAIN_BLOCK* block, TERRAIN_PLANT* plant);
    TERRAIN_ACTOR_MODEL* CreateActor(TERRAIN_PLANT* plant);
    void ReleaseActor(PLANT_ACTOR_ENTRY& entry, bool readd);
    void RemoveActivator(PLANT_ACTOR_ENTRY& entry);
    // False when the entry index now holds another plant (visit it again).
    bool ProcessActor(size_t index);
};

PLANT_ACTOR_TABLE* CreatePlantActorTable(SCENE* scene, const AABB& meshBox, QMG_FILE& level,
                                         const pugi::xml_node& physicsModel, const char* alias);
// Gives the plant its activator in the physics world (an entry first when it has none).
void AddPlantActorPhantom(PLANT_ACTOR_TABLE* table, TERRAIN_BLOCK* block, TERRAIN_PLANT* plant);
// Whether the body belongs to a plant actor with a broken joint.
bool IsBrokenPlantActorBody(const pk::RigidBody* body);
// Collision filter info of an actor body from its "Collisions" text.
uint32_t LoadActorCFI(const pugi::xml_node& node, const pk::RigidBody* reference);

// Every plant of a block that turns interactive gets its activator; a block
// that stops being interactive takes its plants out of their tables.
void AddBlockPlantActivators(QMG_FILE& level, TERRAIN_BLOCK& block);
void RemoveBlockPlantActors(QMG_FILE& level, TERRAIN_BLOCK& block, bool readd);

}  // namespace gravik
