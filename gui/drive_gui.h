// The in-drive overlay: timed text panels stacked at the top right of the
// screen, shown or hidden together, a notice of what holds the truck or the
// game (one line centred near the top, white on a dark box), and animated
// ground markers (a pulsing disc with an optional turning band) drawn
// additively into the scene.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/object.h"
#include "gui/gui_system.h"
#include "platform/math/math.h"

namespace pfont {
class Font;
}

namespace gravik {

// A timed text panel.
class DIALOG_DRIVE_MESSAGE : public GUI_DIALOG {
public:
    static constexpr float PERMANENT = 3.4028235e38f;

    DIALOG_DRIVE_MESSAGE(const wchar_t* text, int width, int height, float life);

    float m_Life;  ///< (s) left; PERMANENT never runs out
};

struct DRIVE_GUI_MARKER {
    pm::Matrix m_World = EmptyMatrix();
    uint32_t m_DiscColour = 0;  // 0xAARRGGBB
    uint32_t m_BandColour = 0;  // 0: no band
    // The matrix of a marker that is not drawn: zero but its last element.
    static pm::Matrix EmptyMatrix();
    bool IsEmpty() const;
};

// The disc's pulse at a time: 0 to 1 and back every 4 s.
struct MARKER_PULSE {
    float radius;   // 6 at rest, 8 at the top of the pulse
    uint8_t grey;   // 127 to 255
};
MARKER_PULSE MarkerPulse(float totalTime);

// The notice's box on a W x H screen for its text in the font: centred, a
// tenth of the height down or just below the boxes of keepClear (message
// panels, the help's boxes) that it would meet there, just above them where
// that leaves no room below; whole on the screen, its lines broken where the
// screen is too narrow.
pg::Rect DriveNoticeBox(pfont::Font& font, const std::wstring& text, int width, int height,
                        std::vector<pg::Rect> keepClear = {});

class DRIVE_GUI : public SINGLETON_OBJECT<DRIVE_GUI> {
public:
    static constexpr uint16_t NO_MARKER = 0xFFFF;

    DRIVE_GUI();
    ~DRIVE_GUI() override;

    // A panel of the text, shown when the panels are; available to game code.
    DIALOG_DRIVE_MESSAGE* AddMessage(const char* text, int width, int height, float life);
    // 0 makes it go at the next update; a panel not in the list is left alone.
    void SetMessageLife(DIALOG_DRIVE_MESSAGE* panel, float seconds);
    // Once a frame: ages the panels, drops the expired ones, stacks the rest.
    void UpdateMessages(float dt);
    void SetDialogsVisible(bool shown);
    // The notice shown while the panels are; empty for none.
    void SetNotice(const std::wstring& text) { m_Notice = text; }
    const std::wstring& GetNotice() const { return m_Notice; }
    // Where the shown panels stand on the screen.
    std::vector<pg::Rect> MessageBoxes() const;
    // Where the notice stands on the screen now, clear of the message panels
    // and the help's boxes; empty without a notice shown or a font.
    pg::Rect NoticeBox() const;
    // The notice onto the current target, over the finished frame.
    void RenderNotice();
    // Index of a new marker; NO_MARKER when the list is full.
    uint16_t AddMarker(const DRIVE_GUI_MARKER& marker);
    void SetMarkerBandColour(uint16_t marker, uint32_t colour);
    // The markers into the current target with the camera's matrices.
    void Render(const pm::Matrix& view, const pm::Matrix& projection);

    const std::vector<DIALOG_DRIVE_MESSAGE*>& GetMessages() const { return m_Messages; }
    std::vector<DRIVE_GUI_MARKER>& GetMarkers() { return m_Markers; }
    float GetTotalTime() const { return m_TotalTime; }
    bool AreDialogsVisible() const { return m_Shown; }

private:
    std::vector<DIALOG_DRIVE_MESSAGE*> m_Messages;  // owned, in stacking order
    std::vector<DRIVE_GUI_MARKER> m_Markers;
    float m_TotalTime = 0;  ///< (s)
    bool m_Shown = true;
    std::wstring m_Notice;
};

}  // namespace gravik
