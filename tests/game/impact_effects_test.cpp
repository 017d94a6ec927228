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
    static uint32_t Requested(const char* className) {
        uint32_t n = 0;
        for (const gravik::PARTICLE_EMITTER* e : gravik::PARTICLE_SYSTEM::GetInstance()->m_Emitters)
            if (e->m_Class->m_Name == className) n += uint32_t(e->m_Requests.size()) + e->m_Live;
        return n;
    }
};

TEST_F(ImpactEffects, AHardHitOfTheScoutsChassisPlaysABlowAtTheHitAndSpraysSparks) {
    StartGame();
    Frame();
    ASSERT_NE(Driven(), nullptr);
    gravik::QUAGMOR_IMPACT_HANDLER* impacts = gravik::QUAGMOR_IMPACT_HANDLER::GetInstance();
    ASSERT_NE(impacts, nullptr) << "the game system makes the handler";
    // What the device's creation reads, and what the chassis loader then stores on its body.
    std::unique_ptr<pugi::xml_document> media(gravik::LoadXmlWithTemplates("media.xml", true));
    ASSERT_NE(media, nullptr);
    impacts->LoadImpactTypes(media->child("MediaData"));
    ASSERT_EQ(impacts->m_Types.size(), 3u);
    for (const gravik::IMPACT_TYPE& type : impacts->m_Types)
        for (gravik::SOUNDSET* set : type.m_SoundSets) {
            ASSERT_NE(set, nullptr) << type.m_Name;
            const auto* hits = set->FindSoundList("Hits", true);
            ASSERT_NE(hits, nullptr) << type.m_Name;
            EXPECT_EQ(hits->size(), 2u) << type.m_Name << ": two blows to choose from";
        }
    pk::RigidBody* chassis = Driven()->GetRootBody();
    ASSERT_TRUE(impacts->SetBodyImpactType(chassis, "Metal"));
    AddClass("impact_sparks");
    AddClass("metal_chips");

    // The scout's frame meets the ground at 5 m/s.
    bool disabled = false;
    pk::ContactPointEvent hit{};
    hit.bodies[0] = chassis;
    hit.bodies[1] = nullptr;
    const pm::Vec3 at = chassis->GetPosition();
    hit.position = {at.x, at.y - 0.5f, at.z};
    hit.normal = {0, 1, 0};
    hit.separatingVelocity = -5.0f;
    hit.m_Disable = &disabled;
    impacts->OnContact(chassis, hit);
    ASSERT_EQ(impacts->m_Types[0].m_Events.size(), 1u);
    Frame();
    EXPECT_TRUE(impacts->m_Types[0].m_Events.empty());

    // The first free set of the pool plays, from the hit.
    gravik::SOUNDSET* set = impacts->m_Types[0].m_SoundSets[0];
    EXPECT_TRUE(set->IsPlaying("Hits", true)) << "no blow is heard";
    EXPECT_FALSE(impacts->m_Types[0].m_SoundSets[1]->IsPlaying("Hits", true));
    pm::Matrix m;
    set->GetEmitter()->GetTransform(&m);
    EXPECT_NEAR(m._41, hit.position.x, 1e-4f);
    EXPECT_NEAR(m._42, hit.position.y, 1e-4f);
    EXPECT_NEAR(m._43, hit.position.z, 1e-4f);
    // Four sparks per m/s, up to 40, and a chip per m/s.
    EXPECT_EQ(Requested("impact_sparks"), 20u);
    EXPECT_EQ(Requested("metal_chips"), 5u);
    EXPECT_EQ(Requested("wood_chips"), 0u);
}

}  // namespace
