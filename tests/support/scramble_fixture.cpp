/*
 * Builds scrambled bytes and DDS images in memory, and runs built tools as child processes.
 * RunTool finds the program through ToolPath, where a non-empty QM_TOOLS_DIR wins over the
 * compiled-in folder, then waits for the child to end.
 */
#include "tests/support/scramble_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/scramble.h"
#include "platform/gfx/image.h"

namespace qmtest {

std::string Scrambled(std::string plain) {
    gravik::ScrambleBytes(reinterpret_cast<uint8_t*>(plain.data()), plain.size());
    return plain;
}

std::string ScrambledDds(pg::ResourceType type, uint8_t fill) {
    pg::Image img;
    img.type = type;
    img.format = pg::FMT_A8R8G8B8;
    img.width = img.height = 4;
    img.Allocate();
    for (std::vector<uint8_t>& level : img.data)
        for (uint8_t& b : level) b = fill;
    std::vector<uint8_t> dds;
    pg::WriteDds(img, &dds);
    return Scrambled(std::string(dds.begin(), dds.end()));
}

std::string ToolPath(const std::string& name) {
    const char* dir = std::getenv("QM_TOOLS_DIR");
    return std::string(dir && dir[0] ? dir : QM_BINARY_DIR) + "/" + name;
}

int RunScrambleTool(const std::vector<std::string>& args) { return RunTool("scramble", args); }

int RunTool(const std::string& name, const std::vector<std::string>& args) {
    std::string tool = ToolPath(name);
    std::vector<char*> argv;
    argv.push_back(tool.data());
    // execv takes non-const strings, so argv points into these copies; they must stay alive and
    // unchanged until the fork.
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(tool.c_str(), argv.data());
        // Reached only when execv fails: the caller then sees 127. _exit keeps the child from
        // running the test process's exit handlers.
        _exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace qmtest
