/*
 * Stores a texture in an open file as a 32-bit byte count followed by a DDS image, and creates it
 * again from that record. Both functions work at the file's current position, so records must be
 * read in the order they were written.
 */
#include "engine/texture_record.h"

#include <vector>

#include "engine/files.h"
#include "engine/log.h"
#include "platform/gfx/image.h"
#include "platform/vfs/vfs.h"

namespace gravik {

bool SaveTexture(vfs::File* file, pg::BaseTexture* texture) {
    std::vector<uint8_t> image;
    // Without a texture the image stays empty: a count of 0 is still written, but the function
    // returns false. ReadTexture gives null for such a record.
    if (texture) pg::SaveTextureToMemory(texture, pg::IFF_DDS, &image);
    uint32_t size = uint32_t(image.size());
    if (!WriteValue(file, size, "Terrain| Cant save texture buffer size.", "gravik::SaveTexture,60")) return false;
    return !image.empty() && vfs::Write(file, image.data(), image.size()) == int64_t(image.size());
}

pg::Texture* ReadTexture(vfs::File* file, pg::Device* device) {
    uint32_t size = 0;
    if (!ReadValue(file, size, "Terrain| Cant read texture buffer size.", "gravik::ReadTexture,26")) return nullptr;
    // The count must fit in what the file still holds before anything is allocated.
    if (size == 0 || !FileHolds(file, size, 1)) {
        Log("Terrain| Cant read texture (%s)", "gravik::ReadTexture,31");
        return nullptr;
    }
    std::vector<uint8_t> image(size);
    // A short read counts as a failure, so a partial image never reaches the device.
    if (vfs::Read(file, image.data(), size) != int64_t(size)) {
        Log("Terrain| Cant read texture (%s)", "gravik::ReadTexture,31");
        return nullptr;
    }
    pg::Texture* texture = nullptr;
    if (pg::Failed(pg::CreateTextureFromFileInMemory(device, image.data(), image.size(), &texture))) {
        Log("Terrain| Cant create loaded texture (%s)", "gravik::ReadTexture,39");
        return nullptr;
    }
    return texture;
}

}  // namespace gravik
