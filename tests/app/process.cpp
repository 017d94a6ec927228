/*
 * Starts programs as child processes with their own environment, working directory and output
 * files, and drives a private Xvfb server by faked keys, pointer moves and clicks. A child is
 * forked in the constructor and reaped once, by whichever of Running, Wait or the destructor sees
 * it end; the exit code is kept from then on. The X methods share one table of library functions
 * loaded at run time, and each opens its own short connection to the display number the server
 * reported, so nothing but the server's state carries over between calls.
 */
#include "tests/app/process.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <type_traits>
#include <sstream>

extern char** environ;

namespace qmtest {

Process::Process(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd,
                 const std::vector<std::string>& env, const std::filesystem::path& out, const std::filesystem::path& err) {
    std::vector<std::string> environment;
    // An entry in env displaces the inherited variable of the same name, so the child never sees
    // two values for one name.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& extra : env)
            if (extra.substr(0, extra.find('=')) == name) replaced = true;
        if (!replaced) environment.push_back(entry);
    }
    // An entry with nothing after its '=' unsets the variable: with "FOO=" the inherited FOO was
    // dropped above and nothing is added here. The find comes first so that back() is not called
    // on an empty string.
    for (const std::string& extra : env)
        if (extra.find('=') != std::string::npos && extra.back() != '=') environment.push_back(extra);
    // The game under test rasterises on its drawing thread, as every test
    // context does, whatever count the machine exports: the driver's own
    // threads race with it (see the README). Only the caller chooses otherwise.
    const std::string threads = "LP_NUM_THREADS=";
    // A caller who passes the name with an empty value also counts as choosing, and the child then
    // runs with the variable unset.
    if (std::none_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(threads, 0) == 0; })) {
        std::erase_if(environment, [&](const std::string& e) { return e.rfind(threads, 0) == 0; });
        environment.push_back(threads + "0");
    }

    // These arrays point into program, args and environment without copying, so those strings must
    // stay unchanged until execve. They are built before the fork, which leaves the child little
    // more than system calls to make.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    m_Pid = fork();
    if (m_Pid == 0) {
        // The output files are opened before chdir, so relative paths for them resolve against the
        // parent's directory. A relative program path is looked up after it, from cwd.
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o >= 0) dup2(o, 1);
        if (e >= 0) dup2(e, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached when execve fails. As no exception can cross into the parent, a failed start
        // shows up there as exit code 127, or 126 for a bad working directory.
        _exit(127);
    }
}

// A child still running is killed outright, so a test that returns early leaves no game behind;
// waitpid then clears the zombie.
Process::~Process() {
    if (m_Pid > 0 && !m_Reaped) {
        kill(m_Pid, SIGKILL);
        waitpid(m_Pid, nullptr, 0);
    }
}

