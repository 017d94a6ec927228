/*
 * Plays a video file by reading and decoding ahead of a clock that the caller's thread follows.
 * Open builds the whole chain on the calling thread and steps it until a picture is queued; Start
 * then hands that chain to a worker, which repeats Step while MayRead allows it. Pictures and
 * samples cross over through two queues under one mutex: Update moves samples to the voice and
 * sets the position, and TakeDueFrame picks a picture by that position. Both wake the worker when
 * they make room. The position stands still between calls of Update, so it has to be called
 * regularly.
 */
#include "platform/video/av_error.h"
#include "platform/video/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/audio/audio.h"
#include "platform/vfs/vfs.h"

namespace pv {

namespace {

constexpr int kIoBufferSize = 64 * 1024;
// Frames held at most, also while the sound runs short of decoded samples.
constexpr size_t kHardFrameCap = 12;
// Decoded sound kept ahead: the reader waits above the upper mark, and reads
// past a full picture queue below the lower one, so the sound never starves.
constexpr double kSoundAheadLow = 0.2, kSoundAheadHigh = 4.0;
// Sound handed to the voice in pieces of this length, this many queued at most.
constexpr double kVoiceChunkSeconds = 0.05;
// Four pieces of 0.05 s keep about 0.2 s queued at the voice, which is how long the caller may go
// between two calls of Update before the sound runs dry.
constexpr uint32_t kVoiceChunks = 4;

double MonotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// FFmpeg's read callback must not return 0 at the end of the data, so an empty read becomes
// AVERROR_EOF and a negative one AVERROR(EIO). Step relies on that difference to tell a finished
// clip from a failing file.
int ReadPacket(void* opaque, uint8_t* buffer, int size) {
    auto* file = static_cast<vfs::File*>(opaque);
    int64_t n = vfs::Read(file, buffer, uint64_t(size));
    if (n < 0) return AVERROR(EIO);
    if (n == 0) return AVERROR_EOF;
    return int(n);
}

// FFmpeg's seek callback, which also answers AVSEEK_SIZE with the file length and without moving.
// The AVSEEK_FORCE bit is masked off first, or the comparisons with whence would miss.
int64_t SeekPacket(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<vfs::File*>(opaque);
    int64_t length = vfs::Length(file);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return length >= 0 ? length : AVERROR(ENOSYS);
    int64_t target = offset;
    if (whence == SEEK_CUR) target = vfs::Tell(file) + offset;
    else if (whence == SEEK_END) target = length + offset;
    // A target equal to the length is accepted, as the end of the file is a valid position; an
    // unknown (negative) length switches the upper check off.
    if (target < 0 || (length >= 0 && target > length)) return AVERROR(EINVAL);
    return vfs::Seek(file, uint64_t(target)) ? target : AVERROR(EIO);
}

}  // namespace

// Everything behind a VideoStream, split by thread. The reader's fields need no lock because they
// pass from the opening thread to the worker when Start creates it; the shared ones are guarded by
// lock once the worker runs.
struct VideoStream::Impl {
    // Reader side: touched by the opening thread, then by the worker alone.
    vfs::File* file = nullptr;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* sound = nullptr;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* decoded = nullptr;
    int videoIndex = -1, soundIndex = -1;
    double origin = 0.0;  // seconds of the container's start
    // Stands in for pictures that carry no duration of their own; Open replaces the default when
    // the stream tells its frame rate.
    double frameDuration = 0.04;
    // End of the picture queued last, used as the time of a following picture without a timestamp.
    double nextFrameTime = 0.0;
    uint64_t nextIndex = 0;
    uint32_t width = 0, height = 0;
    float aspect = 1.0f;
    uint32_t sampleRate = 0;

    // Shared with the caller's thread.
    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<VideoFrame> frames;
    // Pixel buffers TakeDueFrame gives back and QueuePicture takes again, which saves an
    // allocation per picture.
    std::vector<std::vector<uint8_t>> spare;
    std::vector<int16_t> pcm;       // decoded stereo samples; those from pcmHead on are not yet handed to the voice
    size_t pcmHead = 0;
    // Negative until the first samples arrive.
    double pcmStart = -1.0;         // clip time of the first sample decoded
    bool endOfInput = false, failed = false, stopping = false;
    // Latest end of the pictures queued so far; TakeEvent holds Complete back until the position
    // reaches it.
    double lastFrameEnd = 0.0;
    std::string error;

