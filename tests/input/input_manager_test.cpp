// The game's actions from keys and a pad, rumble as the motors run down, the
// player's keys in "UserConfig.xml", the names shown for keys and buttons, and
// the ray under the mouse.
#include <gtest/gtest.h>

#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "game/quagmor.h"
#include "game/user_progress.h"
#include "engine/localisation.h"
#include "engine/xml.h"
#include "input/input_manager.h"
#include "platform/app/messages.h"
#include "platform/vfs/vfs.h"
#include "tests/engine/app_env.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_keys.h"

namespace {

using gravik::GAME_INPUT_MANAGER;
namespace pad = pin::pad;
namespace vk = papp::vk;

using Keys = qmtest::TestKeys;

// Feeds GAME_INPUT_MANAGER from key tables the tests write directly and from software pads, then
// reads back which actions answer. Key questions read the tables at the moment they are asked,
// while pad state and mouse buttons are taken in by Update, so those tests set a state, call
// Update and only then look. The key tables are static and outlive a test, which is why they are
// cleared on both sides of it. The binding tests pass XML through LoadControls and SaveControls,
// and one of them runs the game object itself from a stored config. The name and picking tests
// call free functions and need no manager.
class Input : public ::testing::Test {
protected:
    void SetUp() override {
        Keys::Clear();
        m_Input = std::make_unique<GAME_INPUT_MANAGER>();
        // Key answers now come from the Keys tables, so a test has to set its source before it
        // asks about an action.
        m_Input->SetKeySource({Keys::IsDown, Keys::WasPressed});
    }
    void TearDown() override {
        m_Input.reset();
        Keys::Clear();
    }
    // Actions for which the question answers true.
    std::vector<int> Pressed() const {
        std::vector<int> list;
        // The numbers come out ascending, so an expected list has to be written in that order, as
        // {4, 6} for the pad's B. Comparing the whole list also catches an action that fires when
        // it should not.
        for (int a = 0; a < gravik::ACTION_COUNT; ++a)
            if (m_Input->WasActionPressed(a)) list.push_back(a);
        return list;
    }
    // The same walk with the held question: an action stays in this list on later frames while its
    // key or button is down, where Pressed has already dropped it.
    std::vector<int> Down() const {
        std::vector<int> list;
        for (int a = 0; a < gravik::ACTION_COUNT; ++a)
            if (m_Input->IsActionDown(a)) list.push_back(a);
        return list;
    }
    // Made anew for each test, so rebound keys, a chosen port or a running motor do not leak into
    // the next one.
    std::unique_ptr<GAME_INPUT_MANAGER> m_Input;
};

using Actions = std::vector<int>;

// A frame is played here without Update: down set and before clear is a key going down, both set
// is a key still held.
TEST_F(Input, EachDefaultKeyFiresItsActionInTheFrameItGoesDownThenHolds) {
    struct Case {
        uint8_t key;
        Actions actions;
    };
    // Actions 0 to 3 have two default keys each and appear twice, 4 to 16 have one. An empty list
    // means the key answers for no action at all.
    const Case cases[] = {
        {'W', {0}},  {vk::Up, {0}},    {'S', {1}},        {vk::Down, {1}},     {'A', {2}},     {vk::Left, {2}},
        {'D', {3}},  {vk::Right, {3}}, {'T', {4}},        {'R', {5}},          {vk::Space, {6}}, {'H', {7}},
        {'1', {8}},  {'2', {9}},       {vk::F1, {10}},    {vk::Return, {11}},  {vk::Escape, {12}}, {'Q', {13}},
        {'E', {14}}, {vk::Shift, {15}}, {vk::Control, {16}},
        // Sided modifier codes are not the generic ones the defaults use.
        {vk::LShift, {}}, {vk::RControl, {}}, {'Z', {}},
    };
    for (const Case& c : cases) {
        // Lets go of the previous case's key. Without it 'W' would still be down when 'S' is
        // tried, and the answer would be {0, 1} instead of {1}.
        Keys::Clear();
        Keys::down[c.key] = true;
        EXPECT_EQ(Pressed(), c.actions) << "key " << int(c.key);
        EXPECT_EQ(Down(), c.actions) << "key " << int(c.key);
        Keys::before[c.key] = true;  // the next frame, still held
        EXPECT_EQ(Pressed(), Actions{}) << "key " << int(c.key);
        EXPECT_EQ(Down(), c.actions) << "key " << int(c.key);
    }
}

TEST_F(Input, AnEmptySecondKeyNeverAnswers) {
    // Key code 0 stands for an empty slot. The call replaces both keys of the action, so the
    // default pair 'W' and Up is gone.
    m_Input->SetActionKeys(gravik::ACTION_ACCELERATE, 'I', 0);
    Keys::down[0] = true;  // whatever a source says of code 0
    // Up was the default second key and must have stopped answering along with the slot it was in.
    Keys::down[vk::Up] = true;
    EXPECT_FALSE(m_Input->IsActionDown(gravik::ACTION_ACCELERATE));
    EXPECT_FALSE(m_Input->WasActionPressed(gravik::ACTION_ACCELERATE));
    Keys::down['I'] = true;
    EXPECT_TRUE(m_Input->IsActionDown(gravik::ACTION_ACCELERATE));
    // An action number outside 0 to ACTION_COUNT - 1 answers false; ACTION_COUNT itself is already
    // one past the end.
    EXPECT_FALSE(m_Input->IsActionDown(-1));
    EXPECT_FALSE(m_Input->IsActionDown(gravik::ACTION_COUNT));
}

// Adds one software pad that is attached and seen as connected before the test body runs. SetUp
// and TearDown call the base versions by hand, since overriding them would otherwise leave out the
// manager and the clearing of the keys.
class PadInput : public Input {
protected:
    void SetUp() override {
        // Has to come first: it makes the manager that is updated below.
        Input::SetUp();
        m_Pad = std::make_unique<pin::VirtualPad>();
        ASSERT_TRUE(m_Pad->Attached());
        // The poll after which the manager reports the new pad as connected; without it the tests
        // would start from a state read before the pad existed.
        m_Input->Update(1.0f / 60.0f);
        ASSERT_TRUE(m_Input->GetGamepad().bConnected);
    }
    void TearDown() override {
        m_Pad.reset();
        Input::TearDown();
    }
    std::unique_ptr<pin::VirtualPad> m_Pad;
};

TEST_F(PadInput, EachDefaultButtonFiresItsActionsInTheFrameItGoesDownThenHolds) {
    struct Case {
        uint16_t buttons;
        Actions actions;
    };
    // B and A serve two actions each; both fire.
    const Case cases[] = {
        {pad::B, {4, 6}},       {pad::RightThumb, {5}}, {pad::Y, {7}},          {pad::DPadLeft, {8}},
        {pad::DPadRight, {8}},  {pad::A, {10, 13}},     {pad::Start, {12}},     {pad::Back, {12}},
        {pad::X, {14}},         {pad::DPadUp, {15}},    {pad::DPadDown, {16}},  {pad::LeftShoulder, {}},
        {pad::LeftThumb, {}},
    };
    for (const Case& c : cases) {
        // A frame with nothing held goes between two cases, so that the next button is newly down.
        // Start and Back both serve action 12: going straight from one to the other, the second
        // press could pass for the first still held.
        m_Pad->SetButtons(0);
        m_Input->Update(1.0f / 60.0f);
        m_Pad->SetButtons(c.buttons);
        m_Input->Update(1.0f / 60.0f);
        EXPECT_EQ(Pressed(), c.actions) << "buttons " << c.buttons;
        EXPECT_EQ(Down(), c.actions) << "buttons " << c.buttons;
        // The pad has not changed, so this update only makes the press one frame old: Pressed
        // empties and Down keeps its list.
        m_Input->Update(1.0f / 60.0f);
        EXPECT_EQ(Pressed(), Actions{}) << "buttons " << c.buttons;
        EXPECT_EQ(Down(), c.actions) << "buttons " << c.buttons;
    }
}

TEST_F(PadInput, APulledPadFiresNothingThoughItsLastStateHeldButtons) {
    m_Pad->SetButtons(pad::B);
    m_Input->Update(1.0f / 60.0f);
    // Shows that the handbrake was really held, so the empty lists further down are due to the
    // pull and not to a press that was never read.
    ASSERT_TRUE(m_Input->IsActionDown(gravik::ACTION_HANDBRAKE));
    m_Pad.reset();
    m_Input->Update(1.0f / 60.0f);
    EXPECT_FALSE(m_Input->GetGamepad().bConnected);
    // The last buttons stay in the state after the pull. The action questions therefore have to
    // look at bConnected as well, or B would go on holding actions 4 and 6.
    EXPECT_EQ(m_Input->GetGamepad().wButtons, pad::B);
    EXPECT_EQ(Down(), Actions{});
    EXPECT_EQ(Pressed(), Actions{});
    // The keyboard still answers.
    Keys::down[vk::Space] = true;
    EXPECT_EQ(Pressed(), Actions{6});
}

TEST_F(PadInput, TheSticksAreReadWithTheirDeadZones) {
    // The values sit at the edges of the dead zones: 7848 on the left stick is still inside and
    // reads 0, while 8689 on the right stick is already outside and comes through unchanged.
    m_Pad->SetAxis(pin::VirtualPad::Axis::LeftX, 7848);
    m_Pad->SetAxis(pin::VirtualPad::Axis::RightX, 8689);
    m_Pad->SetAxis(pin::VirtualPad::Axis::LeftY, -32767);
    m_Input->Update(1.0f / 60.0f);
    EXPECT_EQ(m_Input->GetGamepad().sThumbLX, 0);
    EXPECT_EQ(m_Input->GetGamepad().sThumbRX, 8689);
    // Full deflection to -32767 reads as 1.0 here, without the minus sign and scaled to the unit
    // range.
    EXPECT_FLOAT_EQ(m_Input->GetGamepad().fThumbLY, 1.0f);
}

using Rumbles = std::vector<std::pair<uint16_t, uint16_t>>;

TEST_F(PadInput, AOneFrameRumbleIsSentOnceThenOneZeroCommand) {
    // The first update sends the strength and drops it to 0 at once, yet IsVibrating stays true
    // because the pad itself has not been told to stop. The second update sends that {0, 0}, and
    // the third sends nothing, since the pad already stands at zero.
    m_Input->SetLeftMotor(32767.0f, GAME_INPUT_MANAGER::HOLD_ONE_FRAME);
    m_Input->Update(1.0f / 60.0f);
    EXPECT_EQ(m_Pad->Rumbles(), (Rumbles{{32767, 0}}));
    EXPECT_EQ(m_Input->GetLeftMotor(), 0.0f);
    EXPECT_TRUE(m_Input->IsVibrating());
    m_Input->Update(1.0f / 60.0f);
    EXPECT_EQ(m_Pad->Rumbles(), (Rumbles{{32767, 0}, {0, 0}}));
    EXPECT_FALSE(m_Input->IsVibrating());
    m_Input->Update(1.0f / 60.0f);
    EXPECT_EQ(m_Pad->Rumbles().size(), 2u);
}

TEST_F(PadInput, ARumbleRunsDownAtItsRateAndEndsWithOneZeroCommand) {
    // 32767 a second: one second of frames of 1/64 s takes it to 0.
    m_Input->SetLeftMotor(32767.0f, 32767.0f);
    // Each update sends the present strength and then lowers it by 32767 / 64 = 511.984375. That
    // step and its multiples are exact in a float, so 64 of them land on 0 exactly and the test
    // can compare with equality.
    for (int frame = 0; frame < 64; ++frame) m_Input->Update(1.0f / 64.0f);
    EXPECT_EQ(m_Input->GetLeftMotor(), 0.0f);
    // Kept as a reference, so the later checks of size and last entry see the commands sent after
    // this point.
    const Rumbles& sent = m_Pad->Rumbles();
    ASSERT_EQ(sent.size(), 64u);
    EXPECT_EQ(sent.front(), std::make_pair(uint16_t(32767), uint16_t(0)));
    // After 32 steps 32767 - 32 * 511.984375 = 16383.5 is left, cut to 16383. The last non-zero
    // command is the one remaining step, 511.98, cut to 511.
    EXPECT_EQ(sent[32], std::make_pair(uint16_t(16383), uint16_t(0)));  // half way, half the speed
    EXPECT_EQ(sent.back(), std::make_pair(uint16_t(511), uint16_t(0)));
    // The strength reached 0 in the 64th update, but that update had still sent 511; the stop
    // command needs this one more.
    m_Input->Update(1.0f / 64.0f);
    EXPECT_EQ(sent.size(), 65u);
    EXPECT_EQ(sent.back(), std::make_pair(uint16_t(0), uint16_t(0)));
    EXPECT_FALSE(m_Input->IsVibrating());
    m_Input->Update(1.0f / 64.0f);
    EXPECT_EQ(sent.size(), 65u);
}

TEST_F(PadInput, ThePortChosenIsThePortPolled) {
    // The fixture's pad is already on port 0, so this one is found on port 1. Only it holds Y, so
    // the head light in the answer shows which pad was read.
    pin::VirtualPad second;
    second.SetButtons(pad::Y);
    ASSERT_TRUE(m_Input->SetGamepadPort(1));
    m_Input->Update(1.0f / 60.0f);
    EXPECT_EQ(Down(), Actions{gravik::ACTION_HEAD_LIGHT});
    // Ports run from 0 to 3. A refused port returns false and leaves the earlier choice in place,
    // as the last check shows.
    EXPECT_FALSE(m_Input->SetGamepadPort(4));
    EXPECT_FALSE(m_Input->SetGamepadPort(-1));
    EXPECT_EQ(m_Input->GetGamepadPort(), 1);
}

TEST_F(Input, TheMouseButtonsOfThisAndThePreviousFrame) {
    Keys::down[vk::LButton] = true;
    m_Input->Update(1.0f / 60.0f);
    // Mouse buttons are numbered from 1: 1 is the left one, 2 the right. Number 0 answers false.
    EXPECT_TRUE(m_Input->IsMouseButtonDown(1));
    EXPECT_FALSE(m_Input->WasMouseButtonDown(1));
    EXPECT_FALSE(m_Input->IsMouseButtonDown(2));
    // The left button stays down in the table, so after the next update it counts for the previous
    // frame while the right one is new.
    Keys::down[vk::RButton] = true;
    m_Input->Update(1.0f / 60.0f);
    EXPECT_TRUE(m_Input->WasMouseButtonDown(1));
    EXPECT_TRUE(m_Input->IsMouseButtonDown(2));
    EXPECT_FALSE(m_Input->IsMouseButtonDown(3));
    EXPECT_FALSE(m_Input->IsMouseButtonDown(0));
}

// On a slow frame a click can go down and up between two updates: it still
// counts as down for that one frame, so the panels that look for a click see it.
TEST_F(Input, AClickShorterThanAFrameIsDownForThatFrame) {
    // Only the tap is recorded; the down table stays clear, as when the button is already up again
    // by the time of the update.
    Keys::tapped[vk::LButton] = true;
    m_Input->Update(1.0f / 8.0f);
    EXPECT_TRUE(m_Input->IsMouseButtonDown(1));
    EXPECT_FALSE(m_Input->WasMouseButtonDown(1));
    // Moves the key tables on by a frame, so that the tap belongs to the past when the next update
    // looks. The click then shows only as the previous frame's.
    Keys::EndFrame();
    m_Input->Update(1.0f / 8.0f);
    EXPECT_FALSE(m_Input->IsMouseButtonDown(1)) << "one click, one frame";
    EXPECT_TRUE(m_Input->WasMouseButtonDown(1));
}

// ---- "Controls" ----

std::string Controls(const std::string& body) {
    // Puts the text where GetUserConfigDefaultNode looks for it. The body goes in unescaped, so it
    // has to be well-formed XML by itself.
    return "<UserConfig><Default Version=\"20130604\">" + body + "</Default></UserConfig>";
}

// The document ends with this function, so LoadControls has to take its values out during the
// call. A failed ASSERT_TRUE here leaves only this helper; the calling test goes on.
void Load(GAME_INPUT_MANAGER& input, const std::string& text) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str())) << text;
    input.LoadControls(gravik::GetUserConfigDefaultNode(doc));
}

