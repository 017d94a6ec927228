#include "vehicles/truck_gear.h"

#include <pugixml.hpp>

#include "engine/log.h"
#include "engine/xml.h"

namespace gravik {

bool LoadTruckGear(const pugi::xml_node& node, TRUCK_GEAR& gear) {
    gear.Torque = XmlReadFloat(node, "Torque", 0, true);
    gear.MaxDeltaAngVel = XmlReadFloat(node, "MaxDeltaAngVel", 0, true);
    if (!(gear.MaxDeltaAngVel > 0)) {
        Log("Vehicle| Cant read gear : incorrect gear max delta angular velocity.");
        return false;
    }
    gear.AngVelMin = XmlReadFloat(node, "AngVelMin", 0, true);
    gear.AngVelOpt = XmlReadFloat(node, "AngVelOpt", 0, true);
    gear.AngVelMax = XmlReadFloat(node, "AngVelMax", 0, true);
    if (gear.AngVelOpt < 0 || gear.AngVelOpt <= gear.AngVelMin || gear.AngVelMax <= gear.AngVelOpt) {
        Log("Vehicle| Cant read gear : incorrect gear angular velocities.");
        return false;
    }
    gear.LinVelMax = XmlReadFloat(node, "LinVelMax", 0, true);
    if (!(gear.LinVelMax > 0)) {
        Log("Vehicle| Cant read gear : incorrect gear linear velocities.");
        return false;
    }
    return true;
}

bool LoadTruckGearSet(const pugi::xml_node& v, TRUCK_GEAR_SET& set) {
    std::vector<pugi::xml_node> gears;
    for (pugi::xml_node g = v.child("Gear"); g; g = g.next_sibling("Gear")) gears.push_back(g);
    if (gears.empty()) return true;
    set.m_Gears.assign(gears.size() + 1, TRUCK_GEAR());
    for (size_t i = 0; i < gears.size(); ++i)
        if (!LoadTruckGear(gears[i], set.m_Gears[i + 1])) return false;
    pugi::xml_node reverse = v.child("ReverseGear");
    if (!reverse) {
        Log("Vehicle| Cant read reverse gear.");
        return false;
    }
    if (!LoadTruckGear(reverse, set.m_Gears[0])) return false;
    set.m_CrawlAtAutoR = XmlReadFloat(v, "CrawlAtAutoR", 0, false);
    set.m_CrawlAtAutoH = XmlReadFloat(v, "CrawlAtAutoH", 0, false);
    set.m_CrawlAtAutoL = XmlReadFloat(v, "CrawlAtAutoL", 0, false);
    set.m_GearboxKind = XmlReadInt(v, "GearboxKind", 1, false);
    return true;
}

}  // namespace gravik
