// The settings page's cost per mouse move (hints, then the preview's read of
// the running systems and the comparison), and the controls page's per
// message work, without a device: what a player's mouse costs each message.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/sound.h"
#include "gui/dialog_controls.h"
#include "gui/dialog_settings.h"
#include "gui/gui_system.h"
#include "input/input_manager.h"
#include "platform/app/messages.h"
#include "render/renderer.h"

namespace {

using namespace gravik;

struct Systems {
    SOUND_SYSTEM sound;
    RENDERER renderer;
    GUI_SYSTEM gui;
    GAME_INPUT_MANAGER input;
};

bool NoPads(int, pin::GAMEPAD& state) {
    state.bConnected = false;
    return true;
}

void SettingsMouseMove(benchmark::State& state) {
    Systems systems;
    DIALOG_SETTINGS page(nullptr, nullptr);
    int x = 0;
    for (auto _ : state) {
        x = (x + 7) % 480;
        benchmark::DoNotOptimize(page.MsgProc(nullptr, papp::msg::MouseMove, 0, papp::MakeLParam(x, 200)));
    }
}
BENCHMARK(SettingsMouseMove);

void ControlsMouseMove(benchmark::State& state) {
    Systems systems;
    DIALOG_CONTROLS::SetGamepadReader(&NoPads);
    DIALOG_CONTROLS page(nullptr, nullptr);
    int y = 0;
    for (auto _ : state) {
        y = (y + 5) % 570;
        benchmark::DoNotOptimize(page.MsgProc(nullptr, papp::msg::MouseMove, 0, papp::MakeLParam(200, y)));
    }
    DIALOG_CONTROLS::SetGamepadReader(nullptr);
}
BENCHMARK(ControlsMouseMove);

}  // namespace
