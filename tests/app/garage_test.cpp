// The garage in the real game under a private X server: F8 takes the scout
// into the garage, whose panels fill much of the picture (the addon list a
// light grey board beside the truck, the description and labels dark ones),
// and F8 lets it out again. At
// 1280 x 720 and 800 x 600, in English and in German, every row of the list,
// the Install label and the neighbouring trucks' titles lie on screen with
// their text in the picture, nothing covers the truck arrows, and a click on
// the action label's word installs and uninstalls with its board kept in place.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/gfx/image.h"
#include "tests/app/game_run.h"
#include "tests/app/keysyms.h"
#include "tests/app/process.h"

namespace {

using namespace qmtest::e2e;

constexpr uint32_t kWidth = 480, kHeight = 360;

// The share of the picture in the panels' colourless greys: the list's light
// board and the other panels' dark ones.
double PanelGreyShare(const pg::Image& image) {
    const std::vector<uint8_t>& px = image.data[0];
    size_t grey = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4) {
        const int b = px[i], g = px[i + 1], r = px[i + 2];
        const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
        grey += (hi > 150 && hi - lo < 12) || (hi >= 30 && hi <= 56 && hi - lo < 6);
    }
    return double(grey) / double(image.width * image.height);
}

class GarageRun : public qmtest::GameRun {
protected:
    pg::Image Shoot(qmtest::Process& game) {
        const std::string png = Screenshot(game);
        pg::Image image;
        EXPECT_FALSE(png.empty());
        if (!png.empty()) {
            EXPECT_EQ(pg::ReadImage(png.data(), png.size(), &image), pg::kOk);
        }
        return image;
    }
};

TEST_F(GarageRun, F8ShowsTheGaragePanelsAroundTheScoutAndF8LeavesIt) {
    CopyRunData();
    SeedLowShaderQuality();
    auto game = Launch("garage", {"-quitafterframe:100000", "-width:" + std::to_string(kWidth),
                                  "-height:" + std::to_string(kHeight)});
    ASSERT_TRUE(PassIntro(*game)) << Err("garage");
    ASSERT_TRUE(WaitStartLock(*game)) << Err("garage");
    const pg::Image driving = Shoot(*game);
    ASSERT_TRUE(TapUntil(*game, {kKeysymF8}, [&] { return Logged("Info,Quagmor| Garage opened around first."); }))
        << Err("garage");
    // The camera swings round to its garage view over three seconds of frames.
    ASSERT_TRUE(WaitFrames(*game, 180));
    const pg::Image garage = Shoot(*game);
    ASSERT_EQ(garage.width, kWidth);
    ASSERT_EQ(driving.width, kWidth);
    // The list is 2.8 m by 1.8 m of light grey beside the truck, the truck
    // arrows, Install and the description dark boards round it.
    EXPECT_GT(PanelGreyShare(garage), PanelGreyShare(driving) + 0.04) << ScreenShots().back();
    ASSERT_TRUE(TapUntil(*game, {kKeysymF8}, [&] { return Logged("Info,Quagmor| Garage left."); })) << Err("garage");
    game->Signal(SIGTERM);
    game->Wait();
}

// Where the test trace put a garage row or label on screen (-1..1 across and up), and its text.
struct GARAGE_MARK {
    float x = 0, y = 0;
    std::string second, text;
};

// The latest mark of each row and label in the log after the offset.
std::map<std::string, GARAGE_MARK> GarageMarks(const std::string& log, size_t from) {
    std::map<std::string, GARAGE_MARK> marks;
    static const std::string tag = "Info,Quagmor| Test garage ";
    for (size_t at = log.find(tag, from); at != std::string::npos; at = log.find(tag, at + 1)) {
        const size_t end = log.find_first_of("\r\n", at);
        const std::string line = log.substr(at + tag.size(), end == std::string::npos ? end : end - at - tag.size());
        GARAGE_MARK m;
        unsigned frame = 0;
        int row = 0, used = 0;
        char second[64] = {}, what[16] = {};
        if (std::sscanf(line.c_str(), "%u: row %d (%f; %f) %63s %n", &frame, &row, &m.x, &m.y, second, &used) == 5) {
            m.second = second;
            m.text = line.substr(size_t(used));
            marks["row " + std::to_string(row)] = m;
        } else if (std::sscanf(line.c_str(), "%u: %15s (%f; %f) %n", &frame, what, &m.x, &m.y, &used) == 4) {
            m.text = line.substr(size_t(used));
            marks[what] = m;
        }
    }
    return marks;
}

// A screen box from the test trace (-1..1 across and up).
struct SCREEN_BOX {
    float left = 0, bottom = 0, right = 0, top = 0;
    bool Overlaps(const SCREEN_BOX& o) const {
        return left < o.right && o.left < right && bottom < o.top && o.bottom < top;
    }
};

