// The pad file of the end-to-end tests' software controller from any bytes:
// the hook plugs the pad in, follows every whole line of the file and pulls
// it out again. A log line per line it cannot follow, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "game/test_hooks.h"
#include "tests/fuzz/fuzz_vfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool set = [] {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("QUAGMOR_TEST_PAD", (qmfuzz::ScratchFolder() + "/pad.txt").c_str(), 1);
        return true;
    }();
    (void)set;
    qmfuzz::StoreFile("pad.txt", data, size);
    gravik::ServeTestHooks();
    gravik::ServeTestHooks();  // nothing new: nothing followed twice
    gravik::StopTestHooks();
    return 0;
}