    // Caller's side.
    pa::SourceVoice* voice = nullptr;
    Clock clock;
    double clockStart = 0.0;
    bool started = false;
    bool shownAny = false;
    bool eventTaken = false;
    // Written by Update alone, so TakeDueFrame and TakeEvent judge by the time of the last Update,
    // not by the moment they are called.
    double position = 0.0;
    bool soundDone = false;
    // Clip time and clock reading at the moment the sound ran out; Update counts on from this
    // pair.
    double soundDoneAt = 0.0, soundDoneClock = 0.0;
    uint32_t queueFrames = 4;
    std::thread worker;

    // The worker has to be joined before anything is freed, as it may be in the middle of a Step
    // that uses the decoders, the queues and the file.
    ~Impl() {
        {
            // Setting the flag under the lock keeps the worker from missing the wake-up between
            // its test in MayRead and going to sleep.
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        wake.notify_all();
        if (worker.joinable()) worker.join();
        if (voice) voice->DestroyVoice();
        sws_freeContext(scaler);
        swr_free(&resampler);
        av_frame_free(&decoded);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&sound);
        if (format) avformat_close_input(&format);
        // With custom I/O avformat_close_input leaves the AVIOContext to us. Its buffer is freed
        // through io->buffer because FFmpeg may have replaced the one allocated in Open. The file
        // goes last, since the callbacks of io read from it.
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (file) vfs::Close(file);
    }

    // Counts single 16-bit values, two for each stereo sample, hence the halving in PcmSeconds:
    // 19200 values at 48000 Hz are 9600 pairs, or 0.2 s.
    size_t PcmLeft() const { return pcm.size() - pcmHead; }
    double PcmSeconds() const { return sampleRate ? double(PcmLeft() / 2) / sampleRate : 0.0; }

    // Keeps the text of the first failure, as later ones tend to follow from it. It takes the lock
    // itself, so it must not be called with the lock held.
    void Fail(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        if (!failed) error = text;
        failed = true;
        wake.notify_all();
    }

    // Converts the decoded picture and queues it.
    void QueuePicture() {
        AVStream* st = format->streams[videoIndex];
        int64_t pts = decoded->best_effort_timestamp;
        // Timestamps count in units of the stream's time base from the container's start: pts 1040
        // at 1/1000 with an origin of 1.0 s gives 0.04 s.
        double time = pts == AV_NOPTS_VALUE ? nextFrameTime : pts * av_q2d(st->time_base) - origin;
        double duration = decoded->pkt_duration > 0 ? decoded->pkt_duration * av_q2d(st->time_base) : frameDuration;
        nextFrameTime = time + duration;

        std::vector<uint8_t> pixels;
        {
            // The lock covers just the exchange of buffers; the slow conversion below runs without
            // it, so the caller's thread is not held up.
            std::lock_guard<std::mutex> guard(lock);
            if (!spare.empty()) {
                pixels.swap(spare.back());
                spare.pop_back();
            }
        }
        pixels.resize(size_t(width) * height * 4);
        // The context is kept while the source size and format stay the same and rebuilt when they
        // change. The target stays at the size found in Open, so queued frames all have the same
        // dimensions. The old context is gone even when this returns null, which is why the result
        // goes straight back into scaler.
        scaler = sws_getCachedContext(scaler, decoded->width, decoded->height, AVPixelFormat(decoded->format),
                                      int(width), int(height), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler) {
            Fail("no conversion from the picture format");
            return;
        }
        uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
        int pitches[4] = {int(width) * 4, 0, 0, 0};
        sws_scale(scaler, decoded->data, decoded->linesize, 0, decoded->height, planes, pitches);

        std::lock_guard<std::mutex> guard(lock);
        VideoFrame frame;
        frame.time = time;
        frame.duration = duration;
        frame.width = width;
        frame.height = height;
        frame.index = nextIndex++;
        frame.bgra.swap(pixels);
        lastFrameEnd = std::max(lastFrameEnd, time + duration);
        frames.push_back(std::move(frame));
    }