TEST_F(Input, SavedControlsListTheTwelveRebindableKeysInOrderAndReadBack) {
    m_Input->SetActionKeys(gravik::ACTION_ACCELERATE, 'I', vk::Up);
    m_Input->SetActionKeys(gravik::ACTION_MENU, vk::F10, 'P');
    m_Input->SetGamepadMask(gravik::ACTION_MENU, pad::LeftShoulder);
    ASSERT_TRUE(m_Input->SetGamepadPort(2));
    pugi::xml_document doc;
    // The document is empty at this point, so the UserConfig and Default elements found below are
    // made on the way to the save.
    m_Input->SaveControls(gravik::GetUserConfigDefaultNode(doc));
    pugi::xml_node controls = doc.child("UserConfig").child("Default").child("Controls");
    EXPECT_STREQ(controls.attribute("GamePadPort").value(), "2");
    std::vector<std::string> rows;
    for (pugi::xml_node key : controls.children()) {
        EXPECT_STREQ(key.name(), "Key");
        rows.push_back(std::string(key.attribute("Control").value()) + " " + key.attribute("First").value() + " " +
                       key.attribute("Second").value());
        EXPECT_EQ(std::distance(key.attributes_begin(), key.attributes_end()), 3);  // no pad buttons stored
    }
    // Key codes are written as decimal numbers: 73 is 'I', 38 is Up, 121 is F10. The rows keep an
    // order of their own, not that of the action numbers: 'Q', action 13, comes fifth. Actions 4,
    // 5, 9, 10 and 11 have no row.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "ui_accelerate 73 38", "ui_brake 83 40", "ui_turn_left 65 37", "ui_turn_right 68 39",
                        "ui_all_wheel_drive 81 0", "ui_lock_diff 69 0", "ui_auto_gearbox_up 16 0",
                        "ui_auto_gearbox_down 17 0", "ui_handbrake 32 0", "ui_head_light 72 0", "ui_front_rear 49 0",
                        "ui_menu 121 80"}));

    // Saving again replaces the element's content.
    m_Input->SaveControls(gravik::GetUserConfigDefaultNode(doc));
    // Counts through the handle taken before the second save. Rows appended to the old ones would
    // make 24.
    EXPECT_EQ(std::distance(controls.begin(), controls.end()), 12);

    std::ostringstream text;
    doc.save(text);
    GAME_INPUT_MANAGER& fresh = *m_Input;  // back to the defaults, then loaded
    // Wipes the keys, the pad mask and the port set above, so that what is found after the load
    // can only come from the saved text.
    fresh.SetDefaultBindings();
    fresh.SetGamepadPort(0);
    Load(fresh, text.str());
    EXPECT_EQ(fresh.GetGamepadPort(), 2);
    EXPECT_EQ(fresh.GetKeyTable()[gravik::ACTION_ACCELERATE].first, 'I');
    EXPECT_EQ(fresh.GetKeyTable()[gravik::ACTION_MENU].first, vk::F10);
    EXPECT_EQ(fresh.GetKeyTable()[gravik::ACTION_MENU].second, 'P');
    // Pad buttons always start from the defaults.
    EXPECT_EQ(fresh.GetGamepadMask(gravik::ACTION_MENU), pad::Start | pad::Back);
}

