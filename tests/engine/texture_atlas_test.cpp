#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>

#include "engine/texture_atlas.h"
#include "platform/math/math.h"
#include "tests/support/stderr_capture.h"

using namespace gravik;

namespace {

struct Rect {
    pm::Vec2 min, max, size;
};

Rect Get(const TEXTURE_ATLAS& atlas, const char* name) {
    Rect r{{9, 9}, {9, 9}, {9, 9}};
    atlas.GetRect(r.min, r.max, name, &r.size);
    return r;
}

}  // namespace

TEST(TextureAtlas, RectsInTextureCoordinates) {
    pugi::xml_document doc;
    doc.load_string(
        "<GravikTextureAtlas><Texture Width=\"256\" Height=\"128\"/>"
        "<Rect Name=\"gauge\" Value=\"0,0,64,32\"/>"
        "<Rect Name=\"needle\" Value=\"64, 32,  128,\t128\"/>"
        "<Rect Name=\"gauge\" Value=\"128,0,256,64\"/>"
        "</GravikTextureAtlas>");
    qmtest::LogCapture loading;
    auto* atlas = new TEXTURE_ATLAS(doc.child("GravikTextureAtlas"));
    EXPECT_EQ(loading.Text(), "");
    EXPECT_EQ(atlas->GetRefCount(), 1);
    EXPECT_EQ(atlas->GetRectCount(), 2u);

    Rect needle = Get(*atlas, "needle");
    EXPECT_EQ(needle.min, pm::Vec2(0.25f, 0.25f));
    EXPECT_EQ(needle.max, pm::Vec2(0.5f, 1.0f));
    EXPECT_EQ(needle.size, pm::Vec2(64, 96));
    // A later rectangle of the same name replaces the earlier one.
    Rect gauge = Get(*atlas, "gauge");
    EXPECT_EQ(gauge.min, pm::Vec2(0.5f, 0));
    EXPECT_EQ(gauge.max, pm::Vec2(1, 0.5f));
    EXPECT_EQ(gauge.size, pm::Vec2(128, 64));

    qmtest::LogCapture lookup;
    Rect none = Get(*atlas, "missing");
    EXPECT_EQ(lookup.Text(), "");
    EXPECT_EQ(none.min, pm::Vec2(0, 0));
    EXPECT_EQ(none.max, pm::Vec2(0, 0));
    EXPECT_EQ(none.size, pm::Vec2(0, 0));
    pm::Vec2 min, max;
    atlas->GetRect(min, max, "needle");  // the size is optional
    EXPECT_EQ(max, pm::Vec2(0.5f, 1.0f));
    atlas->Release();
}

TEST(TextureAtlas, MissingSizeAndBadRects) {
    pugi::xml_document doc;
    doc.load_string(
        "<GravikTextureAtlas><Texture Width=\"256\"/>"
        "<Rect Name=\"a\" Value=\"0,0,64,32\"/>"
        "<Rect Name=\"semi\" Value=\"0;0;64;32\"/>"
        "<Rect Name=\"before\" Value=\"0 ,0,64,32\"/>"
        "<Rect Name=\"short\" Value=\"1,2,3\"/>"
        "<Rect Value=\"1,2,3,4\"/>"
        "<Rect Name=\"novalue\"/>"
        "</GravikTextureAtlas>");
    qmtest::LogCapture log;
    TEXTURE_ATLAS* atlas = new TEXTURE_ATLAS(doc.child("GravikTextureAtlas"));
    const std::string rect = "Texture| Cant load atlas rect (gravik::TEXTURE_ATLAS::TEXTURE_ATLAS,905)\n";
    EXPECT_EQ(log.Text(),
              "XML,| Cant read Texture/Height (GravikTextureAtlas,)\n" + rect + rect + rect +
                  "XML,| Cant read string Name (Rect,)\n"
                  "XML,| Cant read string Value (Rect,)\n" + rect);
    EXPECT_EQ(atlas->GetWidth(), 256u);
    EXPECT_EQ(atlas->GetHeight(), 0u);
    // A nameless rect is stored under the empty name.
    EXPECT_EQ(atlas->GetRectCount(), 2u);
    // Without a height there are no meaningful v coordinates: they stay 0.
    Rect a = Get(*atlas, "a");
    EXPECT_EQ(a.min, pm::Vec2(0, 0));
    EXPECT_EQ(a.max, pm::Vec2(0.25f, 0));
    EXPECT_EQ(a.size, pm::Vec2(64, 32));
    atlas->Release();
}

// Hostile rects: four whole numbers within the largest texture, nothing after
// them, or the rect is left out; sizes past a texture's even overflowed.
TEST(TextureAtlas, RectsThatAreNoTexelsAreLeftOut) {
    const char* values[] = {"0,0,64,32junk", "0,0,64,32,16", "0,0,99999999999,8",
                            "-2147483648,0,2147483647,8", "-8,0,64,32", "0,0,16385,32"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        pugi::xml_document doc;
        const std::string xml = std::string("<GravikTextureAtlas><Texture Width=\"256\" Height=\"128\"/>"
                                            "<Rect Name=\"r\" Value=\"") + value + "\"/></GravikTextureAtlas>";
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        qmtest::LogCapture log;
        TEXTURE_ATLAS* atlas = new TEXTURE_ATLAS(doc.child("GravikTextureAtlas"));
        EXPECT_EQ(log.Text(), "Texture| Cant load atlas rect (gravik::TEXTURE_ATLAS::TEXTURE_ATLAS,905)\n");
        EXPECT_EQ(atlas->GetRectCount(), 0u);
        atlas->Release();
    }
}
