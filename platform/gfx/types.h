// Values, enumerations and plain structures of the graphics layer. The
// numbers are the ones the game's stored data holds, so stored data, effect
// pass states and state blocks keep their meaning.
#pragma once

#include <cstdint>

namespace pg {

using Result = int32_t;
// Failure codes have the top bit set, so the cast to int32_t makes them negative and the sign
// alone separates failure from success: 0x80004005 is below zero, while kOk (0) and kFalse (1) are
// not. A new failure code must keep that bit or Failed() will miss it.
constexpr Result kOk = 0;
constexpr Result kFalse = 1;  // success, but "not yet" (queries)
constexpr Result kFail = int32_t(0x80004005u);
constexpr Result kOutOfMemory = int32_t(0x8007000Eu);
constexpr Result kInvalidCall = int32_t(0x8876086Cu);
constexpr Result kNotAvailable = int32_t(0x8876086Au);
constexpr Result kNotFound = int32_t(0x88760866u);
// kFalse passes as success here. Code that polls a query has to compare with kOk to tell
// "finished" from "not yet".
inline bool Failed(Result r) { return r < 0; }
inline bool Succeeded(Result r) { return r >= 0; }

// Where the layer sends its failure lines (stderr until someone installs a sink).
using MessageSink = void (*)(const char* line);
// The sink is a plain function pointer, so it cannot carry captured state; whatever it needs must
// be reachable from a free function or a lambda without captures.
void SetMessageSink(MessageSink sink);

// The first character lands in the lowest byte, so the code reads in order when stored
// little-endian: 'D','X','T','1' (0x44, 0x58, 0x54, 0x31) gives 0x31545844. The uint8_t casts keep
// a char with a negative value from spreading its sign bits over the neighbouring bytes.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
           (uint32_t(uint8_t(d)) << 24);
}

// Small numbers and four-character codes share this one range, so values are not dense:
// FMT_A32B32G32R32F is 116, but FMT_DXT1 is 0x31545844. Look formats up with a switch or a search,
// not as an array index.
enum Format : uint32_t {
    FMT_UNKNOWN = 0,
    FMT_A8R8G8B8 = 21,
    FMT_X8R8G8B8 = 22,
    FMT_R5G6B5 = 23,
    FMT_A1R5G5B5 = 25,
    FMT_A4R4G4B4 = 26,
    FMT_A8 = 28,
    FMT_A8B8G8R8 = 32,
    FMT_X8B8G8R8 = 33,
    FMT_G16R16 = 34,
    FMT_A16B16G16R16 = 36,
    FMT_L8 = 50,
    FMT_A8L8 = 51,
    FMT_V8U8 = 60,
    FMT_Q8W8V8U8 = 63,
    FMT_D24S8 = 75,
    FMT_D24X8 = 77,
    FMT_D16 = 80,
    FMT_L16 = 81,
    FMT_D32F_LOCKABLE = 82,
    FMT_INDEX16 = 101,
    FMT_INDEX32 = 102,
    FMT_R16F = 111,
    FMT_G16R16F = 112,
    FMT_A16B16G16R16F = 113,
    FMT_R32F = 114,
    FMT_G32R32F = 115,
    FMT_A32B32G32R32F = 116,
    FMT_DXT1 = MakeFourCC('D', 'X', 'T', '1'),
    FMT_DXT3 = MakeFourCC('D', 'X', 'T', '3'),
    FMT_DXT5 = MakeFourCC('D', 'X', 'T', '5'),
    FMT_INTZ = MakeFourCC('I', 'N', 'T', 'Z'),  // depth-stencil that shaders read as depth
    FMT_NULL = MakeFourCC('N', 'U', 'L', 'L'),  // render target without colour storage
};

// Bytes per pixel, or per 4x4 block for the compressed kinds (0 for unknown).
uint32_t FormatBytes(Format f);
bool IsCompressed(Format f);
bool IsDepthFormat(Format f);
// Bytes of one row (of blocks for compressed kinds) and of a whole level.
uint32_t RowPitch(Format f, uint32_t width);
uint32_t LevelSize(Format f, uint32_t width, uint32_t height, uint32_t depth = 1);

