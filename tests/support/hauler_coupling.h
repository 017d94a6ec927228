// The player's way to the demo level's trailer coupled behind the hauler,
// whether the game runs in the test's process or as the real binary: the
// hauler taken, its start lock run out, the trailer key until the hauler tows.
#pragma once

#include <gtest/gtest.h>

namespace qmtest {

// What a player does, each step as the suite's game does it:
//   bool DriveHauler();      the hauler driven (taken unless it is already)
//   bool WaitStartLock();    the new truck's start lock over
//   void TapTrailerKey();    the trailer key once, and the frames it takes
//   bool Towing();           the driven truck has a trailer coupled
template <class PLAYER>
::testing::AssertionResult CoupleTheHaulersTrailer(PLAYER& player, int taps = 8) {
    if (!player.DriveHauler()) return ::testing::AssertionFailure() << "the hauler could not be taken";
    if (!player.WaitStartLock()) return ::testing::AssertionFailure() << "the hauler's start lock did not let go";
    // A press the game takes while it is busy may be lost: a few taps at most.
    for (int i = 0; i < taps && !player.Towing(); ++i) player.TapTrailerKey();
    if (!player.Towing()) return ::testing::AssertionFailure() << "the trailer key coupled nothing";
    return ::testing::AssertionSuccess();
}

}  // namespace qmtest
