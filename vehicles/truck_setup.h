// How a truck is put together: its class and the addons installed on it, the
// record the player's progress stores and trucks are built from.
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

}  // namespace gravik
