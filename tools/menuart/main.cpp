// menuart: draws the front end's pictures as PNG files for texconv: the game
// logo (large for the main menu, small for the game menu, and a mark for the
// corner of the drive view and the menu column), the credits panel,
// the controls picture of the play page and the two calibration strips of the
// settings page (dark steps for brightness, light steps for contrast).
// Letters come from a small block font of our own.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/png_file.h"

namespace {

// 5 x 7 capitals, digits and a little punctuation; '#' is ink.
struct GLYPH {
    char c;
    // Each row must hold at least five characters, because Text reads columns 0 to 4 without
    // checking the length.
    const char* rows[7];
};
// The order is free, since FindGlyph scans from the front. Lower-case letters have no entry, so
// they come out as gaps.
constexpr GLYPH kFont[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "## ##", "#   #"}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#### ", "    #", "    #", " ### ", "    #", "    #", "#### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {" ### ", "#    ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "    #", " ### "}},
    {':', {"     ", "  #  ", "  #  ", "     ", "  #  ", "  #  ", "     "}},
    {'.', {"     ", "     ", "     ", "     ", "     ", "  #  ", "  #  "}},
    {'-', {"     ", "     ", "     ", "#####", "     ", "     ", "     "}},
    {'/', {"    #", "    #", "   # ", "  #  ", " #   ", "#    ", "#    "}},
    {'<', {"   # ", "  #  ", " #   ", "#    ", " #   ", "  #  ", "   # "}},
    {'>', {" #   ", "  #  ", "   # ", "    #", "   # ", "  #  ", " #   "}},
    {'^', {"  #  ", " # # ", "#   #", "     ", "     ", "     ", "     "}},
};

// Null for a character outside the font. Text relies on this for the space, which has no glyph and
// is simply stepped over.
const GLYPH* FindGlyph(char c) {
    for (const GLYPH& g : kFont)
        if (g.c == c) return &g;
    return nullptr;
}

// Lays over on under by over's alpha, held in the top byte. The credits frame 0xC0EDE3C8 on the
// panel's 0x60000000 has a = 192: the first colour byte becomes 237 * 192 / 255 = 178 and the
// alpha 192 + 96 * 63 / 255 = 215, giving 0xD7B2AA96.
uint32_t Blend(uint32_t under, uint32_t over) {
    const uint32_t a = over >> 24;
    // The two early returns give what the formula below would; they only save the arithmetic for
    // opaque and fully clear colours.
    if (a == 255) return over;
    if (a == 0) return under;
    uint32_t out = 0;
    // Only the three colour bytes go through here; alpha follows its own rule below. Each weighted
    // sum is at most 255 * 255, so no byte spills into its neighbour.
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t u = (under >> shift) & 0xFF, o = (over >> shift) & 0xFF;
        out |= ((o * a + u * (255 - a)) / 255) << shift;
    }
    const uint32_t ua = under >> 24;
    return out | ((a + ua * (255 - a) / 255) << 24);
}

// Pixels lie row by row, (x, y) at y * w + x. Put checks against w and h alone, so they must keep
// matching the size of px.
struct Picture {
    int w, h;
    std::vector<uint32_t> px;
    Picture(int width, int height, uint32_t fill) : w(width), h(height), px(size_t(width) * size_t(height), fill) {}
    // Points outside the picture are dropped, so the shapes built on Put need no clipping of their
    // own.
    void Put(int x, int y, uint32_t c) {
        if (x >= 0 && y >= 0 && x < w && y < h) px[size_t(y) * size_t(w) + size_t(x)] = Blend(px[size_t(y) * size_t(w) + size_t(x)], c);
    }
    // The right and bottom edges are exclusive, and an empty or reversed range draws nothing.
    // Pixels are blended rather than replaced, so filling an area twice with a translucent colour
    // makes it denser.
    void Fill(int l, int t, int r, int b, uint32_t c) {
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x) Put(x, y, c);
    }
    void Frame(int l, int t, int r, int b, int width, uint32_t c) {
        Fill(l, t, r, t + width, c);
        Fill(l, b - width, r, b, c);
        // The sides run only between the top and bottom strips. Overlapping them would blend the
        // corners twice, which would show with a translucent colour such as that of the credits
        // frame.
        Fill(l, t + width, l + width, b - width, c);
        Fill(r - width, t + width, r, b - width, c);
    }
    // Text at a scale of `scale` pixels per font dot; returns the width drawn.
    int Text(int x, int y, const std::string& text, int scale, uint32_t c) {
        int at = x;
        for (char ch : text) {
            if (const GLYPH* g = FindGlyph(ch))
                for (int row = 0; row < 7; ++row)
                    for (int col = 0; col < 5; ++col)
                        if (g->rows[row][col] == '#') Fill(at + col * scale, y + row * scale, at + (col + 1) * scale, y + (row + 1) * scale, c);
            // Five dots of letter and one of gap, also for a character without a glyph.
            at += 6 * scale;
        }
        // This counts the gap after the last letter, so for non-empty text it is one scale more
        // than TextWidth.
        return at - x;
    }
    // Leaves out the gap after the last letter so that centring goes by the ink: "QUAGMOR" at
    // scale 4 is 7 * 24 - 4 = 164 pixels.
    static int TextWidth(const std::string& text, int scale) { return int(text.size()) * 6 * scale - scale; }
    void CentredText(int cx, int y, const std::string& text, int scale, uint32_t c) {
        Text(cx - TextWidth(text, scale) / 2, y, text, scale, c);
    }
};

