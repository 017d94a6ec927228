// A level object for the activation suites: records its switches and can be
// told to fail building.
#pragma once

#include <string>
#include <vector>

#include "terrain/level_objects.h"

namespace qmtest {

// Load, visibility and physics switches append a word for their direction to one shared list, so a
// test can check their order across all three kinds.
class FAKE_OBJECT : public gravik::GLOBAL_OBJECT_BASE {
public:
    FAKE_OBJECT() : GLOBAL_OBJECT_BASE(gravik::GLOBAL_OBJECT_LOCATOR) {}
    bool vLoad(gravik::TERRAIN_PARTITION&, bool on) override {
        // Recorded ahead of the failure check, so a refused build still shows up in calls while
        // built keeps its earlier value.
        calls.push_back(on ? "build" : "tear down");
        // Tearing down succeeds even with failLoads set.
        if (on && failLoads) return false;
        built = on;
        return true;
    }
    void vSetVisible(gravik::TERRAIN_PARTITION&, bool on) override { calls.push_back(on ? "show" : "hide"); }
    void vSetInteractive(gravik::TERRAIN_PARTITION&, bool on) override {
        calls.push_back(on ? "physics on" : "physics off");
    }
    bool vSerialize(vfs::File*) const override { return true; }
    // Changes to box reach bounds only through this call, so set box first.
    void vUpdateBounds(const gravik::TERRAIN_PARTITION&) override { bounds = box; }

    gravik::XZ_BOUNDS box{0, 0, 1, 1};
    bool failLoads = false;
    bool built = false;
    std::vector<std::string> calls;
};

}  // namespace qmtest
