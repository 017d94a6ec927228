/*
 * Turns strings files into key tables, one per language, and answers text lookups from the
 * selected one. LoadLanguages reads the titles, fills a LANGUAGE for each usable folder by running
 * its files through LoadStringsFile and ParseStrings, then hands the name requested earlier to
 * SetLanguage. The list, the pointer into it and the requested name are shared without a lock
 * here, so callers must keep lookups and reloads from overlapping. Until a language is selected,
 * lookups give an empty text or null.
 */
#include "engine/localisation.h"

#include <cstring>
#include <memory>
#include <strings.h>

#include "engine/files.h"
#include "engine/log.h"
#include "engine/strings.h"
#include "engine/utils.h"
#include "engine/xml_file.h"
#include "gui/gui_text.h"
#include "platform/vfs/vfs.h"

namespace gravik {

namespace {

// Held by pointer so that a LANGUAGE keeps its address when the vector grows; g_CurrentLanguage
// points at one of them.
std::vector<std::unique_ptr<LANGUAGE>> g_Languages;
LANGUAGE* g_CurrentLanguage = nullptr;
std::string g_RequestedLanguage;

bool IsBlank(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }

// UTF-16 units to a wide string; unpaired surrogates become U+FFFD.
std::wstring Decode(const std::u16string& units, size_t begin, size_t end) {
    std::wstring out;
    out.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
        char16_t c = units[i];
        // A high and a low surrogate join into one character: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600. The bound on i + 1 keeps a pair from reaching past end.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < end && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            out += static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out += static_cast<wchar_t>(0xFFFD);
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}

// The text between two positions without leading and trailing blanks.
std::wstring DecodeTrimmed(const std::u16string& units, size_t begin, size_t end) {
    while (begin < end && IsBlank(units[begin])) ++begin;
    while (end > begin && IsBlank(units[end - 1])) --end;
    return Decode(units, begin, end);
}

// The first text of a key wins. An empty text is not stored, so its key later counts as missing.
void AddString(STRING_TABLE& table, const std::string& key, std::wstring text) {
    if (text.empty()) return;
    if (table.count(key)) {
        Log("System| Duplicated string '%s'", key.c_str());
        return;
    }
    table.emplace(key, std::move(text));
}

void ParseStrings(const std::u16string& units, STRING_TABLE& table, const std::string& keyPrefix,
                  const std::string& bareKey) {
    const size_t n = units.size();
    // An entry starts with "/" at the start of the file (the second character, after a
    // byte-order mark) or right after a line break.
    auto isEntryStart = [&](size_t k) {
        // A slash inside a line stays part of the text. Testing k < 2 first also keeps units[k -
        // 1] from reading before the start.
        return units[k] == u'/' && (k < 2 || units[k - 1] == u'\n' || units[k - 1] == u'\r');
    };
    auto nextEntry = [&](size_t from) {
        while (from < n && !isEntryStart(from)) ++from;
        return from;
    };
    size_t start = (n > 0 && units[0] == 0xFEFF) ? 1 : 0;
    size_t entry = nextEntry(start);
    // Text ahead of the first entry goes under the bare key: in ui.txt loaded with the prefix
    // flag, that key is "ui".
    AddString(table, bareKey, DecodeTrimmed(units, start, entry));
    while (entry < n) {
        size_t keyBegin = entry + 1, keyEnd = keyBegin;
        while (keyEnd < n && !IsBlank(units[keyEnd])) ++keyEnd;
        std::string key = keyPrefix + WCharToString(Decode(units, keyBegin, keyEnd).c_str());
        // Steps over the one blank that ended the key. If that was a line break with "/" right
        // after it, the next entry starts here and this one has an empty text. Stopping at n keeps
        // the range valid when the key ends the file.
        size_t textBegin = keyEnd < n ? keyEnd + 1 : n;
        size_t next = nextEntry(textBegin);
        AddString(table, key, DecodeTrimmed(units, textBegin, next));
        entry = next;
    }
}

bool IsVirtualFolder(const std::string& path) {
    return vfs::IsDirectory(path.c_str());
}

}  // namespace

bool LoadStringsFile(const char* path, STRING_TABLE& table, bool prefix) {
    if (!path) path = "";
    const char* extension = std::strrchr(path, '.');
    if (!extension || strcasecmp(extension, ".txt") != 0) {
        Log("System| Unrecognized strings file extension '%s'", extension ? extension : "");
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!ReadVirtualFile(path, bytes, "String")) return false;
    UnscrambleDataBuffer(bytes.data(), bytes.size());
    if (bytes.size() % 2 != 0)
        Log("System| Incorrect file length %d, must be divisible by 2", static_cast<int>(bytes.size()));

    // The halved size drops an odd last byte, so 2 * i + 1 stays within the buffer.
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));

    std::string title = GetFileTitle(path);
    if (prefix) ParseStrings(units, table, title + "_", title);
    else ParseStrings(units, table, std::string(), std::string());
    return true;
}

