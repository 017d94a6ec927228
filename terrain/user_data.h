// The player's ruts and mud of a level: "Data_Default/<level>.qmud" in the
// write directory, seeded from "user/Data_Default/".
#pragma once

namespace gravik {

class MUDPOOL;

// True also when there is no file. A level name that could leave the
// folder ("/", "\", "..", ":") is refused.
bool LoadTerrainUserData(const char* levelName, MUDPOOL* pool);
bool SaveTerrainUserData(const char* levelName, MUDPOOL* pool);

}  // namespace gravik
