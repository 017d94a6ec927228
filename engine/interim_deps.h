// INTERIM: minimal stand-ins for the file and folder helpers another branch
// is building (InstallUserFile, the app-data folder). The application object
// uses them until those land; then this file goes.
#pragma once

#include <string>

namespace gravik::interim {

void InstallUserFile(const char* fileName, bool force);
std::string AppDataFolder();

}  // namespace gravik::interim
