/*
 * Plays the intro clip and decides what ends the loading screen. CreateIntroVideoPlayer opens the
 * stream and makes the presenter; until Start is called, no frame is taken and no stream event is
 * handled. Present moves a due frame from the stream into m_Frame and hands it on only when new;
 * the presenter uploads it to a texture and draws it on a cleared back buffer. The presenter lives
 * from a device reset to the next loss, while the stream, the last frame and the overlay text stay
 * with the player.
 */
#include "render/video_player.h"

#include <cstring>

#include "engine/gravik.h"
#include "engine/lock.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "engine/sound.h"
#include "platform/app/app.h"
#include "platform/font/font.h"
#include "platform/gfx/device.h"
#include "platform/vfs/vfs.h"
#include "render/device_utils.h"
#include "render/effect_variant.h"

namespace gravik {

namespace {

constexpr uint32_t kOverlayColour = 0xBBFFFFFF;  // white, alpha 0xBB
// Compared with time that grows by at most kLongestGap per present, so a stall takes about ten
// presents in a row without a new frame, however long each gap was.
constexpr float kStallSeconds = 1.0f;
constexpr float kLongestGap = 0.1f;
constexpr const char* kIntroFolder = "videos/";
constexpr const char* kIntroName = "intro.wmv";

}  // namespace

// Compares the video's aspect with the buffer's to choose which side is filled. On 1920 x 1080, a
// 4:3 video is 1440 wide and runs from 240 to 1680; one of aspect 2.4 is 800 high and runs from
// 140 to 940.
VIDEO_RECT LetterboxVideo(uint32_t width, uint32_t height, float aspect) {
    VIDEO_RECT r;
    const float w = float(width), h = float(height);
    // Written as a negation so that a NaN aspect also fills the whole buffer; the height test
    // keeps w / h below from dividing by zero.
    if (!(aspect > 0.0f) || height == 0) return VIDEO_RECT{0, 0, w, h};
    if (aspect < w / h) {
        const float shown = h * aspect;
        r.left = (w - shown) * 0.5f;
        r.right = r.left + shown;
        r.bottom = h;
    } else {
        const float shown = w / aspect;
        r.top = (h - shown) * 0.5f;
        r.bottom = r.top + shown;
        r.right = w;
    }
    return r;
}

// Multiplying before the integer division loses less: a height of 800 gives 666, while dividing
// first would give 665.
int OverlayTextTop(uint32_t height) { return int(height * 5 / 6); }

// ---- gravikVMRAllocator ----

gravikVMRAllocator::gravikVMRAllocator(DEVICE* device, float videoAspectRatio)
    : m_Device(device), m_VideoAspectRatio(videoAspectRatio > 0.0f ? videoAspectRatio : 1.0f) {
    m_PresentationTimer.Start();
    pfont::FaceDesc face;
    face.family = "Arial";
    face.height = 24;
    face.weight = 700;
    std::string error;
    m_Font = pfont::Font::Create(device, face, &error);
    // A missing font is not fatal: PresentImage then leaves out the overlay and still draws the
    // video.
    if (!m_Font) Log("System| Video overlay font: %s", error.c_str());
    m_Text = std::make_unique<pfont::TextBatch>(device);
}

gravikVMRAllocator::~gravikVMRAllocator() {
    if (m_Texture) m_Texture->Release();
}

// The count starts at zero, so a new presenter counts as presenting before its first frame. The
// lock is the one PresentImage holds while changing the count.
bool gravikVMRAllocator::IsPresenting() {
    CRITICAL_SECTION_LOCK lock(GetApplicationLock());
    return m_SecondsWithoutFrame < kStallSeconds;
}

void gravikVMRAllocator::SetOverlayText(const wchar_t* text) { m_OverlayText = text ? text : L""; }

bool gravikVMRAllocator::Upload(const pv::VideoFrame& frame) {
    // Rejects a buffer too short for the copy below: 1920 x 1080 needs 8,294,400 bytes. The
    // texture already held stays as it was.
    if (frame.width == 0 || frame.height == 0 || frame.bgra.size() < size_t(frame.width) * frame.height * 4) return false;
    if (!m_Texture || m_TextureWidth != frame.width || m_TextureHeight != frame.height) {
        if (m_Texture) m_Texture->Release();
        // Cleared before the creation, so that after a failure neither the destructor nor the next
        // Upload releases the old texture again; the null also makes the next Upload retry.
        m_Texture = nullptr;
        if (pg::Failed(m_Device->CreateTexture(frame.width, frame.height, 1, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED,
                                               &m_Texture)))
            return false;
        m_TextureWidth = frame.width;
        m_TextureHeight = frame.height;
    }
    pg::LockedRect locked;
    if (pg::Failed(m_Texture->LockRect(0, &locked, nullptr, pg::LOCK_DISCARD))) return false;
    const size_t row = size_t(frame.width) * 4;
    auto* bits = static_cast<uint8_t*>(locked.bits);
    // The texture's rows may be longer than the frame's. Only with equal lengths can one copy
    // serve; otherwise each row is placed by the pitch.
    if (size_t(locked.pitch) == row) {
        std::memcpy(bits, frame.bgra.data(), row * frame.height);
    } else {
        for (uint32_t y = 0; y < frame.height; ++y)
            std::memcpy(bits + size_t(y) * size_t(locked.pitch), frame.bgra.data() + y * row, row);
    }
    m_Texture->UnlockRect(0);
    return true;
}

void gravikVMRAllocator::PresentImage(const pv::VideoFrame* frame) {
    CRITICAL_SECTION_LOCK lock(GetApplicationLock());
    if (!m_Device) return;
    // Presentation shares the main thread with the frame move: a long frame
    // move (a level loading) is no stall of the video, so a gap between two
    // presents counts for a tenth of a second at most.
    const float gap = m_PresentationTimer.GetElapsedSeconds();
    m_PresentationTimer.Start();
    // A frame that fails to upload counts as no frame, so repeated failures end as a stall too.
    // This runs before the back buffer is fetched, so the count moves even when nothing can be
    // drawn.
    if (frame && Upload(*frame)) m_SecondsWithoutFrame = 0.0f;
    else m_SecondsWithoutFrame += gap < kLongestGap ? gap : kLongestGap;

    pg::Surface* backBuffer = nullptr;
    if (pg::Failed(m_Device->GetBackBuffer(&backBuffer))) return;
    m_Device->SetRenderTarget(0, backBuffer);
    pg::SurfaceDesc desc;
    backBuffer->GetDesc(&desc);
    backBuffer->Release();
    // The black shows as the bars beside the video, and as the whole picture while there is no
    // texture or no copy effect.
    m_Device->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000, 1.0f, 0);

