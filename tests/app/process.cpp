#include "tests/app/process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qmtest {

Process::Process(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd,
                 const std::vector<std::string>& env, const std::filesystem::path& out, const std::filesystem::path& err) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& extra : env)
            if (extra.substr(0, extra.find('=')) == name) replaced = true;
        if (!replaced) environment.push_back(entry);
    }
    for (const std::string& extra : env)
        if (extra.find('=') != std::string::npos && extra.back() != '=') environment.push_back(extra);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    m_Pid = fork();
    if (m_Pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o >= 0) dup2(o, 1);
        if (e >= 0) dup2(e, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
}

Process::~Process() {
    if (m_Pid > 0 && !m_Reaped) {
        kill(m_Pid, SIGKILL);
        waitpid(m_Pid, nullptr, 0);
    }
}

bool Process::Wait(std::chrono::milliseconds timeout, int& exitCode) {
    exitCode = -1;
    if (m_Pid <= 0) return false;
    auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        pid_t r = waitpid(m_Pid, &status, WNOHANG);
        if (r == m_Pid) {
            m_Reaped = true;
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Process::Signal(int signal) {
    if (m_Pid > 0 && !m_Reaped) kill(m_Pid, signal);
}

bool Process::Running() {
    if (m_Pid <= 0 || m_Reaped) return false;
    int status = 0;
    if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
        m_Reaped = true;
        return false;
    }
    return true;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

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
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (m_Pid < 0) {
        close(fds[0]);
        return;
    }
    // Xvfb writes the display number it took, then a line feed.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (poll(&p, 1, 200) <= 0) continue;
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0) break;
        if (c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (!number.empty()) m_Display = std::atoi(number.c_str());
}

XServer::~XServer() {
    if (m_Pid > 0) {
        kill(m_Pid, SIGTERM);
        waitpid(m_Pid, nullptr, 0);
    }
}

bool XServer::TapKeys(const std::vector<unsigned long>& keysyms) {
    // libX11 and libXtst are loaded at run time: the suite needs no X headers.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11 || !xtst) return false;
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using KeysymToKeycode = unsigned char (*)(void*, unsigned long);
    using Flush = int (*)(void*);
    using FakeKey = int (*)(void*, unsigned int, int, unsigned long);
    auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
    auto toKeycode = reinterpret_cast<KeysymToKeycode>(dlsym(x11, "XKeysymToKeycode"));
    auto flush = reinterpret_cast<Flush>(dlsym(x11, "XFlush"));
    auto fake = reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent"));
    if (!open || !close || !toKeycode || !flush || !fake) return false;
    void* display = open(Display().c_str());
    if (!display) return false;
    std::vector<unsigned int> codes;
    for (unsigned long keysym : keysyms) codes.push_back(toKeycode(display, keysym));
    bool ok = true;
    for (unsigned int code : codes) ok = ok && code != 0 && fake(display, code, 1, 20);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) ok = ok && fake(display, *it, 0, 40);
    flush(display);
    close(display);
    return ok;
}

}  // namespace qmtest

namespace qmtest {

int XServer::ResizeTopWindows(unsigned int width, unsigned int height) {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    if (!x11) return 0;
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using DefaultRoot = unsigned long (*)(void*);
    using QueryTree = int (*)(void*, unsigned long, unsigned long*, unsigned long*, unsigned long**, unsigned int*);
    using Resize = int (*)(void*, unsigned long, unsigned int, unsigned int);
    using Free = int (*)(void*);
    using Flush = int (*)(void*);
    auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
    auto root = reinterpret_cast<DefaultRoot>(dlsym(x11, "XDefaultRootWindow"));
    auto query = reinterpret_cast<QueryTree>(dlsym(x11, "XQueryTree"));
    auto resize = reinterpret_cast<Resize>(dlsym(x11, "XResizeWindow"));
    auto xfree = reinterpret_cast<Free>(dlsym(x11, "XFree"));
    auto flush = reinterpret_cast<Flush>(dlsym(x11, "XFlush"));
    if (!open || !close || !root || !query || !resize || !xfree || !flush) return 0;
    void* display = open(Display().c_str());
    if (!display) return 0;
    unsigned long rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    int resized = 0;
    if (query(display, root(display), &rootReturn, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) resized += resize(display, children[i], width, height) ? 1 : 0;
        if (children) xfree(children);
    }
    flush(display);
    close(display);
    return resized;
}

}  // namespace qmtest
