// The daylight the level-drawing tests look at the demo level under.
#pragma once

#include "render/light.h"
#include "render/scene.h"

namespace qmtest {

inline void LightForDrawingTests(gravik::SCENE& scene, gravik::AMBIENT_LIGHT& ambient, gravik::DIRECTIONAL_LIGHT& sun) {
    ambient.cPosY = pm::Vec3(0.45f, 0.5f, 0.55f);
    ambient.cMidY = pm::Vec3(0.35f, 0.35f, 0.35f);
    ambient.cNegY = pm::Vec3(0.1f, 0.1f, 0.1f);
    sun.vDir = pm::Vec3Normalize({0.4f, -1, 0.3f});
    sun.cColor = {0.8f, 0.75f, 0.7f};
    scene.m_AmbientLight = &ambient;
    scene.m_DirectionalLight = &sun;
}

}  // namespace qmtest
