// Small frame hierarchies for models built without a mesh.
#pragma once

#include <vector>

#include "render/model.h"

namespace qmtest {

// "Root", "Arm" 2 up from it (in use: it carries geometry), and a third
// frame of the given name 5 along z that nothing uses.
inline std::vector<gravik::MODEL_FRAME_DESC> TwoFrames(const char* third = "Spare") {
    std::vector<gravik::MODEL_FRAME_DESC> frames(2);
    frames[0].m_Name = "Root";
    frames[1].m_Name = "Arm";
    frames[1].m_Parent = 0;
    frames[1].m_Matrix = pm::MatrixTranslation(0, 2, 0);
    frames[1].m_Used = true;
    frames.push_back({third, 0, pm::MatrixTranslation(0, 0, 5), false});
    return frames;
}

}  // namespace qmtest
