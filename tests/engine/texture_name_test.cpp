#include "engine/texture_name.h"

#include <gtest/gtest.h>

namespace {

using gravik::ParseTextureName;
using gravik::TEXTURE_NAME_OPTIONS;

TEST(TextureName, PostfixesAndCacheName) {
    TEXTURE_NAME_OPTIONS o;
    std::string name = "env/white_texture__a_uncmp.tga";
    ParseTextureName(o, name);
    EXPECT_EQ(name, "env_white_texture__a_uncmp");
    EXPECT_TRUE(o.alpha);
    EXPECT_TRUE(o.uncompressed);
    EXPECT_FALSE(o.diffuse);
    EXPECT_EQ(o.type, gravik::TEXTURE_TYPE_PLAIN);
    EXPECT_EQ(o.errorText, "");
    EXPECT_EQ(gravik::TextureCachePath("env/white_texture__a_uncmp.tga"), "TexturesCache/env_white_texture__a_uncmp.dds");
    EXPECT_EQ(gravik::TextureCachePath("a\\b/c.d.tga"), "TexturesCache/a_b_c.d.dds");
    EXPECT_EQ(gravik::TextureCachePath("noext"), "TexturesCache/noext.dds");
}

TEST(TextureName, ErrorTexts) {
    struct Case {
        const char* name;
        int32_t type;
        const char* error;
    } cases[] = {
        {"x__cube_a.dds", gravik::TEXTURE_TYPE_CUBE, "multiple types (a)"},
        {"x__a_cube.dds", gravik::TEXTURE_TYPE_CUBE, "cube texture cant have alpha (cube)"},
        {"x__a_vol.dds", gravik::TEXTURE_TYPE_VOLUME, "volume texture cant have alpha (vol)"},
        {"x__n_uncmp.dds", gravik::TEXTURE_TYPE_NORMAL, "normal map cant be uncompressed (uncmp)"},
        {"x__uncmp_a_n.dds", gravik::TEXTURE_TYPE_NORMAL, "normal map cant have alpha (n)"},
        {"x__d_d.dds", gravik::TEXTURE_TYPE_PLAIN, "duplicate affix (d)"},
        {"x__a_d.dds", gravik::TEXTURE_TYPE_PLAIN, "non-alpha diffuse cant have alpha (d)"},
        {"x__d_da.dds", gravik::TEXTURE_TYPE_PLAIN, "duplicate affix (da)"},
        {"x__q.dds", gravik::TEXTURE_TYPE_PLAIN, "unrecognized postfix (q)"},
        {"x__a_s.dds", gravik::TEXTURE_TYPE_SPECULAR, "specular map cant have alpha (s)"},
        {"x__a_illum.dds", gravik::TEXTURE_TYPE_ILLUMINATION, "illum map cant have alpha (illum)"},
        {"x__n_s_q.dds", gravik::TEXTURE_TYPE_SPECULAR, "multiple types (s), unrecognized postfix (q)"},
        {"plain_name.dds", gravik::TEXTURE_TYPE_PLAIN, ""},  // no "__": no postfixes
        {"x__illum__d.dds", gravik::TEXTURE_TYPE_ILLUMINATION, ""},
    };
    for (const Case& c : cases) {
        TEXTURE_NAME_OPTIONS o;
        std::string name = c.name;
        ParseTextureName(o, name);
        EXPECT_EQ(o.type, c.type) << c.name;
        EXPECT_EQ(o.errorText, c.error) << c.name;
    }
}

}  // namespace
