// A child process whose standard output comes back through a pipe, read a
// line at a time without blocking: the game's helpers report on it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pos {

class ChildProcess {
public:
    ChildProcess() = default;
    // A child still running is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs program with args (argv[0] is the program), the environment this
    // process has with the given "NAME=value" entries put over it. Its
    // standard error goes to errorFile, or where this process's goes when
    // that is empty. False when it cannot be started.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment, const std::string& errorFile = {});
    // The whole lines the child has written since the last call.
    std::vector<std::string> ReadLines();
    // Whether it still runs; once ended, its exit code (-1 for a signal).
    bool Running();
    int ExitCode() const { return m_ExitCode; }
    pid_t Pid() const { return m_Pid; }
    void Kill();

private:
    void Reap(int status);

    pid_t m_Pid = -1;
    int m_Out = -1;
    bool m_Reaped = false;
    int m_ExitCode = -1;
    std::string m_Partial;
};

// The cores this process may run on.
unsigned AvailableCores();
// The memory the system could hand out now without swapping, in bytes; 0 when unknown.
unsigned long long AvailableMemory();
// This program's own executable.
std::string OwnExecutable();
// Whether a process of that id is there (running, or ended and not yet
// reaped); one that exists but is not ours to signal counts too.
bool ProcessExists(long pid);

}  // namespace pos
