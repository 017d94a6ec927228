// The video reader over any bytes: opening a file, then playing a few of its
// pictures against a clock that jumps ahead.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/vfs/vfs.h"
#include "platform/video/video.h"

namespace {

// Runs its setup once per process, since the static is filled on the first call. The process id in
// the name keeps fuzzers running side by side from overwriting each other's clip.
const std::string& Folder() {
    static const std::string folder = [] {
        std::string f = (std::filesystem::temp_directory_path() / ("qm-video-fuzz-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(f);
        vfs::Init();
        vfs::Mount(f.c_str(), nullptr, true);
        return f;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        // The inner scope closes the stream, so the whole input is flushed to disk before Open
        // reads it.
        std::ofstream out(Folder() + "/clip.wmv", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    double now = 0.0;
    pv::OpenOptions options;
    // The clock reads now by reference, so now is declared before the stream and outlives it.
    options.clock = [&now] { return now; };
    options.queueFrames = 2;
    std::unique_ptr<pv::VideoStream> stream = pv::VideoStream::Open("clip.wmv", options, nullptr);
    if (!stream) return 0;
    stream->Start();
    pv::VideoFrame frame;
    for (int step = 0; step < 20; ++step) {
        // Twenty steps of 0.1 s bound the run to 2 s of clock, however long the clip claims to be.
        now += 0.1;
        stream->Update();
        stream->TakeDueFrame(&frame);
        if (stream->TakeEvent() != pv::StreamEvent::None) break;
    }
    return 0;
}
