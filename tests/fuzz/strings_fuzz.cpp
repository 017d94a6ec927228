// String tables from any bytes: the input as the language list and as a
// strings file of the one language it may name, loaded, selected and looked
// up as the menus do. A log line or texts, never a crash.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/files.h"
#include "engine/localisation.h"
#include "tests/fuzz/fuzz_vfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmfuzz::ScratchFolder();
    gravik::g_UnscrambleDataFiles = false;  // the bytes as the reader sees them after unscrambling
    qmfuzz::StoreFile("strings/languages.txt", data, size);
    qmfuzz::StoreFile("strings/en/ui.txt", data, size);

    gravik::STRING_TABLE table;
    gravik::LoadStringsFile("strings/en/ui.txt", table, true);
    gravik::LoadLanguages();
    std::vector<gravik::LANGUAGE_TITLE> titles;
    gravik::GetLanguageList(titles);
    for (const gravik::LANGUAGE_TITLE& title : titles) {
        gravik::SetLanguage(title.m_Folder.c_str());
        for (const auto& entry : table) (void)gravik::GetString(entry.first.c_str());
    }
    gravik::SetLanguage("en");
    gravik::ClearLanguageList();
    return 0;
}
