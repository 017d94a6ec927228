/*
 * Turns hard contacts between physics bodies into events for the impact scripts. A body carries
 * only the index of its impact type, and a contact on it is checked against that type's limits and
 * against the strength the body remembers from earlier hits. What passes waits in the type's short
 * queue until the script pass hands it over with a free sound set. The types must be loaded before
 * bodies can be given one. One lock guards the types, their queues and their sound sets, since
 * contacts arrive on physics threads.
 */
#include "game/impact_handler.h"

#include <pugixml.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/lock.h"
#include "engine/log.h"
#include "engine/sound.h"
#include "engine/sound_emitter.h"
#include "engine/soundset.h"
#include "engine/strings.h"
#include "engine/xml.h"
#include "game/media_types.h"
#include "game/quagmor.h"
#include "physics/physics_world.h"
#include "platform/app/app.h"
#include "platform/physics/physics.h"
#include "scripting/lua_vm.h"

namespace gravik {

namespace {

// With the gain below, a hit at 4 m/s is remembered as 6.0 and forgotten after 10 seconds.
constexpr float kStrengthDecay = 0.6f;  // remembered strength lost per second
constexpr float kStrengthGain = 1.5f;   // remembered strength per unit of impact speed
constexpr float kDefaultSoundRange = 6.0f;  ///< (m)
// Heard unweakened from farther than any level reaches is heard everywhere.
constexpr float kMaxSoundRange = 1e4f;  ///< (m)

// Keeps the float's exact bits in the low half of the 64-bit property; converting by value would
// lose the fraction and the sign.
uint64_t FloatProperty(float f) { return std::bit_cast<uint32_t>(f); }
float PropertyFloat(uint64_t v) { return std::bit_cast<float>(uint32_t(v)); }

}  // namespace

QUAGMOR_IMPACT_HANDLER::QUAGMOR_IMPACT_HANDLER() { pos::InitializeCriticalSection(&m_Lock); }

QUAGMOR_IMPACT_HANDLER::~QUAGMOR_IMPACT_HANDLER() {
    // The types hold their sound sets as raw pointers, so these are deleted by hand, and before
    // the lock goes, because clearing takes it.
    ClearImpactTypes();
    DestroyCriticalSection(&m_Lock);
}

float QUAGMOR_IMPACT_HANDLER::Now() const { return float(m_Clock ? m_Clock() : papp::GetTime()); }

// Callers hold the lock. Nulling each slot lets this run again on the same type without a second
// delete.
void QUAGMOR_IMPACT_HANDLER::ReleaseSoundSets(IMPACT_TYPE& type) {
    for (SOUNDSET*& set : type.m_SoundSets) {
        delete set;
        set = nullptr;
    }
}

void QUAGMOR_IMPACT_HANDLER::LoadImpactTypes() { LoadImpactTypes(GetMediaDataNode()); }

void QUAGMOR_IMPACT_HANDLER::LoadImpactTypes(const pugi::xml_node& mediaData) {
    pugi::xml_node section = mediaData.child("ImpactTypes");
    // Without the section, the types and sound sets already loaded stay as they are.
    if (!mediaData || !section) {
        Log("Quagmor| Cant read impact types");
        return;
    }
    CRITICAL_SECTION_LOCK lock(&m_Lock);
    XML_CLASS_FILE file(kMediaDataFile);
    SOUND_SYSTEM* sound = SOUND_SYSTEM::GetInstance();
    std::vector<std::pair<size_t, std::string>> ignoreTexts;
    const int updated = ReadMediaTypes(section, m_Types, &IMPACT_TYPE::m_Name, "Impact", [&](const pugi::xml_node& node,
                                                                                           size_t index) {
        IMPACT_TYPE& type = m_Types[index];
        type.m_MinVelocity = XmlClassFloat(node, "MinVelocity", 0.5f, 0, kMaxImpactSpeed);
        type.m_MinMass = XmlClassFloat(node, "MinMass", 1.0f, 0, kMaxImpactMass);
        // The old sets go before the attribute is read, so a type reloaded without a sound set
        // ends up silent and not with its former sounds.
        ReleaseSoundSets(type);
        if (const char* setName = XmlGetAttribute(node, "SoundSet")) {
            const float range = XmlClassFloat(node, "SoundRange", kDefaultSoundRange, 0, kMaxSoundRange);
            for (SOUNDSET*& set : type.m_SoundSets) {
                if (!sound) break;
                // Each of the two sets gets an emitter of its own, since the script pass may place
                // them at different contacts.
                auto* emitter = new SOUND_EMITTER(range);
                set = sound->CreateSoundset(setName, emitter);
                emitter->Release();  // the set holds its own
            }
        } else {
            XmlReportError(node, "| Cant read string %s", "SoundSet");
        }
        if (const char* ignore = XmlGetAttribute(node, "IgnoreImpacts")) ignoreTexts.emplace_back(index, ignore);
        // Emptied even when the attribute is absent, so a reload neither keeps old entries nor
        // adds them twice.
        type.m_IgnoredTypes.clear();
    });
    // Names are resolved once every type is known, so a type may ignore one defined after it.
    for (const auto& [index, text] : ignoreTexts) {
        std::vector<std::string> tokens;
        TokenizeString(tokens, text.c_str(), ",");
        // A token that matches no type name is passed over without a log line.
        for (const std::string& token : tokens)
            for (size_t i = 0; i < m_Types.size(); ++i)
                if (m_Types[i].m_Name == token) m_Types[index].m_IgnoredTypes.push_back(int32_t(i));
    }
    Log("Info,Quagmor| Loaded %d impact types (%d updated)", int(m_Types.size()), updated);
}

void QUAGMOR_IMPACT_HANDLER::ClearImpactTypes() {
    CRITICAL_SECTION_LOCK lock(&m_Lock);
    // The types must stay in place because bodies store indices into them; contacts still queue,
    // and their events then carry no sound set.
    for (IMPACT_TYPE& type : m_Types) ReleaseSoundSets(type);
}

bool QUAGMOR_IMPACT_HANDLER::SetBodyImpactType(pk::RigidBody* body, const char* name) {
    CRITICAL_SECTION_LOCK lock(&m_Lock);
    for (size_t i = 0; i < m_Types.size(); ++i) {
        if (m_Types[i].m_Name != name) continue;
        body->AddProperty(PROPERTY_IMPACT_TYPE, i);
        // The memory is made here, empty, so that the contact callbacks only
        // ever overwrite it: a first add there could move the body's property
        // list under another thread's reader.
        if (!body->HasProperty(PROPERTY_IMPACT_TIME)) {
            // A last hit infinitely long ago decays to strength zero, so the first contact has
            // only the type's own limits to pass. A body given another type later keeps its
            // memory.
            body->AddProperty(PROPERTY_IMPACT_TIME, FloatProperty(-INFINITY));
            body->AddProperty(PROPERTY_IMPACT_STRENGTH, FloatProperty(0.0f));
        }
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
    // A contact dropped here leaves the body's memory untouched, so it cannot mask a later one.
    if (type.m_Events.size() >= kMaxEvents) return;
    pk::RigidBody* other = event.bodies[0] == body ? event.bodies[1] : event.bodies[0];
    const float firstMass = event.bodies[0]->GetMass();
    if (firstMass > 0 && firstMass < type.m_MinMass) return;
    // Only this body's type is asked: a type that ignores another is not ignored by it in return.
    if (other && other->HasProperty(PROPERTY_IMPACT_TYPE) &&
        VectorContains(type.m_IgnoredTypes, int32_t(other->GetProperty(PROPERTY_IMPACT_TYPE))))
        return;
    const float speed = std::fabs(event.separatingVelocity);
    // Written as a negation so that a speed that is no number is refused too.
    if (!(speed > type.m_MinVelocity)) return;
    const float now = Now();
    float strength = 0;
    if (body->HasProperty(PROPERTY_IMPACT_TIME))
        strength = std::max(0.0f, PropertyFloat(body->GetProperty(PROPERTY_IMPACT_STRENGTH)) -
                                      (now - PropertyFloat(body->GetProperty(PROPERTY_IMPACT_TIME))) * kStrengthDecay);
    // Keeps a rattling body from reporting every touch. After a hit at 4 m/s, remembered as 6.0,
    // two seconds leave 4.8: a contact at 4.5 m/s is dropped, while one at 5 m/s is queued and
    // remembered as 7.5.
    if (!(speed > strength)) return;
    body->AddProperty(PROPERTY_IMPACT_TIME, FloatProperty(now));
    body->AddProperty(PROPERTY_IMPACT_STRENGTH, FloatProperty(std::max(strength, kStrengthGain * speed)));
    type.m_Events.push_back({event.position, event.normal, speed, 1.0f});
}

void QUAGMOR_IMPACT_HANDLER::ProcessScripts(LUA_VM* vm) {
    // Held while the scripts run, so contacts of typed bodies wait on the physics threads until
    // the pass ends.
    CRITICAL_SECTION_LOCK lock(&m_Lock);
    for (IMPACT_TYPE& type : m_Types) {
        if (type.m_Events.empty()) continue;
        const std::string name = "Process" + type.m_Name + "Impacts";
        const bool selected = vm && vm->IsOpen() && vm->SelectFunction(name.c_str());
        // Kept for the frame its script runs in; the queue's cap holds meanwhile.
        if (!selected && vm && vm->IsOpen() && vm->IsWaiting()) continue;
        if (selected) {
            // Nothing plays before the script runs: a set handed to one event
            // of the pass stays taken for the rest of it.
            bool taken[2] = {false, false};
            vm->PushArray(int(type.m_Events.size()), [&](int i) {
                const IMPACT_EVENT& e = type.m_Events[size_t(i)];
                const int t = vm->PushNewTable();
                vm->SetTableVec3("pos", t, e.m_Position);
                vm->SetTableVec3("normal", t, e.m_Normal);
                vm->SetTableNumber("velocity", t, e.m_Velocity);
                vm->SetTableNumber("scale", t, e.m_Scale);
                // The first idle set not yet taken goes to the event. With both idle, two events
                // get one each; with the first still playing, the first event gets the second set
                // and the other event gets none.
                for (int k = 0; k < 2; ++k) {
                    SOUNDSET* set = type.m_SoundSets[k];
                    if (!set || taken[k] || set->IsPlaying(nullptr, true)) continue;
                    if (SOUND_EMITTER* emitter = set->GetEmitter())
                        emitter->SetTransform(pm::MatrixTranslation(e.m_Position.x, e.m_Position.y, e.m_Position.z));
                    vm->SetTablePointer("soundSet", t, set);
                    taken[k] = true;
                    break;
                }
            });
            vm->CallFunction(1);
        }
        // Also reached when no script took the events; left in place, they would keep the queue
        // full and block later contacts.
        type.m_Events.clear();
    }
}

// The pointer is only compared, never followed, until it matches. The lock ends with the return,
// so the result holds only until the types are next loaded or cleared.
SOUNDSET* QUAGMOR_IMPACT_HANDLER::SoundSetFromScript(const void* pointer) {
    if (!pointer) return nullptr;
    CRITICAL_SECTION_LOCK lock(&m_Lock);
    for (IMPACT_TYPE& type : m_Types)
        for (SOUNDSET* set : type.m_SoundSets)
            if (set == pointer) return set;
    return nullptr;
}

}  // namespace gravik
