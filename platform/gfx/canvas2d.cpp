/*
 * Queues sprites and text, draws fans and lines at once, and sends it all through one effect whose
 * last step is the grade. Sprites collect while they share a texture and blend mode; text collects
 * in a TextBatch. Queuing one kind first flushes the other, so at most one queue holds anything
 * and the calls appear on screen in order. Grade and blend are read when a queue is flushed, not
 * when a draw is queued, which is why their setters flush before changing them. The effect is
 * compiled at the first flush that needs it.
 */
#include "platform/gfx/canvas2d.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/font/font.h"
#include "platform/gfx/device.h"
#include "platform/gfx/effect.h"
#include "platform/gfx/screen_vertex.h"

namespace pg {

namespace {

// Every technique ends in the grade: colour x 2 x contrast level, clamped,
// then plus brightness level - 0.5, clamped; alpha untouched.
const char kCanvasEffectBody[] = R"(
uniform vec4 g_vGrade;
uniform sampler2D g_txSprite;
sampler_state g_txSprite { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = None; };
uniform sampler2D g_txGlyphs;
sampler_state g_txGlyphs { AddressU = Clamp; AddressV = Clamp; MinFilter = Point; MagFilter = Point; MipFilter = None; };
#ifndef VERTEX_SHADER
in vec4 vColor;
in vec2 vTex;
vec4 Grade(vec4 c) {
    if (g_vGrade.z > 0.5) return c;
    vec3 t = clamp(c.rgb * g_vGrade.x * 2.0, 0.0, 1.0);
    return vec4(clamp(t + g_vGrade.y - 0.5, 0.0, 1.0), c.a);
}
void PS_Sprite() { COLOR0 = Grade(vColor * texture(g_txSprite, vTex)); }
void PS_Text() { COLOR0 = Grade(vec4(vColor.rgb, vColor.a * texture(g_txGlyphs, vTex).a)); }
void PS_Plain() { COLOR0 = Grade(vColor); }
#endif
technique Sprite
{
    pass P0 { VertexShader = VS; PixelShader = PS_Sprite; ZEnable = false; ZWriteEnable = false; CullMode = None;
              AlphaBlendEnable = true; SrcBlend = SrcAlpha; DestBlend = InvSrcAlpha; }
}
technique Text
{
    pass P0 { VertexShader = VS; PixelShader = PS_Text; ZEnable = false; ZWriteEnable = false; CullMode = None;
              AlphaBlendEnable = true; SrcBlend = SrcAlpha; DestBlend = InvSrcAlpha; }
}
technique Plain
{
    pass P0 { VertexShader = VS; PixelShader = PS_Plain; ZEnable = false; ZWriteEnable = false; CullMode = None;
              AlphaBlendEnable = true; SrcBlend = SrcAlpha; DestBlend = InvSrcAlpha; }
}
)";

// Describes Canvas2D::Vertex field by field: transformed position, colour, one pair of texture
// coordinates. The two must change together.
constexpr uint32_t kFvf = FVF_XYZRHW | FVF_DIFFUSE | FVF_TEX1;
// The device centres pixels the old way: pre-transformed corners sit half a pixel back.
constexpr float kHalf = 0.5f;

// Truncates instead of rounding and then clamps, so 0.5 gives 127 (from 127.5) and values outside
// 0 to 1 end at 0 or 255.
uint8_t Level(float v) {
    const float scaled = std::trunc(v * 255.0f);
    return uint8_t(std::clamp(scaled, 0.0f, 255.0f));
}

bool IsBreak(wchar_t c) { return c == L'\n'; }

}  // namespace

GradeLevels MakeGradeLevels(float brightness, float contrast) {
    // The initialiser follows the field order, contrast first, the reverse of the parameters.
    // Contrast saturates at 2 and brightness at plus or minus 0.5, where their levels reach the
    // ends of the byte.
    return GradeLevels{Level(contrast * 0.5f), Level(brightness + 0.5f)};
}

// Repeats on the CPU the arithmetic of Grade in the shader, so the two have to be changed
// together. Because levels are truncated, the neutral pair 127 and 127 is not quite the identity:
// a value of 1 gives 254/255 + 127/255 - 0.5, about 0.994.
float GradeChannel(float value, GradeLevels levels) {
    const float t = std::clamp(value * float(levels.contrast) / 255.0f * 2.0f, 0.0f, 1.0f);
    return std::clamp(t + float(levels.brightness) / 255.0f - 0.5f, 0.0f, 1.0f);
}

