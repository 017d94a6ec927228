// The gamepad layer with pads made in software: the record a
// pad gives, dead zones, triggers, ports as pads come and go, and rumble.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/input/input.h"
#include "tests/support/temp_dir.h"

namespace {

using pin::GAMEPAD;
using pin::VirtualPad;
using Axis = VirtualPad::Axis;

// The layer is started and shut down around each test, and gtest builds a new fixture object each
// time, so neither ports nor records carry over. Pads are locals of the test body and are
// therefore gone before TearDown runs.
class Pads : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pin::Init()); }
    void TearDown() override { pin::Shutdown(); }

    // A pad on the next free port.
    std::unique_ptr<VirtualPad> Plug() {
        auto pad = std::make_unique<VirtualPad>();
        EXPECT_TRUE(pad->Attached());
        return pad;
    }
    // Hands in the same record for a port on every call, so what an earlier poll left there is
    // still present at the next one. The call has to succeed for an empty port too; only
    // bConnected tells whether a pad is there. The result is a copy, which a later poll does not
    // change.
    GAMEPAD Poll(int port = 0) {
        EXPECT_TRUE(pin::GetGamepadState(port, m_State[port], true, true));
        return m_State[port];
    }
    GAMEPAD m_State[pin::kMaxPorts];
};

TEST_F(Pads, APadReadsAsARecordWithYUp) {
    auto pad = Plug();
    pad->SetButtons(pin::pad::A | pin::pad::Start | pin::pad::DPadLeft);
    pad->SetAxis(Axis::LeftX, 20000);
    pad->SetAxis(Axis::LeftY, -20000);  // pushed forward
    pad->SetAxis(Axis::RightY, 32767);  // pulled back fully
    pad->SetAxis(Axis::RightTrigger, 32767);
    GAMEPAD s = Poll();
    EXPECT_TRUE(s.bConnected);
    EXPECT_TRUE(s.bInserted);
    EXPECT_EQ(s.wButtons, pin::pad::A | pin::pad::Start | pin::pad::DPadLeft);
    EXPECT_EQ(s.sThumbLX, 20000);
    // Y changes sign on the way in: the device's -20000 reads as 20000, and 32767 below reads as
    // -32767.
    EXPECT_EQ(s.sThumbLY, 20000);
    EXPECT_EQ(s.sThumbRY, -32767);
    EXPECT_FLOAT_EQ(s.fThumbLY, 20000.0f / 32767.0f);
    EXPECT_FLOAT_EQ(s.fThumbRY, -1.0f);
    // The test never sets this trigger, so a new pad has to start at rest, not at the middle of
    // the axis.
    EXPECT_EQ(s.bLeftTrigger, 0);
    EXPECT_EQ(s.bRightTrigger, 255);
    EXPECT_TRUE(s.bPressedRightTrigger);
    EXPECT_FALSE(s.bPressedLeftTrigger);
}

TEST_F(Pads, ButtonsCountAsPressedOnlyInThePollTheyWentDown) {
    auto pad = Plug();
    // Uses up the poll that sees the pad arrive, so the next one compares B with a record that
    // holds no buttons.
    Poll();
    pad->SetButtons(pin::pad::B);
    EXPECT_EQ(Poll().wPressedButtons, pin::pad::B);
    pad->SetButtons(pin::pad::B | pin::pad::Y);
    GAMEPAD s = Poll();
    // B was already down in the last poll, so only Y is new, while wButtons still shows both.
    EXPECT_EQ(s.wPressedButtons, pin::pad::Y);
    EXPECT_EQ(s.wButtons, pin::pad::B | pin::pad::Y);
    EXPECT_EQ(Poll().wPressedButtons, 0);
    pad->SetButtons(0);
    // The release has to be seen by a poll. Without this one, B would go from down to down between
    // two polls and the second press would not count.
    Poll();
    pad->SetButtons(pin::pad::B);
    EXPECT_EQ(Poll().wPressedButtons, pin::pad::B);
}

