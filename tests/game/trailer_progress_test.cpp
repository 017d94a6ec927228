// The demo level's trailer through exits, starts and truck switches: one
// trailer, where the player left it, coupled behind the hauler or parked,
// whichever truck was driven last; a player's file saved with the trailer
// twice over reads as one; saved links the game cannot take are refused and
// leave the file; a saved link whose pivots do not meet is coupled as the
// trailer key couples; and a start of the same level again doubles nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "engine/xml.h"
#include "game/truck_catalogue.h"
#include "input/input_manager.h"
#include "tests/game/level_game.h"
#include "tests/support/hauler_coupling.h"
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
    TOW,       // takes the hauler, which tows what it has coupled 10 m on
    UNCOUPLE,  // lets the coupled trailer go where it stands
    SCOUT,     // takes the scout; the hauler keeps its trailer, coupled where it stands
};

struct PLAY {
    const char* what;
    std::vector<std::vector<ACT>> starts;  // what each start does, then the exit
};

// A pose as the player's file writes it, on the element.
void SetPose(pugi::xml_node element, const pm::Matrix& m) {
    auto set = [&](const char* name, const pm::Vec3& v) {
        char text[96];
        std::snprintf(text, sizeof(text), "(%.9g; %.9g; %.9g)", double(v.x), double(v.y), double(v.z));
        pugi::xml_attribute a = element.attribute(name);
        if (!a) a = element.append_attribute(name);
        a = text;
    };
    set("Org", At(m));
    set("Dir", {m._31, m._32, m._33});
    set("Up", {m._21, m._22, m._23});
}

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
public:
    // The shared coupling's steps, as this suite plays them.
    bool DriveHauler() {
        if (Drive()->GetActiveTruckName() != "second" && !Drive()->SwitchTruck(Terrain(), true)) return false;
        return Drive()->GetActiveTruckName() == "second";
    }
    void TapTrailerKey() { PressTrailerKey(); }

