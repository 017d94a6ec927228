// The state's life and the runs the engine sets off in it: entities, the
// loading of script files, calls by name, the log's script hook, the
// engine's writes that run a script's metamethod, and what a stopped run
// leaves behind (who is blamed, what is no longer called). The budgets
// themselves are in lua_budget.cpp, the values handed both ways in
// lua_values.cpp.
#include "scripting/lua_vm.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>
#include <lua5.1/lualib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/log.h"
#include "platform/os/clock.h"
#include "platform/vfs/vfs.h"
#include "scripting/lua_sandbox.h"

namespace gravik {

namespace {

// The text of an error value on top of the stack.
const char* ErrorText(lua_State* state) {
    const char* text = lua_tostring(state, -1);
    return text ? text : "(error value is not a text)";
}

// Distinct failed-write messages remembered per state; beyond them nothing more is logged.
constexpr size_t kMaxStoreErrors = 32;
// Distinct call errors remembered per caller; beyond them errors are only counted.
constexpr size_t kMaxCallErrors = 16;
// Distinct native refusals, and distinct script log lines, remembered per
// caller; beyond them they are only counted.
constexpr size_t kMaxRefusals = 64;
constexpr const char* kFurtherRefusals = "Lua| (further refusals, not logged)";
constexpr const char* kFurtherScriptLines = "Info,Lua| (further script lines, not logged)";
// Log lines kept for the script hook while a way in runs; the others are dropped.
constexpr size_t kMaxDebuggerLines = 64;
constexpr const char* kDebuggerHook = "decoda_output";

// The run of the scope that spent the most of its time.
template <class SPENT_MAP>
auto MostSpent(SPENT_MAP& spent) {
    return std::max_element(spent.begin(), spent.end(), [](const auto& a, const auto& b) {
        return a.second.nanoseconds < b.second.nanoseconds;
    });
}

// (table, key, value): table[key] = value with metamethods honoured. Run as a
// protected call, so a script's __newindex that raises is an error like any
// other instead of a panic that ends the game.
int StoreField(lua_State* state) {
    lua_settable(state, 1);
    return 0;
}

}  // namespace

std::string FileOfSource(std::string_view source) {
    constexpr std::string_view kMadeIn = "=(made in ";
    if (source.starts_with(kMadeIn)) {
        source.remove_prefix(kMadeIn.size());
        const size_t end = source.find(')');
        const std::string_view file = source.substr(0, end);
        return end == std::string_view::npos || file == "?" ? std::string() : std::string(file);
    }
    if (!source.starts_with('@')) return std::string();
    const size_t slash = source.find_last_of('/');
    return std::string(source.substr(slash == std::string_view::npos ? 1 : slash + 1));
}

// ---- entities ----

LUA_VM_ENTITY::~LUA_VM_ENTITY() {
    if (m_VM) m_VM->RemoveEntity(this);
}

void LUA_VM_ENTITY::Attach(LUA_VM* machine) {
    if (m_VM) Detach();
    if (!machine) return;
    m_VM = machine;
    OnVMInit(machine);
    machine->m_Entities.push_back(this);
}

void LUA_VM_ENTITY::Detach() {
    if (!m_VM) return;
    LUA_VM* machine = m_VM;
    machine->RemoveEntity(this);
    OnVMClose(machine);
    m_VM = nullptr;
}

void LUA_VM::RemoveEntity(LUA_VM_ENTITY* entity) {
    auto it = std::find(m_Entities.begin(), m_Entities.end(), entity);
    if (it == m_Entities.end()) return;
    *it = m_Entities.back();
    m_Entities.pop_back();
    // Another entity may come to live at the same address.
    std::erase_if(m_MissingReported, [&](const auto& reported) { return reported.second == entity; });
    std::erase_if(m_Waiting, [&](const auto& waiting) { return waiting.first.first == entity; });
    std::erase_if(m_ScopeSpent, [&](const auto& spent) { return spent.first.second == entity; });
    ForgetStopped(entity);
    ReportRepeatedErrors(entity, false);
}

void LUA_VM::ForgetStopped(const LUA_VM_ENTITY* caller) {
    std::erase_if(m_Stopped, [&](const auto& stopped) { return stopped.second == caller; });
    lua_State* state = m_Running;
    if (!state || !lua_checkstack(state, 3)) return;
    lua_rawgeti(state, LUA_REGISTRYINDEX, m_StoppedTablesRef);
    if (!lua_istable(state, -1)) {
        lua_pop(state, 1);
        return;
    }
    lua_pushnil(state);
    while (lua_next(state, -2) != 0) {
        const bool stoppedFor = lua_touserdata(state, -1) == caller;
        lua_pop(state, 1);
        if (!stoppedFor) continue;
        // Clearing a field while walking the table is allowed.
        lua_pushvalue(state, -1);
        lua_pushnil(state);
        lua_rawset(state, -4);
    }
    lua_pop(state, 1);
}

void LUA_VM::ReportRepeatedErrors(const LUA_VM_ENTITY* caller, bool all) {
    for (auto it = m_Errors.begin(); it != m_Errors.end();) {
        if (!all && it->first != caller) {
            ++it;
            continue;
        }
        for (const auto& [text, error] : it->second)
            if (error.count > (error.logged ? 1 : 0))
                Log("Lua| Error (%s) came %d times: %s ", error.function.c_str(), error.count, text.c_str());
        it = m_Errors.erase(it);
    }
    // A line's count comes under its own prefix: "Lua| Came 3 times: ...".
    auto report = [&](LINE_COUNTS& counts, const char* prefix, const char* further) {
        for (auto it = counts.begin(); it != counts.end();) {
            if (!all && it->first.first != caller) {
                ++it;
                continue;
            }
            for (const auto& [text, count] : it->second) {
                const bool logged = text != further;
                if (count <= (logged ? 1 : 0)) continue;
                const char* line = text.c_str();
                if (text.starts_with(prefix)) line += std::strlen(prefix);
                Log("%sCame %lld times: %s", prefix, static_cast<long long>(count), line);
            }
            it = counts.erase(it);
        }
    };
    report(m_Refusals, "Lua| ", kFurtherRefusals);
    report(m_ScriptLines, "Info,Lua| ", kFurtherScriptLines);
}

// ---- state and files ----

LUA_VM::~LUA_VM() {
    CloseState();
    DeleteTimer();
    // Entities attached to a machine whose state never opened.
    DetachEntities();
}

void LUA_VM::DetachEntities() {
    // In list order; an entity's OnVMClose may detach others meanwhile.
    std::vector<LUA_VM_ENTITY*> entities = m_Entities;
    for (LUA_VM_ENTITY* entity : entities) {
        if (entity->m_VM != this) continue;
        RemoveEntity(entity);
        entity->OnVMClose(this);
        entity->m_VM = nullptr;
    }
}

bool LUA_VM::OpenState() {
    if (m_State) return true;
    m_Bytes = 0;
    m_MemoryLimit = SIZE_MAX;
    m_State = lua_newstate(&LUA_VM::Allocate, this);
    if (!m_State) {
        Log("Info,Lua| Could not open new state.");
        return false;
    }
    m_Running = m_State;
    luaL_openlibs(m_State);
    lua_atpanic(m_State, LuaPanic);
    lua_pushcfunction(m_State, StoreField);
    m_StoreRef = luaL_ref(m_State, LUA_REGISTRYINDEX);
    lua_newtable(m_State);
    lua_newtable(m_State);
    lua_pushliteral(m_State, "k");
    lua_setfield(m_State, -2, "__mode");
    lua_setmetatable(m_State, -2);
    m_StoppedTablesRef = luaL_ref(m_State, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(m_State, const_cast<char*>(kStopMessage));
    lua_pushstring(m_State, kStopMessage);
    lua_rawset(m_State, LUA_REGISTRYINDEX);
    OpenSandbox(m_State, this);
    m_DebuggerDropped = false;
    if (m_Frames == 0) m_FrameLeft = m_FrameTime;
    Log("Info,Lua| New state opened.");
    return true;
}

void LUA_VM::CloseState() {
    if (!m_State) return;
    Log("Info,Lua| Closing state");
    DetachEntities();
    ReportRepeatedErrors(nullptr, true);
    // How near the scripts came to their budget, for whoever writes them: the
    // time as the call's timer measured it; the instructions as the count saw
    // them, a thousand at a time, so a short call may show only its C work.
    Log("Info,Lua| The longest call took %.3f ms of CPU time; the most instructions counted in one were %ld of %ld",
        double(m_PeakNanoseconds) / 1e6, m_PeakInstructions, m_CallInstructions);
    lua_close(m_State);
    m_State = m_Running = nullptr;
    m_Stopped.clear();
    m_StoppedTablesRef = kNoRef;
    m_StopCounts.clear();
    m_SwitchedOff.clear();
    for (const auto& [name, count] : m_Waits)
        if (count > 1) Log("Lua| %s waited for a later frame %lld times", name.c_str(), static_cast<long long>(count));
    m_Waits.clear();
    if (m_DebuggerLinesDropped > 1)
        Log("Lua| %lld log lines were dropped for %s in all", static_cast<long long>(m_DebuggerLinesDropped),
            kDebuggerHook);
    m_DebuggerLinesDropped = 0;
    m_Waiting.clear();
    m_ScopeSpent.clear();
    m_DebuggerLines.clear();
    m_FunctionScripts.clear();
    m_PeakInstructions = 0;
    m_PeakNanoseconds = 0;
    m_StoreRef = kNoRef;
    m_StoreErrors.clear();
    m_SelectedFunction.clear();
    m_MissingReported.clear();
}

bool LUA_VM::LoadScript(const char* name) {
    static int64_t frequency = [] {
        int64_t f = 0;
        pos::QueryPerformanceFrequency(&f);
        return f > 0 ? f : 1;
    }();
    int64_t start = 0;
    pos::QueryPerformanceCounter(&start);
    if (!m_State) return false;
    LOADING loading(this);
    const char* slash = std::strrchr(name, '/');
    const char* fileName = slash ? slash + 1 : name;
    if (!CanRunScripts()) {
        Log("Lua| Script %s not loaded: the loading's script time is spent", fileName);
        return false;
    }

    std::string path = std::string("scripts/") + name;
    vfs::File* file = vfs::OpenRead(path.c_str());
    if (!file) {
        Log("Lua| Cant open file '%s'", path.c_str());
        return false;
    }
    const int64_t length = vfs::Length(file);
    int compiled = LUA_ERRFILE;
    const char* spent = nullptr;
    if (length <= 0) {
        Log("Lua| Cant get file size of '%s'", path.c_str());
    } else {
        compiled = CompileFile(file, uint64_t(length), ("@" + path).c_str(), spent);
        if (compiled == LUA_ERRFILE) {
            Log("Lua| Cant read file '%s'", path.c_str());
            lua_pop(m_State, 1);
        }
    }
    if (!vfs::Close(file)) Log("Lua| Cant close file '%s'", path.c_str());
    if (compiled == LUA_ERRFILE) return false;

    const std::set<const void*> before = compiled == 0 ? GlobalFunctions() : std::set<const void*>{};
    bool ran = compiled == 0 && BudgetedCall(m_State, 0, 0, spent) == 0;
    m_Running = m_State;  // a native that raised an error left its own state here
    // Its time in the loading's account, to name what spent the loading.
    if (compiled == 0)
        NoteRun("its main chunk", std::string("the main chunk of ") + fileName, nullptr, fileName, nullptr, "");
    if (compiled == 0) ClaimFunctions(fileName, before);
    if (ran) {
        int64_t end = 0;
        pos::QueryPerformanceCounter(&end);
        Log("Info,Lua| Script %s compiled (%.5f s).", fileName, double(end - start) / double(frequency));
        return true;
    }
    if (spent) {
        Log("Lua| Script %s: its %s was stopped, %s", fileName, compiled == 0 ? "main chunk" : "compiling", spent);
        NoteLoadingSpent(fileName);
    }
    Log("Lua| Compilation error: %s.", ErrorText(m_State));
    lua_pop(m_State, 1);
    return false;
}

int LUA_VM::CompileFile(vfs::File* file, uint64_t length, const char* chunkName, const char*& spent) {
    SCRIPT_FILE source{this, file, length, chunkName};
    lua_pushlightuserdata(m_State, this);
    lua_pushcclosure(m_State, CompileScriptFile, 1);
    lua_pushlightuserdata(m_State, &source);
    int status = BudgetedCall(m_State, 1, 2, spent);
    if (status == 0 && lua_isfunction(m_State, -2)) {
        lua_pop(m_State, 1);
    } else if (status == 0) {
        lua_remove(m_State, -2);
        status = source.unreadable ? LUA_ERRFILE : LUA_ERRSYNTAX;
    } else {
        status = LUA_ERRRUN;
    }
    return status;
}

bool LUA_VM::RegisterFunction(const char* name, LUA_NATIVE native) {
    if (!m_State) return false;
    lua_pushlightuserdata(m_State, this);
    lua_pushlightuserdata(m_State, reinterpret_cast<void*>(native));
    lua_pushcclosure(m_State, LuaNativeTrampoline, 2);
    lua_State* outer = m_Running;
    m_Running = m_State;
    const bool stored = StoreNamed(LUA_GLOBALSINDEX, name);
    m_Running = outer;
    return stored;
}

void LUA_VM::InitScripts() {
    Log("Info,Quagmor| Init LUA");
    for (const char* name :
         {"common.lua", "quagmor_common.lua", "process_truck.lua", "mud_effects.lua", "water_effects.lua", "events.lua"})
        LoadScript(name);
    for (const LUA_NATIVE_ENTRY& entry : GetEngineNatives()) RegisterFunction(entry.m_Global, entry.m_Native);
}

void LUA_VM::InitEntities() {
    if (!m_State) return;
    // By index: an entity's OnVMInit may attach others, which it then initialises itself.
    size_t count = m_Entities.size();
    for (size_t i = 0; i < count && i < m_Entities.size(); ++i) m_Entities[i]->OnVMInit(this);
}

void LUA_VM::DebuggerOutput(const char* line) {
    if (!m_State || m_InDebuggerOutput || !IsDebuggerHookLive()) return;
    lua_State* state = m_Running;
    if (!lua_checkstack(state, 2)) return;
    // Looked up raw: a script that makes reading an undefined global an error
    // must not turn every log line into an error outside any protected call.
    lua_pushstring(state, kDebuggerHook);
    lua_rawget(state, LUA_GLOBALSINDEX);
    if (lua_isnil(state, -1)) {
        lua_pop(state, 1);
        return;
    }
    // A line logged while a way in runs waits for its end: the hook's time
    // is never another's.
    if (m_CallDepth > 0 || m_Entries > 0) {
        lua_pop(state, 1);
        if (m_DebuggerLines.size() < kMaxDebuggerLines)
            m_DebuggerLines.emplace_back(line);
        else
            DropDebuggerLine("more came while a script ran than are kept for it");
        return;
    }
    // Nor a loading's: there the hook runs as a way in of play, and its
    // stop is its own, not the loading's script that runs next.
    const int loading = std::exchange(m_Loading, 0);
    const bool charged = m_ChargesLoading, late = m_LateRun;
    decltype(m_ScopeSpent) loadingSpent;
    if (loading > 0) loadingSpent.swap(m_ScopeSpent);
    const std::string hook = ScriptAt(state, lua_gettop(state));
    if (TakeTurn(kDebuggerHook, nullptr, true)) {
        // Protected, and never into itself: an error here would otherwise end the
        // program through the panic handler, whose own log line comes back here.
        m_InDebuggerOutput = true;
        lua_pushstring(state, line);
        const char* spent = nullptr;
        const bool failed = BudgetedCall(state, 1, 0, spent) != 0;
        m_Running = state;
        NoteRun(kDebuggerHook, kDebuggerHook, nullptr, hook.c_str(), spent, "log lines no longer go to it in");
        if (failed) {
            m_DebuggerDropped = true;
            LogAfterListeners("Lua| Error (%s): %s; log lines no longer go to it", kDebuggerHook, ErrorText(state));
            lua_pop(state, 1);
        }
        m_InDebuggerOutput = false;
    } else {
        lua_pop(state, 1);
        DropDebuggerLine("this frame's script time is spent");
    }
    if (loading > 0) {
        m_Loading = loading;
        m_ChargesLoading = charged;
        m_LateRun = late;
        m_ScopeSpent.swap(loadingSpent);
    }
}

bool LUA_VM::IsDebuggerHookLive() const {
    return !m_DebuggerDropped && !m_Stopped.contains({kDebuggerHook, nullptr}) && !m_SwitchedOff.contains(kDebuggerHook);
}

void LUA_VM::DropDebuggerLine(const char* why) {
    if (m_DebuggerLinesDropped++ == 0)
        LogAfterListeners("Lua| A log line was dropped for %s: %s; further drops are counted", kDebuggerHook, why);
}

void LUA_VM::FlushDebuggerLines() {
    if (m_CallDepth > 0 || m_Entries > 0 || m_InDebuggerOutput || m_DebuggerLines.empty()) return;
    std::vector<std::string> lines;
    lines.swap(m_DebuggerLines);
    for (const std::string& line : lines) DebuggerOutput(line.c_str());
}

// ---- calling script functions ----

bool LUA_VM::SelectFunction(const char* name, const LUA_VM_ENTITY* caller) {
    m_TurnWaits = false;
    if (!m_State || !Room(2)) return false;
    if (m_Stopped.contains({name, caller}) || m_SwitchedOff.contains(name)) return false;
    lua_State* state = m_Running;
    lua_pushstring(state, name);
    lua_rawget(state, LUA_GLOBALSINDEX);
    bool isFunction = lua_isfunction(state, -1);
    lua_pop(state, 1);
    if (!isFunction) {
        // Only an attached caller is remembered: its leaving forgets it (RemoveEntity).
        const bool attached = !caller || std::find(m_Entities.begin(), m_Entities.end(), caller) != m_Entities.end();
        if (!attached || m_MissingReported.emplace(name, caller).second)
            Log("Lua| Cant select %s: no such function", name);
        return false;
    }
    // What is left of this entry or loading, or a spent frame, waits for a later one.
    if (!TakeTurn(name, caller)) {
        m_TurnWaits = true;
        return false;
    }
    lua_getfield(state, LUA_GLOBALSINDEX, name);
    m_SelectedFunction = name;
    m_SelectedCaller = caller;
    return true;
}

bool LUA_VM::CallFunction(int argumentCount) {
    if (!m_State) return false;
    lua_State* state = m_Running;
    bool ok = false;
    if (argumentCount < 0 || lua_gettop(state) < argumentCount + 1) {
        Log("Lua| Error (%s): %s ", m_SelectedFunction.c_str(), "no function under the arguments");
    } else if (!CanRunScripts()) {
        // Spent while the engine filled the arguments (a write's metamethod).
        lua_settop(state, lua_gettop(state) - argumentCount - 1);
    } else {
        int base = lua_gettop(state) - argumentCount - 1;
        // What the call stops, it stops for whoever selected it.
        const std::string function = std::move(m_SelectedFunction);
        const LUA_VM_ENTITY* caller = m_SelectedCaller;
        const std::string script = ScriptAt(state, base + 1);
        const char* spent = nullptr;
        const LUA_VM_ENTITY* outerCaller = m_RunningCaller;
        m_RunningCaller = caller;
        ok = BudgetedCall(state, argumentCount, LUA_MULTRET, spent) == 0;
        m_RunningCaller = outerCaller;
        m_Running = state;
        NoteRun(function, function, caller, script.c_str(), spent, "it is not called again for");
        if (!spent && !ok) {
            // The same error every frame is logged once; the count comes when the caller goes.
            auto& errors = m_Errors[caller];
            const std::string text = ErrorText(state);
            auto found = errors.find(text);
            if (found != errors.end()) {
                ++found->second.count;
            } else if (errors.size() < kMaxCallErrors) {
                errors.emplace(text, REPEATED_ERROR{function, 1, true});
                Log("Lua| Error (%s): %s ", function.c_str(), text.c_str());
            } else {
                REPEATED_ERROR& others = errors["(further errors, not logged)"];
                others.function = function;
                ++others.count;
            }
        }
        lua_settop(state, base);
    }
    m_SelectedFunction.clear();
    m_SelectedCaller = nullptr;
    FlushDebuggerLines();
    return ok;
}

bool LUA_VM::NoteRun(const std::string& what, const std::string& key, const LUA_VM_ENTITY* caller,
                     const char* script, const char* spent, const char* after) {
    // A nested run's time is its outer run's.
    if (m_CallDepth == 0) {
        SPENT& run = m_ScopeSpent[{key, caller}];
        run.what = what;
        run.script = script;
        run.nanoseconds += m_RunTook;
    }
    return spent && NoteStop(what, key, caller, script, spent, after);
}

bool LUA_VM::NoteStop(const std::string& what, const std::string& key, const LUA_VM_ENTITY* caller,
                      const char* script, const char* spent, const char* after) {
    const bool timed = std::strcmp(spent, kTimeSpent) == 0;
    if (timed && m_Loading > 0) NoteLoadingSpent(script);
    // The entry's or the loading's time spent by another run before this one:
    // this one is cut short, the other is stopped in its place. A nested
    // run's stop is its outer run's too.
    // A run on its own allowance past the loading's spent only its own.
    if (timed && m_CallDepth == 0 && !(m_ChargesLoading && m_LateRun)) {
        auto self = m_ScopeSpent.find({key, caller});
        auto spender = MostSpent(m_ScopeSpent);
        if (spender != m_ScopeSpent.end() && spender != self &&
            (self == m_ScopeSpent.end() || spender->second.nanoseconds > self->second.nanoseconds)) {
            const SPENT other = spender->second;
            const auto [otherKey, otherCaller] = spender->first;
            // The time is spent: nothing more of this entry or loading runs.
            m_ScopeSpent.clear();
            const char* scope = m_ChargesLoading ? "loading" : "entry";
            LogAfterListeners("Lua| Script %s: %s was cut short: %s (%s) spent %lld ms of the %s's script time", script,
                              what.c_str(), other.what.c_str(), other.script.c_str(),
                              static_cast<long long>(other.nanoseconds / 1'000'000), scope);
            NoteStop(other.what, otherKey, otherCaller, other.script.c_str(),
                     m_ChargesLoading ? "it spent most of the loading's script time"
                                      : "it spent most of the entry's script time",
                     "it is not called again for");
            return false;
        }
    }
    m_Stopped.emplace(key, caller);
    char reason[128];
    if (timed)
        std::snprintf(reason, sizeof(reason), "%s of %lld ms", spent,
                      static_cast<long long>((m_ChargesLoading && !m_LateRun ? m_LoadingTime : m_TimeGiven) / 1'000'000));
    else
        std::snprintf(reason, sizeof(reason), "%s", spent);
    LogAfterListeners("Lua| Script %s: %s stopped, %s; %s %s", script, what.c_str(), reason, after,
                      caller ? "this one" : "this game");
    if (++m_StopCounts[key] != kStopsBeforeOff) return true;
    m_SwitchedOff.insert(key);
    LogAfterListeners("Lua| Script %s: %s was stopped %d times; it is switched off for this session", script,
                      what.c_str(), kStopsBeforeOff);
    return true;
}

void LUA_VM::NoteLoadingSpent(const char* script) {
    if (m_Loading == 0 || m_LoadingLeft > 0 || m_LoadingSpentLogged) return;
    m_LoadingSpentLogged = true;
    // Named by the file whose runs took the most of it.
    auto spender = MostSpent(m_ScopeSpent);
    if (spender != m_ScopeSpent.end() && spender->second.nanoseconds > 0) script = spender->second.script.c_str();
    LogAfterListeners("Lua| Script %s spent the loading's script time of %lld ms; each run left of this loading has "
                      "%lld ms of its own, %lld ms for all of them",
                      script, static_cast<long long>(m_LoadingTime / 1'000'000),
                      static_cast<long long>(std::min(m_CallTime, m_LateLoadingTime) / 1'000'000),
                      static_cast<long long>(m_LateLoadingTime / 1'000'000));
}

const char* LUA_VM::ScriptOf(const void* function) const {
    auto found = m_FunctionScripts.find(function);
    return found != m_FunctionScripts.end() ? found->second.c_str() : "?";
}

std::string LUA_VM::ScriptAt(lua_State* state, int index) const {
    const char* claimed = ScriptOf(lua_topointer(state, index));
    if (std::strcmp(claimed, "?") != 0 || !lua_isfunction(state, index) || !lua_checkstack(state, 1)) return claimed;
    lua_Debug info{};
    lua_pushvalue(state, index);
    lua_getinfo(state, ">S", &info);
    std::string file = FileOfSource(info.source ? info.source : "");
    return file.empty() ? claimed : file;
}

std::set<const void*> LUA_VM::GlobalFunctions() const {
    std::set<const void*> functions;
    lua_State* state = m_State;
    if (!lua_checkstack(state, 3)) return functions;
    lua_pushnil(state);
    while (lua_next(state, LUA_GLOBALSINDEX) != 0) {
        if (lua_isfunction(state, -1) && !lua_iscfunction(state, -1)) functions.insert(lua_topointer(state, -1));
        lua_pop(state, 1);
    }
    return functions;
}

void LUA_VM::ClaimFunctions(const std::string& script, const std::set<const void*>& before) {
    for (const void* function : GlobalFunctions())
        if (!before.contains(function)) m_FunctionScripts.insert_or_assign(function, script);
}

// ---- table fields ----

bool LUA_VM::HasNewIndexHandler(int index) {
    lua_State* state = m_Running;
    // A table with no __newindex, or whose field is already there, takes the
    // value as it is.
    if (!lua_getmetatable(state, index)) return false;
    lua_pushliteral(state, "__newindex");
    lua_rawget(state, -2);
    const bool handler = !lua_isnil(state, -1);
    lua_pop(state, 2);
    if (!handler) return false;
    lua_pushvalue(state, -2);  // the key
    lua_rawget(state, index);
    const bool present = !lua_isnil(state, -1);
    lua_pop(state, 1);
    return !present;
}

bool LUA_VM::PushWriteFunction(int index) {
    lua_State* state = m_Running;
    const int key = lua_gettop(state) - 1;
    lua_pushvalue(state, index);
    // As far as Lua follows a chain of __newindex tables before it gives up.
    constexpr int kMostHandlers = 100;
    for (int depth = 0; depth < kMostHandlers; ++depth) {
        if (lua_istable(state, -1)) {
            lua_pushvalue(state, key);
            lua_rawget(state, -2);
            const bool present = !lua_isnil(state, -1);
            lua_pop(state, 1);
            if (present) break;
        }
        if (!lua_getmetatable(state, -1)) break;
        lua_pushliteral(state, "__newindex");
        lua_rawget(state, -2);
        lua_replace(state, -3);  // the handler in the value's place
        lua_pop(state, 1);
        if (lua_isfunction(state, -1)) return true;
        if (lua_isnil(state, -1)) break;
    }
    lua_pop(state, 1);
    return false;
}

void LUA_VM::NameWriteFunction(std::string& what, std::string& key, std::string& script) {
    lua_Debug info{};
    lua_getinfo(m_Running, ">S", &info);
    char name[64];
    if (info.linedefined > 0)
        std::snprintf(name, sizeof(name), "the __newindex of line %d", info.linedefined);
    else
        std::snprintf(name, sizeof(name), "the __newindex (%s)", info.what);
    what = name;
    // By its file and lines: every closure of the function is the same one,
    // and another file's function on the same line another. Chunks a script
    // loads from texts are one file: a new text each time is no new function.
    // Code a script compiled as it ran is its maker's, whatever name it
    // claimed: a script cannot take another file's key.
    const std::string_view source = info.source ? info.source : "";
    script = FileOfSource(source);
    const std::string file = source.starts_with('@') ? std::string(source)
                             : script.empty()        ? std::string("(a text)")
                                                     : "(a text made in " + script + ")";
    key = "__newindex " + file + ":" + std::to_string(info.linedefined) + "-" + std::to_string(info.lastlinedefined);
    if (script.empty()) script = info.short_src;
}

bool LUA_VM::IsStoppedTable(int index) {
    lua_State* state = m_Running;
    lua_rawgeti(state, LUA_REGISTRYINDEX, m_StoppedTablesRef);
    lua_pushvalue(state, index);
    lua_rawget(state, -2);
    const bool stopped = !lua_isnil(state, -1);
    lua_pop(state, 2);
    return stopped;
}

void LUA_VM::RememberStoppedTable(int index, const LUA_VM_ENTITY* caller) {
    lua_State* state = m_Running;
    lua_rawgeti(state, LUA_REGISTRYINDEX, m_StoppedTablesRef);
    lua_pushvalue(state, index);
    lua_pushlightuserdata(state, const_cast<LUA_VM_ENTITY*>(caller));
    lua_rawset(state, -3);
    lua_pop(state, 1);
}

bool LUA_VM::Store(int index) {
    lua_State* state = m_Running;
    index = AbsoluteIndex(state, index);
    if (!lua_checkstack(state, 6)) {
        lua_pop(state, 2);
        return false;
    }
    const bool table = lua_type(state, index) == LUA_TTABLE;
    if (table && lua_isnil(state, -2)) {
        lua_pop(state, 2);
        return false;
    }
    // Most writes run no script code: a plain store, no run, no timer.
    if (table && !HasNewIndexHandler(index)) {
        lua_rawset(state, index);
        return true;
    }
    // The write runs a script's metamethod: a run like a call, for the
    // caller of the entry (or of the run) it comes in.
    const LUA_VM_ENTITY* caller = m_CallDepth > 0 ? m_RunningCaller : m_EntryCaller;
    // Named and kept by the function it would run, if any.
    std::string what = "a field write", key = what, script = "?";
    if (PushWriteFunction(index)) NameWriteFunction(what, key, script);
    // A stopped metamethod no longer runs for the engine: a table takes the
    // write raw, another value leaves it undone.
    const bool stopped = (table ? IsStoppedTable(index) : m_Stopped.contains({key, caller})) ||
                         m_SwitchedOff.contains(key);
    if (stopped && table) {
        lua_rawset(state, index);
        return true;
    }
    // With the time spent, the write waits for the next frame.
    if (stopped || !TakeTurn(key, caller)) {
        lua_pop(state, 2);
        return false;
    }
    lua_rawgeti(state, LUA_REGISTRYINDEX, m_StoreRef);
    lua_pushvalue(state, index);
    lua_pushvalue(state, -4);
    lua_pushvalue(state, -4);
    const char* spent = nullptr;
    const LUA_VM_ENTITY* outerCaller = m_RunningCaller;
    m_RunningCaller = caller;
    const bool stored = BudgetedCall(state, 3, 0, spent) == 0;
    m_RunningCaller = outerCaller;
    m_Running = state;  // a native the metamethod called and that raised left its own state here
    if (table) {
        if (NoteRun(what, key, caller, script.c_str(), spent,
                     "the engine's writes into its table no longer run it for"))
            RememberStoppedTable(index, caller);
    } else {
        NoteRun(what, key, caller, script.c_str(), spent, "it is not run again for");
    }
    if (!spent && !stored) {
        // The same write fails again every frame: its message is logged once.
        const char* text = ErrorText(state);
        if (m_StoreErrors.size() < kMaxStoreErrors && m_StoreErrors.insert(text).second)
            Log("Lua| Error (field write): %s ", text);
    }
    if (!stored) lua_pop(state, 1);
    lua_pop(state, 2);
    FlushDebuggerLines();
    return stored;
}

bool LUA_VM::StoreNamed(int index, const char* name) {
    index = AbsoluteIndex(m_Running, index);
    if (!lua_checkstack(m_Running, 1)) {
        lua_pop(m_Running, 1);
        return false;
    }
    lua_pushstring(m_Running, name);
    lua_insert(m_Running, -2);
    return Store(index);
}

template <class PUSH>
void LUA_VM::SetField(const char* name, int index, PUSH push) {
    index = AbsoluteIndex(m_Running, index);
    push();
    StoreNamed(index, name);
}

void LUA_VM::SetTableNumber(const char* name, int index, float value) {
    if (Room(2)) SetField(name, index, [&] { lua_pushnumber(m_Running, lua_Number(value)); });
}

void LUA_VM::SetTableInt(const char* name, int index, int value) {
    if (Room(2)) SetField(name, index, [&] { lua_pushnumber(m_Running, lua_Number(value)); });
}

void LUA_VM::SetTableBool(const char* name, int index, bool value) {
    if (Room(2)) SetField(name, index, [&] { lua_pushboolean(m_Running, value ? 1 : 0); });
}

void LUA_VM::SetTablePointer(const char* name, int index, const void* pointer) {
    if (Room(2)) SetField(name, index, [&] { lua_pushlightuserdata(m_Running, const_cast<void*>(pointer)); });
}

void LUA_VM::SetTableVec3(const char* name, int index, const pm::Vec3& v) {
    if (Room(2)) SetField(name, index, [&] { PushVec3(v); });
}

void LUA_VM::SetTableVec4(const char* name, int index, const pm::Vec4& v) {
    if (Room(2)) SetField(name, index, [&] { PushVec4(v); });
}

void LUA_VM::SetDebrisTypeField(int index, const char* text) {
    if (Room(2)) SetField("debrisType", index, [&] { lua_pushstring(m_Running, text); });
}

void LUA_VM::ClearDebrisTypeField(int index) {
    if (Room(2)) SetField("debrisType", index, [&] { lua_pushnil(m_Running); });
}

void LUA_VM::SetTable(int index) {
    if (m_State) Store(index);
}

void LUA_VM::SetGlobal(const char* name) {
    if (m_State) StoreNamed(LUA_GLOBALSINDEX, name);
}

void LUA_VM::LogRefusal(const char* format, ...) {
    // Formatting and looking the line up cost what a few hundred instructions do.
    SpendSteps(kRefusalSteps);
    char text[kLogMaxChars + 1];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n >= 0) LogOnce(m_Refusals, text, kFurtherRefusals, format);
}

void LUA_VM::LogScriptLine(const char* text) {
    SpendSteps(kRefusalSteps);
    char line[kLogMaxChars + 1];
    std::snprintf(line, sizeof(line), "Info,Lua| %s", text);
    LogOnce(m_ScriptLines, line, kFurtherScriptLines, kFurtherScriptLines);
}

void LUA_VM::LogOnce(LINE_COUNTS& counts, const char* line, const char* further, const void* site) {
    // A script calling a native wrongly every frame must not fill the log,
    // nor hide another script's first line, in our count or the log's.
    char place[96];
    const std::string script = m_State ? CallingScript(m_Running) : std::string();
    std::snprintf(place, sizeof(place), "%s %p", script.empty() ? "?" : script.c_str(),
                  m_RunningNative ? m_RunningNative : site);
    auto& lines = counts[{m_RunningCaller, place}];
    if (auto found = lines.find(line); found != lines.end()) {
        ++found->second;
    } else if (lines.size() < kMaxRefusals) {
        lines.emplace(line, 1);
        LogAtPlace(LogPlace(place), line);
    } else {
        ++lines[further];
    }
}

// ---- natives ----

int LuaNativeTrampoline(lua_State* state) {
    auto* vm = static_cast<LUA_VM*>(lua_touserdata(state, lua_upvalueindex(1)));
    auto native = reinterpret_cast<LUA_NATIVE>(lua_touserdata(state, lua_upvalueindex(2)));
    if (!vm || !native) return 0;
    // A flood of calls that each do little still fills a frame.
    vm->ChargeSteps(state, kNativeCallSteps);
    // The native reads and pushes on the stack of the code that called it,
    // which is a coroutine's when a script calls it from one.
    lua_State* outer = vm->m_Running;
    const void* outerNative = std::exchange(vm->m_RunningNative, reinterpret_cast<const void*>(native));
    vm->m_Running = state;
    int results = native(vm);
    vm->m_Running = outer;
    vm->m_RunningNative = outerNative;
    return results;
}

int LuaPanic(lua_State*) {
    Log("Lua| Panic");
    return 0;
}

}  // namespace gravik
