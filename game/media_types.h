// The walk the impact and debris type sections of "media.xml" share.
#pragma once

#include <pugixml.hpp>

#include <set>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/xml.h"

namespace gravik {

// A type's threshold of speed or mass: a hit no truck could give is past them.
constexpr float kMaxImpactSpeed = 1000.0f;  ///< (m/s)
constexpr float kMaxImpactMass = 1e6f;      ///< (kg)

// Each child element of the section is one type, named by its element: a
// type of a known name is reused (bodies keep its index), a new name is
// appended, and read(element, index) fills it. Of two equal names in one
// section the first counts and the second is logged and skipped: a second
// type of that name would take the first's place. Returns how many types
// were reused.
template <class TYPE, class READ>
int ReadMediaTypes(const pugi::xml_node& section, std::vector<TYPE>& types, std::string TYPE::*name, const char* kind,
                   READ read) {
    std::set<std::string> seen;
    int updated = 0;
    for (pugi::xml_node node : section.children()) {
        if (node.type() != pugi::node_element) continue;
        const std::string element = node.name();
        if (!seen.insert(element).second) {
            Log("Quagmor| %s type %s defined twice, the first is kept", kind, element.c_str());
            continue;
        }
        size_t index = 0;
        while (index < types.size() && types[index].*name != element) ++index;
        if (index < types.size()) ++updated;
        else types.emplace_back().*name = element;
        read(node, index);
    }
    return updated;
}

}  // namespace gravik
