/*
 * Maps the pg Format values to the OpenGL internal format, upload format, upload type, byte size
 * and channel swizzle that represent them, and derives row and level sizes from that one table.
 * The size helpers build on each other: a level size comes from a row pitch, which comes from the
 * table's byte count. A separate printf-style reporter sends messages to a replaceable sink.
 */
#include <cstdio>

#include "platform/gfx/gl_internal.h"

namespace pg {

namespace {
MessageSink g_sink = nullptr;
}

void SetMessageSink(MessageSink sink) { g_sink = sink; }

// Output beyond 1023 characters is cut off by vsnprintf. The sink receives a pointer to this stack
// buffer, so it must copy the text if it needs it after returning, and no newline is appended for
// it.
void Report(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (g_sink)
        g_sink(line);
    else
        fprintf(stderr, "%s\n", line);
}

// Returns false for an unlisted format and leaves *out untouched.
bool GetFormatInfo(Format f, FormatInfo* out) {
    FormatInfo i;
    // Call this after assigning i, since the braced assignment replaces the whole struct, swizzle
    // included.
    auto sw = [&](GLint r, GLint g, GLint b, GLint a) {
        i.swizzle[0] = r; i.swizzle[1] = g; i.swizzle[2] = b; i.swizzle[3] = a;
    };
    switch (f) {
    case FMT_A8R8G8B8: i = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4}; break;
    // The unused X byte is still uploaded as alpha, so sampling forces alpha to one.
    case FMT_X8R8G8B8: i = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4}; sw(GL_RED, GL_GREEN, GL_BLUE, GL_ONE); break;
    case FMT_A8B8G8R8: i = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4}; break;
    case FMT_X8B8G8R8: i = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4}; sw(GL_RED, GL_GREEN, GL_BLUE, GL_ONE); break;
    case FMT_R5G6B5: i = {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2}; break;
    // With the REV type the first BGRA component takes the lowest bits: blue in bits 0-4, alpha in
    // bit 15.
    case FMT_A1R5G5B5: i = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2}; break;
    case FMT_A4R4G4B4: i = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2}; break;
    case FMT_A8: i = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1}; sw(GL_ZERO, GL_ZERO, GL_ZERO, GL_RED); break;
    case FMT_L8: i = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1}; sw(GL_RED, GL_RED, GL_RED, GL_ONE); break;
    case FMT_A8L8: i = {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2}; sw(GL_RED, GL_RED, GL_RED, GL_GREEN); break;
    case FMT_L16: i = {GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2}; sw(GL_RED, GL_RED, GL_RED, GL_ONE); break;
    case FMT_G16R16: i = {GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4}; sw(GL_RED, GL_GREEN, GL_ONE, GL_ONE); break;
    case FMT_A16B16G16R16: i = {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8}; break;
    case FMT_V8U8: i = {GL_RG8_SNORM, GL_RG, GL_BYTE, 2}; sw(GL_RED, GL_GREEN, GL_ONE, GL_ONE); break;
    case FMT_Q8W8V8U8: i = {GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, 4}; break;
    case FMT_R16F: i = {GL_R16F, GL_RED, GL_HALF_FLOAT, 2}; sw(GL_RED, GL_ONE, GL_ONE, GL_ONE); break;
    case FMT_G16R16F: i = {GL_RG16F, GL_RG, GL_HALF_FLOAT, 4}; sw(GL_RED, GL_GREEN, GL_ONE, GL_ONE); break;
    case FMT_A16B16G16R16F: i = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8}; break;
    case FMT_R32F: i = {GL_R32F, GL_RED, GL_FLOAT, 4}; sw(GL_RED, GL_ONE, GL_ONE, GL_ONE); break;
    case FMT_G32R32F: i = {GL_RG32F, GL_RG, GL_FLOAT, 8}; sw(GL_RED, GL_GREEN, GL_ONE, GL_ONE); break;
    case FMT_A32B32G32R32F: i = {GL_RGBA32F, GL_RGBA, GL_FLOAT, 16}; break;
    // For compressed formats the byte count is per 4x4 block, not per pixel.
    case FMT_DXT1: i = {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 8, true}; break;
    case FMT_DXT3: i = {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16, true}; break;
    case FMT_DXT5: i = {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16, true}; break;
    case FMT_D16: i = {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, false, true}; break;
    case FMT_D24X8: i = {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4, false, true}; break;
    case FMT_D32F_LOCKABLE: i = {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, false, true}; break;
    case FMT_D24S8:
    case FMT_INTZ:
        i = {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, false, true, true};
        break;
    // Succeeds with a size of zero, so FormatBytes cannot tell this format from an unknown one.
    case FMT_NULL: i = {0, 0, 0, 0}; break;
    default: return false;
    }
    *out = i;
    return true;
}

uint32_t FormatBytes(Format f) {
    FormatInfo i;
    return GetFormatInfo(f, &i) ? i.bytes : 0;
}
bool IsCompressed(Format f) { return f == FMT_DXT1 || f == FMT_DXT3 || f == FMT_DXT5; }
// Repeats the table's depth entries, so a new depth format must be added in both places.
bool IsDepthFormat(Format f) {
    return f == FMT_D16 || f == FMT_D24X8 || f == FMT_D24S8 || f == FMT_INTZ || f == FMT_D32F_LOCKABLE;
}
uint32_t RowPitch(Format f, uint32_t width) {
    if (IsCompressed(f)) return ((width + 3) / 4) * FormatBytes(f);
    return width * FormatBytes(f);
}
// Partial blocks round up: a 5x5 DXT1 level has 2 rows of 2 blocks, 2 * 8 * 2 = 32 bytes, and a
// 1x1 level still takes 8.
uint32_t LevelSize(Format f, uint32_t width, uint32_t height, uint32_t depth) {
    uint32_t rows = IsCompressed(f) ? (height + 3) / 4 : height;
    return RowPitch(f, width) * rows * depth;
}

}  // namespace pg
