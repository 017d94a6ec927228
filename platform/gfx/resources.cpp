/*
 * Implements textures, surfaces, buffers, vertex declarations and queries with a Direct3D 9 style
 * interface on top of OpenGL objects. A lock hands out a CPU copy, read back from GL unless the
 * flags make that needless, and the unlock writes it to GL unless the lock was read-only. Surfaces
 * of a texture own no pixels: their locks and their reference counts both go to the texture.
 * Vertex and index buffers share one pair of lock templates.
 */
#include <algorithm>
#include <cstring>

#include "platform/gfx/gl_internal.h"

namespace pg {

uint32_t Resource::Release() {
    // A surface inside a texture has no life of its own, so its references are counted on the
    // texture. This matches LevelSurface, which adds its reference there.
    if (m_container) return m_container->Release();
    uint32_t left = --m_refs;
    if (left == 0) delete this;
    return left;
}

// ---- textures

BaseTexture::BaseTexture(Device* d, ResourceType t) : Resource(d), m_type(t), m_glNames(new GlNames) {}

BaseTexture::~BaseTexture() {
    // Deleted directly, because Release on these surfaces would be passed back to the texture
    // being destroyed.
    for (Surface* s : m_surfaces) delete s;
    if (Gl().srgbView) glDeleteTextures(1, &Gl().srgbView);
    if (Gl().gl) glDeleteTextures(1, &Gl().gl);
}

// Each level halves the size but never goes below 1: at level 7 a 256 by 64 texture is 2 by 1.
uint32_t BaseTexture::Width(uint32_t level) const { return std::max(1u, m_width >> level); }
uint32_t BaseTexture::Height(uint32_t level) const { return std::max(1u, m_height >> level); }
// Only volume textures have depth. A cube map reports 1, since its faces are chosen by the face
// number instead.
uint32_t BaseTexture::Depth(uint32_t level) const {
    return m_type == RTYPE_VOLUMETEXTURE ? std::max(1u, m_depth >> level) : 1u;
}

// Surfaces are made on first request and kept, so repeated calls return the same object. The
// caller must have checked face and level, and owes one Release for each call.
Surface* BaseTexture::LevelSurface(uint32_t face, uint32_t level) {
    uint32_t faces = m_type == RTYPE_CUBETEXTURE ? 6 : 1;
    if (m_surfaces.empty()) m_surfaces.assign(size_t(faces) * m_levels, nullptr);
    // Levels of one face lie together: with 5 levels, face 2 at level 3 is entry 13.
    Surface*& s = m_surfaces[size_t(face) * m_levels + level];
    if (!s) {
        s = new Surface(m_device);
        s->SetContainer(this);
        s->m_level = level;
        s->m_face = face;
        s->m_desc.format = m_format;
        s->m_desc.usage = m_usage;
        s->m_desc.pool = m_pool;
        s->m_desc.width = Width(level);
        s->m_desc.height = Height(level);
    }
    AddRef();
    return s;
}

void BaseTexture::GenerateMipSubLevels() {
    // Skipped for compressed formats, for a texture without a GL object and for one with a single
    // level.
    if (Gl().gl && m_levels > 1 && !IsCompressed(m_format)) glGenerateTextureMipmap(Gl().gl);
}

// The caller's buffer must hold the whole level as measured by LevelSize. The face goes in as the
// z offset, because these GL calls treat the faces of a cube map as layers; for other types it is
// 0.
void BaseTexture::ReadLevel(uint32_t face, uint32_t level, void* out) const {
    FormatInfo fi;
    GetFormatInfo(m_format, &fi);
    uint32_t w = Width(level), h = Height(level), d = Depth(level);
    GLsizei size = GLsizei(LevelSize(m_format, w, h, d));
    if (fi.compressed)
        glGetCompressedTextureSubImage(Gl().gl, GLint(level), 0, 0, GLint(face), GLsizei(w), GLsizei(h), GLsizei(d),
                                       size, out);
    else
        glGetTextureSubImage(Gl().gl, GLint(level), 0, 0, GLint(face), GLsizei(w), GLsizei(h), GLsizei(d), fi.format,
                             fi.type, size, out);
}

void BaseTexture::WriteLevel(uint32_t face, uint32_t level, const void* data) {
    FormatInfo fi;
    GetFormatInfo(m_format, &fi);
    GLsizei w = GLsizei(Width(level)), h = GLsizei(Height(level)), d = GLsizei(Depth(level));
    GLsizei size = GLsizei(LevelSize(m_format, Width(level), Height(level), Depth(level)));
    if (m_type == RTYPE_TEXTURE) {
        if (fi.compressed)
            glCompressedTextureSubImage2D(Gl().gl, GLint(level), 0, 0, w, h, fi.internal, size, data);
        else
            glTextureSubImage2D(Gl().gl, GLint(level), 0, 0, w, h, fi.format, fi.type, data);
    } else {
        // Cube maps take the 3D upload path with the face as z offset and a depth of 1, while
        // volumes are written from slice 0 in full depth.
        GLint z = m_type == RTYPE_CUBETEXTURE ? GLint(face) : 0;
        if (fi.compressed)
            glCompressedTextureSubImage3D(Gl().gl, GLint(level), 0, 0, z, w, h, d, fi.internal, size, data);
        else
            glTextureSubImage3D(Gl().gl, GLint(level), 0, 0, z, w, h, d, fi.format, fi.type, data);
    }
}

// Several levels and faces may be locked at once, each with its own copy, but the same one cannot
// be locked twice. Depth formats and FMT_NULL are refused.
Result BaseTexture::LockLevel(uint32_t face, uint32_t level, uint32_t flags, void** bits, uint32_t* rowPitch,
                              uint32_t* slicePitch) {
    if (level >= m_levels || !bits || IsDepthFormat(m_format) || m_format == FMT_NULL) return kInvalidCall;
    for (const Lock& l : m_locks)
        if (l.face == face && l.level == level) return kInvalidCall;
    uint32_t w = Width(level), h = Height(level), d = Depth(level);
    Lock lock;
    lock.face = face;
    lock.level = level;
    lock.flags = flags;
    lock.data.resize(LevelSize(m_format, w, h, d));
    // Reading back from GL is the costly part, and LOCK_DISCARD avoids it. The caller then has to
    // fill the whole level, since the unlock writes all of it.
    if (!(flags & LOCK_DISCARD)) ReadLevel(face, level, lock.data.data());
    m_locks.push_back(std::move(lock));
    *bits = m_locks.back().data.data();
    if (rowPitch) *rowPitch = RowPitch(m_format, w);
    if (slicePitch) *slicePitch = LevelSize(m_format, w, h, 1);
    return kOk;
}

// Finds the lock by face and level and fails if there is none. The pointer given out by the lock
// is dead once the entry is erased.
Result BaseTexture::UnlockLevel(uint32_t face, uint32_t level) {
    for (size_t i = 0; i < m_locks.size(); ++i) {
        if (m_locks[i].face == face && m_locks[i].level == level) {
            if (!(m_locks[i].flags & LOCK_READONLY)) {
                WriteLevel(face, level, m_locks[i].data.data());
                // The smaller levels are derived from level 0, so only a write to that level makes
                // them outdated.
                if (level == 0 && (m_usage & USAGE_AUTOGENMIPMAP)) GenerateMipSubLevels();
            }
            m_locks.erase(m_locks.begin() + long(i));
            return kOk;
        }
    }
    return kInvalidCall;
}

static void FillDesc(const BaseTexture& t, uint32_t level, SurfaceDesc* desc) {
    desc->format = t.m_format;
    desc->usage = t.m_usage;
    desc->pool = t.m_pool;
    desc->width = t.Width(level);
    desc->height = t.Height(level);
}

Result Texture::GetLevelDesc(uint32_t level, SurfaceDesc* desc) const {
    if (level >= m_levels || !desc) return kInvalidCall;
    FillDesc(*this, level, desc);
    return kOk;
}

Result Texture::GetSurfaceLevel(uint32_t level, Surface** surface) {
    if (level >= m_levels || !surface) return kInvalidCall;
    *surface = LevelSurface(0, level);
    return kOk;
}

// A rectangle lock hands out the level's copy at the rectangle's first byte.
static Result OffsetLock(const BaseTexture& t, uint32_t level, const Rect* rect, LockedRect* locked) {
    if (!rect) return kOk;
    uint32_t w = t.Width(level), h = t.Height(level);
    // Empty and inverted rectangles are refused along with those that leave the level.
    if (rect->left < 0 || rect->top < 0 || rect->right > int32_t(w) || rect->bottom > int32_t(h) ||
        rect->left >= rect->right || rect->top >= rect->bottom)
        return kInvalidCall;
    bool blocks = IsCompressed(t.m_format);
    // Compressed formats store blocks of 4 by 4 pixels, so an address exists only for corners at
    // multiples of 4.
    if (blocks && ((rect->left | rect->top) & 3)) return kInvalidCall;
    // For compressed formats rows and columns count blocks. Left 8 and top 4 in a format with
    // 16-byte blocks moves the pointer by one pitch plus 32 bytes.
    uint32_t row = uint32_t(blocks ? rect->top / 4 : rect->top);
    uint32_t col = uint32_t(blocks ? rect->left / 4 : rect->left);
    locked->bits = static_cast<uint8_t*>(locked->bits) + size_t(row) * uint32_t(locked->pitch) + size_t(col) * FormatBytes(t.m_format);
    return kOk;
}

Result Texture::LockRect(uint32_t level, LockedRect* locked, const Rect* rect, uint32_t flags) {
    if (!locked) return kInvalidCall;
    uint32_t pitch = 0;
    // LOCK_DISCARD is dropped when a rectangle is given. The unlock writes the whole level, so the
    // pixels outside the rectangle must have been read first.
    Result r = LockLevel(0, level, flags & ~(rect ? uint32_t(LOCK_DISCARD) : 0u), &locked->bits, &pitch, nullptr);
    locked->pitch = int32_t(pitch);
    // The level is already locked when the rectangle proves bad, so the lock has to be undone or
    // the level would stay locked.
    if (Succeeded(r) && Failed(OffsetLock(*this, level, rect, locked))) {
        UnlockLevel(0, level);
        return kInvalidCall;
    }
    return r;
}
Result Texture::UnlockRect(uint32_t level) { return UnlockLevel(0, level); }

Result CubeTexture::GetLevelDesc(uint32_t level, SurfaceDesc* desc) const {
    if (level >= m_levels || !desc) return kInvalidCall;
    FillDesc(*this, level, desc);
    return kOk;
}

Result CubeTexture::GetCubeMapSurface(CubeFace face, uint32_t level, Surface** surface) {
    // The face and level are checked here because LevelSurface uses them as an index without a
    // test.
    if (level >= m_levels || face > CUBE_NEGATIVE_Z || !surface) return kInvalidCall;
    *surface = LevelSurface(face, level);
    return kOk;
}

Result CubeTexture::LockRect(CubeFace face, uint32_t level, LockedRect* locked, const Rect* rect, uint32_t flags) {
    if (!locked || face > CUBE_NEGATIVE_Z) return kInvalidCall;
    uint32_t pitch = 0;
    // As with plain textures, a rectangle needs the current contents of the face, so LOCK_DISCARD
    // is dropped for it.
    Result r = LockLevel(face, level, flags & ~(rect ? uint32_t(LOCK_DISCARD) : 0u), &locked->bits, &pitch, nullptr);
    locked->pitch = int32_t(pitch);
    if (Succeeded(r) && Failed(OffsetLock(*this, level, rect, locked))) {
        UnlockLevel(face, level);
        return kInvalidCall;
    }
    return r;
}
Result CubeTexture::UnlockRect(CubeFace face, uint32_t level) { return UnlockLevel(face, level); }

Result VolumeTexture::GetLevelDesc(uint32_t level, VolumeDesc* desc) const {
    if (level >= m_levels || !desc) return kInvalidCall;
    desc->format = m_format;
    desc->usage = m_usage;
    desc->pool = m_pool;
    desc->width = Width(level);
    desc->height = Height(level);
    desc->depth = Depth(level);
    return kOk;
}

Result VolumeTexture::LockBox(uint32_t level, LockedBox* locked, const Box* box, uint32_t flags) {
    // Only whole levels can be locked; a box is refused.
    if (box || !locked) return kInvalidCall;
    uint32_t row = 0, slice = 0;
    Result r = LockLevel(0, level, flags, &locked->bits, &row, &slice);
    locked->rowPitch = int32_t(row);
    locked->slicePitch = int32_t(slice);
    return r;
}
Result VolumeTexture::UnlockBox(uint32_t level) { return UnlockLevel(0, level); }

// ---- surfaces

Surface::Surface(Device* d) : Resource(d), m_glNames(new GlNames) {}

Surface::~Surface() {
    // A surface deletes the GL texture only if it owns it.
    if (Gl().ownsGl && Gl().gl) glDeleteTextures(1, &Gl().gl);
}

Result Surface::GetDesc(SurfaceDesc* desc) const {
    if (!desc) return kInvalidCall;
    *desc = m_desc;
    return kOk;
}

// Adds a reference to the texture, which the caller must release. A surface that stands alone
// gives null.
BaseTexture* Surface::GetContainer() const {
    if (m_owner) m_owner->AddRef();
    return m_owner;
}

// Locks the whole surface only, once at a time. Part of a texture is locked through that texture,
// so locks made on either side see each other. A surface on its own can be locked only in the
// system memory and scratch pools, where the pointer leads straight to its memory and the unlock
// has nothing to copy.
Result Surface::LockRect(LockedRect* locked, const Rect* rect, uint32_t flags) {
    if (!locked || rect || m_locked) return kInvalidCall;
    if (m_owner) {
        uint32_t pitch = 0;
        Result r = m_owner->LockLevel(m_face, m_level, flags, &locked->bits, &pitch, nullptr);
        locked->pitch = int32_t(pitch);
        // Stays false after a failure, so a later UnlockRect is refused as well.
        m_locked = Succeeded(r);
        return r;
    }
    if (m_desc.pool != POOL_SYSTEMMEM && m_desc.pool != POOL_SCRATCH) return kInvalidCall;
    locked->bits = m_memory.data();
    locked->pitch = int32_t(RowPitch(m_desc.format, m_desc.width));
    m_locked = true;
    return kOk;
}

Result Surface::UnlockRect() {
    if (!m_locked) return kInvalidCall;
    m_locked = false;
    if (m_owner) return m_owner->UnlockLevel(m_face, m_level);
    return kOk;
}

// ---- buffers

template <class B>
static Result LockBuffer(B& b, uint32_t offset, uint32_t size, void** data, uint32_t flags) {
    // The offset must be checked first, or the subtractions below would wrap around.
    if (b.m_locked || !data || offset > b.m_size) return kInvalidCall;
    // Size 0 means up to the end: offset 40 in a buffer of 100 bytes locks 60.
    if (size == 0) size = b.m_size - offset;
    if (size > b.m_size - offset) return kInvalidCall;
    b.m_lockData.resize(size);
    b.m_lockOffset = offset;
    b.m_lockFlags = flags;
    // Both flags promise that the caller does not need the old bytes, so the read from GL is
    // skipped. Every byte of the locked range is still uploaded at unlock.
    if (!(flags & (LOCK_DISCARD | LOCK_NOOVERWRITE)) && size)
        glGetNamedBufferSubData(b.Gl().gl, offset, size, b.m_lockData.data());
    b.m_locked = true;
    *data = b.m_lockData.data();
    return kOk;
}

// The driver holds the buffer's contents; only a dynamic buffer, locked
// again each frame, keeps its CPU copy for the next lock. Every mesh, grass
// and plant buffer kept one as large as itself for the level's life.
template <class B>
static void ReleaseLockCopy(B& b) {
    // Swapping with an empty vector gives the memory back, which clear would not do.
    if (!(b.m_usage & USAGE_DYNAMIC)) std::vector<uint8_t>().swap(b.m_lockData);
}

template <class B>
static Result UnlockBuffer(B& b) {
    if (!b.m_locked) return kInvalidCall;
    b.m_locked = false;
    if (!(b.m_lockFlags & LOCK_READONLY)) {
        // Allocating the store anew lets the driver hand out fresh memory instead of waiting for
        // draws that still use the old one. It discards the entire contents, not just the locked
        // range, so it has to come before the upload.
        if (b.m_lockFlags & LOCK_DISCARD)
            glNamedBufferData(b.Gl().gl, b.m_size, nullptr,
                              (b.m_usage & USAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
        // The copy is empty when the lock began at the very end of the buffer.
        if (!b.m_lockData.empty())
            glNamedBufferSubData(b.Gl().gl, b.m_lockOffset, GLsizeiptr(b.m_lockData.size()), b.m_lockData.data());
    }
    // Has to follow the upload, which still reads the copy.
    ReleaseLockCopy(b);
    return kOk;
}

VertexBuffer::VertexBuffer(Device* d) : Resource(d), m_glNames(new GlNames) {}

VertexBuffer::~VertexBuffer() {
    if (Gl().gl) glDeleteBuffers(1, &Gl().gl);
}
Result VertexBuffer::Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) {
    return LockBuffer(*this, offset, size, data, flags);
}
Result VertexBuffer::Unlock() { return UnlockBuffer(*this); }

IndexBuffer::IndexBuffer(Device* d) : Resource(d), m_glNames(new GlNames) {}

IndexBuffer::~IndexBuffer() {
    if (Gl().gl) glDeleteBuffers(1, &Gl().gl);
}
Result IndexBuffer::Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) {
    return LockBuffer(*this, offset, size, data, flags);
}
Result IndexBuffer::Unlock() { return UnlockBuffer(*this); }

// ---- vertex declarations

int AttributeLocationOf(const pm::VertexElement& e) {
    // Maps a declaration element to its shader attribute location, or -1 if there is none for it.
    // Plain and transformed positions share one location. Texture coordinate set 3 gives
    // ATTR_TEXCOORD0 + 3, while a third colour, index 2, gives -1.
    switch (e.usage) {
    case pm::DECLUSAGE_POSITION:
    case pm::DECLUSAGE_POSITIONT: return e.usageIndex == 0 ? int(ATTR_POSITION) : -1;
    case pm::DECLUSAGE_BLENDWEIGHT: return e.usageIndex == 0 ? int(ATTR_BLENDWEIGHT) : -1;
    case pm::DECLUSAGE_BLENDINDICES: return e.usageIndex == 0 ? int(ATTR_BLENDINDICES) : -1;
    case pm::DECLUSAGE_NORMAL: return e.usageIndex == 0 ? int(ATTR_NORMAL) : -1;
    case pm::DECLUSAGE_COLOR: return e.usageIndex < 2 ? int(ATTR_COLOR0 + e.usageIndex) : -1;
    case pm::DECLUSAGE_TANGENT: return e.usageIndex == 0 ? int(ATTR_TANGENT) : -1;
    case pm::DECLUSAGE_BINORMAL: return e.usageIndex == 0 ? int(ATTR_BINORMAL) : -1;
    case pm::DECLUSAGE_TEXCOORD: return e.usageIndex < 8 ? int(ATTR_TEXCOORD0 + e.usageIndex) : -1;
    default: return -1;
    }
}

VertexDeclaration::~VertexDeclaration() {
    if (m_vao) glDeleteVertexArrays(1, &m_vao);
}

Result VertexDeclaration::GetDeclaration(pm::VertexElement* out, uint32_t* count) const {
    if (!count) return kInvalidCall;
    // With a null out only the count is returned, so a caller can ask for the size first. The
    // array passed in must have room for every element, as count is not read as a limit.
    if (out) std::copy(m_elements.begin(), m_elements.end(), out);
    *count = uint32_t(m_elements.size());
    return kOk;
}

// ---- queries

Query::Query(Device* d, QueryType t) : Resource(d), m_type(t), m_glNames(new GlNames) {}

Query::~Query() {
    // A query still running is ended before its GL name is deleted.
    if (m_active) Issue(ISSUE_END);
    if (Gl().gl) glDeleteQueries(1, &Gl().gl);
    if (Gl().fence) glDeleteSync(Gl().fence);
}

}  // namespace pg
