// A picture kept as a PNG under a suite's folder, for comparing what is drawn
// today with what was drawn when it was kept (written from the picture instead
// when QM_WRITE_REFERENCE is set).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gfx/image.h"

namespace qmtest {

// img and want hold width x height pixels as 0xAARRGGBB.
inline void ReferencePicture(const std::string& path, const std::vector<uint32_t>& img, uint32_t width, uint32_t height,
                             std::vector<uint32_t>& want) {
    if (std::getenv("QM_WRITE_REFERENCE")) {
        pg::Image out;
        out.format = pg::FMT_A8R8G8B8;
        out.width = width;
        out.height = height;
        out.Allocate();
        memcpy(out.Level(0, 0).data(), img.data(), img.size() * 4);
        std::vector<uint8_t> file;
        ASSERT_EQ(pg::WritePng(out, &file), pg::kOk);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pg::Image ref;
    ASSERT_EQ(pg::ReadImage(file.data(), file.size(), &ref), pg::kOk) << path;
    ASSERT_EQ(ref.width, width);
    ASSERT_EQ(ref.height, height);
    const uint32_t* pixels = reinterpret_cast<const uint32_t*>(ref.Level(0, 0).data());
    want.assign(pixels, pixels + size_t(width) * height);
}

}  // namespace qmtest