// These are bits to be ORed together. The result of an OR is an integer and not a Usage, which is
// why SurfaceDesc and VolumeDesc hold usage as uint32_t.
enum Usage : uint32_t {
    USAGE_RENDERTARGET = 0x1,
    USAGE_DEPTHSTENCIL = 0x2,
    USAGE_WRITEONLY = 0x8,
    USAGE_DYNAMIC = 0x200,
    USAGE_AUTOGENMIPMAP = 0x400,
};

enum Pool : uint32_t { POOL_DEFAULT = 0, POOL_MANAGED = 1, POOL_SYSTEMMEM = 2, POOL_SCRATCH = 3 };

enum LockFlags : uint32_t { LOCK_READONLY = 0x10, LOCK_NOOVERWRITE = 0x1000, LOCK_DISCARD = 0x2000 };

// Only the first face has its number written out; the others count on from it, so CUBE_NEGATIVE_Z
// is 5 and the order of the names matters.
enum CubeFace : uint32_t {
    CUBE_POSITIVE_X = 0, CUBE_NEGATIVE_X, CUBE_POSITIVE_Y, CUBE_NEGATIVE_Y, CUBE_POSITIVE_Z, CUBE_NEGATIVE_Z
};

enum PrimitiveType : uint32_t {
    PT_POINTLIST = 1, PT_LINELIST = 2, PT_LINESTRIP = 3, PT_TRIANGLELIST = 4, PT_TRIANGLESTRIP = 5, PT_TRIANGLEFAN = 6
};

enum ClearFlags : uint32_t { CLEAR_TARGET = 1, CLEAR_ZBUFFER = 2, CLEAR_STENCIL = 4 };

enum RenderState : uint32_t {
    RS_ZENABLE = 7, RS_FILLMODE = 8, RS_SHADEMODE = 9, RS_ZWRITEENABLE = 14, RS_ALPHATESTENABLE = 15,
    RS_LASTPIXEL = 16, RS_SRCBLEND = 19, RS_DESTBLEND = 20, RS_CULLMODE = 22, RS_ZFUNC = 23, RS_ALPHAREF = 24,
    RS_ALPHAFUNC = 25, RS_DITHERENABLE = 26, RS_ALPHABLENDENABLE = 27, RS_FOGENABLE = 28,
    RS_SPECULARENABLE = 29, RS_FOGCOLOR = 34, RS_FOGTABLEMODE = 35, RS_FOGSTART = 36, RS_FOGEND = 37,
    RS_FOGDENSITY = 38, RS_RANGEFOGENABLE = 48, RS_STENCILENABLE = 52, RS_STENCILFAIL = 53,
    RS_STENCILZFAIL = 54, RS_STENCILPASS = 55, RS_STENCILFUNC = 56, RS_STENCILREF = 57, RS_STENCILMASK = 58,
    RS_STENCILWRITEMASK = 59, RS_TEXTUREFACTOR = 60, RS_WRAP0 = 128, RS_CLIPPING = 136, RS_LIGHTING = 137,
    RS_AMBIENT = 139, RS_FOGVERTEXMODE = 140, RS_COLORVERTEX = 141, RS_LOCALVIEWER = 142,
    RS_NORMALIZENORMALS = 143, RS_VERTEXBLEND = 151, RS_CLIPPLANEENABLE = 152, RS_POINTSIZE = 154,
    RS_POINTSIZE_MIN = 155, RS_POINTSPRITEENABLE = 156, RS_POINTSCALEENABLE = 157, RS_MULTISAMPLEANTIALIAS = 161,
    RS_MULTISAMPLEMASK = 162, RS_POINTSIZE_MAX = 166, RS_COLORWRITEENABLE = 168, RS_BLENDOP = 171,
    RS_SCISSORTESTENABLE = 174, RS_SLOPESCALEDEPTHBIAS = 175, RS_ANTIALIASEDLINEENABLE = 176,
    RS_TWOSIDEDSTENCILMODE = 185, RS_CCW_STENCILFAIL = 186, RS_CCW_STENCILZFAIL = 187,
    RS_CCW_STENCILPASS = 188, RS_CCW_STENCILFUNC = 189, RS_COLORWRITEENABLE1 = 190, RS_COLORWRITEENABLE2 = 191,
    RS_COLORWRITEENABLE3 = 192, RS_BLENDFACTOR = 193, RS_SRGBWRITEENABLE = 194, RS_DEPTHBIAS = 195,
    RS_SEPARATEALPHABLENDENABLE = 206, RS_SRCBLENDALPHA = 207, RS_DESTBLENDALPHA = 208, RS_BLENDOPALPHA = 209,
    // Ours: while set, a draw whose RS_STENCILREF is 1 tells its shaders to
    // keep SSAO off its pixels. GL's stencil is left alone: writing it with
    // alpha-killed leaves would move a CPU rasteriser's depth test after
    // the fragment shader.
    RS_SSAOMARKENABLE = 210,
};
// One more than the highest state, RS_SSAOMARKENABLE (210), so an array of this size can be
// indexed by the state number itself, with unused gaps between. A state numbered above 210 needs
// this raised too.
constexpr uint32_t kRenderStateCount = 211;

