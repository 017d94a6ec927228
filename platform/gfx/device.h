// The game's drawing device (resources, draw state and draw calls), drawing through
// OpenGL 4.5 core on the context that is current when it is created.
// Conventions (tested once in tests/gfx): clip control upper-left with depth
// 0..1, so render targets and textures keep row 0 at the top; every vertex
// is moved half a pixel so that pixel centres lie on whole coordinates,
// and pre-transformed quads at -0.5 map texels to pixels; clockwise
// triangles are front faces; packed colour attributes are B G R A bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/types.h"
#include "platform/math/math.h"
#include "platform/math/vertex_element.h"

namespace pg {

class Device;
class Texture;
class BaseTexture;

// Reference counted like the interfaces it replaces: Release at zero deletes.
// The levels of a texture share their texture's count, as there.
class Resource {
public:
    uint32_t AddRef() { return m_container ? m_container->AddRef() : ++m_refs; }
    uint32_t Release();
    Device* GetDevice() const { return m_device; }

protected:
    explicit Resource(Device* device) : m_device(device) {}
    virtual ~Resource() = default;
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;
    Device* m_device;
    Resource* m_container = nullptr;

private:
    uint32_t m_refs = 1;
};

enum ResourceType : uint32_t {
    RTYPE_SURFACE = 1, RTYPE_VOLUME = 2, RTYPE_TEXTURE = 3, RTYPE_VOLUMETEXTURE = 4, RTYPE_CUBETEXTURE = 5,
    RTYPE_VERTEXBUFFER = 6, RTYPE_INDEXBUFFER = 7,
};

class Surface;

class BaseTexture : public Resource {
public:
    ResourceType GetType() const { return m_type; }
    uint32_t GetLevelCount() const { return m_levels; }
    Format GetFormat() const { return m_format; }
    uint32_t GetUsage() const { return m_usage; }
    // Rebuilds levels 1.. from level 0.
    void GenerateMipSubLevels();

    // Layer-internal.
    struct GlNames;  // the GL objects behind it (platform/gfx/gl_internal.h)
    GlNames& Gl() const { return *m_glNames; }
    uint32_t Width(uint32_t level) const;
    uint32_t Height(uint32_t level) const;
    uint32_t Depth(uint32_t level) const;
    uint32_t m_width = 0, m_height = 0, m_depth = 1, m_levels = 1;
    Format m_format = FMT_UNKNOWN;
    uint32_t m_usage = 0;
    Pool m_pool = POOL_DEFAULT;
    // Open locks: one CPU copy per (face, level).
    struct Lock {
        uint32_t face = 0, level = 0;
        uint32_t flags = 0;
        std::vector<uint8_t> data;
    };
    std::vector<Lock> m_locks;
    std::vector<Surface*> m_surfaces;  // one per (face, level), made when first asked for
    Surface* LevelSurface(uint32_t face, uint32_t level);
    Result LockLevel(uint32_t face, uint32_t level, uint32_t flags, void** bits, uint32_t* rowPitch,
                     uint32_t* slicePitch);
    Result UnlockLevel(uint32_t face, uint32_t level);
    void ReadLevel(uint32_t face, uint32_t level, void* out) const;
    void WriteLevel(uint32_t face, uint32_t level, const void* data);

protected:
    BaseTexture(Device* d, ResourceType t);
    ~BaseTexture() override;
    ResourceType m_type;

private:
    std::unique_ptr<GlNames> m_glNames;
};

class Texture : public BaseTexture {
public:
    Result GetLevelDesc(uint32_t level, SurfaceDesc* desc) const;
    Result GetSurfaceLevel(uint32_t level, Surface** surface);
    // A rectangle (null: the whole level) keeps the level's pitch.
    Result LockRect(uint32_t level, LockedRect* locked, const Rect* rect, uint32_t flags);
    Result UnlockRect(uint32_t level);
    explicit Texture(Device* d) : BaseTexture(d, RTYPE_TEXTURE) {}
};

class CubeTexture : public BaseTexture {
public:
    Result GetLevelDesc(uint32_t level, SurfaceDesc* desc) const;
    Result GetCubeMapSurface(CubeFace face, uint32_t level, Surface** surface);
    Result LockRect(CubeFace face, uint32_t level, LockedRect* locked, const Rect* rect, uint32_t flags);
    Result UnlockRect(CubeFace face, uint32_t level);
    explicit CubeTexture(Device* d) : BaseTexture(d, RTYPE_CUBETEXTURE) {}
};

class VolumeTexture : public BaseTexture {
public:
    Result GetLevelDesc(uint32_t level, VolumeDesc* desc) const;
    Result LockBox(uint32_t level, LockedBox* locked, const Box* box, uint32_t flags);
    Result UnlockBox(uint32_t level);
    explicit VolumeTexture(Device* d) : BaseTexture(d, RTYPE_VOLUMETEXTURE) {}
};

// A 2-D image: a level (or cube face) of a texture, a render target or
// depth-stencil of its own, the back buffer, or CPU memory.
class Surface : public Resource {
public:
    Result GetDesc(SurfaceDesc* desc) const;
    Result LockRect(LockedRect* locked, const Rect* rect, uint32_t flags);
    Result UnlockRect();
    // The texture this is a level of (AddRef'd), or null.
    BaseTexture* GetContainer() const;

