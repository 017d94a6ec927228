/*
 * Keeps the variants of each effect, one per set of defines, and carries their compiled bytes from
 * one run to the next in a cache file. Load reads the entries whose effect and includes still have
 * the recorded CRCs, but only marks them pending. CompileEffect drops the defines the effect does
 * not read, looks for a matching entry, turns a pending one into an effect through CreatePending,
 * and compiles from source when neither gives a result. Records point into one shared include
 * table by position, and Save renumbers those positions for the file. Entries are only appended,
 * because a variant's index is its position in its record.
 */
#include "render/shader_cache.h"

#include "engine/gravik.h"
#include "engine/lock.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/files.h"
#include "engine/log.h"
#include "engine/utils.h"
#include "platform/vfs/vfs.h"

namespace gravik {

namespace {

constexpr const char* kCacheFile = "ShaderCache.sdc";
// Bounds each count read from the file, so a damaged one ends the load before it sizes a vector or
// drives a loop. 1024 itself still passes.
constexpr uint32_t kMaxCount = 1024;
// These limits count the closing zero byte: a define's name or its value may have 63 characters,
// not 64.
constexpr uint16_t kMaxIncludeName = 256, kMaxEffectName = 64, kMaxDefine = 64;

// The log message of a failed read or write and the place it is reported from, handed on unchanged
// by the string and count helpers.
struct FieldText {
    const char* message;
    const char* location;
};

// Strings are stored as a 16-bit length that includes the zero byte, then the bytes: "fog" has
// length 4. A length of 0 is therefore malformed, while an empty string has length 1 and reads
// back as empty. out is assigned only after the whole read succeeds.
bool ReadString(vfs::File* f, std::string& out, uint16_t limit, const FieldText& t) {
    uint16_t length = 0;
    if (!ReadValue(f, length, t.message, t.location)) return false;
    // The length is checked before the string is allocated and read.
    if (length == 0 || length > limit || !FileHolds(f, length, 1)) {
        LogReadFailure(t.message, t.location);
        return false;
    }
    std::string s(length, '\0');
    if (!ReadField(f, s.data(), length, t.message, t.location)) return false;
    s.resize(length - 1);  // the zero byte
    out = s;
    return true;
}

// The length is cast to 16 bits, so callers must have checked the string with Fits first; Save
// does so for include names, effect names and defines. c_str() supplies the zero byte that the
// length counts.
bool WriteString(vfs::File* f, const std::string& s, const FieldText& t) {
    uint16_t length = uint16_t(s.size() + 1);
    return WriteValue(f, length, t.message, t.location) && WriteField(f, s.c_str(), length, t.message, t.location);
}

bool ReadCount(vfs::File* f, uint32_t& n, const FieldText& t, const char* checkLocation) {
    if (!ReadValue(f, n, t.message, t.location)) return false;
    if (n > kMaxCount) {
        Log("Effect| Incorrect integer read (%d) (%s)", int(n), checkLocation);
        return false;
    }
    return true;
}

// Whether an entry's defines are the list's, leaving out the ones the effect
// does not read (an entry may come from a file written before that was known).
bool SameDefines(const std::map<std::string, std::string>& map, const pg::Macro* defines,
                 const EFFECT_FILE_CACHE& record) {
    // Each listed define must be in the map with the same value, a null definition counting as an
    // empty one. That alone would accept a list that is a mere subset, so the counts are compared
    // too. With a map of A=1 and B=2 and an effect that reads only A, the list A=1 gives n = 1 and
    // read = 1: a match. If the effect reads both, read is 2 and the entry is passed over.
    size_t n = 0, read = 0;
    for (const pg::Macro* m = defines; m && m->name; ++m, ++n) {
        auto it = map.find(m->name);
        if (it == map.end() || it->second != (m->definition ? m->definition : "")) return false;
    }
    for (const auto& [name, definition] : map) read += !record.namesKnown || record.names.count(name);
    return n == read;
}

bool Fits(const std::string& s, uint16_t limit) { return s.size() + 1 <= limit; }

}  // namespace

// Each "/../" is removed together with the directory before it: in "a/b/../c" p is 3 and from is
// 2, five characters go and "a/c" is left. Every round shortens the path, so the loop ends. Only
// forward slashes are recognised.
std::string CollapseParentDirectories(std::string path) {
    for (size_t p = path.find("/../"); p != std::string::npos; p = path.find("/../")) {
        // At p = 0 there is no directory in front, and p - 1 would wrap round and make rfind
        // search the whole path, finding a slash behind p.
        size_t slash = p == 0 ? std::string::npos : path.rfind('/', p - 1);
        size_t from = slash == std::string::npos ? 0 : slash + 1;
        path.erase(from, p + 4 - from);
    }
    return path;
}

// format must take two strings, the name and then the text.
void LogEffectBuffer(const char* format, const char* name, const std::string& buffer) {
    // At most 1024 bytes ending in one line end: the compiler's own line ends
    // go, never the last character of its message.
    constexpr size_t kMaxBytes = 1024;
    size_t end = buffer.size();
    while (end > 0 && (buffer[end - 1] == '\n' || buffer[end - 1] == '\r' || buffer[end - 1] == '\0')) --end;
    // Two bytes are kept free for the line end added below: a message of 5000 bytes is cut to 1022
    // and logged as 1024.
    std::string text = buffer.substr(0, std::min(end, kMaxBytes - 2));
    text += "\r\n";
    Log(format, name, text.c_str());
}

// ---- includes

INCLUDES_COLLECTOR::INCLUDES_COLLECTOR(const std::string& effectPath, std::vector<std::string>* includes)
    : m_effectPath(CollapseParentDirectories(effectPath)), m_includes(includes) {
    // The slash stays in the folder, so Open can simply put an include's name behind it:
    // "shaders/sky.fx" gives "shaders/". An effect without a folder gives an empty prefix.
    size_t slash = effectPath.rfind('/');
    m_folder = slash == std::string::npos ? "" : effectPath.substr(0, slash + 1);
}

// The name is tried as it stands first, then relative to the effect's folder, even when the
// request comes from a nested include. The list receives the collapsed path, so different
// spellings through ".." end up as one name in the include table. An include opened twice is
// listed twice. contents is written only on success.
bool INCLUDES_COLLECTOR::Open(const char* name, std::string* contents) {
    std::string path = vfs::Exists(name) ? name : m_folder + name;
    path = CollapseParentDirectories(path);
    vfs::File* f = vfs::OpenRead(path.c_str());
    if (!f) {
        Log("Shader Include| Cant open file '%s'", path.c_str());
        return false;
    }
    int64_t length = vfs::Length(f);
    if (length <= 0) {
        Log("Shader Include| Cant get file size of '%s'", path.c_str());
        vfs::Close(f);
        return false;
    }
    std::string bytes(size_t(length), '\0');
    // A short read counts as a failure as well, so a truncated include never reaches the compiler.
    if (vfs::Read(f, bytes.data(), uint64_t(length)) != length) {
        Log("Shader Include| Cant read file '%s'", path.c_str());
        vfs::Close(f);
        return false;
    }
    UnscrambleDataBuffer(bytes.data(), bytes.size());
    // The bytes are complete by now, so a failed close is logged but does not fail the include.
    if (!vfs::Close(f)) Log("Shader Include| Cant close file '%s'", path.c_str());
    *contents = std::move(bytes);
    // The effect file itself is no include: whole paths are compared.
    if (strcasecmp(path.c_str(), m_effectPath.c_str()) != 0) m_includes->push_back(path);
    return true;
}

// ---- cache

SHADER_CACHE::SHADER_CACHE(pg::Device* device) : m_device(device) {}

// The cache owns the variants. The pointers returned by CompileEffect and FindEffectVariant are
// borrowed and end with it.
SHADER_CACHE::~SHADER_CACHE() {
    for (auto& [name, record] : m_effectFiles)
        for (SHADER_CACHE_ENTRY& e : record.entries) delete e.variant;
}

// appendFx is for effect names, which are kept without their extension; includes are recorded with
// their full path. A missing file returns false without a log line and leaves crc as the caller
// set it, which Load uses by starting from 0.
bool SHADER_CACHE::ComputeIncludeCRC(const char* name, uint32_t& crc, bool appendFx) {
    std::string path = std::string(name) + (appendFx ? ".fx" : "");
    if (!vfs::Exists(path.c_str())) return false;
    if (!ComputeFileCRC(crc, path.c_str())) {
        Log("Effect| Couldn't compute CRC for %s.", name);
        return false;
    }
    return true;
}

// Empty bytes give null without a message, so the caller can pass on the result of a failed
// compile, whose errors it has already logged. Messages that come with an effect are warnings, and
// the effect is still returned.
pg::Effect* SHADER_CACHE::CreateEffectFromBuffer(pg::EffectPool* pool, const char* name, const std::vector<uint8_t>& buffer) {
    if (buffer.empty()) return nullptr;
    pg::Effect* effect = nullptr;
    std::string errors;
    pg::CreateEffectFromCompiled(m_device, buffer.data(), buffer.size(), pool, &effect, &errors);
    if (effect) effect->SetSourceName(name);
    if (!errors.empty())
        LogEffectBuffer(effect ? "Effect| Warnings for compiled effect %s: \n%s" : "Effect| Couldn't create compiled effect %s, errors: \n%s",
                        name, errors);
    return effect;
}

// Cuts the request down to the defines the effect mentions, so that requests differing only in
// others share one variant: if only FOG is read, FOG=1 with SHADOW=1 and FOG=1 alone both become
// FOG=1. When the names could not be read, every define is kept. The returned macros still point
// at the caller's strings, so they must not outlive them.
std::vector<pg::Macro> SHADER_CACHE::DefinesRead(EFFECT_FILE_CACHE& record, const char* name, const pg::Macro* defines) {
    if (!record.namesLearnt) {
        // Set before the attempt: the source is scanned once per record, and a failure is not
        // tried again.
        record.namesLearnt = true;
        const std::string path = std::string(name) + ".fx";
        std::vector<std::string> includes;
        INCLUDES_COLLECTOR collector(path, &includes);
        record.namesKnown = vfs::Exists(path.c_str()) && pg::Succeeded(pg::ReadEffectNames(path.c_str(), &collector, &record.names));
    }
    std::vector<pg::Macro> read;
    for (const pg::Macro* m = defines; m && m->name; ++m)
        if (!record.namesKnown || record.names.count(m->name)) read.push_back(*m);
    // The null pair ends the list; the loops over macros stop at a null name.
    read.push_back({nullptr, nullptr});
    return read;
}

// Returns the variant for a name and its defines, or null if it cannot be made. A failed compile
// is stored as an entry too, without a variant and no longer pending, so asking again returns null
// at once instead of compiling again.
EFFECT_VARIANT* SHADER_CACHE::CompileEffect(const pg::Macro* asked, const char* name, pg::EffectPool* pool) {
    if (!name) return nullptr;
    EFFECT_FILE_CACHE& record = m_effectFiles[name];
    const std::vector<pg::Macro> read = DefinesRead(record, name, asked);
    const pg::Macro* defines = read.data();
    // A read entry whose bytes no longer make an effect is compiled again in its place.
    size_t redo = record.entries.size();
    // The defines were filtered above, and SameDefines ignores unread ones in the entry as well,
    // so both sides are compared on the same names. If no entry matches, redo stays at the size of
    // the list, which is the position a new entry will get.
    for (size_t i = 0; i < record.entries.size(); ++i) {
        SHADER_CACHE_ENTRY& e = record.entries[i];
        if (!SameDefines(e.defines, defines, record)) continue;
        if (!e.pending || CreatePending(name, record, uint32_t(i), pool)) return e.variant;
        redo = i;
        break;
    }

    const std::string path = std::string(name) + ".fx";
    bool compile = true;
    if (!vfs::Exists(path.c_str())) {
        Log("Effect| Effect %s not found.", path.c_str());
        compile = false;
    }
    // The CRC is taken with the effect's first entry and then stands for the whole record. Without
    // it the record could not be checked at the next load, so nothing is compiled.
    if (record.entries.empty() && !ComputeFileCRC(record.crc, path.c_str())) {
        Log("Effect| Couldn't compute CRC for %s while compiling.", name);
        compile = false;
    }
    // Started before the lock is taken, so the time logged for a loaded effect includes any wait
    // for it.
    PERFORMANCE_TIMER timer;
    timer.Start();
    // Re-entered when the frame render, which holds it, asks for a new variant.
    CRITICAL_SECTION_LOCK lock(GetApplicationLock());
    if (defines && defines->name) {
        std::string text;
        for (const pg::Macro* m = defines; m->name; ++m) {
            if (!text.empty()) text += " | ";
            text += m->name;
            if (m->definition && *m->definition) text += std::string(" = ") + m->definition;
        }
        Log("Info,Effect| Defines: %s", text.c_str());
    }
    std::vector<std::string> includes;
    std::vector<uint8_t> bytes;
    EFFECT_VARIANT* variant = nullptr;
    if (compile) {
        INCLUDES_COLLECTOR collector(path, &includes);
        std::string errors;
        pg::Result r = pg::CompileEffectFromFile(path.c_str(), defines, &collector, &bytes, &errors);
        if (!errors.empty())
            LogEffectBuffer(pg::Succeeded(r) ? "Effect| Parse warnings for effect %s: \n%s" : "Effect| Couldn't parse effect %s, errors: \n%s",
                            path.c_str(), errors);
        // Cleared so that CreateEffectFromBuffer returns null and nothing from the failed compile
        // is stored.
        if (pg::Failed(r)) bytes.clear();
        pg::Effect* effect = CreateEffectFromBuffer(pool, path.c_str(), bytes);
        if (effect) {
            // redo is the entry's final position whether it is replaced or appended, so the
            // variant's index agrees with FindEffectVariant.
            variant = new EFFECT_VARIANT(effect, uint32_t(redo));
            pg::Handle t = effect->FindNextValidTechnique(nullptr);
            if (t)
                effect->SetTechnique(t);
            else
                Log("Effect| Couldn't find valid technique in effect %s", path.c_str());
            Log("Info,Effect| Loaded effect %s (%.5f s).", path.c_str(), double(timer.GetElapsedSeconds()));
        } else {
            // Bytes that make no effect are dropped; Save recognises a failed entry by its empty
            // buffer.
            bytes.clear();
        }
    }
    // Gathers the parameter sets registered for the effect and for the includes it opened. They
    // are bound to the variant at the end, once all are known.
    std::vector<const EFFECT_PARAMETER_SET*> sets;
    CollectEffectParameterSets(path.c_str(), sets);
    for (const std::string& inc : includes) {
        size_t index = 0;
        while (index < m_includeFiles.size() && m_includeFiles[index].name != inc) ++index;
        if (index == m_includeFiles.size()) {
            uint32_t crc = 0;
            if (!ComputeIncludeCRC(inc.c_str(), crc, false)) continue;  // not recorded, no index
            m_includeFiles.push_back({inc, crc});
        }
        // Include positions are recorded with the first entry only, so this test has to run before
        // the new entry is appended below. Later variants still pass through the loop for their
        // parameter sets.
        if (record.entries.empty()) record.includesIndices.push_back(uint32_t(index));
        CollectEffectParameterSets(inc.c_str(), sets);
    }
    // A redone entry keeps its position and its defines; only its bytes, variant and pending mark
    // are replaced.
    if (redo == record.entries.size()) {
        record.entries.emplace_back();
        for (const pg::Macro* m = defines; m && m->name; ++m)
            record.entries.back().defines[m->name] = m->definition ? m->definition : "";
    }
    SHADER_CACHE_ENTRY& entry = record.entries[redo];
    entry.compiledEffect = std::move(bytes);
    entry.variant = variant;
    entry.pending = false;
    if (variant) variant->BindParameterHandles(sets);
    return variant;
}

// Turns the bytes read by Load into an effect without compiling the source. False means they no
// longer make one; the entry then has neither bytes nor variant, and CompileEffect builds it anew
// in the same place.
bool SHADER_CACHE::CreatePending(const std::string& name, EFFECT_FILE_CACHE& record, uint32_t index,
                                 pg::EffectPool* pool) {
    SHADER_CACHE_ENTRY& e = record.entries[index];
    // Cleared before the attempt, so the same bytes are tried only once.
    e.pending = false;
    CRITICAL_SECTION_LOCK lock(GetApplicationLock());
    // FindEffectVariant has no pool to pass, so the one given to Load is used; it has to live as
    // long as entries can be pending.
    pg::Effect* effect = CreateEffectFromBuffer(pool ? pool : m_loadPool, name.c_str(), e.compiledEffect);
    if (!effect) {
        e.compiledEffect.clear();
        return false;
    }
    const std::string path = name + ".fx";
    std::vector<const EFFECT_PARAMETER_SET*> sets;
    CollectEffectParameterSets(path.c_str(), sets);
    // No compile runs here to report the includes, so the positions stored with the record supply
    // their names.
    for (uint32_t i : record.includesIndices)
        if (i < m_includeFiles.size()) CollectEffectParameterSets(m_includeFiles[i].name.c_str(), sets);
    e.variant = new EFFECT_VARIANT(effect, index);
    e.variant->BindParameterHandles(sets);
    return true;
}

// Looks a variant up by its position and never compiles from source. Null comes back for an
// unknown name, an index past the end, or an entry that has no effect.
EFFECT_VARIANT* SHADER_CACHE::FindEffectVariant(const char* name, uint32_t index) {
    if (!name) return nullptr;
    auto it = m_effectFiles.find(name);
    if (it == m_effectFiles.end() || index >= it->second.entries.size()) return nullptr;
    if (it->second.entries[index].pending) CreatePending(it->first, it->second, index, nullptr);
    return it->second.entries[index].variant;
}

// Pending and failed entries have no variant and are skipped here and in OnLostDevice.
bool SHADER_CACHE::OnResetDevice() {
    for (auto& [name, record] : m_effectFiles)
        for (SHADER_CACHE_ENTRY& e : record.entries)
            if (e.variant && e.variant->m_Effect) e.variant->m_Effect->OnResetDevice();
    return true;
}

void SHADER_CACHE::OnLostDevice() {
    for (auto& [name, record] : m_effectFiles)
        for (SHADER_CACHE_ENTRY& e : record.entries)
            if (e.variant && e.variant->m_Effect) e.variant->m_Effect->OnLostDevice();
}

// False means the file is absent or malformed, though entries read before the fault stay in the
// cache. A file of another version is no error: it returns true with nothing read, and effects are
// compiled as they are asked for.
bool SHADER_CACHE::Load(pg::EffectPool* pool) {
    vfs::File* f = vfs::OpenRead(kCacheFile);
    if (!f) {
        Log("Effect| Cant open cache file for reading cant open file '%s' (%s)", kCacheFile, "gravik::SHADER_CACHE::Load,570");
        return false;
    }
    struct Closer {
        vfs::File* f;
        ~Closer() {
            if (!vfs::Close(f)) Log("Effect| Cant close cache file (%s).", kCacheFile);
        }
    } closer{f};
    PERFORMANCE_TIMER timer;
    timer.Start();
    m_loadPool = pool;
    uint32_t version = 0;
    if (!ReadValue(f, version, "Effect| Cant read nFileVersion.", "gravik::SHADER_CACHE::Load,573")) return false;
    if (version != SDC_FILE_VERSION) {
        Log("Info,Effect| Old file version (%d), current : %d.", int(version), int(SDC_FILE_VERSION));
        return true;
    }
    uint32_t numIncludes = 0;
    if (!ReadCount(f, numIncludes, {"Effect| Cant read numIncludes.", "gravik::SHADER_CACHE::Load,582"},
                   "gravik::SHADER_CACHE::Load,583"))
        return false;
    // Indices in the file are positions in its own include records.
    std::vector<uint32_t> includeAt(numIncludes);
    // Marks includes whose CRC differs from the recorded one or cannot be computed; effects that
    // use them are skipped below. A changed file that still exists enters the table with its
    // present CRC.
    std::vector<bool> includeChanged(numIncludes, false);
    for (uint32_t i = 0; i < numIncludes; ++i) {
        INCLUDE_FILE inc;
        if (!ReadString(f, inc.name, kMaxIncludeName, {"Effect| Cant read string szIncludeFile.", "gravik::SHADER_CACHE::Load,587"}) ||
            !ReadValue(f, inc.crc, "Effect| Cant read crc.", "gravik::SHADER_CACHE::Load,589"))
            return false;
        // An edited (or vanished) include makes the variants that use it out of date.
        uint32_t now = 0;
        if (!ComputeIncludeCRC(inc.name.c_str(), now, false) || now != inc.crc) includeChanged[i] = true;
        size_t at = 0;
        while (at < m_includeFiles.size() && m_includeFiles[at].name != inc.name) ++at;
        if (at == m_includeFiles.size()) {
            // now is still 0 when no CRC was obtained. If the first of two includes has vanished
            // and the table was empty, includeAt becomes UINT32_MAX, 0.
            if (includeChanged[i] && now == 0) {
                includeAt[i] = UINT32_MAX;  // cannot be recorded without a CRC
                continue;
            }
            m_includeFiles.push_back({inc.name, includeChanged[i] ? now : inc.crc});
        }
        includeAt[i] = uint32_t(at);
    }
    uint32_t numEffects = 0;
    if (!ReadCount(f, numEffects, {"Effect| Cant read numEffects.", "gravik::SHADER_CACHE::Load,605"},
                   "gravik::SHADER_CACHE::Load,606"))
        return false;
    int created = 0;
    for (uint32_t e = 0; e < numEffects; ++e) {
        std::string name;
        uint32_t numEntries = 0;
        if (!ReadString(f, name, kMaxEffectName, {"Effect| Cant read string szEffect.", "gravik::SHADER_CACHE::Load,611"}) ||
            !ReadCount(f, numEntries, {"Effect| Cant read numEntries.", "gravik::SHADER_CACHE::Load,613"},
                       "gravik::SHADER_CACHE::Load,614"))
            return false;
        // Save writes nothing more than the name and this count for an effect without entries, so
        // the next effect follows directly.
        if (numEntries == 0) continue;
        uint32_t numIndices = 0;
        if (!ReadCount(f, numIndices, {"Effect| Cant read numIncludesIndices.", "gravik::SHADER_CACHE::Load,621"},
                       "gravik::SHADER_CACHE::Load,622"))
            return false;
        std::vector<uint32_t> indices;
        // An outdated effect must still be read to its end, because its entries vary in length and
        // the next effect starts right behind them. The flag therefore only stops entries from
        // being stored.
        bool valid = true;
        for (uint32_t k = 0; k < numIndices; ++k) {
            uint32_t index = 0;
            if (!ReadValue(f, index, "Effect| Cant read includeIndex.", "gravik::SHADER_CACHE::Load,635")) return false;
            if (index < numIncludes) {
                if (includeChanged[index] || includeAt[index] == UINT32_MAX) {
                    valid = false;
                    continue;
                }
                indices.push_back(includeAt[index]);
            } else {
                Log("Effect| Incorrect include file index %d (total %d include files) for effect %s.", int(index),
                    int(numIncludes), name.c_str());
                valid = false;
            }
        }
        uint32_t crcReference = 0, crc = 0;
        if (!ReadValue(f, crcReference, "Effect| Cant read crcReference.", "gravik::SHADER_CACHE::Load,653")) return false;
        if (!ComputeIncludeCRC(name.c_str(), crc, true)) valid = false;
        if (crc != crcReference || !valid) {
            valid = false;
            Log("Info,Effect| %d %s entries in %s are out of date, skipping.", int(numEntries), name.c_str(), kCacheFile);
        }
        for (uint32_t k = 0; k < numEntries; ++k) {
            uint32_t numDefines = 0;
            if (!ReadCount(f, numDefines, {"Effect| Cant read numDefines.", "gravik::SHADER_CACHE::Load,676"},
                           "gravik::SHADER_CACHE::Load,677"))
                return false;
            std::map<std::string, std::string> defines;
            for (uint32_t d = 0; d < numDefines; ++d) {
                std::string dn, dv;
                if (!ReadString(f, dn, kMaxDefine, {"Effect| Cant read string szName.", "gravik::SHADER_CACHE::Load,681"}) ||
                    !ReadString(f, dv, kMaxDefine, {"Effect| Cant read string szDefinition.", "gravik::SHADER_CACHE::Load,684"}))
                    return false;
                defines[dn] = dv;
            }
            uint32_t size = 0;
            if (!ReadValue(f, size, "Effect| Cant read dwBufferSize.", "gravik::SHADER_CACHE::Load,690")) return false;
            // Save leaves out entries without bytes, so a size of 0 marks a damaged file. The
            // check comes before the buffer is allocated.
            if (size == 0 || !FileHolds(f, size, 1)) {
                LogReadFailure("Effect| Cant read compiled effect buffer.", "gravik::SHADER_CACHE::Load,693");
                return false;
            }
            std::vector<uint8_t> bytes(size);
            if (!ReadField(f, bytes.data(), size, "Effect| Cant read compiled effect buffer.", "gravik::SHADER_CACHE::Load,693"))
                return false;
            if (!valid) continue;
            // Made at its first request: most of a start's time here went on
            // parsing effects and handing their programs to the driver.
            EFFECT_FILE_CACHE& record = m_effectFiles[name];
            // The first entry stored brings the record's include positions and CRC; the following
            // ones share them.
            if (record.entries.empty()) {
                record.includesIndices = indices;
                record.crc = crc;
            }
            SHADER_CACHE_ENTRY& entry = record.entries.emplace_back();
            entry.defines = std::move(defines);
            entry.compiledEffect = std::move(bytes);
            entry.pending = true;
            ++created;
        }
    }
    Log("Info,Effect| Read %d entries from %s  (%.5f s).", created, kCacheFile, double(timer.GetElapsedSeconds()));
    return true;
}

// True only if all writes and the closing of the file succeeded.
bool SHADER_CACHE::Save() {
    // The file is written under a temporary name and replaces the old one on a
    // good close; a failed write discards it (the file layer's rule).
    vfs::File* f = vfs::OpenWrite(kCacheFile);
    if (!f) {
        Log("Effect| Cant open cache file for writing cant open file '%s' (%s)", kCacheFile, "gravik::SHADER_CACHE::Save,760");
        return false;
    }
    bool ok = [&] {
        // Only what the load accepts is written: names and defines within
        // their limits; includes with over-long names are left out with the
        // records that use them.
        std::vector<int64_t> newIndex(m_includeFiles.size(), -1);
        std::vector<const INCLUDE_FILE*> includes;
        for (size_t i = 0; i < m_includeFiles.size(); ++i)
            if (Fits(m_includeFiles[i].name, kMaxIncludeName)) {
                newIndex[i] = int64_t(includes.size());
                includes.push_back(&m_includeFiles[i]);
            }
        // Failed compiles have no bytes and are left out, so they are tried again in the next run.
        // An empty value is allowed, an empty name is not.
        auto savable = [&](const SHADER_CACHE_ENTRY& e) {
            if (e.compiledEffect.empty()) return false;
            for (const auto& [n, v] : e.defines)
                if (n.empty() || !Fits(n, kMaxDefine) || !Fits(v, kMaxDefine)) return false;
            return true;
        };
        auto recordSavable = [&](const std::string& name, const EFFECT_FILE_CACHE& r) {
            if (name.empty() || !Fits(name, kMaxEffectName)) return false;
            for (uint32_t i : r.includesIndices)
                if (i >= newIndex.size() || newIndex[i] < 0) return false;
            return true;
        };
        if (!WriteValue(f, SDC_FILE_VERSION, "Effect| Cant write SDC_FILE_VERSION.", "gravik::SHADER_CACHE::Save,761")) return false;
        uint32_t n = uint32_t(includes.size());
        if (!WriteValue(f, n, "Effect| Cant write numIncludes.", "gravik::SHADER_CACHE::Save,765")) return false;
        for (const INCLUDE_FILE* inc : includes)
            if (!WriteString(f, inc->name, {"Effect| Cant write string pszIncludeFile.", "gravik::SHADER_CACHE::Save,768"}) ||
                !WriteValue(f, inc->crc, "Effect| Cant write m_includeFiles[i].crc.", "gravik::SHADER_CACHE::Save,769"))
                return false;
        // The counts precede the data, so they are taken with the same tests that later choose
        // what is written. If the two differed, the load would lose its place in the file.
        uint32_t numEffects = 0;
        for (const auto& [name, r] : m_effectFiles)
            if (recordSavable(name, r)) ++numEffects;
        if (!WriteValue(f, numEffects, "Effect| Cant write numEffects.", "gravik::SHADER_CACHE::Save,775")) return false;
        int written = 0, sourceOnly = 0;
        std::vector<uint8_t> withPrograms;
        for (const auto& [name, r] : m_effectFiles) {
            if (!recordSavable(name, r)) continue;
            uint32_t numEntries = 0;
            for (const SHADER_CACHE_ENTRY& e : r.entries)
                if (savable(e)) ++numEntries;
            if (!WriteString(f, name, {"Effect| Cant write string pszEffect.", "gravik::SHADER_CACHE::Save,787"}) ||
                !WriteValue(f, numEntries, "Effect| Cant write numEntries.", "gravik::SHADER_CACHE::Save,788"))
                return false;
            // Load stops at the same point for an effect without entries; both sides have to
            // change together.
            if (numEntries == 0) continue;
            uint32_t numIndices = uint32_t(r.includesIndices.size());
            if (!WriteValue(f, numIndices, "Effect| Cant write numIncludesIndices.", "gravik::SHADER_CACHE::Save,795")) return false;
            for (uint32_t i : r.includesIndices) {
                // recordSavable has already ruled out -1 here, so the cast is sound.
                uint32_t index = uint32_t(newIndex[i]);
                if (!WriteValue(f, index, "Effect| Cant write fileCache.includesIndices[i].", "gravik::SHADER_CACHE::Save,797"))
                    return false;
            }
            if (!WriteValue(f, r.crc, "Effect| Cant write fileCache.crc.", "gravik::SHADER_CACHE::Save,799")) return false;
            for (const SHADER_CACHE_ENTRY& e : r.entries) {
                if (!savable(e)) continue;
                uint32_t numDefines = uint32_t(e.defines.size());
                if (!WriteValue(f, numDefines, "Effect| Cant write numDefines.", "gravik::SHADER_CACHE::Save,809")) return false;
                for (const auto& [dn, dv] : e.defines)
                    if (!WriteString(f, dn, {"Effect| Cant write string pszName.", "gravik::SHADER_CACHE::Save,816"}) ||
                        !WriteString(f, dv, {"Effect| Cant write string pszDefinition.", "gravik::SHADER_CACHE::Save,819"}))
                        return false;
                // The linked programs go with the source, so this driver loads them at the next start.
                // An entry read and never asked for keeps the bytes it was read with.
                const std::vector<uint8_t>* bytes = &e.compiledEffect;
                // withPrograms is reused from entry to entry, so bytes may point into it only
                // until this entry is written.
                if (e.variant && e.variant->m_Effect && e.variant->m_Effect->GetCompiledBytesWithPrograms(&withPrograms))
                    bytes = &withPrograms;
                else if (!e.pending)
                    ++sourceOnly;
                uint32_t size = uint32_t(bytes->size());
                if (!WriteValue(f, size, "Effect| Cant write dwBufferSize.", "gravik::SHADER_CACHE::Save,823") ||
                    !WriteField(f, bytes->data(), size, "Effect| Cant write compiled effect buffer.",
                                "gravik::SHADER_CACHE::Save,825"))
                    return false;
                ++written;
            }
        }
        Log("Info,Effect| Saved %d entries to %s.", written, kCacheFile);
        if (sourceOnly > 0)
            Log("Info,Effect| %d entries keep only their source: the driver hands out no linked programs.", sourceOnly);
        return true;
    }();
    // Reached after a failed write too, so the file is closed on both paths.
    if (!vfs::Close(f)) {
        Log("Effect| Cant close cache file (%s).", kCacheFile);
        return false;
    }
    return ok;
}

}  // namespace gravik
