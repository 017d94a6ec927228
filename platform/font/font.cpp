/*
 * Finds a font file by description, renders its characters on first use into a CPU-side atlas, and
 * draws queued text as textured quads. Create must succeed before a font is used; from then on
 * measuring, queuing and drawing all go through GetGlyph, which fills one cache per font. A queued
 * quad keeps the character and the pen position but no texture coordinates, because the atlas may
 * grow between Add and Draw. Pixels reach the device only when Draw calls UploadAtlas, so Add
 * needs no texture. Fonts hold the shared state and batches merely point at them, so a font must
 * outlive the quads queued with it.
 */
#include "platform/font/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/gfx/device.h"
#include "platform/gfx/effect.h"
#include "platform/gfx/screen_vertex.h"

namespace pfont {

// Positions are in pixels rather than texture coordinates, so they stay right when the atlas
// doubles. A glyph with w and h of 0 has nothing to draw but may still move the pen, as a space
// does.
struct Glyph {
    int x = 0, y = 0, w = 0, h = 0;  // atlas pixels
    int left = 0, top = 0;           // bitmap offset from the pen on the baseline (top is up)
    int advance = 0;
};

struct Font::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::unordered_map<char32_t, Glyph> glyphs;
    // The face goes first: closing the library also destroys the faces it still owns, so the
    // opposite order would free the face twice. The null checks let a half-built font be destroyed
    // when Create gives up early.
    ~Impl() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

namespace {

// Grow doubles from the first size to the largest, 256, 512, 1024, 2048, 4096, so the two must
// stay a power of two apart for the limit to be hit exactly.
constexpr uint32_t kFirstAtlas = 256, kLargestAtlas = 4096;

// fontconfig keeps one configuration for the process; its calls are not
// meant to run at once from several threads.
std::mutex g_FontconfigLock;

// Between regular and bold the family has no face of its own in most cases;
// 550 and up read as bold.
int FontconfigWeight(uint32_t weight) {
    // For example 500 becomes 400 and 600 becomes 700, while 300 or 900 passes through unchanged.
    // The result is on fontconfig's own scale, where regular is 80 and bold is 200.
    if (weight > 400 && weight < 700) weight = weight >= 550 ? 700 : 400;
    return FcWeightFromOpenType(int(weight));
}

// This is appended to the shared vertex stage, which has to supply VS, vColor and vTex. Draw looks
// up the technique and the sampler by the names used here. Point sampling suits quads drawn at one
// texel per pixel, and the atlas value only scales the alpha of the vertex colour.
const char kTextEffectBody[] = R"(
uniform sampler2D g_txGlyphs;
sampler_state g_txGlyphs { AddressU = Clamp; AddressV = Clamp; MinFilter = Point; MagFilter = Point; MipFilter = None; };
#ifndef VERTEX_SHADER
in vec4 vColor;
in vec2 vTex;
void PS_Text() { COLOR0 = vec4(vColor.rgb, vColor.a * texture(g_txGlyphs, vTex).a); }
#endif
technique Text
{
    pass P0 { VertexShader = VS; PixelShader = PS_Text; ZEnable = false; ZWriteEnable = false; CullMode = None;
              AlphaBlendEnable = true; SrcBlend = SrcAlpha; DestBlend = InvSrcAlpha; }
}
)";

// The field order is the memory layout that the FVF in Draw announces: four floats of position,
// the packed colour, then one pair of texture coordinates, 28 bytes in all. Changing one means
// changing the other.
struct TextVertex {
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
};

}  // namespace

