// The demo level with keys sent as the window sends them: a message to the
// GUI and a key the input manager reads in the frame move.
#pragma once

#include "engine/gravik.h"
#include "input/input_manager.h"
#include "platform/app/messages.h"
#include "tests/game/level_game.h"
#include "tests/support/test_keys.h"

namespace qmtest {

class KeyedLevelGame : public LevelGame {
protected:
    // The game started, its first frame run, the input manager reading TestKeys.
    void SetUp() override {
        LevelGame::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        TestKeys::Clear();
        StartGame();
        ASSERT_FALSE(HasFatalFailure());
        gravik::GAME_INPUT_MANAGER::GetInstance()->SetKeySource({TestKeys::IsDown, TestKeys::WasPressed});
        Frame();
    }
    void TearDown() override {
        TestKeys::Clear();
        LevelGame::TearDown();
    }
    static bool Send(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
        bool handled = false;
        gravik::MsgProc(nullptr, msg, wParam, lParam, &handled, nullptr);
        return handled;
    }
    // A key tapped between two frames: down for one frame move, then up.
    void Tap(uint8_t key) {
        Send(papp::msg::KeyDown, key, 1);
        TestKeys::down[key] = true;
        Frame();
        TestKeys::EndFrame();
        Send(papp::msg::KeyUp, key, intptr_t(0xC0000001u));
        TestKeys::down[key] = false;
        Frame();
        TestKeys::EndFrame();
    }
};

}  // namespace qmtest
