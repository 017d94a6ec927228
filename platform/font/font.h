// Text on the graphics device: faces found by family, pixel height, weight and
// slant through fontconfig (a Windows family such as "Arial" lands on its
// metric-compatible stand-in, Liberation Sans), rasterised by FreeType into a
// glyph atlas per font, measured, and drawn as batches of textured quads
// through an effect (the layer's own, or one the caller gives).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pg {
class Device;
class Effect;
class Texture;
}  // namespace pg

namespace pfont {

struct FaceDesc {
    std::string family = "Arial";
    uint32_t height = 16;  // pixels from the top of the tallest glyph to the bottom of the lowest
    uint32_t weight = 400;  // 100 thin .. 900 black; 700 is bold
    bool italic = false;
};

// The font file fontconfig picks for a face, and its index in the file.
struct FaceFile {
    std::string path;
    int index = 0;
    std::string family;  // the family found, which may stand in for the one asked for
    std::string style;
};
bool FindFaceFile(const FaceDesc& desc, FaceFile* out, std::string* error);

struct TextExtent {
    int width = 0;   // pixels the pen advances over the line
    int height = 0;  // the font's line height
};

// Where a line of text sits against the point it is drawn at.
enum Align : uint32_t {
    ALIGN_LEFT = 0, ALIGN_CENTER = 1, ALIGN_RIGHT = 2,  // horizontal
    ALIGN_TOP = 0, ALIGN_VCENTER = 4, ALIGN_BOTTOM = 8,  // vertical, against the line height
};

struct Glyph;

// One face at one size with its atlas on a device. Glyphs are rasterised the
// first time they are used; a full atlas grows (up to 4096 square).
class Font {
public:
    static std::unique_ptr<Font> Create(pg::Device* device, const FaceDesc& desc, std::string* error);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const FaceDesc& GetDesc() const { return m_Desc; }
    const FaceFile& GetFile() const { return m_File; }
    int LineHeight() const { return m_LineHeight; }
    int Ascent() const { return m_Ascent; }
    // A single line; line breaks count as nothing.
    TextExtent Measure(std::wstring_view text);
    // Pixels the pen advances over one character, as Measure adds them up.
    int Advance(char32_t c);
    pg::Texture* GetAtlas() const { return m_Atlas; }
    uint32_t AtlasSize() const { return m_AtlasSize; }

    struct Impl;
    // Layer-internal: the glyph of a character, rasterised into the atlas when new.
    const Glyph* GetGlyph(char32_t c);

private:
    Font() = default;
    bool Place(Glyph& glyph, const uint8_t* bitmap, int pitch);
    bool Grow();
    void UploadAtlas();

    FaceDesc m_Desc;
    FaceFile m_File;
    pg::Device* m_Device = nullptr;
    Impl* m_Impl = nullptr;
    pg::Texture* m_Atlas = nullptr;
    uint32_t m_AtlasSize = 0;
    std::vector<uint8_t> m_Pixels;  // the atlas's CPU copy
    bool m_Dirty = false;
    int m_PenX = 1, m_PenY = 1, m_RowHeight = 0;
    int m_LineHeight = 0, m_Ascent = 0;
    friend class TextBatch;
};

// Text lines gathered and drawn together: one draw per font.
class TextBatch {
public:
    explicit TextBatch(pg::Device* device);
    ~TextBatch();
    TextBatch(const TextBatch&) = delete;
    TextBatch& operator=(const TextBatch&) = delete;

    // False when the layer's effect did not compile (the reason in error).
    bool Ready(std::string* error = nullptr);
    // colour is 0xAARRGGBB; (x, y) is the point the alignment refers to, in pixels.
    void Add(Font& font, std::wstring_view text, float x, float y, uint32_t colour, uint32_t align = ALIGN_LEFT);
    // Draws and empties the batch into the current render target. Without an
    // effect the layer's own draws; a caller's effect takes pre-transformed
    // positions, a packed B G R A colour and texture coordinates, and samples the
    // atlas (FMT_A8: coverage in alpha) through its sampler named atlasName.
    void Draw(pg::Effect* effect = nullptr, const char* technique = nullptr, const char* atlasName = nullptr);
    size_t QuadCount() const;

private:
    struct Quad {
        Font* font;
        char32_t c;
        float x, y;
        uint32_t colour;
    };
    pg::Device* m_Device;
    pg::Effect* m_Effect = nullptr;
    bool m_Tried = false;
    std::string m_Error;
    std::vector<Quad> m_Quads;
};

}  // namespace pfont
