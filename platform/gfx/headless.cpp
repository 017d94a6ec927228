/*
 * Brings up an OpenGL 4.5 core context through EGL without a window and gives it a framebuffer, a
 * colour texture plus a depth-stencil renderbuffer, to serve as back buffer. Create works in a
 * fixed order: display, pbuffer where one is needed, context, make current, then the GL objects.
 * Handles are stored as soon as they exist, so later failures can leave through Destroy, which
 * skips whatever is still zero. Params describes the finished framebuffer, so it is of use between
 * a successful Create and the next Destroy.
 */
#include "platform/gfx/headless.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdlib>

#include "platform/gfx/gl_internal.h"

namespace pg {

HeadlessContext::~HeadlessContext() { Destroy(); }

bool HeadlessContext::Create(uint32_t width, uint32_t height, bool software, Rasteriser rasteriser) {
    Destroy();
    // Has to be set before EGL picks a driver. The final 0 keeps a value already in the
    // environment, so a caller can override the choice from outside.
    if (software) setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    if (rasteriser == Rasteriser::CallingThread) RasteriseOnCallingThread();
    ChooseSoftwareRasterizerFiltering();
    EGLDisplay display = EGL_NO_DISPLAY;
    bool surfaceless = epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless");
    if (surfaceless)
        display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    // Reached both when the surfaceless platform is absent and when asking it for a display gave
    // none.
    if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        Report("Graphics: no EGL display (error 0x%x)", eglGetError());
        return false;
    }
    m_display = display;
    eglBindAPI(EGL_OPENGL_API);
    EGLConfig config = EGL_NO_CONFIG_KHR;
    EGLSurface surface = EGL_NO_SURFACE;
    // With the extension, config and surface stay at their "none" values and the context is made
    // current without any surface.
    if (!epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context")) {
        // Older drivers: a tiny pbuffer to make current with.
        const EGLint want[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLint n = 0;
        if (!eglChooseConfig(display, want, &config, 1, &n) || n == 0) {
            Report("Graphics: no EGL configuration for a pbuffer");
            Destroy();
            return false;
        }
        const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, size);
        m_surface = surface;
    }
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, attribs);
    if (context == EGL_NO_CONTEXT) {
        Report("Graphics: no OpenGL 4.5 core context (EGL error 0x%x)", eglGetError());
        Destroy();
        return false;
    }
    m_context = context;
    if (!eglMakeCurrent(display, surface, surface, context)) {
        Report("Graphics: could not make the context current (EGL error 0x%x)", eglGetError());
        Destroy();
        return false;
    }
    m_width = width;
    m_height = height;
    glCreateTextures(GL_TEXTURE_2D, 1, &m_color);
    glTextureStorage2D(m_color, 1, GL_RGBA8, GLsizei(width), GLsizei(height));
    glCreateRenderbuffers(1, &m_depth);
    glNamedRenderbufferStorage(m_depth, GL_DEPTH24_STENCIL8, GLsizei(width), GLsizei(height));
    glCreateFramebuffers(1, &m_fbo);
    glNamedFramebufferTexture(m_fbo, GL_COLOR_ATTACHMENT0, m_color, 0);
    glNamedFramebufferRenderbuffer(m_fbo, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_depth);
    if (glCheckNamedFramebufferStatus(m_fbo, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        Report("Graphics: the offscreen back buffer is incomplete");
        Destroy();
        return false;
    }
    return true;
}

void HeadlessContext::Destroy() {
    if (m_context) {
        // GL names belong to the current context, so they go before it is released. If making it
        // current failed, they are still zero and no GL call is made.
        if (m_fbo) glDeleteFramebuffers(1, &m_fbo);
        if (m_color) glDeleteTextures(1, &m_color);
        if (m_depth) glDeleteRenderbuffers(1, &m_depth);
        m_fbo = m_color = m_depth = 0;
        // EGL puts off destroying a context that is still current, so it is unbound first.
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(m_display, m_context);
        m_context = nullptr;
    }
    if (m_surface) {
        eglDestroySurface(m_display, m_surface);
        m_surface = nullptr;
    }
    // The display stays initialised: other contexts of the process share it.
    m_display = nullptr;
}

DeviceParams HeadlessContext::Params() const {
    DeviceParams p;
    p.backBufferFramebuffer = m_fbo;
    p.width = m_width;
    p.height = m_height;
    p.backBufferFormat = FMT_A8R8G8B8;
    p.depthStencilFormat = FMT_D24S8;
    return p;
}

}  // namespace pg
