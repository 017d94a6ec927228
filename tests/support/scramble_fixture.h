// Fixtures the real data would hold scrambled are made here: in memory with the
// game's own scrambling, or on disk by the scramble tool the build makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/device.h"

namespace qmtest {

// The bytes as a data file stores them.
std::string Scrambled(std::string plain);
// A scrambled 4 x 4 A8R8G8B8 DDS of the kind, every byte set to fill.
std::string ScrambledDds(pg::ResourceType type = pg::RTYPE_TEXTURE, uint8_t fill = 0);

// Path of a program the build makes (the tools sit in the build folder).
std::string ToolPath(const std::string& name);

// Runs a tool the build makes with the arguments; returns its exit status, -1
// when it did not run or did not exit.
int RunTool(const std::string& name, const std::vector<std::string>& args);
// Runs the scramble tool with the arguments; returns its exit status.
int RunScrambleTool(const std::vector<std::string>& args);

}  // namespace qmtest