// Splits the text into lines first, then places them, since vertical alignment needs the number of
// lines. The lines are views into text, which must outlive them. Nothing is cut to the rectangle;
// it only sets the wrap width and the alignment.
std::vector<TextLine> LayoutText(pfont::Font& font, std::wstring_view text, const Rect& rect, uint32_t format) {
    std::vector<std::wstring_view> pieces;
    const int width = rect.right - rect.left;
    const bool single = format & textfmt::SingleLine;
    // SingleLine wins over WordBreak. It also keeps line breaks inside the one piece, where the
    // font layer skips them in measuring and drawing.
    const bool wrap = (format & textfmt::WordBreak) && !single;
    size_t start = 0;
    // A text that ends in a break gets a final empty line: for "a" plus a break, the second round
    // starts at the end of the text and pushes an empty piece. Empty text likewise gives one empty
    // line.
    while (start <= text.size()) {
        size_t end = single ? text.size() : start;
        if (!single)
            while (end < text.size() && !IsBreak(text[end])) ++end;
        std::wstring_view para = text.substr(start, end - start);
        // Handles breaks written as a carriage return and line feed pair.
        if (!para.empty() && para.back() == L'\r') para.remove_suffix(1);
        if (!wrap) {
            pieces.push_back(para);
        } else {
            // Greedy: as many whole words as fit; a word wider than the line stands alone.
            while (true) {
                size_t fit = 0, pos = 0;
                while (pos < para.size()) {
                    size_t next = pos;
                    while (next < para.size() && para[next] == L' ') ++next;
                    while (next < para.size() && para[next] != L' ') ++next;
                    // The first word is taken without measuring, so each line consumes something
                    // and the loop ends. With characters 10 wide and a width of 50, "aa bb cc"
                    // takes "aa bb" at exactly 50, stops at 80, and leaves "cc" for the next line.
                    if (fit != 0 && font.Measure(para.substr(0, next)).width > width) break;
                    fit = next;
                    pos = next;
                }
                pieces.push_back(para.substr(0, fit));
                // The spaces at a wrap point belong to neither line, while those that open a
                // paragraph stay. An empty paragraph has already pushed its empty piece by now, so
                // blank lines survive wrapping.
                para.remove_prefix(fit);
                while (!para.empty() && para.front() == L' ') para.remove_prefix(1);
                if (para.empty()) break;
            }
        }
        if (end >= text.size()) break;
        start = end + 1;
    }
    const int lineHeight = font.LineHeight();
    const int total = lineHeight * int(pieces.size());
    int y = rect.top;
    // Two lines of 16 in a height of 40 start (40 - 32) / 2 = 4 below the top. Text taller than
    // the rectangle gives a negative offset and sticks out at both ends. VCenter wins over Bottom,
    // as Center does over Right further down.
    if (format & textfmt::VCenter) y = rect.top + (rect.bottom - rect.top - total) / 2;
    else if (format & textfmt::Bottom) y = rect.bottom - total;
    std::vector<TextLine> lines;
    for (std::wstring_view piece : pieces) {
        TextLine line;
        line.text = piece;
        line.width = font.Measure(piece).width;
        line.y = y;
        if (format & textfmt::Center) line.x = rect.left + (width - line.width) / 2;
        else if (format & textfmt::Right) line.x = rect.right - line.width;
        else line.x = rect.left;
        lines.push_back(line);
        y += lineHeight;
    }
    return lines;
}

Canvas2D::Canvas2D(Device* device) : m_Device(device), m_Text(new pfont::TextBatch(device)) {}

// Does not flush: whatever is still queued is dropped, so the owner calls Flush before destroying
// the canvas.
Canvas2D::~Canvas2D() {
    delete m_Text;
    if (m_Effect) m_Effect->Release();
}

// Tries to compile once and remembers the outcome, so a failing effect costs nothing more at later
// flushes.
bool Canvas2D::Ready(std::string* error) {
    if (!m_Tried) {
        m_Tried = true;
        const std::string text = std::string(kScreenVertexStage) + kCanvasEffectBody;
        if (Failed(CreateEffect(m_Device, text.data(), text.size(), nullptr, nullptr, nullptr, &m_Effect,
                                &m_Error)))
            m_Effect = nullptr;
    }
    if (!m_Effect && error) *error = m_Error;
    return m_Effect != nullptr;
}

