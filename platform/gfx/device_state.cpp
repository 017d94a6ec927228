// The device's draw state: state records and blocks, and the state setters.
// Applying the state to GL and the draws are in device_draw.cpp.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/gfx/device_internal.h"

namespace pg {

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
    rs[RS_POINTSIZE] = std::bit_cast<uint32_t>(1.0f);
    rs[RS_POINTSIZE_MAX] = std::bit_cast<uint32_t>(64.0f);
    rs[RS_FOGEND] = std::bit_cast<uint32_t>(1.0f);
    rs[RS_FOGDENSITY] = std::bit_cast<uint32_t>(1.0f);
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

}  // namespace pg
