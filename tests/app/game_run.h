// The real game under a private X server, in a run folder of its own with
// the build's seeds and a data folder for $XDG_DATA_HOME.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/process.h"
#include "tests/support/temp_dir.h"

namespace qmtest {

namespace fs = std::filesystem;

class GameRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_X.Running()) << "Xvfb did not start";
        fs::create_directories(Run() / "user");
        fs::copy_file(fs::path(QM_RUN_DIR) / "user" / "Config.xml", Run() / "user" / "Config.xml");
        fs::create_directories(m_Dir.Path() / "data");
    }
    fs::path Run() const { return m_Dir.Path() / "run"; }
    fs::path WriteDir() const { return m_Dir.Path() / "data" / "Quagmor"; }
    std::string Log() const { return ReadFile(WriteDir() / "Log.txt"); }
    std::unique_ptr<Process> Launch(const std::string& name, std::vector<std::string> args,
                                    const std::vector<std::string>& extraEnv = {}) {
        args.push_back("-noerrormsgboxes");
        std::vector<std::string> env{"DISPLAY=" + m_X.Display(), "SDL_VIDEODRIVER=x11",
                                     "XDG_DATA_HOME=" + (m_Dir.Path() / "data").string()};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return std::make_unique<Process>(QM_BINARY_DIR "/quagmor", args, Run(), env, m_Dir.Path() / (name + ".out"),
                                         m_Dir.Path() / (name + ".err"));
    }
    // The build's data: the effects, the demo data and the hand-written media.
    // Runs that look at the scene leave the intro out: the demo data then comes
    // from the build's stage folder, mounted as a folder under the archive's name.
    enum class Intro { Skip, Play };
    void CopyRunData(Intro intro = Intro::Skip) {
        fs::copy_file(fs::path(QM_RUN_DIR) / "Shaders.zip", Run() / "Shaders.zip");
        if (intro == Intro::Play) {
            fs::copy_file(fs::path(QM_RUN_DIR) / "Media.zip", Run() / "Media.zip");
        } else {
            fs::create_directories(Run() / "Media.zip");
            for (const auto& e : fs::directory_iterator(fs::path(QM_BINARY_DIR) / "demo-stage"))
                if (e.path().filename() != "videos")
                    fs::copy(e.path(), Run() / "Media.zip" / e.path().filename(), fs::copy_options::recursive);
        }
        fs::copy(fs::path(QM_RUN_DIR) / "Media", Run() / "Media", fs::copy_options::recursive);
    }
    std::string Err(const std::string& name) const { return ReadFile(m_Dir.Path() / (name + ".err")); }
    // The screenshots the game saved, oldest name first.
    std::vector<fs::path> SavedShots() const {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(WriteDir() / "Shots", ec))
            if (e.path().extension() == ".png") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    bool Started() const { return Log().find("Info,System| D3D9Device reset (") != std::string::npos; }

    qmtest::XServer m_X;
    qmtest::TempDir m_Dir;
};

}  // namespace qmtest