void LoadLanguages() {
    STRING_TABLE titles;
    LoadStringsFile("strings/languages.txt", titles, false);
    ClearCurrentLanguage();
    ClearLanguageList();
    for (const auto& [folder, title] : titles) {
        bool duplicated = false;
        // The table is sorted by folder, so of two folders with the same title the one that sorts
        // first is kept.
        for (const auto& language : g_Languages) duplicated = duplicated || language->m_Title == title;
        if (duplicated) {
            Log("System| Cant load language '%s' : duplicated title", WCharToString(title.c_str()).c_str());
            continue;
        }
        std::string path = "strings/" + folder;
        if (!IsVirtualFolder(path)) {
            Log("System| Cant load language '%s' : no folder '%s'", WCharToString(title.c_str()).c_str(),
                path.c_str());
            continue;
        }
        auto language = std::make_unique<LANGUAGE>();
        language->m_Folder = folder;
        language->m_Title = title;
        std::vector<std::pair<std::string, std::string>> files;
        ListFiles(files, path + "/");
        for (const auto& file : files) LoadStringsFile(file.second.c_str(), language->m_Strings, true);
        g_Languages.push_back(std::move(language));
    }
    // A copy, because SetLanguage assigns g_RequestedLanguage and would otherwise read from the
    // very string it is writing. With the current language cleared above, the call counts as a
    // change even for the same name, so texts are resolved against the new tables.
    std::string requested = g_RequestedLanguage;
    SetLanguage(requested.c_str());
}

void SetLanguage(const char* name) {
    if (!name) name = "";
    // Has to be worked out before the name is overwritten. A name that matches no loaded folder
    // leaves the selection as it was, but is kept for the next LoadLanguages.
    bool changed = !g_CurrentLanguage || g_RequestedLanguage != name;
    g_RequestedLanguage = name;
    for (const auto& language : g_Languages) {
        if (language->m_Folder == g_RequestedLanguage) {
            g_CurrentLanguage = language.get();
            break;
        }
    }
    if (!changed) return;
    GUI_TEXT::SetTextLookup(&GetString);
    GUI_TEXT::ResolveAll();
    NotifyLanguageListeners();
}

const wchar_t* GetString(const char* key) {
    if (!g_CurrentLanguage) return L"";
    if (!key) key = "";
    auto it = g_CurrentLanguage->m_Strings.find(key);
    if (it != g_CurrentLanguage->m_Strings.end()) return it->second.c_str();
    // Panels ask every frame: one line per key, and the key on screen says what is missing.
    auto [missing, added] = g_CurrentLanguage->m_Missing.try_emplace(key, CharToWString(key));
    if (added) Log("System| String '%s' not found", key);
    // Map nodes do not move, so this pointer survives later additions to m_Missing.
    return missing->second.c_str();
}

const wchar_t* FindString(const std::string& key) {
    if (!g_CurrentLanguage) return nullptr;
    const auto it = g_CurrentLanguage->m_Strings.find(key);
    return it != g_CurrentLanguage->m_Strings.end() ? it->second.c_str() : nullptr;
}

std::wstring GetTruckName(const std::string& className, const std::wstring& fallback) {
    const std::string key = "trucks_" + className;
    // Probes with FindString because GetString would log the key as missing even when the fallback
    // covers it.
    if (!FindString(key) && !fallback.empty()) return fallback;
    return GetString(key.c_str());
}

void GetLanguageList(std::vector<LANGUAGE_TITLE>& list) {
    // Appends, so entries already in the caller's list stay.
    for (const auto& language : g_Languages) list.push_back({language->m_Folder, language->m_Title});
}

const std::string& GetRequestedLanguage() { return g_RequestedLanguage; }

const LANGUAGE* GetCurrentLanguage() { return g_CurrentLanguage; }

void ClearCurrentLanguage() { g_CurrentLanguage = nullptr; }

void ClearLanguageList() {
    g_CurrentLanguage = nullptr;
    g_Languages.clear();
}

}  // namespace gravik