// The latest box of each action label and truck arrow in the log after the
// offset, and every cabin panel's box of the frame that logged the last one.
struct GARAGE_BOXES {
    std::map<std::string, SCREEN_BOX> named;
    std::vector<SCREEN_BOX> cabin;
    unsigned cabinFrame = 0;
};
GARAGE_BOXES GarageBoxes(const std::string& log, size_t from) {
    GARAGE_BOXES boxes;
    static const std::string tag = "Info,Quagmor| Test garage box ";
    for (size_t at = log.find(tag, from); at != std::string::npos; at = log.find(tag, at + 1)) {
        unsigned frame = 0;
        char what[16] = {};
        SCREEN_BOX b;
        if (std::sscanf(log.c_str() + at + tag.size(), "%u: %15s (%f; %f; %f; %f)", &frame, what, &b.left, &b.bottom,
                        &b.right, &b.top) != 6)
            continue;
        if (std::string(what) != "cabin") {
            boxes.named[what] = b;
            continue;
        }
        if (frame != boxes.cabinFrame) boxes.cabin.clear();
        boxes.cabinFrame = frame;
        boxes.cabin.push_back(b);
    }
    return boxes;
}

// Pixels of ink round a point of the picture: those far from the median
// brightness of a box half a text line high above and below it and w wide.
int InkAround(const pg::Image& image, float x, float y, int halfWidth, int halfHeight) {
    const int cx = int((x + 1) / 2 * float(image.width)), cy = int((1 - y) / 2 * float(image.height));
    std::vector<int> lumas;
    for (int py = std::max(0, cy - halfHeight); py <= std::min(int(image.height) - 1, cy + halfHeight); ++py)
        for (int px = std::max(0, cx - halfWidth); px <= std::min(int(image.width) - 1, cx + halfWidth); ++px) {
            const uint8_t* p = &image.data[0][(size_t(py) * image.width + size_t(px)) * 4];  // B G R A
            lumas.push_back((p[0] + 2 * p[1] + p[2]) / 4);
        }
    if (lumas.empty()) return 0;
    std::vector<int> sorted = lumas;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const int median = sorted[sorted.size() / 2];
    return int(std::count_if(lumas.begin(), lumas.end(), [&](int l) { return std::abs(l - median) > 60; }));
}

