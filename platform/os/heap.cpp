#include "platform/os/heap.h"

#include <malloc.h>

namespace pos {

void SetUpHeap() {
    // Left to itself the allocator raises the page-block bound to the largest
    // block freed so far; the driver's buffer stores and textures then came
    // from the heap, and the particles' store, made anew each frame, left
    // holes that grew the process by 2-4 MiB a minute of driving, past 450 MiB.
    mallopt(M_MMAP_THRESHOLD, int(kHeapPageBlock));
    // With that bound fixed the allocator keeps its smallest free top, 128 KiB:
    // the software rasteriser frees a scene's 64 KiB blocks one by one at its
    // end (about 12 MiB at 1280x720 with the river in view) and takes them
    // again for the next, and each block given back and taken again cost a
    // system call and a flush of every core's address cache, half of the
    // drawing thread's time there.
    mallopt(M_TRIM_THRESHOLD, int(kHeapKeptTop));
}

}  // namespace pos
