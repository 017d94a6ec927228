// Texture names: the postfixes after "__" that say what a texture is, and
// the flattened name of its converted file in "TexturesCache/".
#pragma once

#include <cstdint>
#include <string>

namespace gravik {

enum TEXTURE_TYPE : int32_t {
    TEXTURE_TYPE_PLAIN = 0,
    TEXTURE_TYPE_CUBE = 1,
    TEXTURE_TYPE_VOLUME = 2,
    TEXTURE_TYPE_NORMAL = 3,
    TEXTURE_TYPE_ILLUMINATION = 4,
    TEXTURE_TYPE_SPECULAR = 5,
};

struct TEXTURE_NAME_OPTIONS {
    int32_t type = TEXTURE_TYPE_PLAIN;
    bool diffuse = false;
    bool uncompressed = false;
    bool alpha = false;
    std::string errorText;  // empty when the postfixes agree
};

// Fills the options from the postfixes and turns the name into the cache
// name: "/" and "\" become "_" and the extension goes (a name without "."
// keeps its whole text).
void ParseTextureName(TEXTURE_NAME_OPTIONS& options, std::string& name);

// "TexturesCache/" + the cache name + ".dds".
std::string TextureCachePath(const std::string& textureName);

}  // namespace gravik
