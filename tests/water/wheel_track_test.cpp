// Wheel tracks as a wheel lays them: a node every third of a metre, the
// first at once, cuts on a sharp turn and on reversing, a gap after a cut or
// a lifted wheel, the newest 128 nodes kept, and the ring moved to its start
// when its end is reached without the track changing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "water/wheel_track.h"

namespace {

using gravik::WHEEL_TRACK;
using gravik::WHEEL_TRACK_NODE;

const pm::Vec3 kUp{0, 1, 0};

// The track's nodes, oldest first.
std::vector<WHEEL_TRACK_NODE> Nodes(const WHEEL_TRACK& t) {
    std::vector<WHEEL_TRACK_NODE> out;
    for (uint32_t i = 0; i < t.count; ++i) out.push_back(t.Ring()[t.first + i]);
    return out;
}

// The wheel rolled along +x from 0 to `to` in steps of `step`.
void Roll(WHEEL_TRACK& t, float from, float to, float step, float alpha = 1) {
    for (float x = from; x <= to + 1e-4f; x += step) t.Update({x, 0, 0}, kUp, alpha);
}

TEST(WheelTrack, TheFirstUpdateLaysANodeAtOnceWithNoDirectionYet) {
    WHEEL_TRACK t;
    t.Update({2, 1, 3}, kUp, 1);
    ASSERT_EQ(t.count, 1u);
    const WHEEL_TRACK_NODE& n = t.Ring()[0];
    EXPECT_NEAR(n.x, 2, 1e-6f);
    EXPECT_NEAR(n.z, 3, 1e-6f);
    EXPECT_NEAR(n.y, 1, 0.05f) << "a few millimetres of jitter at most";
    EXPECT_EQ(n.alpha, 255);
    EXPECT_EQ(n.normalX, 128);
    EXPECT_EQ(t.Ring()[0].index, 0);
    // Nothing yet to take a direction from: it stays unset, and finite.
    EXPECT_EQ(t.lastDir.x, 0.0f);
    EXPECT_EQ(t.lastDir.y, 0.0f);
    EXPECT_EQ(t.lastDir.z, 0.0f);
    // The provisional node after it sits on it.
    EXPECT_NEAR(t.Ring()[1].x, 2, 1e-6f);
    EXPECT_EQ(t.Ring()[1].alpha, 0);
    // The second node gives the direction.
    t.Update({2.5f, 1, 3}, kUp, 1);
    ASSERT_EQ(t.count, 2u);
    EXPECT_NEAR(t.lastDir.x, 1, 1e-6f);
}

TEST(WheelTrack, EachTrackLiftsItsNodesByItsOwnSeed) {
    // Two wheels over the same ground: their tracks lie a centimetre apart, so
    // neither flickers through the other.
    WHEEL_TRACK a, b;
    a.seed = 1;
    b.seed = 2;
    a.Update({0, 0, 0}, kUp, 1);
    b.Update({0, 0, 0}, kUp, 1);
    EXPECT_NEAR(a.Ring()[0].y, -0.01f, 1e-6f);
    EXPECT_NEAR(b.Ring()[0].y, 0.0f, 1e-6f);
}

TEST(WheelTrack, ANodeEveryThirdOfAMetrePastTheLast) {
    WHEEL_TRACK t;
    t.Update({0, 0, 0}, kUp, 1);
    t.Update({0.33f, 0, 0}, kUp, 1);
    EXPECT_EQ(t.count, 1u) << "exactly 0.33 m is not past it";
    EXPECT_NEAR(t.dist, 0.33f, 1e-6f);
    t.Update({0.331f, 0, 0}, kUp, 1);
    EXPECT_EQ(t.count, 2u);
    EXPECT_EQ(t.dist, 0.0f);
    // Ten metres in 5 cm steps: a node each time 0.33 m is passed (every 0.35 m).
    WHEEL_TRACK u;
    Roll(u, 0, 10, 0.05f);
    EXPECT_EQ(u.count, 29u);
    const std::vector<WHEEL_TRACK_NODE> nodes = Nodes(u);
    for (size_t i = 1; i < nodes.size(); ++i) {
        EXPECT_NEAR(nodes[i].x - nodes[i - 1].x, 0.35f, 1e-3f);
        EXPECT_EQ(nodes[i].index, uint8_t(i));
    }
}

TEST(WheelTrack, ASharpTurnOrReversingCutsTheTrackAndTheNextNodeStartsFaded) {
    struct Case {
        const char* what;
        pm::Vec3 ahead, then;  // from the last node
        bool cut;
    } cases[] = {
        {"turning aside", {0.2f, 0, 0}, {0.02f, 0, 0.15f}, true},
        {"reversing", {0.3f, 0, 0}, {0.2f, 0, 0}, true},
        {"easing back within 6 cm", {0.3f, 0, 0}, {0.25f, 0, 0}, false},
        {"too close to the node", {0.2f, 0, 0}, {0, 0, 0.09f}, false},
    };
    for (const Case& c : cases) {
        WHEEL_TRACK t;
        Roll(t, 0, 2, 0.05f);
        const uint32_t before = t.count;
        const pm::Vec3 last = t.lastPos, dir = t.lastDir;
        t.Update(last + c.ahead, kUp, 1);
        t.Update(last + c.then, kUp, 1);
        if (!c.cut) {
            EXPECT_EQ(t.count, before) << c.what;
            EXPECT_EQ(t.gap, 0) << c.what;
            continue;
        }
        // A faded end where the wheel got to, and a faded tail half a metre on.
        ASSERT_EQ(t.count, before + 2) << c.what;
        const std::vector<WHEEL_TRACK_NODE> nodes = Nodes(t);
        const WHEEL_TRACK_NODE& end = nodes[nodes.size() - 2];
        const WHEEL_TRACK_NODE& tail = nodes.back();
        EXPECT_NEAR(end.x, last.x + c.ahead.x, 0.05f) << c.what;
        EXPECT_EQ(end.alpha, 0) << c.what;
        EXPECT_NEAR(tail.x, end.x + 0.5f * dir.x, 0.05f) << c.what;
        EXPECT_EQ(tail.alpha, 0) << c.what;
        EXPECT_EQ(t.gap, 1) << c.what;
        // Driving on: the first node after the cut is faded, the next ones full.
        const float x = tail.x;
        t.Update({x + 0.4f, 0, 0}, kUp, 1);
        t.Update({x + 0.8f, 0, 0}, kUp, 1);
        const std::vector<WHEEL_TRACK_NODE> after = Nodes(t);
        EXPECT_EQ(after[after.size() - 2].alpha, 0) << c.what;
        EXPECT_EQ(after.back().alpha, 255) << c.what;
    }
}

TEST(WheelTrack, AWheelOffTheGroundLeavesAGap) {
    WHEEL_TRACK t;
    Roll(t, 0, 1, 0.05f);
    Roll(t, 1.05f, 1.5f, 0.05f, 0);  // in the air
    Roll(t, 1.55f, 3, 0.05f);
    const std::vector<WHEEL_TRACK_NODE> nodes = Nodes(t);
    // The nodes laid in the air are faded, and so is the first one after it.
    int faded = 0;
    for (const WHEEL_TRACK_NODE& n : nodes) faded += n.alpha == 0;
    EXPECT_GE(faded, 2);
    EXPECT_EQ(nodes.back().alpha, 255);
}

TEST(WheelTrack, TheNewest128NodesAreKeptAndTheRingMovesToItsStartUnchanged) {
    WHEEL_TRACK t;
    std::vector<float> laid;
    for (int i = 0; i < 400; ++i) {
        const uint32_t first = t.first, count = t.count;
        std::vector<WHEEL_TRACK_NODE> before = Nodes(t);
        t.Update({0.4f * float(i), 0, 0}, kUp, 1);
        ASSERT_LE(t.count, gravik::WHEEL_TRACK_MAX_NODES);
        if (count == gravik::WHEEL_TRACK_MAX_NODES) {
            EXPECT_EQ(t.count, count);
        }
        if (first + count + 2 == gravik::WHEEL_TRACK_SLOTS) {
            // Compacted: the same track from slot 0, renumbered, the new node after it.
            EXPECT_EQ(t.first, count == gravik::WHEEL_TRACK_MAX_NODES ? 1u : 0u) << i;
            const std::vector<WHEEL_TRACK_NODE> after = Nodes(t);
            const size_t dropped = before.size() + 1 - after.size();
            for (size_t k = dropped; k < before.size(); ++k) EXPECT_EQ(after[k - dropped].x, before[k].x) << k;
            for (uint32_t s = 0; s <= count; ++s) EXPECT_EQ(t.Ring()[s].index, uint8_t(s)) << s;
        }
    }
    EXPECT_EQ(t.count, 128u);
    const std::vector<WHEEL_TRACK_NODE> nodes = Nodes(t);
    EXPECT_NEAR(nodes.back().x, 0.4f * 399, 1e-3f);
    EXPECT_NEAR(nodes.front().x, 0.4f * (399 - 127), 1e-3f);
    for (size_t i = 1; i < nodes.size(); ++i) EXPECT_NEAR(nodes[i].x - nodes[i - 1].x, 0.4f, 1e-3f);
}

}  // namespace
