// Files over the virtual file system: the data-file unscrambling and the helpers around PhysicsFS.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gravik {

// Process-wide; only the XML loader turns it off, for one load.
extern bool g_UnscrambleDataFiles;

// Undoes the data-file scrambling in place when g_UnscrambleDataFiles is on.
void UnscrambleDataBuffer(void* bytes, size_t length);

}  // namespace gravik
