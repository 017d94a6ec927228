// The device's draw state: state records and blocks, the state setters,
// applying the state to GL before a draw, and the draws.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/device_internal.h"

namespace pg {

namespace {

uint32_t FloatBits(float f) { return std::bit_cast<uint32_t>(f); }
float BitsFloat(uint32_t u) { return std::bit_cast<float>(u); }

GLenum CmpToGl(uint32_t c) {
    static const GLenum t[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return c < 9 ? t[c] : GL_ALWAYS;
}
GLenum BlendToGl(uint32_t b) {
    switch (b) {
    case BLEND_ZERO: return GL_ZERO;
    case BLEND_ONE: return GL_ONE;
    case BLEND_SRCCOLOR: return GL_SRC_COLOR;
    case BLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case BLEND_SRCALPHA: return GL_SRC_ALPHA;
    case BLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case BLEND_DESTALPHA: return GL_DST_ALPHA;
    case BLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case BLEND_DESTCOLOR: return GL_DST_COLOR;
    case BLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case BLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case BLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case BLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
    }
}
GLenum BlendOpToGl(uint32_t o) {
    switch (o) {
    case BLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case BLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case BLENDOP_MIN: return GL_MIN;
    case BLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
    }
}
GLenum StencilOpToGl(uint32_t o) {
    switch (o) {
    case STENCILOP_ZERO: return GL_ZERO;
    case STENCILOP_REPLACE: return GL_REPLACE;
    case STENCILOP_INCRSAT: return GL_INCR;
    case STENCILOP_DECRSAT: return GL_DECR;
    case STENCILOP_INVERT: return GL_INVERT;
    case STENCILOP_INCR: return GL_INCR_WRAP;
    case STENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
    }
}
GLenum AddressToGl(uint32_t a) {
    switch (a) {
    case TADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case TADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case TADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case TADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
    default: return GL_REPEAT;
    }
}

bool PrimitiveToGl(PrimitiveType type, uint32_t prims, GLenum* mode, uint32_t* count) {
    switch (type) {
    case PT_POINTLIST: *mode = GL_POINTS; *count = prims; return true;
    case PT_LINELIST: *mode = GL_LINES; *count = prims * 2; return true;
    case PT_LINESTRIP: *mode = GL_LINE_STRIP; *count = prims + 1; return true;
    case PT_TRIANGLELIST: *mode = GL_TRIANGLES; *count = prims * 3; return true;
    case PT_TRIANGLESTRIP: *mode = GL_TRIANGLE_STRIP; *count = prims + 2; return true;
    case PT_TRIANGLEFAN: *mode = GL_TRIANGLE_FAN; *count = prims + 2; return true;
    }
    return false;
}

}  // namespace

// ---- state records

void DeviceState::ReleaseAll() {
    for (auto& t : textures) AssignRef<BaseTexture>(t, nullptr);
    for (auto& s : streams) AssignRef<VertexBuffer>(s.buffer, nullptr);
    AssignRef<VertexDeclaration>(decl, nullptr);
    AssignRef<IndexBuffer>(indices, nullptr);
}

void DeviceState::SetAllMasks(StateBlockType type) {
    static const uint32_t kPixelStates[] = {
        RS_ZENABLE, RS_FILLMODE, RS_SHADEMODE, RS_ZWRITEENABLE, RS_ALPHATESTENABLE, RS_LASTPIXEL, RS_SRCBLEND,
        RS_DESTBLEND, RS_ZFUNC, RS_ALPHAREF, RS_ALPHAFUNC, RS_DITHERENABLE, RS_ALPHABLENDENABLE, RS_FOGSTART,
        RS_FOGEND, RS_FOGDENSITY, RS_STENCILENABLE, RS_STENCILFAIL, RS_STENCILZFAIL, RS_STENCILPASS,
        RS_STENCILFUNC, RS_STENCILREF, RS_STENCILMASK, RS_STENCILWRITEMASK, RS_TEXTUREFACTOR,
        RS_COLORWRITEENABLE, RS_BLENDOP, RS_SCISSORTESTENABLE, RS_SLOPESCALEDEPTHBIAS, RS_ANTIALIASEDLINEENABLE,
        RS_TWOSIDEDSTENCILMODE, RS_CCW_STENCILFAIL, RS_CCW_STENCILZFAIL, RS_CCW_STENCILPASS, RS_CCW_STENCILFUNC,
        RS_COLORWRITEENABLE1, RS_COLORWRITEENABLE2, RS_COLORWRITEENABLE3, RS_BLENDFACTOR, RS_SRGBWRITEENABLE,
        RS_DEPTHBIAS, RS_SEPARATEALPHABLENDENABLE, RS_SRCBLENDALPHA, RS_DESTBLENDALPHA, RS_BLENDOPALPHA,
        RS_SSAOMARKENABLE};
    static const uint32_t kVertexStates[] = {
        RS_CULLMODE, RS_FOGENABLE, RS_FOGCOLOR, RS_FOGTABLEMODE, RS_FOGSTART, RS_FOGEND, RS_FOGDENSITY,
        RS_RANGEFOGENABLE, RS_AMBIENT, RS_COLORVERTEX, RS_FOGVERTEXMODE, RS_CLIPPING, RS_LIGHTING,
        RS_LOCALVIEWER, RS_NORMALIZENORMALS, RS_VERTEXBLEND, RS_CLIPPLANEENABLE, RS_POINTSIZE,
        RS_POINTSIZE_MIN, RS_POINTSPRITEENABLE, RS_POINTSCALEENABLE, RS_MULTISAMPLEANTIALIAS,
        RS_MULTISAMPLEMASK, RS_POINTSIZE_MAX};
    if (type == SBT_ALL) {
        rsMask.set();
        sampMask.set();
        tssMask.set();
        textureMask = (1u << kSamplerCount) - 1;
        clipMask = (1u << kMaxClipPlanes) - 1;
        streamMask = (1u << kStreamCount) - 1;
        viewportSet = scissorSet = declSet = indicesSet = true;
    } else if (type == SBT_PIXELSTATE) {
        for (uint32_t s : kPixelStates) rsMask.set(s);
        sampMask.set();
        tssMask.set();
    } else {
        for (uint32_t s : kVertexStates) rsMask.set(s);
        declSet = true;
    }
}

void SetDefaultStates(DeviceState& s) {
    uint32_t* rs = s.rs;
    rs[RS_ZENABLE] = 1;
    rs[RS_FILLMODE] = FILL_SOLID;
    rs[RS_SHADEMODE] = 2;
    rs[RS_ZWRITEENABLE] = 1;
    rs[RS_LASTPIXEL] = 1;
    rs[RS_SRCBLEND] = BLEND_ONE;
    rs[RS_DESTBLEND] = BLEND_ZERO;
    rs[RS_CULLMODE] = CULL_CCW;
    rs[RS_ZFUNC] = CMP_LESSEQUAL;
    rs[RS_ALPHAFUNC] = CMP_ALWAYS;
    rs[RS_STENCILFAIL] = rs[RS_STENCILZFAIL] = rs[RS_STENCILPASS] = STENCILOP_KEEP;
    rs[RS_CCW_STENCILFAIL] = rs[RS_CCW_STENCILZFAIL] = rs[RS_CCW_STENCILPASS] = STENCILOP_KEEP;
    rs[RS_STENCILFUNC] = rs[RS_CCW_STENCILFUNC] = CMP_ALWAYS;
    rs[RS_STENCILMASK] = rs[RS_STENCILWRITEMASK] = 0xFFFFFFFFu;
    rs[RS_TEXTUREFACTOR] = 0xFFFFFFFFu;
    rs[RS_CLIPPING] = 1;
    rs[RS_LIGHTING] = 1;
    rs[RS_COLORVERTEX] = 1;
    rs[RS_LOCALVIEWER] = 1;
    rs[RS_POINTSIZE] = FloatBits(1.0f);
    rs[RS_POINTSIZE_MAX] = FloatBits(64.0f);
    rs[RS_FOGEND] = FloatBits(1.0f);
    rs[RS_FOGDENSITY] = FloatBits(1.0f);
    rs[RS_MULTISAMPLEANTIALIAS] = 1;
    rs[RS_MULTISAMPLEMASK] = 0xFFFFFFFFu;
    rs[RS_COLORWRITEENABLE] = rs[RS_COLORWRITEENABLE1] = rs[RS_COLORWRITEENABLE2] = rs[RS_COLORWRITEENABLE3] = 0xF;
    rs[RS_BLENDOP] = rs[RS_BLENDOPALPHA] = BLENDOP_ADD;
    rs[RS_BLENDFACTOR] = 0xFFFFFFFFu;
    rs[RS_SRCBLENDALPHA] = BLEND_ONE;
    rs[RS_DESTBLENDALPHA] = BLEND_ZERO;
    for (uint32_t i = 0; i < kSamplerCount; ++i) {
        uint32_t* sm = s.samp[i];
        sm[SAMP_ADDRESSU] = sm[SAMP_ADDRESSV] = sm[SAMP_ADDRESSW] = TADDRESS_WRAP;
        sm[SAMP_MAGFILTER] = sm[SAMP_MINFILTER] = TEXF_POINT;
        sm[SAMP_MIPFILTER] = TEXF_NONE;
        sm[SAMP_MAXANISOTROPY] = 1;
    }
    for (uint32_t i = 0; i < kStageCount; ++i) {
        uint32_t* t = s.tss[i];
        t[TSS_COLOROP] = i == 0 ? 4 : 1;
        t[TSS_ALPHAOP] = i == 0 ? 2 : 1;
        t[TSS_COLORARG1] = t[TSS_ALPHAARG1] = 2;
        t[TSS_COLORARG2] = t[TSS_ALPHAARG2] = 1;
        t[TSS_COLORARG0] = t[TSS_ALPHAARG0] = t[TSS_RESULTARG] = 1;
        t[TSS_TEXCOORDINDEX] = i;
    }
}

// ---- state blocks

StateBlock::StateBlock(Device* d) : Resource(d), m_state(new DeviceState) {}
StateBlock::~StateBlock() {
    m_state->ReleaseAll();
    delete m_state;
}

Result StateBlock::Capture() {
    DeviceState& dst = *m_state;
    const DeviceState& src = m_device->State();
    for (uint32_t i = 0; i < kRenderStateCount; ++i)
        if (dst.rsMask[i]) dst.rs[i] = src.rs[i];
    for (uint32_t i = 0; i < kSamplerCount * kSamplerStateCount; ++i)
        if (dst.sampMask[i]) dst.samp[i / kSamplerStateCount][i % kSamplerStateCount] = src.samp[i / kSamplerStateCount][i % kSamplerStateCount];
    for (uint32_t i = 0; i < kStageCount * kStageStateCount; ++i)
        if (dst.tssMask[i]) dst.tss[i / kStageStateCount][i % kStageStateCount] = src.tss[i / kStageStateCount][i % kStageStateCount];
    for (uint32_t i = 0; i < kSamplerCount; ++i)
        if (dst.textureMask & (1u << i)) AssignRef(dst.textures[i], src.textures[i]);
    for (uint32_t i = 0; i < kMaxClipPlanes; ++i)
        if (dst.clipMask & (1u << i)) memcpy(dst.clip[i], src.clip[i], sizeof(dst.clip[i]));
    for (uint32_t i = 0; i < kStreamCount; ++i)
        if (dst.streamMask & (1u << i)) {
            AssignRef(dst.streams[i].buffer, src.streams[i].buffer);
            dst.streams[i].offset = src.streams[i].offset;
            dst.streams[i].stride = src.streams[i].stride;
            dst.streams[i].freq = src.streams[i].freq;
        }
    if (dst.viewportSet) dst.viewport = src.viewport;
    if (dst.scissorSet) dst.scissor = src.scissor;
    if (dst.declSet) AssignRef(dst.decl, src.decl);
    if (dst.indicesSet) AssignRef(dst.indices, src.indices);
    return kOk;
}

Result StateBlock::Apply() {
    const DeviceState& s = *m_state;
    Device* d = m_device;
    for (uint32_t i = 0; i < kRenderStateCount; ++i)
        if (s.rsMask[i]) d->SetRenderState(RenderState(i), s.rs[i]);
    for (uint32_t i = 0; i < kSamplerCount * kSamplerStateCount; ++i)
        if (s.sampMask[i] && i % kSamplerStateCount)
            d->SetSamplerState(i / kSamplerStateCount, SamplerState(i % kSamplerStateCount), s.samp[i / kSamplerStateCount][i % kSamplerStateCount]);
    for (uint32_t i = 0; i < kStageCount * kStageStateCount; ++i)
        if (s.tssMask[i] && i % kStageStateCount)
            d->SetTextureStageState(i / kStageStateCount, TextureStageState(i % kStageStateCount), s.tss[i / kStageStateCount][i % kStageStateCount]);
    for (uint32_t i = 0; i < kSamplerCount; ++i)
        if (s.textureMask & (1u << i)) d->SetTexture(i, s.textures[i]);
    for (uint32_t i = 0; i < kMaxClipPlanes; ++i)
        if (s.clipMask & (1u << i)) d->SetClipPlane(i, s.clip[i]);
    for (uint32_t i = 0; i < kStreamCount; ++i)
        if (s.streamMask & (1u << i)) {
            d->SetStreamSource(i, s.streams[i].buffer, s.streams[i].offset, s.streams[i].stride);
            d->SetStreamSourceFreq(i, s.streams[i].freq);
        }
    if (s.viewportSet) d->SetViewport(s.viewport);
    if (s.scissorSet) d->SetScissorRect(s.scissor);
    if (s.declSet) d->SetVertexDeclaration(s.decl);
    if (s.indicesSet) d->SetIndices(s.indices);
    return kOk;
}

// ---- states

Result Device::SetRenderState(RenderState state, uint32_t value) {
    if (state >= kRenderStateCount) return kInvalidCall;
    DeviceImpl& m = *m_impl;
    if (m.recording) {
        m.recording->m_state->rs[state] = value;
        m.recording->m_state->rsMask.set(state);
        return kOk;
    }
    if (m.state.rs[state] == value) return kOk;
    m.state.rs[state] = value;
    m.renderStatesDirty = true;
    if (state == RS_ALPHAREF || state == RS_ALPHAFUNC || state == RS_ALPHATESTENABLE || state == RS_SRGBWRITEENABLE ||
        state == RS_CLIPPLANEENABLE || state == RS_SSAOMARKENABLE || state == RS_STENCILREF)
        m.systemDirty = true;
    return kOk;
}

Result Device::GetRenderState(RenderState state, uint32_t* value) const {
    if (state >= kRenderStateCount || !value) return kInvalidCall;
    *value = m_impl->state.rs[state];
    return kOk;
}

Result Device::SetSamplerState(uint32_t sampler, SamplerState type, uint32_t value) {
    if (sampler >= kSamplerCount || type >= kSamplerStateCount) return kInvalidCall;
    DeviceImpl& m = *m_impl;
    if (m.recording) {
        m.recording->m_state->samp[sampler][type] = value;
        m.recording->m_state->sampMask.set(sampler * kSamplerStateCount + type);
        return kOk;
    }
    if (m.state.samp[sampler][type] != value) {
        m.state.samp[sampler][type] = value;
        m.samplersDirty |= 1u << sampler;
    }
    return kOk;
}

Result Device::GetSamplerState(uint32_t sampler, SamplerState type, uint32_t* value) const {
    if (sampler >= kSamplerCount || type >= kSamplerStateCount || !value) return kInvalidCall;
    *value = m_impl->state.samp[sampler][type];
    return kOk;
}

Result Device::SetTextureStageState(uint32_t stage, TextureStageState type, uint32_t value) {
    if (stage >= kStageCount || type >= kStageStateCount) return kInvalidCall;
    DeviceImpl& m = *m_impl;
    DeviceState& s = m.recording ? *m.recording->m_state : m.state;
    s.tss[stage][type] = value;
    if (m.recording) s.tssMask.set(stage * kStageStateCount + type);
    return kOk;
}

Result Device::GetTextureStageState(uint32_t stage, TextureStageState type, uint32_t* value) const {
    if (stage >= kStageCount || type >= kStageStateCount || !value) return kInvalidCall;
    *value = m_impl->state.tss[stage][type];
    return kOk;
}

Result Device::SetTexture(uint32_t sampler, BaseTexture* texture) {
    if (sampler >= kSamplerCount) return kInvalidCall;
    DeviceImpl& m = *m_impl;
    if (m.recording) {
        AssignRef(m.recording->m_state->textures[sampler], texture);
        m.recording->m_state->textureMask |= 1u << sampler;
        return kOk;
    }
    if (m.state.textures[sampler] != texture) {
        AssignRef(m.state.textures[sampler], texture);
        m.samplersDirty |= 1u << sampler;
    }
    return kOk;
}

Result Device::GetTexture(uint32_t sampler, BaseTexture** texture) const {
    if (sampler >= kSamplerCount || !texture) return kInvalidCall;
    *texture = m_impl->state.textures[sampler];
    if (*texture) (*texture)->AddRef();
    return kOk;
}

Result Device::SetViewport(const Viewport& vp) {
    DeviceImpl& m = *m_impl;
    if (m.recording) {
        m.recording->m_state->viewport = vp;
        m.recording->m_state->viewportSet = true;
        return kOk;
    }
    m.state.viewport = vp;
    m.renderStatesDirty = m.systemDirty = true;
    return kOk;
}

Result Device::GetViewport(Viewport* vp) const {
    if (!vp) return kInvalidCall;
    *vp = m_impl->state.viewport;
    return kOk;
}

Result Device::SetScissorRect(const Rect& r) {
    DeviceImpl& m = *m_impl;
    if (m.recording) {
        m.recording->m_state->scissor = r;
        m.recording->m_state->scissorSet = true;
        return kOk;
    }
    m.state.scissor = r;
    m.renderStatesDirty = true;
    return kOk;
}

Result Device::GetScissorRect(Rect* r) const {
    if (!r) return kInvalidCall;
    *r = m_impl->state.scissor;
    return kOk;
}

Result Device::SetClipPlane(uint32_t index, const float* plane) {
    if (index >= kMaxClipPlanes || !plane) return kInvalidCall;
    DeviceImpl& m = *m_impl;
    DeviceState& s = m.recording ? *m.recording->m_state : m.state;
    memcpy(s.clip[index], plane, sizeof(s.clip[index]));
    if (m.recording)
        s.clipMask |= 1u << index;
    else
        m.systemDirty = true;
    return kOk;
}

Result Device::GetClipPlane(uint32_t index, float* plane) const {
    if (index >= kMaxClipPlanes || !plane) return kInvalidCall;
    memcpy(plane, m_impl->state.clip[index], sizeof(float) * 4);
    return kOk;
}

Result Device::SetVertexDeclaration(VertexDeclaration* decl) {
    DeviceImpl& m = *m_impl;
    DeviceState& s = m.recording ? *m.recording->m_state : m.state;
    AssignRef(s.decl, decl);
    if (m.recording) s.declSet = true;
    return kOk;
}

Result Device::SetFVF(uint32_t fvf) {
    DeviceImpl& m = *m_impl;
    auto it = m.fvfDecls.find(fvf);
    if (it != m.fvfDecls.end()) return SetVertexDeclaration(it->second);
    const uint32_t known = FVF_XYZ | FVF_XYZRHW | FVF_NORMAL | FVF_DIFFUSE | FVF_SPECULAR | FVF_TEXCOUNT_MASK;
    uint32_t position = fvf & (FVF_XYZ | FVF_XYZRHW);
    uint32_t sets = (fvf & FVF_TEXCOUNT_MASK) >> FVF_TEXCOUNT_SHIFT;
    if ((fvf & ~known) || (position != FVF_XYZ && position != FVF_XYZRHW) || sets > 8) {
        Report("Graphics: vertex format 0x%x is not supported", fvf);
        return kInvalidCall;
    }
    std::vector<pm::VertexElement> e;
    uint16_t offset = 0;
    auto add = [&](uint8_t type, uint8_t usage, uint8_t index, uint16_t size) {
        e.push_back({0, offset, type, 0, usage, index});
        offset = uint16_t(offset + size);
    };
    if (position == FVF_XYZRHW)
        add(pm::DECLTYPE_FLOAT4, pm::DECLUSAGE_POSITIONT, 0, 16);
    else
        add(pm::DECLTYPE_FLOAT3, pm::DECLUSAGE_POSITION, 0, 12);
    if (fvf & FVF_NORMAL) add(pm::DECLTYPE_FLOAT3, pm::DECLUSAGE_NORMAL, 0, 12);
    if (fvf & FVF_DIFFUSE) add(pm::DECLTYPE_COLOR, pm::DECLUSAGE_COLOR, 0, 4);
    if (fvf & FVF_SPECULAR) add(pm::DECLTYPE_COLOR, pm::DECLUSAGE_COLOR, 1, 4);
    for (uint32_t t = 0; t < sets; ++t) add(pm::DECLTYPE_FLOAT2, pm::DECLUSAGE_TEXCOORD, uint8_t(t), 8);
    e.push_back(pm::kDeclEnd);
    VertexDeclaration* decl = nullptr;
    Result r = CreateVertexDeclaration(e.data(), &decl);
    if (Failed(r)) return r;
    m.fvfDecls[fvf] = decl;
    return SetVertexDeclaration(decl);
}

Result Device::GetVertexDeclaration(VertexDeclaration** decl) const {
    if (!decl) return kInvalidCall;
    *decl = m_impl->state.decl;
    if (*decl) (*decl)->AddRef();
    return kOk;
}

Result Device::SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset, uint32_t stride) {
    if (stream >= kStreamCount) return kInvalidCall;
    DeviceImpl& m = *m_impl;
    DeviceState& s = m.recording ? *m.recording->m_state : m.state;
    AssignRef(s.streams[stream].buffer, buffer);
    s.streams[stream].offset = offset;
    s.streams[stream].stride = stride;
    if (m.recording) s.streamMask |= 1u << stream;
    return kOk;
}

Result Device::GetStreamSource(uint32_t stream, VertexBuffer** buffer, uint32_t* offset, uint32_t* stride) const {
    if (stream >= kStreamCount || !buffer || !offset || !stride) return kInvalidCall;
    const StreamSource& s = m_impl->state.streams[stream];
    *buffer = s.buffer;
    if (s.buffer) s.buffer->AddRef();
    *offset = s.offset;
    *stride = s.stride;
    return kOk;
}

Result Device::SetStreamSourceFreq(uint32_t stream, uint32_t setting) {
    if (stream >= kStreamCount) return kInvalidCall;
    if ((setting & STREAMSOURCE_INDEXEDDATA) && (setting & STREAMSOURCE_INSTANCEDATA)) return kInvalidCall;
    if (stream == 0 && (setting & STREAMSOURCE_INSTANCEDATA)) return kInvalidCall;
    DeviceImpl& m = *m_impl;
    DeviceState& s = m.recording ? *m.recording->m_state : m.state;
    s.streams[stream].freq = setting;
    if (m.recording) s.streamMask |= 1u << stream;
    return kOk;
}

Result Device::GetStreamSourceFreq(uint32_t stream, uint32_t* setting) const {
    if (stream >= kStreamCount || !setting) return kInvalidCall;
    *setting = m_impl->state.streams[stream].freq;
    return kOk;
}

Result Device::SetIndices(IndexBuffer* indices) {
    DeviceImpl& m = *m_impl;
    DeviceState& s = m.recording ? *m.recording->m_state : m.state;
    AssignRef(s.indices, indices);
    if (m.recording) s.indicesSet = true;
    return kOk;
}

Result Device::GetIndices(IndexBuffer** indices) const {
    if (!indices) return kInvalidCall;
    *indices = m_impl->state.indices;
    if (*indices) (*indices)->AddRef();
    return kOk;
}

void Device::SetBaseInstance(uint32_t base) { m_impl->baseInstance = base; }

void Device::UseProgram(uint32_t program) {
    m_impl->pass.reset();
    m_impl->programFromPass = false;
    if (m_impl->program != program) {
        m_impl->program = program;
        glUseProgram(program);
    }
}
uint32_t Device::CurrentProgram() const { return m_impl->program; }
void Device::UsePass(const std::shared_ptr<PassPrograms>& pass) {
    m_impl->pass = pass;
    m_impl->programFromPass = pass != nullptr;
}
std::shared_ptr<PassPrograms> Device::CurrentPass() const { return m_impl->pass.lock(); }

bool IsSoftwareRasterizer(const std::string& rendererName) {
    return rendererName.starts_with("llvmpipe") || rendererName.starts_with("softpipe") ||
           rendererName.starts_with("swrast");
}

bool DriverDiskCacheOff() {
    for (const char* name : {"MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE"}) {
        const char* v = std::getenv(name);
        if (!v) continue;
        std::string value = v;
        for (char& c : value) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (value == "1" || value == "true" || value == "yes" || value == "y") return true;
    }
    return false;
}

namespace {

// Makes one missing folder level, as Mesa does for its cache: parents are
// never made. True when a folder (or a link to one) stands there.
bool MakeFolderLevel(const std::string& path, std::string* why) {
    if (mkdir(path.c_str(), 0700) == 0) return true;
    const int error = errno;
    struct stat st;
    if (error == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    *why = "'" + path + "' cannot be made: " + std::strerror(error == EEXIST ? ENOTDIR : error);
    return false;
}


}  // namespace

DriverCacheFolder FindDriverDiskCacheFolder() {
    constexpr const char* kCacheName = "mesa_shader_cache";
    DriverCacheFolder found;
    // A variable that is set counts, even empty (the driver then has no cache).
    const char* named = std::getenv("MESA_SHADER_CACHE_DIR");
    if (!named) named = std::getenv("MESA_GLSL_CACHE_DIR");
    if (!named) named = std::getenv("XDG_CACHE_HOME");
    std::string parent;
    if (named) {
        parent = named;
        found.path = parent + "/" + kCacheName;
        if (!MakeFolderLevel(parent, &found.why)) return found;
    } else {
        // The password database's home, not $HOME: the driver asks it.
        std::string home;
        std::vector<char> buffer(16384);
        struct passwd entry, *result = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
            home = result->pw_dir;
        if (home.empty()) {
            found.why = "the user has no home folder";
            return found;
        }
        parent = home + "/.cache";
        found.path = parent + "/" + kCacheName;
        if (!MakeFolderLevel(parent, &found.why)) return found;
    }
    if (!MakeFolderLevel(found.path, &found.why)) return found;
    // The driver maps its index file there: a page of it that finds no room
    // on the disk kills the process, where a failed write would not.
    if (struct statvfs room; statvfs(found.path.c_str(), &room) == 0) {
        const unsigned long long block = room.f_frsize ? room.f_frsize : room.f_bsize;
        if (!DriverCacheHasRoom(block, room.f_bavail)) {
            found.cramped = true;
            // Less than the room and a block: no overflow.
            found.why = "'" + found.path + "' has " + std::to_string(room.f_bavail * block >> 10) +
                        " KiB free on its file system, less than the " + std::to_string(kDriverCacheRoom >> 20) +
                        " MiB the driver's cache needs";
            return found;
        }
    }
    // A file made and removed again: what the driver's cache does with each entry.
    const std::string probe = found.path + "/.quagmor-write-check-" + std::to_string(getpid());
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        found.why = "'" + found.path + "' cannot be written: " + std::strerror(errno);
        return found;
    }
    char block[512] = {};
    const bool wrote = write(fd, block, sizeof(block)) == ssize_t(sizeof(block));
    const int writeError = errno;
    close(fd);
    unlink(probe.c_str());
    if (!wrote) {
        found.why = "'" + found.path + "' cannot be written: " + std::strerror(writeError);
        return found;
    }
    found.usable = true;
    return found;
}

bool DriverCacheHasRoom(unsigned long long blockSize, unsigned long long freeBlocks) {
    // No block size: nothing known of the room.
    if (blockSize == 0) return false;
    return freeBlocks >= kDriverCacheRoom / blockSize + (kDriverCacheRoom % blockSize != 0);
}

DriverCacheFolder SwitchOffCrampedDriverCache() {
    if (DriverDiskCacheOff()) return {};
    DriverCacheFolder found = FindDriverDiskCacheFolder();
    if (found.cramped) setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    return found;
}

void ChooseSoftwareRasterizerFiltering() {
    // Trilinear filtering there fetches the second level only where some pixel
    // blends it in: most of the ground then costs one bilinear fetch a texture.
    setenv("GALLIVM_PERF", "brilinear,rho_approx", 0);
}

void RasteriseOnCallingThread() { setenv("LP_NUM_THREADS", "0", 0); }

std::string Device::RendererName() const {
    const GLubyte* name = glGetString(GL_RENDERER);
    return name ? reinterpret_cast<const char*>(name) : "";
}

Result Device::BeginScene() { return kOk; }
// Nothing waits on a scene's end: presenting, reading pixels back and a
// query's wait hand the driver what they need, and every flush costs
// llvmpipe a scene of its own on its threads.
Result Device::EndScene() { return kOk; }

// ---- applying state to GL

static void ApplyRenderStates(DeviceImpl& m) {
    const uint32_t* rs = m.state.rs;
    bool depth = m.depth != nullptr;
    if (depth && rs[RS_ZENABLE]) glEnable(GL_DEPTH_TEST); else glDisable(GL_DEPTH_TEST);
    glDepthFunc(CmpToGl(rs[RS_ZFUNC]));
    glDepthMask(rs[RS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    glPolygonMode(GL_FRONT_AND_BACK, rs[RS_FILLMODE] == FILL_POINT ? GL_POINT : rs[RS_FILLMODE] == FILL_WIREFRAME ? GL_LINE : GL_FILL);
    if (rs[RS_CULLMODE] == CULL_NONE) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        // Fronts are clockwise; "cull counter-clockwise" drops the backs.
        glCullFace(rs[RS_CULLMODE] == CULL_CCW ? GL_BACK : GL_FRONT);
    }
    if (rs[RS_ALPHABLENDENABLE]) {
        glEnable(GL_BLEND);
        GLenum src = BlendToGl(rs[RS_SRCBLEND]), dst = BlendToGl(rs[RS_DESTBLEND]);
        if (rs[RS_SRCBLEND] == BLEND_BOTHSRCALPHA) { src = GL_SRC_ALPHA; dst = GL_ONE_MINUS_SRC_ALPHA; }
        if (rs[RS_SRCBLEND] == BLEND_BOTHINVSRCALPHA) { src = GL_ONE_MINUS_SRC_ALPHA; dst = GL_SRC_ALPHA; }
        GLenum srcA = src, dstA = dst, op = BlendOpToGl(rs[RS_BLENDOP]), opA = op;
        if (rs[RS_SEPARATEALPHABLENDENABLE]) {
            srcA = BlendToGl(rs[RS_SRCBLENDALPHA]);
            dstA = BlendToGl(rs[RS_DESTBLENDALPHA]);
            opA = BlendOpToGl(rs[RS_BLENDOPALPHA]);
        }
        glBlendFuncSeparate(src, dst, srcA, dstA);
        glBlendEquationSeparate(op, opA);
        float f[4];
        ColorToFloats(rs[RS_BLENDFACTOR], f);
        glBlendColor(f[0], f[1], f[2], f[3]);
    } else {
        glDisable(GL_BLEND);
    }
    static const RenderState kWrite[4] = {RS_COLORWRITEENABLE, RS_COLORWRITEENABLE1, RS_COLORWRITEENABLE2, RS_COLORWRITEENABLE3};
    for (GLuint i = 0; i < 4; ++i) {
        uint32_t w = rs[kWrite[i]];
        glColorMaski(i, (w & 1) != 0, (w & 2) != 0, (w & 4) != 0, (w & 8) != 0);
    }
    if (rs[RS_STENCILENABLE] && depth) {
        glEnable(GL_STENCIL_TEST);
        GLint ref = GLint(rs[RS_STENCILREF] & 0xFF);
        glStencilFuncSeparate(GL_FRONT, CmpToGl(rs[RS_STENCILFUNC]), ref, rs[RS_STENCILMASK]);
        glStencilOpSeparate(GL_FRONT, StencilOpToGl(rs[RS_STENCILFAIL]), StencilOpToGl(rs[RS_STENCILZFAIL]), StencilOpToGl(rs[RS_STENCILPASS]));
        if (rs[RS_TWOSIDEDSTENCILMODE]) {
            glStencilFuncSeparate(GL_BACK, CmpToGl(rs[RS_CCW_STENCILFUNC]), ref, rs[RS_STENCILMASK]);
            glStencilOpSeparate(GL_BACK, StencilOpToGl(rs[RS_CCW_STENCILFAIL]), StencilOpToGl(rs[RS_CCW_STENCILZFAIL]), StencilOpToGl(rs[RS_CCW_STENCILPASS]));
        } else {
            glStencilFuncSeparate(GL_BACK, CmpToGl(rs[RS_STENCILFUNC]), ref, rs[RS_STENCILMASK]);
            glStencilOpSeparate(GL_BACK, StencilOpToGl(rs[RS_STENCILFAIL]), StencilOpToGl(rs[RS_STENCILZFAIL]), StencilOpToGl(rs[RS_STENCILPASS]));
        }
        glStencilMask(rs[RS_STENCILWRITEMASK]);
    } else {
        glDisable(GL_STENCIL_TEST);
    }
    const Viewport& vp = m.state.viewport;
    glViewport(GLint(vp.x), GLint(vp.y), GLsizei(vp.width), GLsizei(vp.height));
    glDepthRangef(vp.minZ, vp.maxZ);
    if (rs[RS_SCISSORTESTENABLE]) {
        const Rect& s = m.state.scissor;
        glEnable(GL_SCISSOR_TEST);
        glScissor(s.left, s.top, std::max(0, s.right - s.left), std::max(0, s.bottom - s.top));
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
    float bias = BitsFloat(rs[RS_DEPTHBIAS]), slope = BitsFloat(rs[RS_SLOPESCALEDEPTHBIAS]);
    if (bias != 0.0f || slope != 0.0f) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(slope, bias * 16777215.0f);
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    for (GLuint i = 0; i < kMaxClipPlanes; ++i) {
        if (rs[RS_CLIPPLANEENABLE] & (1u << i)) glEnable(GL_CLIP_DISTANCE0 + i); else glDisable(GL_CLIP_DISTANCE0 + i);
    }
    glPointSize(std::max(1.0f, BitsFloat(rs[RS_POINTSIZE])));
}

static GLuint SamplerFor(DeviceImpl& m, const uint32_t* s, bool compare) {
    uint64_t a = uint64_t(s[SAMP_ADDRESSU]) | uint64_t(s[SAMP_ADDRESSV]) << 8 | uint64_t(s[SAMP_ADDRESSW]) << 16 |
                 uint64_t(s[SAMP_MAGFILTER]) << 24 | uint64_t(s[SAMP_MINFILTER]) << 32 |
                 uint64_t(s[SAMP_MIPFILTER]) << 40 | uint64_t(s[SAMP_MAXANISOTROPY] & 0xFF) << 48;
    uint64_t b = uint64_t(s[SAMP_BORDERCOLOR]) | uint64_t(s[SAMP_MIPMAPLODBIAS]) << 32;
    uint32_t c = (s[SAMP_MAXMIPLEVEL] & 0xFFFF) | (compare ? 1u << 31 : 0);
    auto key = std::make_tuple(a, b, c);
    auto it = m.samplers.find(key);
    if (it != m.samplers.end()) return it->second;
    GLuint smp = 0;
    glCreateSamplers(1, &smp);
    glSamplerParameteri(smp, GL_TEXTURE_WRAP_S, GLint(AddressToGl(s[SAMP_ADDRESSU])));
    glSamplerParameteri(smp, GL_TEXTURE_WRAP_T, GLint(AddressToGl(s[SAMP_ADDRESSV])));
    glSamplerParameteri(smp, GL_TEXTURE_WRAP_R, GLint(AddressToGl(s[SAMP_ADDRESSW])));
    bool magLinear = s[SAMP_MAGFILTER] >= TEXF_LINEAR, minLinear = s[SAMP_MINFILTER] >= TEXF_LINEAR;
    glSamplerParameteri(smp, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    GLint minf = minLinear ? GL_LINEAR : GL_NEAREST;
    if (s[SAMP_MIPFILTER] == TEXF_POINT) minf = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (s[SAMP_MIPFILTER] >= TEXF_LINEAR) minf = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(smp, GL_TEXTURE_MIN_FILTER, minf);
    float border[4];
    ColorToFloats(s[SAMP_BORDERCOLOR], border);
    glSamplerParameterfv(smp, GL_TEXTURE_BORDER_COLOR, border);
    glSamplerParameterf(smp, GL_TEXTURE_LOD_BIAS, BitsFloat(s[SAMP_MIPMAPLODBIAS]));
    glSamplerParameterf(smp, GL_TEXTURE_MIN_LOD, float(s[SAMP_MAXMIPLEVEL]));
    if (m.anisotropy && (s[SAMP_MINFILTER] == TEXF_ANISOTROPIC || s[SAMP_MAGFILTER] == TEXF_ANISOTROPIC))
        glSamplerParameterf(smp, GL_TEXTURE_MAX_ANISOTROPY_EXT, float(std::max(1u, s[SAMP_MAXANISOTROPY])));
    if (compare) {
        glSamplerParameteri(smp, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glSamplerParameteri(smp, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    }
    m.samplers[key] = smp;
    return smp;
}

static GLuint SrgbView(BaseTexture* t) {
    if (t->Gl().srgbView) return t->Gl().srgbView;
    GLenum internal = 0;
    switch (t->m_format) {
    case FMT_A8R8G8B8: case FMT_X8R8G8B8: case FMT_A8B8G8R8: case FMT_X8B8G8R8: internal = GL_SRGB8_ALPHA8; break;
    case FMT_DXT1: internal = GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT; break;
    case FMT_DXT3: internal = GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT; break;
    case FMT_DXT5: internal = GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT; break;
    default: return t->Gl().gl;
    }
    glGenTextures(1, &t->Gl().srgbView);
    glTextureView(t->Gl().srgbView, t->Gl().target, t->Gl().gl, internal, 0, t->m_levels, 0, t->Gl().target == GL_TEXTURE_CUBE_MAP ? 6 : 1);
    FormatInfo fi;
    GetFormatInfo(t->m_format, &fi);
    glTextureParameteriv(t->Gl().srgbView, GL_TEXTURE_SWIZZLE_RGBA, fi.swizzle);
    return t->Gl().srgbView;
}

static void ApplySamplers(DeviceImpl& m) {
    for (uint32_t i = 0; i < kSamplerCount && m.samplersDirty; ++i) {
        if (!(m.samplersDirty & (1u << i))) continue;
        m.samplersDirty &= ~(1u << i);
        BaseTexture* t = m.state.textures[i];
        GLuint name = 0;
        bool compare = false;
        if (t) {
            name = m.state.samp[i][SAMP_SRGBTEXTURE] ? SrgbView(t) : t->Gl().gl;
            compare = IsDepthFormat(t->m_format) && t->m_format != FMT_INTZ;
        }
        glBindTextureUnit(i, name);
        glBindSampler(i, SamplerFor(m, m.state.samp[i], compare));
    }
}

static void ApplySystem(DeviceImpl& m) {
    const Viewport& vp = m.state.viewport;
    SystemBlock b{};
    float w = float(std::max(1u, vp.width)), h = float(std::max(1u, vp.height));
    // Half a pixel right and down, so pixel centres lie on whole coordinates.
    b.posFixup[0] = 1.0f / w;
    b.posFixup[1] = -1.0f / h;
    b.viewport[0] = float(vp.x);
    b.viewport[1] = float(vp.y);
    b.viewport[2] = w;
    b.viewport[3] = h;
    const uint32_t* rs = m.state.rs;
    b.alpha[0] = float(rs[RS_ALPHAREF] & 0xFF) / 255.0f;
    b.alpha[1] = float(rs[RS_ALPHAFUNC]);
    b.alpha[2] = rs[RS_SRGBWRITEENABLE] ? 1.0f : 0.0f;
    b.alpha[3] = rs[RS_ALPHATESTENABLE] ? 1.0f : 0.0f;
    b.misc[0] = rs[RS_CLIPPLANEENABLE];
    b.misc[1] = rs[RS_SSAOMARKENABLE] && (rs[RS_STENCILREF] & 0xFF) == 1 ? 1 : 0;
    memcpy(b.clip, m.state.clip, sizeof(b.clip));
    glNamedBufferSubData(m.systemUbo, 0, sizeof(b), &b);
}

namespace {

bool PowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

// What a software rasteriser builds its draw code for: the program, the
// targets' formats, blend, depth, stencil and clip planes, each sampled
// texture's kind and format with its sampler, and the vertex layout.
// The program enters as `program`: its GL name within this process, or
// what names its code the same in every process.
uint64_t DrawSetup(const DeviceImpl& m, uint32_t units, uint64_t program) {
    const DeviceState& s = m.state;
    const uint32_t* rs = s.rs;
    Fnv1a h;
    h.Add(program);
    for (const Surface* t : m.targets) h.Add(t ? uint32_t(t->m_desc.format) : 0u);
    h.Add(m.depth ? uint32_t(m.depth->m_desc.format) : 0u);
    // Under an occlusion query the rasteriser counts samples in other code.
    h.Add(m.activeQuery != nullptr);
    for (RenderState r : {RS_ZENABLE, RS_ZWRITEENABLE, RS_ZFUNC, RS_ALPHABLENDENABLE, RS_STENCILENABLE,
                          RS_CLIPPLANEENABLE, RS_COLORWRITEENABLE, RS_COLORWRITEENABLE1, RS_COLORWRITEENABLE2,
                          RS_COLORWRITEENABLE3})
        h.Add(rs[r]);
    if (rs[RS_ALPHABLENDENABLE])
        for (RenderState r : {RS_SRCBLEND, RS_DESTBLEND, RS_BLENDOP, RS_SEPARATEALPHABLENDENABLE, RS_SRCBLENDALPHA,
                              RS_DESTBLENDALPHA, RS_BLENDOPALPHA})
            h.Add(rs[r]);
    if (rs[RS_STENCILENABLE])
        for (RenderState r : {RS_STENCILFUNC, RS_STENCILFAIL, RS_STENCILZFAIL, RS_STENCILPASS, RS_STENCILMASK,
                              RS_STENCILWRITEMASK, RS_TWOSIDEDSTENCILMODE, RS_CCW_STENCILFUNC, RS_CCW_STENCILFAIL,
                              RS_CCW_STENCILZFAIL, RS_CCW_STENCILPASS})
            h.Add(rs[r]);
    for (uint32_t u = 0; u < kSamplerCount; ++u) {
        const BaseTexture* t = s.textures[u];
        if (!(units & (1u << u)) || !t) continue;
        const uint32_t* samp = s.samp[u];
        h.Add(u);
        h.Add(t->GetType());
        h.Add(t->GetFormat());
        h.Add(t->GetLevelCount() > 1);
        h.Add(PowerOfTwo(t->m_width) | PowerOfTwo(t->m_height) << 1 | PowerOfTwo(t->m_depth) << 2);
        for (SamplerState st : {SAMP_ADDRESSU, SAMP_ADDRESSV, SAMP_ADDRESSW, SAMP_MAGFILTER, SAMP_MINFILTER,
                                SAMP_MIPFILTER, SAMP_MAXANISOTROPY, SAMP_SRGBTEXTURE})
            h.Add(samp[st]);
        h.Add(samp[SAMP_MIPMAPLODBIAS] != 0);
        h.Add(samp[SAMP_MAXMIPLEVEL] != 0);
    }
    if (const VertexDeclaration* d = s.decl) {
        for (const pm::VertexElement& e : d->m_elements)
            h.Add(uint64_t(e.stream) | uint64_t(e.offset) << 16 | uint64_t(e.type) << 32 | uint64_t(e.usage) << 40 |
                  uint64_t(e.usageIndex) << 48);
        for (uint32_t i = 0; i < kStreamCount; ++i)
            if (d->m_streamMask & (1u << i)) h.Add(s.streams[i].freq & STREAMSOURCE_INSTANCEDATA);
    }
    return h.h;
}

}  // namespace

uint32_t Device::DrawSetupCount() const { return uint32_t(m_impl->drawSetups.size()); }
uint32_t Device::DemandSetupCount() const { return m_impl->demandSetups; }

namespace {

struct BUILD_SLICE {
    bool open = false;
    double seconds = 0;
    std::chrono::steady_clock::time_point firstBuilt;
    BuildSliceCounts counts;
} g_slice;

// This process's share of the draw setups, when other processes build the rest.
struct BUILD_SHARE {
    uint32_t index = 0, count = 1;
} g_share;

bool SliceExpired() {
    return g_slice.counts.built > 0 &&
           std::chrono::duration<double>(std::chrono::steady_clock::now() - g_slice.firstBuilt).count() >= g_slice.seconds;
}

}  // namespace

void OpenBuildSlice(double seconds) {
    g_slice = BUILD_SLICE{};
    g_slice.open = true;
    g_slice.seconds = seconds;
}

void CloseBuildSlice() { g_slice.open = false; }

void SetBuildShare(uint32_t index, uint32_t count) {
    g_share = count > 1 && index < count ? BUILD_SHARE{index, count} : BUILD_SHARE{};
}

bool InBuildSlice() { return g_slice.open; }

bool MayBuild() {
    if (!g_slice.open) return true;
    if (SliceExpired()) {
        ++g_slice.counts.deferred;
        return false;
    }
    if (g_slice.counts.built++ == 0) g_slice.firstBuilt = std::chrono::steady_clock::now();
    return true;
}

BuildSliceCounts GetBuildSliceCounts() {
    BuildSliceCounts c = g_slice.counts;
    c.expired = g_slice.open && SliceExpired();
    return c;
}

Result Device::PrepareDraw() {
    DeviceImpl& m = *m_impl;
    uint32_t units = 0xFFFFFFFFu, tail = 0;
    const std::shared_ptr<PassPrograms> pass = m.pass.lock();
    if (pass) {
        units = pass->SamplerUnits();
        tail = (m.state.rs[RS_ALPHATESTENABLE] ? kTailAlphaTest : 0u) |
               (m.state.rs[RS_SRGBWRITEENABLE] ? kTailSrgbWrite : 0u);
        // Whether another process builds this draw goes by names that are the
        // same in every process, and is known before its program is linked:
        // the links are shared out too.
        if (g_slice.open && g_share.count > 1) {
            uint64_t key = DrawSetup(m, units, pass->Identity(tail));
            key ^= key >> 33;
            key *= 0xff51afd7ed558ccdull;
            key ^= key >> 33;
            if (key % g_share.count != g_share.index) {
                ++g_slice.counts.others;
                return kFalse;
            }
        }
        // A draw that is left for a later slice of the warm-up draws nothing.
        if (g_slice.open && !pass->HasProgram(tail) && !MayBuild()) return kFalse;
        const GLuint program = pass->ProgramFor(tail);
        if (program != m.program) {
            m.program = program;
            glUseProgram(program);
        }
    } else if (m.programFromPass) {
        // The pass's effect is gone, and its programs with it.
        m.programFromPass = false;
        m.program = 0;
        glUseProgram(0);
    }
    if (!m.program) {
        Report("Graphics: draw without an effect pass");
        return kInvalidCall;
    }
    VertexDeclaration* decl = m.state.decl;
    if (!decl) {
        Report("Graphics: draw without a vertex declaration");
        return kInvalidCall;
    }
    bool targetsWereDirty = m.targetsDirty;
    BindTargets(m);
    if (m.renderStatesDirty || targetsWereDirty) {
        ApplyRenderStates(m);
        m.renderStatesDirty = false;
    }
    if (m.samplersDirty) ApplySamplers(m);
    if (m.systemDirty) {
        ApplySystem(m);
        m.systemDirty = false;
    }
    glBindVertexArray(decl->m_vao);
    const uint64_t setup = DrawSetup(m, units, m.program);
    // In a warm-up slice only what the driver has not built yet draws.
    if (g_slice.open && (m.drawSetups.count(setup) || !MayBuild())) return kFalse;
    if (m.drawSetups.insert(setup).second && !g_slice.open) ++m.demandSetups;
    return kOk;
}

static uint32_t InstanceCount(const DeviceState& s) {
    uint32_t f = s.streams[0].freq;
    return (f & STREAMSOURCE_INDEXEDDATA) ? std::max(1u, f & 0x3FFFFFFFu) : 1u;
}

static bool BindStreams(DeviceState& s, bool instancing) {
    VertexDeclaration* decl = s.decl;
    for (uint32_t i = 0; i < kStreamCount; ++i) {
        if (!(decl->m_streamMask & (1u << i))) continue;
        const StreamSource& src = s.streams[i];
        if (!src.buffer) {
            Report("Graphics: stream %u of the declaration has no vertex buffer", i);
            return false;
        }
        glVertexArrayVertexBuffer(decl->m_vao, i, src.buffer->Gl().gl, src.offset, GLsizei(src.stride));
        GLuint divisor = instancing && (src.freq & STREAMSOURCE_INSTANCEDATA) ? std::max(1u, src.freq & 0x3FFFFFFFu) : 0;
        glVertexArrayBindingDivisor(decl->m_vao, i, divisor);
    }
    return true;
}

Result Device::DrawPrimitive(PrimitiveType type, uint32_t startVertex, uint32_t prims) {
    GLenum mode;
    uint32_t count;
    if (!PrimitiveToGl(type, prims, &mode, &count)) return kInvalidCall;
    if (prims == 0) return kOk;
    Result r = PrepareDraw();
    if (Failed(r) || r == kFalse) return Failed(r) ? r : kOk;
    if (!BindStreams(m_impl->state, false)) return kInvalidCall;
    glDrawArrays(mode, GLint(startVertex), GLsizei(count));
    return kOk;
}

Result Device::DrawIndexedPrimitive(PrimitiveType type, int32_t baseVertex, uint32_t minIndex, uint32_t numVertices,
                                    uint32_t startIndex, uint32_t prims) {
    DeviceImpl& m = *m_impl;
    GLenum mode;
    uint32_t count;
    if (!PrimitiveToGl(type, prims, &mode, &count) || !m.state.indices) return kInvalidCall;
    if (prims == 0) return kOk;
    Result r = PrepareDraw();
    if (Failed(r) || r == kFalse) return Failed(r) ? r : kOk;
    uint32_t instances = InstanceCount(m.state);
    if (!BindStreams(m.state, instances > 1 || (m.state.streams[0].freq & STREAMSOURCE_INDEXEDDATA))) return kInvalidCall;
    IndexBuffer* ib = m.state.indices;
    glVertexArrayElementBuffer(m.state.decl->m_vao, ib->Gl().gl);
    uint32_t size = ib->m_format == FMT_INDEX32 ? 4 : 2;
    glDrawElementsInstancedBaseVertexBaseInstance(mode, GLsizei(count), size == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                                  reinterpret_cast<const void*>(uintptr_t(startIndex) * size),
                                                  GLsizei(instances), baseVertex, m.baseInstance);
    return kOk;
}

// Copies data into a streaming buffer and returns its offset there.
static uint32_t Stream(GLuint buffer, uint32_t& capacity, uint32_t& pos, const void* data, uint32_t size) {
    pos = (pos + 15) & ~15u;
    if (size > capacity) {
        capacity = std::max(size, capacity * 2);
        glNamedBufferData(buffer, capacity, nullptr, GL_STREAM_DRAW);
        pos = 0;
    } else if (pos + size > capacity) {
        glNamedBufferData(buffer, capacity, nullptr, GL_STREAM_DRAW);  // orphan: the driver keeps the old one
        pos = 0;
    }
    glNamedBufferSubData(buffer, pos, size, data);
    uint32_t at = pos;
    pos += size;
    return at;
}

Result Device::DrawPrimitiveUP(PrimitiveType type, uint32_t prims, const void* vertices, uint32_t stride) {
    DeviceImpl& m = *m_impl;
    GLenum mode;
    uint32_t count;
    if (!PrimitiveToGl(type, prims, &mode, &count) || !vertices || stride == 0) return kInvalidCall;
    if (prims == 0) return kOk;
    Result r = PrepareDraw();
    if (Failed(r)) return r;
    if (r == kFalse) {
        SetStreamSource(0, nullptr, 0, 0);
        return kOk;
    }
    uint32_t at = Stream(m.streamVb, m.streamVbSize, m.streamVbPos, vertices, count * stride);
    glVertexArrayVertexBuffer(m.state.decl->m_vao, 0, m.streamVb, at, GLsizei(stride));
    glVertexArrayBindingDivisor(m.state.decl->m_vao, 0, 0);
    glDrawArrays(mode, 0, GLsizei(count));
    SetStreamSource(0, nullptr, 0, 0);  // as the interface does after a draw from memory
    return kOk;
}

Result Device::DrawIndexedPrimitiveUP(PrimitiveType type, uint32_t minIndex, uint32_t numVertices, uint32_t prims,
                                      const void* indices, Format indexFormat, const void* vertices, uint32_t stride) {
    DeviceImpl& m = *m_impl;
    GLenum mode;
    uint32_t count;
    if (!PrimitiveToGl(type, prims, &mode, &count) || !vertices || !indices || stride == 0) return kInvalidCall;
    if (indexFormat != FMT_INDEX16 && indexFormat != FMT_INDEX32) return kInvalidCall;
    if (prims == 0) return kOk;
    Result r = PrepareDraw();
    if (Failed(r)) return r;
    if (r == kFalse) {
        SetStreamSource(0, nullptr, 0, 0);
        SetIndices(nullptr);
        return kOk;
    }
    uint32_t isize = indexFormat == FMT_INDEX32 ? 4 : 2;
    uint32_t vat = Stream(m.streamVb, m.streamVbSize, m.streamVbPos, vertices, (minIndex + numVertices) * stride);
    uint32_t iat = Stream(m.streamIb, m.streamIbSize, m.streamIbPos, indices, count * isize);
    glVertexArrayVertexBuffer(m.state.decl->m_vao, 0, m.streamVb, vat, GLsizei(stride));
    glVertexArrayBindingDivisor(m.state.decl->m_vao, 0, 0);
    glVertexArrayElementBuffer(m.state.decl->m_vao, m.streamIb);
    glDrawElements(mode, GLsizei(count), isize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                   reinterpret_cast<const void*>(uintptr_t(iat)));
    SetStreamSource(0, nullptr, 0, 0);
    SetIndices(nullptr);
    return kOk;
}

}  // namespace pg
