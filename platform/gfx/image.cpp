#include "platform/gfx/image.h"

#include <png.h>
#include <stb_dxt.h>
#include <stb_image.h>

#include <algorithm>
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

struct PixelFormat {
    uint32_t size, flags, fourCC, bits, r, g, b, a;
};
struct DdsHeader {
    uint32_t size, flags, height, width, pitch, depth, mipCount, reserved1[11];
    PixelFormat pf;
    uint32_t caps, caps2, caps3, caps4, reserved2;
};
static_assert(sizeof(DdsHeader) == 124, "DDS header layout");

struct MaskFormat {
    Format format;
    uint32_t flags, bits, r, g, b, a;
};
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

Format FromPixelFormat(const PixelFormat& pf) {
    if (pf.flags & DDPF_FOURCC) {
        if (pf.fourCC == FMT_DXT1 || pf.fourCC == FMT_DXT3 || pf.fourCC == FMT_DXT5 || NumberedFormat(pf.fourCC))
            return Format(pf.fourCC);
        return FMT_UNKNOWN;
    }
    for (const MaskFormat& m : kMasks) {
        uint32_t kind = m.flags & ~DDPF_ALPHAPIXELS;
        if (!(pf.flags & kind) || pf.bits != m.bits) continue;
        uint32_t a = (pf.flags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) ? pf.a : 0;
        if (pf.r == m.r && pf.g == m.g && pf.b == m.b && a == m.a) return m.format;
    }
    return FMT_UNKNOWN;
}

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
    if (!r.Take(&magic, 4) || magic != kDdsMagic || !r.Take(&h, sizeof(h)) || h.size != 124) {
        Report("Graphics: not a DDS file");
        return kInvalidCall;
    }
    Image img;
    img.format = FromPixelFormat(h.pf);
    if (img.format == FMT_UNKNOWN) {
        Report("Graphics: DDS pixel format is not supported (flags 0x%x, fourcc 0x%x, %u bits)", h.pf.flags,
               h.pf.fourCC, h.pf.bits);
        return kNotAvailable;
    }
    img.width = h.width;
    img.height = h.height;
    if (h.caps2 & DDSCAPS2_CUBEMAP) {
        if ((h.caps2 & DDSCAPS2_ALLFACES) != DDSCAPS2_ALLFACES || h.width != h.height) {
            Report("Graphics: DDS cube maps need all six square faces");
            return kNotAvailable;
        }
        img.type = RTYPE_CUBETEXTURE;
    } else if ((h.caps2 & DDSCAPS2_VOLUME) && (h.flags & DDSD_DEPTH)) {
        img.type = RTYPE_VOLUMETEXTURE;
        img.depth = std::max(1u, h.depth);
    }
    img.levels = (h.flags & DDSD_MIPMAPCOUNT) ? std::max(1u, h.mipCount) : 1;
    uint32_t maxLevels = 1;
    for (uint32_t m = std::max(img.width, std::max(img.height, img.depth)); m > 1; m >>= 1) ++maxLevels;
    if (img.width == 0 || img.height == 0 || img.width > 16384 || img.height > 16384 || img.depth > 16384 ||
        img.levels > maxLevels) {
        Report("Graphics: DDS size %ux%ux%u with %u levels is not valid", img.width, img.height, img.depth, img.levels);
        return kInvalidCall;
    }
    // The whole chain must be in the file before anything is allocated.
    uint64_t total = 0;
    for (uint32_t f = 0; f < img.Faces(); ++f)
        for (uint32_t l = 0; l < img.levels; ++l)
            total += LevelSize(img.format, img.LevelWidth(l), img.LevelHeight(l), img.LevelDepth(l));
    if (total > r.left) {
        Report("Graphics: DDS data is short (%llu bytes needed, %llu left)", (unsigned long long)total,
               (unsigned long long)r.left);
        return kInvalidCall;
    }
    img.Allocate();
    for (uint32_t f = 0; f < img.Faces(); ++f)
        for (uint32_t l = 0; l < img.levels; ++l) r.Take(img.Level(f, l).data(), img.Level(f, l).size());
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

