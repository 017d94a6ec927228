// FFmpeg's error codes as text, for the reader's and the clip writer's messages.
#pragma once

#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace pv {

inline std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

}  // namespace pv
