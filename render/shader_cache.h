// The shader cache: effect variants by define list, compiled once and kept
// in "ShaderCache.sdc" between runs.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/gfx/effect.h"
#include "render/effect_variant.h"

namespace gravik {

constexpr uint32_t SDC_FILE_VERSION = 20130330;

struct INCLUDE_FILE {
    std::string name;
    uint32_t crc = 0;
};

struct SHADER_CACHE_ENTRY {
    std::map<std::string, std::string> defines;
    std::vector<uint8_t> compiledEffect;  // empty: compilation failed
    EFFECT_VARIANT* variant = nullptr;    // owned; null when compiling or creating failed
    // Read from the file, its effect not made yet: that is done at its first
    // request, so a start reads the whole cache at the cost of its bytes.
    bool pending = false;
};

struct EFFECT_FILE_CACHE {
    std::vector<SHADER_CACHE_ENTRY> entries;
    std::vector<uint32_t> includesIndices;
    uint32_t crc = 0;
    // The names the effect's text reads, learnt at its first request in a
    // run: a define it does not name cannot change it, so it is left out of
    // the entries and define lists differing only in such defines share one.
    std::set<std::string> names;
    bool namesLearnt = false, namesKnown = false;
};

// Serves the includes of one compilation from the virtual file system
// (unscrambled) and lists the paths it opened besides the effect file.
class INCLUDES_COLLECTOR : public pg::IncludeHandler {
public:
    INCLUDES_COLLECTOR(const std::string& effectPath, std::vector<std::string>* includes);
    bool Open(const char* name, std::string* contents) override;

private:
    std::string m_effectPath;
    std::string m_folder;
    std::vector<std::string>* m_includes;
};

class SHADER_CACHE {
public:
    // Effects are made on this device.
    explicit SHADER_CACHE(pg::Device* device);
    ~SHADER_CACHE();
    SHADER_CACHE(const SHADER_CACHE&) = delete;
    SHADER_CACHE& operator=(const SHADER_CACHE&) = delete;

    // The variant of the define list (ended by a null name), compiled on first
    // request; one read from the file is made from its stored bytes then.
    EFFECT_VARIANT* CompileEffect(const pg::Macro* defines, const char* name, pg::EffectPool* pool);
    // Reads the file's entries that are up to date; their effects are made at
    // their first request (CompileEffect, FindEffectVariant) in that pool.
    bool Load(pg::EffectPool* pool);
    bool Save();
    EFFECT_VARIANT* FindEffectVariant(const char* name, uint32_t index);
    bool OnResetDevice();
    void OnLostDevice();
    pg::Effect* CreateEffectFromBuffer(pg::EffectPool* pool, const char* name, const std::vector<uint8_t>& buffer);
    static bool ComputeIncludeCRC(const char* name, uint32_t& crc, bool appendFx);

    std::map<std::string, EFFECT_FILE_CACHE> m_effectFiles;
    std::vector<INCLUDE_FILE> m_includeFiles;

private:
    // Of a define list, the defines the effect names (all of them when its
    // names cannot be read), ended by a null name.
    std::vector<pg::Macro> DefinesRead(EFFECT_FILE_CACHE& record, const char* name, const pg::Macro* defines);
    // The effect of an entry read from the file, made now; false (the entry
    // left without a variant) when its bytes no longer make one.
    bool CreatePending(const std::string& name, EFFECT_FILE_CACHE& record, uint32_t index, pg::EffectPool* pool);

    pg::Device* m_device;
    pg::EffectPool* m_loadPool = nullptr;  // the pool of the read entries
};

// Logs a compiler message text with a format taking the name and the text.
void LogEffectBuffer(const char* format, const char* name, const std::string& buffer);
// "a/b/../c" -> "a/c".
std::string CollapseParentDirectories(std::string path);

}  // namespace gravik