    // Layer-internal.
    struct GlNames;
    GlNames& Gl() const { return *m_glNames; }
    explicit Surface(Device* d);
    ~Surface() override;
    void SetContainer(BaseTexture* owner) {
        m_owner = owner;
        m_container = owner;
    }
    BaseTexture* m_owner = nullptr;  // the texture (its count is ours)
    uint32_t m_face = 0, m_level = 0;
    bool m_backBuffer = false;
    SurfaceDesc m_desc;
    std::vector<uint8_t> m_memory;   // system-memory surfaces
    bool m_locked = false;

private:
    std::unique_ptr<GlNames> m_glNames;
};

class VertexBuffer : public Resource {
public:
    Result Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags);
    Result Unlock();
    uint32_t GetSize() const { return m_size; }

    struct GlNames;
    GlNames& Gl() const { return *m_glNames; }
    explicit VertexBuffer(Device* d);
    ~VertexBuffer() override;
    uint32_t m_size = 0, m_usage = 0;
    std::vector<uint8_t> m_lockData;
    uint32_t m_lockOffset = 0, m_lockFlags = 0;
    bool m_locked = false;

private:
    std::unique_ptr<GlNames> m_glNames;
};

class IndexBuffer : public Resource {
public:
    Result Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags);
    Result Unlock();
    uint32_t GetSize() const { return m_size; }
    Format GetFormat() const { return m_format; }

    struct GlNames;
    GlNames& Gl() const { return *m_glNames; }
    explicit IndexBuffer(Device* d);
    ~IndexBuffer() override;
    uint32_t m_size = 0, m_usage = 0;
    Format m_format = FMT_INDEX16;
    std::vector<uint8_t> m_lockData;
    uint32_t m_lockOffset = 0, m_lockFlags = 0;
    bool m_locked = false;

private:
    std::unique_ptr<GlNames> m_glNames;
};

// Attribute locations that vertex elements feed, by usage (and index).
// Effects see them as ATTR_* macros.
enum AttributeLocation : uint32_t {
    ATTR_POSITION = 0, ATTR_BLENDWEIGHT = 1, ATTR_BLENDINDICES = 2, ATTR_NORMAL = 3, ATTR_COLOR0 = 4,
    ATTR_COLOR1 = 5, ATTR_TANGENT = 6, ATTR_BINORMAL = 7, ATTR_TEXCOORD0 = 8,  // up to ATTR_TEXCOORD0 + 7
};
// The location an element feeds, or -1 when none does.
int AttributeLocationOf(const pm::VertexElement& e);