// Returns the closest face fontconfig knows, so a family that is not installed normally yields a
// substitute instead of a failure. On failure out is left untouched; error may be null.
bool FindFaceFile(const FaceDesc& desc, FaceFile* out, std::string* error) {
    std::lock_guard<std::mutex> guard(g_FontconfigLock);
    if (!FcInit()) {
        if (error) *error = "fontconfig could not start";
        return false;
    }
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(desc.family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FontconfigWeight(desc.weight));
    FcPatternAddInteger(pattern, FC_SLANT, desc.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions have to run before the match: the first applies the configured rules,
    // such as family aliases, and the second fills in the properties the pattern leaves open.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    FcChar8* file = nullptr;
    if (!match || FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) {
        if (match) FcPatternDestroy(match);
        if (error) *error = "no font for the family '" + desc.family + "'";
        return false;
    }
    // The strings fontconfig returns belong to the match pattern, so they are copied into out
    // before the pattern is destroyed below. Index, family and style are optional and fall back to
    // 0 or empty text.
    out->path = reinterpret_cast<const char*>(file);
    int index = 0;
    out->index = FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch ? index : 0;
    FcChar8* text = nullptr;
    out->family = FcPatternGetString(match, FC_FAMILY, 0, &text) == FcResultMatch ? reinterpret_cast<const char*>(text) : "";
    out->style = FcPatternGetString(match, FC_STYLE, 0, &text) == FcResultMatch ? reinterpret_cast<const char*>(text) : "";
    FcPatternDestroy(match);
    return true;
}

std::unique_ptr<Font> Font::Create(pg::Device* device, const FaceDesc& desc, std::string* error) {
    std::string ignored;
    // Gives the code below one string to write to, whether or not the caller wants the reason.
    std::string& why = error ? *error : ignored;
    if (!device || desc.height == 0) {
        why = "a font needs a device and a height";
        return nullptr;
    }
    // The constructor is private, so make_unique cannot be used. From here on each early return
    // destroys the font, and its destructor frees whatever part of Impl has been set up.
    std::unique_ptr<Font> font(new Font);
    font->m_Desc = desc;
    font->m_Device = device;
    font->m_Impl = new Impl;
    if (!FindFaceFile(desc, &font->m_File, &why)) return nullptr;
    Impl& m = *font->m_Impl;
    if (FT_Init_FreeType(&m.library) != 0) {
        why = "FreeType could not start";
        return nullptr;
    }
    if (FT_New_Face(m.library, font->m_File.path.c_str(), font->m_File.index, &m.face) != 0) {
        why = "cannot read the font file " + font->m_File.path;
        return nullptr;
    }
    // The height is the whole cell, ascent plus descent, as the old text interfaces count it.
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_CELL;
    // FreeType counts in 26.6 fixed point, 64 units to a pixel, so a height of 16 is requested as
    // 1024. The width stays 0, which makes it scale along with the height.
    request.height = FT_Long(desc.height) << 6;
    if (FT_Request_Size(m.face, &request) != 0) {
        why = "the font has no size " + std::to_string(desc.height);
        return nullptr;
    }
    const FT_Size_Metrics& metrics = m.face->size->metrics;
    // Adding 63 before the shift rounds up to a whole pixel: an ascender of 909 units, about 14.2
    // pixels, gives 15. The descender is negative below the baseline, so subtracting it adds its
    // depth to the line height.
    font->m_Ascent = int((metrics.ascender + 63) >> 6);
    font->m_LineHeight = std::max<int>(int(desc.height), int((metrics.ascender - metrics.descender + 63) >> 6));
    font->m_AtlasSize = kFirstAtlas;
    font->m_Pixels.assign(size_t(kFirstAtlas) * kFirstAtlas, 0);
    font->m_Dirty = true;
    return font;
}

Font::~Font() {
    if (m_Atlas) m_Atlas->Release();
    delete m_Impl;
}

// Doubles the side of the atlas and keeps the glyphs at their pixel positions. Returns false, with
// nothing changed, once the largest size is reached.
bool Font::Grow() {
    if (m_AtlasSize >= kLargestAtlas) return false;
    const uint32_t old = m_AtlasSize, size = old * 2;
    std::vector<uint8_t> pixels(size_t(size) * size, 0);
    // Rows are copied one at a time because the stride changes: row y moves from offset y * old to
    // y * size.
    for (uint32_t y = 0; y < old; ++y) std::memcpy(&pixels[size_t(y) * size], &m_Pixels[size_t(y) * old], old);
    m_Pixels.swap(pixels);
    m_AtlasSize = size;
    // New rows start below the old square; its glyphs keep their pixels.
    m_PenX = 1;
    m_PenY = int(old) + 1;
    m_RowHeight = 0;
    // The texture has the old size and cannot be reused. UploadAtlas makes a new one at the next
    // draw, so a pointer obtained from GetAtlas should be fetched again after new glyphs have been
    // used.
    if (m_Atlas) m_Atlas->Release();
    m_Atlas = nullptr;
    m_Dirty = true;
    return true;
}

// Packs glyphs left to right in rows, each row as high as its tallest glyph, with one empty pixel
// between neighbours and along the edges. Sets x and y of the glyph; w and h must be set
// beforehand. An empty bitmap succeeds without taking space.
bool Font::Place(Glyph& glyph, const uint8_t* bitmap, int pitch) {
    if (glyph.w == 0 || glyph.h == 0) return true;
    for (;;) {
        const int size = int(m_AtlasSize);
        if (m_PenX + glyph.w + 1 > size) {
            m_PenX = 1;
            m_PenY += m_RowHeight + 1;
            m_RowHeight = 0;
        }
        // The width is tested again because a new row does not help a glyph wider than the whole
        // atlas. After each Grow the loop starts over with the reset pen, and it ends when the
        // glyph fits or the atlas can grow no more.
        if (m_PenY + glyph.h + 1 <= size && glyph.w + 2 <= size) break;
        if (!Grow()) return false;
    }
    glyph.x = m_PenX;
    glyph.y = m_PenY;
    for (int row = 0; row < glyph.h; ++row)
        std::memcpy(&m_Pixels[size_t(glyph.y + row) * m_AtlasSize + size_t(glyph.x)], bitmap + ptrdiff_t(row) * pitch,
                    size_t(glyph.w));
    m_PenX += glyph.w + 1;
    m_RowHeight = std::max(m_RowHeight, glyph.h);
    m_Dirty = true;
    return true;
}

// Never returns null. The pointer stays valid while further glyphs are added, since an
// unordered_map does not move its elements when it rehashes.
const Glyph* Font::GetGlyph(char32_t c) {
    auto found = m_Impl->glyphs.find(c);
    if (found != m_Impl->glyphs.end()) return &found->second;
    FT_Face face = m_Impl->face;
    Glyph glyph;
    if (FT_Load_Char(face, FT_ULong(c), FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        glyph.w = int(bitmap.width);
        glyph.h = int(bitmap.rows);
        glyph.left = face->glyph->bitmap_left;
        glyph.top = face->glyph->bitmap_top;
        // Rounds to the nearest pixel: 480 units, or 7.5 pixels, become 8. Whole advances keep the
        // pen on whole pixels.
        glyph.advance = int((face->glyph->advance.x + 32) >> 6);
        // A glyph that cannot be stored loses its bitmap but keeps its advance, so the text around
        // it stays in place.
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || !Place(glyph, bitmap.buffer, bitmap.pitch)) glyph.w = glyph.h = 0;
    }
    // Failures are cached too, with zero advance when loading failed, so a bad character is not
    // tried again on each use.
    return &m_Impl->glyphs.emplace(c, glyph).first->second;
}

// Sums the rounded advances without kerning, the same steps Add takes, so alignment agrees with
// what is drawn. Measuring also rasterises new characters and can therefore grow the atlas.
TextExtent Font::Measure(std::wstring_view text) {
    TextExtent extent;
    extent.height = m_LineHeight;
    for (wchar_t c : text) {
        if (c == L'\n' || c == L'\r') continue;
        extent.width += GetGlyph(char32_t(c))->advance;
    }
    return extent;
}

int Font::Advance(char32_t c) {
    if (c == U'\n' || c == U'\r') return 0;
    return GetGlyph(c)->advance;
}

// Brings the texture in line with m_Pixels. When creation or locking fails the dirty flag stays
// set, so the next draw tries again.
void Font::UploadAtlas() {
    if (!m_Atlas) {
        if (pg::Failed(m_Device->CreateTexture(m_AtlasSize, m_AtlasSize, 1, 0, pg::FMT_A8, pg::POOL_MANAGED, &m_Atlas)))
            return;
        m_Dirty = true;
    }
    if (!m_Dirty) return;
    pg::LockedRect locked;
    if (pg::Failed(m_Atlas->LockRect(0, &locked, nullptr, 0))) return;
    // The locked pitch may be larger than the atlas width, so each row is copied separately.
    for (uint32_t y = 0; y < m_AtlasSize; ++y)
        std::memcpy(static_cast<uint8_t*>(locked.bits) + size_t(y) * size_t(locked.pitch), &m_Pixels[size_t(y) * m_AtlasSize],
                    m_AtlasSize);
    m_Atlas->UnlockRect(0);
    m_Dirty = false;
}

TextBatch::TextBatch(pg::Device* device) : m_Device(device) {}

TextBatch::~TextBatch() {
    if (m_Effect) m_Effect->Release();
}

// Compiles the effect on the first call only. A failure is remembered together with its message,
// and later calls report it without compiling again.
bool TextBatch::Ready(std::string* error) {
    if (!m_Tried) {
        m_Tried = true;
        const std::string text = std::string(pg::kScreenVertexStage) + kTextEffectBody;
        if (pg::Failed(pg::CreateEffect(m_Device, text.data(), text.size(), nullptr, nullptr, nullptr,
                                        &m_Effect, &m_Error)))
            m_Effect = nullptr;
    }
    if (!m_Effect && error) *error = m_Error;
    return m_Effect != nullptr;
}

size_t TextBatch::QuadCount() const { return m_Quads.size(); }

void TextBatch::Add(Font& font, std::wstring_view text, float x, float y, uint32_t colour, uint32_t align) {
    const TextExtent extent = font.Measure(text);
    // The halves are integer divisions, so a width of 35 shifts by 17 and text given at whole
    // pixels stays on them.
    if (align & ALIGN_CENTER) x -= float(extent.width / 2);
    else if (align & ALIGN_RIGHT) x -= float(extent.width);
    if (align & ALIGN_VCENTER) y -= float(extent.height / 2);
    else if (align & ALIGN_BOTTOM) y -= float(extent.height);
    const float baseline = y + float(font.Ascent());
    for (wchar_t c : text) {
        if (c == L'\n' || c == L'\r') continue;
        const Glyph* g = font.GetGlyph(char32_t(c));
        // Blank glyphs queue no quad, yet the pen still moves past them below. With y 10, an
        // ascent of 13 and a top of 12, the bitmap starts at 10 + 13 - 12 = 11.
        if (g->w > 0) m_Quads.push_back({&font, char32_t(c), x + float(g->left), baseline - float(g->top), colour});
        x += float(g->advance);
    }
}

// The batch is empty afterwards whichever way the function returns, so quads do not pile up when
// an effect is unusable.
void TextBatch::Draw(pg::Effect* effect, const char* technique, const char* atlasName) {
    if (m_Quads.empty()) return;
    if (!effect) {
        if (!Ready()) {
            m_Quads.clear();
            return;
        }
        effect = m_Effect;
        technique = "Text";
        atlasName = "g_txGlyphs";
    }
    pg::Handle tech = effect->GetTechniqueByName(technique ? technique : "Text");
    pg::Handle atlas = effect->GetParameterByName(nullptr, atlasName ? atlasName : "g_txGlyphs");
    if (!tech || !atlas) {
        m_Quads.clear();
        return;
    }
    // One draw per font, in the order the fonts first appear.
    std::stable_sort(m_Quads.begin(), m_Quads.end(), [](const Quad& a, const Quad& b) { return a.font < b.font; });
    std::vector<TextVertex> vertices;
    effect->SetTechnique(tech);
    uint32_t passes = 0;
    if (pg::Failed(effect->Begin(&passes, 0))) {
        m_Quads.clear();
        return;
    }
    for (size_t first = 0; first < m_Quads.size();) {
        Font* font = m_Quads[first].font;
        size_t end = first;
        while (end < m_Quads.size() && m_Quads[end].font == font) ++end;
        // Add already put these glyphs in the cache, so the GetGlyph calls below find them and
        // cannot grow the atlas. That keeps the scale taken here valid for the whole run.
        font->UploadAtlas();
        const float inv = 1.0f / float(font->m_AtlasSize);
        vertices.clear();
        for (size_t i = first; i < end; ++i) {
            const Quad& q = m_Quads[i];
            const Glyph* g = font->GetGlyph(q.c);
            // Half a pixel back: the device places pixel centres as the old rasteriser did.
            const float x0 = q.x - 0.5f, y0 = q.y - 0.5f, x1 = x0 + float(g->w), y1 = y0 + float(g->h);
            const float u0 = float(g->x) * inv, v0 = float(g->y) * inv;
            const float u1 = float(g->x + g->w) * inv, v1 = float(g->y + g->h) * inv;
            const TextVertex a{x0, y0, 0.5f, 1.0f, q.colour, u0, v0}, b{x1, y0, 0.5f, 1.0f, q.colour, u1, v0};
            const TextVertex c{x0, y1, 0.5f, 1.0f, q.colour, u0, v1}, d{x1, y1, 0.5f, 1.0f, q.colour, u1, v1};
            vertices.insert(vertices.end(), {a, b, c, c, b, d});
        }
        effect->SetTexture(atlas, font->m_Atlas);
        m_Device->SetFVF(pg::FVF_XYZRHW | pg::FVF_DIFFUSE | pg::FVF_TEX1);
        for (uint32_t p = 0; p < passes; ++p) {
            effect->BeginPass(p);
            m_Device->DrawPrimitiveUP(pg::PT_TRIANGLELIST, uint32_t(vertices.size() / 3), vertices.data(), sizeof(TextVertex));
            effect->EndPass();
        }
        first = end;
    }
    // The effect should not go on referring to an atlas that Grow or the font's destructor may
    // release later.
    effect->SetTexture(atlas, nullptr);
    effect->End();
    m_Quads.clear();
}

}  // namespace pfont
