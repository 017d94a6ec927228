// The draws: the device's state applied to GL before each, the draw setups
// a software rasteriser builds code for, and the warm-up's build slices that
// let only so many new setups draw in a frame.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <tuple>

#include "platform/gfx/device_internal.h"

namespace pg {

namespace {

// The table is indexed by the state's own compare number, so 4 gives GL_LEQUAL. Zero and anything
// from 9 up mean "always", so an unset or odd state lets the test pass.
GLenum CmpToGl(uint32_t c) {
    static const GLenum t[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return c < 9 ? t[c] : GL_ALWAYS;
}
// The two BOTH... source modes have no case and come out as GL_ONE; ApplyRenderStates overwrites
// the factors for them afterwards.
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
// The names cross over between the two interfaces: the SAT operations clamp, which is plain
// GL_INCR and GL_DECR, while the plain ones wrap round.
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

// Turns a primitive count into the number of vertices or indices GL wants: 10 triangles are 30 as
// a list and 12 as a strip. An unknown type returns false and leaves both outputs unset. Zero
// primitives would still give 1 or 2 for strips and fans, so the draws return before using such a
// count.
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

Result Device::BeginScene() { return kOk; }
// Nothing waits on a scene's end: presenting, reading pixels back and a
// query's wait hand the driver what they need, and every flush costs
// llvmpipe a scene of its own on its threads.
Result Device::EndScene() { return kOk; }

// ---- applying state to GL

static void ApplyRenderStates(DeviceImpl& m) {
    const uint32_t* rs = m.state.rs;
    // Depth and stencil tests are switched on only with a depth surface bound, so the result
    // depends on the targets as well as on the render states. PrepareDraw therefore runs this
    // again after a target change.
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
        // These two modes set both factors from the source state alone; whatever the destination
        // state holds is ignored.
        if (rs[RS_SRCBLEND] == BLEND_BOTHSRCALPHA) { src = GL_SRC_ALPHA; dst = GL_ONE_MINUS_SRC_ALPHA; }
        if (rs[RS_SRCBLEND] == BLEND_BOTHINVSRCALPHA) { src = GL_ONE_MINUS_SRC_ALPHA; dst = GL_SRC_ALPHA; }
        // Alpha follows the colour factors and operation, including the BOTH... replacements
        // above, unless separate alpha blending is on.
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
    // Each of the four targets has its own mask, with bits 0 to 3 for red, green, blue and alpha:
    // 0x7 writes colour and keeps the stored alpha.
    for (GLuint i = 0; i < 4; ++i) {
        uint32_t w = rs[kWrite[i]];
        glColorMaski(i, (w & 1) != 0, (w & 2) != 0, (w & 4) != 0, (w & 8) != 0);
    }
    if (rs[RS_STENCILENABLE] && depth) {
        glEnable(GL_STENCIL_TEST);
        GLint ref = GLint(rs[RS_STENCILREF] & 0xFF);
        glStencilFuncSeparate(GL_FRONT, CmpToGl(rs[RS_STENCILFUNC]), ref, rs[RS_STENCILMASK]);
        glStencilOpSeparate(GL_FRONT, StencilOpToGl(rs[RS_STENCILFAIL]), StencilOpToGl(rs[RS_STENCILZFAIL]), StencilOpToGl(rs[RS_STENCILPASS]));
        // GL keeps separate stencil state for each face, so the back is set in both branches.
        // Without two-sided mode it gets the front's values, or an earlier two-sided draw's would
        // linger.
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
        // GL rejects a negative width or height with an error and keeps the old scissor, so an
        // inverted rectangle is made empty instead.
        glScissor(s.left, s.top, std::max(0, s.right - s.left), std::max(0, s.bottom - s.top));
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
    // Float states are stored as raw bits in the 32-bit array, so they are reinterpreted here; a
    // numeric conversion would give nonsense.
    float bias = std::bit_cast<float>(rs[RS_DEPTHBIAS]), slope = std::bit_cast<float>(rs[RS_SLOPESCALEDEPTHBIAS]);
    if (bias != 0.0f || slope != 0.0f) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        // GL counts the constant offset in the depth buffer's smallest steps, not in depth itself.
        // The factor is 2^24 - 1, so a bias of 0.001 becomes about 16777 units. The slope goes
        // first in GL's argument order.
        glPolygonOffset(slope, bias * 16777215.0f);
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    for (GLuint i = 0; i < kMaxClipPlanes; ++i) {
        if (rs[RS_CLIPPLANEENABLE] & (1u << i)) glEnable(GL_CLIP_DISTANCE0 + i); else glDisable(GL_CLIP_DISTANCE0 + i);
    }
    // GL raises an error for a size of zero or less; an unset state, whose bits read as 0.0,
    // becomes 1.
    glPointSize(std::max(1.0f, std::bit_cast<float>(rs[RS_POINTSIZE])));
}

// Sampler objects are cached by their states, so units with equal states share one object and GL
// is asked only the first time. A state that reaches the sampler below must also be in the key, or
// two different samplers would be taken for one. SAMP_SRGBTEXTURE is left out because it picks the
// texture view, not the sampler.
static GLuint SamplerFor(DeviceImpl& m, const uint32_t* s, bool compare) {
    // Each address and filter state gets eight bits, so their values must stay below 256 or they
    // would run into the next field.
    uint64_t a = uint64_t(s[SAMP_ADDRESSU]) | uint64_t(s[SAMP_ADDRESSV]) << 8 | uint64_t(s[SAMP_ADDRESSW]) << 16 |
                 uint64_t(s[SAMP_MAGFILTER]) << 24 | uint64_t(s[SAMP_MINFILTER]) << 32 |
                 uint64_t(s[SAMP_MIPFILTER]) << 40 | uint64_t(s[SAMP_MAXANISOTROPY] & 0xFF) << 48;
    uint64_t b = uint64_t(s[SAMP_BORDERCOLOR]) | uint64_t(s[SAMP_MIPMAPLODBIAS]) << 32;
    // The compare flag sits in bit 31, clear of the 16 bits kept for the level, so a depth texture
    // and a colour texture with the same states get different samplers.
    uint32_t c = (s[SAMP_MAXMIPLEVEL] & 0xFFFF) | (compare ? 1u << 31 : 0);
    auto key = std::make_tuple(a, b, c);
    auto it = m.samplers.find(key);
    if (it != m.samplers.end()) return it->second;
    GLuint smp = 0;
    glCreateSamplers(1, &smp);
    glSamplerParameteri(smp, GL_TEXTURE_WRAP_S, GLint(AddressToGl(s[SAMP_ADDRESSU])));
    glSamplerParameteri(smp, GL_TEXTURE_WRAP_T, GLint(AddressToGl(s[SAMP_ADDRESSV])));
    glSamplerParameteri(smp, GL_TEXTURE_WRAP_R, GLint(AddressToGl(s[SAMP_ADDRESSW])));
    // Filter values at or above TEXF_LINEAR count as linear, since GL asks for anisotropy through
    // a separate parameter.
    bool magLinear = s[SAMP_MAGFILTER] >= TEXF_LINEAR, minLinear = s[SAMP_MINFILTER] >= TEXF_LINEAR;
    glSamplerParameteri(smp, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    // Without a mip filter the plain GL_NEAREST or GL_LINEAR stays, which makes GL sample the base
    // level only. Linear minification with point mips gives GL_LINEAR_MIPMAP_NEAREST.
    GLint minf = minLinear ? GL_LINEAR : GL_NEAREST;
    if (s[SAMP_MIPFILTER] == TEXF_POINT) minf = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (s[SAMP_MIPFILTER] >= TEXF_LINEAR) minf = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(smp, GL_TEXTURE_MIN_FILTER, minf);
    float border[4];
    ColorToFloats(s[SAMP_BORDERCOLOR], border);
    glSamplerParameterfv(smp, GL_TEXTURE_BORDER_COLOR, border);
    glSamplerParameterf(smp, GL_TEXTURE_LOD_BIAS, std::bit_cast<float>(s[SAMP_MIPMAPLODBIAS]));
    // The state names the most detailed level that may be used, which is GL's minimum LOD: a value
    // of 2 keeps levels 0 and 1 from being sampled.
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

// Returns a texture name that decodes sRGB on sampling, made on first use and kept with the
// texture. The view shares the texture's storage, so later uploads show through it. Formats
// without a case have no view and give back the plain texture.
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
    // glTextureView wants a name that has no target yet, so it comes from glGenTextures;
    // glCreateTextures would give it one and the call would fail.
    glGenTextures(1, &t->Gl().srgbView);
    // A cube map's six faces count as layers of the view, so it needs 6 where other targets take
    // 1.
    glTextureView(t->Gl().srgbView, t->Gl().target, t->Gl().gl, internal, 0, t->m_levels, 0, t->Gl().target == GL_TEXTURE_CUBE_MAP ? 6 : 1);
    FormatInfo fi;
    GetFormatInfo(t->m_format, &fi);
    // Swizzle belongs to the texture object, not to the shared storage, so the view has to be
    // given its own.
    glTextureParameteriv(t->Gl().srgbView, GL_TEXTURE_SWIZZLE_RGBA, fi.swizzle);
    return t->Gl().srgbView;
}

// Walks the dirty bits and rebinds only those units, stopping once none are left: with 0b101 it
// binds units 0 and 2 and ends. A unit without a texture is bound to 0, so the previous texture
// does not stay behind.
static void ApplySamplers(DeviceImpl& m) {
    for (uint32_t i = 0; i < kSamplerCount && m.samplersDirty; ++i) {
        if (!(m.samplersDirty & (1u << i))) continue;
        m.samplersDirty &= ~(1u << i);
        BaseTexture* t = m.state.textures[i];
        GLuint name = 0;
        bool compare = false;
        if (t) {
            name = m.state.samp[i][SAMP_SRGBTEXTURE] ? SrgbView(t) : t->Gl().gl;
            // Depth textures are sampled as a comparison against a reference; FMT_INTZ is the
            // exception and yields the stored depth.
            compare = IsDepthFormat(t->m_format) && t->m_format != FMT_INTZ;
        }
        glBindTextureUnit(i, name);
        glBindSampler(i, SamplerFor(m, m.state.samp[i], compare));
    }
}

static void ApplySystem(DeviceImpl& m) {
    const Viewport& vp = m.state.viewport;
    // The block starts zeroed and is uploaded whole, so fields not set below reach the shader as
    // zero and nothing is left from the previous upload.
    SystemBlock b{};
    // A viewport of zero size counts as 1, which keeps the divisions below finite.
    float w = float(std::max(1u, vp.width)), h = float(std::max(1u, vp.height));
    // Half a pixel right and down, so pixel centres lie on whole coordinates.
    b.posFixup[0] = 1.0f / w;
    // Clip space spans 2 units over the height, so 1/h is half a pixel: at h = 720 it is 1/720 of
    // a unit, where a whole pixel is 2/720. Down is negative y.
    b.posFixup[1] = -1.0f / h;
    b.viewport[0] = float(vp.x);
    b.viewport[1] = float(vp.y);
    b.viewport[2] = w;
    b.viewport[3] = h;
    const uint32_t* rs = m.state.rs;
    // Core GL has no fixed alpha test, so reference, function and switch travel in this block.
    // Only the low byte of the reference counts: 128 becomes about 0.502. The function goes as its
    // state number, not as a GL enum.
    b.alpha[0] = float(rs[RS_ALPHAREF] & 0xFF) / 255.0f;
    b.alpha[1] = float(rs[RS_ALPHAFUNC]);
    b.alpha[2] = rs[RS_SRGBWRITEENABLE] ? 1.0f : 0.0f;
    b.alpha[3] = rs[RS_ALPHATESTENABLE] ? 1.0f : 0.0f;
    b.misc[0] = rs[RS_CLIPPLANEENABLE];
    // The mark needs both the switch and a stencil reference whose low byte is exactly 1; stencil
    // testing itself need not be enabled.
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
    // An empty slot still adds a zero, so a target in slot 1 does not hash like the same target in
    // slot 0.
    for (const Surface* t : m.targets) h.Add(t ? uint32_t(t->m_desc.format) : 0u);
    h.Add(m.depth ? uint32_t(m.depth->m_desc.format) : 0u);
    // Under an occlusion query the rasteriser counts samples in other code.
    h.Add(m.activeQuery != nullptr);
    for (RenderState r : {RS_ZENABLE, RS_ZWRITEENABLE, RS_ZFUNC, RS_ALPHABLENDENABLE, RS_STENCILENABLE,
                          RS_CLIPPLANEENABLE, RS_COLORWRITEENABLE, RS_COLORWRITEENABLE1, RS_COLORWRITEENABLE2,
                          RS_COLORWRITEENABLE3})
        h.Add(rs[r]);
    // Blend factors count only while blending is on, as do the stencil states below for stencil.
    // Leftover values of a disabled feature would otherwise make the same draw look like a new
    // setup.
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
        // Textures bound to units the program does not sample are passed over. A mask of 0 leaves
        // out all of them, which is how PrepareDraw forms its key before the link.
        if (!(units & (1u << u)) || !t) continue;
        const uint32_t* samp = s.samp[u];
        h.Add(u);
        h.Add(t->GetType());
        h.Add(t->GetFormat());
        h.Add(t->GetLevelCount() > 1);
        // Three bits, one for each dimension that is a power of two: 256 x 100 x 1 gives 1 + 0 + 4
        // = 5. The sizes themselves are not hashed, so textures differing only in size can share a
        // setup.
        h.Add(PowerOfTwo(t->m_width) | PowerOfTwo(t->m_height) << 1 | PowerOfTwo(t->m_depth) << 2);
        for (SamplerState st : {SAMP_ADDRESSU, SAMP_ADDRESSV, SAMP_ADDRESSW, SAMP_MAGFILTER, SAMP_MINFILTER,
                                SAMP_MIPFILTER, SAMP_MAXANISOTROPY, SAMP_SRGBTEXTURE})
            h.Add(samp[st]);
        // Only whether there is a bias or a level limit counts, not how much.
        h.Add(samp[SAMP_MIPMAPLODBIAS] != 0);
        h.Add(samp[SAMP_MAXMIPLEVEL] != 0);
    }
    // The declaration may be null here, because PrepareDraw takes its sharing key before it checks
    // for one.
    if (const VertexDeclaration* d = s.decl) {
        for (const pm::VertexElement& e : d->m_elements)
            h.Add(uint64_t(e.stream) | uint64_t(e.offset) << 16 | uint64_t(e.type) << 32 | uint64_t(e.usage) << 40 |
                  uint64_t(e.usageIndex) << 48);
        // Of a stream's frequency only the instance flag enters; the divisor and the stride do
        // not, so changing them makes no new setup.
        for (uint32_t i = 0; i < kStreamCount; ++i)
            if (d->m_streamMask & (1u << i)) h.Add(s.streams[i].freq & STREAMSOURCE_INSTANCEDATA);
    }
    return h.h;
}

}  // namespace

uint32_t Device::DrawSetupCount() const { return uint32_t(m_impl->drawSetups.size()); }
// Counts setups first drawn outside a build slice, those the warm-up did not reach in time.
// DrawSetupCount also includes the ones drawn inside slices.
uint32_t Device::DemandSetupCount() const { return m_impl->demandSetups; }

namespace {

// One slice for the whole process, not one for each device. Nothing here locks it, so opening,
// drawing and reading the counts belong on one thread.
struct BUILD_SLICE {
    bool open = false;
    double seconds = 0;
    std::chrono::steady_clock::time_point firstBuilt;
    BuildSliceCounts counts;
} g_slice;

// This process's share of the draw setups, when other processes build the rest.
struct BUILD_SHARE {
    // The defaults mean a single share that this process owns, so PrepareDraw's sharing test is
    // skipped altogether.
    uint32_t shares = 1, count = 1;  // a bit for each share this process draws
} g_share;

// The time runs from the first build, not from the opening, and a slice that has built nothing
// cannot expire. So even a slice of 0 seconds lets one build through. With 0.005 seconds, a first
// build of 20 ms causes the second to be refused.
bool SliceExpired() {
    return g_slice.counts.built > 0 &&
           std::chrono::duration<double>(std::chrono::steady_clock::now() - g_slice.firstBuilt).count() >= g_slice.seconds;
}

}  // namespace

// Starting over also clears the counts of the slice before, so they have to be read before the
// next opening.
void OpenBuildSlice(double seconds) {
    g_slice = BUILD_SLICE{};
    g_slice.open = true;
    g_slice.seconds = seconds;
}

// The counts survive closing; only the expired flag reads false from then on.
void CloseBuildSlice() { g_slice.open = false; }

// Index 2 of 4 becomes the mask 0b0100. An index outside the count goes back to drawing
// everything.
void SetBuildShare(uint32_t index, uint32_t count) {
    if (index < count) SetBuildShares(1u << index, count);
    else g_share = BUILD_SHARE{};
}

// A count below 2 or above 32 restores the defaults, since the mask has 32 bits. Bits beyond the
// count are dropped: shares 0x13 with count 4 leave 0x3. Count 32 has its own case because
// shifting a 32-bit value by 32 is undefined.
void SetBuildShares(uint32_t shares, uint32_t count) {
    if (count < 2 || count > 32) g_share = BUILD_SHARE{};
    else g_share = BUILD_SHARE{shares & (count == 32 ? ~0u : (1u << count) - 1), count};
}

bool InBuildSlice() { return g_slice.open; }

// Asking has an effect: inside a slice each yes is counted as a build and each no as a deferral,
// so ask once for each thing to be built. Outside a slice the answer is yes and nothing is
// counted.
bool MayBuild() {
    if (!g_slice.open) return true;
    if (SliceExpired()) {
        ++g_slice.counts.deferred;
        return false;
    }
    // The clock starts as the first build is granted, before it runs, so that build's own time
    // uses up the slice.
    if (g_slice.counts.built++ == 0) g_slice.firstBuilt = std::chrono::steady_clock::now();
    return true;
}

BuildSliceCounts GetBuildSliceCounts() {
    BuildSliceCounts c = g_slice.counts;
    c.expired = g_slice.open && SliceExpired();
    return c;
}

// Brings GL up to date for one draw. kOk means go ahead, a failure means the call was wrong, and
// kFalse means draw nothing, which the draw methods report to their caller as success. The order
// matters: the program is settled first because the units it samples are part of the setup, and
// the setup is judged last, against everything the draw will use.
Result Device::PrepareDraw() {
    DeviceImpl& m = *m_impl;
    uint32_t units = 0xFFFFFFFFu, tail = 0;
    bool linking = false;
    // The device holds the pass weakly; this lock keeps its programs alive until the method
    // returns.
    const std::shared_ptr<PassPrograms> pass = m.pass.lock();
    if (pass) {
        // Alpha test and sRGB write select variants of the pass's program, so switching either
        // state can mean another link.
        tail = (m.state.rs[RS_ALPHATESTENABLE] ? kTailAlphaTest : 0u) |
               (m.state.rs[RS_SRGBWRITEENABLE] ? kTailSrgbWrite : 0u);
        // Whether another process builds this draw goes by names that are the
        // same in every process, and is known before its program is linked:
        // the links are shared out too. What the program samples is known
        // after its link only, so the textures do not count here.
        if (g_slice.open && g_share.count > 1) {
            uint64_t key = DrawSetup(m, 0, pass->Identity(tail));
            // The remainder below may depend on just the low bits, as it does with 4 shares, so
            // the high bits are folded into them first to spread draws over the shares.
            key ^= key >> 33;
            key *= 0xff51afd7ed558ccdull;
            key ^= key >> 33;
            // With 4 shares and a remainder of 2, bit 2 decides: a mask of 0b0100 draws here,
            // while 0b0011 leaves the draw to others.
            if (!(g_share.shares >> (key % g_share.count) & 1u)) {
                ++g_slice.counts.others;
                return kFalse;
            }
        }
        // A draw that is left for a later slice of the warm-up draws nothing;
        // one that links its program builds its setup in the same go.
        if (g_slice.open && !pass->HasProgram(tail)) {
            if (!MayBuild()) return kFalse;
            // Remembers that MayBuild has already said yes for this draw. Asking again for the
            // setup would count it twice, and could refuse it after its link was paid for.
            linking = true;
        }
        const GLuint program = pass->ProgramFor(tail);
        // A program that failed to link was reported once there.
        if (!program) return kFalse;
        units = pass->SamplerUnits();
        if (program != m.program) {
            m.program = program;
            glUseProgram(program);
        }
    } else if (m.programFromPass) {
        // The pass's effect is gone, and its programs with it.
        m.programFromPass = false;
        // GL may give a deleted program's name to a new one. A stale name kept here could then
        // match in the comparison above and skip glUseProgram.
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
    // Taken before BindTargets runs, because a change of targets has to reapply the render states
    // even when none of them changed.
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
    // This key uses the GL program name and the sampled units, so unlike the sharing key above it
    // holds within this process only.
    const uint64_t setup = DrawSetup(m, units, m.program);
    // In a warm-up slice only what the driver has not built yet draws.
    if (g_slice.open && (m.drawSetups.count(setup) || (!linking && !MayBuild()))) return kFalse;
    // Reached only by draws that go ahead, so a setup deferred in a slice stays unknown and gets
    // another chance in a later one.
    if (m.drawSetups.insert(setup).second && !g_slice.open) ++m.demandSetups;
    return kOk;
}

// Stream 0 carries the instance count in its low 30 bits beside the flag, so the flag with 100
// gives 100 instances. A count of 0 is raised to 1, and without the flag there is one instance.
static uint32_t InstanceCount(const DeviceState& s) {
    uint32_t f = s.streams[0].freq;
    return (f & STREAMSOURCE_INDEXEDDATA) ? std::max(1u, f & 0x3FFFFFFFu) : 1u;
}

// Attaches the streams the declaration reads to its vertex array, with the stream number as the
// binding index. The bindings live in that array and not in the device, so buffer, offset, stride
// and divisor are set anew for each draw. A needed stream without a buffer fails the draw.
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
        // Divisor 0 steps once a vertex and n steps once every n instances. Setting 0 explicitly
        // clears what an earlier instanced draw left in the array.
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
    // kFalse is a deliberate skip, so the caller sees kOk; only real failures are passed on.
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
    // A draw flagged as instanced with a count of 1 still needs its divisors, or its instance data
    // would advance with each vertex.
    if (!BindStreams(m.state, instances > 1 || (m.state.streams[0].freq & STREAMSOURCE_INDEXEDDATA))) return kInvalidCall;
    IndexBuffer* ib = m.state.indices;
    // The index buffer binding is also part of the vertex array, so it is set on the declaration's
    // array for each draw.
    glVertexArrayElementBuffer(m.state.decl->m_vao, ib->Gl().gl);
    uint32_t size = ib->m_format == FMT_INDEX32 ? 4 : 2;
    glDrawElementsInstancedBaseVertexBaseInstance(mode, GLsizei(count), size == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                                  reinterpret_cast<const void*>(uintptr_t(startIndex) * size),
                                                  GLsizei(instances), baseVertex, m.baseInstance);
    return kOk;
}

// Copies data into a streaming buffer and returns its offset there.
static uint32_t Stream(GLuint buffer, uint32_t& capacity, uint32_t& pos, const void* data, uint32_t size) {
    // Rounds up to a multiple of 16. With a capacity of 1024, position 1000 becomes 1008; 32 more
    // bytes would end at 1040, so the buffer is renewed and the data goes to offset 0.
    pos = (pos + 15) & ~15u;
    // Growing at least doubles the capacity, so slowly rising sizes do not reallocate on each
    // call. The old contents are not carried over, so an offset is good only for the draw it was
    // made for.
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
    // A skipped draw clears stream 0 as a real one does, so the state left behind does not depend
    // on whether the warm-up held the draw back.
    if (r == kFalse) {
        SetStreamSource(0, nullptr, 0, 0);
        return kOk;
    }
    // The size follows from the primitive count: 2 listed triangles with a stride of 20 copy 6 *
    // 20 = 120 bytes, which the caller's memory must hold.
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
    // The copy starts at vertex 0, not at minIndex, so the indices work unchanged: minIndex 4 with
    // 10 vertices uploads 14. Vertices and indices go to separate buffers, so streaming the second
    // cannot discard the first.
    uint32_t vat = Stream(m.streamVb, m.streamVbSize, m.streamVbPos, vertices, (minIndex + numVertices) * stride);
    uint32_t iat = Stream(m.streamIb, m.streamIbSize, m.streamIbPos, indices, count * isize);
    glVertexArrayVertexBuffer(m.state.decl->m_vao, 0, m.streamVb, vat, GLsizei(stride));
    glVertexArrayBindingDivisor(m.state.decl->m_vao, 0, 0);
    glVertexArrayElementBuffer(m.state.decl->m_vao, m.streamIb);
    // With an element buffer attached, the pointer argument is a byte offset into it. Stream's
    // rounding to 16 keeps it aligned for both index sizes.
    glDrawElements(mode, GLsizei(count), isize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                   reinterpret_cast<const void*>(uintptr_t(iat)));
    SetStreamSource(0, nullptr, 0, 0);
    SetIndices(nullptr);
    return kOk;
}

}  // namespace pg
