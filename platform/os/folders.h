// Where the game's folders are: the per-user application-data folder and the
// process's working directory.
#pragma once

#include <string>

namespace pos {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share (the
// password database's home when $HOME is unset). Empty when neither is known.
std::string GetAppDataFolder();

// The working directory; empty when it cannot be read (any length is fine).
std::string GetCurrentDirectory();

// Creates the folder and any missing parents; an existing folder is no error.
bool CreateFolder(const std::string& path);

// Empty when this process may make files in the folder, else why not (a
// read-only file system, no permission, no such folder).
std::string FolderWriteError(const std::string& path);

}  // namespace pos
