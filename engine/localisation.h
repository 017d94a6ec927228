// Localisation: languages are folders under "strings/", titled in "strings/languages.txt";
// each folder holds UTF-16 strings files whose entries become keys prefixed with the
// file's title ("/loading" in ui.txt is the key ui_loading).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace gravik {

using STRING_TABLE = std::map<std::string, std::wstring>;

struct LANGUAGE {
    std::string m_Folder;  // the language's identifier, for example "en"
    std::wstring m_Title;
    STRING_TABLE m_Strings;
    // Keys asked for that the table lacks, each shown as itself; logged once when first asked.
    STRING_TABLE m_Missing;
};

struct LANGUAGE_TITLE {
    std::string m_Folder;
    std::wstring m_Title;
};

// Adds the entries of a strings file (UTF-16 little-endian, ".txt") to the table; with
// the prefix flag every key is stored as "<file title>_<key>". False when nothing was read.
bool LoadStringsFile(const char* path, STRING_TABLE& table, bool prefix);

// Rebuilds the language list from "strings/" and selects the requested language again.
void LoadLanguages();
// Records the requested name and selects that language when it is loaded. On a change
// every GUI text with a key is resolved again and the language listeners are called.
void SetLanguage(const char* name);
// The text of a key in the current language; "" when no language is selected. A key the
// language lacks is logged once and shows as the key itself. The text belongs to the
// language and stays valid until the language list is rebuilt or cleared.
// Never use it as a printf format.
const wchar_t* GetString(const char* key);
// The text of a key in the current language; null, unlogged, where it has none.
const wchar_t* FindString(const std::string& key);
void GetLanguageList(std::vector<LANGUAGE_TITLE>& list);
// A truck class's name in the current language, the one name the truck goes
// by wherever it shows: the text of "trucks_<class>"; the fallback (the
// class's own title) where the strings lack it, or the key when that is empty.
std::wstring GetTruckName(const std::string& className, const std::wstring& fallback = {});

const std::string& GetRequestedLanguage();
// Null when no language is selected.
const LANGUAGE* GetCurrentLanguage();
// The device-destroyed path clears the current language, then the list; the requested
// name stays for the next LoadLanguages.
void ClearCurrentLanguage();
// Also clears the current language, which would otherwise point into the freed list.
void ClearLanguageList();

}  // namespace gravik