TEST_F(Input, LoadingKeepsWhatTheFileDoesNotSayOrIsNoKey) {
    Load(*m_Input, Controls("<Controls GamePadPort=\"1\">"
                            "<Key Control=\"ui_brake\" First=\"300\" />"              // no key code: kept
                            "<Key Control=\"ui_turn_left\" Second=\"x\" First=\"74\"/>"  // unreadable: kept
                            "<Key Control=\"UI_MENU\" First=\"80\" />"                 // names match exactly
                            "<Key Control=\"ui_map\" First=\"80\" />"                  // not rebindable
                            "<Key First=\"80\" />"
                            "<Key Control=\"ui_head_light\" First=\"76\" />"
                            "<Key Control=\"ui_head_light\" First=\"78\" Second=\"-1\" />"  // the later wins
                            "</Controls>"));
    const auto& keys = m_Input->GetKeyTable();
    EXPECT_EQ(m_Input->GetGamepadPort(), 1);
    // 300 is above 255 and is refused, so 'S' stays; the row has no Second, which leaves Down in
    // place too.
    EXPECT_EQ(keys[gravik::ACTION_BRAKE].first, 'S');
    EXPECT_EQ(keys[gravik::ACTION_BRAKE].second, vk::Down);
    // The two attributes are judged one by one: 74 is taken as 'J' although the Second beside it
    // is unreadable, and that slot keeps Left.
    EXPECT_EQ(keys[gravik::ACTION_TURN_LEFT].first, 'J');
    EXPECT_EQ(keys[gravik::ACTION_TURN_LEFT].second, vk::Left);
    EXPECT_EQ(keys[gravik::ACTION_MENU].first, vk::Escape);
    EXPECT_EQ(keys[gravik::ACTION_MAP].first, vk::F1);
    EXPECT_EQ(keys[gravik::ACTION_HEAD_LIGHT].first, 'N');
    // Neither row gives a usable Second, as the first has none and -1 is out of range, so the slot
    // stays empty.
    EXPECT_EQ(keys[gravik::ACTION_HEAD_LIGHT].second, 0);

    // Without "Controls" nothing changes; without "GamePadPort" the port is 0.
    Load(*m_Input, Controls(""));
    EXPECT_EQ(m_Input->GetGamepadPort(), 1);
    Load(*m_Input, Controls("<Controls />"));
    EXPECT_EQ(m_Input->GetGamepadPort(), 0);
    EXPECT_EQ(keys[gravik::ACTION_BRAKE].first, 'S');
}

