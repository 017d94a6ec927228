// The "Controls" of "UserConfig.xml" as a player may edit them: whatever parses
// is read without a crash, the pad port stays a port 0 to 3, and the keys saved
// read back the same.
#include <cstdint>
#include <cstdlib>
#include <pugixml.hpp>
#include <sstream>

#include "engine/log.h"
#include "game/user_progress.h"
#include "input/input_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (gravik::DecideLogSwitch(nullptr), true);
    (void)quiet;
    static gravik::GAME_INPUT_MANAGER input;
    pugi::xml_document doc;
    if (!doc.load_buffer(data, size)) return 0;
    input.SetDefaultBindings();
    input.LoadControls(gravik::GetUserConfigDefaultNode(doc));
    if (input.GetGamepadPort() < 0 || input.GetGamepadPort() > 3) std::abort();

    pugi::xml_document out;
    input.SaveControls(gravik::GetUserConfigDefaultNode(out));
    std::ostringstream text;
    out.save(text, "\t");
    auto keys = input.GetKeyTable();
    int port = input.GetGamepadPort();
    pugi::xml_document again;
    if (!again.load_string(text.str().c_str())) std::abort();
    input.SetDefaultBindings();
    input.LoadControls(gravik::GetUserConfigDefaultNode(again));
    if (input.GetGamepadPort() != port) std::abort();
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i].first != input.GetKeyTable()[i].first || keys[i].second != input.GetKeyTable()[i].second) std::abort();
    return 0;
}
