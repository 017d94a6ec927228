// Small engine records and helpers: the moving float, the seconds timer, the
// shake signal, file listing, file titles, vertex-declaration lookup.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/math/math.h"

namespace pugi {
class xml_document;
}
namespace pm {
struct VertexElement;
}

namespace gravik {

// Shapes of a PARAMETER_FLOAT move; stored as 32-bit integers.
enum PARAMETER_FLOAT_CURVE : int32_t {
    PARAMETER_FLOAT_CURVE_LINEAR = 0,
    PARAMETER_FLOAT_CURVE_KICK_IN = 1,
    PARAMETER_FLOAT_CURVE_EXP_IN = 2,
    PARAMETER_FLOAT_CURVE_EXP_OUT = 3,
    PARAMETER_FLOAT_CURVE_NONE = 4,
};

// A float moving from m_Start to m_Target over m_Duration seconds along a
// curve. A duration of the largest float means idle: the value stays put.
struct PARAMETER_FLOAT {
    float m_Value = 0.0f;
    float m_Start = 0.0f;
    float m_Target = 0.0f;
    float m_Elapsed = 0.0f;
    float m_Duration = pm::kFloatMax;
    int32_t m_Curve = PARAMETER_FLOAT_CURVE_NONE;

    void Update(float dt);
    // Starts a move from the current value to target over duration seconds.
    void MoveTo(float target, float duration, int32_t curve) {
        m_Start = m_Value;
        m_Target = target;
        m_Elapsed = 0.0f;
        m_Duration = duration;
        m_Curve = curve;
    }
    // Stands at value, idle.
    void Hold(float value) {
        m_Value = value;
        MoveTo(value, pm::kFloatMax, PARAMETER_FLOAT_CURVE_NONE);
    }
};

// Seconds since Start, from the performance counter.
class PERFORMANCE_TIMER {
public:
    void Start();
    // Stores and returns the seconds since Start; before any timer of the
    // program has started, returns the stored value.
    float GetElapsedSeconds();

private:
    int64_t m_Start = 0;
    float m_Elapsed = 0.0f;
};

// Smooth periodic signal in roughly [-1.4, 1.4]; the phase decorrelates uses.
float SineNoise(float t, float phase);

// Camera and truck shake: v scaled component-wise by the vector part of a
// wandering rotation, times another noise value.
pm::Vec3 ComputeShakeOffset(const pm::Vec3& v, float t);

// Plant actor tint base.
inline constexpr pm::Vec3 g_PlantTintColor{90.0f / 255.0f, 50.0f / 255.0f, 0.0f};

// For every entry of a virtual folder (ending in "/") whose name holds a
// ".": (file title, folder + name), in the file system's listing order.
void ListFiles(std::vector<std::pair<std::string, std::string>>& list, const std::string& folder);

// "sounds/trucks/engine_1.wav" -> "engine_1".
std::string GetFileTitle(const std::string& path);

// Byte offset of the first element with this usage and usage index, or -1.
int FindVertexElementOffset(const pm::VertexElement* decl, uint8_t usage, uint8_t usageIndex);

// Frees the document and clears the pointer; nothing for a null pointer.
void DeleteXmlDocument(pugi::xml_document*& doc);

}  // namespace gravik
