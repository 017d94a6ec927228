// What the drawing tools share: a picture of 0xAARRGGBB pixels, row by row,
// written as a PNG file.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gfx/image.h"

namespace qmtools {

inline bool WritePngFile(const uint32_t* pixels, uint32_t width, uint32_t height, const std::string& path) {
    pg::Image image;
    image.format = pg::FMT_A8R8G8B8;
    image.width = width;
    image.height = height;
    image.Allocate();
    std::memcpy(image.data[0].data(), pixels, size_t(width) * height * 4);
    std::vector<uint8_t> file;
    if (pg::Failed(pg::WritePng(image, &file))) return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return bool(out);
}

}  // namespace qmtools
