/*
 * Reads the gears of a truck class from XML and refuses a set with an unusable gear.
 * LoadTruckGearSet sends each "Gear" and then the "ReverseGear" through LoadTruckGear, which
 * checks the range of every number first and how they relate second. On failure the output may be
 * partly filled, so a caller must drop it.
 */
#include "vehicles/truck_gear.h"

#include <pugixml.hpp>

#include "engine/log.h"
#include "engine/xml.h"

namespace gravik {

namespace {

// A gear's numbers past these drive the wheels to infinity within steps.
constexpr float kMaxTorque = 1e6f;       ///< (N m)
constexpr float kMaxAngVel = 1e4f;       ///< (rad/s)
constexpr float kMaxLinVel = 1e3f;       ///< (m/s)

}  // namespace

bool LoadTruckGear(const pugi::xml_node& node, TRUCK_GEAR& gear) {
    // A number not finite or past any drive refuses the gear, and with it the truck.
    if (!XmlReadClassFloat(node, "Torque", 0, 0, kMaxTorque, gear.Torque, true, true) ||
        !XmlReadClassFloat(node, "MaxDeltaAngVel", 0, 0, kMaxAngVel, gear.MaxDeltaAngVel, true, true) ||
        !XmlReadClassFloat(node, "AngVelMin", 0, -kMaxAngVel, kMaxAngVel, gear.AngVelMin, true, true) ||
        !XmlReadClassFloat(node, "AngVelOpt", 0, -kMaxAngVel, kMaxAngVel, gear.AngVelOpt, true, true) ||
        !XmlReadClassFloat(node, "AngVelMax", 0, -kMaxAngVel, kMaxAngVel, gear.AngVelMax, true, true) ||
        !XmlReadClassFloat(node, "LinVelMax", 0, 0, kMaxLinVel, gear.LinVelMax, true, true))
        return false;
    // Zero passes the range check above but is refused here.
    if (!(gear.MaxDeltaAngVel > 0)) {
        Log("Vehicle| Cant read gear : incorrect gear max delta angular velocity.");
        return false;
    }
    // The three speeds must rise strictly and the middle one may not be negative: 2, 8, 15 passes,
    // while 2, 8, 8 is refused.
    if (gear.AngVelOpt < 0 || gear.AngVelOpt <= gear.AngVelMin || gear.AngVelMax <= gear.AngVelOpt) {
        Log("Vehicle| Cant read gear : incorrect gear angular velocities.");
        return false;
    }
    if (!(gear.LinVelMax > 0)) {
        Log("Vehicle| Cant read gear : incorrect gear linear velocities.");
        return false;
    }
    return true;
}

bool LoadTruckGearSet(const pugi::xml_node& v, TRUCK_GEAR_SET& set) {
    std::vector<pugi::xml_node> gears;
    for (pugi::xml_node g = v.child("Gear"); g; g = g.next_sibling("Gear")) gears.push_back(g);
    // Success with an empty list is what marks a trailer; a "ReverseGear" alone is not looked at.
    if (gears.empty()) return true;
    // Slot 0 is kept for reverse, so three "Gear" elements make four entries, with the forward
    // gears at 1 to 3.
    set.m_Gears.assign(gears.size() + 1, TRUCK_GEAR());
    for (size_t i = 0; i < gears.size(); ++i)
        if (!LoadTruckGear(gears[i], set.m_Gears[i + 1])) return false;
    pugi::xml_node reverse = v.child("ReverseGear");
    if (!reverse) {
        Log("Vehicle| Cant read reverse gear.");
        return false;
    }
    if (!LoadTruckGear(reverse, set.m_Gears[0])) return false;
    set.m_CrawlAtAutoR = XmlClassFloat(v, "CrawlAtAutoR", 0, 0, 1);
    set.m_CrawlAtAutoH = XmlClassFloat(v, "CrawlAtAutoH", 0, 0, 1);
    set.m_CrawlAtAutoL = XmlClassFloat(v, "CrawlAtAutoL", 0, 0, 1);
    set.m_GearboxKind = XmlReadInt(v, "GearboxKind", 1, false);
    return true;
}

}  // namespace gravik