// Blend, BlendOp, Cmp, Cull, Fill and StencilOp start at 1. A zero-filled table of render states
// therefore holds no valid choice for them, and real defaults must be written before use.
enum Blend : uint32_t {
    BLEND_ZERO = 1, BLEND_ONE = 2, BLEND_SRCCOLOR = 3, BLEND_INVSRCCOLOR = 4, BLEND_SRCALPHA = 5,
    BLEND_INVSRCALPHA = 6, BLEND_DESTALPHA = 7, BLEND_INVDESTALPHA = 8, BLEND_DESTCOLOR = 9,
    BLEND_INVDESTCOLOR = 10, BLEND_SRCALPHASAT = 11, BLEND_BOTHSRCALPHA = 12, BLEND_BOTHINVSRCALPHA = 13,
    BLEND_BLENDFACTOR = 14, BLEND_INVBLENDFACTOR = 15,
};
enum BlendOp : uint32_t { BLENDOP_ADD = 1, BLENDOP_SUBTRACT = 2, BLENDOP_REVSUBTRACT = 3, BLENDOP_MIN = 4, BLENDOP_MAX = 5 };
enum Cmp : uint32_t {
    CMP_NEVER = 1, CMP_LESS = 2, CMP_EQUAL = 3, CMP_LESSEQUAL = 4, CMP_GREATER = 5, CMP_NOTEQUAL = 6,
    CMP_GREATEREQUAL = 7, CMP_ALWAYS = 8,
};
enum Cull : uint32_t { CULL_NONE = 1, CULL_CW = 2, CULL_CCW = 3 };
enum Fill : uint32_t { FILL_POINT = 1, FILL_WIREFRAME = 2, FILL_SOLID = 3 };
enum StencilOp : uint32_t {
    STENCILOP_KEEP = 1, STENCILOP_ZERO = 2, STENCILOP_REPLACE = 3, STENCILOP_INCRSAT = 4, STENCILOP_DECRSAT = 5,
    STENCILOP_INVERT = 6, STENCILOP_INCR = 7, STENCILOP_DECR = 8,
};
// One bit per channel: 15 writes all four, 7 leaves alpha alone, and 0 writes no colour.
enum ColorWrite : uint32_t { COLORWRITE_RED = 1, COLORWRITE_GREEN = 2, COLORWRITE_BLUE = 4, COLORWRITE_ALPHA = 8 };

enum SamplerState : uint32_t {
    SAMP_ADDRESSU = 1, SAMP_ADDRESSV = 2, SAMP_ADDRESSW = 3, SAMP_BORDERCOLOR = 4, SAMP_MAGFILTER = 5,
    SAMP_MINFILTER = 6, SAMP_MIPFILTER = 7, SAMP_MIPMAPLODBIAS = 8, SAMP_MAXMIPLEVEL = 9, SAMP_MAXANISOTROPY = 10,
    SAMP_SRGBTEXTURE = 11, SAMP_ELEMENTINDEX = 12, SAMP_DMAPOFFSET = 13,
};
// SAMP_DMAPOFFSET (13) plus one; slot 0 exists but belongs to no sampler state.
constexpr uint32_t kSamplerStateCount = 14;
constexpr uint32_t kSamplerCount = 16;
// There is no address mode 0, whereas TEXF_NONE is 0. Zeroing sampler states thus gives a valid
// filter but no valid addressing.
enum TextureAddress : uint32_t { TADDRESS_WRAP = 1, TADDRESS_MIRROR = 2, TADDRESS_CLAMP = 3, TADDRESS_BORDER = 4, TADDRESS_MIRRORONCE = 5 };
enum TextureFilter : uint32_t { TEXF_NONE = 0, TEXF_POINT = 1, TEXF_LINEAR = 2, TEXF_ANISOTROPIC = 3 };