Result ReadPng(const uint8_t* data, size_t size, Image* image, ImageInfo* info) {
    png_image png;
    memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) {
        Report("Graphics: PNG read failed: %s", png.message);
        return kInvalidCall;
    }
    bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png.format = PNG_FORMAT_BGRA;
    if (png.width == 0 || png.height == 0 || png.width > 16384 || png.height > 16384) {
        png_image_free(&png);
        return kInvalidCall;
    }
    Image img;
    img.format = alpha ? FMT_A8R8G8B8 : FMT_X8R8G8B8;
    img.width = png.width;
    img.height = png.height;
    img.Allocate();
    if (!png_image_finish_read(&png, nullptr, img.Level(0, 0).data(), 0, nullptr)) {
        Report("Graphics: PNG read failed: %s", png.message);
        png_image_free(&png);
        return kInvalidCall;
    }
    if (info) *info = {img.width, img.height, 1, 1, img.format, RTYPE_TEXTURE, IFF_PNG};
    *image = std::move(img);
    return kOk;
}

Result ReadOther(const uint8_t* data, size_t size, Image* image, ImageInfo* info) {
    int w = 0, h = 0, comp = 0;
    if (size > size_t(INT32_MAX)) return kInvalidCall;
    stbi_uc* px = stbi_load_from_memory(data, int(size), &w, &h, &comp, 4);
    if (!px) {
        Report("Graphics: image read failed: %s", stbi_failure_reason());
        return kInvalidCall;
    }
    Image img;
    img.format = comp == 4 || comp == 2 ? FMT_A8R8G8B8 : FMT_X8R8G8B8;
    img.width = uint32_t(w);
    img.height = uint32_t(h);
    img.Allocate();
    uint8_t* out = img.Level(0, 0).data();
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        out[i * 4 + 0] = px[i * 4 + 2];
        out[i * 4 + 1] = px[i * 4 + 1];
        out[i * 4 + 2] = px[i * 4 + 0];
        out[i * 4 + 3] = px[i * 4 + 3];
    }
    stbi_image_free(px);
    if (info) *info = {img.width, img.height, 1, 1, img.format, RTYPE_TEXTURE, IFF_TGA};
    *image = std::move(img);
    return kOk;
}

}  // namespace

void Image::Allocate() {
    data.assign(size_t(Faces()) * levels, {});
    for (uint32_t f = 0; f < Faces(); ++f)
        for (uint32_t l = 0; l < levels; ++l)
            Level(f, l).assign(LevelSize(format, LevelWidth(l), LevelHeight(l), LevelDepth(l)), 0);
}

Result ReadImage(const void* data, size_t size, Image* image, ImageInfo* info) {
    if (!data || !image) return kInvalidCall;
    const uint8_t* b = static_cast<const uint8_t*>(data);
    if (size >= 4 && memcmp(b, "DDS ", 4) == 0) return ReadDds(b, size, image, info);
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && memcmp(b, kPng, 8) == 0) return ReadPng(b, size, image, info);
    return ReadOther(b, size, image, info);
}

Result WriteDds(const Image& img, std::vector<uint8_t>* file) {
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
        h.pf = {32, m->flags, 0, m->bits, m->r, m->g, m->b, m->a};
    }
    if (img.levels > 1) {
        h.flags |= DDSD_MIPMAPCOUNT;
        h.mipCount = img.levels;
        h.caps |= DDSCAPS_COMPLEX | DDSCAPS_MIPMAP;
    }
    if (img.type == RTYPE_CUBETEXTURE) {
        h.caps |= DDSCAPS_COMPLEX;
        h.caps2 = DDSCAPS2_CUBEMAP | DDSCAPS2_ALLFACES;
    } else if (img.type == RTYPE_VOLUMETEXTURE) {
        h.caps |= DDSCAPS_COMPLEX;
        h.caps2 = DDSCAPS2_VOLUME;
        h.flags |= DDSD_DEPTH;
        h.depth = img.depth;
    }
    file->clear();
    const uint8_t* m = reinterpret_cast<const uint8_t*>(&kDdsMagic);
    file->insert(file->end(), m, m + 4);
    const uint8_t* hb = reinterpret_cast<const uint8_t*>(&h);
    file->insert(file->end(), hb, hb + sizeof(h));
    for (const auto& level : img.data) file->insert(file->end(), level.begin(), level.end());
    return kOk;
}