class VertexDeclaration : public Resource {
public:
    Result GetDeclaration(pm::VertexElement* out, uint32_t* count) const;

    explicit VertexDeclaration(Device* d) : Resource(d) {}
    ~VertexDeclaration() override;
    std::vector<pm::VertexElement> m_elements;  // with the terminator
    uint32_t m_vao = 0;
    uint32_t m_streamMask = 0;
};

class Query : public Resource {
public:
    QueryType GetType() const { return m_type; }
    Result Issue(uint32_t flags);
    // kOk with the value, kFalse while the result is not ready.
    Result GetData(void* data, uint32_t size, uint32_t flags);

    struct GlNames;
    GlNames& Gl() const { return *m_glNames; }
    Query(Device* d, QueryType t);
    ~Query() override;
    QueryType m_type;
    bool m_active = false, m_issued = false;

private:
    std::unique_ptr<GlNames> m_glNames;
};

struct DeviceState;

class StateBlock : public Resource {
public:
    Result Capture();
    Result Apply();

    explicit StateBlock(Device* d);
    ~StateBlock() override;
    DeviceState* m_state;  // values, with the mask of what the block covers
};

// What the creator of the context tells the device about its back buffer.
struct DeviceParams {
    uint32_t backBufferFramebuffer = 0;  // GL framebuffer name; 0 is the default framebuffer
    uint32_t width = 0, height = 0;
    Format backBufferFormat = FMT_A8R8G8B8;
    Format depthStencilFormat = FMT_D24S8;  // FMT_UNKNOWN when the back buffer has none
};

// Creates the device over the current GL context.
Result CreateDevice(const DeviceParams& params, Device** device);

struct DeviceImpl;
struct PassPrograms;

// A time slice of the warm-up behind the intro. While one is open, draws
// whose setup the driver has built already are left out, and once the slice's
// time is up (counted from the first thing it builds) no further program,
// effect or draw setup is built: those wait for a later slice. Outside a
// slice everything draws and builds as usual.
void OpenBuildSlice(double seconds);
void CloseBuildSlice();
bool InBuildSlice();
// Where other processes build draw code into the driver's disk cache beside
// this one (count of them all, this one among them), a slice draws only its
// own share of the new draw setups, index of count, and leaves the others
// out; no share (count 1) is the default.
void SetBuildShare(uint32_t index, uint32_t count);
// The same with several shares at once: those whose bit is set in `shares`,
// none for 0 (a process taking finished shares out of the driver's cache
// while the other processes still build theirs).
void SetBuildShares(uint32_t shares, uint32_t count);
// Whether something new may be built now: always outside a slice; inside
// one, the first thing and anything before its time is up. Counts the answer.
bool MayBuild();
// What the open slice has built and left so far, and whether its time is up.
struct BuildSliceCounts {
    uint32_t built = 0, deferred = 0;
    uint32_t others = 0;  // draws left out for other processes' shares
    bool expired = false;
};
BuildSliceCounts GetBuildSliceCounts();

// Mesa's CPU rasterisers, by the driver's renderer name.
bool IsSoftwareRasterizer(const std::string& rendererName);

// Whether the environment has switched Mesa's shader disk cache off: then
// nothing built by one process serves another.
bool DriverDiskCacheOff();

// The folder Mesa keeps its shader disk cache in: $MESA_SHADER_CACHE_DIR
// (or the older $MESA_GLSL_CACHE_DIR), else $XDG_CACHE_HOME, else the
// user's home folder's ".cache", each with "mesa_shader_cache" under it.
// Made as the driver makes it, one missing level at a time, and usable once
// its file system has kDriverCacheRoom free and a file can be written there;
// else why not.
struct DriverCacheFolder {
    std::string path;
    bool usable = false;
    bool cramped = false;  // its file system has less than kDriverCacheRoom free
    std::string why;
    // Which folder it is, once made: its file system, inode and, where the
    // file system keeps it, its birth time, so that a folder removed and made
    // again is another even where its inode number is used again.
    std::string identity;
};
DriverCacheFolder FindDriverDiskCacheFolder();

