// texconv: turns a source image (PNG, TGA or DDS) into the scrambled DDS the
// game reads a texture from: TexturesCache/<flattened name>.dds.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "engine/scramble.h"
#include "engine/texture_name.h"
#include "platform/gfx/image.h"

namespace fs = std::filesystem;

namespace {

const char* kUsage =
    "usage: texconv <source image> <texture name> <output folder>\n"
    "  Writes <output folder>/<flattened name>.dds, scrambled, with a full mip chain.\n"
    "  The postfixes of the texture name choose the kind: uncompressed (\"uncmp\")\n"
    "  gives A8R8G8B8 with alpha (\"a\", \"da\") and X8R8G8B8 without; otherwise DXT5\n"
    "  with alpha and DXT1 without, where 4 x 4 blocks the source leaves wholly clear\n"
    "  stay clear. \"cube\" takes six square faces stacked top to\n"
    "  bottom (+X -X +Y -Y +Z -Z); \"vol\" takes square slices stacked top to bottom\n"
    "  and stays uncompressed (GL has no DXT volumes).\n";

// An empty file gives true and no bytes; it is then left to ReadImage in main to judge them.
bool ReadAll(const fs::path& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Per face and level, in that order, whether each 4 x 4 block (row by row) is
// wholly clear (alpha below one half) in the source.
std::vector<std::vector<bool>> ClearBlocks(const pg::Image& img) {
    std::vector<std::vector<bool>> result;
    for (uint32_t f = 0; f < img.Faces(); ++f)
        for (uint32_t l = 0; l < img.levels; ++l) {
            const std::vector<uint8_t>& px = img.Level(f, l);
            // Block counts round up, so a level 10 texels wide has (10 + 3) / 4 = 3 blocks across
            // and a 1 x 1 level still has one.
            const uint32_t w = img.LevelWidth(l), h = img.LevelHeight(l), bw = (w + 3) / 4, bh = (h + 3) / 4;
            // Each block starts as clear and a single texel with alpha 128 or more unmarks it.
            // With w = 10, texel (9, 5) belongs to block 1 * 3 + 2 = 5. Texels beyond the level's
            // edge are not looked at.
            std::vector<bool> blocks(size_t(bw) * bh, true);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    if (px[(size_t(y) * w + x) * 4 + 3] >= 128) blocks[size_t(y / 4) * bw + x / 4] = false;
            result.push_back(std::move(blocks));
        }
    return result;
}

// A clear block in DXT1: both end colours black, which picks the three-colour
// mode, and every texel on index 3, transparent black.
void ClearDxt1Blocks(pg::Image& img, const std::vector<std::vector<bool>>& clear) {
    // Counts levels across all faces, so the loops must nest as in ClearBlocks: with 7 levels a
    // face, face 1 level 0 is entry 7.
    size_t at = 0;
    for (uint32_t f = 0; f < img.Faces(); ++f)
        for (uint32_t l = 0; l < img.levels; ++l, ++at) {
            std::vector<uint8_t>& blocks = img.Level(f, l);
            for (size_t b = 0; b < clear[at].size() && (b + 1) * 8 <= blocks.size(); ++b)
                if (clear[at][b]) {
                    // A DXT1 block is 8 bytes: two 16-bit colours, then 16 two-bit indices. The
                    // three-colour mode applies when the first colour is not greater than the
                    // second, so equal zeros select it, and 0xFF bytes set every index to 3.
                    std::fill(blocks.begin() + std::ptrdiff_t(b * 8), blocks.begin() + std::ptrdiff_t(b * 8 + 4), 0);
                    std::fill(blocks.begin() + std::ptrdiff_t(b * 8 + 4), blocks.begin() + std::ptrdiff_t(b * 8 + 8), 0xFF);
                }
        }
}

// Splits a tall image of square pieces into faces (cube) or slices (volume).
bool Restack(pg::Image& img, pg::ResourceType type) {
    // A 64 x 384 image gives 6 pieces. 64 x 400 also divides to 6, but 6 * 64 is not 400, so it is
    // refused; an image wider than it is tall gives 0 pieces and is refused too. Nothing in img
    // has changed by then.
    uint32_t w = img.width, pieces = w ? img.height / w : 0;
    if (w == 0 || img.height != pieces * w || (type == pg::RTYPE_CUBETEXTURE && pieces != 6)) return false;
    // The pixels are copied first, because img is reshaped below and then filled again from this
    // copy.
    const std::vector<uint8_t> all = img.data[0];
    img.type = type;
    img.height = w;
    img.levels = 1;
    if (type == pg::RTYPE_VOLUMETEXTURE) {
        img.depth = pieces;
        img.Allocate();
        img.data[0] = all;  // slices already lie one after another
    } else {
        img.Allocate();
        // Bytes in one face at 4 a pixel: for w = 64 that is 16384, so face 2 starts at byte
        // 32768.
        size_t face = size_t(w) * w * 4;
        for (uint32_t f = 0; f < 6; ++f) img.Level(f, 0).assign(all.begin() + long(f * face), all.begin() + long((f + 1) * face));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << kUsage;
        return 2;
    }
    std::vector<uint8_t> bytes;
    if (!ReadAll(argv[1], bytes)) {
        std::cerr << "texconv: cannot read " << argv[1] << "\n";
        return 1;
    }
    gravik::TEXTURE_NAME_OPTIONS options;
    std::string flat = argv[2];
    gravik::ParseTextureName(options, flat);
    // Only a warning: the conversion goes on with whatever options and flat name the parser left.
    if (!options.errorText.empty()) std::cerr << "texconv: " << argv[2] << ": " << options.errorText << "\n";

    pg::Image img;
    if (pg::Failed(pg::ReadImage(bytes.data(), bytes.size(), &img))) {
        std::cerr << "texconv: " << argv[1] << " is not an image it can read\n";
        return 1;
    }
    // The steps below count on 4 bytes a pixel with alpha in the fourth, so other formats stop
    // here.
    if (img.format != pg::FMT_A8R8G8B8 && img.format != pg::FMT_X8R8G8B8) {
        std::cerr << "texconv: " << argv[1] << " must be a plain 8-bit colour image\n";
        return 1;
    }
    // Only a flat image is restacked; a DDS source that already holds a cube or volume passes
    // through as it is.
    if (img.type == pg::RTYPE_TEXTURE && options.type == gravik::TEXTURE_TYPE_CUBE && !Restack(img, pg::RTYPE_CUBETEXTURE)) {
        std::cerr << "texconv: a cube map needs six square faces stacked top to bottom\n";
        return 1;
    }
    if (img.type == pg::RTYPE_TEXTURE && options.type == gravik::TEXTURE_TYPE_VOLUME &&
        !Restack(img, pg::RTYPE_VOLUMETEXTURE)) {
        std::cerr << "texconv: a volume needs square slices stacked top to bottom\n";
        return 1;
    }
    bool alpha = options.alpha;
    // Runs after the restacking, so each face is reduced on its own and does not blend with its
    // neighbour in the stack.
    pg::GenerateMipChain(&img, 0);
    const bool dxt1 = !alpha && !options.uncompressed && img.type != pg::RTYPE_VOLUMETEXTURE;
    // DXT1 has one bit of alpha: blocks the source leaves wholly clear stay clear.
    const std::vector<std::vector<bool>> clear = dxt1 ? ClearBlocks(img) : std::vector<std::vector<bool>>{};
    // Must come after ClearBlocks, which needs the source's alpha. From here on each pixel is
    // opaque, so the clear blocks have to be put back after compression.
    if (!alpha) {  // the alpha channel is dropped
        for (auto& level : img.data)
            for (size_t i = 3; i < level.size(); i += 4) level[i] = 255;
    }
    // Changes only the label; the pixel bytes keep their layout.
    img.format = alpha ? pg::FMT_A8R8G8B8 : pg::FMT_X8R8G8B8;
    if (!options.uncompressed && img.type != pg::RTYPE_VOLUMETEXTURE) {
        pg::Image dxt;
        if (pg::Failed(pg::CompressImage(img, alpha ? pg::FMT_DXT5 : pg::FMT_DXT1, &dxt))) {
            std::cerr << "texconv: compression failed\n";
            return 1;
        }
        img = std::move(dxt);
        // The marks were taken per face and level before compression, and they overwrite the
        // blocks the compressor made from opaque pixels.
        if (dxt1) ClearDxt1Blocks(img, clear);
    }
    std::vector<uint8_t> dds;
    if (pg::Failed(pg::WriteDds(img, &dds))) {
        std::cerr << "texconv: cannot make the DDS\n";
        return 1;
    }
    // Scrambling comes last and covers the whole file, header included, so nothing may edit dds
    // after it.
    gravik::ScrambleBytes(dds.data(), dds.size());
    fs::path out = fs::path(argv[3]) / (flat + ".dds");
    std::error_code ec;
    // The error is not looked at here: if the folder is missing, opening the temporary file fails
    // and is reported below.
    fs::create_directories(out.parent_path(), ec);
    fs::path temp = out;
    temp += ".texconv-tmp";
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        // Also catches a failed open, since writing to a stream that did not open fails as well.
        if (!f.write(reinterpret_cast<const char*>(dds.data()), std::streamsize(dds.size()))) {
            std::cerr << "texconv: cannot write " << temp << "\n";
            fs::remove(temp, ec);
            return 1;
        }
    }
    // The stream's scope has ended, so the file is closed before it is renamed. An existing output
    // is replaced in this one step, and a failed run leaves the old one in place.
    fs::rename(temp, out, ec);
    if (ec) {
        std::cerr << "texconv: cannot write " << out << "\n";
        fs::remove(temp, ec);
        return 1;
    }
    return 0;
}
