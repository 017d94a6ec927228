// The generated clip of video.h: writer and frame-number reader.
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/video/av_error.h"
#include "platform/video/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace pv {

namespace {

// The top quarter holds one bit of the frame number per cell, highest bit on the left. Eight cells
// carry 0 to 255, so frame 256 looks like frame 0. PaintPicture and ReadClipFrameNumber must agree
// on this layout.
constexpr int kCells = 8;
constexpr uint8_t kLumaWhite = 235, kLumaBlack = 16;
constexpr double kPi = 3.14159265358979323846;

// Moving colour bands, a sweeping bright bar, and the frame number in the top cells.
void PaintPicture(AVFrame* f, int n, int fps) {
    const int w = f->width, h = f->height, band = h / 4;
    const double t = double(n) / fps;
    for (int y = 0; y < h; ++y) {
        // Rows are linesize bytes apart, which can be more than the width because FFmpeg may pad
        // them.
        uint8_t* row = f->data[0] + ptrdiff_t(y) * f->linesize[0];
        for (int x = 0; x < w; ++x) {
            uint8_t luma;
            if (y < band) {
                int cell = x * kCells / w;
                // Frame 5 is 00000101 in binary, so cells 5 and 7 are white and the other six
                // black.
                luma = (n >> (kCells - 1 - cell)) & 1 ? kLumaWhite : kLumaBlack;
            } else {
                // The bar crosses the picture once every 2.5 seconds and reaches w/24 to each side
                // of its centre, 10 pixels at a width of 240. The bands behind it stay between 60
                // and 160, so it stands out.
                double sweep = std::fmod(t * 0.4, 1.0) * w;
                bool bar = std::fabs(x - sweep) < w / 24.0;
                luma = bar ? 230 : uint8_t(60 + 100 * (0.5 + 0.5 * std::sin(2 * kPi * (double(x) / w + t * 0.25))));
            }
            row[x] = luma;
        }
    }
    for (int y = 0; y < h / 2; ++y) {
        uint8_t* u = f->data[1] + ptrdiff_t(y) * f->linesize[1];
        uint8_t* v = f->data[2] + ptrdiff_t(y) * f->linesize[2];
        for (int x = 0; x < w / 2; ++x) {
            // A chroma row covers two luma rows, hence y * 2. The number cells get neutral chroma,
            // which keeps them pure black and white for the reader.
            bool top = y * 2 < band;
            u[x] = top ? 128 : uint8_t(128 + 90 * std::sin(2 * kPi * (2.0 * x / w + t * 0.3)));
            v[x] = top ? 128 : uint8_t(128 + 90 * std::cos(2 * kPi * (2.0 * y / h + t * 0.2)));
        }
    }
}

// BT.601 studio range from 0xAARRGGBB, chroma from each 2x2 block's mean.
void ConvertPicture(const std::vector<uint32_t>& argb, AVFrame* f) {
    const int w = f->width, h = f->height;
    auto channels = [&](int x, int y, float* r, float* g, float* b) {
        const uint32_t c = argb[size_t(y) * w + x];
        *r = float(c >> 16 & 255), *g = float(c >> 8 & 255), *b = float(c & 255);
    };
    for (int y = 0; y < h; ++y) {
        uint8_t* row = f->data[0] + ptrdiff_t(y) * f->linesize[0];
        for (int x = 0; x < w; ++x) {
            float r, g, b;
            channels(x, y, &r, &g, &b);
            row[x] = uint8_t(std::lround(16.0f + 0.2568f * r + 0.5041f * g + 0.0979f * b));
        }
    }
    for (int y = 0; y < h / 2; ++y) {
        uint8_t* u = f->data[1] + ptrdiff_t(y) * f->linesize[1];
        uint8_t* v = f->data[2] + ptrdiff_t(y) * f->linesize[2];
        for (int x = 0; x < w / 2; ++x) {
            float r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                float cr, cg, cb;
                // The two bits of k choose the pixel within the block: 0 to 3 give (0,0), (1,0),
                // (0,1) and (1,1). Even dimensions keep this inside the picture.
                channels(2 * x + (k & 1), 2 * y + (k >> 1), &cr, &cg, &cb);
                r += cr / 4, g += cg / 4, b += cb / 4;
            }
            u[x] = uint8_t(std::lround(128.0f - 0.1482f * r - 0.2910f * g + 0.4392f * b));
            v[x] = uint8_t(std::lround(128.0f + 0.4392f * r - 0.3678f * g - 0.0714f * b));
        }
    }
}

