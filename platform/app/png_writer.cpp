/*
 * Encodes RGBA pixels held in memory as an 8-bit RGB PNG, dropping the alpha byte, and puts the
 * result at a path. The public function gets a temporary file, passes its descriptor to the
 * encoder, and renames the file over the target once encoding and closing have both succeeded.
 */
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <csetjmp>
#include <string>
#include <vector>

#include "platform/app/app.h"
#include "platform/os/file_ops.h"

namespace papp {

namespace {

// Takes over fd: each way out closes it, directly or through the FILE made from it.
bool WritePngFile(int fd, const uint8_t* rgba, uint32_t width, uint32_t height) {
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(file);
        return false;
    }
    std::vector<uint8_t> row(size_t(width) * 3);
    bool ok = false;
    // libpng reports an error by jumping back here with a non-zero value. That skips the block and
    // leaves ok false, so one cleanup serves both outcomes.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* src = rgba + size_t(y) * width * 4;
            for (uint32_t x = 0; x < width; ++x) {
                row[x * 3 + 0] = src[x * 4 + 0];
                row[x * 3 + 1] = src[x * 4 + 1];
                row[x * 3 + 2] = src[x * 4 + 2];
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may not be written until here, so a full disk can first show up now.
    if (std::fclose(file) != 0) ok = false;
    return ok;
}

}  // namespace

bool WritePng(const std::string& path, const uint8_t* rgba, uint32_t width, uint32_t height) {
    if (!rgba || width == 0 || height == 0) return false;
    // Written under a temporary name and renamed: nobody sees half a picture,
    // and one cut short is cleared at the next start.
    std::string temp;
    const int fd = pos::CreateTemporaryBeside(path, temp);
    if (fd < 0) return false;
    const bool ok = WritePngFile(fd, rgba, width, height) && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

}  // namespace papp
