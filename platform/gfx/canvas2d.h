// The 2-D drawing the GUI does: textured quads from a source rectangle with a
// colour, text through the font layer, filled fans and line strips with a
// colour per vertex, everything passed through one brightness/contrast grade.
// Positions are pixel rectangles (left/top inside, right/bottom outside); the
// half-pixel placement of the device is applied here and nowhere else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/types.h"

namespace pfont {
class Font;
class TextBatch;
}  // namespace pfont

namespace pg {

class Device;
class Effect;
class Texture;

// Text layout flags, with the values of the old text-drawing flags.
namespace textfmt {
constexpr uint32_t Left = 0x0, Center = 0x1, Right = 0x2, Top = 0x0, VCenter = 0x4, Bottom = 0x8;
constexpr uint32_t WordBreak = 0x10, SingleLine = 0x20, NoClip = 0x100;
}  // namespace textfmt

struct CanvasVertex {
    float x = 0, y = 0;  // pixels
    uint32_t colour = 0;  // 0xAARRGGBB
};

// A corner of a textured quad: where it lies and what of the texture it shows.
struct CanvasCorner {
    float x = 0, y = 0;  // pixels
    float u = 0, v = 0;  // texture coordinates
};

// The grey levels of the two grade stages: contrast as a doubled multiply,
// brightness as a signed add, each an 8-bit level as the old stages held them.
struct GradeLevels {
    uint8_t contrast = 127;    // truncate(contrast x 0.5 x 255)
    uint8_t brightness = 127;  // truncate((brightness + 0.5) x 255)
};
GradeLevels MakeGradeLevels(float brightness, float contrast);
// What the grade makes of one 8-bit colour channel (alpha passes unchanged).
float GradeChannel(float value, GradeLevels levels);

// Lines of a text laid out in a rectangle: where each starts and what it holds.
struct TextLine {
    std::wstring_view text;
    int x = 0, y = 0, width = 0;
};
std::vector<TextLine> LayoutText(pfont::Font& font, std::wstring_view text, const Rect& rect, uint32_t format);

class Canvas2D {
public:
    explicit Canvas2D(Device* device);
    ~Canvas2D();
    Canvas2D(const Canvas2D&) = delete;
    Canvas2D& operator=(const Canvas2D&) = delete;

    // False when the effect did not compile (the reason in error).
    bool Ready(std::string* error = nullptr);
    Device* GetDevice() const { return m_Device; }
    // The user's brightness (0 neutral) and contrast (1 neutral).
    void SetGrade(float brightness, float contrast);
    GradeLevels GetGrade() const { return m_Grade; }
    // Off: what follows is drawn as given (the shade behind a modal dialog).
    void SetGradeEnabled(bool enabled);

    // The source rectangle of the texture stretched over the destination.
    void DrawSprite(Texture* texture, const Rect& source, float left, float top, float right, float bottom,
                    uint32_t colour);
    // Any four corners, in order round the quad (a turned sprite, a turned map).
    void DrawQuad(Texture* texture, const CanvasCorner corners[4], uint32_t colour);
    // count < 0 draws the whole text.
    void DrawText(pfont::Font& font, std::wstring_view text, const Rect& rect, uint32_t colour, uint32_t format,
                  int count = -1);
    void DrawFan(const CanvasVertex* vertices, uint32_t count);
    // Lines pass through the centres of the pixels their points name.
    void DrawLineStrip(const CanvasVertex* vertices, uint32_t count);
    // A filled rectangle in one colour.
    void FillRect(const Rect& rect, uint32_t colour);
    // Draws what is queued; the canvas keeps the order of every draw.
    void Flush();
    // Blending of the sprites that follow (the old blend codes; 5/6 by default).
    void SetSpriteBlend(bool enable, uint32_t source, uint32_t dest);

private:
    struct Vertex {
        float x, y, z, rhw;
        uint32_t colour;
        float u, v;
    };
    void FlushSprites();
    void FlushText();
    void DrawPlain(PrimitiveType type, const CanvasVertex* vertices, uint32_t count, uint32_t primitives);
    void ApplyGrade();

    Device* m_Device;
    Effect* m_Effect = nullptr;
    bool m_Tried = false;
    std::string m_Error;
    GradeLevels m_Grade;
    bool m_GradeEnabled = true;
    pfont::TextBatch* m_Text;
    Texture* m_SpriteTexture = nullptr;
    std::vector<Vertex> m_Sprites;
    bool m_BlendEnable = true;
    uint32_t m_BlendSource = 5, m_BlendDest = 6;
};

}  // namespace pg
