/*
 * Passes debris bodies and broken constraints to Lua functions, and holds back for a later frame
 * what a waiting function could not take. For debris, LoadDebrisTypes must fill the type list
 * before SetBodyDebrisType can mark a body; ProcessScripts then empties the queue type by type.
 * For breaks, StoreBreakEvent records the place and the two bodies, and ProcessScripts reports the
 * places and joins the bodies again. Queued bodies carry a reference that has to be given back
 * exactly once, whether the script saw them, missed them or never existed.
 */
#include "game/debris_handler.h"

#include <pugixml.hpp>

#include <cstdio>
#include <string>

#include "engine/geometry.h"
#include "engine/lock.h"
#include "engine/log.h"
#include "engine/xml.h"
#include "game/media_types.h"
#include "game/quagmor.h"
#include "physics/physics_world.h"
#include "platform/physics/physics.h"
#include "render/model.h"
#include "scripting/lua_vm.h"
#include "terrain/terrain.h"

namespace gravik {

namespace {

// The plane through point with that normal as a script reads it.
pm::Vec4 PlaneVector(const pm::Vec3& point, const pm::Vec3& normal) {
    const pm::Plane p = pm::PlaneFromPointNormal(point, normal);
    return {p.a, p.b, p.c, p.d};
}

void PushBodyTable(LUA_VM* vm, pk::RigidBody* body, QMG_BLOCKS* ground) {
    const int t = vm->PushNewTable();
    pm::Vec3 mn{0, 0, 0}, mx{0, 0, 0};
    // The identity transform keeps the box in the body's own space, and the tm vectors below place
    // it in the world. A body without a shape gets a box of zero size.
    if (pk::Shape* shape = body->GetShape()) shape->GetAabb(pk::Transform(), &mn, &mx);
    vm->SetTableVec3("aabbMin", t, mn);
    vm->SetTableVec3("aabbSize", t, {mx.x - mn.x, mx.y - mn.y, mx.z - mn.z});
    vm->SetTableVec3("linVel", t, body->GetLinearVelocity());
    const pm::Matrix m = body->GetTransform().ToMatrix();
    vm->SetTableVec3("tmRight", t, {m._11, m._12, m._13});
    vm->SetTableVec3("tmUp", t, {m._21, m._22, m._23});
    vm->SetTableVec3("tmOrg", t, {m._41, m._42, m._43});
    // Height of the body's origin above the terrain under it; the field is left out when there is
    // no ground.
    if (ground) vm->SetTableNumber("height", t, m._42 - GetTerrainHeightAndRut(*ground, m._41, m._43, nullptr));
}

void PushTruckTable(LUA_VM* vm, MODEL* model, const pm::Vec3& velocity) {
    const int t = vm->PushNewTable();
    const pm::Vec3 mn = model->m_Bounds.m_Min, mx = model->m_Bounds.m_Max;
    const pm::Matrix m = model->GetRootWorldMatrix();
    vm->SetTableVec3("aabbSize", t, {mx.x - mn.x, mx.y - mn.y, mx.z - mn.z});
    vm->SetTableVec3("aabbCenter", t, {(mn.x + mx.x) * 0.5f, (mn.y + mx.y) * 0.5f, (mn.z + mx.z) * 0.5f});
    // All three planes pass through the box's minimum corner, with the model's axes as normals.
    // For an unscaled model, a point's distances to them are therefore its offsets into the box,
    // to be compared with aabbSize.
    const pm::Vec3 corner = pm::Vec3TransformCoord(mn, m);
    vm->SetTableVec4("planeLeft", t, PlaneVector(corner, {m._11, m._12, m._13}));
    vm->SetTableVec4("planeBottom", t, PlaneVector(corner, {m._21, m._22, m._23}));
    vm->SetTableVec4("planeBack", t, PlaneVector(corner, {m._31, m._32, m._33}));
    vm->SetTableVec3("linVel", t, velocity);
}

// Keeps items for a function that waits for a later frame, after those it
// kept before, up to max; the newer ones past it go to drop, said the first
// time and counted.
template <class T, class DROP>
void KeepForLater(std::vector<T>& kept, const std::vector<T>& items, size_t max, const char* function,
                  const char* what, int64_t& dropped, DROP drop) {
    for (const T& item : items) {
        // Both callers swap the kept list out first, so this fills it from empty: of 300 waiting
        // bodies the first 256 stay and 44 are dropped.
        if (kept.size() < max) {
            kept.push_back(item);
            continue;
        }
        if (dropped++ == 0)
            Log("Quagmor| %s waits for a later frame with more than %d %s: the newer ones are dropped", function,
                int(max), what);
        // The item will not be seen again, so drop has to give back whatever the item still holds.
        drop(item);
    }
}

void ReportDropped(int64_t dropped, const char* what) {
    if (dropped > 0)
        Log("Quagmor| %lld %s dropped unseen by their waiting script", static_cast<long long>(dropped), what);
}

}  // namespace

QUAGMOR_DEBRIS_HANDLER::~QUAGMOR_DEBRIS_HANDLER() {
    for (std::vector<pk::RigidBody*>& kept : m_Kept)
        for (pk::RigidBody* body : kept) body->RemoveReference();
    ReportDropped(m_Dropped, "debris bodies");
}

void QUAGMOR_DEBRIS_HANDLER::LoadDebrisTypes() { LoadDebrisTypes(GetMediaDataNode()); }

void QUAGMOR_DEBRIS_HANDLER::LoadDebrisTypes(const pugi::xml_node& mediaData) {
    // A null pugixml node returns null children, so looking up the section before checking
    // mediaData does no harm.
    pugi::xml_node section = mediaData.child("DebrisTypes");
    if (!mediaData || !section) {
        Log("Quagmor| Cant read debris types");
        return;
    }
    // Held for the whole read, because the type list may grow and move while SetBodyDebrisType or
    // ProcessScripts would walk it under the same lock.
    CRITICAL_SECTION_LOCK lock(&m_Queue.m_Lock);
    XML_CLASS_FILE file(kMediaDataFile);
    std::vector<DEBRIS_TYPE>& types = m_Queue.m_Types;
    const int updated = ReadMediaTypes(section, types, &DEBRIS_TYPE::name, "Debris", [&](const pugi::xml_node& node,
                                                                                      size_t index) {
        types[index].minVelocity = XmlClassFloat(node, "MinVelocity", 2.0f, 0, kMaxImpactSpeed);
    });
    XmlReportError(section, "Info,Quagmor| Loaded %d debris types (%d updated)", int(types.size()), updated);
}

bool QUAGMOR_DEBRIS_HANDLER::SetBodyDebrisType(pk::RigidBody* body, const char* name) {
    CRITICAL_SECTION_LOCK lock(&m_Queue.m_Lock);
    for (size_t i = 0; i < m_Queue.m_Types.size(); ++i) {
        if (m_Queue.m_Types[i].name != name) continue;
        body->AddProperty(PROPERTY_DEBRIS_TYPE, i);
        return true;
    }
    Log("Quagmor| Debris type %s not found", name);
    return false;
}

bool QUAGMOR_DEBRIS_HANDLER::AttachDebrisGenerator(pk::RigidBody* body) {
    // The namespace is spelled out because the plain name would find this member, which hides the
    // free function.
    return gravik::AttachDebrisGenerator(m_Queue, body);
}

void QUAGMOR_DEBRIS_HANDLER::ProcessScripts(QMG_BLOCKS* ground, LUA_VM* vm, MODEL* truckModel,
                                            const pm::Vec3& truckVelocity) {
    m_Ground = ground;
    CRITICAL_SECTION_LOCK lock(&m_Queue.m_Lock);
    // Types keep their indices over a reload, so the kept bodies do too.
    if (m_Kept.size() < m_Queue.m_Types.size()) m_Kept.resize(m_Queue.m_Types.size());
    for (size_t i = 0; i < m_Queue.m_Types.size(); ++i) {
        // Those a waiting script missed first.
        std::vector<pk::RigidBody*> bodies;
        // Leaves the kept list empty, so a function that still waits can have the bodies put back
        // without duplicates. The older ones stay in front of the newly queued ones.
        bodies.swap(m_Kept[i]);
        const std::vector<pk::RigidBody*> queued = m_Queue.TakeQueued(i);
        bodies.insert(bodies.end(), queued.begin(), queued.end());
        if (bodies.empty()) continue;
        const std::string name = "Process" + m_Queue.m_Types[i].name + "Debris";
        bool waits = false;
        // With a closed VM, or a function that is missing rather than waiting, waits stays false
        // and the bodies are released below without being counted as dropped.
        if (vm && vm->IsOpen()) {
            if (vm->SelectFunction(name.c_str())) {
                vm->PushArray(int(bodies.size()), [&](int b) { PushBodyTable(vm, bodies[size_t(b)], m_Ground); });
                if (truckModel) PushTruckTable(vm, truckModel, truckVelocity);
                // The count must match what was pushed: the array of bodies, then the truck's
                // table if there is a truck.
                vm->CallFunction(truckModel ? 2 : 1);
            } else {
                waits = vm->IsWaiting();
            }
        }
        if (waits) {
            KeepForLater(m_Kept[i], bodies, kMaxKept, name.c_str(), "bodies", m_Dropped,
                         [](pk::RigidBody* body) { body->RemoveReference(); });
            continue;
        }
        for (pk::RigidBody* body : bodies) body->RemoveReference();
    }
    m_Ground = nullptr;
}

QUAGMOR_BREAK_HANDLER::~QUAGMOR_BREAK_HANDLER() {
    // Only m_Events needs releasing, since the entries of m_Unseen carry null bodies.
    for (BREAK_EVENT& e : m_Events)
        for (pk::RigidBody* body : {e.m_BodyA, e.m_BodyB})
            if (body) body->RemoveReference();
    ReportDropped(m_Dropped, "plant constraint breaks");
}

void QUAGMOR_BREAK_HANDLER::StoreBreakEvent(const pk::ConstraintEvent& event) {
    CRITICAL_SECTION_LOCK lock(&m_Lock);
    if (!event.constraint) return;
    pm::Vec3 onA{0, 0, 0}, onB{0, 0, 0};
    event.constraint->GetPivotsInWorld(&onA, &onB);
    pm::Vec3 pivot = onA;
    if (pivot.x == 0 && pivot.y == 0) {
        pivot = onB;
        if (pivot.x == 0 && pivot.y == 0) {
            Log("Quagmor| Cant store constraint break event : no pivot information");
            // Leaves before a reference is taken, so there is nothing to give back.
            return;
        }
    }
    BREAK_EVENT e{pivot, event.impulse, event.constraint->GetBodyA(), event.constraint->GetBodyB()};
    // Keeps both bodies alive until ProcessScripts or the destructor releases them. The constraint
    // itself is not held, which is why its pivot and impulse are copied now. Either body may be
    // null.
    for (pk::RigidBody* body : {e.m_BodyA, e.m_BodyB})
        if (body) body->AddReference();
    m_Events.push_back(e);
}

void QUAGMOR_BREAK_HANDLER::ProcessScripts(LUA_VM* vm) {
    static constexpr const char* kFunction = "ProcessPlantConstraintBreak";
    // The step is over: no physics thread stores a break while the scripts run.
    // Those a waiting script missed come first.
    std::vector<BREAK_EVENT> pending;
    pending.swap(m_Unseen);
    // The copies carry no bodies, so they can wait for any number of frames without holding
    // references; m_Events keeps the bodies for the joining below.
    for (const BREAK_EVENT& e : m_Events) pending.push_back({e.m_Pivot, e.m_Impulse, nullptr, nullptr});
    if (!pending.empty() && vm && vm->IsOpen()) {
        if (vm->SelectFunction(kFunction)) {
            vm->PushArray(int(pending.size()), [&](int i) {
                const int t = vm->PushNewTable();
                vm->SetTableVec3("pos", t, pending[size_t(i)].m_Pivot);
                vm->SetTableNumber("impulse", t, pending[size_t(i)].m_Impulse);
            });
            vm->CallFunction(1);
        } else if (vm->IsWaiting()) {
            KeepForLater(m_Unseen, pending, kMaxKept, kFunction, "breaks", m_Dropped, [](const BREAK_EVENT&) {});
        }
    }
    // The pairs are joined in the frame they broke, whenever their script sees them.
    for (BREAK_EVENT& e : m_Events) {
        pk::RigidBody *a = e.m_BodyA, *b = e.m_BodyB;
        // A pair is joined only if both bodies exist and are still in the same world; either may
        // have been removed since the break.
        pk::World* world = a && b ? a->GetWorld() : nullptr;
        if (world && b->GetWorld() == world) {
            // A break at y = 1.0 is joined at y = 1.2. The constraint keeps the data and the world
            // keeps the constraint, so the references from both new calls are dropped here.
            auto* data = new pk::BallAndSocketData();
            data->SetInWorldSpace(a->GetTransform(), b->GetTransform(),
                                  {e.m_Pivot.x, e.m_Pivot.y + kRejoinLift, e.m_Pivot.z});
            auto* joint = new pk::Constraint(a, b, data);
            data->RemoveReference();
            world->AddConstraint(joint);
            joint->RemoveReference();
        }
        // Released last, because the joining above still reads both bodies.
        for (pk::RigidBody* body : {a, b})
            if (body) body->RemoveReference();
    }
    m_Events.clear();
}

}  // namespace gravik