TEST_F(GarageRun, EveryRowLabelAndTruckTitleReadsAtBothSizesInEnglishAndGerman) {
    CopyRunData();
    struct LOOK {
        uint32_t width, height;
        const char* language;
        const char* install;  // the Install label in the language
    };
    const LOOK looks[] = {{1280, 720, "en", "Install"}, {800, 600, "de", "Einbauen"}};
    for (const LOOK& look : looks) {
        const std::string name = "garage" + std::to_string(look.width) + look.language;
        SCOPED_TRACE(name);
        fs::create_directories(WriteDir());
        std::ofstream(WriteDir() / "UserConfig.xml", std::ios::binary | std::ios::trunc)
            << "<?xml version=\"1.0\"?>\n<UserConfig>\n\t<Default Version=\"20130604\" IsFirstLaunch=\"false\" "
               "CurrentLanguage=\""
            << look.language << "\">\n\t\t<Settings WaterQuality=\"0\" />\n\t</Default>\n</UserConfig>\n";
        auto game = Launch(name,
                           {"-quitafterframe:100000", "-width:" + std::to_string(look.width),
                            "-height:" + std::to_string(look.height)},
                           {"QUAGMOR_TEST_TRACE=1"});
        ASSERT_TRUE(PassIntro(*game)) << Err(name);
        ASSERT_TRUE(WaitStartLock(*game)) << Err(name);
        ASSERT_TRUE(TapUntil(*game, {kKeysymF8}, [&] { return Logged("Info,Quagmor| Garage opened around first."); }))
            << Err(name);
        // The camera swings round to its garage view over three seconds of frames.
        ASSERT_TRUE(WaitFrames(*game, 180)) << Err(name);
        size_t from = Log().size();
        std::map<std::string, GARAGE_MARK> marks;
        // The trace places them every frame the garage is open.
        ASSERT_TRUE(WaitGame(
            *game,
            [&] {
                marks = GarageMarks(Log(), from);
                return marks.count("row 0") && marks.count("next") && marks.count("previous");
            },
            kKeyFrames))
            << Log().substr(from);
        // Half a text line of the list as the garage camera sees it: 1.25 % of the picture's height and 2 pixels.
        const int rowHalf = int(look.height) / 80 + 2;
        const pg::Image garage = Shoot(*game);
        ASSERT_EQ(garage.width, look.width);
        KeepShotForReadme(name + ".png");
        std::string firstFree;
        for (const auto& [what, m] : marks) {
            SCOPED_TRACE(what + " " + m.text + " at (" + std::to_string(m.x) + "; " + std::to_string(m.y) + ")");
            // On screen with a text line's room to spare, and its letters drawn.
            EXPECT_LT(std::abs(m.x), 0.95f);
            EXPECT_LT(m.y, 1.0f - 2.0f * float(rowHalf) / float(look.height));
            EXPECT_GT(m.y, -0.97f);
            EXPECT_GT(InkAround(garage, m.x, m.y, int(look.width) / 20, rowHalf), 20) << ScreenShots().back();
            if (what.rfind("row ", 0) == 0 && m.second == "-" && firstFree.empty()) firstFree = what;
        }
        ASSERT_FALSE(firstFree.empty()) << "no addon to install on the scout";
        // A click on an addon's row: the Install label in the player's language, readable.
        from = Log().size();
        const GARAGE_MARK row = marks[firstFree];
        ASSERT_TRUE(RepeatUntil(
            *game, [&] { m_X.Click(int((row.x + 1) / 2 * float(look.width)), int((1 - row.y) / 2 * float(look.height))); },
            [&] {
                marks = GarageMarks(Log(), from);
                return marks.count("install") != 0;
            }))
            << Log().substr(from);
        EXPECT_EQ(marks["install"].text, look.install);
        ASSERT_TRUE(WaitFrames(*game, 60)) << Err(name);  // the label drawn in its colours
        const pg::Image selected = Shoot(*game);
        ASSERT_EQ(selected.width, look.width);
        KeepShotForReadme(name + "_install.png");
        const GARAGE_MARK install = marks["install"];
        EXPECT_LT(std::abs(install.x), 0.95f);
        EXPECT_LT(std::abs(install.y), 0.95f);
        EXPECT_GT(InkAround(selected, install.x, install.y, int(look.width) / 30, rowHalf), 20) << ScreenShots().back();

        // Nothing stands over the truck arrows: the cabin's panels are the drive's.
        const GARAGE_BOXES boxes = GarageBoxes(Log(), from);
        ASSERT_TRUE(boxes.named.count("next") && boxes.named.count("previous") && boxes.named.count("install"))
            << Log().substr(from);
        for (const char* arrow : {"next", "previous"}) {
            const SCREEN_BOX& a = boxes.named.at(arrow);
            EXPECT_GT(a.left, -1.0f) << arrow << " runs off the picture";
            EXPECT_LT(a.right, 1.0f) << arrow << " runs off the picture";
            for (const SCREEN_BOX& c : boxes.cabin)
                EXPECT_FALSE(a.Overlaps(c)) << "a cabin panel at (" << c.left << "; " << c.bottom << "; " << c.right
                                            << "; " << c.top << ") over the " << arrow << " arrow";
        }
        // A click on the word installs the addon; the button, now Uninstall,
        // keeps its board where Install's stood, and a click on its word
        // takes the addon off again, the board still in its place.
        const SCREEN_BOX board = boxes.named.at("install");
        auto clickWord = [&](const GARAGE_MARK& word) {
            m_X.Click(int((word.x + 1) / 2 * float(look.width)), int((1 - word.y) / 2 * float(look.height)));
        };
        for (const auto& [clicked, becomes, rowNote] :
             {std::tuple{"install", "uninstall", false}, std::tuple{"uninstall", "install", true}}) {
            SCOPED_TRACE(std::string("a click on ") + clicked);
            const GARAGE_MARK word = marks[clicked];
            from = Log().size();
            ASSERT_TRUE(RepeatUntil(
                *game, [&] { clickWord(word); },
                [&] {
                    marks = GarageMarks(Log(), from);
                    return marks.count(becomes) && marks.count(firstFree) && (marks[firstFree].second == "-") == rowNote;
                }))
                << Log().substr(from);
            // Less than a pixel from where it stood at either size, once the
            // camera's shake with the addon's weight (a second and a half) is over.
            auto near = [&](const SCREEN_BOX& b) {
                return std::abs(b.left - board.left) < 0.002f && std::abs(b.right - board.right) < 0.002f &&
                       std::abs(b.bottom - board.bottom) < 0.003f && std::abs(b.top - board.top) < 0.003f;
            };
            SCREEN_BOX moved;
            WaitGame(
                *game,
                [&] {
                    const GARAGE_BOXES after = GarageBoxes(Log(), from);
                    if (after.named.count(becomes)) moved = after.named.at(becomes);
                    return near(moved);
                },
                100);
            marks = GarageMarks(Log(), from);
            EXPECT_TRUE(near(moved)) << "the board at (" << moved.left << "; " << moved.bottom << "; " << moved.right
                                     << "; " << moved.top << "), first at (" << board.left << "; " << board.bottom
                                     << "; " << board.right << "; " << board.top << ")";
        }
        game->Signal(SIGTERM);
        game->Wait();
    }
}

}  // namespace
