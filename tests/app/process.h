// Child processes and a private X server for the end-to-end tests.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qmtest {

class Process {
public:
    // Starts program with args in folder cwd, with extra environment entries
    // ("NAME=value"; "NAME=" drops one); standard output and error go to the
    // given files. Mesa's llvmpipe draws on the program's own thread whatever
    // this process's environment says, unless the entries set LP_NUM_THREADS.
    Process(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd,
            const std::vector<std::string>& env, const std::filesystem::path& out, const std::filesystem::path& err);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return m_Pid > 0; }
    // Waits for the end, however long it takes (ctest's timeout bounds the
    // test): the exit code, -1 for a signal or a program that never started.
    int Wait();
    void Signal(int signal);
    bool Running();

private:
    // Keeps the exit code of the ended process: Running may be the one that learns it.
    void Reaped(bool got, int status);

    pid_t m_Pid = -1;
    bool m_Reaped = false;
    int m_ExitCode = -1;
};

// An Xvfb server on a free display, for as long as the object lives.
class XServer {
public:
    XServer();
    ~XServer();
    bool Running() const { return m_Display >= 0; }
    std::string Display() const { return ":" + std::to_string(m_Display); }
    // The key and pointer calls return once the server has handed their
    // events to the window that has the keyboard or pointer.
    // Presses and releases a key (an X keysym) through the XTEST extension.
    bool TapKey(unsigned long keysym) { return TapKeys({keysym}); }
    // Presses the keys in order, then releases them in reverse (a chord such as Alt+Enter).
    bool TapKeys(const std::vector<unsigned long>& keysyms);
    // Presses (down) or releases a key (an X keysym) and leaves it so.
    bool SetKey(unsigned long keysym, bool down);
    // Moves the pointer to (x, y) of the largest top-level window and clicks
    // the left button there.
    bool Click(int x, int y);
    // The pointer to (x, y) of that window with the left button pressed
    // there, only moved (the button as it was), or released there at once,
    // as a quick hand lets go where it moved: a drag.
    bool PressAt(int x, int y) { return Pointer(x, y, kPress, 40); }
    bool MoveTo(int x, int y) { return Pointer(x, y, kMoveOnly, 0); }
    bool ReleaseAt(int x, int y) { return Pointer(x, y, kRelease, 0); }
    // Moves the pointer there as pointer tools and remote desktops do, by
    // warping it: the window sees the motion, but no input device moved.
    bool WarpTo(int x, int y);
    // Whether the pointer shows as anything: a cursor image with any pixel
    // not fully see-through where it stands (XFixes); false also when the
    // server cannot tell.
    bool CursorShows();
    // Resizes every top-level window, as a window manager would; the number resized.
    int ResizeTopWindows(unsigned int width, unsigned int height);

private:
    enum { kMoveOnly, kPress, kRelease };
    // The button's event comes delay milliseconds after the move.
    bool Pointer(int x, int y, int button, unsigned long delay);

    pid_t m_Pid = -1;
    int m_Display = -1;
};

std::string ReadFile(const std::filesystem::path& path);

}  // namespace qmtest