TEST_F(Pads, EachAxisInsideItsStickDeadZoneReadsZero) {
    auto pad = Plug();
    struct Case {
        Axis axis;
        int16_t device;
        int16_t read;
    };
    // Left stick 7849, right 8689, both exclusive; Y is read flipped.
    const Case cases[] = {
        {Axis::LeftX, 7848, 0},      {Axis::LeftX, 7849, 7849},    {Axis::LeftX, -7848, 0},
        {Axis::LeftX, -7849, -7849}, {Axis::LeftY, -7848, 0},      {Axis::LeftY, -7849, 7849},
        {Axis::RightX, 8688, 0},     {Axis::RightX, 8689, 8689},   {Axis::RightX, 7849, 0},
        {Axis::RightY, 8688, 0},     {Axis::RightY, 8689, -8689},  {Axis::RightY, -32768, 32767},
    };
    // In the last case the flipped value would be 32768, one more than int16_t holds, so 32767 is
    // expected in its place.
    for (const Case& c : cases) {
        // The pad keeps its axis values between cases, so all four are cleared first; a leftover
        // 7849 on LeftX would fail the check on the other axis when LeftY is tried.
        pad->SetAxis(Axis::LeftX, 0);
        pad->SetAxis(Axis::LeftY, 0);
        pad->SetAxis(Axis::RightX, 0);
        pad->SetAxis(Axis::RightY, 0);
        pad->SetAxis(c.axis, c.device);
        GAMEPAD s = Poll();
        // Indexed by the Axis value, so the order here must match that enum. Flipping the lowest
        // bit then names the other axis of the same stick: 0 with 1, 2 with 3.
        const int16_t read[] = {s.sThumbLX, s.sThumbLY, s.sThumbRX, s.sThumbRY};
        EXPECT_EQ(read[int(c.axis)], c.read) << "axis " << int(c.axis) << " at " << c.device;
        // Snapped to the axes: the other axis of a stick pushed off-centre still reads 0.
        EXPECT_EQ(read[int(c.axis) ^ 1], 0) << "axis " << int(c.axis) << " at " << c.device;
    }
    // A stick held diagonally just outside on one axis keeps that axis only.
    pad->SetAxis(Axis::LeftX, 9000);
    // The stick is about 11400 from the centre, so a round dead zone would let both axes through;
    // here -7000 is dropped because it is under 7849 by itself.
    pad->SetAxis(Axis::LeftY, -7000);
    GAMEPAD s = Poll();
    EXPECT_EQ(s.sThumbLX, 9000);
    EXPECT_EQ(s.sThumbLY, 0);
    // The float is not stretched to start from the dead zone's edge: 9000 gives about 0.27, not a
    // value near 0.
    EXPECT_FLOAT_EQ(s.fThumbLX, 9000.0f / 32767.0f);
}

TEST_F(Pads, ATriggerIsPressedAboveThirty) {
    auto pad = Plug();
    Poll();
    // The device's trigger runs from -32768 (rest) to 32767; these land on 30 and 31 of 255.
    pad->SetAxis(Axis::LeftTrigger, -25058);
    GAMEPAD s = Poll();
    // -25058 lies 7710 above rest, and 7710 * 255 / 65535 is exactly 30, which is not yet a press.
    EXPECT_EQ(s.bLeftTrigger, 30);
    EXPECT_FALSE(s.bPressedLeftTrigger);
    // 7970 above rest scales to 31.01, read as 31, the first value that counts.
    pad->SetAxis(Axis::LeftTrigger, -24798);
    s = Poll();
    EXPECT_EQ(s.bLeftTrigger, 31);
    EXPECT_TRUE(s.bPressedLeftTrigger);
    EXPECT_FALSE(Poll().bPressedLeftTrigger);  // still held
}

