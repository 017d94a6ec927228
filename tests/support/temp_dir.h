// A fresh folder under the system's temporary directory, removed with its contents.
#pragma once

#include <filesystem>
#include <string>

namespace qmtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }
    std::string Str() const { return m_Path.string(); }
    // Writes a file below the folder, creating its parent folders.
    void Write(const std::string& relative, const std::string& bytes) const;
    std::string Read(const std::string& relative) const;

private:
    std::filesystem::path m_Path;
};

}  // namespace qmtest
