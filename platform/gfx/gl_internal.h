// Internal to platform/gfx: GL headers and the device's state records.
#pragma once

#include <epoxy/gl.h>

#include <bitset>
#include <cstdarg>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_set>

#include "platform/gfx/device.h"

namespace pg {

// printf-style failure line to the installed sink.
void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct FormatInfo {
    GLenum internal = 0, format = 0, type = 0;
    uint32_t bytes = 0;  // per pixel, or per block
    bool compressed = false, depth = false, stencil = false;
    GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
};
// False for formats the layer cannot create.
bool GetFormatInfo(Format f, FormatInfo* info);

template <class T>
void AssignRef(T*& slot, T* value) {
    if (value) value->AddRef();
    if (slot) slot->Release();
    slot = value;
}

// The GL objects behind the layer's resources.
struct BaseTexture::GlNames {
    GLuint gl = 0;        // texture name
    GLenum target = 0;    // texture target
    GLuint srgbView = 0;  // lazily made view that decodes sRGB
};
struct Surface::GlNames {
    GLuint gl = 0;        // own texture, or the back buffer's attachment
    GLenum glTarget = 0;  // GL_TEXTURE_2D or GL_RENDERBUFFER
    bool ownsGl = false;
};
struct VertexBuffer::GlNames {
    GLuint gl = 0;
};
struct IndexBuffer::GlNames {
    GLuint gl = 0;
};
struct Query::GlNames {
    GLuint gl = 0;
    GLsync fence = nullptr;  // event queries
};

// The fixed-function tail a fragment program carries, as bits, and the
// number of combinations.
constexpr uint32_t kTailAlphaTest = 1, kTailSrgbWrite = 2, kProgramTails = 4;

// FNV-1a over bytes: names of draw code that come out the same in every process.
struct Fnv1a {
    uint64_t h = 1469598103934665603ull;
    void Byte(uint8_t b) { h = (h ^ b) * 1099511628211ull; }
    void Add(uint64_t v) {
        for (int i = 0; i < 8; ++i, v >>= 8) Byte(uint8_t(v));
    }
    // Ended by a byte no text holds, so that ("ab", "c") and ("a", "bc") differ.
    void AddText(const std::string& text) {
        for (unsigned char c : text) Byte(c);
        Byte(0xFF);
    }
};

// An effect pass: its program for a tail, made on first use (0 when it
// does not build), with the parameters changed since it last drew uploaded.
struct PassPrograms {
    virtual GLuint ProgramFor(uint32_t tail) = 0;
    // Whether ProgramFor(tail) has its program already (linked or failed).
    virtual bool HasProgram(uint32_t tail) const = 0;
    // Bits of the texture units the pass samples.
    virtual uint32_t SamplerUnits() const = 0;
    // What names the tail's program alike in every process that makes it
    // from the same text: not a GL name.
    virtual uint64_t Identity(uint32_t tail) const = 0;

protected:
    ~PassPrograms() = default;
};

struct StreamSource {
    VertexBuffer* buffer = nullptr;
    uint32_t offset = 0, stride = 0, freq = 1;
};

// Everything a state block can hold, and the mask of what it holds.
struct DeviceState {
    uint32_t rs[kRenderStateCount] = {};
    uint32_t samp[kSamplerCount][kSamplerStateCount] = {};
    uint32_t tss[kStageCount][kStageStateCount] = {};
    BaseTexture* textures[kSamplerCount] = {};
    Viewport viewport;
    Rect scissor;
    float clip[kMaxClipPlanes][4] = {};
    VertexDeclaration* decl = nullptr;
    StreamSource streams[kStreamCount];
    IndexBuffer* indices = nullptr;

    std::bitset<kRenderStateCount> rsMask;
    std::bitset<kSamplerCount * kSamplerStateCount> sampMask;
    std::bitset<kStageCount * kStageStateCount> tssMask;
    uint32_t textureMask = 0, clipMask = 0, streamMask = 0;
    bool viewportSet = false, scissorSet = false, declSet = false, indicesSet = false;

    void ReleaseAll();
    void SetAllMasks(StateBlockType type);
};

void SetDefaultStates(DeviceState& s);

struct DeviceImpl {
    DeviceParams params;
    DeviceState state;
    Surface* targets[kMaxRenderTargets] = {};
    Surface* depth = nullptr;
    Surface* backBuffer = nullptr;
    Surface* backDepth = nullptr;
    GLuint fbo = 0, readFbo = 0, drawFbo = 0;
    GLuint systemUbo = 0;
    GLuint streamVb = 0, streamIb = 0;
    uint32_t streamVbSize = 0, streamIbSize = 0, streamVbPos = 0, streamIbPos = 0;
    GLuint program = 0;
    GLuint settleProgram = 0, settleFbo = 0;  // draw nothing; see SettleVertexArray
    std::weak_ptr<PassPrograms> pass;  // when set, each draw takes its program from it
    bool programFromPass = false;
    uint32_t baseInstance = 0;
    bool targetsDirty = true, renderStatesDirty = true, systemDirty = true;
    uint32_t samplersDirty = 0xFFFF;
    Query* activeQuery = nullptr;  // GL counts samples for one query at a time
    StateBlock* recording = nullptr;
    std::map<std::tuple<uint64_t, uint64_t, uint32_t>, GLuint> samplers;
    bool anisotropy = false;
    GLuint boundFbo = 0;
    std::unordered_set<uint64_t> drawSetups;  // DrawSetupCount
    uint32_t demandSetups = 0;                // DemandSetupCount
    std::map<uint32_t, VertexDeclaration*> fvfDecls;
};

}  // namespace pg
