// The fixture the game's end-to-end tests share across their files (one
// type, as gtest wants for one suite), and reading the shots they take.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gfx/image.h"
#include "tests/app/game_run.h"
#include "tests/app/keysyms.h"
#include "tests/app/process.h"

namespace qmtest {

class Game : public GameRun {};

}  // namespace qmtest

namespace qmtest::e2e {

// Shots the game saved, oldest name first.
inline std::vector<fs::path> Shots(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".png") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// A shot is written under another name and renamed: whole once it is there.
inline pg::Image ReadShot(const fs::path& path) {
    const std::string png = ReadFile(path);
    pg::Image image;
    EXPECT_EQ(pg::ReadImage(png.data(), png.size(), &image), pg::kOk) << path;
    return image;
}

// Pixel (x, y) as B G R A bytes.
inline const uint8_t* Pixel(const pg::Image& image, uint32_t x, uint32_t y) {
    return &image.data[0][(size_t(y) * image.width + x) * 4];
}
inline int Luma(const pg::Image& image, uint32_t x, uint32_t y) {
    const uint8_t* p = Pixel(image, x, y);
    return (p[0] + 2 * p[1] + p[2]) / 4;
}

// The pixels of rows [from, to) at least this bright: how many, their bounds,
// and the band's brightest green.
struct Bright {
    int count = 0, left = INT32_MAX, right = -1, top = INT32_MAX, bottom = -1, brightest = 0;
};
inline Bright BrightIn(const pg::Image& image, uint32_t from, uint32_t to, int minLuma) {
    Bright b;
    for (uint32_t y = from; y < to; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            b.brightest = std::max(b.brightest, int(Pixel(image, x, y)[1]));
            if (Luma(image, x, y) < minLuma) continue;
            ++b.count;
            b.left = std::min<int>(b.left, int(x));
            b.right = std::max<int>(b.right, int(x));
            b.top = std::min<int>(b.top, int(y));
            b.bottom = std::max<int>(b.bottom, int(y));
        }
    return b;
}

}  // namespace qmtest::e2e
