// guiart: draws the dialog toolkit's shared GUI texture, 256 x 256 with alpha:
// button face and fill, check and radio boxes with their marks, the combo box,
// edit field and list panels, the selection bar, slider track and thumb, and
// the scroll bar's track, arrows and thumb, each inside the rectangle the
// toolkit's default look takes it from. With --clock it draws the time
// control's face instead: the dial with its twelve marks around the hand's
// pivot and the three day-length buttons. With --marks it draws the drive
// map's marks: the truck's arrow and the four compass letters, at the places
// "classes/atlases/map_marks.xml" names. Written as PNG for texconv.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/png_file.h"

namespace {

constexpr int kSize = 256;

struct Canvas {
    std::vector<uint32_t> px = std::vector<uint32_t>(kSize * kSize, 0);
    void Put(int x, int y, uint32_t c) {
        if (x >= 0 && y >= 0 && x < kSize && y < kSize) px[size_t(y) * kSize + size_t(x)] = c;
    }
    // Filled (l, t, r, b), right and bottom outside.
    void Fill(int l, int t, int r, int b, uint32_t c) {
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x) Put(x, y, c);
    }
    // A vertical gradient between two colours.
    void Gradient(int l, int t, int r, int b, uint32_t top, uint32_t bottom) {
        for (int y = t; y < b; ++y) {
            const float f = b - t > 1 ? float(y - t) / float(b - t - 1) : 0.0f;
            uint32_t c = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const float a = float((top >> shift) & 0xFF), z = float((bottom >> shift) & 0xFF);
                c |= uint32_t(std::lround(a + (z - a) * f)) << shift;
            }
            for (int x = l; x < r; ++x) Put(x, y, c);
        }
    }
    void Frame(int l, int t, int r, int b, int width, uint32_t c) {
        Fill(l, t, r, t + width, c);
        Fill(l, b - width, r, b, c);
        Fill(l, t, l + width, b, c);
        Fill(r - width, t, r, b, c);
    }
    void Disc(float cx, float cy, float radius, uint32_t c) {
        for (int y = int(cy - radius) - 1; y <= int(cy + radius) + 1; ++y)
            for (int x = int(cx - radius) - 1; x <= int(cx + radius) + 1; ++x) {
                const float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy;
                if (dx * dx + dy * dy <= radius * radius) Put(x, y, c);
            }
    }
    void Ring(float cx, float cy, float outer, float inner, uint32_t c) {
        for (int y = int(cy - outer) - 1; y <= int(cy + outer) + 1; ++y)
            for (int x = int(cx - outer) - 1; x <= int(cx + outer) + 1; ++x) {
                const float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy, d = dx * dx + dy * dy;
                if (d <= outer * outer && d >= inner * inner) Put(x, y, c);
            }
    }
    // A triangle pointing up or down inside (l, t, r, b).
    void Arrow(int l, int t, int r, int b, bool up, uint32_t c) {
        const int h = b - t;
        const float cx = float(l + r) * 0.5f;
        for (int y = 0; y < h; ++y) {
            const float half = (float(up ? y : h - 1 - y) + 0.5f) * float(r - l) / float(2 * h);
            for (int x = l; x < r; ++x)
                if (std::fabs(float(x) + 0.5f - cx) <= half) Put(x, t + y, c);
        }
    }
    // A line from (x0, y0) to (x1, y1), `radius` thick on either side.
    void Segment(float x0, float y0, float x1, float y1, float radius, uint32_t c) {
        const int l = int(std::min(x0, x1) - radius) - 1, r = int(std::max(x0, x1) + radius) + 1;
        const int t = int(std::min(y0, y1) - radius) - 1, b = int(std::max(y0, y1) + radius) + 1;
        for (int y = t; y <= b; ++y)
            for (int x = l; x <= r; ++x)
                if (SegmentDistance(float(x) + 0.5f, float(y) + 0.5f, x0, y0, x1, y1) <= radius) Put(x, y, c);
    }
    static float SegmentDistance(float px, float py, float x0, float y0, float x1, float y1) {
        const float dx = x1 - x0, dy = y1 - y0, ax = px - x0, ay = py - y0;
        const float length2 = dx * dx + dy * dy;
        const float s = length2 > 0 ? std::clamp((ax * dx + ay * dy) / length2, 0.0f, 1.0f) : 0.0f;
        const float ex = ax - s * dx, ey = ay - s * dy;
        return std::sqrt(ex * ex + ey * ey);
    }
    // A tick mark from a thick line pair.
    void Tick(int l, int t, int r, int b, uint32_t c) {
        const float w = float(r - l), h = float(b - t);
        const float ax = float(l) + w * 0.2f, ay = float(t) + h * 0.55f;
        const float bx = float(l) + w * 0.42f, by = float(t) + h * 0.78f;
        const float cx = float(l) + w * 0.82f, cy = float(t) + h * 0.22f;
        auto segment = [&](float x0, float y0, float x1, float y1) {
            for (int y = t; y < b; ++y)
                for (int x = l; x < r; ++x) {
                    const float px0 = float(x) + 0.5f - x0, py0 = float(y) + 0.5f - y0;
                    const float dx = x1 - x0, dy = y1 - y0;
                    const float s = std::clamp((px0 * dx + py0 * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
                    const float ex = px0 - s * dx, ey = py0 - s * dy;
                    if (ex * ex + ey * ey <= 2.6f * 2.6f) Put(x, y, c);
                }
        };
        segment(ax, ay, bx, by);
        segment(bx, by, cx, cy);
    }
};

constexpr uint32_t kWhite = 0xFFFFFFFF, kEdge = 0xFF202020, kDark = 0xFF3A3F46, kLight = 0xFFF2F2F2;

void Draw(Canvas& c) {
    // Button face and the fill laid over it.
    c.Gradient(0, 0, 134, 54, 0xFF5A6270, 0xFF2C3038);
    c.Frame(0, 0, 134, 54, 2, kEdge);
    c.Frame(2, 2, 132, 52, 1, 0xFF8A94A4);
    c.Fill(136, 0, 252, 54, kWhite);
    c.Frame(136, 0, 252, 54, 2, 0x80FFFFFF);
    // Check box and its mark, radio button and its dot.
    c.Fill(0, 54, 27, 81, kLight);
    c.Frame(0, 54, 27, 81, 2, kDark);
    c.Tick(27, 54, 54, 81, 0xFF1E7A2A);
    c.Disc(67.5f, 67.5f, 12.5f, kLight);
    c.Ring(67.5f, 67.5f, 12.5f, 10.5f, kDark);
    c.Disc(94.5f, 67.5f, 6.0f, 0xFF1E7A2A);
    // The combo box face and the edit field inside the same frame.
    c.Gradient(7, 81, 247, 123, 0xFF5A6270, 0xFF2C3038);
    c.Fill(8, 82, 246, 121, kDark);
    c.Fill(14, 90, 241, 113, kLight);
    // Drop-down and list panel, the selection bar, the caption under it.
    c.Fill(13, 123, 241, 160, kLight);
    c.Frame(13, 123, 241, 160, 1, kDark);
    c.Gradient(12, 163, 240, 186, 0xFF3A6EA8, 0xFF244C78);
    c.Fill(16, 166, 235, 181, 0xFF3A6EA8);
    // Slider track, combo drop button, slider thumb.
    c.Fill(1, 187, 93, 228, 0);
    c.Fill(1, 204, 93, 211, kDark);
    c.Frame(1, 204, 93, 211, 1, kEdge);
    c.Gradient(98, 189, 151, 238, 0xFF5A6270, 0xFF2C3038);
    c.Frame(98, 189, 151, 238, 2, kEdge);
    c.Arrow(113, 206, 137, 221, false, kWhite);
    c.Disc(171.5f, 213.5f, 19.0f, kEdge);
    c.Disc(171.5f, 213.5f, 16.5f, 0xFFB8C0CC);
    // Scroll bar: up arrow, track, down arrow, thumb.
    c.Fill(196, 192, 218, 212, kDark);
    c.Arrow(200, 197, 214, 207, true, kWhite);
    c.Fill(196, 212, 218, 223, 0xFF5A6270);
    c.Fill(196, 223, 218, 244, kDark);
    c.Arrow(200, 228, 214, 238, false, kWhite);
    c.Fill(220, 192, 238, 234, 0xFFB8C0CC);
    c.Frame(220, 192, 238, 234, 1, kEdge);
}

// The time control's face: the dial centred where the hand turns (88, 156),
// its ring inside the drag ring's 25..86, and the buttons stopped, slow and
// fast centred at x 197 on rows 104, 157 and 210.
void DrawClockFace(Canvas& c) {
    c.Gradient(0, 0, kSize, kSize, 0xFF3A4048, 0xFF1C2026);
    c.Frame(0, 0, kSize, kSize, 3, kEdge);
    const float cx = 88.0f, cy = 156.0f;
    c.Disc(cx, cy, 84.0f, 0xFF101214);
    c.Disc(cx, cy, 80.0f, 0xFFE8E4D8);
    for (int mark = 0; mark < 12; ++mark) {
        const float a = float(mark) * 3.14159265f / 6.0f;
        const float length = mark % 3 == 0 ? 14.0f : 8.0f;
        for (float r = 76.0f - length; r <= 76.0f; r += 0.5f)
            c.Disc(cx + r * std::sin(a), cy - r * std::cos(a), mark % 3 == 0 ? 2.2f : 1.3f, 0xFF202020);
    }
    c.Disc(cx, cy, 5.0f, 0xFF202020);
    for (int row = 0; row < 3; ++row) {
        const int y = 104 + row * 53;
        c.Gradient(177, y - 18, 217, y + 18, 0xFF5A6270, 0xFF2C3038);
        c.Frame(177, y - 18, 217, y + 18, 2, kEdge);
        // Stopped: two bars; slow: one arrow; fast: two arrows.
        if (row == 0) {
            c.Fill(189, y - 8, 194, y + 8, kWhite);
            c.Fill(200, y - 8, 205, y + 8, kWhite);
        } else {
            const int arrows = row;
            for (int k = 0; k < arrows; ++k) {
                const int left = 197 - 6 * arrows + 12 * k;
                for (int dx = 0; dx < 10; ++dx) c.Fill(left + dx, y - 8 + dx * 8 / 10, left + dx + 1, y + 8 - dx * 8 / 10, kWhite);
            }
        }
    }
}

// The drive map's marks, each in its atlas cell: the truck's arrow (pointing
// up, the way the truck faces) in 0..32 x 0..32, yellow with a black rim;
// the letters N, S, W and E in 24-pixel cells from x 32 on, each on a dark
// disc so it reads over any ground, north in red.
constexpr uint32_t kTruckMark = 0xFFFFD020, kNorthMark = 0xFFE02020;

void DrawMapMarks(Canvas& c) {
    const float arrow[4][2] = {{16, 1}, {30, 30}, {16, 24}, {2, 30}};
    auto inside = [&](float x, float y) {
        bool in = false;
        for (int i = 0, j = 3; i < 4; j = i++) {
            const float xi = arrow[i][0], yi = arrow[i][1], xj = arrow[j][0], yj = arrow[j][1];
            if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
        }
        return in;
    };
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
            float edge = 1e9f;
            for (int i = 0, j = 3; i < 4; j = i++)
                edge = std::min(edge, Canvas::SegmentDistance(px, py, arrow[j][0], arrow[j][1], arrow[i][0], arrow[i][1]));
            if (inside(px, py)) c.Put(x, y, edge <= 1.2f ? 0xFF000000 : kTruckMark);
            else if (edge <= 1.2f) c.Put(x, y, 0xFF000000);
        }
    struct STROKE {
        float x0, y0, x1, y1;
    };
    const std::vector<STROKE> letters[4] = {
        {{7, 18, 7, 6}, {7, 6, 17, 18}, {17, 18, 17, 6}},                                  // N
        {{17, 6, 8, 6}, {8, 6, 8, 12}, {8, 12, 16, 12}, {16, 12, 16, 18}, {16, 18, 7, 18}},  // S
        {{6, 6, 9, 18}, {9, 18, 12, 10}, {12, 10, 15, 18}, {15, 18, 18, 6}},               // W
        {{8, 6, 8, 18}, {8, 6, 17, 6}, {8, 12, 15, 12}, {8, 18, 17, 18}},                   // E
    };
    for (int i = 0; i < 4; ++i) {
        const float left = 32.0f + 24.0f * float(i);
        c.Disc(left + 12, 12, 11.5f, 0xA0000000);
        for (const STROKE& s : letters[i])
            c.Segment(left + s.x0, s.y0, left + s.x1, s.y1, 1.4f, i == 0 ? kNorthMark : kWhite);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool clock = argc == 3 && std::strcmp(argv[1], "--clock") == 0;
    const bool marks = argc == 3 && std::strcmp(argv[1], "--marks") == 0;
    if (argc != 2 && !clock && !marks) {
        std::fprintf(stderr, "usage: guiart [--clock | --marks] <output png>\n  Draws the GUI texture of the dialog"
                             " toolkit, the time control's clock face or the drive map's marks.\n");
        return 2;
    }
    if (clock || marks) argv[1] = argv[2];
    Canvas canvas;
    if (clock)
        DrawClockFace(canvas);
    else if (marks)
        DrawMapMarks(canvas);
    else
        Draw(canvas);
    if (!qmtools::WritePngFile(canvas.px.data(), uint32_t(kSize), uint32_t(kSize), argv[1])) {
        std::fprintf(stderr, "guiart: cant write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
