// A wheel the substance benchmarks hand to their contacts: it takes what the
// mud and the water give it and keeps nothing.
#pragma once

#include "vehicles/truck_wheel_model.h"

namespace qmbench {

class IDLE_WHEEL : public gravik::SUBSTANCE_OBJECT {
public:
    void AddRef() override {}
    void Release() override {}
    float GetGroundDistance() const override { return 0; }
    void AddMudCoef(float) override {}
    void SetMudDepth(float) override {}
    void SetWater(float, const pm::Vec3&) override {}
};

}  // namespace qmbench