// Blocks until the child ends. Repeated calls, or one after Running has seen the end, return the
// stored code without touching the pid.
int Process::Wait() {
    if (m_Pid <= 0 || m_Reaped) return m_ExitCode;
    int status = 0;
    pid_t r;
    do {
        // A signal handled by the test process can interrupt waitpid, which says nothing about the
        // child, so the call is repeated.
        r = waitpid(m_Pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    Reaped(r == m_Pid, status);
    return m_ExitCode;
}

// A child ended by a signal has no exit status and gets -1, so a game stopped by SIGKILL cannot
// pass for one that returned 0.
void Process::Reaped(bool got, int status) {
    m_Reaped = true;
    m_ExitCode = got && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Process::Signal(int signal) {
    // Once reaped, the pid may be given to an unrelated process, hence the check before kill.
    if (m_Pid > 0 && !m_Reaped) kill(m_Pid, signal);
}

bool Process::Running() {
    if (m_Pid <= 0 || m_Reaped) return false;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child lives. When it has ended, this call consumes
    // its status, so the code must be stored here for a later Wait.
    if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
        Reaped(true, status);
        return false;
    }
    return true;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

XServer::XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    m_Pid = fork();
    if (m_Pid == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        // The write end stays open across execlp, so Xvfb can be told its number as the descriptor
        // to report on.
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must drop its copy of the write end, or the read below would never see end of
    // file if the server dies.
    close(fds[1]);
    if (m_Pid < 0) {
        close(fds[0]);
        return;
    }
    // Xvfb writes the display number it took, then a line feed; a server that
    // ends first closes the pipe.
    std::string number;
    for (char c; read(fds[0], &c, 1) == 1 && c != '\n';) number += c;
    close(fds[0]);
    // With no number read, m_Display keeps its initial value.
    if (!number.empty()) m_Display = std::atoi(number.c_str());
}

XServer::~XServer() {
    if (m_Pid > 0) {
        // SIGTERM rather than SIGKILL lets the server remove its lock file and socket.
        kill(m_Pid, SIGTERM);
        waitpid(m_Pid, nullptr, 0);
    }
}

namespace {

// libX11 and libXtst, loaded at run time: the suite needs no X headers.
struct XCalls {
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using KeysymToKeycode = unsigned char (*)(void*, unsigned long);
    using Sync = int (*)(void*, int);
    using DefaultRoot = unsigned long (*)(void*);
    using QueryTree = int (*)(void*, unsigned long, unsigned long*, unsigned long*, unsigned long**, unsigned int*);
    using Geometry = int (*)(void*, unsigned long, unsigned long*, int*, int*, unsigned int*, unsigned int*,
                             unsigned int*, unsigned int*);
    using Free = int (*)(void*);
    using Resize = int (*)(void*, unsigned long, unsigned int, unsigned int);
    using FakeKey = int (*)(void*, unsigned int, int, unsigned long);
    using FakeButton = int (*)(void*, unsigned int, int, unsigned long);
    using FakeMotion = int (*)(void*, int, int, int, unsigned long);
    using Warp = int (*)(void*, unsigned long, unsigned long, int, int, unsigned int, unsigned int, int, int);
    OpenDisplay open = nullptr;
    CloseDisplay close = nullptr;
    KeysymToKeycode toKeycode = nullptr;
    Sync sync = nullptr;
    DefaultRoot root = nullptr;
    QueryTree query = nullptr;
    Geometry geometry = nullptr;
    Free xfree = nullptr;
    Resize resize = nullptr;
    FakeKey fakeKey = nullptr;
    FakeButton fakeButton = nullptr;
    FakeMotion fakeMotion = nullptr;
    Warp warp = nullptr;
    bool ok = false;
};

// The libraries are loaded on the first call and stay loaded. Callers must check ok before using a
// pointer, since one missing library or symbol leaves it false.
const XCalls& X() {
    static const XCalls calls = [] {
        XCalls c;
        void* x11 = dlopen("libX11.so.6", RTLD_NOW);
        void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (!x11 || !xtst) return c;
        auto load = [](auto& call, void* library, const char* name) {
            call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(library, name));
            return call != nullptr;
        };
        c.ok = load(c.open, x11, "XOpenDisplay") && load(c.close, x11, "XCloseDisplay") &&
               load(c.toKeycode, x11, "XKeysymToKeycode") && load(c.sync, x11, "XSync") &&
               load(c.root, x11, "XDefaultRootWindow") && load(c.query, x11, "XQueryTree") &&
               load(c.geometry, x11, "XGetGeometry") && load(c.xfree, x11, "XFree") &&
               load(c.resize, x11, "XResizeWindow") && load(c.fakeKey, xtst, "XTestFakeKeyEvent") &&
               load(c.fakeButton, xtst, "XTestFakeButtonEvent") && load(c.fakeMotion, xtst, "XTestFakeMotionEvent") &&
               load(c.warp, x11, "XWarpPointer");
        return c;
    }();
    return calls;
}

}  // namespace

// Keys go down in the order given and up in reverse, as a chord: {Alt, F1} sends Alt down, F1
// down, F1 up, Alt up. The delays are in milliseconds. Keycode 0 means the keyboard has no such
// key and makes the tap fail.
bool XServer::TapKeys(const std::vector<unsigned long>& keysyms) {
    const XCalls& x = X();
    if (!x.ok) return false;
    void* display = x.open(Display().c_str());
    if (!display) return false;
    std::vector<unsigned int> codes;
    for (unsigned long keysym : keysyms) codes.push_back(x.toKeycode(display, keysym));
    bool ok = true;
    for (unsigned int code : codes) ok = ok && code != 0 && x.fakeKey(display, code, 1, 20);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) ok = ok && x.fakeKey(display, *it, 0, 40);
    // Waits until the server has processed the requests, so they have taken effect there when the
    // method returns.
    x.sync(display, 0);
    x.close(display);
    return ok;
}

int XServer::ResizeTopWindows(unsigned int width, unsigned int height) {
    const XCalls& x = X();
    if (!x.ok) return 0;
    void* display = x.open(Display().c_str());
    if (!display) return 0;
    unsigned long rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    int resized = 0;
    if (x.query(display, x.root(display), &rootReturn, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) resized += x.resize(display, children[i], width, height) ? 1 : 0;
        if (children) x.xfree(children);
    }
    x.sync(display, 0);
    x.close(display);
    return resized;
}

// The pressed state lives in the server and outlasts this connection, so a key set down stays down
// until a call with down false.
bool XServer::SetKey(unsigned long keysym, bool down) {
    const XCalls& x = X();
    if (!x.ok) return false;
    void* display = x.open(Display().c_str());
    if (!display) return false;
    const unsigned int code = x.toKeycode(display, keysym);
    const bool ok = code != 0 && x.fakeKey(display, code, down ? 1 : 0, 0);
    x.sync(display, 0);
    x.close(display);
    return ok;
}

namespace {

// The client area's top-left corner of the largest top-level window on the screen.
bool LargestWindowOrigin(const XCalls& xc, void* display, int& left, int& top) {
    unsigned long rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0, largest = 0;
    if (xc.query(display, xc.root(display), &rootReturn, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            unsigned long r = 0;
            int wx = 0, wy = 0;
            unsigned int w = 0, h = 0, border = 0, depth = 0;
            // The strict comparison keeps the earlier window when two have the same area.
            if (xc.geometry(display, children[i], &r, &wx, &wy, &w, &h, &border, &depth) && w * h > largest) {
                largest = w * h;
                // X gives the outer corner of the border, so its width is added: a window at 10
                // with a border of 2 has its client area at 12.
                left = wx + int(border);
                top = wy + int(border);
            }
        }
        if (children) xc.xfree(children);
    }
    return largest > 0;
}

}  // namespace

bool XServer::Pointer(int x, int y, int button, unsigned long delay) {
    const XCalls& xc = X();
    if (!xc.ok) return false;
    void* display = xc.open(Display().c_str());
    if (!display) return false;
    int left = 0, top = 0;
    // x and y count from the window's client corner; the root position is their sum. Screen -1
    // means the one the pointer is on.
    bool ok = LargestWindowOrigin(xc, display, left, top) && xc.fakeMotion(display, -1, left + x, top + y, 0);
    if (button != kMoveOnly) ok = ok && xc.fakeButton(display, 1, button == kPress ? 1 : 0, delay);
    xc.sync(display, 0);
    xc.close(display);
    return ok;
}

bool XServer::WarpTo(int x, int y) {
    const XCalls& xc = X();
    if (!xc.ok) return false;
    void* display = xc.open(Display().c_str());
    if (!display) return false;
    int left = 0, top = 0;
    // With no source window and the root as destination, the warp goes to an absolute position.
    const bool ok = LargestWindowOrigin(xc, display, left, top) &&
                    xc.warp(display, 0, xc.root(display), 0, 0, 0, 0, left + x, top + y);
    xc.sync(display, 0);
    xc.close(display);
    return ok;
}

// The release is skipped if the press failed. Each half finds the window anew, so one that moves
// in between is followed.
bool XServer::Click(int x, int y) { return Pointer(x, y, kPress, 40) && Pointer(x, y, kRelease, 40); }

bool XServer::CursorShows() {
    // The XFixes cursor image as the library lays it out.
    struct CURSOR_IMAGE {
        short x, y;
        unsigned short width, height, xhot, yhot;
        unsigned long serial;
        unsigned long* pixels;  // ARGB, one a long
        unsigned long atom;
        const char* name;
    };
    using GetCursorImage = CURSOR_IMAGE* (*)(void*);
    // Loaded apart from the shared table, so a missing libXfixes makes just this method return
    // false.
    static const GetCursorImage get = [] {
        void* xfixes = dlopen("libXfixes.so.3", RTLD_NOW);
        return xfixes ? reinterpret_cast<GetCursorImage>(dlsym(xfixes, "XFixesGetCursorImage")) : nullptr;
    }();
    const XCalls& xc = X();
    if (!xc.ok || !get) return false;
    void* display = xc.open(Display().c_str());
    if (!display) return false;
    bool ink = false;
    if (CURSOR_IMAGE* image = get(display)) {
        // The top byte is alpha, so one pixel that is not fully transparent is enough: 0xFF000000
        // gives 255 and counts, 0x00FFFFFF gives 0.
        for (size_t i = 0; i < size_t(image->width) * image->height && !ink; ++i) ink = (image->pixels[i] >> 24) != 0;
        xc.xfree(image);
    }
    xc.close(display);
    return ink;
}

}  // namespace qmtest