    // Converts one decoded block to interleaved 16-bit stereo and appends it to pcm. Blocks are
    // joined end to end: the timestamp of the first one sets pcmStart, and later ones are not
    // looked at.
    bool QueueSound() {
        int64_t pts = decoded->best_effort_timestamp;
        // An upper bound that includes samples the resampler still holds. The converted count n
        // may be smaller, so the unused tail of out is not copied.
        int outSamples = swr_get_out_samples(resampler, decoded->nb_samples);
        if (outSamples <= 0) return true;
        std::vector<int16_t> out(size_t(outSamples) * 2);
        uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out.data())};
        int n = swr_convert(resampler, outPlanes, outSamples, const_cast<const uint8_t**>(decoded->extended_data),
                            decoded->nb_samples);
        if (n < 0) {
            Fail("sound conversion failed: " + AvError(n));
            return false;
        }
        std::lock_guard<std::mutex> guard(lock);
        if (pcmStart < 0.0) {
            AVStream* st = format->streams[soundIndex];
            pcmStart = pts == AV_NOPTS_VALUE ? 0.0 : std::max(0.0, pts * av_q2d(st->time_base) - origin);
        }
        pcm.insert(pcm.end(), out.begin(), out.begin() + ptrdiff_t(n) * 2);
        return true;
    }

    // Takes every frame the decoder has ready; false on a failure.
    bool Receive(AVCodecContext* codec) {
        for (;;) {
            int r = avcodec_receive_frame(codec, decoded);
            // EAGAIN means the decoder wants another packet, AVERROR_EOF that it has been drained;
            // both end the loop normally.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) {
                Fail("decoding failed: " + AvError(r));
                return false;
            }
            if (codec == video) QueuePicture();
            else if (!QueueSound()) return false;
            av_frame_unref(decoded);
            // QueuePicture returns nothing, so its failure shows here. The flag is read without
            // the lock because Fail runs on this same decoding thread.
            if (failed) return false;
        }
    }

    // Feeds one packet, or null to drain the decoder, and collects what comes out at once, so the
    // decoder has room for the next packet. AVERROR_EOF is let through because a decoder can be
    // drained twice: once when Open reaches the end of a very short clip, and again by the
    // worker's first Step.
    bool Send(AVCodecContext* codec, const AVPacket* p) {
        int r = avcodec_send_packet(codec, p);
        if (r < 0 && r != AVERROR_EOF) {
            Fail("decoding failed: " + AvError(r));
            return false;
        }
        return Receive(codec);
    }

    // Reads and decodes one packet; false at the end of the input or on a failure.
    bool Step() {
        int r = av_read_frame(format, packet);
        // The file layer failing shows as an end of input too; its own error tells them apart.
        const int ioError = format->pb ? format->pb->error : 0;
        if (r < 0 && ioError < 0 && ioError != AVERROR_EOF) r = ioError;
        else if (r < 0 && avio_feof(format->pb)) r = AVERROR_EOF;
        if (r == AVERROR_EOF) {
            // Decoders hold back pictures and samples until they are drained. That happens before
            // endOfInput is set, so whoever sees the flag finds the last ones already queued.
            Send(video, nullptr);
            if (sound) Send(sound, nullptr);
            std::lock_guard<std::mutex> guard(lock);
            endOfInput = true;
            wake.notify_all();
            return false;
        }
        if (r < 0) {
            Fail("reading failed: " + AvError(r));
            return false;
        }
        bool ok = true;
        // Packets of other streams are dropped. The test of sound matters beside the index, as
        // soundIndex stays set when its decoder could not be opened.
        if (packet->stream_index == videoIndex) ok = Send(video, packet);
        else if (sound && packet->stream_index == soundIndex) ok = Send(sound, packet);
        av_packet_unref(packet);
        return ok;
    }

    // Call with the lock held. With queueFrames at 4, four queued pictures stop the reading unless
    // less than 0.2 s of sound is left; then it goes on up to 12. With 4 s of sound ahead it waits
    // even if pictures are few. Stopping counts as true so that Run wakes up and leaves.
    bool MayRead() const {
        if (stopping) return true;
        const bool soundShort = sound && PcmSeconds() < kSoundAheadLow;
        if (frames.size() >= kHardFrameCap) return false;
        if (frames.size() >= queueFrames && !soundShort) return false;
        return !sound || PcmSeconds() < kSoundAheadHigh;
    }

    // The worker's loop. The lock is released before Step, which takes it again for each queue it
    // fills. The thread ends by itself at the end of the input or on a failure and is joined in
    // the destructor.
    void Run() {
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(lock);
                wake.wait(guard, [&] { return MayRead(); });
                if (stopping) return;
            }
            if (!Step()) return;
        }
    }

    // Sets *out on success alone; on failure the half-built context is freed, *out is left as it
    // was and whyNot holds the reason.
    bool OpenDecoder(int index, AVCodecContext** out, std::string* whyNot) {
        AVStream* st = format->streams[index];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) {
            *whyNot = std::string("no decoder for ") + avcodec_get_name(st->codecpar->codec_id);
            return false;
        }
        AVCodecContext* c = avcodec_alloc_context3(codec);
        int r = c ? avcodec_parameters_to_context(c, st->codecpar) : AVERROR(ENOMEM);
        if (r >= 0) {
            // Tells the decoder the unit of the packets' timestamps.
            c->pkt_timebase = st->time_base;
            r = avcodec_open2(c, codec, nullptr);
        }
        if (r < 0) {
            avcodec_free_context(&c);
            *whyNot = std::string("cannot open the ") + avcodec_get_name(st->codecpar->codec_id) + " decoder: " + AvError(r);
            return false;
        }
        *out = c;
        return true;
    }

    // The sound track through a voice; silently left out when it cannot be played.
    void OpenSound(pa::AudioEngine* engine) {
        soundIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, videoIndex, nullptr, 0);
        std::string unused;
        if (soundIndex < 0 || !OpenDecoder(soundIndex, &sound, &unused)) return;
        sampleRate = uint32_t(sound->sample_rate);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        pa::WaveFormat wave;
        wave.formatTag = pa::kWaveFormatPcm;
        wave.channels = 2;
        wave.samplesPerSec = sampleRate;
        wave.bitsPerSample = 16;
        wave.blockAlign = 4;
        wave.avgBytesPerSec = sampleRate * 4;
        // The output rate equals the source's, so the resampler changes just the sample format and
        // the channel layout: 5.1 float at 48000 Hz becomes 16-bit stereo at 48000 Hz.
        bool ok = sampleRate > 0 &&
                  swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16, int(sampleRate), &sound->ch_layout,
                                      sound->sample_fmt, sound->sample_rate, 0, nullptr) >= 0 &&
                  swr_init(resampler) >= 0 && engine->CreateSourceVoice(&voice, wave, 2.0f) == pa::kAudioOk;
        // Undoes every piece, since each is tested elsewhere: without sound, Step skips the
        // packets and MayRead looks at pictures alone; without voice, Update follows the clock.
        if (!ok) {
            swr_free(&resampler);
            avcodec_free_context(&sound);
            if (voice) voice->DestroyVoice();
            voice = nullptr;
            soundIndex = -1;
            sampleRate = 0;
        }
    }

    // Hands decoded sound to the voice and works out the clock.
    void Update() {
        if (!started) return;
        if (!voice) {
            position = clock() - clockStart;
            return;
        }
        std::unique_lock<std::mutex> guard(lock);
        // In 16-bit values: at 48000 Hz 0.05 s is 2400 pairs, so 4800. The minimum of one pair
        // keeps the chunk from being zero, with which the loop below would not advance.
        const size_t chunk = size_t(std::max(1.0, kVoiceChunkSeconds * sampleRate)) * 2;
        bool fed = false;
        // A piece shorter than a chunk waits for more samples, except at the end of the input,
        // where the remainder has to go out as it is.
        while (voice->StreamBuffersPending() < kVoiceChunks && PcmLeft() > 0 && (PcmLeft() >= chunk || endOfInput)) {
            size_t n = std::min(chunk, PcmLeft());
            voice->QueueStreamBuffer(reinterpret_cast<const uint8_t*>(pcm.data() + pcmHead), n * sizeof(int16_t));
            pcmHead += n;
            fed = true;
        }
        // Handed-over samples go once they are most of the buffer.
        if (pcmHead > 0 && pcmHead >= pcm.size() / 2) {
            pcm.erase(pcm.begin(), pcm.begin() + ptrdiff_t(pcmHead));
            pcmHead = 0;
        }
        // Less sound is waiting now, so MayRead may have become true.
        if (fed) wake.notify_all();
        const double start = std::max(pcmStart, 0.0);
        // The time the voice has reached: with pcmStart at 0.5 and 48000 samples played at 48000
        // Hz this is 1.5 s.
        const double heard = start + double(voice->StreamSamplesPlayed()) / sampleRate;
        const bool drained = (endOfInput || failed) && PcmLeft() == 0 && voice->StreamBuffersPending() == 0;
        // The rest touches fields of the caller's side alone, and the clock, which may be the
        // caller's own function, runs outside the lock.
        guard.unlock();
        // Past the end of the sound the pictures go on by the monotonic clock.
        if (drained && !soundDone) {
            soundDone = true;
            soundDoneAt = heard;
            soundDoneClock = clock();
        }
        // If the sound ended at 10.0 s when the clock read 100.0, a reading of 100.5 gives 10.5.
        position = soundDone ? soundDoneAt + (clock() - soundDoneClock) : heard;
    }
};

