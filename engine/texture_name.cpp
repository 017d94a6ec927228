/*
 * Reads the postfixes out of a texture name and derives the name of its cache file.
 * ParseTextureName cuts the tokens and passes them in order to HandleToken, which updates the
 * options and collects complaints in errorText. A conflict does not stop parsing: the token still
 * takes effect, so the last type named wins.
 */
#include "engine/texture_name.h"

namespace gravik {

namespace {

void HandleToken(TEXTURE_NAME_OPTIONS& o, const std::string& token) {
    // Later checks overwrite the message of earlier ones for the same token.
    const char* message = nullptr;
    // Taken before the token changes the type, so it tells whether an earlier token had set one.
    const bool typed = o.type != TEXTURE_TYPE_PLAIN;
    if (token == "cube" || token == "vol") {
        bool cube = token == "cube";
        if (typed) message = "multiple types";
        if (o.alpha) message = cube ? "cube texture cant have alpha" : "volume texture cant have alpha";
        o.type = cube ? TEXTURE_TYPE_CUBE : TEXTURE_TYPE_VOLUME;
    } else if (token == "uncmp") {
        if (o.type == TEXTURE_TYPE_NORMAL) message = "normal map cant be uncompressed";
        if (o.uncompressed) message = "duplicate affix";
        o.uncompressed = true;
    } else if (token == "n") {
        if (typed) message = "multiple types";
        if (o.uncompressed) message = "normal map cant be uncompressed";
        if (o.alpha) message = "normal map cant have alpha";
        o.type = TEXTURE_TYPE_NORMAL;
    } else if (token == "illum") {
        if (typed) message = "multiple types";
        if (o.alpha) message = "illum map cant have alpha";
        o.type = TEXTURE_TYPE_ILLUMINATION;
    } else if (token == "s") {
        if (typed) message = "multiple types";
        if (o.alpha) message = "specular map cant have alpha";
        o.type = TEXTURE_TYPE_SPECULAR;
    } else if (token == "d") {
        if (o.alpha) message = "non-alpha diffuse cant have alpha";
        if (o.diffuse) message = "duplicate affix";
        o.diffuse = true;
    } else if (token == "da") {
        if (typed) message = "multiple types";
        if (o.diffuse || o.alpha) message = "duplicate affix";
        o.diffuse = true;
        o.alpha = true;
    } else if (token == "a") {
        if (typed) message = "multiple types";
        if (o.alpha) message = "duplicate affix";
        o.alpha = true;
    } else {
        message = "unrecognized postfix";
    }
    // Complaints are joined in token order: "n", "n", "x" give "multiple types (n), unrecognized
    // postfix (x)".
    if (!message) return;
    if (!o.errorText.empty()) o.errorText += ", ";
    o.errorText += std::string(message) + " (" + token + ")";
}

}  // namespace

void ParseTextureName(TEXTURE_NAME_OPTIONS& options, std::string& name) {
    options = TEXTURE_NAME_OPTIONS();
    const size_t none = std::string::npos;
    size_t mark = none;
    // A double underscore sets the mark; after that each "_" or "." ends a token and becomes the
    // next mark. "stone/wall__d_uncmp.png" yields "d" and "uncmp"; the extension is no token, as
    // nothing follows to end it.
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '_' && i > 0 && name[i - 1] == '_') {
            mark = i;
        } else if ((c == '_' || c == '.') && mark != none) {
            HandleToken(options, name.substr(mark + 1, i - mark - 1));
            mark = i;
        }
    }
    // Slashes are replaced only after the scan, because a new "_" would otherwise end tokens or
    // form a false mark.
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    size_t dot = name.rfind('.');
    if (dot != none) name.resize(dot);
}

std::string TextureCachePath(const std::string& textureName) {
    TEXTURE_NAME_OPTIONS options;
    std::string flat = textureName;
    // Only the flattened name is used here; the options and their errorText are dropped.
    ParseTextureName(options, flat);
    return "TexturesCache/" + flat + ".dds";
}

}  // namespace gravik
