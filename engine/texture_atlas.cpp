#include "engine/texture_atlas.h"

#include <cstdio>
#include <pugixml.hpp>

#include "engine/log.h"
#include "engine/xml.h"
#include "platform/math/math.h"

namespace gravik {

TEXTURE_ATLAS::TEXTURE_ATLAS(const pugi::xml_node& root) {
    m_Width = static_cast<uint32_t>(XmlReadInt(root, "Texture/Width", 0, true));
    m_Height = static_cast<uint32_t>(XmlReadInt(root, "Texture/Height", 0, true));
    for (pugi::xml_node rect = root.child("Rect"); rect; rect = rect.next_sibling("Rect")) {
        const char* name = XmlReadString(rect, "Name", "", true);
        const char* value = XmlReadString(rect, "Value", "", true);
        std::array<int32_t, 4> r;
        if (std::sscanf(value, "%d,%d,%d,%d", &r[0], &r[1], &r[2], &r[3]) == 4) {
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
