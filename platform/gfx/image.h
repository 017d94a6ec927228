// Images in memory and the files they come from: DDS (read and write,
// uncompressed and DXT1/3/5, 2-D, cube, volume, mip chains), PNG (read and
// write) and TGA (read); textures made from them with the helper library's
// defaults (size, mip count and format as the file has them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/device.h"

namespace pg {

enum ImageFileFormat : uint32_t { IFF_BMP = 0, IFF_JPG = 1, IFF_TGA = 2, IFF_PNG = 3, IFF_DDS = 4 };

struct ImageInfo {
    uint32_t width = 0, height = 0, depth = 1, mipLevels = 1;
    Format format = FMT_UNKNOWN;
    ResourceType resourceType = RTYPE_TEXTURE;
    ImageFileFormat fileFormat = IFF_DDS;
};

// Faces (6 for cube maps) times levels, each level tightly packed
// (blocks for DXT), top row first.
struct Image {
    ResourceType type = RTYPE_TEXTURE;  // RTYPE_TEXTURE, RTYPE_CUBETEXTURE or RTYPE_VOLUMETEXTURE
    Format format = FMT_UNKNOWN;
    uint32_t width = 0, height = 0, depth = 1, levels = 1;
    std::vector<std::vector<uint8_t>> data;  // [face * levels + level]

    uint32_t Faces() const { return type == RTYPE_CUBETEXTURE ? 6 : 1; }
    uint32_t LevelWidth(uint32_t level) const { return width >> level ? width >> level : 1; }
    uint32_t LevelHeight(uint32_t level) const { return height >> level ? height >> level : 1; }
    uint32_t LevelDepth(uint32_t level) const {
        return type == RTYPE_VOLUMETEXTURE && depth >> level ? depth >> level : 1;
    }
    std::vector<uint8_t>& Level(uint32_t face, uint32_t level) { return data[face * levels + level]; }
    const std::vector<uint8_t>& Level(uint32_t face, uint32_t level) const { return data[face * levels + level]; }
    // Sizes the levels for the fields above (contents zero).
    void Allocate();
};

// Reads a DDS, PNG or TGA file held in memory. PNG and TGA give
// FMT_A8R8G8B8 when they carry alpha, FMT_X8R8G8B8 when not.
Result ReadImage(const void* data, size_t size, Image* image, ImageInfo* info = nullptr);
Result WriteDds(const Image& image, std::vector<uint8_t>* file);
// Level 0 of a 2-D A8R8G8B8 or X8R8G8B8 image.
Result WritePng(const Image& image, std::vector<uint8_t>* file);
// Rebuilds levels 1.. of an A8R8G8B8 or X8R8G8B8 image with a 2x2 box filter (0: the full chain).
Result GenerateMipChain(Image* image, uint32_t levels = 0);
// DXT1, DXT3 or DXT5 from an A8R8G8B8 or X8R8G8B8 image, every level.
Result CompressImage(const Image& source, Format dxt, Image* out);
// A8R8G8B8 from a DXT1, DXT3 or DXT5 image, every face and level, decoded
// as the GL decodes them (DXT1's fourth colour of a three-colour block is
// transparent black).
Result DecompressImage(const Image& source, Image* out);
// The sixteen alphas of a DXT5 alpha block, in both palette modes.
void DecodeDxt5Alpha(const uint8_t block[8], uint8_t alpha[16]);

// A texture of the image's kind holding every level of it.
Result CreateTextureFromImage(Device* device, const Image& image, uint32_t usage, Pool pool, BaseTexture** texture);
// The helper library's defaults: a managed texture with the file's size,
// format and mip levels; PNG and TGA get a full generated mip chain.
Result CreateTextureFromFileInMemory(Device* device, const void* data, size_t size, Texture** texture);
// The same, with a DXT file decompressed to A8R8G8B8 first when `decompress`
// holds (a CPU rasteriser samples those faster than it decodes blocks).
Result CreateTextureFromFileInMemory(Device* device, const void* data, size_t size, bool decompress, Texture** texture);
Result CreateCubeTextureFromFileInMemory(Device* device, const void* data, size_t size, CubeTexture** texture);
Result CreateVolumeTextureFromFileInMemory(Device* device, const void* data, size_t size, VolumeTexture** texture);
// Reads every level of a texture back into an image.
Result ReadTextureImage(BaseTexture* texture, Image* image);
// DDS (any texture) or PNG (level 0 of a 2-D A8R8G8B8/X8R8G8B8 texture).
Result SaveTextureToMemory(BaseTexture* texture, ImageFileFormat format, std::vector<uint8_t>* file);

}  // namespace pg
