// The demo level's trailer through exits and starts: one trailer, where the
// player left it, coupled behind the hauler or parked, whichever truck was
// driven; and a player's file saved with the trailer twice over reads as one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "input/input_manager.h"
#include "tests/game/level_game.h"
#include "tests/support/test_keys.h"

namespace {

using gravik::GAME_INPUT_MANAGER;
using gravik::GLOBAL_TRUCK_DATA;
using gravik::TRUCK;
using qmtest::TestKeys;

float FlatDistance(const pm::Vec3& a, const pm::Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }
pm::Vec3 At(const pm::Matrix& m) { return {m._41, m._42, m._43}; }

// What the player does in one start before the exit.
enum ACT {
    IDLE,      // nothing: the truck driven stands
    HAUL,      // takes the hauler, couples the trailer and tows it 10 m off the start
    UNCOUPLE,  // lets the coupled trailer go where it stands
    SCOUT,     // takes the scout; the hauler's trailer stays where it stands
};

struct PLAY {
    const char* what;
    std::vector<std::vector<ACT>> starts;  // what each start does, then the exit
};

class TrailerAcrossStarts : public qmtest::LevelGame {
protected:
    void TearDown() override {
        TestKeys::Clear();
        LevelGame::TearDown();
    }
    // A start of the game on the player's file, the intro passed and a second of play.
    void Play() {
        StartGame();
        ASSERT_FALSE(HasFatalFailure());
        // Frames as fast as they come: the limiter's clock sees each take 20 ms.
        m_Game->SetFrameClock([this] { return m_Now += 20000; }, [] {}, 1'000'000);
        TestKeys::Clear();
        GAME_INPUT_MANAGER::GetInstance()->SetKeySource({TestKeys::IsDown, TestKeys::WasPressed});
        EnterLevel();
        ASSERT_NE(Driven(), nullptr);
        Frames(60);
    }
    static uint8_t Key(int action) { return GAME_INPUT_MANAGER::GetInstance()->GetKeyTable()[size_t(action)].first; }
    // Only these held, from now on: a held key is never taken for a press.
    void Hold(std::initializer_list<int> actions) {
        TestKeys::Clear();
        for (int a : actions) TestKeys::down[Key(a)] = TestKeys::before[Key(a)] = true;
    }
    // The action's key tapped within one frame.
    void Press(int action) {
        TestKeys::tapped[Key(action)] = true;
        Frame();
        TestKeys::tapped[Key(action)] = false;
    }
    void PressTrailerKey() { Press(gravik::ACTION_TRAILER); }
    static pm::Matrix World(const TRUCK* t) {
        pm::Matrix m;
        t->GetWorldMatrix(&m, true);
        return m;
    }
    // The level's records of the trailer's class, and of any truck.
    std::vector<GLOBAL_TRUCK_DATA*> Trailers(size_t* trucks = nullptr) const {
        std::vector<GLOBAL_TRUCK_DATA*> out;
        if (trucks) *trucks = 0;
        for (gravik::GLOBAL_OBJECT_BASE* o : Terrain()->partition->objects) {
            if (o->nType != gravik::GLOBAL_OBJECT_TRUCK) continue;
            if (trucks) ++*trucks;
            auto* record = static_cast<GLOBAL_TRUCK_DATA*>(o);
            if (record->szTemplate == "default_trailer") out.push_back(record);
        }
        return out;
    }
    void Act(ACT act) {
        switch (act) {
        case IDLE: break;
        case HAUL: {
            if (Drive()->GetActiveTruckName() != "second") {
                ASSERT_TRUE(Drive()->SwitchTruck(Terrain(), true));
            }
            // Once the start lock is over the key couples the trailer parked behind it.
            Frames(int(gravik::DRIVE_LOGIC::kStartLockSeconds * 60) + 10);
            TRUCK* hauler = Driven();
            PressTrailerKey();
            ASSERT_NE(hauler->m_Trailer, nullptr) << "the trailer key coupled nothing";
            const pm::Vec3 from = At(World(hauler));
            // Out to the left, clear of the scout parked ahead, and straight on.
            int frames = 0;
            for (; frames < 60 * 60 && FlatDistance(At(World(hauler)), from) < 10; ++frames) {
                if (frames < 90) Hold({gravik::ACTION_ACCELERATE, gravik::ACTION_TURN_LEFT});
                else Hold({gravik::ACTION_ACCELERATE});
                Frame();
            }
            ASSERT_LT(frames, 60 * 60) << "the hauler did not tow the trailer 10 m in a minute";
            // The handbrake on, to a stand.
            Hold({});
            Press(gravik::ACTION_HANDBRAKE);
            Frames(150);
            break;
        }
        case UNCOUPLE:
            ASSERT_NE(Driven()->m_Trailer, nullptr);
            PressTrailerKey();
            ASSERT_EQ(Driven()->m_Trailer, nullptr) << "the trailer key let nothing go";
            Frames(30);
            break;
        case SCOUT:
            ASSERT_TRUE(Drive()->SwitchTruck(Terrain(), false));
            Frames(30);
            break;
        }
    }
    // The saved file's truck positions' names, sorted, and its coupled trailer's record name.
    struct SAVED {
        std::vector<std::string> names;
        bool coupled = false;
        std::string coupledName;
    };
    SAVED ReadSaved() {
        SAVED saved;
        pugi::xml_document user;
        EXPECT_TRUE(user.load_file((m_Env.WriteDir() / "UserConfig.xml").c_str()));
        const pugi::xml_node node = user.child("UserConfig").child("Default");
        for (pugi::xml_node p : node.child("Levels").child("morvaska").children("TruckPosition"))
            saved.names.push_back(p.attribute("Name").value());
        std::sort(saved.names.begin(), saved.names.end());
        if (const pugi::xml_node trailer = node.child("ActiveTrailer")) {
            saved.coupled = true;
            saved.coupledName = trailer.attribute("Name").value();
        }
        return saved;
    }
    // One trailer in the level, standing where it was left, coupled or not as it was left.
    void ExpectTheTrailerAsLeft(const pm::Vec3& left, bool coupled, const std::string& when) {
        size_t trucks = 0;
        const std::vector<GLOBAL_TRUCK_DATA*> trailers = Trailers(&trucks);
        ASSERT_EQ(trailers.size(), 1u) << when;
        EXPECT_EQ(trucks, 3u) << when << ": the scout, the hauler and the trailer";
        GLOBAL_TRUCK_DATA* trailer = trailers[0];
        EXPECT_EQ(trailer->szName, "trailer") << when;
        ASSERT_NE(trailer->truck, nullptr) << when << ": the trailer did not come in around the start";
        EXPECT_LT(FlatDistance(At(World(trailer->truck)), left), 0.5f) << when;
        EXPECT_EQ(Driven()->m_Trailer == trailer->truck, coupled) << when;
        if (coupled) {
            EXPECT_EQ(Drive()->GetTrailerRecordName(), "trailer") << when;
        }
        // Upright, and so is every truck: none stands pushed into another.
        for (gravik::GLOBAL_OBJECT_BASE* o : Terrain()->partition->objects) {
            if (o->nType != gravik::GLOBAL_OBJECT_TRUCK) continue;
            const auto* record = static_cast<GLOBAL_TRUCK_DATA*>(o);
            if (record->truck) {
                EXPECT_GT(World(record->truck)._22, 0.97f) << when << ": " << record->szName << " tilted";
            }
        }
    }
    // Where the trailer stands now and whether it is coupled.
    void Observe(pm::Vec3& at, bool& coupled) {
        const std::vector<GLOBAL_TRUCK_DATA*> trailers = Trailers();
        ASSERT_EQ(trailers.size(), 1u);
        ASSERT_NE(trailers[0]->truck, nullptr);
        at = At(World(trailers[0]->truck));
        coupled = Driven()->m_Trailer == trailers[0]->truck;
    }