VideoStream::VideoStream(std::unique_ptr<Impl> impl) : m_Impl(std::move(impl)) {}
// Defined here because deleting the Impl needs its full type, which the header only declares.
VideoStream::~VideoStream() = default;

// Each early return drops impl, whose destructor copes with a chain built only in part.
std::unique_ptr<VideoStream> VideoStream::Open(const std::string& path, const OpenOptions& options, std::string* error) {
    std::string ignored;
    std::string& why = error ? *error : ignored;
    static std::once_flag quiet;
    // Failures are reported through our own results and lines.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });

    auto impl = std::make_unique<Impl>();
    impl->clock = options.clock ? options.clock : Clock(MonotonicSeconds);
    impl->queueFrames = std::max<uint32_t>(1, std::min<uint32_t>(options.queueFrames, kHardFrameCap));
    impl->file = vfs::OpenRead(path.c_str());
    if (!impl->file) {
        const char* e = vfs::GetLastError();
        why = std::string("cannot open the file: ") + (e ? e : "unknown");
        return nullptr;
    }
    // FFmpeg may reallocate or free this buffer, so it must come from av_malloc. Once
    // avio_alloc_context succeeds it belongs to io; until then it is freed here.
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    impl->io = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, impl->file, ReadPacket, nullptr, SeekPacket) : nullptr;
    impl->format = avformat_alloc_context();
    if (!impl->io || !impl->format) {
        if (!impl->io) av_free(buffer);
        why = "out of memory";
        return nullptr;
    }
    impl->format->pb = impl->io;
    impl->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // As pb is set, the path is not opened and serves as a name only. On failure this call frees
    // the format context and nulls the pointer, while io is left to the destructor.
    int r = avformat_open_input(&impl->format, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        why = "not a video file: " + AvError(r);
        return nullptr;
    }
    r = avformat_find_stream_info(impl->format, nullptr);
    if (r < 0) {
        why = "unreadable streams: " + AvError(r);
        return nullptr;
    }
    impl->videoIndex = av_find_best_stream(impl->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (impl->videoIndex < 0) {
        why = "no picture stream";
        return nullptr;
    }
    if (!impl->OpenDecoder(impl->videoIndex, &impl->video, &why)) return nullptr;
    AVStream* st = impl->format->streams[impl->videoIndex];
    if (impl->video->width <= 0 || impl->video->height <= 0) {
        why = "pictures without a size";
        return nullptr;
    }
    impl->width = uint32_t(impl->video->width);
    impl->height = uint32_t(impl->video->height);
    AVRational sar = av_guess_sample_aspect_ratio(impl->format, st, nullptr);
    double pixelAspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
    // For 720 x 576 with pixels of 16:15 this is 768 / 576, about 1.33.
    impl->aspect = float(impl->width * pixelAspect / impl->height);
    AVRational rate = av_guess_frame_rate(impl->format, st, nullptr);
    if (rate.num > 0 && rate.den > 0) impl->frameDuration = av_q2d(av_inv_q(rate));
    // start_time counts in microseconds (AV_TIME_BASE), so 1400000 becomes 1.4 s, which is taken
    // off the timestamps to let the clip begin at 0.
    impl->origin = impl->format->start_time != AV_NOPTS_VALUE ? double(impl->format->start_time) / AV_TIME_BASE : 0.0;
    // Comes before the first Step, as sound packets read while looking for the first picture would
    // otherwise be dropped.
    if (options.audio) impl->OpenSound(options.audio);

    impl->packet = av_packet_alloc();
    impl->decoded = av_frame_alloc();
    if (!impl->packet || !impl->decoded) {
        why = "out of memory";
        return nullptr;
    }
    // The first picture decides whether the file plays at all.
    while (impl->frames.empty() && !impl->failed && impl->Step()) {
    }
    // The queue is tested, not the result of Step: a clip of one picture may yield it only when
    // the decoder is drained, and Step returns false then.
    if (impl->frames.empty()) {
        why = impl->failed ? impl->error : "no picture could be decoded";
        return nullptr;
    }
    return std::unique_ptr<VideoStream>(new VideoStream(std::move(impl)));
}

