// Fixtures the real data would hold scrambled are made here: in memory with the
// game's own scrambling, or on disk by the scramble tool the build makes.
#pragma once

#include <string>
#include <vector>

namespace qmtest {

// The bytes as a data file stores them.
std::string Scrambled(std::string plain);

// Path of a program the build makes (the tools sit in the build folder).
std::string ToolPath(const std::string& name);

// Runs the scramble tool with the arguments; returns its exit status.
int RunScrambleTool(const std::vector<std::string>& args);

}  // namespace qmtest
