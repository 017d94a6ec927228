// A run of the application object inside a temporary folder: "run/" is the
// working directory (with its "user/" seeds), "data/" stands for
// $XDG_DATA_HOME, so the write directory is "data/Quagmor".
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/gravik.h"
#include "engine/log.h"
#include "platform/app/app.h"
#include "tests/support/temp_dir.h"

namespace qmtest {

class AppEnv {
public:
    AppEnv() : m_OldCwd(std::filesystem::current_path()) {
        std::filesystem::create_directories(m_Dir.Path() / "run" / "user");
        std::filesystem::create_directories(m_Dir.Path() / "data");
        setenv("XDG_DATA_HOME", (m_Dir.Path() / "data").c_str(), 1);
        std::filesystem::current_path(m_Dir.Path() / "run");
        gravik::ResetLogState();
        // A missing configuration must not wait on a message box.
        char program[] = "test", option[] = "-noerrormsgboxes";
        char* argv[] = {program, option};
        papp::SetCommandLine(2, argv);
    }
    ~AppEnv() {
        m_App.reset();
        std::filesystem::current_path(m_OldCwd);
        gravik::ResetLogState();
    }

    static std::string ConfigText(const std::string& systemAttributes, const std::string& version = "20130402") {
        std::string v = version.empty() ? "" : " Version=\"" + version + "\"";
        return "<?xml version=\"1.0\"?>\n<Config" + v + ">\n\t<Quagmor>\n\t\t<System " + systemAttributes +
               " />\n\t</Quagmor>\n</Config>\n";
    }
    // Seeds are an hour old and stored copies new, so only a forced install replaces a stored copy.
    void Seed(const std::string& name, const std::string& bytes) {
        m_Dir.Write("run/user/" + name, bytes);
        std::filesystem::last_write_time(RunDir() / "user" / name,
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
    void Stored(const std::string& name, const std::string& bytes) { m_Dir.Write("data/Quagmor/" + name, bytes); }
    std::string ReadStored(const std::string& name) const { return m_Dir.Read("data/Quagmor/" + name); }
    bool StoredExists(const std::string& name) const { return std::filesystem::exists(WriteDir() / name); }
    std::filesystem::path WriteDir() const { return m_Dir.Path() / "data" / "Quagmor"; }
    std::filesystem::path RunDir() const { return m_Dir.Path() / "run"; }
    std::filesystem::path Root() const { return m_Dir.Path(); }

    gravik::GRAVIK& Start() {
        m_App = std::make_unique<gravik::GRAVIK>();
        return *m_App;
    }
    void Stop() { m_App.reset(); }
    gravik::GRAVIK* App() { return m_App.get(); }

private:
    TempDir m_Dir;
    std::filesystem::path m_OldCwd;
    std::unique_ptr<gravik::GRAVIK> m_App;
};

}  // namespace qmtest