// A truck wheel seen from the side, for the logos.
void Wheel(Picture& p, float cx, float cy, float r, uint32_t tyre, uint32_t rim) {
    for (int y = int(cy - r) - 1; y <= int(cy + r) + 1; ++y)
        for (int x = int(cx - r) - 1; x <= int(cx + r) + 1; ++x) {
            // Distance is measured from the pixel's middle, hence the half.
            const float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy, d = std::sqrt(dx * dx + dy * dy);
            if (d <= r * 0.45f) p.Put(x, y, rim);
            else if (d <= r) {
                // Lugs on the tread.
                const float angle = std::atan2(dy, dx);
                // atan2 gives -pi to pi; adding 7 keeps the angle positive, as fmod would return
                // negative remainders otherwise. A period of 0.5236 goes twelve times into a full
                // turn, so the pattern closes without a seam, and a lug takes about half of each
                // period.
                const bool lug = d > r * 0.85f && std::fmod(angle + 7.0f, 0.5236f) < 0.26f;
                p.Put(x, y, lug ? 0xFF1A1A1A : tyre);
            }
        }
}

constexpr uint32_t kMud = 0xFF6B4A2B, kMudDark = 0xFF3E2A17, kCream = 0xFFEDE3C8, kInk = 0xFF202020;

// The layout follows from h: the wheels' centres sit h / 2 from each end, just where the band
// stops. At 212 x 64 the band spans x 32 to 180 and the wheels have a radius of 28.8.
Picture Logo(int w, int h, int scale) {
    Picture p(w, h, 0x00000000);
    // A band of mud under the name, wheels at its ends.
    p.Fill(h / 2, h / 4, w - h / 2, h * 3 / 4, 0xE06B4A2B);
    // At least one pixel, as scale / 2 would be 0 at scale 1.
    p.Frame(h / 2, h / 4, w - h / 2, h * 3 / 4, std::max(1, scale / 2), kMudDark);
    // Drawn after the band, so that the wheels cover its ends.
    Wheel(p, float(h) / 2.0f, float(h) / 2.0f, float(h) * 0.45f, 0xFF2B2B2B, 0xFF9A9A9A);
    Wheel(p, float(w) - float(h) / 2.0f, float(h) / 2.0f, float(h) * 0.45f, 0xFF2B2B2B, 0xFF9A9A9A);
    // Centres the seven dot rows: for h = 64 and scale 4 the text starts at 32 - 14 = 18.
    const int textY = h / 2 - 7 * scale / 2;
    // The shadow, half a dot down and right, has to come before the name. Both come after the
    // wheels because the name can reach over them: in the 212-pixel logo it spans x 24 to 188.
    p.CentredText(w / 2 + scale / 2, textY + scale / 2, "QUAGMOR", scale, 0xA0000000);
    p.CentredText(w / 2, textY, "QUAGMOR", scale, kCream);
    return p;
}

Picture Credits() {
    Picture p(248, 84, 0x00000000);
    p.Fill(0, 0, 248, 84, 0x60000000);
    p.Frame(0, 0, 248, 84, 2, 0xC0EDE3C8);
    p.CentredText(124, 14, "PHYSICS", 3, kCream);
    p.CentredText(124, 44, "BULLET", 4, 0xFFE0A040);
    return p;
}