// A stored key code that does not read whole ("1e30" is no key 1), or is no
// key code (300 cut to 8 bits would be key 44, another key), leaves the
// binding as it was, with a line naming the file, the element and the text.
TEST_F(Input, AStoredKeyThatIsNoWholeKeyCodeKeepsItsBinding) {
    struct Case {
        const char* stored;
        int key;             // the binding after the load
        const char* refusal; // the line's reason; null: taken
    };
    // Two refusals are told apart. Text that is no whole decimal int, including 99999999999, which
    // overflows one, does not read; a number that reads but lies outside 0 to 255, such as
    // -2147483648, is no key code. Blanks round a number are accepted.
    constexpr const char* kNoNumber = "does not read as a key code";
    constexpr const char* kNoKey = "is no key code 0..255";
    const Case cases[] = {{" 74 ", 'J', nullptr},    {"74", 'J', nullptr},        {"255", 255, nullptr},
                          {"0", 0, nullptr},         {"1e30", vk::Space, kNoNumber}, {"74abc", vk::Space, kNoNumber},
                          {"0x4A", vk::Space, kNoNumber}, {"", vk::Space, kNoNumber}, {"99999999999", vk::Space, kNoNumber},
                          {"300", vk::Space, kNoKey}, {"256", vk::Space, kNoKey},  {"-1", vk::Space, kNoKey},
                          {"-2147483648", vk::Space, kNoKey}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.stored + "'");
        // Starts every case from Space, which is neither the default 'S' nor a value in the table,
        // so a kept binding cannot be mistaken for a reset or for the previous case's key.
        m_Input->SetActionKeys(gravik::ACTION_BRAKE, vk::Space, vk::Down);
        qmtest::LogCapture log;
        {
            // Supplies the file name at the head of the log line. It lives only in this block, so
            // it covers the load and nothing after it.
            gravik::XML_CLASS_FILE file("UserConfig.xml");
            Load(*m_Input, Controls(std::string("<Controls><Key Control=\"ui_brake\" First=\"") + c.stored +
                                    "\" Second=\"40\"/></Controls>"));
        }
        EXPECT_EQ(m_Input->GetKeyTable()[gravik::ACTION_BRAKE].first, c.key);
        EXPECT_EQ(m_Input->GetKeyTable()[gravik::ACTION_BRAKE].second, 40);
        std::vector<std::string> lines;
        if (c.refusal)
            lines.push_back(std::string("XML| UserConfig.xml: Key First '") + c.stored + "' " + c.refusal +
                            ", keeping " + std::to_string(vk::Space));
        // The whole log is compared: an accepted code logs nothing, a refused one logs exactly one
        // line, as "XML| UserConfig.xml: Key First '300' is no key code 0..255, keeping 32".
        EXPECT_EQ(log.Lines(), lines);
    }
}