    int64_t m_Now = 0;
    pm::Vec3 m_Left{0, 0, 0};  // where the trailer was left at the last exit
    bool m_Coupled = false;    // and whether it was coupled
};

TEST_F(TrailerAcrossStarts, TheTrailerIsOneTrailerWhereItWasLeftThroughEveryExitAndStart) {
    const PLAY plays[] = {
        {"coupled by the hauler through three exits", {{HAUL}, {IDLE}, {IDLE}}},
        {"coupled, then the scout taken on the next start", {{HAUL}, {SCOUT}, {IDLE}}},
        {"parked by the hauler", {{HAUL, UNCOUPLE}, {IDLE}, {IDLE}}},
        {"left coupled by the hauler for the scout", {{HAUL, SCOUT}, {IDLE}}},
        {"towed again after a start and let go", {{HAUL}, {UNCOUPLE, HAUL}, {IDLE}}},
    };
    for (const PLAY& play : plays) {
        SCOPED_TRACE(play.what);
        std::filesystem::remove(m_Env.WriteDir() / "UserConfig.xml");
        for (size_t s = 0; s < play.starts.size(); ++s) {
            const std::string when = "start " + std::to_string(s + 1);
            Play();
            ASSERT_FALSE(HasFatalFailure()) << when;
            if (s > 0) ExpectTheTrailerAsLeft(m_Left, m_Coupled, when);
            for (ACT act : play.starts[s]) {
                Act(act);
                ASSERT_FALSE(HasFatalFailure()) << when;
            }
            Observe(m_Left, m_Coupled);
            ASSERT_FALSE(HasFatalFailure()) << when;
            Stop();
            // The exit saves it once, under the level's own name, coupled or parked.
            const SAVED saved = ReadSaved();
            EXPECT_EQ(saved.names, (std::vector<std::string>{"first", "second", "trailer"})) << when;
            EXPECT_EQ(saved.coupled, m_Coupled) << when;
            if (m_Coupled) {
                EXPECT_EQ(saved.coupledName, "trailer") << when;
            }
        }
        // The start after the last exit.
        Play();
        ExpectTheTrailerAsLeft(m_Left, m_Coupled, "the last start");
        Stop();
    }
}

// A file an earlier game saved with the coupled trailer twice: as the
// hauler's link, naming no record, and as the level's record, with a second
// record where the trailer stood coupled. Its first exit left the level's
// record at the coupled place too, its second back at the level's place. The
// next start has one trailer, coupled, and saves it once.
TEST_F(TrailerAcrossStarts, AFileWithTheTrailerSavedTwiceStartsWithOneCoupledTrailer) {
    for (const bool levelPlace : {false, true}) {
        SCOPED_TRACE(levelPlace ? "the level's record at the level's place" : "both at the coupled place");
        std::filesystem::remove(m_Env.WriteDir() / "UserConfig.xml");
        Play();
        ASSERT_FALSE(HasFatalFailure());
        const pm::Matrix placed = Terrain()->partition->FindTruck("trailer")->tmStored;
        Act(HAUL);
        ASSERT_FALSE(HasFatalFailure());
        Observe(m_Left, m_Coupled);
        ASSERT_TRUE(m_Coupled);
        Stop();

        pugi::xml_document user;
        const std::string file = (m_Env.WriteDir() / "UserConfig.xml").string();
        ASSERT_TRUE(user.load_file(file.c_str()));
        pugi::xml_node node = user.child("UserConfig").child("Default");
        ASSERT_TRUE(node.child("ActiveTrailer").remove_attribute("Name"));
        pugi::xml_node level = node.child("Levels").child("morvaska");
        pugi::xml_node own = level.find_child_by_attribute("TruckPosition", "Name", "trailer");
        ASSERT_TRUE(own);
        pugi::xml_node copy = level.append_copy(own);
        copy.attribute("Name") = "default_trailer";
        if (levelPlace) {
            auto set = [&](const char* name, const pm::Vec3& v) {
                char text[96];
                std::snprintf(text, sizeof(text), "(%.9g; %.9g; %.9g)", double(v.x), double(v.y), double(v.z));
                pugi::xml_attribute a = own.attribute(name);
                if (!a) a = own.append_attribute(name);
                a = text;
            };
            set("Org", At(placed));
            set("Dir", {placed._31, placed._32, placed._33});
            set("Up", {placed._21, placed._22, placed._23});
        }
        ASSERT_TRUE(user.save_file(file.c_str()));

        Play();
        ExpectTheTrailerAsLeft(m_Left, true, "the start on the earlier file");
        Stop();
        const SAVED saved = ReadSaved();
        EXPECT_EQ(saved.names, (std::vector<std::string>{"first", "second", "trailer"}));
        EXPECT_TRUE(saved.coupled);
        EXPECT_EQ(saved.coupledName, "trailer");
    }
}

}  // namespace