    RESOURCES* resources = RESOURCES::GetInstance();
    EFFECT_VARIANT* copy = resources ? resources->GetScreenEffects() : nullptr;
    pg::Handle source = copy ? copy->m_Effect->GetParameterByName(nullptr, "g_txBB") : nullptr;
    if (m_Texture && source) {
        const VIDEO_RECT r = LetterboxVideo(desc.width, desc.height, m_VideoAspectRatio);
        copy->m_Effect->SetTexture(source, m_Texture);
        if (pg::Succeeded(EFFECT_VARIANT::BeginPass(copy, "Copy", 0))) {
            DrawScreenQuad({r.left, r.top}, {r.right, r.bottom}, {0, 0}, {1, 1});
            EFFECT_VARIANT::EndPass(copy);
        }
        // Unbound even when the pass did not begin, so the shared effect is not left with a
        // texture that a later Upload or the destructor releases.
        copy->m_Effect->SetTexture(source, nullptr);
    }
    if (!m_OverlayText.empty() && m_Font) {
        m_Text->Add(*m_Font, m_OverlayText, float(desc.width / 2), float(OverlayTextTop(desc.height)), kOverlayColour,
                    pfont::ALIGN_CENTER | pfont::ALIGN_TOP);
        m_Text->Draw();
    }
}

// ---- VIDEO_PLAYER ----

VIDEO_PLAYER::VIDEO_PLAYER(std::unique_ptr<pv::VideoStream> stream, const std::string& path)
    : m_Stream(std::move(stream)), m_FilePath(path) {}

VIDEO_PLAYER::~VIDEO_PLAYER() { OnLostDevice(); }

// Does nothing when a presenter already exists, so a new one is made only after OnLostDevice has
// dropped the old.
int32_t VIDEO_PLAYER::OnResetDevice(DEVICE* device, const papp::BackBufferDesc&) {
    CRITICAL_SECTION_LOCK lock(GetApplicationLock());
    if (m_Allocator) return 0;
    if (!device) return papp::kFail;
    m_Allocator = std::make_unique<gravikVMRAllocator>(device, m_Stream->AspectRatio());
    m_Allocator->SetOverlayText(m_OverlayText.c_str());
    // The last frame again, so the new presenter shows at once what the old one did.
    m_FrameNew = !m_Frame.bgra.empty();
    return 0;
}

