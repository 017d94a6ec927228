// A level start shows the intro, which holds the game paused until Enter: the
// player holds it, read through the input manager's keys, with whatever keys
// the test holds left as they were, until the intro goes (once the level's
// effects are built behind it).
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "game/intro_screen.h"
#include "input/input_manager.h"
#include "platform/app/messages.h"

namespace qmtest {

inline gravik::KEY_SOURCE g_KeysHeldOverIntro{};

inline void PassIntro(const std::function<void()>& frameMove) {
    ASSERT_TRUE(gravik::IsIntroShown()) << "no intro to pass";
    gravik::GAME_INPUT_MANAGER* input = gravik::GAME_INPUT_MANAGER::GetInstance();
    ASSERT_NE(input, nullptr);
    g_KeysHeldOverIntro = input->GetKeySource();
    input->SetKeySource({[](uint8_t k) { return k == papp::vk::Return || g_KeysHeldOverIntro.isDown(k); },
                         [](uint8_t k) { return k == papp::vk::Return || g_KeysHeldOverIntro.wasPressed(k); }});
    // The intro goes once the level's effects are built behind it.
    for (int32_t i = 0; i < gravik::kWarmUpFrameCap && gravik::IsIntroShown(); ++i) frameMove();
    input->SetKeySource(g_KeysHeldOverIntro);
    ASSERT_FALSE(gravik::IsIntroShown()) << "Enter did not close the intro";
}

}  // namespace qmtest
