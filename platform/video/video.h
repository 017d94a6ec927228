// Video files played from the virtual file system: the container is read
// through our file layer (so a clip may sit in a folder or inside an archive),
// pictures are decoded on a worker thread into a small queue of B G R A frames,
// and the sound track, resampled to 16-bit stereo, streams through a voice of
// the audio layer. The caller's thread takes the newest frame whose time has
// come against the playback clock: the sound played so far when there is a
// sound track to hear, else a monotonic clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pa {
class AudioEngine;
}

namespace pv {

// One picture, rows top first, 4 bytes a pixel in the order B G R A.
struct VideoFrame {
    double time = 0.0;      // seconds from the start of the clip
    double duration = 0.0;  // seconds it stays up
    uint32_t width = 0, height = 0;
    uint64_t index = 0;     // 0 for the first picture decoded, then 1, 2, ...
    std::vector<uint8_t> bgra;
};

// Seconds from an arbitrary start, never going back.
using Clock = std::function<double()>;

struct OpenOptions {
    // The sound track plays through a voice of this engine (it needs its
    // mastering voice); null plays the pictures alone.
    pa::AudioEngine* audio = nullptr;
    // Replaces the monotonic clock that times the pictures when no sound is heard.
    Clock clock;
    // Frames decoded ahead of the clock.
    uint32_t queueFrames = 4;
};

enum class StreamEvent { None, Complete, ErrorAbort };

class VideoStream {
public:
    // Opens a file of the virtual file system and decodes its first picture, so
    // that a file that cannot be played is refused here; null with the reason in
    // error otherwise.
    static std::unique_ptr<VideoStream> Open(const std::string& path, const OpenOptions& options, std::string* error);
    ~VideoStream();
    VideoStream(const VideoStream&) = delete;
    VideoStream& operator=(const VideoStream&) = delete;

    uint32_t Width() const;
    uint32_t Height() const;
    // Width over height as shown (pixel aspect included).
    float AspectRatio() const;
    // A sound track is being played.
    bool HasSound() const;

    // Starts the clock, the decoding thread and the sound.
    void Start();
    // Caller's thread, once a frame: keeps the voice fed and the clock current.
    void Update();
    // Seconds of the clip played.
    double Position() const;
    // The newest frame due by the clock that was not taken yet, swapped into
    // frame (its old buffer is reused); older due frames are skipped. False when
    // no new frame is due.
    bool TakeDueFrame(VideoFrame* frame);
    // Taken once each: Complete after the last picture's time has passed and the
    // sound has played out, ErrorAbort after a read or decode failure (its text
    // in LastError). Nothing after the first of them.
    StreamEvent TakeEvent();
    std::string LastError() const;

    struct Impl;

private:
    explicit VideoStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_Impl;
};

// A clip the tools and tests make: pictures of moving bands with the frame
// number written in eight black or white cells along the top (bit 7 on the
// left), and a sine tone on both channels. The container and codecs follow the
// file name: ".wmv" and ".asf" give ASF with Windows Media Video 8 and Audio 2.
struct ClipSettings {
    uint32_t width = 640, height = 360;
    uint32_t framesPerSecond = 25;
    double seconds = 3.0;
    double toneHz = 440.0;  // 0: no sound track
    uint32_t sampleRate = 44100;
    // In place of the bands: fills picture number frame, width x height
    // 0xAARRGGBB pixels row by row (alpha ignored).
    std::function<void(int frame, uint32_t* argb)> picture;
    // In place of the tone: count samples of both channels from sample first on.
    std::function<void(int64_t first, int count, float* left, float* right)> sound;
};
// Writes a clip to a real path; false with the reason in error.
bool WriteClip(const std::string& realPath, const ClipSettings& settings, std::string* error);
// The frame number a picture of such a clip carries, read from its cells; -1
// when a cell is neither clearly black nor white.
int ReadClipFrameNumber(const VideoFrame& frame);

}  // namespace pv
