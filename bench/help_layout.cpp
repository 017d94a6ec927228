// The help's callout layout: the whole layout, done when the help opens and
// again where a wedge that follows its moving target (the clock's hand, the
// truck) finds no way, and the re-aim of the clock's callout alone, done as
// the hand turns or is dragged. The screen is laid out as the drive screen
// stands at 800x600 in German, its most crowded: the clock and status panels
// in the lower left, the truck in the middle.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "gui/callout_layout.h"

namespace {

using namespace gravik;

struct Screen {
    std::vector<CALLOUT_REQUEST> requests;
    std::vector<CALLOUT_BOX> keepClear, texts;
};

CALLOUT_REQUEST Request(float w, float h, pm::Vec2 label, pm::Vec2 target, CALLOUT_BOX area = {}) {
    CALLOUT_REQUEST r;
    r.m_TextWidth = w;
    r.m_TextHeight = h;
    r.m_Label = label;
    r.m_Target = target;
    r.m_TargetArea = area;
    r.m_NarrowerSizes = {{w * 0.7f, h * 1.5f}, {w * 0.5f, h * 2.0f}};
    return r;
}

Screen DriveScreen() {
    Screen s;
    // The clock's panel and the status display, and the truck between them.
    s.keepClear = {{15, 268, 198, 448}, {15, 465, 255, 588}, {310, 285, 480, 560}};
    s.texts = {{20, 275, 112, 292}, {20, 296, 76, 314},  {138, 330, 168, 356}, {138, 366, 168, 390},
               {138, 402, 168, 426}, {20, 472, 120, 486}, {20, 490, 120, 504}, {20, 508, 80, 522},
               {20, 526, 128, 540},  {160, 472, 216, 486}, {160, 490, 222, 504}, {130, 506, 176, 532},
               {94, 548, 136, 562},  {142, 548, 170, 562}};
    s.requests = {
        Request(140, 54, {240, 180}, {70, 340}, {40, 320, 120, 420}),             // the clock's hand
        Request(116, 18, {420, 190}, {100, 497}, {92, 490, 120, 504}),            // all-wheel drive
        Request(166, 36, {630, 150}, {190, 480}, {160, 472, 222, 504}),           // the truck switch
        Request(150, 18, {510, 330}, {100, 479}, {92, 472, 120, 486}),            // the differential lock
        Request(320, 72, {420, 440}, {150, 519}, {130, 506, 176, 532}),           // the gearbox
        Request(330, 18, {520, 550}, {160, 555}, {142, 548, 170, 562}),           // the help's own button
        Request(300, 90, {560, 20}, {400, 300}),                                  // the keys
    };
    return s;
}

void HelpLayoutWhole(benchmark::State& state) {
    const Screen s = DriveScreen();
    int64_t clear = 0;
    for (auto _ : state) {
        const std::vector<CALLOUT_PLACEMENT> placed = LayoutCallouts(s.requests, 800, 600, s.keepClear, s.texts);
        for (const CALLOUT_PLACEMENT& p : placed) clear += p.m_Clear && !p.m_Crossing;
    }
    state.counters["clear"] = benchmark::Counter(double(clear), benchmark::Counter::kAvgIterations);
}
BENCHMARK(HelpLayoutWhole)->Unit(benchmark::kMillisecond);

void HelpLayoutReaimTheClock(benchmark::State& state) {
    Screen s = DriveScreen();
    std::vector<CALLOUT_PLACEMENT> placed = LayoutCallouts(s.requests, 800, 600, s.keepClear, s.texts);
    float angle = 0;
    int64_t aimed = 0;
    for (auto _ : state) {
        // The hand's tip going round the clock's face.
        angle += 0.05f;
        s.requests[0].m_Target = {80 + 30 * std::cos(angle), 370 + 30 * std::sin(angle)};
        aimed += ReaimCallout(placed, 0, s.requests, s.texts, {});
    }
    state.counters["aimed"] = benchmark::Counter(double(aimed), benchmark::Counter::kAvgIterations);
}
BENCHMARK(HelpLayoutReaimTheClock)->Unit(benchmark::kMicrosecond);

}  // namespace