TEST_F(Input, AGamePadPortOutsideZeroToThreeIsRefusedAtLoad) {
    struct Case {
        const char* stored;
        int port;
        bool refused;
    };
    const Case cases[] = {{"3", 3, false}, {"0", 0, false}, {"-1", 2, true}, {"4", 2, true},
                          {"-2147483648", 2, true}, {"two", 2, true}};
    for (const Case& c : cases) {
        // Port 2 is not the default 0 and not a stored value in the table, so a refusal shows as
        // 2. A bad value keeps the port, unlike a missing attribute, which sets it to 0.
        ASSERT_TRUE(m_Input->SetGamepadPort(2));
        qmtest::LogCapture log;
        Load(*m_Input, Controls(std::string("<Controls GamePadPort=\"") + c.stored + "\" />"));
        EXPECT_EQ(m_Input->GetGamepadPort(), c.port) << c.stored;
        EXPECT_EQ(qmtest::HasLine(log, std::string("GamePadPort '") + c.stored + "' is not a port 0 to 3, keeping 2"),
                  c.refused)
            << c.stored;
    }
}

TEST(InputInTheGame, ControlsComeFromTheUserConfigAtStartAndGoBackAtTheStop) {
    qmtest::AppEnv env;
    // Both files have to be in place before the environment and the game start, because the
    // controls are read on the way up.
    env.Seed("Config.xml", qmtest::AppEnv::ConfigText("RetailLog=\"true\""));
    env.Stored("UserConfig.xml", Controls("<Controls GamePadPort=\"3\"><Key Control=\"ui_menu\" First=\"80\" Second=\"0\" />"
                                          "</Controls>"));
    env.Start();
    {
        // Lives in a block of its own: the instance must be gone once the game object is
        // destroyed, which is checked right after it.
        gravik::QUAGMOR game;
        // The manager exists as soon as the game object does, before Start; the stored controls
        // are looked at only after Start has returned.
        GAME_INPUT_MANAGER* input = GAME_INPUT_MANAGER::GetInstance();
        ASSERT_NE(input, nullptr);
        ASSERT_TRUE(game.Start());
        EXPECT_EQ(input->GetGamepadPort(), 3);
        EXPECT_EQ(input->GetKeyTable()[gravik::ACTION_MENU].first, 'P');
        input->SetActionKeys(gravik::ACTION_HANDBRAKE, 'B', 0);
        game.SaveUserConfig();
    }
    EXPECT_EQ(GAME_INPUT_MANAGER::GetInstance(), nullptr);
    pugi::xml_document saved;
    ASSERT_TRUE(saved.load_file((env.WriteDir() / "UserConfig.xml").c_str()));
    pugi::xml_node controls = saved.child("UserConfig").child("Default").child("Controls");
    EXPECT_STREQ(controls.attribute("GamePadPort").value(), "3");
    EXPECT_STREQ(controls.find_child_by_attribute("Key", "Control", "ui_menu").attribute("First").value(), "80");
    // 66 is 'B', the key set while the game ran. The menu's 80 and port 3 were only loaded, and
    // have to survive the save unchanged.
    EXPECT_STREQ(controls.find_child_by_attribute("Key", "Control", "ui_handbrake").attribute("First").value(), "66");
}

