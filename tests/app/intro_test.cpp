// The intro of the real game under a private X server while the level is
// prepared behind it: the screen says how far that is, an Enter pressed
// meanwhile is taken (the screen says so), and the intro goes by itself as
// soon as the preparation ends, with no prompt shown that could not be honoured.
// A second start reads the effects the first one kept and prepares the
// level from them, compiling none from its source.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "tests/app/game_run.h"

namespace {


constexpr char kShown[] = "Info,Quagmor| Intro screen shown.";
constexpr char kPreparing[] = "Info,Quagmor| Intro screen shows \"Preparing the level… ";
constexpr char kTaken[] = "Info,Quagmor| Intro: Enter taken while the level is prepared";
constexpr char kTakenShown[] = "% – it starts as soon as it is ready\".";
constexpr char kWarmed[] = "Info,Effect| Warmed up behind the intro";
constexpr char kPrompt[] = "Info,Quagmor| Intro screen shows \"Press Enter\".";
constexpr char kClosed[] = "Info,Quagmor| Intro screen closed.";

class IntroWhilePreparing : public qmtest::GameRun {};

TEST_F(IntroWhilePreparing, EnterPressedWhileTheLevelIsPreparedIsTakenAndClosesTheIntroWhenItIsReady) {
    CopyRunData();
    SeedPlayedBefore();
    auto game = Launch("intro", {"-quitafterframe:100000", "-width:480", "-height:360"});
    ASSERT_TRUE(WaitLogged(*game, kPreparing) && game->Running()) << Err("intro");
    // Enter tapped at once, again and again (a tap before the window has the
    // keyboard is lost), until the game says it was taken; the preparation
    // takes many frames, so it is still going.
    const bool taken = WaitGame(*game, [&] {
        m_X.TapKey(qmtest::e2e::kKeysymReturn);
        return Logged(kTaken) || Logged(kWarmed);
    });
    ASSERT_TRUE(taken && Logged(kTaken)) << Log();
    // No more keys: the intro goes once the level is ready.
    const bool closed = WaitLogged(*game, kClosed);
    const std::string log = Log();
    game->Signal(SIGTERM);
    game->Wait();
    ASSERT_TRUE(closed && log.find(kClosed) != std::string::npos) << log;

    const size_t shown = log.find(kShown), preparing = log.find(kPreparing), takenAt = log.find(kTaken),
                 takenShown = log.find(kTakenShown), warmed = log.find(kWarmed), closedAt = log.find(kClosed);
    ASSERT_NE(warmed, std::string::npos);
    EXPECT_LT(shown, preparing);
    EXPECT_LT(preparing, takenAt) << "the progress was on the screen before Enter";
    EXPECT_LT(takenAt, warmed) << "Enter came while the level was prepared";
    EXPECT_LT(takenAt, takenShown);
    EXPECT_LT(takenShown, warmed) << "the screen said Enter was taken while it still prepared";
    EXPECT_LT(warmed, closedAt);
    // The frame that finished the preparation was the intro's last: play
    // starts on a frame of its own.
    EXPECT_LT(log.find("Info,Quagmor| Test trace ", warmed), closedAt) << "no frame between readiness and play";
    EXPECT_EQ(log.find(kPrompt), std::string::npos) << "no prompt once Enter was taken";
}

// The count in the first line of the log that starts with prefix and then a number; -1 for none.
int CountAfter(const std::string& log, const std::string& prefix) {
    const size_t at = log.find(prefix);
    return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + prefix.size());
}

size_t Occurrences(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

TEST_F(IntroWhilePreparing, ASecondStartPreparesTheLevelFromTheEffectsTheFirstKept) {
    CopyRunData();
    SeedPlayedBefore();
    std::string first;
    {
        auto game = Launch("first", {"-quitafterframe:100000", "-width:480", "-height:360"});
        ASSERT_TRUE(PassIntro(*game)) << Err("first");
        game->Signal(SIGTERM);
        game->Wait();
        first = Log();
    }
    const int saved = CountAfter(first, "Info,Effect| Saved ");
    ASSERT_GT(saved, 0) << "the first start kept its effects";
    ASSERT_GT(Occurrences(first, "Info,Effect| Loaded effect "), 0u);

    auto game = Launch("second", {"-quitafterframe:100000", "-width:480", "-height:360"});
    ASSERT_TRUE(PassIntro(*game)) << Err("second");
    const std::string second = Log();
    game->Signal(SIGTERM);
    game->Wait();
    EXPECT_EQ(CountAfter(second, "Info,Effect| Read "), saved) << "every kept entry was read";
    EXPECT_NE(second.find("Info,Effect| Warmed up behind the intro"), std::string::npos);
    EXPECT_EQ(Occurrences(second, "Info,Effect| Loaded effect "), 0u) << "no effect compiled from its source again";
    EXPECT_EQ(second.find("Couldn't create compiled effect"), std::string::npos);
}

}  // namespace
