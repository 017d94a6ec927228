// The pieces every level data file (".qmg", ".qmud") is made of: fields that
// log "Terrain| Cant read <field>." / "Terrain| Cant write <field>." with their
// location, strings of at most 64 bytes with their stored NUL, arrays, the
// in-memory reader the block decoder uses, and texture chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/gfx/image.h"

namespace vfs {
struct File;
}
namespace pg {
class Device;
class Texture;
}

namespace gravik {

constexpr uint32_t QMG_FILE_VERSION = 20130505;
constexpr uint32_t QMUD_FILE_VERSION = 20130426;
// A stored string's length counts its NUL.
constexpr uint16_t QMG_MAX_STRING = 64;

// One field of a file; a short read or write fails it and logs
// "Terrain| Cant read <field>.(PHYSFS_read fail at <location>)".
bool QmgRead(vfs::File* file, void* data, size_t size, const char* field, const char* location);
bool QmgWrite(vfs::File* file, const void* data, size_t size, const char* field, const char* location);
void QmgLogRead(const char* field, const char* location);
void QmgLogWrite(const char* field, const char* location);

template <class T>
bool QmgReadValue(vfs::File* file, T& value, const char* field, const char* location) {
    static_assert(std::is_trivially_copyable_v<T>);
    return QmgRead(file, &value, sizeof(T), field, location);
}
template <class T>
bool QmgWriteValue(vfs::File* file, const T& value, const char* field, const char* location) {
    static_assert(std::is_trivially_copyable_v<T>);
    return QmgWrite(file, &value, sizeof(T), field, location);
}

// A u32 count of elements of the given size that the file must still hold;
// a larger count fails like the read of the count itself.
bool QmgReadCount(vfs::File* file, uint32_t& count, uint64_t elementSize, const char* field, const char* location);

// Strings: a u16 length from 1 to 64 counting the NUL, then the bytes, the
// last of which must be the NUL. The field is the text after "Cant read ",
// for example "string szGrass".
bool QmgReadString(vfs::File* file, std::string& text, const char* field, const char* location);
// A text that would not read back (63 characters at most, no NUL inside) fails.
bool QmgWriteString(vfs::File* file, const std::string& text, const char* field, const char* location);

// Arrays: a u32 element count, then the elements in one piece. Failures log
// "Terrain| Cant read array <name>.(DeserializeArray fail at <location>)".
bool QmgReadArray(vfs::File* file, std::vector<uint8_t>& bytes, size_t elementSize, const char* name,
                  const char* location);
bool QmgWriteArray(vfs::File* file, const void* data, uint32_t count, size_t elementSize, const char* name,
                   const char* location);
template <class T>
bool QmgReadArray(vfs::File* file, std::vector<T>& out, const char* name, const char* location) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::vector<uint8_t> bytes;
    if (!QmgReadArray(file, bytes, sizeof(T), name, location)) return false;
    out.resize(bytes.size() / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return true;
}
template <class T>
bool QmgWriteArray(vfs::File* file, const std::vector<T>& in, const char* name, const char* location) {
    return QmgWriteArray(file, in.data(), uint32_t(in.size()), sizeof(T), name, location);
}

// Takes bytes from a buffer in memory: n bytes are given only when they are
// all there; otherwise nothing is taken.
struct BYTE_READER {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;

    const uint8_t* Take(size_t n) {
        if (n > size - pos) return nullptr;
        const uint8_t* p = data + pos;
        pos += n;
        return p;
    }
    template <class T>
    bool Read(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        const uint8_t* p = Take(sizeof(T));
        if (!p) return false;
        std::memcpy(&value, p, sizeof(T));
        return true;
    }
    size_t Left() const { return size - pos; }
};

template <class T>
void AppendValue(std::vector<uint8_t>& out, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

// A texture of a level data file. It keeps the image file exactly as it was
// stored, so an unchanged texture is written back byte for byte, and its
// texels in memory (the copy the terrain and the mud read and change). The
// graphics texture is made from the texels when first asked for on a device.
class CHUNK_TEXTURE {
public:
    CHUNK_TEXTURE() = default;
    explicit CHUNK_TEXTURE(pg::Image image);
    ~CHUNK_TEXTURE();
    CHUNK_TEXTURE(const CHUNK_TEXTURE&) = delete;
    CHUNK_TEXTURE& operator=(const CHUNK_TEXTURE&) = delete;

    // Level 0 is width x height texels of four bytes (B, G, R, A).
    bool IsPlain(uint32_t width, uint32_t height) const;
    // Byte offset of texel (x, y) of level 0.
    static size_t TexelOffset(uint32_t x, uint32_t y, uint32_t width) { return (size_t(y) * width + x) * 4; }

    // After the texels changed: the stored file no longer matches them, and
    // the graphics texture is made again when next asked for.
    void MarkChanged();

    // Made on the device from the texels when first asked for; null without a device.
    pg::Texture* GetTexture(pg::Device* device);

    std::vector<uint8_t> file;  // the image file as stored; empty once changed
    pg::Image image;            // every level, as read

private:
    pg::Texture* m_Texture = nullptr;
};

// Reads a texture chunk (u32 size, then an image file) at the reader's
// position. Messages begin with the category ("Terrain", "Mudpool").
std::unique_ptr<CHUNK_TEXTURE> TextureDeserialize(BYTE_READER& reader, const char* category);
// Appends a texture chunk: the stored image file when unchanged, else a DDS
// of the texels.
bool TextureSerialize(const CHUNK_TEXTURE* texture, std::vector<uint8_t>& out);

}  // namespace gravik