// ---- names ----

TEST(InputNames, KeysAndPadButtonsByTheirShownNames) {
    // No language is loaded in this test, so these names must not depend on one. Code 0, the empty
    // slot, has an empty name rather than the word for an unknown key.
    EXPECT_EQ(gravik::GetKeyText(0), L"");
    EXPECT_EQ(gravik::GetKeyText('A'), L"A");
    EXPECT_EQ(gravik::GetKeyText('7'), L"7");
    EXPECT_EQ(gravik::GetKeyText(vk::F1), L"F1");
    EXPECT_EQ(gravik::GetKeyText(vk::F24), L"F24");
    EXPECT_EQ(gravik::GetGamepadButtonsText(0), L"");
    EXPECT_EQ(gravik::GetGamepadButtonsText(pad::Start | pad::Back), L"Start, Back");
    // A mask carries no order, so the names come in a fixed one: Y is written first here and shown
    // last.
    EXPECT_EQ(gravik::GetGamepadButtonsText(pad::Y | pad::A | pad::B | pad::X), L"A, B, X, Y");
}

TEST(InputNames, KeyAndStickButtonNamesInThePlayersLanguage) {
    qmtest::AppEnv env;
    env.Seed("Config.xml", qmtest::AppEnv::ConfigText("RetailLog=\"true\""));
    env.Start();
    // The language files are read from the mounted Media directory, so the mount has to come
    // before LoadLanguages.
    ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Media", nullptr, true));
    gravik::SetLanguage("en");
    gravik::LoadLanguages();
    // Insert has no name of its own and gets the word for an unknown key, which is translated as
    // well.
    struct Case {
        uint8_t key;
        const wchar_t* english;
        const wchar_t* german;
    } cases[] = {
        {vk::Left, L"Left arrow", L"Pfeil links"}, {vk::RShift, L"Right Shift", L"Umschalt rechts"},
        {vk::LControl, L"Left Ctrl", L"Strg links"}, {vk::Insert, L"Unknown", L"Unbekannt"},
        {vk::Back, L"Back", L"Rücktaste"},           {vk::Tab, L"Tab", L"Tab"},
        {vk::Return, L"Enter", L"Eingabe"},          {vk::Shift, L"Shift", L"Umschalt"},
        {vk::Control, L"Ctrl", L"Strg"},             {vk::Escape, L"Esc", L"Esc"},
        {vk::Space, L"Space", L"Leertaste"},         {vk::End, L"End", L"Ende"},
        {vk::Home, L"Home", L"Pos1"},                {vk::Pause, L"Pause", L"Pause"},
        {vk::Snapshot, L"Print Screen", L"Druck"},
    };
    for (const Case& c : cases) EXPECT_EQ(gravik::GetKeyText(c.key), c.english) << int(c.key);
    EXPECT_EQ(gravik::GetGamepadButtonsText(pad::DPadLeft | pad::DPadRight), L"D-pad left, D-pad right");
    EXPECT_EQ(gravik::GetGamepadButtonsText(pad::A | pad::LeftThumb | pad::RightShoulder),
              L"Left stick, Right bumper, A");
    // The language list is not loaded again: names are looked up at each call, so the switch shows
    // at once.
    gravik::SetLanguage("de");
    for (const Case& c : cases) EXPECT_EQ(gravik::GetKeyText(c.key), c.german) << int(c.key);
    EXPECT_EQ(gravik::GetGamepadButtonsText(pad::A | pad::LeftThumb | pad::RightShoulder),
              L"Linker Stick, Rechte Schultertaste, A");
    // The language is shared by the whole process, so it is put back and the lists are emptied for
    // the tests that follow.
    gravik::SetLanguage("en");
    gravik::ClearCurrentLanguage();
    gravik::ClearLanguageList();
}