// The driver's vendor, renderer and versions (Mesa's among them), as the
// current context gives them: what it builds for another is not used.
std::string DriverKey();

// What the driver's disk cache needs free where it lies: its index (1.3 MB,
// mapped into memory, so that a page of it finding no room on the disk kills
// the process) and what a first start stores there (about 6 MiB), with room
// for other levels and settings.
constexpr unsigned long long kDriverCacheRoom = 48ull << 20;
// Whether a file system with `freeBlocks` blocks of `blockSize` bytes free to
// the user (statvfs's f_bavail and f_frsize) has kDriverCacheRoom.
bool DriverCacheHasRoom(unsigned long long blockSize, unsigned long long freeBlocks);

// Before the first GL context: where the driver's disk cache folder lacks
// kDriverCacheRoom, the cache is switched off for this process and those it
// starts (MESA_SHADER_CACHE_DISABLE). The folder as found, `cramped` when it
// was switched off; nothing where the environment has it off already.
DriverCacheFolder SwitchOffCrampedDriverCache();

// Before the first GL context: Mesa's CPU rasteriser told to filter between
// mip levels only near each change of level and to choose the level from
// the larger texture gradient, as graphics chips do. Other drivers ignore
// it; a choice already made in the environment stands.
void ChooseSoftwareRasterizerFiltering();

// Before the first GL context: Mesa's CPU rasteriser draws on the thread that
// issues the draws, with no threads of its own (so no scene is ever finished
// on another thread), whatever count the environment exports. Tests run so;
// the game keeps the driver's threads.
void RasteriseOnCallingThread();

class Device {
public:
    uint32_t AddRef() { return ++m_refs; }
    uint32_t Release();

    // The driver's renderer name ("llvmpipe (LLVM 15.0.6, 256 bits)" on Mesa's CPU rasteriser).
    std::string RendererName() const;
    // How many different draw setups (program, targets' formats, blend,
    // depth and stencil, textures' formats and samplers, vertex layout) have
    // drawn so far: a software rasteriser builds code for each new one at
    // its first draw, which is what stalls a frame.
    uint32_t DrawSetupCount() const;
    // Of those, the ones first drawn outside a warm-up slice: what a frame
    // of the game waited for.
    uint32_t DemandSetupCount() const;
    // New back-buffer size or framebuffer (after a window resize).
    Result Reset(const DeviceParams& params);
    const DeviceParams& GetParams() const;

