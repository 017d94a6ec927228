// Named rectangles of one texture, so panels and GUI elements can address images by name.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "engine/object.h"

namespace pugi {
class xml_node;
}
namespace pm {
struct Vec2;
}

namespace gravik {

class TEXTURE_ATLAS : public REFERENCED_OBJECT {
public:
    // Reads the atlas from its root element "GravikTextureAtlas" (checked by the caller).
    explicit TEXTURE_ATLAS(const pugi::xml_node& root);

    // The rectangle's corners in texture coordinates and, when asked, its size in
    // pixels; all zero for a name the atlas lacks.
    void GetRect(pm::Vec2& min, pm::Vec2& max, const char* name, pm::Vec2* size = nullptr) const;

    uint32_t GetWidth() const { return m_Width; }
    uint32_t GetHeight() const { return m_Height; }
    size_t GetRectCount() const { return m_Rects.size(); }

private:
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    std::map<std::string, std::array<int32_t, 4>> m_Rects;  // x0, y0, x1, y1 in pixels
};

}  // namespace gravik
