/*
 * Reads and writes the parts of level data files, and each part either passes whole or is logged
 * and reported as false, so callers can chain the calls and stop at the first failure. Counts and
 * lengths taken from a file are tested before memory is sized or filled by them. A texture chunk
 * is read from memory: the stored bytes are kept beside the decoded texels and written back until
 * MarkChanged drops them, after which the texels are encoded afresh.
 */
#include "terrain/qmg_io.h"

#include <string>

#include "engine/files.h"
#include "engine/log.h"
#include "platform/gfx/device.h"
#include "platform/vfs/vfs.h"

namespace gravik {

namespace {

// For ("read", "vbSize") this gives "Terrain| Cant read vbSize.". Callers pass c_str() of the
// temporary result, which lives only until the end of that call.
std::string FieldMessage(const char* verb, const char* field) {
    return std::string("Terrain| Cant ") + verb + " " + field + ".";
}

}  // namespace

void QmgLogRead(const char* field, const char* location) {
    LogReadFailure(FieldMessage("read", field).c_str(), location);
}

void QmgLogWrite(const char* field, const char* location) {
    LogWriteFailure(FieldMessage("write", field).c_str(), location);
}

bool QmgRead(vfs::File* file, void* data, size_t size, const char* field, const char* location) {
    return ReadField(file, data, size, FieldMessage("read", field).c_str(), location);
}

bool QmgWrite(vfs::File* file, const void* data, size_t size, const char* field, const char* location) {
    return WriteField(file, data, size, FieldMessage("write", field).c_str(), location);
}

// For records of varying length elementSize is the smallest possible size, so success only bounds
// the count and each record still needs its own checks. On failure count may already hold the
// refused number.
bool QmgReadCount(vfs::File* file, uint32_t& count, uint64_t elementSize, const char* field, const char* location) {
    if (!QmgReadValue(file, count, field, location)) return false;
    if (!FileHolds(file, count, elementSize)) {
        QmgLogRead(field, location);
        return false;
    }
    return true;
}

bool QmgReadString(vfs::File* file, std::string& text, const char* field, const char* location) {
    uint16_t length = 0;
    if (!QmgReadValue(file, length, field, location)) return false;
    // The buffer has a fixed size, so the length has to be tested before the bytes are read; the
    // order of the || operands ensures that.
    char bytes[QMG_MAX_STRING];
    if (length == 0 || length > QMG_MAX_STRING || !QmgRead(file, bytes, length, field, location)) {
        // QmgRead logs its own failure, so only a bad length is logged here and one field never
        // gives two messages.
        if (length == 0 || length > QMG_MAX_STRING) QmgLogRead(field, location);
        return false;
    }
    // The stored NUL ends the text; a text without it is damaged.
    if (bytes[length - 1] != '\0') {
        QmgLogRead(field, location);
        return false;
    }
    // Copying stops at the first NUL: eight stored bytes "abc", NUL, "xyz", NUL give "abc".
    text.assign(bytes);
    return true;
}

bool QmgWriteString(vfs::File* file, const std::string& text, const char* field, const char* location) {
    const size_t length = text.size() + 1;
    // An empty text is stored as length 1, a lone NUL. 63 characters give 64 and pass; 64 give 65
    // and are refused before anything is written.
    if (length > QMG_MAX_STRING || text.find('\0') != std::string::npos) {
        QmgLogWrite(field, location);
        return false;
    }
    const uint16_t stored = uint16_t(length);
    return QmgWriteValue(file, stored, field, location) && QmgWrite(file, text.c_str(), length, field, location);
}

bool QmgReadArray(vfs::File* file, std::vector<uint8_t>& bytes, size_t elementSize, const char* name,
                  const char* location) {
    const std::string message = std::string("Terrain| Cant read array ") + name + ".";
    uint32_t count = 0;
    bytes.clear();
    if (vfs::Read(file, &count, sizeof(count)) != int64_t(sizeof(count)) || !FileHolds(file, count, elementSize)) {
        Log("%s(DeserializeArray fail at %s)", message.c_str(), location);
        return false;
    }
    const size_t size = size_t(count) * elementSize;
    bytes.resize(size);
    // With no elements data() may be null, so the read is skipped and the empty array counts as a
    // success.
    if (size != 0 && vfs::Read(file, bytes.data(), size) != int64_t(size)) {
        Log("%s(DeserializeArray fail at %s)", message.c_str(), location);
        bytes.clear();
        return false;
    }
    return true;
}

bool QmgWriteArray(vfs::File* file, const void* data, uint32_t count, size_t elementSize, const char* name,
                   const char* location) {
    const size_t size = size_t(count) * elementSize;
    if (vfs::Write(file, &count, sizeof(count)) != int64_t(sizeof(count)) ||
        (size != 0 && vfs::Write(file, data, size) != int64_t(size))) {
        Log("Terrain| Cant write array %s.(SerializeArray fail at %s)", name, location);
        return false;
    }
    return true;
}

CHUNK_TEXTURE::CHUNK_TEXTURE(pg::Image img) : image(std::move(img)) {}

CHUNK_TEXTURE::~CHUNK_TEXTURE() {
    if (m_Texture) m_Texture->Release();
}

// Passing this test makes TexelOffset valid for each x below width and y below height; 256 x 256
// texels need 262144 bytes.
bool CHUNK_TEXTURE::IsPlain(uint32_t width, uint32_t height) const {
    return image.type == pg::RTYPE_TEXTURE && image.width == width && image.height == height &&
           (image.format == pg::FMT_A8R8G8B8 || image.format == pg::FMT_X8R8G8B8) && !image.data.empty() &&
           image.data[0].size() >= size_t(width) * height * 4;
}

// Pointers obtained from GetTexture without a reference of their own must not be used after this
// call.
void CHUNK_TEXTURE::MarkChanged() {
    file.clear();
    if (m_Texture) {
        m_Texture->Release();
        m_Texture = nullptr;
    }
}

// The object keeps the reference, so the caller must not release the result. A failed creation
// stores nothing, and the next call tries again.
pg::Texture* CHUNK_TEXTURE::GetTexture(pg::Device* device) {
    if (m_Texture) return m_Texture;
    if (!device || image.type != pg::RTYPE_TEXTURE || image.data.empty()) return nullptr;
    pg::BaseTexture* made = nullptr;
    if (pg::Failed(pg::CreateTextureFromImage(device, image, 0, pg::POOL_MANAGED, &made)) || !made) return nullptr;
    m_Texture = static_cast<pg::Texture*>(made);
    return m_Texture;
}

std::unique_ptr<CHUNK_TEXTURE> TextureDeserialize(BYTE_READER& reader, const char* category) {
    uint32_t size = 0;
    if (!reader.Read(size)) {
        Log("Terrain| Cant deserialize bufferSize. (%s)", "gravik::TextureDeserialize,412");
        return nullptr;
    }
    const uint8_t* bytes = reader.Take(size);
    if (!bytes) {
        Log("%s| Cant deserialize texture (%s)", category, "gravik::TextureDeserialize,418");
        return nullptr;
    }
    auto texture = std::make_unique<CHUNK_TEXTURE>();
    // Take accepts a size of zero, so an empty chunk has to be caught here.
    if (size == 0 || pg::Failed(pg::ReadImage(bytes, size, &texture->image)) ||
        texture->image.type != pg::RTYPE_TEXTURE) {
        Log("%s| Cant create loaded texture (%s)", category, "gravik::TextureDeserialize,431");
        return nullptr;
    }
    texture->file.assign(bytes, bytes + size);
    return texture;
}

// On failure nothing has been appended to out, so the caller can put a substitute chunk there.
bool TextureSerialize(const CHUNK_TEXTURE* texture, std::vector<uint8_t>& out) {
    if (!texture) return false;
    std::vector<uint8_t> made;
    const std::vector<uint8_t>* file = &texture->file;
    if (file->empty()) {
        if (pg::Failed(pg::WriteDds(texture->image, &made)) || made.empty()) return false;
        file = &made;
    }
    AppendValue(out, uint32_t(file->size()));
    out.insert(out.end(), file->begin(), file->end());
    return true;
}

}  // namespace gravik