    Result CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format, Pool pool,
                         Texture** texture);
    Result CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format, Pool pool,
                             CubeTexture** texture);
    Result CreateVolumeTexture(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels, uint32_t usage,
                               Format format, Pool pool, VolumeTexture** texture);
    Result CreateRenderTarget(uint32_t width, uint32_t height, Format format, Surface** surface);
    Result CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format, Surface** surface);
    Result CreateOffscreenPlainSurface(uint32_t width, uint32_t height, Format format, Pool pool, Surface** surface);
    Result CreateVertexBuffer(uint32_t length, uint32_t usage, Pool pool, VertexBuffer** buffer);
    Result CreateIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool pool, IndexBuffer** buffer);
    Result CreateVertexDeclaration(const pm::VertexElement* elements, VertexDeclaration** decl);
    Result CreateQuery(QueryType type, Query** query);
    Result CreateStateBlock(StateBlockType type, StateBlock** block);
    Result BeginStateBlock();
    Result EndStateBlock(StateBlock** block);

    Result GetBackBuffer(Surface** surface);
    Result SetRenderTarget(uint32_t index, Surface* surface);
    Result GetRenderTarget(uint32_t index, Surface** surface);
    Result SetDepthStencilSurface(Surface* surface);
    Result GetDepthStencilSurface(Surface** surface);
    Result StretchRect(Surface* src, const Rect* srcRect, Surface* dst, const Rect* dstRect, uint32_t filter);
    // Copies a render target into a system-memory surface of the same size.
    Result GetRenderTargetData(Surface* target, Surface* dest);
    Result ColorFill(Surface* surface, const Rect* rect, Color color);
    Result Clear(uint32_t count, const Rect* rects, uint32_t flags, Color color, float z, uint32_t stencil);
    // Fills the whole of render target `index` with a value per channel,
    // beyond the 0..1 of a colour on floating-point targets.
    Result ClearTargetValue(uint32_t index, const float value[4]);

    Result SetRenderState(RenderState state, uint32_t value);
    Result GetRenderState(RenderState state, uint32_t* value) const;
    Result SetSamplerState(uint32_t sampler, SamplerState type, uint32_t value);
    Result GetSamplerState(uint32_t sampler, SamplerState type, uint32_t* value) const;
    Result SetTextureStageState(uint32_t stage, TextureStageState type, uint32_t value);
    Result GetTextureStageState(uint32_t stage, TextureStageState type, uint32_t* value) const;
    Result SetTexture(uint32_t sampler, BaseTexture* texture);
    Result GetTexture(uint32_t sampler, BaseTexture** texture) const;
    Result SetViewport(const Viewport& viewport);
    Result GetViewport(Viewport* viewport) const;
    Result SetScissorRect(const Rect& rect);
    Result GetScissorRect(Rect* rect) const;
    // Planes in clip space, as with shaders.
    Result SetClipPlane(uint32_t index, const float* plane);
    Result GetClipPlane(uint32_t index, float* plane) const;

    // A fixed-function vertex format: position (XYZ or XYZRHW), normal,
    // diffuse, specular and 2-D texture coordinate sets, as a declaration.
    Result SetFVF(uint32_t fvf);
    Result SetVertexDeclaration(VertexDeclaration* decl);
    Result GetVertexDeclaration(VertexDeclaration** decl) const;
    Result SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset, uint32_t stride);
    Result GetStreamSource(uint32_t stream, VertexBuffer** buffer, uint32_t* offset, uint32_t* stride) const;
    Result SetStreamSourceFreq(uint32_t stream, uint32_t setting);
    Result GetStreamSourceFreq(uint32_t stream, uint32_t* setting) const;
    Result SetIndices(IndexBuffer* indices);
    Result GetIndices(IndexBuffer** indices) const;
    // Instances drawn by stream-frequency instancing start at this instance
    // of the instance-data streams (GL's base instance; 0 by default).
    void SetBaseInstance(uint32_t base);

    // Brackets for the drawing of a scene; the end flushes nothing.
    Result BeginScene();
    Result EndScene();
    Result DrawPrimitive(PrimitiveType type, uint32_t startVertex, uint32_t primitiveCount);
    Result DrawIndexedPrimitive(PrimitiveType type, int32_t baseVertex, uint32_t minIndex, uint32_t numVertices,
                                uint32_t startIndex, uint32_t primitiveCount);
    Result DrawPrimitiveUP(PrimitiveType type, uint32_t primitiveCount, const void* vertices, uint32_t stride);
    Result DrawIndexedPrimitiveUP(PrimitiveType type, uint32_t minIndex, uint32_t numVertices,
                                  uint32_t primitiveCount, const void* indices, Format indexFormat,
                                  const void* vertices, uint32_t stride);

    // Layer-internal: the program effects draw with (0: none), or the pass
    // that gives each draw the program for its alpha test and sRGB write.
    void UseProgram(uint32_t program);
    uint32_t CurrentProgram() const;
    // The device holds the pass weakly: an effect going away takes it along.
    void UsePass(const std::shared_ptr<PassPrograms>& pass);
    std::shared_ptr<PassPrograms> CurrentPass() const;
    DeviceImpl* Impl() { return m_impl; }
    DeviceState& State();

    Device();
    ~Device();

private:
    // kFalse: the draw is left out (a warm-up slice has it built, or left for later).
    Result PrepareDraw();
    uint32_t m_refs = 1;
    DeviceImpl* m_impl;
};

}  // namespace pg
