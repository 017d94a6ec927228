/*
 * Takes level files through a temporary folder: Save writes a level under "out/" and reads its
 * bytes back, Load puts bytes under the mounted "data/" and loads them from there. The two meet
 * only in the byte string, so a test can alter it in between. SetUp must have mounted "data"
 * before Load can find anything.
 */
#include "tests/terrain/level_file_fixture.h"

#include <filesystem>

#include "tests/support/stderr_capture.h"

namespace qmtest {

void LevelFileTest::SetUp() {
    TempVfsTest::SetUp();
    ASSERT_TRUE(MountFolder("data"));
    ASSERT_TRUE(UseWriteFolder("write"));
    // The model brands the small level and the generated ones name: a level
    // loads only with its brands' class files.
    for (const char* alias : {"crate", "tank", "ramp", "barn", "fence", "lamp_post"})
        WriteScrambled(std::string("data/classes/models/") + alias + ".xml",
                       R"(<ModelBrand><PhysicsModel><Model/><Body ModelFrame="box" Mass="0"/></PhysicsModel></ModelBrand>)");
}

std::string LevelFileTest::Save(gravik::QMG_FILE& qmg, gravik::TERRAIN_PARTITION& partition,
                                const std::string& name) {
    const std::string path = "levels/" + name + ".qmg";
    const std::string out = (dir.Path() / "out").string();
    std::filesystem::create_directories(out);
    if (!gravik::SaveQMGFile(path.c_str(), partition, qmg, out.c_str())) return "";
    return dir.Read("out/" + path);
}

bool LevelFileTest::Load(const std::string& bytes, gravik::QMG_FILE& qmg, gravik::TERRAIN_PARTITION& partition,
                         Lines* lines, const std::string& name) {
    const std::string path = "levels/" + name + ".qmg";
    dir.Write("data/" + path, bytes);
    LogCapture log;
    const bool ok = gravik::LoadQMGFile(qmg, partition, nullptr, path.c_str());
    // Filled whether or not the load worked, so a test can check what a failed load logged.
    if (lines) *lines = log.Lines();
    return ok;
}

}  // namespace qmtest