// Owns everything FFmpeg allocates for one clip, so WriteClip can return at any step and the
// destructor releases whatever exists by then. The two streams belong to out and are freed with
// it.
struct Writer {
    AVFormatContext* out = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* sound = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* soundStream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Set once avio_open has succeeded; the destructor closes the output file only then, and does
    // so before freeing the context that points to it.
    bool opened = false;

    ~Writer() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&sound);
        if (out && opened) avio_closep(&out->pb);
        avformat_free_context(out);
    }

    // Sends one frame (null flushes) and writes what comes out.
    int Encode(AVCodecContext* codec, AVStream* stream, AVFrame* f) {
        int r = avcodec_send_frame(codec, f);
        if (r < 0) return r;
        for (;;) {
            r = avcodec_receive_packet(codec, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
            if (r < 0) return r;
            // The encoder counts in its own time base and the container may use another. With 1/25
            // and 1/1000, timestamp 3 becomes 120.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            r = av_interleaved_write_frame(out, packet);
            if (r < 0) return r;
        }
    }
};

// The results go straight into the Writer's fields, so a half-finished pair is still released by
// its destructor. The caller fills in the codec's settings between this and OpenEncoder.
bool AddStream(Writer& w, AVCodecID id, AVCodecContext** codec, AVStream** stream, std::string* error) {
    const AVCodec* encoder = avcodec_find_encoder(id);
    if (!encoder) {
        *error = std::string("no encoder for ") + avcodec_get_name(id);
        return false;
    }
    *stream = avformat_new_stream(w.out, nullptr);
    *codec = avcodec_alloc_context3(encoder);
    if (!*stream || !*codec) {
        *error = "out of memory";
        return false;
    }
    return true;
}

bool OpenEncoder(Writer& w, AVCodecContext* codec, AVStream* stream, std::string* error) {
    // Containers that keep codec headers in one place need this flag, and it must be set before
    // the encoder opens. The parameters are copied to the stream afterwards, because opening fills
    // in those headers.
    if (w.out->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(codec, codec->codec, nullptr);
    if (r >= 0) r = avcodec_parameters_from_context(stream->codecpar, codec);
    if (r < 0) {
        *error = std::string("cannot open the ") + codec->codec->name + " encoder: " + AvError(r);
        return false;
    }
    // Only a proposal: avformat_write_header may choose another time base, which is why Encode
    // rescales each packet.
    stream->time_base = codec->time_base;
    return true;
}

}  // namespace

