// The intro of the real game under a private X server while the level is
// prepared behind it: the screen says how far that is, an Enter pressed
// meanwhile is taken (the screen says so), and the intro goes by itself as
// soon as the preparation ends, with no prompt shown that could not be honoured.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/app/game_run.h"

namespace {

using namespace std::chrono_literals;
using qmtest::WaitFor;

constexpr char kShown[] = "Info,Quagmor| Intro screen shown.";
constexpr char kPreparing[] = "Info,Quagmor| Intro screen shows \"Preparing the level… ";
constexpr char kTaken[] = "Info,Quagmor| Intro: Enter taken while the level is prepared";
constexpr char kTakenShown[] = "% – it starts as soon as it is ready\".";
constexpr char kWarmed[] = "Info,Effect| Warmed up behind the intro";
constexpr char kPrompt[] = "Info,Quagmor| Intro screen shows \"Press Enter\".";
constexpr char kClosed[] = "Info,Quagmor| Intro screen closed.";

class IntroWhilePreparing : public qmtest::GameRun {
protected:
    bool Logged(const char* line) const { return Log().find(line) != std::string::npos; }
};

TEST_F(IntroWhilePreparing, EnterPressedWhileTheLevelIsPreparedIsTakenAndClosesTheIntroWhenItIsReady) {
    CopyRunData();
    SeedPlayedBefore();
    auto game = Launch("intro", {"-quitafterframe:100000", "-width:480", "-height:360"});
    ASSERT_TRUE(WaitFor([&] { return Logged(kPreparing) || !game->Running(); }, 120s) && game->Running())
        << Err("intro");
    // Enter held as a player presses it, until the game says it was taken;
    // the preparation takes hundreds of frames, so it is still going.
    m_X.SetKey(qmtest::e2e::kKeysymReturn, true);
    const bool taken = WaitFor([&] { return Logged(kTaken) || Logged(kWarmed) || !game->Running(); }, 60s);
    m_X.SetKey(qmtest::e2e::kKeysymReturn, false);
    ASSERT_TRUE(taken && Logged(kTaken)) << Log();
    // No more keys: the intro goes once the level is ready.
    const bool closed = WaitFor([&] { return Logged(kClosed) || !game->Running(); }, 300s);
    const std::string log = Log();
    game->Signal(SIGTERM);
    int code = -2;
    EXPECT_TRUE(game->Wait(60s, code));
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
    EXPECT_EQ(log.find(kPrompt), std::string::npos) << "no prompt once Enter was taken";
}

}  // namespace