void Canvas2D::SetGrade(float brightness, float contrast) {
    Flush();
    m_Grade = MakeGradeLevels(brightness, contrast);
}

void Canvas2D::SetGradeEnabled(bool enabled) {
    // Leaving early when nothing changes keeps the current batch whole.
    if (enabled == m_GradeEnabled) return;
    Flush();
    m_GradeEnabled = enabled;
}

// Needs a compiled effect, so callers check Ready first. The third component is the bypass switch:
// above 0.5 the shader returns the colour ungraded.
void Canvas2D::ApplyGrade() {
    m_Effect->SetVector(m_Effect->GetParameterByName(nullptr, "g_vGrade"),
                        pm::Vec4(float(m_Grade.contrast) / 255.0f, float(m_Grade.brightness) / 255.0f,
                                 m_GradeEnabled ? 0.0f : 1.0f, 0));
}

void Canvas2D::SetSpriteBlend(bool enable, uint32_t source, uint32_t dest) {
    if (enable == m_BlendEnable && source == m_BlendSource && dest == m_BlendDest) return;
    // Only sprites use these settings; text and plain shapes take their blending from their
    // techniques, so queued text can stay.
    FlushSprites();
    m_BlendEnable = enable;
    m_BlendSource = source;
    m_BlendDest = dest;
}

// Queues two triangles and keeps a plain pointer to the texture, so the texture must live until
// the next flush.
void Canvas2D::DrawSprite(Texture* texture, const Rect& source, float left, float top, float right, float bottom,
                          uint32_t colour) {
    if (!texture) return;
    FlushText();
    if (texture != m_SpriteTexture) FlushSprites();
    // Set after the flush above, because FlushSprites resets it to null.
    m_SpriteTexture = texture;
    // Texel edges are divided by the size of the top level: 64 to 128 in a texture 256 wide
    // becomes 0.25 to 0.5.
    const float iw = 1.0f / float(texture->Width(0)), ih = 1.0f / float(texture->Height(0));
    const float u0 = float(source.left) * iw, v0 = float(source.top) * ih;
    const float u1 = float(source.right) * iw, v1 = float(source.bottom) * ih;
    const float x0 = left - kHalf, y0 = top - kHalf, x1 = right - kHalf, y1 = bottom - kHalf;
    const Vertex a{x0, y0, 0.5f, 1, colour, u0, v0}, b{x1, y0, 0.5f, 1, colour, u1, v0};
    const Vertex c{x0, y1, 0.5f, 1, colour, u0, v1}, d{x1, y1, 0.5f, 1, colour, u1, v1};
    m_Sprites.insert(m_Sprites.end(), {a, b, c, c, b, d});
}

void Canvas2D::DrawQuad(Texture* texture, const CanvasCorner corners[4], uint32_t colour) {
    if (!texture) return;
    FlushText();
    if (texture != m_SpriteTexture) FlushSprites();
    m_SpriteTexture = texture;
    Vertex v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = Vertex{corners[i].x - kHalf, corners[i].y - kHalf, 0.5f, 1, colour, corners[i].u, corners[i].v};
    // The corners run round the quad, unlike the row order in DrawSprite, so the triangles 0 1 3
    // and 3 1 2 share the diagonal from 1 to 3. Culling is off, so either direction round works.
    m_Sprites.insert(m_Sprites.end(), {v[0], v[1], v[3], v[3], v[1], v[2]});
}

void Canvas2D::DrawText(pfont::Font& font, std::wstring_view text, const Rect& rect, uint32_t colour, uint32_t format,
                        int count) {
    if (count >= 0 && size_t(count) < text.size()) text = text.substr(0, size_t(count));
    if (text.empty()) return;
    FlushSprites();
    // LayoutText has already aligned each line, so Add gets a plain left and top position. The
    // batch stores single characters, so the text may go away after this call, but the font must
    // stay until the flush.
    for (const TextLine& line : LayoutText(font, text, rect, format))
        if (!line.text.empty()) m_Text->Add(font, line.text, float(line.x), float(line.y), colour);
}