TEST_F(Pads, PadsTakeTheLowestFreePortAndKeepTheirStateWhenPulled) {
    auto first = Plug();
    auto second = Plug();
    first->SetButtons(pin::pad::X);
    second->SetButtons(pin::pad::Y);
    EXPECT_EQ(Poll(0).wButtons, pin::pad::X);
    EXPECT_EQ(Poll(1).wButtons, pin::pad::Y);
    EXPECT_FALSE(Poll(2).bConnected);

    // Destroying the pad unplugs it. Port 0 falls free while the second pad stays on port 1.
    first.reset();
    GAMEPAD s = Poll(0);
    EXPECT_FALSE(s.bConnected);
    // Reported by one poll only; the next poll of the port no longer has it.
    EXPECT_TRUE(s.bRemoved);
    EXPECT_EQ(s.wButtons, pin::pad::X);  // the last state stays
    EXPECT_FALSE(Poll(0).bRemoved);
    EXPECT_EQ(Poll(1).wButtons, pin::pad::Y);  // the other pad keeps its port

    // A pad plugged in again starts from a cleared record: what it holds counts as pressed.
    auto third = Plug();
    third->SetButtons(pin::pad::X);
    s = Poll(0);
    EXPECT_TRUE(s.bConnected);
    EXPECT_TRUE(s.bInserted);
    // The record at port 0 still held X from the first pad. If it were not cleared, X would look
    // held all along and nothing would be pressed.
    EXPECT_EQ(s.wPressedButtons, pin::pad::X);
}

TEST_F(Pads, PortsOutsideZeroToThreeAreRefusedAndChangeNothing) {
    auto pad = Plug();
    for (int port : {-1, 4, 1000}) {
        GAMEPAD s;
        // A marker that shows whether a refused call wrote to the record.
        s.wButtons = 0x1234;
        EXPECT_FALSE(pin::GetGamepadState(port, s, true, true)) << port;
        EXPECT_EQ(s.wButtons, 0x1234) << port;
        EXPECT_FALSE(s.bConnected) << port;
    }
    EXPECT_FALSE(pin::SetVibration(4, 100, 100));
    // -2 is used because -1 is a valid port here: it addresses every pad.
    EXPECT_FALSE(pin::SetVibration(-2, 100, 100));
    EXPECT_TRUE(pad->Rumbles().empty());
}

TEST_F(Pads, RumbleReachesThePadAtItsPortOrEveryPad) {
    auto first = Plug();
    auto second = Plug();
    EXPECT_TRUE(pin::SetVibration(1, 1000, 2000));
    EXPECT_TRUE(first->Rumbles().empty());
    // Has to stop the test on failure, since the next check reads element 0.
    ASSERT_EQ(second->Rumbles().size(), 1u);
    EXPECT_EQ(second->Rumbles()[0], std::make_pair(uint16_t(1000), uint16_t(2000)));
    EXPECT_FALSE(pin::SetVibration(2, 1000, 2000));  // no pad there
    using Rumbles = std::vector<std::pair<uint16_t, uint16_t>>;
    EXPECT_TRUE(pin::SetVibration(-1, 500, 600));
    // A stop is passed on like any other rumble, so it appears in the lists below as {0, 0}.
    EXPECT_TRUE(pin::SetVibration(-1, 0, 0));
    EXPECT_EQ(first->Rumbles(), (Rumbles{{500, 600}, {0, 0}}));
    // The list keeps everything the pad received, in order: its own rumble first, then the two
    // sent to all.
    EXPECT_EQ(second->Rumbles(), (Rumbles{{1000, 2000}, {500, 600}, {0, 0}}));
}

TEST_F(Pads, MappingFilesAddTheirLines) {
    qmtest::TempDir dir;
    std::string path = dir.Str() + "/mappings.txt";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("# a pad of our own\n"
               "03000000abcd00001234000000000000,Test pad,a:b0,b:b1,x:b2,y:b3,start:b7,leftx:a0,lefty:a1,platform:Linux,\n",
               f);
    // Closing flushes the buffered text; before that the file could still read as empty.
    std::fclose(f);
    // The count is of mappings added, so the line starting with # is left out.
    EXPECT_EQ(pin::AddMappingsFromFile(path), 1);
    EXPECT_EQ(pin::AddMappingsFromFile(dir.Str() + "/missing.txt"), -1);
}

}  // namespace