Result WritePng(const Image& img, std::vector<uint8_t>* file) {
    if (!file || img.data.empty() || (img.format != FMT_A8R8G8B8 && img.format != FMT_X8R8G8B8) ||
        img.type != RTYPE_TEXTURE)
        return kInvalidCall;
    png_image png;
    memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    png.width = img.width;
    png.height = img.height;
    std::vector<uint8_t> pixels = img.Level(0, 0);
    if (img.format == FMT_A8R8G8B8) {
        png.format = PNG_FORMAT_BGRA;
    } else {
        // No alpha channel in the file, so it reads back without one.
        png.format = PNG_FORMAT_BGR;
        for (size_t i = 0, o = 0; i < pixels.size(); i += 4, o += 3) memmove(&pixels[o], &pixels[i], 3);
    }
    png_alloc_size_t bytes = 0;
    if (!png_image_write_to_memory(&png, nullptr, &bytes, 0, pixels.data(), 0, nullptr)) {
        Report("Graphics: PNG write failed: %s", png.message);
        return kFail;
    }
    file->resize(bytes);
    if (!png_image_write_to_memory(&png, file->data(), &bytes, 0, pixels.data(), 0, nullptr)) {
        Report("Graphics: PNG write failed: %s", png.message);
        return kFail;
    }
    file->resize(bytes);
    return kOk;
}

Result GenerateMipChain(Image* img, uint32_t levels) {
    if (!img || (img->format != FMT_A8R8G8B8 && img->format != FMT_X8R8G8B8) || img->data.empty()) return kInvalidCall;
    uint32_t full = 1;
    for (uint32_t m = std::max(img->width, std::max(img->height, img->depth)); m > 1; m >>= 1) ++full;
    if (levels == 0 || levels > full) levels = full;
    std::vector<std::vector<uint8_t>> base;
    for (uint32_t f = 0; f < img->Faces(); ++f) base.push_back(img->Level(f, 0));
    img->levels = levels;
    img->Allocate();
    for (uint32_t f = 0; f < img->Faces(); ++f) {
        img->Level(f, 0) = base[f];
        for (uint32_t l = 1; l < levels; ++l) {
            const std::vector<uint8_t>& src = img->Level(f, l - 1);
            std::vector<uint8_t>& dst = img->Level(f, l);
            uint32_t sw = img->LevelWidth(l - 1), sh = img->LevelHeight(l - 1), sd = img->LevelDepth(l - 1);
            uint32_t w = img->LevelWidth(l), h = img->LevelHeight(l), d = img->LevelDepth(l);
            for (uint32_t z = 0; z < d; ++z)
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                        for (uint32_t c = 0; c < 4; ++c) {
                            uint32_t sum = 0, n = 0;
                            for (uint32_t dz = 0; dz < (sd > 1 ? 2u : 1u); ++dz)
                                for (uint32_t dy = 0; dy < (sh > 1 ? 2u : 1u); ++dy)
                                    for (uint32_t dx = 0; dx < (sw > 1 ? 2u : 1u); ++dx) {
                                        size_t i = ((size_t(std::min(z * 2 + dz, sd - 1)) * sh + std::min(y * 2 + dy, sh - 1)) * sw +
                                                    std::min(x * 2 + dx, sw - 1)) * 4 + c;
                                        sum += src[i];
                                        ++n;
                                    }
                            dst[((size_t(z) * h + y) * w + x) * 4 + c] = uint8_t((sum + n / 2) / n);
                        }
        }
    }
    return kOk;
}

