/*
 * Turns particle XML into classes of range-checked numbers, curves and textures, and feeds these
 * to the sprite effect. LoadParticleClass gets the diffuse texture and ReadParticleClass fills in
 * the rest; LoadSubparticleClass later loads a companion class under a suffixed name and lays the
 * parent's blending, life, wind and tint over it. A PARTICLE_MATERIAL keeps a plain pointer to its
 * class and works out most of its flags once, so the class must be complete before the material is
 * made and must outlive it. The flags decide both the shader defines and which parameters are
 * sent.
 */
#include "render/particle_class.h"

#include <pugixml.hpp>

#include <cfloat>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/gravik.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "engine/strings.h"
#include "engine/xml.h"
#include "engine/xml_file.h"
#include "render/effect_variant.h"
#include "render/particles.h"

namespace gravik {

// Above 0 allows soft particles, exactly 2 also allows shadow map lookups. A material picks up a
// change only when UpdateQualityFlags runs.
int32_t g_ParticlesQuality = 2;

namespace {

// The gap put between colour keys that collide or are made up as padding. Evaluate does not
// interpolate over a span this small or smaller.
constexpr float kKeyStep = 0.0001f;
constexpr float kMaxScale = 8.0f;
// A longer wind is reported but kept as read; kMaxWindSpeed is the limit handed to the reader for
// each class.
constexpr float kMaxWind = 4.0f;
// What a class file may say, beyond which a number is a slip: a puff larger
// than a hill, a particle that outlives a drive (each one alive is memory and
// drawing), a fall harder than ten times the earth's, a wind of a storm.
constexpr float kMaxSize = 1000.0f;           ///< (m)
constexpr float kMaxLifeTime = 300.0f;        ///< (s)
constexpr float kMaxGravity = 100.0f;         ///< (m/s^2)
constexpr float kMaxWindSpeed = 100.0f;       ///< (m/s)
constexpr float kMaxBillboardOffset = 100.0f;  ///< (half sizes)
constexpr float kMaxTurn = 360.0f;            ///< (degrees)
constexpr float kMaxTurnSpeed = 3600.0f;      ///< (degrees/s)
// Frames a side of a texture's grid: those of a 4096-texel texture are then 16 texels.
constexpr int kMaxFramesPerSide = 256;
constexpr const char* kSubparticleSuffix = "__subparticles";
// Global indices of "ParticlesBase.fxh".
constexpr uint32_t kParamTime = 44;
constexpr uint32_t kParamZ = 45;

// Assigns the flag in every case: text that does not convert gives false, whatever the flag held
// before.
void ReadFlag(const pugi::xml_node& node, const char* key, bool& flag) {
    bool value = false;
    flag = StringToBool(XmlGetAttribute(node, key), value) && value;
}

// The three numbers of "(a; b; c)", each within minimum..maximum, and
// nothing after them. The count read, or -1 when three read but a bad one
// or a tail makes them no curve's.
int ReadThreeNumbers(const char* text, float minimum, float maximum, float v[3]) {
    // sscanf gives 0 when the text does not match up to the first number and a negative EOF when
    // it ends before it. It would also accept a missing closing bracket or a tail, hence the
    // second parse.
    const int read = std::sscanf(text, " (%f; %f; %f)", &v[0], &v[1], &v[2]);
    if (read != 3) return read;
    if (!XmlParseFloats(text, v, 3)) return -1;
    // The isfinite test is needed because a NaN compares false with both limits and would slip
    // through.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(v[i]) || v[i] < minimum || v[i] > maximum) return -1;
    return 3;
}

// Missing element: the curve keeps its value. A function needs all three
// numbers, each within minimum..maximum; one or two would leave the rest at
// the largest float, so such a curve is reported and read as a constant, as
// is one whose numbers lie outside the range.
void ReadFunctionCurve(const pugi::xml_node& root, const char* name, PARTICLE_FUNCTION_CURVE& curve, float minimum,
                       float maximum) {
    pugi::xml_node node = root.child(name);
    if (!node) return;
    float v[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    int read = 0;
    const char* text = XmlGetAttribute(node, "Function");
    if (text) read = ReadThreeNumbers(text, minimum, maximum, v);
    if (read == 3) {
        // Where the middle value stands in the particle's life.
        curve = {{v[0], v[1], v[2]}, XmlClassFloat(node, "Median", 0.5f, 0, 1)};
        return;
    }
    // A negative count means bad text, 1 or 2 an incomplete function. A count of 0, which a
    // missing Function also gives, falls through to Constant without a message.
    if (read < 0) {
        Log("Class| %s: %s Function '%.40s' is not three numbers in %g..%g, using Constant", XML_CLASS_FILE::Current(),
            name, text, double(minimum), double(maximum));
    } else if (read > 0) {
        XmlReportError(node, "Particles| Incorrect Function of %s : three values needed, using Constant", name);
    }
    // A constant is stored as three equal values, which lets ComputeConstantFlags recognise an
    // alpha clip that is zero throughout.
    const float k = XmlClassFloat(node, "Constant", 1.0f, minimum, maximum);
    curve = {{k, k, k}, 0.0f};
}

// What each draw of a random value may lie within: the value and its spread.
struct RANDOM_RANGE {
    float minimum, maximum, spread;
};

// The range applies to the numbers as written in the file and the unit is multiplied in
// afterwards, so a Rotation of 90 is checked in degrees and stored as about 1.57 radians. A
// missing element leaves the value as it was.
void ReadRandomValue(const pugi::xml_node& root, const char* name, PARTICLE_RANDOM_VALUE& value,
                     const RANDOM_RANGE& range, float unit = 1.0f) {
    pugi::xml_node node = root.child(name);
    if (!node) return;
    value.value = XmlClassFloat(node, "Value", 0.0f, range.minimum, range.maximum) * unit;
    value.random = XmlClassFloat(node, "Random", 0.0f, 0, range.spread) * unit;
}

void ReadColorCurve(const pugi::xml_node& root, PARTICLE_COLOR_CURVE& curve) {
    pugi::xml_node node = root.child("Color");
    if (!node) return;
    pm::Color constant;
    const char* constantText = XmlGetAttribute(node, "Constant");
    // A readable Constant wins over any keys. With all four times at 0, Evaluate lands on the last
    // pair with no span and returns the constant for a time of 0 or more.
    if (ParseColor(constantText, constant)) {
        for (int i = 0; i < 4; ++i) {
            curve.colors[i] = constant;
            curve.times[i] = 0.0f;
        }
        return;
    }
    if (constantText) XmlReportBadValue(node, "Constant", constantText, "does not read as a colour", "using the keys");
    // Keys are gathered in a copy, so a curve with too few of them leaves the caller's colours
    // untouched.
    PARTICLE_COLOR_CURVE read = curve;
    int count = 0;
    for (pugi::xml_node key = node.child("Key"); key; key = key.next_sibling("Key")) {
        if (count == 4) {
            XmlReportError(node, "Particles| Too many keys for particles color");
            break;
        }
        // A share of the particle's life.
        float at = XmlClassFloat(key, "At", 0.0f, 0, 1, true);
        const pm::Color color = XmlReadColor(key, "Value", pm::Color(0, 0, 0, 1), true);
        // Times must rise strictly, since Evaluate picks its segment by comparing with them in
        // order. A key at 0.5 after another at 0.5 is moved to 0.5001.
        if (count > 0 && at <= read.times[count - 1]) {
            XmlReportError(node, "Particles| Incorrect key %d param %.2f", count, double(at));
            at = read.times[count - 1] + kKeyStep;
        }
        read.colors[count] = color;
        read.times[count] = at;
        ++count;
    }
    if (count < 2) {
        XmlReportError(node, "Particles| Too few keys for particles color");
        return;
    }
    // The curve has exactly four keys, so the last one read is repeated just after itself. Keys at
    // 0 and 0.8 are followed by copies at 0.8001 and 0.8002, which holds the final colour to the
    // end of life.
    for (int i = count; i < 4; ++i) {
        read.colors[i] = read.colors[count - 1];
        read.times[i] = read.times[i - 1] + kKeyStep;
    }
    curve = read;
}

// A texture with an image behind it, or null: a class cannot do without one.
RESOURCE_TEXTURE* GetParticleTexture(const char* name) {
    RESOURCES* resources = RESOURCES::GetInstance();
    RESOURCE_TEXTURE* texture = resources ? resources->GetTexture(name, TEXTURE_KIND_2D) : nullptr;
    // The entry can exist without an image. Its reference is given back here because the caller,
    // seeing null, has nothing to release; otherwise the caller owns the reference.
    if (texture && !texture->m_Texture) {
        texture->Release();
        texture = nullptr;
    }
    return texture;
}

void SetNamedTexture(pg::Effect* effect, const char* name, const RESOURCE_TEXTURE* texture) {
    SetEffectTexture(effect, name, texture ? texture->m_Texture : nullptr);
}

}  // namespace

// ---- colour curve

pm::Color PARTICLE_COLOR_CURVE::Evaluate(float time) const {
    // Picks the segment that holds the time; from times[2] onward it is the last one, 2 to 3. With
    // keys at 0 and 0.5, a time of 0.25 gives segment 0 and a fraction of 0.5, halfway between the
    // two colours.
    int a = 2;
    if (time < times[1]) a = 0;
    else if (time < times[2]) a = 1;
    const float span = times[a + 1] - times[a];
    float f = std::fabs(span) > kKeyStep ? (time - times[a]) / span : 0.0f;
    // Clamping holds the first colour before the first key and the last colour after the last key,
    // instead of extrapolating.
    f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
    const pm::Color& c0 = colors[a];
    const pm::Color& c1 = colors[a + 1];
    return {c0.r + (c1.r - c0.r) * f, c0.g + (c1.g - c0.g) * f, c0.b + (c1.b - c0.b) * f, c0.a + (c1.a - c0.a) * f};
}

// ---- class

PARTICLE_CLASS::PARTICLE_CLASS(std::string name, RESOURCE_TEXTURE* diffuse)
    : m_Name(std::move(name)), m_DiffuseTexture(diffuse) {}

// The materials go before the textures and the rest of the class, because a material points back
// at its class without owning it.
PARTICLE_CLASS::~PARTICLE_CLASS() {
    m_SubparticleClass.reset();
    m_Material.reset();
    if (m_DiffuseTexture) m_DiffuseTexture->Release();
    if (m_RollingMask) m_RollingMask->Release();
}

// The name must be longer than the suffix, so the bare suffix does not count.
bool PARTICLE_CLASS::IsSubparticleName(const std::string& name) {
    const size_t n = std::char_traits<char>::length(kSubparticleSuffix);
    return name.size() > n && name.compare(name.size() - n, n, kSubparticleSuffix) == 0;
}

// Fills the class from its root node, and returns false only when a named rolling mask has no
// usable texture. Order matters: alpha kill decides whether the blending flags are read, and those
// decide whether SoftDepth is. A subparticle class skips the settings that LoadSubparticleClass
// takes from the parent.
bool ReadParticleClass(const pugi::xml_node& root, PARTICLE_CLASS& c) {
    const bool sub = c.IsSubparticleClass();
    ReadFlag(root, "IgnoreShadowmap", c.m_IgnoreShadowmap);
    if (!sub) ReadFlag(root, "IsAlphaKill", c.m_AlphaKill);
    if (!sub && !c.m_AlphaKill) {
        ReadFlag(root, "IsAdditive", c.m_Additive);
        ReadFlag(root, "IsUnderwater", c.m_Underwater);
        c.m_SortingPriority = int8_t(XmlReadSortingPriority(root));
    }
    if (!c.m_AlphaKill && !c.m_Underwater) c.m_SoftDepth = XmlReadFloatClamped(root, "SoftDepth", 0.0f, 0.0f, 256.0f);
    ReadFlag(root, "AlignToVelocity", c.m_AlignToVelocity);
    if (c.m_AlignToVelocity) ReadFlag(root, "TrackVelocity", c.m_TrackVelocity);
    c.m_AspectRatio = XmlReadFloatClamped(root, "AspectRatio", 1.0f, 0.001f, 1000.0f);
    XmlReadClassVec2(root, "BillboardOffset", pm::Vec2(0, 0), kMaxBillboardOffset, c.m_BillboardOffset);
    c.m_ZOffset = XmlReadFloatClamped(root, "ZOffset", 0.0f, -128.0f, 128.0f);

    // A rolling mask and a grid of frames exclude each other: with a mask the frame counts and
    // animation speed are not read, and ComputeConstantFlags does not set the frame sequence flag.
    if (const char* mask = XmlGetAttribute(root, "Texture/RollingMask")) {
        c.m_RollingMask = GetParticleTexture(mask);
        if (!c.m_RollingMask) return false;
        c.m_RandomFrameOffset = 255;
        c.m_RollStart = XmlReadFloatClamped(root, "Texture/RollStart", 0.0f, 0.0f, 16.0f);
        c.m_RollEnd = XmlReadFloatClamped(root, "Texture/RollEnd", 1.0f, 0.0f, 16.0f);
        c.m_RollCurviness = XmlReadFloatClamped(root, "Texture/RollCurviness", 0.0f, 0.0f, 16.0f);
    } else {
        // A grid of 0 frames would divide by zero in the effect, and one finer
        // than the texture's texels shows no picture.
        c.m_NumFramesX = XmlClassInt(root, "Texture/NumFramesX", 1, 1, kMaxFramesPerSide);
        c.m_NumFramesY = XmlClassInt(root, "Texture/NumFramesY", 1, 1, kMaxFramesPerSide);
        c.m_RandomFrameOffset = XmlReadInt(root, "Texture/RandomFrameOffset", 0, false);
        c.m_AnimSpeed = XmlReadFloatClamped(root, "Texture/AnimSpeed", 0.0f, 0.0f, 1024.0f);
    }
    if (!sub) ReadFlag(root, "UseClipPlane", c.m_UseClipPlane);
    ReadFunctionCurve(root, "Size", c.m_Size, 0, kMaxSize);
    ReadColorCurve(root, c.m_Color);
    ReadFunctionCurve(root, "AlphaClip", c.m_AlphaClip, 0, 1);

    ReadRandomValue(root, "Scale", c.m_Scale, {0, kMaxScale, kMaxScale});
    // The smallest draw is value minus spread. A value of 1 with a spread of 1.5 could reach -0.5,
    // so both become 0.
    if (c.m_Scale.value - c.m_Scale.random < 0.0f) {
        XmlReportError(root, "Particles| Negative particles Scale : setting to zero");
        c.m_Scale = {0.0f, 0.0f};
    }
    // The largest draw is value plus spread: 6 with a spread of 3 reaches 9, and the class then
    // gets a fixed scale of 8 with no spread.
    if (c.m_Scale.value + c.m_Scale.random > kMaxScale) {
        XmlReportError(root, "Particles| Too large particles Scale : setting to %.2f", double(kMaxScale));
        c.m_Scale = {kMaxScale, 0.0f};
    }
    // Particles aligned to their velocity take their direction from it, so a rotation is not read
    // for them.
    if (!c.m_AlignToVelocity) {
        ReadRandomValue(root, "Rotation", c.m_Rotation, {-kMaxTurn, kMaxTurn, kMaxTurn}, pm::kPi / 180.0f);
        ReadRandomValue(root, "RotationSpeed", c.m_RotationSpeed, {-kMaxTurnSpeed, kMaxTurnSpeed, kMaxTurnSpeed},
                        pm::kPi / 180.0f);
    }
    c.m_AirResistance = XmlReadFloatClamped(root, "AirResistance", 0.0f, 0.0f, 1024.0f);
    c.m_Gravity = XmlClassVec3(root, "Gravity", pm::Vec3(0, 0, 0), kMaxGravity);
    // Life and wind come from the parent later. Stopping here also means a subparticle class never
    // reads a Subparticles type of its own, so the nesting ends at one level.
    if (sub) return true;

    ReadRandomValue(root, "LifeTime", c.m_LifeTime, {0, kMaxLifeTime, kMaxLifeTime});
    if (c.m_LifeTime.value - c.m_LifeTime.random < 0.0f) {
        // The shortest life becomes zero; the class still loads.
        XmlReportError(root, "Particles| Negative particles LifeTime : setting to zero");
        // Cutting the spread down to the value puts the shortest life at exactly 0: a value of 2
        // with a spread of 3 becomes 2 with a spread of 2, lives of 0 to 4 seconds.
        c.m_LifeTime.value = std::max(c.m_LifeTime.value, 0.0f);
        c.m_LifeTime.random = c.m_LifeTime.value;
    }
    c.m_Wind = XmlClassVec3(root, "Wind", pm::Vec3(0, 0, 0), kMaxWindSpeed);
    if (pm::Vec3Length(c.m_Wind) > kMaxWind)
        XmlReportError(root, "Particles| Incorrect Wind (%.2f, %.2f, %.2f), maximum amplitude is %.2f", double(c.m_Wind.x),
                       double(c.m_Wind.y), double(c.m_Wind.z), double(kMaxWind));
    c.m_WindDivergence = XmlClassFloat(root, "WindDivergence", 0.0f, -kMaxTurn, kMaxTurn) * (pm::kPi / 180.0f);
    // The value is in radians by now, so the upper limit of two pi is the 360 degrees of the file,
    // and the number in the message is in radians too. The value is reported, not changed.
    if (c.m_WindDivergence < 0.0f || c.m_WindDivergence > 2.0f * pm::kPi)
        XmlReportError(root, "Particles| Incorrect WindDivergence %.2f", double(c.m_WindDivergence));
    if (const char* type = XmlGetAttribute(root, "Subparticles/Type")) c.m_SubparticleType = type;
    c.m_SubparticleDensity = XmlReadFloatClamped(root, "Subparticles/Density", 0.0f, 0.0f, 2048.0f);
    c.m_SubparticleOffset = XmlReadFloatClamped(root, "Subparticles/Offset", 0.0f, 0.0f, 2048.0f);
    return true;
}

// Returns null when the document, its root node, the diffuse texture or a named rolling mask
// cannot be had. The caller owns the result, which has neither a material nor its subparticle
// class yet.
std::unique_ptr<PARTICLE_CLASS> LoadParticleClass(const std::string& name) {
    const std::string path = "classes/particles/" + name + ".xml";
    XML_CLASS_FILE classFile(path.c_str());
    std::unique_ptr<pugi::xml_document> doc(LoadXmlWithTemplates(path.c_str(), true));
    if (!doc) return nullptr;
    pugi::xml_node root = doc->child("GravikParticles");
    if (!root) {
        Log("Particles| Cant open XML %s : Cant locate root XML node %s", path.c_str(), "GravikParticles");
        return nullptr;
    }
    const char* diffuse = XmlGetAttribute(root, "Texture/Diffuse");
    RESOURCE_TEXTURE* texture = GetParticleTexture(diffuse ? diffuse : "");
    if (!texture) return nullptr;
    // The class takes over the texture's reference here, so a failed read below releases it
    // through the destructor.
    auto particleClass = std::make_unique<PARTICLE_CLASS>(name, texture);
    if (!ReadParticleClass(root, *particleClass)) return nullptr;
    return particleClass;
}

// Does its work at most once for each parent. A missing type or a failed load is remembered in
// m_SubparticleClassMissing, so later calls do not go back to the file.
void LoadSubparticleClass(PARTICLE_CLASS& parent, const char* effectName) {
    if (parent.m_SubparticleClass || parent.m_SubparticleClassMissing) return;
    std::unique_ptr<PARTICLE_CLASS> sub;
    if (!parent.m_SubparticleType.empty()) sub = LoadParticleClass(parent.m_SubparticleType + kSubparticleSuffix);
    if (!sub) {
        parent.m_SubparticleClassMissing = true;
        return;
    }
    // These must be copied before the material is made, because its constructor turns alpha kill,
    // additive blending and the clip plane into a blend mode and flags.
    sub->m_AlphaKill = parent.m_AlphaKill;
    sub->m_Additive = parent.m_Additive;
    sub->m_Underwater = parent.m_Underwater;
    sub->m_SortingPriority = parent.m_SortingPriority;
    sub->m_UseClipPlane = parent.m_UseClipPlane;
    sub->m_LifeTime = parent.m_LifeTime;
    sub->m_Wind = parent.m_Wind;
    sub->m_WindDivergence = parent.m_WindDivergence;
    for (int i = 0; i < 4; ++i) {
        // The parent's colour is sampled at the time of each of the subparticle's own keys and
        // multiplied in. A red of 0.5 under a parent red of 0.5 becomes 0.25; alpha stays the
        // subparticle's own.
        const pm::Color tint = parent.m_Color.Evaluate(sub->m_Color.times[i]);
        sub->m_Color.colors[i].r *= tint.r;
        sub->m_Color.colors[i].g *= tint.g;
        sub->m_Color.colors[i].b *= tint.b;
    }
    sub->m_Material = std::make_unique<PARTICLE_MATERIAL>(sub.get(), effectName);
    parent.m_SubparticleClass = std::move(sub);
}

// ---- material

PARTICLE_MATERIAL::PARTICLE_MATERIAL(PARTICLE_CLASS* particleClass, const char* effectName)
    : BASE_MATERIAL(effectName), m_Class(particleClass) {
    // Alpha kill comes first and is drawn as opaque, even if the class is also marked additive.
    m_BlendMode = particleClass->m_AlphaKill  ? MATERIAL_BLEND_OPAQUE
                  : particleClass->m_Additive ? PARTICLE_BLEND_ADDITIVE
                                              : MATERIAL_BLEND_ALPHA;
    // Billboards face the camera whichever way their corners wind.
    m_TwoSided = true;
    // The constant flags must be in place first: UpdateQualityFlags keeps them and changes only
    // the soft and shadow map bits.
    m_Flags = ComputeConstantFlags();
    UpdateQualityFlags();
}

// Gathers the flags that depend on the class alone. They are worked out once, so changing these
// class settings after the material is made does not reach the shader.
uint16_t PARTICLE_MATERIAL::ComputeConstantFlags() const {
    const PARTICLE_CLASS& c = *m_Class;
    uint16_t flags = 0;
    if (!c.m_RollingMask && (c.m_NumFramesX != 1 || c.m_NumFramesY != 1)) flags |= PMF_FRAME_SEQUENCE;
    if (c.m_AlphaKill) flags |= PMF_DOAKILL;
    if (c.m_AlignToVelocity) flags |= PMF_ALIGN_TO_VELOCITY;
    if (c.m_TrackVelocity) flags |= PMF_TRACK_VELOCITY;
    const float* a = c.m_AlphaClip.values;
    // Clear only when all three values are zero. A constant alpha clip of 0.3 still sets the flag,
    // through the average, since it has to reach the shader.
    if (a[0] != a[1] || a[1] != a[2] || (a[0] + a[1] + a[2]) / 3.0f != 0.0f) flags |= PMF_ALPHACLIP_SPLINE;
    if (c.m_RollingMask) flags |= PMF_ROLLING_MASK;
    if (c.m_UseClipPlane) flags |= PMF_CLIP_PLANE;
    return flags;
}

// Recomputes the two flags that depend on global state as well as on the class. It has to run
// again after the quality setting or the depth texture changes. Soft particles need that depth
// texture and a depth range above 0.0001.
void PARTICLE_MATERIAL::UpdateQualityFlags() {
    uint16_t flags = m_Flags & uint16_t(~(PMF_SOFT | PMF_USE_SHADOWMAP));
    if (g_ParticlesQuality > 0 && g_IntzDepthTexture && m_Class->m_SoftDepth > 0.0001f) flags |= PMF_SOFT;
    if (g_ParticlesQuality == 2 && !m_Class->m_IgnoreShadowmap) flags |= PMF_USE_SHADOWMAP;
    // Parameter blocks are dropped only on a real change, as SetParameters sends a different set
    // of values under different flags.
    if (flags != m_Flags) {
        m_Flags = flags;
        ReleaseParameterBlocks(this);
    }
}

void PARTICLE_MATERIAL::AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) {
    if (flags & PMF_SOFT) defines.emplace_back("SOFT", "");
    if (flags & PMF_USE_SHADOWMAP) defines.emplace_back("USE_SHADOWMAP", "");
    if (flags & PMF_FRAME_SEQUENCE) defines.emplace_back("FRAME_SEQUENCE", "");
    if (flags & PMF_DOAKILL) defines.emplace_back("DOAKILL", "");
    if (flags & PMF_ALIGN_TO_VELOCITY) defines.emplace_back("ALIGN_TO_VELOCITY", "");
    // Tracking is a refinement of alignment, so its define is never added without the other.
    if ((flags & PMF_TRACK_VELOCITY) && (flags & PMF_ALIGN_TO_VELOCITY)) defines.emplace_back("TRACK_VELOCITY", "");
    if (flags & PMF_ALPHACLIP_SPLINE) defines.emplace_back("ALPHACLIP_SPLINE", "");
    if (flags & PMF_ROLLING_MASK) defines.emplace_back("ROLLING_MASK", "");
    if (flags & PMF_CLIP_PLANE) defines.emplace_back("CLIP_PLANE", "");
}

// Sends the values that are the same for every emitter of the class; the ones that differ between
// emitters are left to SetDrawParameters. Only stage 0 does anything.
bool PARTICLE_MATERIAL::SetParameters(EFFECT_VARIANT* variant, uint32_t stage) {
    // Nothing to undo after a draw.
    if (stage != 0 || !variant || !variant->m_Effect) return false;
    pg::Effect* fx = variant->m_Effect;
    const PARTICLE_CLASS& c = *m_Class;
    SetNamedTexture(fx, "g_txSprites", c.m_DiffuseTexture);
    if (m_Flags & PMF_SOFT) {
        // PMF_SOFT is set only for a SoftDepth above 0.0001, so this does not divide by zero.
        const float inv = 1.0f / c.m_SoftDepth;
        SetEffectFloats(fx, "g_fSoftDepthInv", &inv, 1);
    }
    SetEffectFloats(fx, "g_vGravity", &c.m_Gravity.x, 3);
    // Sent as the shortest life and the width of the range: 5 with a spread of 2 becomes 3 and 4,
    // lives of 3 to 7 seconds.
    const float life[2] = {c.m_LifeTime.value - c.m_LifeTime.random, 2.0f * c.m_LifeTime.random};
    SetEffectFloats(fx, "g_vLifeTime", life, 2);
    SetEffectFloats(fx, "g_fAspectRatio", &c.m_AspectRatio, 1);
    SetEffectFloats(fx, "g_fZOffset", &c.m_ZOffset, 1);
    SetEffectFloats(fx, "g_vBillboardOffset", &c.m_BillboardOffset.x, 2);
    // No air resistance would mean an infinite inverse, so a large finite number stands in for it.
    const float airInv = c.m_AirResistance > 0.0001f ? 1.0f / c.m_AirResistance : 1000000.0f;
    SetEffectFloats(fx, "g_fAirResistanceInv", &airInv, 1);
    SetEffectFloats(fx, "g_sizeVal", c.m_Size.values, 3);
    SetEffectFloats(fx, "g_sizeKp", &c.m_Size.median, 1);
    // Passes the four colours as 16 floats in a row, which relies on a colour being r, g, b and a
    // with nothing between them.
    SetEffectFloats(fx, "g_colorVal", &c.m_Color.colors[0].r, 16);
    SetEffectFloats(fx, "g_colorKp", c.m_Color.times, 4);
    if (m_Flags & PMF_ALPHACLIP_SPLINE) {
        SetEffectFloats(fx, "g_alphaClipVal", c.m_AlphaClip.values, 3);
        SetEffectFloats(fx, "g_alphaClipKp", &c.m_AlphaClip.median, 1);
    }
    if (m_Flags & PMF_FRAME_SEQUENCE) {
        const float frames[2] = {float(c.m_NumFramesX), float(c.m_NumFramesY)};
        SetEffectFloats(fx, "g_numFrames", frames, 2);
        SetEffectFloats(fx, "g_fAnimSpeed", &c.m_AnimSpeed, 1);
    } else if (m_Flags & PMF_ROLLING_MASK) {
        SetNamedTexture(fx, "g_txMask", c.m_RollingMask);
        const float roll[3] = {c.m_RollStart, c.m_RollEnd, c.m_RollCurviness};
        SetEffectFloats(fx, "g_rollingStartEnd", roll, 3);
        SetEffectFloats(fx, "g_fRollingCurvature", &c.m_RollCurviness, 1);
    }
    return true;
}

// Runs for a single draw. The user value identifies the submitted emitter, whose clock animates
// the particles, so emitters sharing this material can each be at a different time.
void PARTICLE_MATERIAL::SetDrawParameters(EFFECT_VARIANT* variant, CAMERA*, uint32_t userValue) {
    PARTICLE_SYSTEM* system = PARTICLE_SYSTEM::GetInstance();
    const PARTICLE_EMITTER* emitter = system ? system->GetSubmittedEmitter(userValue) : nullptr;
    // Without a particle system or a matching emitter there is no clock to send, and the effect
    // keeps the values it had.
    if (!emitter) return;
    EFFECT_VARIANT::SetFloat(variant, kParamTime, emitter->m_Clock);
    if (m_Flags & PMF_SOFT) EFFECT_VARIANT::SetTexture(variant, kParamZ, system->GetZTexture());
}

}  // namespace gravik
