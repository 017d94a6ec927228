/*
 * Decodes DDS, PNG, TGA, BMP and JPEG bytes into an Image, encodes DDS and PNG, builds mip chains,
 * converts to and from DXT blocks, and moves images to and from device textures. ReadImage picks a
 * decoder from the leading bytes; the decoder works out size and format, has WithinImageLimit
 * check them, then allocates and fills a local Image that is moved to the caller only on success.
 * The 32-bit pixels the decoders and filters share lie in memory as B, G, R, A. FromFile chains
 * the steps for textures: read, check the kind, add mips, optionally decompress, create.
 */
#include "platform/gfx/image.h"

#include <png.h>
#include <stb_dxt.h>
#include <stb_image.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "platform/gfx/gl_internal.h"

namespace pg {

namespace {

constexpr uint32_t kDdsMagic = MakeFourCC('D', 'D', 'S', ' ');
enum : uint32_t {
    DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8, DDSD_PIXELFORMAT = 0x1000,
    DDSD_MIPMAPCOUNT = 0x20000, DDSD_LINEARSIZE = 0x80000, DDSD_DEPTH = 0x800000,
    DDPF_ALPHAPIXELS = 0x1, DDPF_ALPHA = 0x2, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40, DDPF_LUMINANCE = 0x20000,
    DDPF_BUMPDUDV = 0x80000,
    DDSCAPS_COMPLEX = 0x8, DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000,
    DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_ALLFACES = 0xFC00, DDSCAPS2_VOLUME = 0x200000,
};

// One limit for every image read from a file, checked in 64 bits before
// anything is allocated: the side of any level and the bytes of all faces
// and levels together.
constexpr uint32_t kMaxImageSide = 16384;
// The byte limit bites well before the side limit: 4096x4096 at 4 bytes a pixel is 64 MiB and
// passes, even with its mips, while a cube of six such faces does not.
constexpr uint64_t kMaxImageBytes = 128ull << 20;

// Compressed sizes count 4x4 blocks, rounded up: a 5x5 DXT1 level is 2 rows of 2 blocks of 8
// bytes, 32 in all. The 64-bit products keep a large size from wrapping round to a small one that
// would pass the limit.
uint64_t LevelBytes(Format f, uint32_t width, uint32_t height, uint32_t depth) {
    const uint64_t rows = IsCompressed(f) ? (uint64_t(height) + 3) / 4 : height;
    const uint64_t pitch = IsCompressed(f) ? (uint64_t(width) + 3) / 4 * FormatBytes(f) : uint64_t(width) * FormatBytes(f);
    return pitch * rows * depth;
}

// Whole image bytes (faces times levels), or false with a report when past the limit.
bool WithinImageLimit(const Image& img, const char* kind) {
    uint64_t total = 0;
    // A zero or oversized side sets the total past the limit at once, which skips the loop and
    // ends in the same report as too many bytes.
    if (img.width == 0 || img.height == 0 || img.depth == 0 || img.width > kMaxImageSide ||
        img.height > kMaxImageSide || img.depth > kMaxImageSide)
        total = kMaxImageBytes + 1;
    // Stops at the first level that passes the limit, so the sum cannot run on to overflow however
    // many levels are claimed.
    for (uint32_t l = 0; l < img.levels && total <= kMaxImageBytes; ++l)
        total += LevelBytes(img.format, img.LevelWidth(l), img.LevelHeight(l), img.LevelDepth(l)) * img.Faces();
    if (total <= kMaxImageBytes) return true;
    Report("Graphics: %s image %ux%ux%u is too large (at most %u a side and %llu bytes)", kind, img.width,
           img.height, img.depth, kMaxImageSide, (unsigned long long)kMaxImageBytes);
    return false;
}

// Fields stand in the order of the file, because the header is copied in and out as raw bytes;
// reordering them would break both reading and writing.
struct PixelFormat {
    uint32_t size, flags, fourCC, bits, r, g, b, a;
};
struct DdsHeader {
    uint32_t size, flags, height, width, pitch, depth, mipCount, reserved1[11];
    PixelFormat pf;
    uint32_t caps, caps2, caps3, caps4, reserved2;
};
// 18 words before the pixel format, 32 bytes of pixel format and 5 words after it: 72 + 32 + 20 =
// 124. The magic is not counted, so pixel data starts at byte 128.
static_assert(sizeof(DdsHeader) == 124, "DDS header layout");

struct MaskFormat {
    Format format;
    uint32_t flags, bits, r, g, b, a;
};
// Formats of the old device that the layer has no texture format for; they
// are converted on load into the one named.
constexpr Format kFmtR8G8B8 = Format(20);
constexpr Format kFmtX1R5G5B5 = Format(24);
// Kept apart from kMasks because WriteDds searches only that table: these layouts can be read but
// are not written.
const MaskFormat kReadOnlyMasks[] = {
    {kFmtR8G8B8, DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {kFmtX1R5G5B5, DDPF_RGB, 16, 0x7C00, 0x3E0, 0x1F, 0},
};
// Rows with the same colour masks, such as A8R8G8B8 and X8R8G8B8, are told apart by the alpha mask
// alone, so a row without alpha must hold 0 there.
const MaskFormat kMasks[] = {
    {FMT_A8R8G8B8, DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {FMT_X8R8G8B8, DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {FMT_A8B8G8R8, DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {FMT_X8B8G8R8, DDPF_RGB, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {FMT_G16R16, DDPF_RGB, 32, 0xFFFF, 0xFFFF0000, 0, 0},
    {FMT_R5G6B5, DDPF_RGB, 16, 0xF800, 0x7E0, 0x1F, 0},
    {FMT_A1R5G5B5, DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {FMT_A4R4G4B4, DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {FMT_L8, DDPF_LUMINANCE, 8, 0xFF, 0, 0, 0},
    {FMT_A8L8, DDPF_LUMINANCE | DDPF_ALPHAPIXELS, 16, 0xFF, 0, 0, 0xFF00},
    {FMT_L16, DDPF_LUMINANCE, 16, 0xFFFF, 0, 0, 0},
    {FMT_A8, DDPF_ALPHA, 8, 0, 0, 0, 0xFF},
    {FMT_V8U8, DDPF_BUMPDUDV, 16, 0xFF, 0xFF00, 0, 0},
    {FMT_Q8W8V8U8, DDPF_BUMPDUDV, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
};

// Formats stored by their number in the FourCC field.
bool NumberedFormat(uint32_t f) {
    return f == FMT_R16F || f == FMT_G16R16F || f == FMT_A16B16G16R16F || f == FMT_R32F || f == FMT_G32R32F ||
           f == FMT_A32B32G32R32F || f == FMT_A16B16G16R16;
}

// Gives FMT_UNKNOWN for anything not listed, which ReadDds turns into a refusal. The FourCC flag
// decides first; the bit masks are not looked at when it is set.
Format FromPixelFormat(const PixelFormat& pf) {
    if (pf.flags & DDPF_FOURCC) {
        if (pf.fourCC == FMT_DXT1 || pf.fourCC == FMT_DXT3 || pf.fourCC == FMT_DXT5 || NumberedFormat(pf.fourCC))
            return Format(pf.fourCC);
        return FMT_UNKNOWN;
    }
    auto match = [&](const MaskFormat& m) {
        // The alpha flag is left out of the kind test, since alpha is compared through its mask
        // below.
        uint32_t kind = m.flags & ~DDPF_ALPHAPIXELS;
        if (!(pf.flags & kind) || pf.bits != m.bits) return false;
        // An alpha mask counts only when the file says it has alpha: 32-bit RGB with mask
        // 0xFF000000 but no alpha flag is matched as X8R8G8B8, not A8R8G8B8.
        uint32_t a = (pf.flags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) ? pf.a : 0;
        // Luminance has one colour mask; writers fill the other two as they like.
        if (kind == DDPF_LUMINANCE) return pf.r == m.r && a == m.a;
        return pf.r == m.r && pf.g == m.g && pf.b == m.b && a == m.a;
    };
    for (const MaskFormat& m : kMasks)
        if (match(m)) return m.format;
    for (const MaskFormat& m : kReadOnlyMasks)
        if (match(m)) return m.format;
    return FMT_UNKNOWN;
}

// Bytes per pixel as stored of a format read but not kept.
uint32_t StoredBytes(Format f) { return f == kFmtR8G8B8 ? 3 : f == kFmtX1R5G5B5 ? 2 : FormatBytes(f); }

// One level of a read-only format in the format it is kept as.
void ConvertStored(Format stored, const uint8_t* in, size_t pixels, uint8_t* out) {
    for (size_t i = 0; i < pixels; ++i) {
        // Both layouts already have their colours in the kept order. The 24-bit one is only
        // widened by an opaque fourth byte, and the 16-bit one has its top bit set, so 0x7FFF
        // becomes 0xFFFF.
        if (stored == kFmtR8G8B8) {
            out[i * 4 + 0] = in[i * 3 + 0];
            out[i * 4 + 1] = in[i * 3 + 1];
            out[i * 4 + 2] = in[i * 3 + 2];
            out[i * 4 + 3] = 0xFF;
        } else {
            out[i * 2 + 0] = in[i * 2 + 0];
            out[i * 2 + 1] = in[i * 2 + 1] | 0x80;  // the unused bit becomes opaque alpha
        }
    }
}

// A cursor over bytes it does not own. Take is all or nothing: when fewer than n bytes are left it
// copies nothing and stays where it is.
struct Reader {
    const uint8_t* p;
    size_t left;
    bool Take(void* out, size_t n) {
        if (n > left) return false;
        memcpy(out, p, n);
        p += n;
        left -= n;
        return true;
    }
};

Result ReadDds(const uint8_t* data, size_t size, Image* image, ImageInfo* info) {
    Reader r{data, size};
    uint32_t magic = 0;
    DdsHeader h;
    // The tests follow the file's order, so h.size is looked at only after the whole header has
    // been copied in.
    if (!r.Take(&magic, 4) || magic != kDdsMagic || !r.Take(&h, sizeof(h)) || h.size != 124) {
        Report("Graphics: not a DDS file");
        return kInvalidCall;
    }
    Image img;
    const Format stored = FromPixelFormat(h.pf);
    // From here two formats are in play: stored describes the bytes in the file, img.format the
    // bytes kept in memory. They differ only for the read-only layouts.
    img.format = stored == kFmtR8G8B8 ? FMT_X8R8G8B8 : stored == kFmtX1R5G5B5 ? FMT_A1R5G5B5 : stored;
    if (img.format == FMT_UNKNOWN) {
        Report("Graphics: DDS pixel format is not supported (flags 0x%x, fourcc 0x%x, %u bits)", h.pf.flags,
               h.pf.fourCC, h.pf.bits);
        return kNotAvailable;
    }
    img.width = h.width;
    img.height = h.height;
    if (h.caps2 & DDSCAPS2_CUBEMAP) {
        // The Image has one square size for its faces and no way to mark one as absent, so partial
        // cubes are turned down here.
        if ((h.caps2 & DDSCAPS2_ALLFACES) != DDSCAPS2_ALLFACES || h.width != h.height) {
            Report("Graphics: DDS cube maps need all six square faces");
            return kNotAvailable;
        }
        img.type = RTYPE_CUBETEXTURE;
    } else if ((h.caps2 & DDSCAPS2_VOLUME) && (h.flags & DDSD_DEPTH)) {
        img.type = RTYPE_VOLUMETEXTURE;
        // A depth of 0 is taken as one slice.
        img.depth = std::max(1u, h.depth);
    }
    // The count is used only when its flag is set, and a flagged count of 0 still means the top
    // level.
    img.levels = (h.flags & DDSD_MIPMAPCOUNT) ? std::max(1u, h.mipCount) : 1;
    uint32_t maxLevels = 1;
    // Halves the longest side down to 1: 256 gives 9 levels, and 640x480 gives 10 because 640
    // leads. A file claiming more than this is refused.
    for (uint32_t m = std::max(img.width, std::max(img.height, img.depth)); m > 1; m >>= 1) ++maxLevels;
    if (img.width == 0 || img.height == 0 || img.levels > maxLevels) {
        Report("Graphics: DDS size %ux%ux%u with %u levels is not valid", img.width, img.height, img.depth, img.levels);
        return kInvalidCall;
    }
    // Measured in the kept format, so a 24-bit file is charged the 4 bytes a pixel it will take in
    // memory.
    if (!WithinImageLimit(img, "DDS")) return kInvalidCall;
    // The whole chain must be in the file before anything is allocated.
    auto storedBytes = [&](uint32_t l) {
        if (stored == img.format) return LevelBytes(img.format, img.LevelWidth(l), img.LevelHeight(l), img.LevelDepth(l));
        // Read-only layouts are taken as tightly packed rows: a 5x5 level of 24-bit pixels is 75
        // bytes in the file and 100 once converted.
        return uint64_t(img.LevelWidth(l)) * img.LevelHeight(l) * img.LevelDepth(l) * StoredBytes(stored);
    };
    // Cannot overflow, as the stored sizes are no larger than the kept ones that have just passed
    // the limit.
    uint64_t total = 0;
    for (uint32_t f = 0; f < img.Faces(); ++f)
        for (uint32_t l = 0; l < img.levels; ++l) total += storedBytes(l);
    if (total > r.left) {
        Report("Graphics: DDS data is short (%llu bytes needed, %llu left)", (unsigned long long)total,
               (unsigned long long)r.left);
        return kInvalidCall;
    }
    img.Allocate();
    // The file holds a face's whole mip chain before the next face begins, so the two loops cannot
    // be swapped.
    for (uint32_t f = 0; f < img.Faces(); ++f)
        for (uint32_t l = 0; l < img.levels; ++l) {
            std::vector<uint8_t>& level = img.Level(f, l);
            if (stored == img.format) {
                // The result is not tested because the sum above has shown the bytes to be there.
                // That rests on LevelSize, which sized the level, agreeing with LevelBytes, which
                // made the sum.
                r.Take(level.data(), level.size());
            } else {
                // Converts straight from the cursor without Take, so the cursor is moved by hand
                // afterwards, by stored bytes and not by the larger converted size.
                ConvertStored(stored, r.p, level.size() / FormatBytes(img.format), level.data());
                r.p += storedBytes(l);
                r.left -= storedBytes(l);
            }
        }
    if (info) {
        info->width = img.width;
        info->height = img.height;
        info->depth = img.depth;
        info->mipLevels = img.levels;
        info->format = img.format;
        info->resourceType = img.type;
        info->fileFormat = IFF_DDS;
    }
    *image = std::move(img);
    return kOk;
}

// PNG through libpng's own reader: textures are data, so the stored samples
// are kept as they are (no gamma or colour-space conversion); 16-bit samples
// are rounded to 8, palettes and tRNS expanded.
struct PngSource {
    const uint8_t* p;
    size_t left;
};

// libpng's read callback has no return value; running short is told through png_error, which does
// not come back here.
void PngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > src->left) png_error(png, "the file ends early");
    memcpy(out, src->p, n);
    src->p += n;
    src->left -= n;
}

// libpng requires its error handler not to return. The jump lands in PngDecode, which then returns
// false, so the failure is reported here and nowhere else.
void PngError(png_structp png, png_const_charp message) {
    Report("Graphics: PNG read failed: %s", message);
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// Everything the long jump may cross lives outside this function.
bool PngDecode(png_structp png, png_infop pngInfo, PngSource* src, Image* img, std::vector<png_bytep>* rows,
               bool* alpha) {
    // Returns zero when first called and nonzero when PngError jumps back, so it has to come
    // before the libpng calls below that can fail. The locals here have no destructors; the image
    // and row list belong to ReadPng and are freed there as usual.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, src, PngRead);
    png_read_info(png, pngInfo);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0;
    png_get_IHDR(png, pngInfo, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
    *alpha = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, pngInfo, PNG_INFO_tRNS);
    img->format = *alpha ? FMT_A8R8G8B8 : FMT_X8R8G8B8;
    img->width = width;
    img->height = height;
    if (!WithinImageLimit(*img, "PNG")) return false;
    // These requests bring every kind of PNG to four bytes a pixel and must come between
    // png_read_info and png_read_update_info. A 4-bit palette without tRNS, for instance, becomes
    // RGB, gains a 0xFF filler and is swapped to B, G, R order.
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, pngInfo, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_scale_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Images with alpha already have a fourth byte, from their own channel or from tRNS, so only
    // the others are filled.
    if (!*alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    // Lets png_read_image merge the passes of an interlaced file; it has to be asked for before
    // the update.
    png_set_interlace_handling(png);
    png_read_update_info(png, pngInfo);
    // The row pointers below are spaced width * 4 apart, so any other row size would write across
    // rows or past the buffer.
    if (png_get_rowbytes(png, pngInfo) != size_t(width) * 4) png_error(png, "unexpected row layout");
    img->Allocate();
    rows->resize(height);
    // libpng decodes straight into the level through these pointers, so the level must not be
    // resized until reading ends.
    for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = img->Level(0, 0).data() + size_t(y) * width * 4;
    png_read_image(png, rows->data());
    // Reads on to the end chunk, so a file cut after its last pixel row still fails.
    png_read_end(png, nullptr);
    return true;
}

Result ReadPng(const uint8_t* data, size_t size, Image* image, ImageInfo* info) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) return kOutOfMemory;
    png_infop pngInfo = png_create_info_struct(png);
    PngSource src{data, size};
    Image img;
    std::vector<png_bytep> rows;
    bool alpha = false;
    bool ok = pngInfo && PngDecode(png, pngInfo, &src, &img, &rows, &alpha);
    // Runs after success and failure alike. The info struct may be null here if creating it
    // failed, in which case PngDecode was never entered.
    png_destroy_read_struct(&png, pngInfo ? &pngInfo : nullptr, nullptr);
    if (!ok) return kInvalidCall;
    if (info) *info = {img.width, img.height, 1, 1, img.format, RTYPE_TEXTURE, IFF_PNG};
    *image = std::move(img);
    return kOk;
}

// TGA: colour-mapped, true-colour and grey (8 bits, or 16 with alpha)
// images, plain or run-length encoded, 8 to 32 bits; both origin bits of the
// descriptor are honoured. TGA has no magic number: a file is taken for one
// when the header fields it holds fit, so one cut inside its 18-byte header is
// still known as a broken TGA and not handed to the other decoders.
bool LooksLikeTga(const uint8_t* d, size_t size) {
    // The second byte is the colour-map flag, 0 or 1. This also turns away BMP, whose second byte
    // is 'M', and JPEG, where it is 0xD8, leaving them for ReadOther.
    if (size < 3 || d[1] > 1) return false;
    // Bit 3 marks run-length encoding, so clearing it folds types 9 to 11 onto 1 to 3.
    const uint8_t type = d[2] & ~8;
    if (type < 1 || type > 3) return false;
    if (size <= 16) return true;
    const uint8_t bits = d[16];
    if (type == 1) return d[1] == 1 && (bits == 8 || bits == 16);
    if (type == 3) return bits == 8 || bits == 16;
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// Decodes in three steps: header fields and offsets, then size and format checks, then a loop that
// takes stored pixels in file order and lets put place them. LooksLikeTga has already made sure
// that a colour-mapped image comes with a map.
Result ReadTga(const uint8_t* d, size_t size, Image* image, ImageInfo* info) {
    if (size < 18) {
        Report("Graphics: TGA file is truncated (%zu bytes)", size);
        return kInvalidCall;
    }
    auto u16 = [&](size_t at) { return uint32_t(d[at] | (d[at + 1] << 8)); };
    const uint32_t idLength = d[0], type = d[2] & ~8u;
    const bool rle = (d[2] & 8) != 0;
    const uint32_t mapFirst = u16(3), mapCount = u16(5), mapBits = d[7];
    const uint32_t width = u16(12), height = u16(14), bits = d[16], descriptor = d[17];
    const uint32_t alphaBits = descriptor & 15;
    const uint32_t pixelBytes = (bits + 7) / 8;
    size_t pos = 18 + idLength;
    // Rounded up to whole bytes, so 15-bit entries take 2. A true-colour or grey file may carry a
    // map too; it is not used, but its bytes must be skipped.
    const uint32_t mapBytes = d[1] ? (mapBits + 7) / 8 : 0;
    if (d[1] && mapBytes != 2 && mapBytes != 3 && mapBytes != 4) {
        Report("Graphics: TGA colour map of %u bits is not supported", mapBits);
        return kInvalidCall;
    }
    const uint8_t* map = d + pos;
    pos += size_t(mapCount) * mapBytes;
    Image img;
    img.width = width;
    img.height = height;
    const bool grey = type == 3;
    // 32-bit values carry alpha whatever the descriptor says, while the top bit of a 16-bit value
    // counts as alpha only if the descriptor claims alpha bits. For colour-mapped images the map
    // entry decides, not the index.
    const bool alpha = type == 1 ? mapBits == 32 || (mapBits == 16 && alphaBits)
                       : grey    ? bits == 16
                                 : bits == 32 || (bits == 16 && alphaBits);
    img.format = alpha ? FMT_A8R8G8B8 : FMT_X8R8G8B8;
    // The end of the map is compared with the file size before any entry is read, so the map
    // lookups in put need no bounds test against the file.
    if (pos > size || !WithinImageLimit(img, "TGA")) {
        if (pos > size) Report("Graphics: TGA file is truncated (%zu bytes)", size);
        return kInvalidCall;
    }
    // BGRA of one stored value (a pixel or a colour-map entry) of n bytes.
    auto colour = [&](const uint8_t* v, uint32_t n, uint8_t* out) {
        if (n == 1) {
            out[0] = out[1] = out[2] = v[0];
            out[3] = 0xFF;
        } else if (grey && n == 2) {
            // 16-bit grey is a grey byte followed by an alpha byte, not packed 5-bit colour, so
            // this case has to be tested before the general two-byte one.
            out[0] = out[1] = out[2] = v[0];
            out[3] = v[1];
        } else if (n == 2) {
            const uint32_t c = v[0] | (v[1] << 8);
            // Scales 0..31 to 0..255 rounded to nearest: 16 gives (4080 + 15) / 31 = 132, and 31
            // gives 255.
            out[0] = uint8_t(((c & 31) * 255 + 15) / 31);
            out[1] = uint8_t((((c >> 5) & 31) * 255 + 15) / 31);
            out[2] = uint8_t((((c >> 10) & 31) * 255 + 15) / 31);
            // With no alpha claimed, the top bit is ignored and the pixel is opaque.
            out[3] = alpha && !(c & 0x8000) ? 0 : 0xFF;
        } else {
            out[0] = v[0];
            out[1] = v[1];
            out[2] = v[2];
            out[3] = n == 4 ? v[3] : 0xFF;
        }
    };
    img.Allocate();
    std::vector<uint8_t>& out = img.Level(0, 0);
    const size_t pixels = size_t(width) * height;
    const uint8_t* p = d + pos;
    const uint8_t* end = d + size;
    size_t done = 0;
    auto put = [&](const uint8_t* v) {
        // Stored rows go bottom up unless bit 5 is set, and left to right unless bit 4 is.
        const size_t x = done % width, y = done / width;
        const size_t ox = (descriptor & 0x10) ? width - 1 - x : x;
        const size_t oy = (descriptor & 0x20) ? y : height - 1 - y;
        uint8_t* o = &out[(oy * width + ox) * 4];
        if (type == 1) {
            const uint32_t index = pixelBytes == 1 ? v[0] : uint32_t(v[0] | (v[1] << 8));
            // Map entries are numbered from mapFirst. An index outside the map gives opaque black
            // instead of a failed read; the first test keeps the unsigned subtraction from
            // wrapping.
            if (index < mapFirst || index - mapFirst >= mapCount) {
                o[0] = o[1] = o[2] = 0;
                o[3] = 0xFF;
            } else {
                colour(map + size_t(index - mapFirst) * mapBytes, mapBytes, o);
            }
        } else {
            colour(v, pixelBytes, o);
        }
        ++done;
    };
    while (done < pixels) {
        if (!rle) {
            // Breaking out on short data leaves done below pixels, which the check after the loop
            // reports as truncation.
            if (size_t(end - p) < pixelBytes) break;
            put(p);
            p += pixelBytes;
            continue;
        }
        if (p >= end) break;
        const uint32_t header = *p++;
        // The low seven bits hold the length less one: 0x83 repeats the next pixel 4 times, 0x03
        // is followed by 4 separate pixels. The length is clipped to the pixels still wanted,
        // since put does not check its target.
        const size_t run = std::min<size_t>((header & 0x7F) + 1, pixels - done);
        if (header & 0x80) {
            if (size_t(end - p) < pixelBytes) break;
            for (size_t k = 0; k < run; ++k) put(p);
            p += pixelBytes;
        } else {
            if (size_t(end - p) < run * pixelBytes) break;
            for (size_t k = 0; k < run; ++k, p += pixelBytes) put(p);
        }
    }
    if (done < pixels) {
        Report("Graphics: TGA file is truncated (%zu of %zu pixels)", done, pixels);
        return kInvalidCall;
    }
    if (info) *info = {img.width, img.height, 1, 1, img.format, RTYPE_TEXTURE, IFF_TGA};
    *image = std::move(img);
    return kOk;
}

// The other formats the helper library reads (BMP, JPEG), checked against
// the limit before they are decoded.
Result ReadOther(const uint8_t* data, size_t size, Image* image, ImageInfo* info) {
    int w = 0, h = 0, comp = 0;
    // stb_image takes the length as an int, so a larger size would be cut by the casts below.
    if (size > size_t(INT32_MAX)) return kInvalidCall;
    // Reads only the header, which gives the size for the limit check without decoding any pixels.
    if (!stbi_info_from_memory(data, int(size), &w, &h, &comp)) {
        Report("Graphics: image read failed: %s", stbi_failure_reason());
        return kInvalidCall;
    }
    Image img;
    // Two components are grey with alpha and four are RGB with alpha; one and three have none.
    img.format = comp == 4 || comp == 2 ? FMT_A8R8G8B8 : FMT_X8R8G8B8;
    img.width = uint32_t(w);
    img.height = uint32_t(h);
    if (!WithinImageLimit(img, "BMP or JPEG")) return kInvalidCall;
    // Asks for four channels whatever the file has; stb_image fills a missing alpha with 255.
    stbi_uc* px = stbi_load_from_memory(data, int(size), &w, &h, &comp, 4);
    if (!px) {
        Report("Graphics: image read failed: %s", stbi_failure_reason());
        return kInvalidCall;
    }
    img.Allocate();
    uint8_t* out = img.Level(0, 0).data();
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        // stb_image gives R, G, B, A, so red and blue change places.
        out[i * 4 + 0] = px[i * 4 + 2];
        out[i * 4 + 1] = px[i * 4 + 1];
        out[i * 4 + 2] = px[i * 4 + 0];
        out[i * 4 + 3] = px[i * 4 + 3];
    }
    // The pixels are stb_image's own allocation and have to be given back through its own call.
    stbi_image_free(px);
    if (info) *info = {img.width, img.height, 1, 1, img.format, RTYPE_TEXTURE, IFF_BMP};
    *image = std::move(img);
    return kOk;
}

}  // namespace

// Sizes the levels from type, format, dimensions and level count, so these must be set first.
// Existing contents are dropped and the new levels are zeroed; a caller that wants to keep pixels
// has to copy them out beforehand, as GenerateMipChain does.
void Image::Allocate() {
    data.assign(size_t(Faces()) * levels, {});
    for (uint32_t f = 0; f < Faces(); ++f)
        for (uint32_t l = 0; l < levels; ++l)
            Level(f, l).assign(LevelSize(format, LevelWidth(l), LevelHeight(l), LevelDepth(l)), 0);
}

// Formats with a signature are tried first, then TGA by the look of its header, and the rest goes
// to stb_image. The order matters because the TGA test is the loosest; inputs too short for a
// signature fall through to the later tests.
Result ReadImage(const void* data, size_t size, Image* image, ImageInfo* info) {
    if (!data || !image) return kInvalidCall;
    const uint8_t* b = static_cast<const uint8_t*>(data);
    if (size >= 4 && memcmp(b, "DDS ", 4) == 0) return ReadDds(b, size, image, info);
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && memcmp(b, kPng, 8) == 0) return ReadPng(b, size, image, info);
    if (LooksLikeTga(b, size)) return ReadTga(b, size, image, info);
    return ReadOther(b, size, image, info);
}

Result WriteDds(const Image& img, std::vector<uint8_t>* file) {
    // The size test makes sure there is one entry for each face and level, as the header will
    // claim.
    if (!file || img.data.size() != size_t(img.Faces()) * img.levels || FormatBytes(img.format) == 0) return kInvalidCall;
    DdsHeader h;
    memset(&h, 0, sizeof(h));
    h.size = 124;
    h.flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    h.width = img.width;
    h.height = img.height;
    h.pf.size = 32;
    h.caps = DDSCAPS_TEXTURE;
    if (IsCompressed(img.format)) {
        h.flags |= DDSD_LINEARSIZE;
        // The one pitch field means different things: the bytes of the whole top level for
        // compressed formats, the bytes of a row for the others.
        h.pitch = LevelSize(img.format, img.width, img.height);
        h.pf.flags = DDPF_FOURCC;
        h.pf.fourCC = img.format;
    } else if (NumberedFormat(img.format)) {
        h.flags |= DDSD_PITCH;
        h.pitch = RowPitch(img.format, img.width);
        h.pf.flags = DDPF_FOURCC;
        h.pf.fourCC = img.format;
    } else {
        const MaskFormat* m = nullptr;
        for (const MaskFormat& k : kMasks)
            if (k.format == img.format) m = &k;
        if (!m) {
            Report("Graphics: format %u cannot be written to DDS", unsigned(img.format));
            return kNotAvailable;
        }
        h.flags |= DDSD_PITCH;
        h.pitch = RowPitch(img.format, img.width);
        // Replaces the whole pixel format, including the size set earlier, hence the 32 again; the
        // 0 is the FourCC, unused with masks.
        h.pf = {32, m->flags, 0, m->bits, m->r, m->g, m->b, m->a};
    }
    if (img.levels > 1) {
        h.flags |= DDSD_MIPMAPCOUNT;
        h.mipCount = img.levels;
        h.caps |= DDSCAPS_COMPLEX | DDSCAPS_MIPMAP;
    }
    // The type flags must agree with what ReadDds looks for: a cube needs all six face bits, and a
    // volume needs both its caps2 bit and the depth flag.
    if (img.type == RTYPE_CUBETEXTURE) {
        h.caps |= DDSCAPS_COMPLEX;
        h.caps2 = DDSCAPS2_CUBEMAP | DDSCAPS2_ALLFACES;
    } else if (img.type == RTYPE_VOLUMETEXTURE) {
        h.caps |= DDSCAPS_COMPLEX;
        h.caps2 = DDSCAPS2_VOLUME;
        h.flags |= DDSD_DEPTH;
        h.depth = img.depth;
    }
    // Cleared only once nothing more can be refused, so a failed call leaves the caller's buffer
    // as it was.
    file->clear();
    const uint8_t* m = reinterpret_cast<const uint8_t*>(&kDdsMagic);
    file->insert(file->end(), m, m + 4);
    const uint8_t* hb = reinterpret_cast<const uint8_t*>(&h);
    file->insert(file->end(), hb, hb + sizeof(h));
    // Levels go out in the order data holds them, with no padding. That has to be one face's whole
    // chain after another for ReadDds to read them back rightly.
    for (const auto& level : img.data) file->insert(file->end(), level.begin(), level.end());
    return kOk;
}

// Writes level 0 of a plain 2D texture; further mip levels are left out, and cubes and volumes are
// refused.
Result WritePng(const Image& img, std::vector<uint8_t>* file) {
    if (!file || img.data.empty() || (img.format != FMT_A8R8G8B8 && img.format != FMT_X8R8G8B8) ||
        img.type != RTYPE_TEXTURE)
        return kInvalidCall;
    png_image png;
    memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    png.width = img.width;
    png.height = img.height;
    // A copy, because the branch below packs the pixels in place.
    std::vector<uint8_t> pixels = img.Level(0, 0);
    if (img.format == FMT_A8R8G8B8) {
        png.format = PNG_FORMAT_BGRA;
    } else {
        // No alpha channel in the file, so it reads back without one.
        png.format = PNG_FORMAT_BGR;
        // Drops each fourth byte going forwards: pixel 1 moves from bytes 4-6 to 3-5. The target
        // never runs ahead of the source, so no unread pixel is overwritten, but the two ranges
        // can overlap, hence memmove.
        for (size_t i = 0, o = 0; i < pixels.size(); i += 4, o += 3) memmove(&pixels[o], &pixels[i], 3);
    }
    png_alloc_size_t bytes = 0;
    // With no buffer given, libpng only works out how many bytes the file needs. The row stride of
    // 0 stands for tightly packed rows.
    if (!png_image_write_to_memory(&png, nullptr, &bytes, 0, pixels.data(), 0, nullptr)) {
        Report("Graphics: PNG write failed: %s", png.message);
        return kFail;
    }
    file->resize(bytes);
    if (!png_image_write_to_memory(&png, file->data(), &bytes, 0, pixels.data(), 0, nullptr)) {
        Report("Graphics: PNG write failed: %s", png.message);
        return kFail;
    }
    // The second call sets bytes to what it really wrote, and the buffer is trimmed to that.
    file->resize(bytes);
    return kOk;
}

// Rebuilds the chain in place from level 0 of each face; lower levels the image already had are
// thrown away. Works on 32-bit formats only, so compressed images have to be decompressed first.
Result GenerateMipChain(Image* img, uint32_t levels) {
    if (!img || (img->format != FMT_A8R8G8B8 && img->format != FMT_X8R8G8B8) || img->data.empty()) return kInvalidCall;
    uint32_t full = 1;
    for (uint32_t m = std::max(img->width, std::max(img->height, img->depth)); m > 1; m >>= 1) ++full;
    // 0 asks for the full chain, and a count beyond 1x1x1 is cut to it: a 256x64 image asked for
    // 20 levels gets 9.
    if (levels == 0 || levels > full) levels = full;
    std::vector<std::vector<uint8_t>> base;
    // The top levels are copied out first because Allocate wipes them, and the new level count has
    // to be in place before it runs.
    for (uint32_t f = 0; f < img->Faces(); ++f) base.push_back(img->Level(f, 0));
    img->levels = levels;
    img->Allocate();
    for (uint32_t f = 0; f < img->Faces(); ++f) {
        img->Level(f, 0) = base[f];
        // Each level is made from the one just above it, so they must be built from large to
        // small.
        for (uint32_t l = 1; l < levels; ++l) {
            const std::vector<uint8_t>& src = img->Level(f, l - 1);
            std::vector<uint8_t>& dst = img->Level(f, l);
            uint32_t sw = img->LevelWidth(l - 1), sh = img->LevelHeight(l - 1), sd = img->LevelDepth(l - 1);
            uint32_t w = img->LevelWidth(l), h = img->LevelHeight(l), d = img->LevelDepth(l);
            for (uint32_t z = 0; z < d; ++z)
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                        for (uint32_t c = 0; c < 4; ++c) {
                            // Averages two source texels along each axis that is still longer than
                            // 1, so n is 8, 4, 2 or 1. Every channel is averaged on its own as
                            // stored, with no gamma step and no weighting by alpha.
                            uint32_t sum = 0, n = 0;
                            for (uint32_t dz = 0; dz < (sd > 1 ? 2u : 1u); ++dz)
                                for (uint32_t dy = 0; dy < (sh > 1 ? 2u : 1u); ++dy)
                                    for (uint32_t dx = 0; dx < (sw > 1 ? 2u : 1u); ++dx) {
                                        // Walks slice, row, column, then channel. In a 4x4 source,
                                        // target x = 1, y = 0 with dx = dy = 1 reads row 1, column
                                        // 3: byte (1 * 4 + 3) * 4 = 28, plus c.
                                        size_t i = ((size_t(std::min(z * 2 + dz, sd - 1)) * sh + std::min(y * 2 + dy, sh - 1)) * sw +
                                                    std::min(x * 2 + dx, sw - 1)) * 4 + c;
                                        sum += src[i];
                                        ++n;
                                    }
                            // Adding half of n rounds to nearest: 10, 11, 11 and 11 sum to 43, and
                            // (43 + 2) / 4 is 11 where plain division gives 10.
                            dst[((size_t(z) * h + y) * w + x) * 4 + c] = uint8_t((sum + n / 2) / n);
                        }
        }
    }
    return kOk;
}

// An image of src's kind, size and levels in format f, its levels allocated.
static Image Shaped(const Image& src, Format f) {
    Image img;
    img.type = src.type;
    img.format = f;
    img.width = src.width;
    img.height = src.height;
    img.depth = src.depth;
    img.levels = src.levels;
    // Comes last, as it sizes the levels from the fields set above.
    img.Allocate();
    return img;
}

// Cuts each level into 4x4 blocks, row by row, and hands them to stb_dxt. Only the levels present
// are compressed, so mips must be generated beforehand.
Result CompressImage(const Image& src, Format dxt, Image* out) {
    if (!out || (src.format != FMT_A8R8G8B8 && src.format != FMT_X8R8G8B8) || !IsCompressed(dxt) ||
        src.type == RTYPE_VOLUMETEXTURE)
        return kInvalidCall;
    Image img = Shaped(src, dxt);
    uint32_t blockBytes = FormatBytes(dxt);
    for (uint32_t f = 0; f < src.Faces(); ++f)
        for (uint32_t l = 0; l < src.levels; ++l) {
            const uint8_t* p = src.Level(f, l).data();
            uint8_t* o = img.Level(f, l).data();
            uint32_t w = src.LevelWidth(l), h = src.LevelHeight(l);
            for (uint32_t by = 0; by < (h + 3) / 4; ++by)
                for (uint32_t bx = 0; bx < (w + 3) / 4; ++bx) {
                    uint8_t rgba[64];
                    for (uint32_t y = 0; y < 4; ++y)
                        for (uint32_t x = 0; x < 4; ++x) {
                            // Blocks that hang over the edge repeat the last column or row: for a
                            // width of 6, the second block takes columns 4, 5, 5, 5. A 1x1 level
                            // fills its block with one texel, so no stray colour enters the
                            // palette.
                            const uint8_t* s = p + (size_t(std::min(by * 4 + y, h - 1)) * w + std::min(bx * 4 + x, w - 1)) * 4;
                            uint8_t* d = rgba + (y * 4 + x) * 4;
                            // stb_dxt wants R, G, B, A, so red and blue are swapped; the fourth
                            // byte of an X8 image means nothing and is replaced by opaque.
                            d[0] = s[2];
                            d[1] = s[1];
                            d[2] = s[0];
                            d[3] = src.format == FMT_X8R8G8B8 ? 255 : s[3];
                        }
                    // Two texels share an alpha byte, the earlier one in the low half, each
                    // keeping its top four bits: 0x7F then 0xC0 gives 0x07 | 0xC0 = 0xC7.
                    if (dxt == FMT_DXT3) {
                        // Explicit 4-bit alpha, then the colour block.
                        for (uint32_t k = 0; k < 8; ++k)
                            o[k] = uint8_t((rgba[(k * 2) * 4 + 3] >> 4) | (rgba[(k * 2 + 1) * 4 + 3] & 0xF0));
                        stb_compress_dxt_block(o + 8, rgba, 0, STB_DXT_HIGHQUAL);
                    } else {
                        // With the alpha argument set, stb_dxt writes 16 bytes, the alpha block
                        // followed by the colour block; without it, 8 bytes of colour, so DXT1
                        // output keeps no alpha.
                        stb_compress_dxt_block(o, rgba, dxt == FMT_DXT5 ? 1 : 0, STB_DXT_HIGHQUAL);
                    }
                    o += blockBytes;
                }
        }
    *out = std::move(img);
    return kOk;
}

// Expands one 8-byte alpha block, two end values followed by sixteen 3-bit palette indexes, into
// alphas in row order.
void DecodeDxt5Alpha(const uint8_t block[8], uint8_t alpha[16]) {
    const int a0 = block[0], a1 = block[1];
    int palette[8] = {a0, a1, 0, 0, 0, 0, 0, 0};
    // The order of the end values selects the palette. With a0 larger there are six steps between
    // them, 255 and 0 giving 218 first; otherwise there are four steps, and the last two entries
    // are exactly 0 and 255.
    if (a0 > a1) {
        for (int i = 1; i <= 6; ++i) palette[1 + i] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (int i = 1; i <= 4; ++i) palette[1 + i] = ((5 - i) * a0 + i * a1) / 5;
        palette[6] = 0;
        palette[7] = 255;
    }
    // The indexes run across byte borders: texel 5 uses bits 15 to 17, which lie in two bytes.
    // Gathering all 48 bits first makes each one a plain shift.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
    for (int t = 0; t < 16; ++t) alpha[t] = uint8_t(palette[(bits >> (3 * t)) & 7]);
}

namespace {

// A colour block's sixteen texels as B, G, R, A; `threeColour` lets DXT1's
// c0 <= c1 blocks take the three-colour palette with transparent black.
void DecodeColourBlock(const uint8_t* b, bool threeColour, uint8_t out[64]) {
    const uint32_t c0 = uint32_t(b[0] | b[1] << 8), c1 = uint32_t(b[2] | b[3] << 8);
    // Widens 5-6-5 colour by repeating the top bits below, so that full stays full: red 31 becomes
    // 255, and 16 becomes 0x80 | 0x4 = 132.
    auto expand = [](uint32_t c, int rgb[3]) {
        rgb[0] = int(((c >> 8) & 0xF8) | ((c >> 13) & 0x7));
        rgb[1] = int(((c >> 3) & 0xFC) | ((c >> 9) & 0x3));
        rgb[2] = int(((c << 3) & 0xF8) | ((c >> 2) & 0x7));
    };
    int p[4][4];
    expand(c0, p[0]);
    expand(c1, p[1]);
    p[0][3] = p[1][3] = p[2][3] = p[3][3] = 255;
    // DXT3 and DXT5 colour blocks use four colours whatever the order of c0 and c1; only DXT1
    // reads a meaning into it.
    const bool four = !threeColour || c0 > c1;
    for (int k = 0; k < 3; ++k) {
        // End values of 255 and 0 give 170 and 85 with four colours. With three, the third entry
        // is the midpoint, 127, and the fourth is black, made transparent below.
        p[2][k] = four ? (2 * p[0][k] + p[1][k]) / 3 : (p[0][k] + p[1][k]) / 2;
        p[3][k] = four ? (p[0][k] + 2 * p[1][k]) / 3 : 0;
    }
    if (!four) p[3][3] = 0;
    const uint32_t bits = uint32_t(b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24);
    for (int t = 0; t < 16; ++t) {
        const int* c = p[(bits >> (2 * t)) & 3];
        // The palette is kept as R, G, B, while the output is B, G, R, A.
        out[t * 4 + 0] = uint8_t(c[2]);
        out[t * 4 + 1] = uint8_t(c[1]);
        out[t * 4 + 2] = uint8_t(c[0]);
        out[t * 4 + 3] = uint8_t(c[3]);
    }
}

}  // namespace

// Undoes DXT compression for all faces, levels and slices into A8R8G8B8, volumes included. The
// result is built aside, so out is untouched when a level turns out too short.
Result DecompressImage(const Image& src, Image* out) {
    if (!out || !IsCompressed(src.format) || src.data.size() != size_t(src.Faces()) * src.levels) return kInvalidCall;
    Image img = Shaped(src, FMT_A8R8G8B8);
    const uint32_t blockBytes = FormatBytes(src.format);
    for (uint32_t f = 0; f < src.Faces(); ++f)
        for (uint32_t l = 0; l < src.levels; ++l) {
            const uint32_t w = src.LevelWidth(l), h = src.LevelHeight(l), d = src.LevelDepth(l);
            const uint32_t bw = (w + 3) / 4, bh = (h + 3) / 4;
            const std::vector<uint8_t>& in = src.Level(f, l);
            // The block walk below moves p without looking at the end, so the level must hold
            // every block beforehand.
            if (in.size() < size_t(bw) * bh * d * blockBytes) return kInvalidCall;
            const uint8_t* p = in.data();
            uint8_t* o = img.Level(f, l).data();
            for (uint32_t z = 0; z < d; ++z)
                for (uint32_t by = 0; by < bh; ++by)
                    for (uint32_t bx = 0; bx < bw; ++bx, p += blockBytes) {
                        uint8_t texels[64];
                        if (src.format == FMT_DXT1) {
                            DecodeColourBlock(p, true, texels);
                        } else {
                            // DXT3 and DXT5 blocks are 16 bytes with the alpha half first; the
                            // opaque alpha written by the colour decoder is overwritten below.
                            DecodeColourBlock(p + 8, false, texels);
                            uint8_t alpha[16];
                            if (src.format == FMT_DXT5) {
                                DecodeDxt5Alpha(p, alpha);
                            } else {
                                // Multiplying by 17 spreads 0..15 over 0..255: 8 gives 136 and 15
                                // gives 255. The low half of a byte is the earlier texel, matching
                                // CompressImage.
                                for (int t = 0; t < 16; ++t) alpha[t] = uint8_t(((p[t / 2] >> (4 * (t & 1))) & 0xF) * 17);
                            }
                            for (int t = 0; t < 16; ++t) texels[t * 4 + 3] = alpha[t];
                        }
                        // Edge blocks are cropped to the level: with a width of 6, the second
                        // block in a row writes only its first two columns.
                        for (uint32_t y = 0; y < 4 && by * 4 + y < h; ++y)
                            for (uint32_t x = 0; x < 4 && bx * 4 + x < w; ++x)
                                memcpy(o + ((size_t(z) * h + by * 4 + y) * w + bx * 4 + x) * 4, texels + (y * 4 + x) * 4, 4);
                    }
        }
    *out = std::move(img);
    return kOk;
}

Result CreateTextureFromImage(Device* device, const Image& img, uint32_t usage, Pool pool, BaseTexture** out) {
    if (!device || !out || img.data.size() != size_t(img.Faces()) * img.levels) return kInvalidCall;
    *out = nullptr;
    BaseTexture* t = nullptr;
    // Stays the result when the image's type is none of the three below.
    Result r = kInvalidCall;
    if (img.type == RTYPE_TEXTURE) {
        Texture* tex = nullptr;
        r = device->CreateTexture(img.width, img.height, img.levels, usage, img.format, pool, &tex);
        t = tex;
    } else if (img.type == RTYPE_CUBETEXTURE) {
        CubeTexture* tex = nullptr;
        // Only the width is passed, as cube faces are square.
        r = device->CreateCubeTexture(img.width, img.levels, usage, img.format, pool, &tex);
        t = tex;
    } else if (img.type == RTYPE_VOLUMETEXTURE) {
        VolumeTexture* tex = nullptr;
        r = device->CreateVolumeTexture(img.width, img.height, img.depth, img.levels, usage, img.format, pool, &tex);
        t = tex;
    }
    if (Failed(r)) return r;
    for (uint32_t f = 0; f < img.Faces(); ++f)
        for (uint32_t l = 0; l < img.levels; ++l) t->WriteLevel(f, l, img.Level(f, l).data());
    *out = t;
    return kOk;
}

template <class T>
static Result FromFile(Device* device, const void* data, size_t size, ResourceType want, T** out,
                       bool decompress = false) {
    if (!out) return kInvalidCall;
    *out = nullptr;
    Image img;
    ImageInfo info;
    Result r = ReadImage(data, size, &img, &info);
    if (Failed(r)) return r;
    // The kind has to be settled before a texture is made: the static_cast at the end relies on
    // CreateTextureFromImage having created exactly a T.
    if (img.type != want) {
        Report("Graphics: the image is not of the texture kind asked for");
        return kInvalidCall;
    }
    // DDS files keep the levels they bring, even if that is just one. The other decoders give a
    // single uncompressed level, which gets a full chain here.
    if (info.fileFormat != IFF_DDS) GenerateMipChain(&img, 0);
    if (decompress && IsCompressed(img.format)) {
        Image plain;
        r = DecompressImage(img, &plain);
        if (Failed(r)) return r;
        img = std::move(plain);
    }
    BaseTexture* t = nullptr;
    r = CreateTextureFromImage(device, img, 0, POOL_MANAGED, &t);
    if (Failed(r)) return r;
    *out = static_cast<T*>(t);
    return kOk;
}

Result CreateTextureFromFileInMemory(Device* device, const void* data, size_t size, Texture** out) {
    return FromFile(device, data, size, RTYPE_TEXTURE, out);
}
// With decompress set, DXT data is uploaded as A8R8G8B8. A 4x4 DXT1 block then grows from 8 bytes
// to 64; uncompressed images are not changed.
Result CreateTextureFromFileInMemory(Device* device, const void* data, size_t size, bool decompress, Texture** out) {
    return FromFile(device, data, size, RTYPE_TEXTURE, out, decompress);
}
// ReadDds is the one decoder that marks an image as a cube, so other file kinds end in the
// wrong-kind report.
Result CreateCubeTextureFromFileInMemory(Device* device, const void* data, size_t size, CubeTexture** out) {
    return FromFile(device, data, size, RTYPE_CUBETEXTURE, out);
}
Result CreateVolumeTextureFromFileInMemory(Device* device, const void* data, size_t size, VolumeTexture** out) {
    return FromFile(device, data, size, RTYPE_VOLUMETEXTURE, out);
}

// Reads every face and level back in the texture's own format, so a DXT texture gives DXT blocks.
// Depth formats and textures without a GL name are refused.
Result ReadTextureImage(BaseTexture* t, Image* img) {
    if (!t || !img || !t->Gl().gl || IsDepthFormat(t->m_format)) return kInvalidCall;
    Image out;
    out.type = t->GetType();
    out.format = t->m_format;
    out.width = t->m_width;
    out.height = t->m_height;
    out.depth = t->m_depth;
    out.levels = t->m_levels;
    out.Allocate();
    for (uint32_t f = 0; f < out.Faces(); ++f)
        for (uint32_t l = 0; l < out.levels; ++l) t->ReadLevel(f, l, out.Level(f, l).data());
    *img = std::move(out);
    return kOk;
}

Result SaveTextureToMemory(BaseTexture* t, ImageFileFormat format, std::vector<uint8_t>* file) {
    Image img;
    // The whole texture is read back before the file format is looked at. For PNG only the top
    // level is then used, and WritePng refuses formats other than the two 32-bit ones it knows.
    Result r = ReadTextureImage(t, &img);
    if (Failed(r)) return r;
    if (format == IFF_DDS) return WriteDds(img, file);
    if (format == IFF_PNG) return WritePng(img, file);
    return kNotAvailable;
}

}  // namespace pg
