// The device: creation and reset, its resources and render targets.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "platform/gfx/device_internal.h"

namespace pg {

namespace {

// Any program, for draws of no vertices (into an empty framebuffer of 1x1).
GLuint SettleProgram() {
    static const char* const kSources[2] = {"#version 450 core\nvoid main() { gl_Position = vec4(0.0); }\n",
                                            "#version 450 core\nout vec4 c;\nvoid main() { c = vec4(0.0); }\n"};
    const GLenum stages[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    GLuint program = glCreateProgram();
    for (int i = 0; i < 2; ++i) {
        GLuint sh = glCreateShader(stages[i]);
        glShaderSource(sh, 1, &kSources[i], nullptr);
        glCompileShader(sh);
        glAttachShader(program, sh);
        // An attached shader is only flagged for deletion, so the program keeps it until the
        // program itself is deleted, and no shader name has to be stored.
        glDeleteShader(sh);
    }
    glLinkProgram(program);
    return program;
}

// Puts one surface on one attachment point of a framebuffer object. The order of the tests
// matters: a surface that is a texture level takes its GL name from m_owner and not from its own
// Gl(), so m_owner is tested before the surface's own target.
void AttachSurface(GLuint fbo, GLenum attachment, Surface* s) {
    // A null surface and an FMT_NULL one both detach what was there. Skipping the call instead
    // would leave the image of an earlier use attached.
    if (!s || s->m_desc.format == FMT_NULL) {
        glNamedFramebufferTexture(fbo, attachment, 0, 0);
        return;
    }
    if (s->m_owner) {
        // The plain call would attach all six faces of a cube as one layered image, so the face is
        // picked as a layer.
        if (s->m_owner->GetType() == RTYPE_CUBETEXTURE)
            glNamedFramebufferTextureLayer(fbo, attachment, s->m_owner->Gl().gl, GLint(s->m_level), GLint(s->m_face));
        else
            glNamedFramebufferTexture(fbo, attachment, s->m_owner->Gl().gl, GLint(s->m_level));
    } else if (s->Gl().glTarget == GL_RENDERBUFFER) {
        glNamedFramebufferRenderbuffer(fbo, attachment, GL_RENDERBUFFER, s->Gl().gl);
    } else {
        glNamedFramebufferTexture(fbo, attachment, s->Gl().gl, 0);
    }
}

// Formats with stencil bits go to the combined point and others to depth alone. BindTargets,
// FramebufferFor and Reset all rely on this choice, and Clear and StretchRect test for the same
// two formats when they deal with stencil.
GLenum DepthAttachment(Format f) {
    return (f == FMT_D24S8 || f == FMT_INTZ) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
}

// Makes a Surface that stands for an image of the back buffer's framebuffer. It comes back with
// one reference, which the caller must release once it has stored its own.
Surface* WrapAttachment(Device* d, GLuint fbo, GLenum attachment, Format format, uint32_t w, uint32_t h) {
    Surface* s = new Surface(d);
    s->m_backBuffer = true;
    s->m_desc.format = format;
    s->m_desc.usage = IsDepthFormat(format) ? USAGE_DEPTHSTENCIL : USAGE_RENDERTARGET;
    s->m_desc.width = w;
    s->m_desc.height = h;
    // Framebuffer 0 has no object names to ask for, so its surface carries only a description;
    // UsesBackBufferOnly and FramebufferFor handle that case by binding or returning framebuffer 0
    // itself.
    if (fbo) {
        GLint type = GL_NONE, name = 0;
        glGetNamedFramebufferAttachmentParameteriv(fbo, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        if (type != GL_NONE)
            glGetNamedFramebufferAttachmentParameteriv(fbo, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
        // The name is borrowed from the framebuffer, so ownsGl is not set here as
        // MakeSurfaceTexture does for textures it creates.
        s->Gl().gl = GLuint(name);
        s->Gl().glTarget = type == GL_RENDERBUFFER ? GL_RENDERBUFFER : GL_TEXTURE_2D;
    }
    return s;
}

}  // namespace

// ---- device

Result CreateDevice(const DeviceParams& params, Device** out) {
    if (!out) return kInvalidCall;
    *out = nullptr;
    // epoxy gives the version as ten times the major number plus the minor, so 4.3 arrives as 43
    // and is refused. The test comes before the constructor runs, because that already calls
    // functions such as glCreateBuffers that entered core in 4.5.
    if (epoxy_gl_version() < 45) {
        Report("Graphics: OpenGL 4.5 is needed, the current context has %d.%d", epoxy_gl_version() / 10,
               epoxy_gl_version() % 10);
        return kNotAvailable;
    }
    Device* d = new Device;
    // The constructor makes only objects that do not depend on the size; Reset supplies the back
    // buffer and targets. When it refuses the parameters, releasing the sole reference deletes the
    // device and the caller's pointer stays null.
    Result r = d->Reset(params);
    if (Failed(r)) {
        d->Release();
        return r;
    }
    *out = d;
    return kOk;
}

// Sets the GL state that holds for the device's whole life and makes its helper objects. The GL
// context must be current here, and again when the destructor deletes them.
Device::Device() : m_impl(new DeviceImpl) {
    DeviceImpl& m = *m_impl;
    SetDefaultStates(m.state);
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glFrontFace(GL_CW);  // clockwise on screen is the front
    glEnable(GL_PROGRAM_POINT_SIZE);
    // Rows of pixels are transferred without padding. With GL's default alignment of 4, a row of
    // three 2-byte pixels would take 8 bytes instead of 6 and no longer match tightly packed
    // memory.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glVertexAttrib4f(ATTR_COLOR0, 1, 1, 1, 1);  // a missing diffuse colour is white
    glVertexAttrib4f(ATTR_COLOR1, 0, 0, 0, 0);
    glCreateFramebuffers(1, &m.fbo);
    glCreateFramebuffers(1, &m.readFbo);
    glCreateFramebuffers(1, &m.drawFbo);
    glCreateBuffers(1, &m.systemUbo);
    glNamedBufferData(m.systemUbo, sizeof(SystemBlock), nullptr, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, kSystemBinding, m.systemUbo);
    // The stream buffers start at 4 MiB for vertices and 1 MiB for indices. The vertex one needs
    // its storage before the first declaration is created, because SettleVertexArray binds it to
    // arrays.
    glCreateBuffers(1, &m.streamVb);
    glCreateBuffers(1, &m.streamIb);
    m.streamVbSize = 1u << 22;
    m.streamIbSize = 1u << 20;
    glNamedBufferData(m.streamVb, m.streamVbSize, nullptr, GL_STREAM_DRAW);
    glNamedBufferData(m.streamIb, m.streamIbSize, nullptr, GL_STREAM_DRAW);
    m.settleProgram = SettleProgram();
    glCreateFramebuffers(1, &m.settleFbo);
    // A framebuffer without attachments is complete only when its default width and height are
    // above zero; without these two calls the settling draws would raise an error.
    glNamedFramebufferParameteri(m.settleFbo, GL_FRAMEBUFFER_DEFAULT_WIDTH, 1);
    glNamedFramebufferParameteri(m.settleFbo, GL_FRAMEBUFFER_DEFAULT_HEIGHT, 1);
    // Anisotropic filtering became core in 4.6; before that the extension has to be present.
    m.anisotropy = epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") || epoxy_gl_version() >= 46;
    // A software rasteriser's anisotropic filter walks the whole footprint at
    // grazing angles: ground seen from a driver's eye took seconds a draw.
    // The sampler states keep the level asked for; only GL never sees it.
    if (m.anisotropy && IsSoftwareRasterizer(RendererName())) {
        m.anisotropy = false;
        Report("Graphics: anisotropic filtering left off on the software rasteriser (%s)", RendererName().c_str());
    }
}

Device::~Device() {
    DeviceImpl& m = *m_impl;
    // A running query is ended first: Issue reads the device's activeQuery through Impl(), so it
    // has to run while m_impl still exists.
    if (m.activeQuery) m.activeQuery->Issue(ISSUE_END);
    // From here references are dropped before GL objects are deleted, and m_impl goes last because
    // the lines before it use m, which refers to it.
    m.state.ReleaseAll();
    for (auto& t : m.targets) AssignRef<Surface>(t, nullptr);
    AssignRef<Surface>(m.depth, nullptr);
    AssignRef<Surface>(m.backBuffer, nullptr);
    AssignRef<Surface>(m.backDepth, nullptr);
    // A recording that was begun and not ended still belongs to the device, so its reference is
    // given up here.
    if (m.recording) m.recording->Release();
    for (auto& d : m.fvfDecls) d.second->Release();
    for (auto& s : m.samplers) glDeleteSamplers(1, &s.second);
    GLuint fbos[] = {m.fbo, m.readFbo, m.drawFbo, m.settleFbo};
    glDeleteFramebuffers(4, fbos);
    GLuint bufs[] = {m.systemUbo, m.streamVb, m.streamIb};
    glDeleteBuffers(3, bufs);
    glDeleteProgram(m.settleProgram);
    delete m_impl;
}

uint32_t Device::Release() {
    // The count is copied to a local because m_refs no longer exists once the device has deleted
    // itself.
    uint32_t left = --m_refs;
    if (left == 0) delete this;
    return left;
}

DeviceState& Device::State() { return m_impl->state; }
const DeviceParams& Device::GetParams() const { return m_impl->params; }

// Rebuilds the back buffer surfaces and returns targets, viewport and scissor to cover it.
// CreateDevice runs it once for the first setup. Textures, buffers and the other render states are
// not touched.
Result Device::Reset(const DeviceParams& params) {
    DeviceImpl& m = *m_impl;
    // A zero size is refused before anything is changed, so after this failure the device goes on
    // with its former parameters and targets.
    if (params.width == 0 || params.height == 0) return kInvalidCall;
    m.params = params;
    Surface* back = WrapAttachment(this, params.backBufferFramebuffer, GL_COLOR_ATTACHMENT0,
                                   params.backBufferFormat, params.width, params.height);
    // AssignRef stores a reference for the device, and the one from WrapAttachment is then
    // released. Someone still holding the former back buffer keeps that Surface alive.
    AssignRef(m.backBuffer, back);
    back->Release();
    // Cleared first, so that a reset to FMT_UNKNOWN leaves no depth surface from the earlier
    // parameters.
    AssignRef<Surface>(m.backDepth, nullptr);
    if (params.depthStencilFormat != FMT_UNKNOWN) {
        Surface* depth = WrapAttachment(this, params.backBufferFramebuffer,
                                        DepthAttachment(params.depthStencilFormat), params.depthStencilFormat,
                                        params.width, params.height);
        AssignRef(m.backDepth, depth);
        depth->Release();
    }
    // Targets set before the reset may be of the old size or be the old back buffer, so all are
    // dropped and only slot 0 is filled again.
    for (auto& t : m.targets) AssignRef<Surface>(t, nullptr);
    AssignRef(m.targets[0], m.backBuffer);
    AssignRef(m.depth, m.backDepth);
    // The depth test starts on only if there is a depth surface to test against.
    m.state.rs[RS_ZENABLE] = m.backDepth ? 1 : 0;
    Viewport vp;
    vp.width = params.width;
    vp.height = params.height;
    m.state.viewport = vp;
    m.state.scissor = {0, 0, int32_t(params.width), int32_t(params.height)};
    // BindTargets returns at once unless targetsDirty is set, so without this the former
    // framebuffer would stay bound.
    m.targetsDirty = m.renderStatesDirty = m.systemDirty = true;
    m.samplersDirty = 0xFFFF;
    return kOk;
}

// ---- resource creation

static Result MakeTexture(BaseTexture* t, GLenum target, uint32_t w, uint32_t h, uint32_t d, uint32_t levels,
                          uint32_t usage, Format format, Pool pool) {
    FormatInfo fi;
    if (!GetFormatInfo(format, &fi)) {
        Report("Graphics: texture format %u is not supported", unsigned(format));
        return kInvalidCall;
    }
    if (w == 0 || h == 0 || d == 0) return kInvalidCall;
    if (target == GL_TEXTURE_3D && fi.compressed) {
        Report("Graphics: GL has no DXT volume textures");
        return kNotAvailable;
    }
    uint32_t full = 1;
    // Counts the levels down to 1x1 from the largest side. For 256x64 the loop halves 256 eight
    // times, which gives 9 levels. Depth counts only for volumes. A request for 0 levels, or for
    // more than the chain has, gets the full chain.
    for (uint32_t m = std::max(w, std::max(h, target == GL_TEXTURE_3D ? d : 1u)); m > 1; m >>= 1) ++full;
    if (levels == 0 || levels > full) levels = full;
    t->Gl().target = target;
    t->m_width = w;
    t->m_height = h;
    t->m_depth = target == GL_TEXTURE_3D ? d : 1;
    t->m_levels = levels;
    t->m_format = format;
    t->m_usage = usage;
    t->m_pool = pool;
    // FMT_NULL textures keep their size and format but get no GL storage; AttachSurface treats
    // their surfaces as nothing attached.
    if (format == FMT_NULL) return kOk;
    // Errors left by earlier calls are drained, so that the check further down reports only what
    // this creation caused.
    while (glGetError() != GL_NO_ERROR) {
    }
    glCreateTextures(target, 1, &t->Gl().gl);
    if (target == GL_TEXTURE_3D)
        glTextureStorage3D(t->Gl().gl, GLsizei(levels), fi.internal, GLsizei(w), GLsizei(h), GLsizei(d));
    else
        glTextureStorage2D(t->Gl().gl, GLsizei(levels), fi.internal, GLsizei(w), GLsizei(h));
    // The format table's swizzle puts the stored channels where shaders expect them. Depth formats
    // keep GL's default.
    if (!fi.depth) glTextureParameteriv(t->Gl().gl, GL_TEXTURE_SWIZZLE_RGBA, fi.swizzle);
    glTextureParameteri(t->Gl().gl, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
    if (glGetError() != GL_NO_ERROR) {
        Report("Graphics: could not create a %ux%ux%u texture of format %u", w, h, d, unsigned(format));
        return kOutOfMemory;
    }
    return kOk;
}

template <class T>
static Result Finish(T* t, Result r, T** out) {
    // The new object holds one reference. On success that reference passes to the caller; on
    // failure it is released here, which deletes the object, and *out is left unwritten.
    if (Failed(r)) {
        t->Release();
        return r;
    }
    *out = t;
    return kOk;
}

Result Device::CreateTexture(uint32_t w, uint32_t h, uint32_t levels, uint32_t usage, Format format, Pool pool,
                             Texture** out) {
    if (!out) return kInvalidCall;
    Texture* t = new Texture(this);
    return Finish(t, MakeTexture(t, GL_TEXTURE_2D, w, h, 1, levels, usage, format, pool), out);
}

Result Device::CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format, Pool pool,
                                 CubeTexture** out) {
    if (!out) return kInvalidCall;
    CubeTexture* t = new CubeTexture(this);
    return Finish(t, MakeTexture(t, GL_TEXTURE_CUBE_MAP, edge, edge, 1, levels, usage, format, pool), out);
}

Result Device::CreateVolumeTexture(uint32_t w, uint32_t h, uint32_t d, uint32_t levels, uint32_t usage,
                                   Format format, Pool pool, VolumeTexture** out) {
    if (!out) return kInvalidCall;
    VolumeTexture* t = new VolumeTexture(this);
    return Finish(t, MakeTexture(t, GL_TEXTURE_3D, w, h, d, levels, usage, format, pool), out);
}

// The counterpart of MakeTexture for surfaces that stand alone: one level, 2-D only, with the
// surface itself holding the GL name. Finish disposes of the surface when this fails.
static Result MakeSurfaceTexture(Surface* s, uint32_t w, uint32_t h, Format format, uint32_t usage) {
    FormatInfo fi;
    if (!GetFormatInfo(format, &fi) || w == 0 || h == 0) return kInvalidCall;
    s->m_desc.format = format;
    s->m_desc.usage = usage;
    s->m_desc.width = w;
    s->m_desc.height = h;
    if (format == FMT_NULL) return kOk;
    while (glGetError() != GL_NO_ERROR) {
    }
    glCreateTextures(GL_TEXTURE_2D, 1, &s->Gl().gl);
    glTextureStorage2D(s->Gl().gl, 1, fi.internal, GLsizei(w), GLsizei(h));
    s->Gl().glTarget = GL_TEXTURE_2D;
    // Set before the error check, so that the texture is already marked as the surface's own if
    // Finish has to release it.
    s->Gl().ownsGl = true;
    return glGetError() == GL_NO_ERROR ? kOk : kOutOfMemory;
}

Result Device::CreateRenderTarget(uint32_t w, uint32_t h, Format format, Surface** out) {
    if (!out || IsDepthFormat(format) || IsCompressed(format)) return kInvalidCall;
    Surface* s = new Surface(this);
    return Finish(s, MakeSurfaceTexture(s, w, h, format, USAGE_RENDERTARGET), out);
}

Result Device::CreateDepthStencilSurface(uint32_t w, uint32_t h, Format format, Surface** out) {
    if (!out || !IsDepthFormat(format)) return kInvalidCall;
    Surface* s = new Surface(this);
    return Finish(s, MakeSurfaceTexture(s, w, h, format, USAGE_DEPTHSTENCIL), out);
}

Result Device::CreateOffscreenPlainSurface(uint32_t w, uint32_t h, Format format, Pool pool, Surface** out) {
    if (!out || w == 0 || h == 0 || FormatBytes(format) == 0) return kInvalidCall;
    // These surfaces live in CPU memory only and get no GL object, so the two memory pools are the
    // only ones accepted. GetRenderTargetData recognises a usable destination by its non-empty
    // m_memory.
    if (pool != POOL_SYSTEMMEM && pool != POOL_SCRATCH) return kInvalidCall;
    Surface* s = new Surface(this);
    s->m_desc.format = format;
    s->m_desc.pool = pool;
    s->m_desc.width = w;
    s->m_desc.height = h;
    s->m_memory.resize(LevelSize(format, w, h));
    *out = s;
    return kOk;
}

Result Device::CreateVertexBuffer(uint32_t length, uint32_t usage, Pool pool, VertexBuffer** out) {
    if (!out || length == 0) return kInvalidCall;
    VertexBuffer* b = new VertexBuffer(this);
    b->m_size = length;
    b->m_usage = usage;
    glCreateBuffers(1, &b->Gl().gl);
    // Storage is allocated without data, so the contents are undefined until written.
    // USAGE_DYNAMIC changes only the hint given to the driver.
    glNamedBufferData(b->Gl().gl, length, nullptr, (usage & USAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    *out = b;
    return kOk;
}

Result Device::CreateIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool pool, IndexBuffer** out) {
    if (!out || length == 0 || (format != FMT_INDEX16 && format != FMT_INDEX32)) return kInvalidCall;
    IndexBuffer* b = new IndexBuffer(this);
    b->m_size = length;
    b->m_usage = usage;
    b->m_format = format;
    glCreateBuffers(1, &b->Gl().gl);
    glNamedBufferData(b->Gl().gl, length, nullptr, (usage & USAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    *out = b;
    return kOk;
}

// More changes than the driver takes before it switches an array's layout (4).
constexpr uint32_t kSettlingChanges = 8;

// The driver lays a vertex array's streams out one way (streams merged)
// over its first few changes and another (a buffer of its own for each
// attribute) once it has changed more often, and builds its vertex code anew
// for the second. Play rebinds every array each frame, so a warm-up that drew
// an array only a few times built code play never uses. Each array is
// changed that often here, before its first draw: draws of no vertices, which
// the driver takes as changes of the array without drawing or building.
static void SettleVertexArray(DeviceImpl& m, const VertexDeclaration& d) {
    // An array that reads no stream has no binding to change.
    if (!d.m_streamMask) return;
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    // The settling draws go to the empty framebuffer, so they do not depend on whether the targets
    // of the moment are complete. The binding read just above is put back afterwards.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m.settleFbo);
    glBindVertexArray(d.m_vao);
    glUseProgram(m.settleProgram);
    for (uint32_t change = 0; change < kSettlingChanges; ++change) {
        // The offset alternates between 0 and 16 from one pass to the next, so each pass really
        // alters the bindings; setting the same values again could be taken as no change.
        for (GLuint i = 0; i < kStreamCount; ++i)
            if (d.m_streamMask & (1u << i)) glVertexArrayVertexBuffer(d.m_vao, i, m.streamVb, (change & 1) * 16, 16);
        // A draw of zero vertices still makes the driver look at the array's new bindings.
        glDrawArrays(GL_POINTS, 0, 0);
    }
    // Back to the program the device has on record, since code that compares against m.program
    // would otherwise be misled.
    glUseProgram(m.program);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(framebuffer));
    // The buffer is unbound again, so a finished declaration does not hold on to the stream
    // buffer.
    for (GLuint i = 0; i < kStreamCount; ++i)
        if (d.m_streamMask & (1u << i)) glVertexArrayVertexBuffer(d.m_vao, i, 0, 0, 16);
}

// Turns a terminated list of elements into a vertex array holding formats only. Buffers and
// strides come later through the binding points, so one declaration serves many vertex buffers.
Result Device::CreateVertexDeclaration(const pm::VertexElement* elements, VertexDeclaration** out) {
    if (!out || !elements) return kInvalidCall;
    VertexDeclaration* d = new VertexDeclaration(this);
    glCreateVertexArrays(1, &d->m_vao);
    for (const pm::VertexElement* e = elements;; ++e) {
        // The element is stored before the end test, so m_elements includes the terminator. The
        // end test in turn precedes the stream check, so the terminator's stream number is not
        // judged.
        d->m_elements.push_back(*e);
        if (pm::IsDeclEnd(*e)) break;
        // Streams out of range must be stopped before the shift that builds m_streamMask. The
        // release deletes the half-built declaration.
        if (e->stream >= kStreamCount) {
            d->Release();
            return kInvalidCall;
        }
        int loc = AttributeLocationOf(*e);
        // An element that feeds no attribute stays in m_elements but takes no part in the array.
        if (loc < 0) continue;
        GLuint l = GLuint(loc);
        glEnableVertexArrayAttrib(d->m_vao, l);
        switch (e->type) {
        case pm::DECLTYPE_FLOAT1:
        case pm::DECLTYPE_FLOAT2:
        case pm::DECLTYPE_FLOAT3:
        case pm::DECLTYPE_FLOAT4:
            // The component count comes from the enumerators' distance, which needs FLOAT1 to
            // FLOAT4 to be consecutive: FLOAT3 is 2 above FLOAT1 and gives 3.
            glVertexArrayAttribFormat(d->m_vao, l, e->type - pm::DECLTYPE_FLOAT1 + 1, GL_FLOAT, GL_FALSE, e->offset);
            break;
        // GL accepts GL_BGRA as a size only for normalized data, so a colour byte of 255 reaches
        // the shader as 1.0.
        case pm::DECLTYPE_COLOR: glVertexArrayAttribFormat(d->m_vao, l, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, e->offset); break;
        // Not normalized, so a byte of 255 arrives as 255.0, which suits indices; the UBYTE4N case
        // below gives 1.0 for the same byte.
        case pm::DECLTYPE_UBYTE4: glVertexArrayAttribFormat(d->m_vao, l, 4, GL_UNSIGNED_BYTE, GL_FALSE, e->offset); break;
        case pm::DECLTYPE_UBYTE4N: glVertexArrayAttribFormat(d->m_vao, l, 4, GL_UNSIGNED_BYTE, GL_TRUE, e->offset); break;
        case pm::DECLTYPE_SHORT2: glVertexArrayAttribFormat(d->m_vao, l, 2, GL_SHORT, GL_FALSE, e->offset); break;
        case pm::DECLTYPE_SHORT4: glVertexArrayAttribFormat(d->m_vao, l, 4, GL_SHORT, GL_FALSE, e->offset); break;
        case pm::DECLTYPE_SHORT2N: glVertexArrayAttribFormat(d->m_vao, l, 2, GL_SHORT, GL_TRUE, e->offset); break;
        case pm::DECLTYPE_SHORT4N: glVertexArrayAttribFormat(d->m_vao, l, 4, GL_SHORT, GL_TRUE, e->offset); break;
        case pm::DECLTYPE_USHORT2N: glVertexArrayAttribFormat(d->m_vao, l, 2, GL_UNSIGNED_SHORT, GL_TRUE, e->offset); break;
        case pm::DECLTYPE_USHORT4N: glVertexArrayAttribFormat(d->m_vao, l, 4, GL_UNSIGNED_SHORT, GL_TRUE, e->offset); break;
        // Packed 10-10-10-2 types have to be declared with four components, even where only three
        // are of interest. This one is unsigned and arrives unscaled, up to 1023.0; DEC3N is
        // signed and scaled to -1..1.
        case pm::DECLTYPE_UDEC3: glVertexArrayAttribFormat(d->m_vao, l, 4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE, e->offset); break;
        case pm::DECLTYPE_DEC3N: glVertexArrayAttribFormat(d->m_vao, l, 4, GL_INT_2_10_10_10_REV, GL_TRUE, e->offset); break;
        case pm::DECLTYPE_FLOAT16_2: glVertexArrayAttribFormat(d->m_vao, l, 2, GL_HALF_FLOAT, GL_FALSE, e->offset); break;
        case pm::DECLTYPE_FLOAT16_4: glVertexArrayAttribFormat(d->m_vao, l, 4, GL_HALF_FLOAT, GL_FALSE, e->offset); break;
        // The continue belongs to the for loop: an unknown type skips the binding and the mask
        // below, so it does not make its stream count as used.
        default: glDisableVertexArrayAttrib(d->m_vao, l); continue;
        }
        // Binding points are numbered like streams, so attributes of one stream share one buffer
        // binding. With elements in streams 0 and 2 the mask becomes 1 + 4 = 5.
        glVertexArrayAttribBinding(d->m_vao, l, e->stream);
        d->m_streamMask |= 1u << e->stream;
    }
    // Needs the finished m_streamMask, so it comes after the loop.
    SettleVertexArray(*m_impl, *d);
    *out = d;
    return kOk;
}

Result Device::CreateQuery(QueryType type, Query** out) {
    if (!out) return kInvalidCall;
    if (type != QUERY_OCCLUSION && type != QUERY_EVENT) return kNotAvailable;
    Query* q = new Query(this, type);
    // Event queries get no object here; Issue makes a fresh fence for each end.
    if (type == QUERY_OCCLUSION) glCreateQueries(GL_SAMPLES_PASSED, 1, &q->Gl().gl);
    *out = q;
    return kOk;
}

Result Query::Issue(uint32_t flags) {
    DeviceImpl& m = *m_device->Impl();
    if (m_type == QUERY_EVENT) {
        // An event has only an end, so a begin alone does nothing. A fence from an earlier issue
        // is deleted before it is replaced.
        if (flags & ISSUE_END) {
            if (Gl().fence) glDeleteSync(Gl().fence);
            Gl().fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            m_issued = true;
        }
        return kOk;
    }
    // Beginning a query that is already running ends it and starts its count anew. If another
    // query is running, that one is ended through its own Issue, so it is marked as issued and its
    // owner can still fetch the count.
    if (flags & ISSUE_BEGIN) {
        if (m_active) glEndQuery(GL_SAMPLES_PASSED);
        // Only one samples-passed query may run: an open one ends here.
        else if (m.activeQuery)
            m.activeQuery->Issue(ISSUE_END);
        glBeginQuery(GL_SAMPLES_PASSED, Gl().gl);
        m_active = true;
        m_issued = false;
        m.activeQuery = this;
    } else if (flags & ISSUE_END) {
        // Ending a query that is not running does nothing. This covers one that was already ended
        // because another began.
        if (!m_active) return kOk;
        glEndQuery(GL_SAMPLES_PASSED);
        m_active = false;
        m_issued = true;
        if (m.activeQuery == this) m.activeQuery = nullptr;
    }
    return kOk;
}

Result Query::GetData(void* data, uint32_t size, uint32_t flags) {
    // A query still running answers "not yet"; one that was never issued is a misuse.
    if (!m_issued) return m_active ? kFalse : kInvalidCall;
    if (m_type == QUERY_EVENT) {
        // The timeout is 0, so this polls and does not wait. The flush bit matters to callers that
        // loop: a fence still sitting in an unflushed command queue might never signal.
        GLenum r = glClientWaitSync(Gl().fence, (flags & GETDATA_FLUSH) ? GL_SYNC_FLUSH_COMMANDS_BIT : 0, 0);
        bool done = r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED;
        if (done && data && size >= 4) *static_cast<uint32_t*>(data) = 1;
        return done ? kOk : kFalse;
    }
    GLuint available = 0;
    glGetQueryObjectuiv(Gl().gl, GL_QUERY_RESULT_AVAILABLE, &available);
    // Asking for the result before it is available would block until the GPU catches up, so
    // availability is checked first.
    if (!available) {
        if (flags & GETDATA_FLUSH) glFlush();
        return kFalse;
    }
    GLuint count = 0;
    glGetQueryObjectuiv(Gl().gl, GL_QUERY_RESULT, &count);
    // Callers may pass null or a size below 4 just to learn whether the result is ready.
    if (data && size >= 4) *static_cast<uint32_t*>(data) = count;
    return kOk;
}

Result Device::CreateStateBlock(StateBlockType type, StateBlock** out) {
    if (!out || type < SBT_ALL || type > SBT_VERTEXSTATE) return kInvalidCall;
    StateBlock* b = new StateBlock(this);
    // The mask decides what the block covers, so it is set before Capture fills in the values.
    b->m_state->SetAllMasks(type);
    b->Capture();
    *out = b;
    return kOk;
}

Result Device::BeginStateBlock() {
    // One recording at a time; a second begin fails and leaves the first running.
    if (m_impl->recording) return kInvalidCall;
    m_impl->recording = new StateBlock(this);
    return kOk;
}

Result Device::EndStateBlock(StateBlock** out) {
    // With a null out the recording stays open, so the call can be repeated. On success the
    // device's reference passes to the caller without an AddRef.
    if (!m_impl->recording || !out) return kInvalidCall;
    *out = m_impl->recording;
    m_impl->recording = nullptr;
    return kOk;
}

// ---- targets

Result Device::GetBackBuffer(Surface** out) {
    if (!out) return kInvalidCall;
    // The caller gets a reference of its own and must release it, as with the other getters of
    // surfaces here.
    m_impl->backBuffer->AddRef();
    *out = m_impl->backBuffer;
    return kOk;
}

Result Device::SetRenderTarget(uint32_t index, Surface* s) {
    DeviceImpl& m = *m_impl;
    // Slot 0 can be replaced but not emptied; the higher slots accept null to switch a target off.
    if (index >= kMaxRenderTargets || (index == 0 && !s)) return kInvalidCall;
    if (s && !(s->m_desc.usage & USAGE_RENDERTARGET)) return kInvalidCall;
    AssignRef(m.targets[index], s);
    if (index == 0) {
        // A new first target resets the viewport and scissor to its size.
        Viewport vp;
        vp.width = s->m_desc.width;
        vp.height = s->m_desc.height;
        m.state.viewport = vp;
        m.state.scissor = {0, 0, int32_t(vp.width), int32_t(vp.height)};
        m.systemDirty = m.renderStatesDirty = true;
    }
    m.targetsDirty = true;
    return kOk;
}

Result Device::GetRenderTarget(uint32_t index, Surface** out) {
    if (index >= kMaxRenderTargets || !out) return kInvalidCall;
    *out = m_impl->targets[index];
    // An empty slot gives kNotFound, with *out already set to null.
    if (!*out) return kNotFound;
    (*out)->AddRef();
    return kOk;
}

Result Device::SetDepthStencilSurface(Surface* s) {
    if (s && !IsDepthFormat(s->m_desc.format)) return kInvalidCall;
    AssignRef(m_impl->depth, s);
    m_impl->targetsDirty = m_impl->renderStatesDirty = true;
    return kOk;
}

Result Device::GetDepthStencilSurface(Surface** out) {
    if (!out) return kInvalidCall;
    *out = m_impl->depth;
    if (!*out) return kNotFound;
    (*out)->AddRef();
    return kOk;
}

static bool UsesBackBufferOnly(const DeviceImpl& m) {
    // True when drawing can go straight to the framebuffer given in DeviceParams. Having no depth
    // surface set also qualifies, which is why Clear tests m.depth on its own before it touches
    // depth or stencil.
    if (m.targets[0] != m.backBuffer) return false;
    for (uint32_t i = 1; i < kMaxRenderTargets; ++i)
        if (m.targets[i]) return false;
    return !m.depth || m.depth == m.backDepth;
}

// Brings the GL framebuffer binding in line with the chosen targets, only when they have changed.
// Both paths record the result in m.boundFbo, which Clear compares and GetRenderTargetData uses to
// restore the binding.
void BindTargets(DeviceImpl& m) {
    if (!m.targetsDirty) return;
    m.targetsDirty = false;
    if (UsesBackBufferOnly(m)) {
        m.boundFbo = m.params.backBufferFramebuffer;
        glBindFramebuffer(GL_FRAMEBUFFER, m.boundFbo);
        return;
    }
    // GL offers no way to attach images of framebuffer 0 to a framebuffer object, so this
    // combination is reported.
    if (m.params.backBufferFramebuffer == 0 && (m.targets[0] == m.backBuffer || m.depth == m.backDepth))
        Report("Graphics: the default framebuffer cannot be mixed with other targets");
    GLenum buffers[kMaxRenderTargets];
    for (uint32_t i = 0; i < kMaxRenderTargets; ++i) {
        Surface* s = m.targets[i];
        AttachSurface(m.fbo, GL_COLOR_ATTACHMENT0 + i, s);
        // Slot i maps to attachment i even across gaps, so shader output i reaches target i. With
        // targets 0 and 2 set, the list starts with attachment 0, none, attachment 2.
        buffers[i] = (s && s->m_desc.format != FMT_NULL) ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
    }
    // Both depth and stencil are detached first: a depth-only format fills just the depth point,
    // and the stencil of an earlier surface would otherwise stay attached beside it.
    glNamedFramebufferTexture(m.fbo, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
    if (m.depth) AttachSurface(m.fbo, DepthAttachment(m.depth->m_desc.format), m.depth);
    glNamedFramebufferDrawBuffers(m.fbo, kMaxRenderTargets, buffers);
    m.boundFbo = m.fbo;
    glBindFramebuffer(GL_FRAMEBUFFER, m.fbo);
}

// A framebuffer holding just this surface (0 for the default back buffer).
static GLuint FramebufferFor(DeviceImpl& m, GLuint scratch, Surface* s) {
    if (s->m_backBuffer && m.params.backBufferFramebuffer == 0) return 0;
    bool depth = IsDepthFormat(s->m_desc.format);
    // The scratch object still holds the surface of its last use, perhaps of the other kind, so
    // both points are emptied. Callers pass readFbo for sources and drawFbo for destinations,
    // which lets StretchRect use two at once.
    glNamedFramebufferTexture(scratch, GL_COLOR_ATTACHMENT0, 0, 0);
    glNamedFramebufferTexture(scratch, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
    AttachSurface(scratch, depth ? DepthAttachment(s->m_desc.format) : GL_COLOR_ATTACHMENT0, s);
    glNamedFramebufferReadBuffer(scratch, depth ? GL_NONE : GL_COLOR_ATTACHMENT0);
    GLenum draw = depth ? GL_NONE : GL_COLOR_ATTACHMENT0;
    glNamedFramebufferDrawBuffers(scratch, 1, &draw);
    return scratch;
}

Result Device::StretchRect(Surface* src, const Rect* srcRect, Surface* dst, const Rect* dstRect, uint32_t filter) {
    DeviceImpl& m = *m_impl;
    if (!src || !dst || src->m_desc.pool == POOL_SYSTEMMEM || dst->m_desc.pool == POOL_SYSTEMMEM) return kInvalidCall;
    bool depth = IsDepthFormat(src->m_desc.format);
    if (depth != IsDepthFormat(dst->m_desc.format)) return kInvalidCall;
    // FMT_NULL has no pixels to copy, so the call succeeds without doing anything.
    if (src->m_desc.format == FMT_NULL || dst->m_desc.format == FMT_NULL) return kOk;
    Rect s = srcRect ? *srcRect : Rect{0, 0, int32_t(src->m_desc.width), int32_t(src->m_desc.height)};
    Rect d = dstRect ? *dstRect : Rect{0, 0, int32_t(dst->m_desc.width), int32_t(dst->m_desc.height)};
    GLuint rf = FramebufferFor(m, m.readFbo, src);
    GLuint df = FramebufferFor(m, m.drawFbo, dst);
    // A blit is clipped by the scissor test, so it is turned off here; renderStatesDirty below has
    // the device's own setting applied again later.
    glDisable(GL_SCISSOR_TEST);
    GLbitfield mask = depth ? GL_DEPTH_BUFFER_BIT | (src->m_desc.format == FMT_D24S8 || src->m_desc.format == FMT_INTZ ? GL_STENCIL_BUFFER_BIT : 0)
                            : GL_COLOR_BUFFER_BIT;
    if (!depth) glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Filtering is used only when the size changes: 256x256 to 128x128 may be linear, while an
    // equal-sized copy stays nearest and exact. Depth must be nearest, as GL rejects a linear
    // depth blit.
    bool linear = !depth && filter == FILTER_LINEAR && (s.right - s.left != d.right - d.left || s.bottom - s.top != d.bottom - d.top);
    glBlitNamedFramebuffer(rf, df, s.left, s.top, s.right, s.bottom, d.left, d.top, d.right, d.bottom, mask,
                           linear ? GL_LINEAR : GL_NEAREST);
    m.renderStatesDirty = true;
    return kOk;
}

Result Device::GetRenderTargetData(Surface* target, Surface* dest) {
    DeviceImpl& m = *m_impl;
    // The pixels are copied without scaling or conversion, so size and format must agree, and the
    // destination must be a surface with CPU memory.
    if (!target || !dest || dest->m_memory.empty() || target->m_desc.width != dest->m_desc.width ||
        target->m_desc.height != dest->m_desc.height || target->m_desc.format != dest->m_desc.format)
        return kInvalidCall;
    FormatInfo fi;
    if (!GetFormatInfo(dest->m_desc.format, &fi) || fi.compressed || fi.depth) return kInvalidCall;
    GLuint rf = FramebufferFor(m, m.readFbo, target);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, rf);
    glReadPixels(0, 0, GLsizei(dest->m_desc.width), GLsizei(dest->m_desc.height), fi.format, fi.type,
                 dest->m_memory.data());
    // BindTargets binds its framebuffer for reading and drawing alike, so the read side is put
    // back to the same one.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m.boundFbo);
    return kOk;
}

Result Device::ColorFill(Surface* surface, const Rect* rect, Color color) {
    DeviceImpl& m = *m_impl;
    if (!surface || IsDepthFormat(surface->m_desc.format) || surface->m_desc.pool == POOL_SYSTEMMEM) return kInvalidCall;
    GLuint f = FramebufferFor(m, m.drawFbo, surface);
    Rect r = rect ? *rect : Rect{0, 0, int32_t(surface->m_desc.width), int32_t(surface->m_desc.height)};
    float c[4];
    ColorToFloats(color, c);
    // GL clears obey the scissor, which is how the fill is limited to the rectangle. The named
    // clear works on the scratch framebuffer without disturbing the bound targets.
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearNamedFramebufferfv(f, GL_COLOR, 0, c);
    m.renderStatesDirty = true;
    return kOk;
}

Result Device::ClearTargetValue(uint32_t index, const float value[4]) {
    DeviceImpl& m = *m_impl;
    if (index >= kMaxRenderTargets || !m.targets[index]) return kInvalidCall;
    // The clear goes to the bound framebuffer, so pending target changes must be applied first;
    // draw buffer numbers then equal target indices.
    BindTargets(m);
    glColorMaski(index, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_SCISSOR_TEST);
    glClearBufferfv(GL_COLOR, GLint(index), value);
    m.renderStatesDirty = true;
    return kOk;
}

Result Device::Clear(uint32_t count, const Rect* rects, uint32_t flags, Color color, float z, uint32_t stencil) {
    DeviceImpl& m = *m_impl;
    BindTargets(m);
    const Viewport& vp = m.state.viewport;
    // The cleared area is the viewport cut by the scissor when that is enabled. A viewport of 0,0
    // to 640,480 with a scissor of 100,100 to 800,300 leaves 100,100 to 640,300.
    Rect area{int32_t(vp.x), int32_t(vp.y), int32_t(vp.x + vp.width), int32_t(vp.y + vp.height)};
    if (m.state.rs[RS_SCISSORTESTENABLE]) {
        const Rect& s = m.state.scissor;
        area = {std::max(area.left, s.left), std::max(area.top, s.top), std::min(area.right, s.right),
                std::min(area.bottom, s.bottom)};
    }
    float c[4];
    ColorToFloats(color, c);
    // GL clears honour the write masks, so a state with depth writes off would otherwise leave the
    // depth buffer uncleared.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glEnable(GL_SCISSOR_TEST);
    // Without rectangles the loop runs once over the whole area; otherwise each rectangle is cut
    // to the area first.
    uint32_t n = (rects && count) ? count : 1;
    for (uint32_t k = 0; k < n; ++k) {
        Rect r = area;
        if (rects && count)
            r = {std::max(area.left, rects[k].left), std::max(area.top, rects[k].top),
                 std::min(area.right, rects[k].right), std::min(area.bottom, rects[k].bottom)};
        // An empty overlap is skipped, since glScissor rejects a negative width or height.
        if (r.right <= r.left || r.bottom <= r.top) continue;
        glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
        if (flags & CLEAR_TARGET) {
            if (m.boundFbo == m.params.backBufferFramebuffer && UsesBackBufferOnly(m)) {
                glClearBufferfv(GL_COLOR, 0, c);
            } else {
                for (uint32_t i = 0; i < kMaxRenderTargets; ++i)
                    if (m.targets[i] && m.targets[i]->m_desc.format != FMT_NULL) glClearBufferfv(GL_COLOR, GLint(i), c);
            }
        }
        bool hasStencil = m.depth && (m.depth->m_desc.format == FMT_D24S8 || m.depth->m_desc.format == FMT_INTZ);
        // Depth and stencil are cleared in one call when both are asked for and present. If the
        // format has no stencil, the next branch clears depth alone.
        if (m.depth && (flags & CLEAR_ZBUFFER) && (flags & CLEAR_STENCIL) && hasStencil)
            glClearBufferfi(GL_DEPTH_STENCIL, 0, z, GLint(stencil & 0xFF));
        else if (m.depth && (flags & CLEAR_ZBUFFER))
            glClearBufferfv(GL_DEPTH, 0, &z);
        else if (hasStencil && (flags & CLEAR_STENCIL)) {
            GLint s = GLint(stencil & 0xFF);
            glClearBufferiv(GL_STENCIL, 0, &s);
        }
    }
    // The masks and the scissor were changed behind the recorded render states, so those have to
    // be applied again before the next draw.
    m.renderStatesDirty = true;
    return kOk;
}

}  // namespace pg