protected:
    // The hauler driven 10 m with what it tows, out to the left clear of the
    // scout parked ahead, and the handbrake on to a stand.
    void Tow() {
        TRUCK* hauler = Driven();
        const pm::Vec3 from = At(World(hauler));
        int frames = 0;
        for (; frames < 60 * 60 && FlatDistance(At(World(hauler)), from) < 10; ++frames) {
            if (frames < 90) Hold({gravik::ACTION_ACCELERATE, gravik::ACTION_TURN_LEFT});
            else Hold({gravik::ACTION_ACCELERATE});
            Frame();
        }
        ASSERT_LT(frames, 60 * 60) << "the hauler did not tow the trailer 10 m in a minute";
        Hold({});
        Press(gravik::ACTION_HANDBRAKE);
        Frames(150);
    }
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
        case HAUL:
            // Once the start lock is over the key couples the trailer parked behind it.
            ASSERT_TRUE(qmtest::CoupleTheHaulersTrailer(*this, 1));
            Tow();
            break;
        case TOW:
            ASSERT_TRUE(DriveHauler());
            ASSERT_NE(Driven()->m_Trailer, nullptr) << "the hauler, taken again, tows nothing";
            ASSERT_TRUE(WaitStartLock());
            Tow();
            break;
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
    // The saved file's truck positions' names, sorted, and its coupled
    // trailers' record names by their tractors': the driven truck's link,
    // named by the file's active truck, and each other truck's own.
    struct SAVED {
        std::vector<std::string> names;
        std::map<std::string, std::string> coupled;
        int activeLinks = 0;  // "ActiveTrailer" elements
    };
    SAVED ReadSaved() {
        SAVED saved;
        pugi::xml_document user;
        EXPECT_TRUE(user.load_file((m_Env.WriteDir() / "UserConfig.xml").c_str()));
        const pugi::xml_node node = user.child("UserConfig").child("Default");
        for (pugi::xml_node p : node.child("Levels").child("morvaska").children("TruckPosition"))
            saved.names.push_back(p.attribute("Name").value());
        std::sort(saved.names.begin(), saved.names.end());
        const pugi::xml_node trucks = node.child("Trucks");
        for (pugi::xml_node trailer : node.children("ActiveTrailer")) {
            ++saved.activeLinks;
            saved.coupled[trucks.attribute("ActiveTruck").value()] = trailer.attribute("Name").value();
        }
        for (pugi::xml_node truck : trucks.children())
            if (const pugi::xml_node trailer = truck.child("Trailer"))
                saved.coupled[truck.name()] = trailer.attribute("Name").value();
        return saved;
    }
    // The record name of the player's truck towing the trailer; empty: none.
    std::string TractorOf(const TRUCK* trailer) const {
        for (const char* name : {"first", "second"})
            if (const GLOBAL_TRUCK_DATA* r = Terrain()->partition->FindTruck(name); r && r->truck && r->truck->m_Trailer == trailer)
                return name;
        return std::string();
    }
    // One trailer in the level, standing where it was left, coupled or not,
    // and to the truck it was coupled to, as it was left.
    void ExpectTheTrailerAsLeft(const pm::Vec3& left, const std::string& tractor, const std::string& when) {
        size_t trucks = 0;
        const std::vector<GLOBAL_TRUCK_DATA*> trailers = Trailers(&trucks);
        ASSERT_EQ(trailers.size(), 1u) << when;
        EXPECT_EQ(trucks, 3u) << when << ": the scout, the hauler and the trailer";
        GLOBAL_TRUCK_DATA* trailer = trailers[0];
        EXPECT_EQ(trailer->szName, "trailer") << when;
        ASSERT_NE(trailer->truck, nullptr) << when << ": the trailer did not come in around the start";
        EXPECT_LT(FlatDistance(At(World(trailer->truck)), left), 0.5f) << when;
        EXPECT_EQ(TractorOf(trailer->truck), tractor) << when;
        EXPECT_EQ(Driven()->m_Trailer == trailer->truck, tractor == Drive()->GetActiveTruckName()) << when;
        if (!tractor.empty()) {
            EXPECT_EQ(Drive()->GetTrailerRecordName(tractor), "trailer") << when;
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
    // Where the trailer stands now and which truck tows it.
    void Observe(pm::Vec3& at, std::string& tractor) {
        const std::vector<GLOBAL_TRUCK_DATA*> trailers = Trailers();
        ASSERT_EQ(trailers.size(), 1u);
        ASSERT_NE(trailers[0]->truck, nullptr);
        at = At(World(trailers[0]->truck));
        tractor = TractorOf(trailers[0]->truck);
    }

    pm::Vec3 m_Left{0, 0, 0};  // where the trailer was left at the last exit
    std::string m_Tractor;     // and the truck it was coupled to, empty: none
};

TEST_F(TrailerAcrossStarts, TheTrailerIsOneTrailerWhereItWasLeftThroughEveryExitAndStart) {
    const PLAY plays[] = {
        {"coupled by the hauler through three exits", {{HAUL}, {IDLE}, {IDLE}}},
        {"coupled, then the scout taken on the next start", {{HAUL}, {SCOUT}, {IDLE}}},
        {"parked by the hauler", {{HAUL, UNCOUPLE}, {IDLE}, {IDLE}}},
        {"left coupled by the hauler for the scout", {{HAUL, SCOUT}, {IDLE}, {TOW}}},
        {"towed again after a start and let go", {{HAUL}, {UNCOUPLE, HAUL}, {IDLE}}},
        {"the trucks switched back and forth", {{HAUL, SCOUT, TOW, SCOUT}, {TOW, SCOUT}, {IDLE}}},
    };
    for (const PLAY& play : plays) {
        SCOPED_TRACE(play.what);
        std::filesystem::remove(m_Env.WriteDir() / "UserConfig.xml");
        for (size_t s = 0; s < play.starts.size(); ++s) {
            const std::string when = "start " + std::to_string(s + 1);
            Play();
            ASSERT_FALSE(HasFatalFailure()) << when;
            if (s > 0) ExpectTheTrailerAsLeft(m_Left, m_Tractor, when);
            for (ACT act : play.starts[s]) {
                Act(act);
                ASSERT_FALSE(HasFatalFailure()) << when;
            }
            Observe(m_Left, m_Tractor);
            ASSERT_FALSE(HasFatalFailure()) << when;
            Stop();
            // The exit saves it once, under the level's own name, coupled to its truck or parked.
            const SAVED saved = ReadSaved();
            EXPECT_EQ(saved.names, (std::vector<std::string>{"first", "second", "trailer"})) << when;
            using COUPLED = std::map<std::string, std::string>;
            const COUPLED coupled = m_Tractor.empty() ? COUPLED{} : COUPLED{{m_Tractor, "trailer"}};
            EXPECT_EQ(saved.coupled, coupled) << when;
        }
        // The start after the last exit.
        Play();
        ExpectTheTrailerAsLeft(m_Left, m_Tractor, "the last start");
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
        Observe(m_Left, m_Tractor);
        ASSERT_EQ(m_Tractor, "second");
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
        // That game saved no truck's class with its place.
        copy.remove_attribute("Tpl");
        own.remove_attribute("Tpl");
        if (levelPlace) SetPose(own, placed);
        ASSERT_TRUE(user.save_file(file.c_str()));

        Play();
        ExpectTheTrailerAsLeft(m_Left, "second", "the start on the earlier file");
        Stop();
        const SAVED saved = ReadSaved();
        EXPECT_EQ(saved.names, (std::vector<std::string>{"first", "second", "trailer"}));
        EXPECT_EQ(saved.coupled, (std::map<std::string, std::string>{{"second", "trailer"}}));
    }
}

// The level's truck records by name, each with its class, in name order; a doubled one shows twice.
std::vector<std::string> RecordsOf(const gravik::TERRAIN_PARTITION& partition) {
    std::vector<std::string> out;
    for (gravik::GLOBAL_OBJECT_BASE* o : partition.objects)
        if (o->nType == gravik::GLOBAL_OBJECT_TRUCK) {
            const auto* record = static_cast<const GLOBAL_TRUCK_DATA*>(o);
            out.push_back(record->szName + ":" + record->szTemplate);
        }
    std::sort(out.begin(), out.end());
    return out;
}

// The trucks of the demo level with a second trailer the game put into it:
// the scout, the hauler, the level's trailer and the other one.
const std::vector<std::string> kTwoTrailers = {"default_trailer:default_trailer", "first:scout", "second:hauler",
                                               "trailer:default_trailer"};

// A player's file whose hauler towed the level's trailer off its place, and
// where a second trailer of the same class, one the game put into the level,
// stands parked at that place: each saved link couples the trailer it names
// where it may, and is refused with one line where it may not (a class that
// is no trailer, or none at all), adding nothing; of two links the first is
// in force. The next start has the same four trucks and the file written
// holds the link in force and the parked trailer with its class.
TEST_F(TrailerAcrossStarts, SavedLinksCoupleTheTrailerTheyNameOrAreRefusedAndTheFileHoldsWhatIsInForce) {
    Play();
    ASSERT_FALSE(HasFatalFailure());
    const pm::Matrix levelPlace = Terrain()->partition->FindTruck("trailer")->tmStored;
    Act(HAUL);
    ASSERT_FALSE(HasFatalFailure());
    Stop();
    const std::string file = (m_Env.WriteDir() / "UserConfig.xml").string();
    pugi::xml_document base;
    ASSERT_TRUE(base.load_file(file.c_str()));
    pugi::xml_node node = base.child("UserConfig").child("Default");
    const pugi::xml_node link = node.child("ActiveTrailer");
    ASSERT_TRUE(link);
    ASSERT_STREQ(link.attribute("Name").value(), "trailer");
    pugi::xml_node parked = node.child("Levels").child("morvaska").append_child("TruckPosition");
    parked.append_attribute("Name") = "default_trailer";
    parked.append_attribute("Tpl") = "default_trailer";
    SetPose(parked, levelPlace);

    using COUPLED = std::map<std::string, std::string>;
    struct LINK_CASE {
        const char* what;
        std::function<void(pugi::xml_node link)> edit;
        const char* coupled;  // the record the hauler tows; empty: none
        const char* line;     // logged once
    };
    const LINK_CASE cases[] = {
        {"another truck's class", [](pugi::xml_node l) { l.attribute("Tpl") = "scout"; }, "",
         "Saved trailer of truck 'second' is of class 'scout', which is no trailer, left out"},
        {"the hauler's own class", [](pugi::xml_node l) { l.attribute("Tpl") = "hauler"; }, "",
         "Saved trailer of truck 'second' is of class 'hauler', which is no trailer, left out"},
        {"an unknown class", [](pugi::xml_node l) { l.attribute("Tpl") = "nosuchclass"; }, "",
         "Saved trailer of truck 'second' is of class 'nosuchclass', unknown, left out"},
        {"two links, the first naming the farther trailer",
         [](pugi::xml_node l) {
             l.attribute("Name") = "default_trailer";
             l.parent().insert_copy_after(l, l).attribute("Tpl") = "scout";
         },
         "default_trailer", "Ignoring 1 more 'ActiveTrailer' of 'Default' in the user file, the first is in force"},
        {"a wrong name", [](pugi::xml_node l) { l.attribute("Name") = "nosuch"; }, "trailer",
         "Saved trailer 'nosuch' of truck 'second' is no trailer of class 'default_trailer' on the level"},
    };
    for (const LINK_CASE& c : cases) {
        SCOPED_TRACE(c.what);
        pugi::xml_document user;
        user.reset(base);
        c.edit(user.child("UserConfig").child("Default").child("ActiveTrailer"));
        ASSERT_TRUE(user.save_file(file.c_str()));
        const int linesBefore = LogCount(c.line);
        Play();
        ASSERT_FALSE(HasFatalFailure());
        Frames(120);
        EXPECT_EQ(LogCount(c.line) - linesBefore, 1);
        EXPECT_EQ(RecordsOf(*Terrain()->partition), kTwoTrailers);
        EXPECT_EQ(Drive()->GetActiveTruckName(), "second");
        const GLOBAL_TRUCK_DATA* towed = *c.coupled ? Terrain()->partition->FindTruck(c.coupled) : nullptr;
        EXPECT_EQ(Driven()->m_Trailer, towed ? towed->truck : nullptr);
        if (towed) {
            EXPECT_NE(towed->truck, nullptr);
        }
        // The other trailer towed by nothing.
        const GLOBAL_TRUCK_DATA* other = Terrain()->partition->FindTruck(
            std::string(c.coupled) == "default_trailer" ? "trailer" : "default_trailer");
        EXPECT_TRUE(!other->truck || !other->truck->m_Tractor);
        Stop();
        const SAVED saved = ReadSaved();
        EXPECT_EQ(saved.names, (std::vector<std::string>{"default_trailer", "first", "second", "trailer"}));
        const COUPLED coupled = *c.coupled ? COUPLED{{"second", c.coupled}} : COUPLED{};
        EXPECT_EQ(saved.coupled, coupled);
        EXPECT_LE(saved.activeLinks, 1);
        pugi::xml_document written;
        ASSERT_TRUE(written.load_file(file.c_str()));
        const pugi::xml_node kept = written.child("UserConfig").child("Default").child("Levels").child("morvaska")
                                        .find_child_by_attribute("TruckPosition", "Name", "default_trailer");
        EXPECT_STREQ(kept.attribute("Tpl").value(), "default_trailer");
    }
}

// A saved link whose pivots do not meet where it places the trailer, or are
// not the hitch and eye of the two classes, as a file edited by hand holds:
// the hauler, driven or parked, stays upright where it started, the level's
// trailer coupled behind it at the classes' points with one line, and the
// exit saves a link whose pivots are those points and meet.
TEST_F(TrailerAcrossStarts, ASavedLinkWhosePivotsDoNotMeetIsCoupledAsTheTrailerKeyCouples) {
    struct LINK_CASE {
        const char* what;
        bool parked;        // the hauler parked and the scout driven
        const char* link;   // the link's pivots and the trailer's place behind the hauler
        const char* fault;  // as the line tells it
    };
    const LINK_CASE cases[] = {
        {"pivots 10.8 m apart", false,
         "PivotTractor=\"(-4.6; 0.9; 0)\" PivotTrailer=\"(-6; 0.9; 0)\" Org=\"(-9.4; 0; 0)\"", "has pivots 10.80 m apart where it stands"},
        {"the trailer's pivot missing, the hauler parked", true, "PivotTractor=\"(-4.6; 0.9; 0)\" Org=\"(-9.4; 0; 0)\"",
         "has pivots 4.88 m apart where it stands"},
        {"pivots that meet with the trailer in the hauler", false,
         "PivotTractor=\"(-1; 0.9; 0)\" PivotTrailer=\"(4.8; 0.9; 0)\" Org=\"(-5.8; 0; 0)\"",
         "has pivots off the hitch and eye of their classes"},
    };
    for (const LINK_CASE& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string link = std::string("Tpl=\"default_trailer\" Name=\"trailer\" ") + c.link;
        // No saved places: the trucks start at the level's, the trailer parked behind the hauler.
        StoreUserConfig(std::string("<?xml version=\"1.0\"?>\n<UserConfig><Default Version=\"20130604\" "
                                    "IsFirstLaunch=\"false\" IsUsingSecondTruck=\"") +
                        (c.parked ? "false" : "true") + "\"><Levels CurrentLevel=\"morvaska\"/><Trucks ActiveTruck=\"" +
                        (c.parked ? "first" : "second") +
                        "\"><second Tpl=\"hauler\"><Addons><hauler_tractor Org=\"(-2; 0.35; 0)\" "
                        "ParentFrame=\"BoneChassisRear\"/></Addons>" +
                        (c.parked ? "<Trailer " + link + "/>" : "") + "</second></Trucks>" +
                        (c.parked ? "" : "<ActiveTrailer " + link + "/>") + "</Default></UserConfig>\n");
        const std::string line = "Saved trailer 'trailer' of truck 'second' " + std::string(c.fault) +
                                 ", coupled at their classes' hitch and eye behind the truck";
        const int linesBefore = LogCount(line);
        Play();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(Drive()->GetActiveTruckName(), c.parked ? "first" : "second");
        const GLOBAL_TRUCK_DATA* haulerRecord = Terrain()->partition->FindTruck("second");
        const GLOBAL_TRUCK_DATA* trailerRecord = Terrain()->partition->FindTruck("trailer");
        ASSERT_TRUE(haulerRecord && haulerRecord->truck && trailerRecord && trailerRecord->truck);
        const TRUCK* hauler = haulerRecord->truck;
        pm::Matrix start;
        ASSERT_TRUE(gravik::FindTruckStartPosition(start, Terrain(), "start_second"));
        float lowestUp = World(hauler)._22, farthest = FlatDistance(At(World(hauler)), At(start));
        for (int frame = 0; frame < 340; ++frame) {
            Frame();
            lowestUp = std::min(lowestUp, World(hauler)._22);
            farthest = std::max(farthest, FlatDistance(At(World(hauler)), At(start)));
        }
        EXPECT_GT(lowestUp, 0.9f) << "the hauler tipped over";
        EXPECT_LT(farthest, 0.2f) << "the hauler was shoved off its place";
        EXPECT_EQ(LogCount(line) - linesBefore, 1);
        // Coupled behind it, its eye on the hitch, as the trailer key would couple them.
        const TRUCK* trailer = trailerRecord->truck;
        ASSERT_EQ(hauler->m_Trailer, trailer);
        gravik::GARAGE_SOCKET hitch, eye;
        std::string refusal;
        ASSERT_TRUE(gravik::TRUCK_CATALOGUE::CheckTrailerCoupling(hauler, trailer, hitch, eye, refusal));
        const pm::Matrix toHauler = pm::MatrixInverse(World(hauler));
        EXPECT_LT(pm::Vec3TransformCoord(At(World(trailer)), toHauler).x, -5.0f) << "the trailer is not behind it";
        EXPECT_LT(pm::Vec3Length(pm::Vec3TransformCoord(eye.m_Offset, World(trailer)) -
                                 pm::Vec3TransformCoord(hitch.m_Offset, World(hauler))),
                  0.15f);
        EXPECT_GT(World(trailer)._22, 0.9f);
        Stop();
        // The link saved holds those points, meeting where it places the trailer.
        pugi::xml_document user;
        ASSERT_TRUE(user.load_file((m_Env.WriteDir() / "UserConfig.xml").c_str()));
        const pugi::xml_node node = user.child("UserConfig").child("Default");
        const pugi::xml_node saved = c.parked ? node.child("Trucks").child("second").child("Trailer")
                                              : node.child("ActiveTrailer");
        ASSERT_TRUE(saved);
        EXPECT_STREQ(saved.attribute("Name").value(), "trailer");
        const pm::Vec3 onHauler = gravik::XmlReadVec3(saved, "PivotTractor", {NAN, NAN, NAN}, false);
        const pm::Vec3 onTrailer = gravik::XmlReadVec3(saved, "PivotTrailer", {NAN, NAN, NAN}, false);
        pm::Matrix placed;
        ASSERT_TRUE(gravik::XmlReadMatrix(saved, pm::MatrixIdentity(), placed, true));
        EXPECT_LT(pm::Vec3Length(onHauler - hitch.m_Offset), 1e-4f);
        EXPECT_LT(pm::Vec3Length(onTrailer - eye.m_Offset), 1e-4f);
        EXPECT_LT(pm::Vec3Length(pm::Vec3TransformCoord(onTrailer, placed) - onHauler), 0.15f);
    }
}

// The change-level dialog's request of the level being played, with the
// hauler towing the level's trailer and a trailer the game put into the level
// parked: the start on the terrain kept has each truck once, the trailer
// coupled again, and so has the file of the exit; the next start has the
// parked trailer where it stood, of its class.
TEST_F(TrailerAcrossStarts, AStartOfTheSameLevelAgainHasEachTruckOnceAndSoHasTheFile) {
    Play();
    ASSERT_FALSE(HasFatalFailure());
    const pm::Matrix levelPlace = Terrain()->partition->FindTruck("trailer")->tmStored;
    Act(HAUL);
    ASSERT_FALSE(HasFatalFailure());
    // As a link puts one in where the level has no trailer for it.
    ASSERT_NE(Terrain()->partition->AddTruck("default_trailer", {}, "default_trailer", levelPlace), nullptr);
    Frames(30);
    ASSERT_EQ(RecordsOf(*Terrain()->partition), kTwoTrailers);
    ASSERT_NE(Terrain()->partition->FindTruck("default_trailer")->truck, nullptr);
    const pm::Vec3 parkedAt = At(World(Terrain()->partition->FindTruck("default_trailer")->truck));
    const pm::Vec3 towedAt = At(World(Driven()->m_Trailer));

    m_Game->RequestLevel("morvaska");
    EnterLevel();
    Frames(30);
    EXPECT_EQ(RecordsOf(*Terrain()->partition), kTwoTrailers);
    ASSERT_NE(Driven(), nullptr);
    EXPECT_EQ(Drive()->GetActiveTruckName(), "second");
    ASSERT_NE(Terrain()->partition->FindTruck("trailer")->truck, nullptr);
    EXPECT_EQ(Driven()->m_Trailer, Terrain()->partition->FindTruck("trailer")->truck);
    EXPECT_LT(FlatDistance(At(World(Driven()->m_Trailer)), towedAt), 0.5f);
    Stop();
    const SAVED saved = ReadSaved();
    EXPECT_EQ(saved.names, (std::vector<std::string>{"default_trailer", "first", "second", "trailer"}));
    EXPECT_EQ(saved.coupled, (std::map<std::string, std::string>{{"second", "trailer"}}));

    Play();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(RecordsOf(*Terrain()->partition), kTwoTrailers);
    const GLOBAL_TRUCK_DATA* parked = Terrain()->partition->FindTruck("default_trailer");
    ASSERT_NE(parked, nullptr) << "the parked trailer was lost at the exit";
    ASSERT_NE(parked->truck, nullptr);
    EXPECT_LT(FlatDistance(At(World(parked->truck)), parkedAt), 0.5f);
    EXPECT_EQ(parked->truck->m_Tractor, nullptr);
    Stop();
}

}  // namespace
