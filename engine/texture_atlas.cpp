#include "engine/texture_atlas.h"

#include <cerrno>
#include <cstdlib>
#include <pugixml.hpp>

#include "engine/log.h"
#include "engine/xml.h"
#include "platform/math/math.h"

namespace gravik {

namespace {

// No texture is wider or taller: a rect or size past it is no atlas's.
constexpr int kMaxAtlasSide = 16384;  ///< (texels)

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "x0,y0,x1,y1": four whole numbers within the largest texture, each comma
// right after its number, and nothing after the last.
bool ParseRect(const char* p, std::array<int32_t, 4>& out) {
    std::array<int32_t, 4> r;
    for (int i = 0; i < 4; ++i) {
        while (IsBlank(*p)) ++p;
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(p, &end, 10);
        if (end == p || errno != 0 || v < 0 || v > kMaxAtlasSide) return false;
        r[size_t(i)] = int32_t(v);
        p = end;
        if (i < 3 && *p++ != ',') return false;
    }
    while (IsBlank(*p)) ++p;
    if (*p) return false;
    out = r;
    return true;
}

uint32_t ReadSide(const pugi::xml_node& root, const char* path) {
    if (!XmlGetAttribute(root, path)) return uint32_t(XmlReadInt(root, path, 0, true));
    return uint32_t(XmlClassInt(root, path, 0, 1, kMaxAtlasSide));
}

}  // namespace

TEXTURE_ATLAS::TEXTURE_ATLAS(const pugi::xml_node& root) {
    m_Width = ReadSide(root, "Texture/Width");
    m_Height = ReadSide(root, "Texture/Height");
    for (pugi::xml_node rect = root.child("Rect"); rect; rect = rect.next_sibling("Rect")) {
        const char* name = XmlReadString(rect, "Name", "", true);
        const char* value = XmlReadString(rect, "Value", "", true);
        std::array<int32_t, 4> r;
        if (ParseRect(value, r)) {
            m_Rects[name] = r;
        } else {
            Log("Texture| Cant load atlas rect (%s)", "gravik::TEXTURE_ATLAS::TEXTURE_ATLAS,905");
        }
    }
}

void TEXTURE_ATLAS::GetRect(pm::Vec2& min, pm::Vec2& max, const char* name, pm::Vec2* size) const {
    if (size) *size = pm::Vec2(0, 0);
    auto it = name ? m_Rects.find(name) : m_Rects.end();
    if (it == m_Rects.end()) {
        min = max = pm::Vec2(0, 0);
        return;
    }
    const auto& r = it->second;
    // An atlas without a size has no meaningful coordinates: they stay 0 on that axis.
    const float w = static_cast<float>(m_Width), h = static_cast<float>(m_Height);
    min = pm::Vec2(m_Width ? r[0] / w : 0.0f, m_Height ? r[1] / h : 0.0f);
    max = pm::Vec2(m_Width ? r[2] / w : 0.0f, m_Height ? r[3] / h : 0.0f);
    if (size) *size = pm::Vec2(static_cast<float>(r[2] - r[0]), static_cast<float>(r[3] - r[1]));
}

}  // namespace gravik
