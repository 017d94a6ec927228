// How a truck is put together: its class and the addons installed on it, and
// the trailer coupled behind it; the records the player's progress stores and
// trucks are built from.
#pragma once

#include <string>
#include <vector>

#include "platform/math/math.h"

namespace gravik {

// An installed addon as the player's progress keeps it.
struct TRUCK_ADDON_PLACEMENT {
    std::string m_AddonName;
    std::string m_ParentFrame;  // empty: none
    pm::Matrix m_Matrix = pm::MatrixIdentity();  // in the chassis model's bind-pose space
};

struct TRUCK_SETUP {
    std::string m_TemplateName;
    std::vector<TRUCK_ADDON_PLACEMENT> m_Addons;  // installed order
};

// The trailer coupled to the active truck; none while the template is empty.
struct TRAILER_LINK {
    std::string m_Template;
    // The level's record of that trailer; empty: none of the level's own.
    std::string m_Name;
    pm::Vec3 m_PivotTractor{0, 0, 0};
    std::string m_TrailerFrame;
    pm::Vec3 m_PivotTrailer{0, 0, 0};
    std::string m_TractorFrame;
    pm::Matrix m_Matrix = pm::MatrixIdentity();  // relative to the tractor
};

}  // namespace gravik