// Sets up the container and encoders, writes the header, feeds pictures and sound in time order,
// then flushes the encoders and writes the trailer. Each failure puts a text in error, which may
// be null.
bool WriteClip(const std::string& realPath, const ClipSettings& settings, std::string* error) {
    std::string ignored;
    std::string& why = error ? *error : ignored;
    // 4:2:0 chroma has half the width and height, so both must be even. Writing the length test as
    // a negation also refuses NaN.
    if (settings.width < 16 || settings.height < 16 || settings.width % 2 || settings.height % 2 || settings.framesPerSecond == 0 ||
        !(settings.seconds > 0.0)) {
        why = "a clip needs an even size of at least 16, a frame rate and a length";
        return false;
    }
    av_log_set_level(AV_LOG_FATAL);  // failures come back as our own texts
    Writer w;
    int r = avformat_alloc_output_context2(&w.out, nullptr, nullptr, realPath.c_str());
    if (r < 0 || !w.out) {
        why = "no container for that name: " + AvError(r);
        return false;
    }
    const bool asf = std::strcmp(w.out->oformat->name, "asf") == 0;
    const AVCodecID videoId = asf ? AV_CODEC_ID_WMV2 : w.out->oformat->video_codec;
    const AVCodecID soundId = asf ? AV_CODEC_ID_WMAV2 : w.out->oformat->audio_codec;

    if (!AddStream(w, videoId, &w.video, &w.videoStream, &why)) return false;
    w.video->width = int(settings.width);
    w.video->height = int(settings.height);
    w.video->pix_fmt = AV_PIX_FMT_YUV420P;
    w.video->time_base = AVRational{1, int(settings.framesPerSecond)};
    w.video->framerate = AVRational{int(settings.framesPerSecond), 1};
    // Asks for a key frame about once a second. The bit rate below is a quarter bit per pixel:
    // 320x240 at 25 frames gives 480000.
    w.video->gop_size = int(settings.framesPerSecond);
    w.video->bit_rate = int64_t(settings.width) * settings.height * settings.framesPerSecond / 4;
    if (!OpenEncoder(w, w.video, w.videoStream, &why)) return false;

    // Either a sound callback or a tone asks for a sound track, but a sample rate of zero turns it
    // off.
    const bool withSound = (settings.sound || settings.toneHz > 0.0) && settings.sampleRate > 0;
    if (withSound) {
        if (!AddStream(w, soundId, &w.sound, &w.soundStream, &why)) return false;
        const AVSampleFormat* formats = w.sound->codec->sample_fmts;
        w.sound->sample_fmt = formats ? formats[0] : AV_SAMPLE_FMT_FLTP;
        w.sound->sample_rate = int(settings.sampleRate);
        w.sound->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
        w.sound->bit_rate = 128000;
        w.sound->time_base = AVRational{1, int(settings.sampleRate)};
        if (!OpenEncoder(w, w.sound, w.soundStream, &why)) return false;
        // The loop below stores samples as floats, planar or interleaved, so an encoder that takes
        // another format is refused.
        if (w.sound->sample_fmt != AV_SAMPLE_FMT_FLTP && w.sound->sample_fmt != AV_SAMPLE_FMT_FLT) {
            why = "the sound encoder wants an unexpected sample format";
            return false;
        }
    }

    r = avio_open(&w.out->pb, realPath.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) {
        why = "cannot write " + realPath + ": " + AvError(r);
        return false;
    }
    w.opened = true;
    r = avformat_write_header(w.out, nullptr);
    if (r < 0) {
        why = "cannot write the header: " + AvError(r);
        return false;
    }
    w.frame = av_frame_alloc();
    w.packet = av_packet_alloc();
    if (!w.frame || !w.packet) {
        why = "out of memory";
        return false;
    }

    const int pictures = int(std::lround(settings.seconds * settings.framesPerSecond));
    const int64_t samples = std::llround(settings.seconds * settings.sampleRate);
    int picture = 0;
    int64_t sample = 0;
    // The encoder sets frame_size when it opens; zero means it accepts any length, and 1024 is
    // used. The left and right buffers have this size, so a callback is asked for at most chunk
    // samples.
    const int chunk = withSound && w.sound->frame_size > 0 ? w.sound->frame_size : 1024;
    std::vector<uint32_t> argb(settings.picture ? size_t(settings.width) * settings.height : 0);
    std::vector<float> left(static_cast<size_t>(chunk)), right(static_cast<size_t>(chunk));
    // Interleaved by time, pictures first at equal times.
    while (picture < pictures || (withSound && sample < samples)) {
        // At 25 frames a second and 44100 Hz with chunks of 1024, the order begins with picture 0,
        // sound from samples 0 and 1024, then picture 1: sample 2048 lies at 46 ms, after the
        // picture's 40 ms.
        const bool pictureNext =
            picture < pictures &&
            (!withSound || sample >= samples ||
             av_compare_ts(picture, w.video->time_base, sample, w.sound->time_base) <= 0);
        // Drops the previous buffers so that each round allocates new ones; the encoder may still
        // hold a reference to the old ones, which must not be painted over.
        av_frame_unref(w.frame);
        if (pictureNext) {
            w.frame->format = AV_PIX_FMT_YUV420P;
            w.frame->width = int(settings.width);
            w.frame->height = int(settings.height);
            if ((r = av_frame_get_buffer(w.frame, 0)) < 0) break;
            if (settings.picture) {
                settings.picture(picture, argb.data());
                ConvertPicture(argb, w.frame);
            } else {
                PaintPicture(w.frame, picture, int(settings.framesPerSecond));
            }
            // The time base is one frame, so the picture's index is its timestamp.
            w.frame->pts = picture++;
            if ((r = w.Encode(w.video, w.videoStream, w.frame)) < 0) break;
        } else {
            const int n = int(std::min<int64_t>(chunk, samples - sample));
            // Encoders without a short last frame get it padded with silence.
            const bool fixedFrames = !(w.sound->codec->capabilities &
                                       (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
            w.frame->format = w.sound->sample_fmt;
            w.frame->sample_rate = w.sound->sample_rate;
            // One second at 44100 Hz in chunks of 1024 leaves 68 samples for the last frame; an
            // encoder with fixed frames gets 1024, the last 956 of them zero.
            w.frame->nb_samples = fixedFrames ? chunk : n;
            av_channel_layout_copy(&w.frame->ch_layout, &w.sound->ch_layout);
            if ((r = av_frame_get_buffer(w.frame, 0)) < 0) break;
            const bool planar = w.sound->sample_fmt == AV_SAMPLE_FMT_FLTP;
            if (settings.sound) {
                settings.sound(sample, n, left.data(), right.data());
            } else {
                // The phase comes from the sample's position in the whole clip, so the tone
                // continues without a jump from one chunk to the next.
                for (int i = 0; i < n; ++i)
                    left[size_t(i)] = right[size_t(i)] =
                        float(0.5 * std::sin(2 * kPi * settings.toneHz * double(sample + i) / settings.sampleRate));
            }
            for (int i = 0; i < w.frame->nb_samples; ++i) {
                // This r is the right channel and hides the error code only inside the loop.
                const float l = i < n ? left[size_t(i)] : 0.0f, r = i < n ? right[size_t(i)] : 0.0f;
                if (planar) {
                    reinterpret_cast<float*>(w.frame->data[0])[i] = l;
                    reinterpret_cast<float*>(w.frame->data[1])[i] = r;
                } else {
                    reinterpret_cast<float*>(w.frame->data[0])[2 * i] = l;
                    reinterpret_cast<float*>(w.frame->data[0])[2 * i + 1] = r;
                }
            }
            w.frame->pts = sample;
            // Advances by the real samples, not the padded length, so the loop ends exactly at
            // samples.
            sample += n;
            if ((r = w.Encode(w.sound, w.soundStream, w.frame)) < 0) break;
        }
    }
    // Encoders may hold frames back, so both are flushed before the trailer closes the file. Each
    // step runs only if r shows no error, so the first failure is the one reported.
    if (r >= 0) r = w.Encode(w.video, w.videoStream, nullptr);
    if (r >= 0 && withSound) r = w.Encode(w.sound, w.soundStream, nullptr);
    if (r >= 0) r = av_write_trailer(w.out);
    if (r < 0) {
        why = "encoding failed: " + AvError(r);
        return false;
    }
    return true;
}

// Reads back the bits PaintPicture drew. The result is the frame number modulo 256, or -1 if any
// cell is neither clearly dark nor clearly bright.
int ReadClipFrameNumber(const VideoFrame& frame) {
    const uint32_t w = frame.width, h = frame.height;
    if (w < kCells * 4 || h < 8 || frame.bgra.size() < size_t(w) * h * 4) return -1;
    int number = 0;
    for (int cell = 0; cell < kCells; ++cell) {
        // The middle of the cell, away from its edges where the codec blurs.
        const uint32_t cx = uint32_t((2 * cell + 1) * w / (2 * kCells)), cy = h / 8;
        int sum = 0, count = 0;
        for (uint32_t y = cy - 2; y <= cy + 2; ++y)
            for (uint32_t x = cx - 2; x <= cx + 2; ++x) {
                const uint8_t* p = &frame.bgra[(size_t(y) * w + x) * 4];
                // Green counts twice; a grey pixel gives its own level. Averaging the 5x5 patch
                // evens out coding noise.
                sum += (p[0] + 2 * p[1] + p[2]) / 4;
                ++count;
            }
        const int luma = sum / count;
        // The 0 to 255 range is split into thirds: above 170 is a one, below 85 a zero, and
        // anything between rejects the whole frame rather than guess a bit.
        if (luma > 170) number |= 1 << (kCells - 1 - cell);
        else if (luma >= 85) return -1;
    }
    return number;
}

}  // namespace pv
