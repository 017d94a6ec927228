// One frame's input update: the pad polled, a rumble running down and sent,
// the mouse buttons read, then the actions the driving asks for. With no pad
// (keyboard only) and with a pad plugged in.
#include <benchmark/benchmark.h>

#include <memory>

#include "input/input_manager.h"
#include "platform/input/input.h"

namespace {

void BM_InputFrame(benchmark::State& state) {
    gravik::GAME_INPUT_MANAGER input;
    std::unique_ptr<pin::VirtualPad> pad;
    if (state.range(0)) {
        pad = std::make_unique<pin::VirtualPad>();
        if (!pad->Attached()) {
            state.SkipWithError("no software pad");
            return;
        }
        pad->SetButtons(pin::pad::B);
        pad->SetAxis(pin::VirtualPad::Axis::LeftX, 12000);
    }
    int frame = 0;
    for (auto _ : state) {
        // The engine sets the left motor every frame, as the driving does.
        input.SetLeftMotor(float(8000 + (frame++ & 255) * 16), gravik::GAME_INPUT_MANAGER::HOLD_ONE_FRAME);
        input.Update(1.0f / 60.0f);
        bool any = false;
        for (int a = 0; a < gravik::ACTION_COUNT; ++a) any |= input.IsActionDown(a) | input.WasActionPressed(a);
        benchmark::DoNotOptimize(any);
    }
    state.counters["pad"] = double(input.GetGamepad().bConnected);
}
BENCHMARK(BM_InputFrame)->Arg(0)->Arg(1);

}  // namespace
