/*
 * Starts a program with its standard output on a pipe and polls it without blocking. Start leaves
 * a process id and the pipe's read end in the object; ReadLines drains that pipe into a buffer of
 * unfinished text, while Running and Kill collect the exit status through Reap. The id stays set
 * after the child ends, so the reaped flag is what keeps later calls from signalling a number the
 * system may have reused. Lines can still be read once Running turns false, until Kill or another
 * Start closes the pipe.
 */
#include "platform/os/child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace pos {

namespace {

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment, const std::string& errorFile) {
    Kill();
    m_Partial.clear();
    m_Reaped = false;
    m_ExitCode = -1;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // An inherited entry gives way to an override of the same name, so the child does not see
        // both: with A=1 inherited and A=2 given, only A=2 is passed on.
        for (const std::string& over : environment) replaced = replaced || NameOf(over) == NameOf(entry);
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe's write end becomes the child's standard output; dup2 clears
    // its close-on-exec there.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (!errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own copy of the write end, or read would not report end of file
    // after the child exits.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return false;
    }
    // Only the read end stops blocking; the child's writes still wait when the pipe is full, so
    // its output has to be drained regularly.
    fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
    m_Pid = pid;
    m_Out = pipeFds[0];
    return true;
}

std::vector<std::string> ChildProcess::ReadLines() {
    std::vector<std::string> lines;
    if (m_Out < 0) return lines;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(m_Out, buffer, sizeof(buffer));
        if (n > 0) {
            m_Partial.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The child closed its end: what it left without a newline is a line too.
        if (n == 0) {
            close(m_Out);
            m_Out = -1;
            if (!m_Partial.empty()) m_Partial += '\n';
        }
        // Reached at end of file or when the pipe is empty for now; an unfinished line then stays
        // in m_Partial for the next call.
        break;
    }
    for (size_t end; (end = m_Partial.find('\n')) != std::string::npos;) {
        lines.push_back(m_Partial.substr(0, end));
        m_Partial.erase(0, end + 1);
    }
    return lines;
}

void ChildProcess::Reap(int status) {
    m_Reaped = true;
    m_ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::Running() {
    if (m_Pid <= 0 || m_Reaped) return false;
    int status = 0;
    pid_t r;
    do {
        // With WNOHANG the result is 0 while the child runs, which leaves m_Reaped false.
        r = waitpid(m_Pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == m_Pid) Reap(status);
    else if (r < 0) m_Reaped = true;  // not ours to wait for any more
    return !m_Reaped;
}

void ChildProcess::Kill() {
    if (m_Pid > 0 && !m_Reaped) {
        kill(m_Pid, SIGKILL);
        int status = 0;
        pid_t r;
        do {
            // This wait blocks, but SIGKILL cannot be caught or ignored; without it the child
            // would remain as a zombie.
            r = waitpid(m_Pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        if (r == m_Pid) Reap(status);
        m_Reaped = true;
    }
    if (m_Out >= 0) {
        close(m_Out);
        m_Out = -1;
    }
}

unsigned AvailableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned long long AvailableMemory() {
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    unsigned long long kib = 0;
    char line[256];
    while (std::fgets(line, sizeof(line), f))
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) break;
    std::fclose(f);
    return kib * 1024ull;
}

std::string OwnExecutable() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

bool ProcessExists(long pid) {
    // Zero and negative ids address process groups in kill, and an id too wide for pid_t would be
    // cut down to a different one.
    if (pid <= 0 || pid != long(pid_t(pid))) return false;
    // Signal 0 delivers nothing and only checks the id.
    return kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace pos
