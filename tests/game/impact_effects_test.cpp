// A hard hit of the scout in the running game: the impact handler's event
// reaches the game's own impact script in the frame, which plays one of the
// type's blows through OpenAL Soft at the hit and sprays sparks from it.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <memory>

#include "engine/sound.h"
#include "engine/sound_emitter.h"
#include "engine/soundset.h"
#include "engine/xml_file.h"
#include "game/impact_handler.h"
#include "render/particles.h"
#include "tests/game/level_game.h"

namespace {

class ImpactEffects : public qmtest::LevelGame {
protected:
    // The class files need a graphics device for their textures; these stand in for them.
    static void AddClass(const char* name) {
        gravik::PARTICLE_SYSTEM::GetInstance()->m_Classes.push_back(std::make_unique<gravik::PARTICLE_CLASS>(name, nullptr));
    }
    // The game started with the media's impact types read as the device's
    // creation reads them, the chassis of the driven scout a "Metal" body.
    pk::RigidBody* StartWithMetalChassis() {
        StartGame();
        Frame();
        if (!Driven()) return nullptr;
        impacts = gravik::QUAGMOR_IMPACT_HANDLER::GetInstance();
        if (!impacts) return nullptr;
        media.reset(gravik::LoadXmlWithTemplates("media.xml", true));
        if (!media) return nullptr;
        impacts->LoadImpactTypes(media->child("MediaData"));
        pk::RigidBody* chassis = Driven()->GetRootBody();
        return impacts->SetBodyImpactType(chassis, "Metal") ? chassis : nullptr;
    }
    // The chassis meets the ground at that place and speed (m/s).
    void Hit(pk::RigidBody* chassis, const pm::Vec3& at, float speed) {
        static bool disabled = false;
        pk::ContactPointEvent hit{};
        hit.bodies[0] = chassis;
        hit.bodies[1] = nullptr;
        hit.position = at;
        hit.normal = {0, 1, 0};
        hit.separatingVelocity = -speed;
        hit.m_Disable = &disabled;
        impacts->OnContact(chassis, hit);
    }
    static pm::Vec3 EmitterPlace(gravik::SOUNDSET* set) {
        pm::Matrix m;
        set->GetEmitter()->GetTransform(&m);
        return {m._41, m._42, m._43};
    }
    static uint32_t Requested(const char* className) {
        uint32_t n = 0;
        for (const gravik::PARTICLE_EMITTER* e : gravik::PARTICLE_SYSTEM::GetInstance()->m_Emitters)
            if (e->m_Class->m_Name == className) n += uint32_t(e->m_Requests.size()) + e->m_Live;
        return n;
    }

    gravik::QUAGMOR_IMPACT_HANDLER* impacts = nullptr;
    std::unique_ptr<pugi::xml_document> media;
};

TEST_F(ImpactEffects, AHardHitOfTheScoutsChassisPlaysABlowAtTheHitAndSpraysSparks) {
    pk::RigidBody* chassis = StartWithMetalChassis();
    ASSERT_NE(chassis, nullptr) << "the game system makes the handler, the media names Metal";
    ASSERT_EQ(impacts->m_Types.size(), 3u);
    for (const gravik::IMPACT_TYPE& type : impacts->m_Types)
        for (gravik::SOUNDSET* set : type.m_SoundSets) {
            ASSERT_NE(set, nullptr) << type.m_Name;
            const auto* hits = set->FindSoundList("Hits", true);
            ASSERT_NE(hits, nullptr) << type.m_Name;
            EXPECT_EQ(hits->size(), 2u) << type.m_Name << ": two blows to choose from";
        }
    AddClass("impact_sparks");
    AddClass("metal_chips");

    // The scout's frame meets the ground at 5 m/s.
    const pm::Vec3 c = chassis->GetPosition(), at{c.x, c.y - 0.5f, c.z};
    Hit(chassis, at, 5.0f);
    ASSERT_EQ(impacts->m_Types[0].m_Events.size(), 1u);
    Frame();
    EXPECT_TRUE(impacts->m_Types[0].m_Events.empty());

    // The first free set of the pool plays, from the hit.
    gravik::SOUNDSET* set = impacts->m_Types[0].m_SoundSets[0];
    EXPECT_TRUE(set->IsPlaying("Hits", true)) << "no blow is heard";
    EXPECT_FALSE(impacts->m_Types[0].m_SoundSets[1]->IsPlaying("Hits", true));
    EXPECT_LT(pm::Vec3Length(EmitterPlace(set) - at), 1e-4f);
    // Four sparks per m/s, up to 40, and a chip per m/s.
    EXPECT_EQ(Requested("impact_sparks"), 20u);
    EXPECT_EQ(Requested("metal_chips"), 5u);
    EXPECT_EQ(Requested("wood_chips"), 0u);
}

// Two hits of the chassis in one frame, at its front and its back, the
// second harder than the first one's memory: each blow sounds from a set of
// its own at its own place.
TEST_F(ImpactEffects, TwoHitsInOneFrameSoundFromBothSetsEachAtItsPlace) {
    pk::RigidBody* chassis = StartWithMetalChassis();
    ASSERT_NE(chassis, nullptr);
    AddClass("impact_sparks");
    AddClass("metal_chips");
    const pm::Vec3 c = chassis->GetPosition();
    const pm::Vec3 front{c.x + 2, c.y - 0.5f, c.z}, back{c.x - 2, c.y - 0.5f, c.z + 1};
    Hit(chassis, front, 2.0f);
    Hit(chassis, back, 5.0f);  // above the 3.0 the first left in the chassis's memory
    ASSERT_EQ(impacts->m_Types[0].m_Events.size(), 2u);
    Frame();

    gravik::SOUNDSET* const* sets = impacts->m_Types[0].m_SoundSets;
    EXPECT_TRUE(sets[0]->IsPlaying("Hits", true)) << "the first blow is heard";
    EXPECT_TRUE(sets[1]->IsPlaying("Hits", true)) << "the second blow is heard";
    EXPECT_LT(pm::Vec3Length(EmitterPlace(sets[0]) - front), 1e-4f) << "the first blow from the front";
    EXPECT_LT(pm::Vec3Length(EmitterPlace(sets[1]) - back), 1e-4f) << "the second from the back";
    // Both hits spray: 8 and 20 sparks.
    EXPECT_EQ(Requested("impact_sparks"), 28u);
}

}  // namespace