// A keyboard with the driving keys marked and named, in the upper three
// quarters. The play page draws the picture square but is only three quarters
// as tall, so the lower quarter hangs out below it: it stays clear.
Picture HelpLayout() {
    Picture p(512, 512, 0x00000000);
    // 384 is three quarters of 512; the rows below keep the clear fill.
    p.Fill(0, 0, 512, 384, 0xFF2A2F36);
    p.CentredText(256, 12, "DRIVING", 3, kCream);
    const int key = 34, gap = 4;
    auto keyAt = [&](int x, int y, const std::string& label, bool marked) {
        p.Fill(x, y, x + key, y + key, marked ? 0xFFE0A040 : 0xFF5A6270);
        p.Frame(x, y, x + key, y + key, 2, 0xFF15181C);
        // The 7 is half the height of a scale 2 letter. "ESC" is 3 * 12 - 2 = 34 pixels wide,
        // exactly one key, so a longer label would run over the sides.
        p.CentredText(x + key / 2, y + key / 2 - 7, label, 2, marked ? kInk : kCream);
    };
    // Left hand: the driving keys.
    const int lx = 40, ly = 80;
    // Keys step by key + gap = 38 pixels, which puts W at x 78, straight above S.
    keyAt(lx + key + gap, ly, "W", true);
    keyAt(lx, ly + key + gap, "A", true);
    keyAt(lx + key + gap, ly + key + gap, "S", true);
    keyAt(lx + 2 * (key + gap), ly + key + gap, "D", true);
    p.Text(lx, ly + 2 * (key + gap) + 8, "STEER AND", 2, kCream);
    // 18 pixels below the first line: 14 of letter height and 4 of space.
    p.Text(lx, ly + 2 * (key + gap) + 26, "THROTTLE", 2, kCream);
    // Right hand: the arrows do the same.
    const int rx = 330, ry = 80;
    keyAt(rx + key + gap, ry, "^", true);
    keyAt(rx, ry + key + gap, "<", true);
    // The font has signs for up, left and right but none for down, so the letter V stands in.
    keyAt(rx + key + gap, ry + key + gap, "V", true);
    keyAt(rx + 2 * (key + gap), ry + key + gap, ">", true);
    p.Text(rx, ry + 2 * (key + gap) + 8, "OR ARROWS", 2, kCream);
    // Space bar for the handbrake, Escape for the menu.
    p.Fill(150, 280, 362, 280 + key, 0xFFE0A040);
    p.Frame(150, 280, 362, 280 + key, 2, 0xFF15181C);
    p.CentredText(256, 280 + key / 2 - 7, "HANDBRAKE", 2, kInk);
    keyAt(40, 280, "ESC", false);
    p.Text(40, 280 + key + 8, "MENU", 2, kCream);
    p.CentredText(256, 340, "KEYS CAN BE CHANGED IN CONTROLS", 2, 0xFFB8C0CC);
    return p;
}

// Steps of grey: brightness shows the darkest ones apart, contrast the lightest.
Picture Calibration(bool dark) {
    Picture p(128, 64, 0xFF000000);
    // Eight steps of 16 pixels fill the width of 128 exactly; changing one number means changing
    // the others.
    const int steps = 8;
    for (int i = 0; i < steps; ++i) {
        // Both strips rise from left to right, 6 levels a step: the dark one from 0 to 42, the
        // light one from 213 to 255.
        const int level = dark ? i * 6 : 255 - (steps - 1 - i) * 6;
        const uint32_t grey = 0xFF000000 | uint32_t(level) << 16 | uint32_t(level) << 8 | uint32_t(level);
        p.Fill(i * 16, 0, i * 16 + 16, 48, grey);
    }
    // The label strip takes the opposite extreme to the steps above it, and the text colour is
    // chosen to stand out on it.
    p.Fill(0, 48, 128, 64, dark ? 0xFFFFFFFF : 0xFF000000);
    p.CentredText(64, 53, dark ? "DARK" : "LIGHT", 1, dark ? kInk : kCream);
    return p;
}

}  // namespace

// Returns 2 for a wrong argument count, 1 when a picture can't be written and 0 on success.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: menuart <output folder>\n  Draws logo_big.png, logo_small.png, logo_mark.png, credits.png,\n  help_layout.png, "
                     "calibration_brightness.png and calibration_contrast.png into the folder.\n");
        return 2;
    }
    const std::string folder = argv[1];
    // All the pictures are drawn here, before the first one is written. The names are also spelled
    // out in the usage text above, so keep the two in step.
    const struct {
        const char* name;
        Picture picture;
    } outputs[] = {{"logo_big.png", Logo(212, 64, 4)},
                   {"logo_small.png", Logo(256, 64, 4)},
                   {"logo_mark.png", Logo(128, 32, 2)},
                   {"credits.png", Credits()},
                   {"help_layout.png", HelpLayout()},
                   {"calibration_brightness.png", Calibration(true)},
                   {"calibration_contrast.png", Calibration(false)}};
    for (const auto& output : outputs)
        if (!qmtools::WritePngFile(output.picture.px.data(), uint32_t(output.picture.w), uint32_t(output.picture.h), folder + "/" + output.name)) {
            // The first failure ends the run; pictures written before it stay in the folder.
            std::fprintf(stderr, "menuart: cant write %s/%s\n", folder.c_str(), output.name);
            return 1;
        }
    return 0;
}