// ---- picking ----

TEST(InputPicking, TheRayUnderAScreenPointProjectsBackOntoThatPoint) {
    const pm::Vec3 eye(3.0f, 2.0f, -5.0f), at(0.0f, 0.5f, 1.0f);
    const pm::Matrix view = pm::MatrixLookAtLH(eye, at, pm::Vec3(0, 1, 0));
    const pm::Matrix projection = pm::MatrixPerspectiveFovLH(0.7853982f, 800.0f / 600.0f, 0.1f, 512.0f);
    const pm::Matrix inverseView = pm::MatrixInverse(view);
    // Vectors are multiplied from the left here, so the view comes first and the projection
    // second.
    const pm::Matrix viewProjection = view * projection;
    // The centre, two opposite corners and one ordinary point, so that a swapped axis or a wrong
    // sign cannot cancel out.
    for (pm::Vec2 point : {pm::Vec2(400, 300), pm::Vec2(0, 0), pm::Vec2(800, 600), pm::Vec2(123, 456)}) {
        pm::Vec3 origin, direction;
        gravik::ScreenPointToRay(inverseView, projection, point, 800, 600, origin, direction);
        // The origin is the eye for every screen point; only the direction changes with the mouse.
        EXPECT_NEAR(origin.x, eye.x, 1e-5f);
        EXPECT_NEAR(origin.y, eye.y, 1e-5f);
        EXPECT_NEAR(origin.z, eye.z, 1e-5f);
        EXPECT_NEAR(pm::Vec3Length(direction), 1.0f, 1e-6f);
        // A point 10 m along the ray lands on the screen point.
        pm::Vec3 p = pm::Vec3TransformCoord(origin + direction * 10.0f, viewProjection);
        // Projected x runs from -1 to 1 and becomes 0 to 800 by (x + 1) * 400. Projected y points
        // up and screen y down, hence 1 - y: the corner (0, 0) is the projected point (-1, 1). The
        // tolerance is a hundredth of a pixel.
        EXPECT_NEAR((p.x + 1.0f) * 400.0f, point.x, 1e-2f) << point.x << "," << point.y;
        EXPECT_NEAR((1.0f - p.y) * 300.0f, point.y, 1e-2f) << point.x << "," << point.y;
    }
    // The centre looks straight at the target.
    pm::Vec3 origin, direction;
    gravik::ScreenPointToRay(inverseView, projection, pm::Vec2(400, 300), 800, 600, origin, direction);
    pm::Vec3 ahead = pm::Vec3Normalize(at - eye);
    // Both vectors have length 1, so their dot product is the cosine of the angle between them: 1
    // means the same direction, and a ray pointing backwards would give -1.
    EXPECT_NEAR(pm::Vec3Dot(direction, ahead), 1.0f, 1e-6f);
}

}  // namespace