uint32_t VideoStream::Width() const { return m_Impl->width; }
uint32_t VideoStream::Height() const { return m_Impl->height; }
float VideoStream::AspectRatio() const { return m_Impl->aspect; }
bool VideoStream::HasSound() const { return m_Impl->voice != nullptr; }

// Further calls do nothing. From the moment the worker exists, the reader's fields are its own.
// The Update at the end passes on the sound that Open decoded on its way to the first picture.
void VideoStream::Start() {
    Impl& m = *m_Impl;
    if (m.started) return;
    m.started = true;
    m.clockStart = m.clock();
    if (m.voice) m.voice->Start();
    m.worker = std::thread([&m] { m.Run(); });
    m.Update();
}

void VideoStream::Update() { m_Impl->Update(); }

double VideoStream::Position() const { return m_Impl->position; }

bool VideoStream::TakeDueFrame(VideoFrame* frame) {
    Impl& m = *m_Impl;
    if (!m.started || !frame) return false;
    std::lock_guard<std::mutex> guard(m.lock);
    // The newest frame due; the first one shows at once.
    size_t due = 0;
    bool any = false;
    for (size_t i = 0; i < m.frames.size(); ++i) {
        // The small tolerance lets a frame at 0.04 s count as due when rounding leaves the
        // position just short of it. Frames are taken to lie in order of time, so the search stops
        // at the first one not due.
        if (m.frames[i].time <= m.position + 1e-4 || (!m.shownAny && i == 0)) {
            due = i;
            any = true;
        } else {
            break;
        }
    }
    if (!any) return false;
    // With frames at 0.00, 0.04, 0.08 and 0.12 and a position of 0.09, due is 2: the buffers of
    // the first two go to spare, the third is handed out and the last stays queued.
    for (size_t i = 0; i < due; ++i) m.spare.push_back(std::move(m.frames[i].bgra));
    if (!frame->bgra.empty()) m.spare.push_back(std::move(frame->bgra));
    *frame = std::move(m.frames[due]);
    m.frames.erase(m.frames.begin(), m.frames.begin() + ptrdiff_t(due) + 1);
    m.shownAny = true;
    // The queue is shorter now, so the worker may read on.
    m.wake.notify_all();
    return true;
}

StreamEvent VideoStream::TakeEvent() {
    Impl& m = *m_Impl;
    if (m.eventTaken || !m.started) return StreamEvent::None;
    std::lock_guard<std::mutex> guard(m.lock);
    // A failure is reported at once, even with pictures still queued.
    if (m.failed) {
        m.eventTaken = true;
        return StreamEvent::ErrorAbort;
    }
    const bool soundOut = !m.voice || m.soundDone;
    // The queue empties when the last picture is taken, but that picture still has to stay up: one
    // at 2.96 s lasting 0.04 s holds Complete back until 3.0 s.
    if (m.endOfInput && m.frames.empty() && soundOut && m.position >= m.lastFrameEnd) {
        m.eventTaken = true;
        return StreamEvent::Complete;
    }
    return StreamEvent::None;
}

std::string VideoStream::LastError() const {
    // The worker may be writing the text in Fail, so the copy is made under the lock.
    std::lock_guard<std::mutex> guard(m_Impl->lock);
    return m_Impl->error;
}

}  // namespace pv