// Empties the queue even when the effect is missing or Begin fails, so sprites do not accumulate
// without being drawn.
void Canvas2D::FlushSprites() {
    if (m_Sprites.empty()) return;
    if (Ready()) {
        ApplyGrade();
        m_Effect->SetTechnique(m_Effect->GetTechniqueByName("Sprite"));
        const Handle sampler = m_Effect->GetParameterByName(nullptr, "g_txSprite");
        m_Effect->SetTexture(sampler, m_SpriteTexture);
        uint32_t passes = 0;
        if (!Failed(m_Effect->Begin(&passes, 0))) {
            m_Device->SetFVF(kFvf);
            for (uint32_t p = 0; p < passes; ++p) {
                m_Effect->BeginPass(p);
                // The technique declares its own blend states, so the caller's choice is set after
                // BeginPass to take precedence over them.
                m_Device->SetRenderState(RS_ALPHABLENDENABLE, m_BlendEnable ? 1 : 0);
                m_Device->SetRenderState(RS_SRCBLEND, m_BlendSource);
                m_Device->SetRenderState(RS_DESTBLEND, m_BlendDest);
                m_Device->DrawPrimitiveUP(PT_TRIANGLELIST, uint32_t(m_Sprites.size() / 3), m_Sprites.data(),
                                          sizeof(Vertex));
                m_Effect->EndPass();
            }
            m_Effect->End();
        }
        // Leaves the effect without a reference to a texture that the caller may release once the
        // flush is over.
        m_Effect->SetTexture(sampler, nullptr);
    }
    m_Sprites.clear();
    m_SpriteTexture = nullptr;
}

void Canvas2D::FlushText() {
    if (m_Text->QuadCount() == 0) return;
    if (!Ready()) {
        // Without the canvas effect the batch turns to its own, so text is drawn ungraded if that
        // one compiles.
        m_Text->Draw();  // empties the batch
        return;
    }
    ApplyGrade();
    m_Text->Draw(m_Effect, "Text", "g_txGlyphs");
}

void Canvas2D::Flush() {
    FlushSprites();
    FlushText();
}

// Draws immediately instead of queuing, so everything queued goes out first to stay underneath.
// Vertices are converted to the common layout with zero texture coordinates, which the Plain
// technique does not read.
void Canvas2D::DrawPlain(PrimitiveType type, const CanvasVertex* vertices, uint32_t count, uint32_t primitives) {
    Flush();
    if (!Ready() || primitives == 0) return;
    // Fills take pixel edges; lines run through pixel centres, so they keep their points.
    const float shift = type == PT_LINESTRIP ? 0.0f : kHalf;
    std::vector<Vertex> v(count);
    for (uint32_t i = 0; i < count; ++i)
        v[i] = Vertex{vertices[i].x - shift, vertices[i].y - shift, 0.5f, 1, vertices[i].colour, 0, 0};
    ApplyGrade();
    m_Effect->SetTechnique(m_Effect->GetTechniqueByName("Plain"));
    uint32_t passes = 0;
    if (Failed(m_Effect->Begin(&passes, 0))) return;
    m_Device->SetFVF(kFvf);
    for (uint32_t p = 0; p < passes; ++p) {
        m_Effect->BeginPass(p);
        m_Device->DrawPrimitiveUP(type, primitives, v.data(), sizeof(Vertex));
        m_Effect->EndPass();
    }
    m_Effect->End();
}

void Canvas2D::DrawFan(const CanvasVertex* vertices, uint32_t count) {
    // A fan of n points holds n - 2 triangles. The check also keeps the unsigned subtraction from
    // wrapping when there are fewer than two points.
    if (count >= 3) DrawPlain(PT_TRIANGLEFAN, vertices, count, count - 2);
}

void Canvas2D::DrawLineStrip(const CanvasVertex* vertices, uint32_t count) {
    if (count >= 2) DrawPlain(PT_LINESTRIP, vertices, count, count - 1);
}

void Canvas2D::FillRect(const Rect& rect, uint32_t colour) {
    const float l = float(rect.left), t = float(rect.top), r = float(rect.right), b = float(rect.bottom);
    // The corners go round the rectangle, as a fan requires. With left 10 and right 20, the shift
    // in DrawPlain makes the edges 9.5 and 19.5, which covers pixels 10 to 19.
    const CanvasVertex v[4] = {{l, t, colour}, {r, t, colour}, {r, b, colour}, {l, b, colour}};
    DrawFan(v, 4);
}

}  // namespace pg