Result CompressImage(const Image& src, Format dxt, Image* out) {
    if (!out || (src.format != FMT_A8R8G8B8 && src.format != FMT_X8R8G8B8) || !IsCompressed(dxt) ||
        src.type == RTYPE_VOLUMETEXTURE)
        return kInvalidCall;
    Image img;
    img.type = src.type;
    img.format = dxt;
    img.width = src.width;
    img.height = src.height;
    img.levels = src.levels;
    img.Allocate();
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
                            const uint8_t* s = p + (size_t(std::min(by * 4 + y, h - 1)) * w + std::min(bx * 4 + x, w - 1)) * 4;
                            uint8_t* d = rgba + (y * 4 + x) * 4;
                            d[0] = s[2];
                            d[1] = s[1];
                            d[2] = s[0];
                            d[3] = src.format == FMT_X8R8G8B8 ? 255 : s[3];
                        }
                    if (dxt == FMT_DXT3) {
                        // Explicit 4-bit alpha, then the colour block.
                        for (uint32_t k = 0; k < 8; ++k)
                            o[k] = uint8_t((rgba[(k * 2) * 4 + 3] >> 4) | (rgba[(k * 2 + 1) * 4 + 3] & 0xF0));
                        stb_compress_dxt_block(o + 8, rgba, 0, STB_DXT_HIGHQUAL);
                    } else {
                        stb_compress_dxt_block(o, rgba, dxt == FMT_DXT5 ? 1 : 0, STB_DXT_HIGHQUAL);
                    }
                    o += blockBytes;
                }
        }
    *out = std::move(img);
    return kOk;
}

Result CreateTextureFromImage(Device* device, const Image& img, uint32_t usage, Pool pool, BaseTexture** out) {
    if (!device || !out || img.data.size() != size_t(img.Faces()) * img.levels) return kInvalidCall;
    *out = nullptr;
    BaseTexture* t = nullptr;
    Result r = kInvalidCall;
    if (img.type == RTYPE_TEXTURE) {
        Texture* tex = nullptr;
        r = device->CreateTexture(img.width, img.height, img.levels, usage, img.format, pool, &tex);
        t = tex;
    } else if (img.type == RTYPE_CUBETEXTURE) {
        CubeTexture* tex = nullptr;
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
static Result FromFile(Device* device, const void* data, size_t size, ResourceType want, T** out) {
    if (!out) return kInvalidCall;
    *out = nullptr;
    Image img;
    ImageInfo info;
    Result r = ReadImage(data, size, &img, &info);
    if (Failed(r)) return r;
    if (img.type != want) {
        Report("Graphics: the image is not of the texture kind asked for");
        return kInvalidCall;
    }
    if (info.fileFormat != IFF_DDS) GenerateMipChain(&img, 0);
    BaseTexture* t = nullptr;
    r = CreateTextureFromImage(device, img, 0, POOL_MANAGED, &t);
    if (Failed(r)) return r;
    *out = static_cast<T*>(t);
    return kOk;
}

Result CreateTextureFromFileInMemory(Device* device, const void* data, size_t size, Texture** out) {
    return FromFile(device, data, size, RTYPE_TEXTURE, out);
}
Result CreateCubeTextureFromFileInMemory(Device* device, const void* data, size_t size, CubeTexture** out) {
    return FromFile(device, data, size, RTYPE_CUBETEXTURE, out);
}
Result CreateVolumeTextureFromFileInMemory(Device* device, const void* data, size_t size, VolumeTexture** out) {
    return FromFile(device, data, size, RTYPE_VOLUMETEXTURE, out);
}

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
    Result r = ReadTextureImage(t, &img);
    if (Failed(r)) return r;
    if (format == IFF_DDS) return WriteDds(img, file);
    if (format == IFF_PNG) return WritePng(img, file);
    return kNotAvailable;
}

}  // namespace pg