void VIDEO_PLAYER::OnLostDevice() {
    CRITICAL_SECTION_LOCK lock(GetApplicationLock());
    m_Allocator.reset();
}

// m_Finished is true from construction, so a player not yet started reads as finished until this
// clears it.
void VIDEO_PLAYER::Start() {
    m_Started = true;
    m_Finished = false;
    m_Stream->Start();
}

void VIDEO_PLAYER::HandleGraphEvents() {
    // Once an ending is taken, later calls stop here, so the completion text is set only once.
    // Present does not test m_Finished and goes on drawing the last frame.
    if (!m_Started || m_Finished) return;
    m_Stream->Update();
    switch (m_Stream->TakeEvent()) {
        case pv::StreamEvent::Complete:
            SetOverlayText(m_CompletionText.c_str());
            m_Finished = true;
            break;
        case pv::StreamEvent::ErrorAbort:
            // An abort leaves the overlay text alone; only a completed clip replaces it.
            Log("System| Video %s stopped: %s", m_FilePath.c_str(), m_Stream->LastError().c_str());
            m_Finished = true;
            break;
        case pv::StreamEvent::None: break;
    }
}

void VIDEO_PLAYER::Present() {
    if (m_Started) {
        m_Stream->Update();
        if (m_Stream->TakeDueFrame(&m_Frame)) m_FrameNew = true;
    }
    // Without a presenter m_FrameNew keeps its value, so a frame taken meanwhile is still handed
    // over later.
    if (!m_Allocator) return;
    m_Allocator->PresentImage(m_FrameNew ? &m_Frame : nullptr);
    m_FrameNew = false;
}

void VIDEO_PLAYER::SetOverlayText(const wchar_t* text) {
    m_OverlayText = text ? text : L"";
    if (m_Allocator) m_Allocator->SetOverlayText(text);
}

// Returns a player made with new but not started; the caller still has to call Start.
VIDEO_PLAYER* CreateIntroVideoPlayer(DEVICE* device) {
    const std::string path = std::string(kIntroFolder) + kIntroName;
    if (!vfs::Exists(path.c_str())) {
        Log("System| Video %s not found.", kIntroName);
        return nullptr;
    }
    pv::OpenOptions options;
    if (SOUND_SYSTEM* sound = SOUND_SYSTEM::GetInstance()) options.audio = sound->GetReadyEngine();
    std::string error;
    std::unique_ptr<pv::VideoStream> stream = pv::VideoStream::Open(path, options, &error);
    if (!stream) {
        Log("System| Video %s cannot be played: %s", kIntroName, error.c_str());
        return nullptr;
    }
    auto* player = new VIDEO_PLAYER(std::move(stream), path);
    // Negative results are failures, as with a null device. Deleting the player also frees the
    // stream it took over.
    if (player->OnResetDevice(device ? device : GetDevice(), papp::GetBackBufferDesc()) < 0) {
        Log("System| Video %s has no device to play on.", kIntroName);
        delete player;
        return nullptr;
    }
    pv::VideoStream* s = player->GetStream();
    Log("Info,System| Video %s opened (%u x %u, %s)", kIntroName, s->Width(), s->Height(),
        s->HasSound() ? "with sound" : "silent");
    return player;
}

// The order settles ties: Space pressed in the frame the clip finishes gives SPACE. A stall counts
// only once the video has started.
LOADING_SCREEN_END DecideLoadingScreenEnd(const LOADING_SCREEN_INPUT& in) {
    if (in.spacePressed) return LOADING_SCREEN_END::SPACE;
    if (in.padConnected && in.padStartPressed) return LOADING_SCREEN_END::PAD_START;
    if (in.finished) return LOADING_SCREEN_END::FINISHED;
    // A present that could report a lost device decided here; ours never does, so a stall ends it.
    if (in.started && !in.presenting) return LOADING_SCREEN_END::STALLED;
    return LOADING_SCREEN_END::STAYS;
}

// STAYS and a value outside the enumeration both come out as "playing".
const char* LoadingScreenEndName(LOADING_SCREEN_END end) {
    switch (end) {
        case LOADING_SCREEN_END::SPACE: return "skipped with Space";
        case LOADING_SCREEN_END::PAD_START: return "skipped with Start";
        case LOADING_SCREEN_END::FINISHED: return "finished";
        case LOADING_SCREEN_END::STALLED: return "no frame for a second";
        case LOADING_SCREEN_END::STAYS: break;
    }
    return "playing";
}

}  // namespace gravik
