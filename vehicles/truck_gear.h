// The drivetrain data of a truck class: its gears and crawl throttles.
#pragma once

#include <cstdint>
#include <vector>

namespace pugi {
class xml_node;
}

namespace gravik {

struct TRUCK_GEAR {
    float Torque = 0;
    float MaxDeltaAngVel = 0;  // per-step rise of a wheel's speed above which its drive is cut back
    float AngVelMin = 0;       // wheel speeds (rad/s) of the power curve
    float AngVelOpt = 0;
    float AngVelMax = 0;
    float LinVelMax = 0;  // chassis speed around which the gearbox leaves this gear upwards
};

struct TRUCK_GEAR_SET {
    std::vector<TRUCK_GEAR> m_Gears;  // 0 reverse, 1..n forward; empty for a trailer
    float m_CrawlAtAutoR = 0;
    float m_CrawlAtAutoH = 0;
    float m_CrawlAtAutoL = 0;
    // "GearboxKind": 1 robotized (the pedals shift), another non-zero value
    // automatic (the gear keys shift), 0 none, as a trailer has. A truck class
    // that names none shifts with the pedals, as its drivetrain starts.
    int32_t m_GearboxKind = 0;
};

// One "Gear" or "ReverseGear" element; false (logged) for an unusable gear.
bool LoadTruckGear(const pugi::xml_node& node, TRUCK_GEAR& gear);
// The gears of a "VehicleConstraint" element: none without "Gear" children;
// false (logged) when a gear or the reverse gear cannot be read.
bool LoadTruckGearSet(const pugi::xml_node& vehicleConstraint, TRUCK_GEAR_SET& set);

}  // namespace gravik
