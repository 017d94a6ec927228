// Point and spot lights (model attachments with a binary record in the level
// file), the receiver of a scene's static lights, and the ambient and
// directional terms of a scene.
#pragma once

#include <cstdint>

#include "platform/math/math.h"
#include "render/model_attachment.h"

namespace vfs {
struct File;
}

namespace gravik {

class EFFECT_VARIANT;

// No lamp or flare of a class file reaches, or fades out, beyond this.
constexpr float kMaxLightReach = 1e4f;  ///< (m)

// (1 / e^2, e^2 / (e^2 - s^2)); 1024 as the second value when s is not
// below e; (0, 0) when e is at most 0.0001.
void ComputeDistanceAttenuation(float start, float end, float out[2]);

class LIGHT : public MODEL_ATTACHMENT {
public:
    LIGHT(const pm::Color& color, const pm::Vec3& pos, const pm::Vec3& dir, float attenStart, float attenEnd,
          float innerCone, float outerCone);
    ~LIGHT() override;

    void GetTransform(pm::Matrix* out) const override;
    void SetTransform(const pm::Matrix& world) override;
    void AddToScene(SCENE* scene) override;
    void RemoveFromScene(SCENE* scene) override;

    void GetAABB(pm::Vec3* min, pm::Vec3* max) const;
    bool IntersectsAABB(const pm::Vec3& min, const pm::Vec3& max) const;
    // Element `index` of the light array whose handles row `row` of the variant holds.
    void SetEffectParameters(EFFECT_VARIANT* variant, uint32_t row, uint32_t index) const;

    static LIGHT* Load(const pugi::xml_node& node);
    static bool Serialize(const LIGHT* light, vfs::File* file);
    // Null when the record cannot be read, or when it is read but no light (then *refused
    // is set and the reader may go on); a bad number takes its default. `source` names
    // the file in the lines.
    static LIGHT* Deserialize(vfs::File* file, const char* source = nullptr, bool* refused = nullptr);

    pm::Vec3 m_vPos;
    pm::Vec3 m_vDir;
    pm::Color m_cColor;
    float m_distAttenStart;
    float m_distAttenEnd;
    float m_degInnerCone;  // full angle, radians
    float m_degOuterCone;  // smaller than the inner one: shines everywhere
    uint8_t m_bInScene = 0;
    uint8_t m_bOwnerManaged = 0;
    uint8_t m_bDynamic = 0;
};

// Takes a scene's static lights instead of the scene's own list.
class SCENE_LIGHTS {
public:
    virtual void AddLight(LIGHT* light) = 0;
    virtual void RemoveLight(LIGHT* light) = 0;

protected:
    ~SCENE_LIGHTS() = default;
};

class AMBIENT_LIGHT {
public:
    pm::Vec3 cPosY{0, 0, 0};
    pm::Vec3 cMidY{0, 0, 0};
    pm::Vec3 cNegY{0, 0, 0};

    void SetEffectParameters(EFFECT_VARIANT* variant) const;
    static void ClearEffectParameters(EFFECT_VARIANT* variant);
};

class DIRECTIONAL_LIGHT {
public:
    pm::Vec3 cColor{0, 0, 0};
    pm::Vec3 vDir{0, -1, 0};

    void SetEffectParameters(EFFECT_VARIANT* variant) const;
};

// "PosY", "MidY" and "NegY" as RGB colours, black when missing.
void ReadAmbientLight(const pugi::xml_node& node, AMBIENT_LIGHT* light);

}  // namespace gravik