// Fixed-function stage states are kept for get and set; shaders do the work.
enum TextureStageState : uint32_t {
    TSS_COLOROP = 1, TSS_COLORARG1 = 2, TSS_COLORARG2 = 3, TSS_ALPHAOP = 4, TSS_ALPHAARG1 = 5, TSS_ALPHAARG2 = 6,
    TSS_TEXCOORDINDEX = 11, TSS_TEXTURETRANSFORMFLAGS = 24, TSS_COLORARG0 = 26, TSS_ALPHAARG0 = 27,
    TSS_RESULTARG = 28, TSS_CONSTANT = 32,
};
// TSS_CONSTANT (32) plus one, again so that the state number can be the index.
constexpr uint32_t kStageStateCount = 33;
constexpr uint32_t kStageCount = 8;

enum QueryType : uint32_t { QUERY_EVENT = 8, QUERY_OCCLUSION = 9 };
enum IssueFlags : uint32_t { ISSUE_END = 1, ISSUE_BEGIN = 2 };
enum GetDataFlags : uint32_t { GETDATA_FLUSH = 1 };

enum StateBlockType : uint32_t { SBT_ALL = 1, SBT_PIXELSTATE = 2, SBT_VERTEXSTATE = 3 };

// Fixed-function vertex formats (bits as in the interface replaced).
enum FvfBits : uint32_t {
    // The texture coordinate entries are a count in bits 8 to 11, not flags: (fvf &
    // FVF_TEXCOUNT_MASK) >> FVF_TEXCOUNT_SHIFT turns 0x200 into 2. ORing FVF_TEX1 with FVF_TEX2
    // gives 0x300, which means three sets.
    FVF_XYZ = 0x002, FVF_XYZRHW = 0x004, FVF_NORMAL = 0x010, FVF_DIFFUSE = 0x040, FVF_SPECULAR = 0x080,
    FVF_TEX1 = 0x100, FVF_TEX2 = 0x200, FVF_TEXCOUNT_MASK = 0xF00, FVF_TEXCOUNT_SHIFT = 8,
};

// The two stream markers take bits 30 and 31 (0x40000000 and 0x80000000), which leaves the low 30
// bits free for a number ORed in beside them.
constexpr uint32_t STREAMSOURCE_INDEXEDDATA = 1u << 30;
constexpr uint32_t STREAMSOURCE_INSTANCEDATA = 2u << 30;
constexpr uint32_t kStreamCount = 8;
constexpr uint32_t kMaxRenderTargets = 4;
constexpr uint32_t kMaxClipPlanes = 6;

enum TextureFilterFlags : uint32_t {
    FILTER_NONE = 1, FILTER_POINT = 2, FILTER_LINEAR = 3, FILTER_TRIANGLE = 4, FILTER_BOX = 5,
};
// Both markers sit at the very top of the 32-bit range, out of the way of real sizes and counts.
// Test for them before doing arithmetic on a value that may hold one.
constexpr uint32_t kDefault = 0xFFFFFFFFu;        // "take it from the file"
constexpr uint32_t kDefaultNonPow2 = 0xFFFFFFFEu;  // keep the image's size as it is

using Color = uint32_t;  // 0xAARRGGBB
// Channels are masked, not clamped: 256 becomes 0 and not 255, so limit computed values first.
// ColorARGB(255, 255, 128, 0) gives 0xFFFF8000.
constexpr Color ColorARGB(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return ((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct Box {
    uint32_t left = 0, top = 0, right = 0, bottom = 0, front = 0, back = 0;
};
struct Viewport {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    // The depth range starts out as the full 0 to 1, but width and height start at 0, so a default
    // viewport covers no pixels until its size is set.
    float minZ = 0.0f, maxZ = 1.0f;
};
struct LockedRect {
    int32_t pitch = 0;
    void* bits = nullptr;
};
struct LockedBox {
    int32_t rowPitch = 0, slicePitch = 0;
    void* bits = nullptr;
};
struct SurfaceDesc {
    Format format = FMT_UNKNOWN;
    uint32_t usage = 0;
    Pool pool = POOL_DEFAULT;
    uint32_t width = 0, height = 0;
};
struct VolumeDesc {
    Format format = FMT_UNKNOWN;
    uint32_t usage = 0;
    Pool pool = POOL_DEFAULT;
    uint32_t width = 0, height = 0, depth = 0;
};

}  // namespace pg
