// The intro video of the loading screen: a player that owns the decoding
// stream and a presenter that draws its frames letterboxed on black with a
// line of text over them. Decoding runs on the stream's own thread; the
// presenter uploads and draws on the main thread in the frame render's place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/object.h"
#include "engine/utils.h"
#include "platform/video/video.h"

namespace pg {
class Texture;
}
namespace pfont {
class Font;
class TextBatch;
}  // namespace pfont

namespace gravik {

// Where a video of the given aspect ratio (width / height) lands on a back
// buffer: full height and centred across when it is narrower than the
// buffer, else full width and centred down.
struct VIDEO_RECT {
    float left = 0, top = 0, right = 0, bottom = 0;
};
VIDEO_RECT LetterboxVideo(uint32_t width, uint32_t height, float aspect);
// The top of the overlay line: five sixths down the back buffer.
int OverlayTextTop(uint32_t height);

// The presenter: keeps the frame texture, the overlay text and its font, and
// the time of the last new frame.
class gravikVMRAllocator {
public:
    gravikVMRAllocator(DEVICE* device, float videoAspectRatio);
    ~gravikVMRAllocator();
    gravikVMRAllocator(const gravikVMRAllocator&) = delete;
    gravikVMRAllocator& operator=(const gravikVMRAllocator&) = delete;

    // A new frame reached the screen within the last second of presenting.
    bool IsPresenting();
    // Null empties it.
    void SetOverlayText(const wchar_t* text);
    const std::wstring& GetOverlayText() const { return m_OverlayText; }
    // Uploads frame when given (restarting the presentation timer), then draws
    // the last frame letterboxed on black and the overlay onto the back buffer.
    void PresentImage(const pv::VideoFrame* frame);

private:
    bool Upload(const pv::VideoFrame& frame);

    PERFORMANCE_TIMER m_PresentationTimer;  // since the last present
    float m_SecondsWithoutFrame = 0.0f;
    DEVICE* m_Device;
    pg::Texture* m_Texture = nullptr;
    uint32_t m_TextureWidth = 0, m_TextureHeight = 0;
    float m_VideoAspectRatio;
    std::unique_ptr<pfont::Font> m_Font;  // Arial, 24 pixels, weight 700
    std::unique_ptr<pfont::TextBatch> m_Text;
    std::wstring m_OverlayText;
};

// The loading screen's video. A device reset keeps it playing at the new
// back-buffer size: the presenter goes with the device loss and comes back
// with the reset.
class VIDEO_PLAYER : public VIDEOMEMORY_OBJECT {
public:
    VIDEO_PLAYER(std::unique_ptr<pv::VideoStream> stream, const std::string& path);
    ~VIDEO_PLAYER() override;

    int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) override;
    void OnLostDevice() override;

    // started true, finished false, the stream runs.
    void Start();
    // Takes the stream's ending event, if any: the end of the clip copies the
    // completion text into the overlay; either ending marks the player finished.
    void HandleGraphEvents();
    // Frame render: the newest due frame, letterboxed, with the overlay.
    void Present();

    // A missing presenter presents nothing.
    bool IsPresenting() { return m_Allocator && m_Allocator->IsPresenting(); }
    bool IsStarted() const { return m_Started; }
    bool IsFinished() const { return m_Finished; }
    void SetCompletionText(const wchar_t* text) { m_CompletionText = text ? text : L""; }
    void SetOverlayText(const wchar_t* text);
    const std::wstring& GetOverlayText() const { return m_OverlayText; }
    gravikVMRAllocator* GetAllocator() { return m_Allocator.get(); }
    pv::VideoStream* GetStream() { return m_Stream.get(); }
    const std::string& GetFilePath() const { return m_FilePath; }

private:
    std::unique_ptr<pv::VideoStream> m_Stream;
    std::unique_ptr<gravikVMRAllocator> m_Allocator;
    std::string m_FilePath;
    bool m_Started = false;
    bool m_Finished = true;
    std::wstring m_CompletionText;
    std::wstring m_OverlayText;  // kept for a presenter made again after a reset
    pv::VideoFrame m_Frame;      // the last frame, shown again by a new presenter
    bool m_FrameNew = false;
};

// The intro "videos/intro.wmv" from the virtual file system, its sound through
// the sound system, presented on the given device (the current one by
// default); null (and a log line)
// when the file is missing or cannot be played.
VIDEO_PLAYER* CreateIntroVideoPlayer(DEVICE* device = nullptr);

// What ends the loading screen in a frame move, tested in this order.
enum class LOADING_SCREEN_END { STAYS, SPACE, PAD_START, FINISHED, STALLED };
struct LOADING_SCREEN_INPUT {
    bool spacePressed = false;     // up in the previous frame, down now
    bool padConnected = false;
    bool padStartPressed = false;  // went down this frame
    bool finished = false;
    bool started = false;
    bool presenting = false;
};
LOADING_SCREEN_END DecideLoadingScreenEnd(const LOADING_SCREEN_INPUT& in);
const char* LoadingScreenEndName(LOADING_SCREEN_END end);

}  // namespace gravik
