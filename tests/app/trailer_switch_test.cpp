// The real game: the hauler's trailer through a switch to the scout, the
// exit in the scout and the next start. Two starts of the game, each checking
// several things: 24 s on two cores of a busy machine, where the other
// two-start trailer test takes 54 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "tests/app/played_game.h"
#include "tests/support/hauler_coupling.h"

namespace {

using namespace qmtest::played;

// The hauler couples the trailer, the player takes the scout and quits: the
// hauler keeps its trailer coupled through the switch and the exit; the file
// holds it as the hauler's, once; the next start has it coupled to the parked
// hauler where it was left, and the hauler, taken, tows it.
TEST_F(PlayedGame, TheHaulersTrailerStaysCoupledThroughASwitchToTheScoutTheExitAndTheNextStart) {
    const std::vector<std::string> args = HaulerFirstArgs();
    auto game = LaunchHaulerFirst("switch", args);
    ASSERT_TRUE(game) << Err("switch") << Tail(Log());
    TrucksPlayer player(*this, *game);
    ASSERT_TRUE(qmtest::CoupleTheHaulersTrailer(player)) << Tail(Log());
    // The coupling pulls the gap shut, then the scout is taken.
    ASSERT_TRUE(WaitForTrace(*game, TracedFrames() + 120)) << Tail(Log());
    const TraceFrame towed = LastFrame().back();
    ASSERT_TRUE(towed.towing);
    ASSERT_TRUE(player.Drive("first")) << "the click did not switch to the scout\n" << Tail(Log());
    ASSERT_TRUE(WaitForTrace(*game, TracedFrames() + 30)) << Tail(Log());
    const TraceFrame scout = LastFrame().back();
    EXPECT_FALSE(scout.towing);
    EXPECT_EQ(scout.couplings, 1) << "the switch let the hauler's trailer go";
    EXPECT_EQ(scout.trucks, 3);
    ASSERT_TRUE(OpenGameMenu(*game)) << Tail(Log());
    ExitThroughTheGameMenu(*game, "switch");
    ASSERT_FALSE(HasFatalFailure());

    // Saved once, the trailer as the hauler's: the scout, driven, tows none.
    pugi::xml_document user;
    ASSERT_TRUE(user.load_file((WriteDir() / "UserConfig.xml").c_str()));
    const pugi::xml_node node = user.child("UserConfig").child("Default");
    std::vector<std::string> names;
    for (pugi::xml_node p : node.child("Levels").child("morvaska").children("TruckPosition"))
        names.push_back(p.attribute("Name").value());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "trailer"})) << ReadFile(WriteDir() / "UserConfig.xml");
    EXPECT_FALSE(node.child("ActiveTrailer")) << ReadFile(WriteDir() / "UserConfig.xml");
    EXPECT_STREQ(node.child("Trucks").child("second").child("Trailer").attribute("Name").value(), "trailer")
        << ReadFile(WriteDir() / "UserConfig.xml");

    // The next start: in the scout, the trailer coupled to the parked hauler
    // where it was left; the hauler, taken, tows it from there.
    game = Launch("next", args);
    ASSERT_TRUE(WaitForTrace(*game, 1)) << Err("next");
    ASSERT_TRUE(PassIntro(*game)) << Tail(Log());
    const TraceFrame first = Trace().front();
    EXPECT_EQ(first.name, "first");
    EXPECT_EQ(first.couplings, 1) << "the hauler's trailer came back uncoupled";
    EXPECT_EQ(first.trucks, 3) << "a second trailer in the level";
    TrucksPlayer again(*this, *game);
    ASSERT_TRUE(again.Drive("second")) << "the click did not switch to the hauler\n" << Tail(Log());
    const TraceFrame hauler = LastFrame().back();
    EXPECT_TRUE(hauler.towing);
    EXPECT_LT(FlatLength(hauler.truck - towed.truck), 0.5f);
    EXPECT_LT(FlatLength(hauler.trailer - towed.trailer), 0.5f);
    game->Signal(SIGTERM);
    game->Wait();
}

}  // namespace
