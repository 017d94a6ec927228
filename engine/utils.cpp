/*
 * Collects small independent helpers for timed values, timing, noise, file names, vertex layouts
 * and XML documents. A moving float is advanced by calling Update with the frame's seconds until
 * it reaches its target and goes idle. The timers share one process-wide tick frequency, while the
 * shake offset is a pure function of its arguments, built from three noise samples.
 */
#include "engine/utils.h"

#include <atomic>
#include <pugixml.hpp>

#include "engine/mathutil.h"
#include "platform/math/vertex_element.h"
#include "platform/os/clock.h"
#include "platform/vfs/vfs.h"

namespace gravik {

void PARAMETER_FLOAT::Update(float dt) {
    if (m_Duration == pm::kFloatMax) return;
    m_Elapsed += dt;
    // With dt of zero or more, a zero duration ends here, before the division below.
    if (m_Elapsed >= m_Duration) {
        m_Curve = PARAMETER_FLOAT_CURVE_NONE;
        m_Value = m_Target;
        m_Elapsed = 0.0f;
        m_Duration = pm::kFloatMax;
        return;
    }
    float u = Saturate(m_Elapsed / m_Duration);
    float k;
    switch (m_Curve) {
        case PARAMETER_FLOAT_CURVE_EXP_IN:
            k = std::sqrt(u);
            break;
        case PARAMETER_FLOAT_CURVE_EXP_OUT:
            k = u * u;
            break;
        case PARAMETER_FLOAT_CURVE_KICK_IN:
            // Overshoots to one and a half times the way, then settles.
            k = u < 0.6f ? SmoothLerp(0.0f, 1.5f, u / 0.6f) : SmoothLerp(1.5f, 1.0f, (u - 0.6f) / 0.4f);
            break;
        default:
            k = u;
            break;
    }
    // A k above 1 passes the target: from 0 to 10, k = 1.5 gives 15.
    m_Value = (1.0f - k) * m_Start + k * m_Target;
}

namespace {
// Ticks per second, read once by the first timer started; 0 until then.
std::atomic<double> g_TimerFrequency{0.0};
}  // namespace

void PERFORMANCE_TIMER::Start() {
    if (g_TimerFrequency.load(std::memory_order_relaxed) == 0.0) {
        int64_t frequency = 0;
        pos::QueryPerformanceFrequency(&frequency);
        g_TimerFrequency.store(static_cast<double>(frequency), std::memory_order_relaxed);
    }
    pos::QueryPerformanceCounter(&m_Start);
}

float PERFORMANCE_TIMER::GetElapsedSeconds() {
    double frequency = g_TimerFrequency.load(std::memory_order_relaxed);
    if (frequency == 0.0) return m_Elapsed;
    int64_t now = 0;
    pos::QueryPerformanceCounter(&now);
    // Subtracting as integers first keeps a short interval exact even when the counter values are
    // large.
    m_Elapsed = static_cast<float>(static_cast<double>(now - m_Start) / frequency);
    return m_Elapsed;
}

float SineNoise(float t, float phase) {
    const float pi = pm::kPi;
    // The amplitudes add up to 1.38, which bounds the result; the three sines repeat together
    // after t = 200.
    return 0.49f * std::sin(0.86f * pi * t + 0.07f * pi + 2.0f * phase) +
           0.52f * std::sin(0.29f * pi * t + 0.71f * pi + phase) +
           0.37f * std::sin(0.77f * pi * t + 0.05f * pi + 3.0f * phase);
}

pm::Vec3 ComputeShakeOffset(const pm::Vec3& v, float t) {
    float pitch = pm::kPi * SineNoise(t, 0.47f);
    float yaw = pm::kPi * SineNoise(t, 0.01f);
    pm::Quat q = pm::QuatRotationYawPitchRoll(yaw, pitch, 0.0f);
    float s = SineNoise(t, 0.93f);
    // Component-wise with the quaternion's vector part, not a rotation.
    return {s * v.x * q.x, s * v.y * q.y, s * v.z * q.z};
}

void ListFiles(std::vector<std::pair<std::string, std::string>>& list, const std::string& folder) {
    for (const std::string& entry : vfs::EnumerateFiles(folder.c_str())) {
        if (entry.find('.') == std::string::npos) continue;
        std::string path = folder + entry;
        // std::move is only a cast here, so the title is read from path before the string is moved
        // from. New pairs are appended to what list already holds.
        list.emplace_back(GetFileTitle(path), std::move(path));
    }
}

std::string GetFileTitle(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The folder is cut first, so its dots don't count. Only the last extension goes: "a.b.dds"
    // gives "a.b", and ".cfg" gives an empty title.
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

int FindVertexElementOffset(const pm::VertexElement* decl, uint8_t usage, uint8_t usageIndex) {
    // A declaration holds at most 64 elements and its terminator.
    uint32_t count = pm::GetDeclLength(decl);
    if (count > 65) count = 65;
    for (uint32_t i = 0; i < count; ++i) {
        if (decl[i].usage == usage && decl[i].usageIndex == usageIndex) return decl[i].offset;
    }
    return -1;
}

void DeleteXmlDocument(pugi::xml_document*& doc) {
    if (!doc) return;
    // Deleting needs the complete type from pugixml.hpp. Node handles taken from the document
    // dangle afterwards.
    delete doc;
    doc = nullptr;
}

}  // namespace gravik
