// "UserConfig.xml" as a player or another program may leave it: whatever parses is
// read into the progress without a crash, as is what a fresh file takes over
// from it, and the progress written back always makes a file that parses again
// with the same levels, trucks and addons.
#include <cstdint>
#include <cstdlib>
#include <pugixml.hpp>
#include <sstream>

#include "engine/log.h"
#include "game/user_progress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (gravik::DecideLogSwitch(nullptr), true);
    (void)quiet;
    pugi::xml_document doc;
    if (!doc.load_buffer(data, size)) return 0;
    // What a set-aside file hands to a fresh one reads as any file does.
    pugi::xml_document fresh;
    gravik::CarryOverUserConfig(doc, fresh);
    gravik::USER_PROGRESS carried;
    gravik::ReadUserProgress(gravik::GetUserConfigDefaultNode(fresh), carried);
    gravik::USER_PROGRESS progress;
    gravik::ReadUserProgress(gravik::GetUserConfigDefaultNode(doc), progress);

    pugi::xml_document out;
    gravik::WriteUserProgress(gravik::GetUserConfigDefaultNode(out), progress);
    std::ostringstream text;
    out.save(text, "\t");
    pugi::xml_document again;
    if (!again.load_string(text.str().c_str())) std::abort();
    gravik::USER_PROGRESS read;
    gravik::ReadUserProgress(gravik::GetUserConfigDefaultNode(again), read);
    if (read.m_Levels.size() != progress.m_Levels.size() || read.m_Trucks.size() != progress.m_Trucks.size())
        std::abort();
    for (size_t i = 0; i < read.m_Levels.size(); ++i)
        if (read.m_Levels[i].m_Name != progress.m_Levels[i].m_Name) std::abort();
    for (size_t i = 0; i < read.m_Trucks.size(); ++i)
        if (read.m_Trucks[i].m_Setup.m_Addons.size() != progress.m_Trucks[i].m_Setup.m_Addons.size()) std::abort();
    return 0;
}
