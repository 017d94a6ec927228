// The game's one Lua 5.1 state and the bridge between it and the engine:
// loading the scripts under "scripts/", calling script functions by global
// name, handing values both ways, natives that scripts call back into, and
// the entities (game logic, trucks) that keep a script side of their own.
// Main thread only.
//
// Calling a script function: SelectFunction (name), push the arguments,
// CallFunction (count). The call is protected; whatever the function returns
// is dropped, so the stack is back where it was before SelectFunction.
//
// Lua errors and C++ destructors: Lua 5.1 raises errors with longjmp, which
// skips C++ destructors. A native therefore works in three steps: it reads
// and checks all its arguments (NATIVE_ARGS, which holds nothing with a
// destructor), then acts inside a scope that calls no Lua function, then
// pushes its results once every C++ object of that scope is gone. A raised
// error (a failing metamethod, memory running out) then only unwinds frames
// without destructors. A native never calls lua_error on purpose: a bad
// argument is a log line and a call that does nothing.
//
// Budgets (lua_budget.cpp): every run of script code the engine sets off (a
// function it calls, a script file compiled or run at load, a metamethod one
// of its writes runs) may run at most kCallInstructions Lua instructions and
// grow the state by at most kCallMemory bytes, unless SetCallBudget says
// otherwise; nested runs (a native calling back) share their outer run's.
// Work a script has done in C counts too: every byte the state allocates,
// the bytes our string functions touch, the elements the table functions
// move, compare or walk, the code a script compiles, and every native call a
// few steps (a refused one more).
//
// Time is one allowance per way in, on the main thread's CPU clock: an
// ENTRY (a truck's table fills and its call together), a lone call, or a
// line handed to the log's script hook has kCallMilliseconds in all, armed
// whole however much others took before it and once however many runs it
// makes; a LOADING (a level's or the scripts' loading, with every truck set
// up in it) has kLoadingMilliseconds in all, whatever engine work comes
// between its runs. Once that is spent, each later run of the loading (a
// file, a truck's set-up) still has kCallMilliseconds of its own, out of
// kLateLoadingMilliseconds for all of them: one slow file keeps no other
// from loading, and a loading's scripts take at most the sum of the two.
// SetCallTime changes them. A busy machine stops nothing:
// the timer counts the thread's own CPU time. Its signal makes the next
// instruction look at the budget, and our C loops look as they work, so a
// stop comes at most one library call late. A run past any of these is
// stopped with a log line naming its script and function; once an entry's
// or a loading's time is spent, nothing more of it runs (a call is not
// made, a write that would run a metamethod is left undone). A stop is
// blamed on what spent the time: within an entry or a loading, a run cut
// short after another spent most of it is said as cut, and the other is
// stopped in its place.
// A FRAME (the game's frame, and the hook's lines between frames) starts
// ways in while it has time of its kFrameMilliseconds left, so its scripts
// take at most that and one way in's allowance. A way in that finds it
// spent waits for a later frame, said once per name and counted; those
// that waited go first next frame, the longest waiting first, whatever
// their functions did before: a later one waits while the frame lacks an
// allowance for each that waited longer. So the one that waited longest
// always runs, and a way in waits no more frames than there were ways in
// waiting with it. The hook's lines logged while a way in runs reach it
// after that way in, each a way in of its own; in a loading the hook still
// runs as a way in of play, never on the loading's time. A line that finds
// the frame spent, or past the 64 lines kept while a way in runs, is
// dropped: the first drop is said, the others counted when the state closes.
// The stop cannot be caught: pcall, xpcall and coroutine.resume
// pass it on, no handler of the script's runs for it, and every instruction
// after it stops again. A stopped function is not called again for that
// caller (an entity, or the game itself) while the caller stays attached, or
// until the caller starts afresh (ForgetStopped); a table whose metamethod
// was stopped takes the engine's writes raw while it lives; a function or
// metamethod stopped kStopsBeforeOff times is switched off for the rest of
// the session, with one log line; the log's hook stopped or switched off is
// no longer handed lines. A metamethod is known by its file and the lines
// it spans, whichever closure of it runs; code a script compiles as it runs
// is known by that script's file, whatever name it gives itself. The engine's own pushes
// outside runs are never refused, and a write that runs no script code is a
// plain store.
//
// String patterns (lua_patterns.h) count their matching steps as
// instructions: a pattern that would run for minutes is stopped the same way.
//
// What a script can reach is bounded to what the budgets can see
// (lua_sandbox.h): no files, commands, environment, locale or native
// libraries; print writes the log's bounded lines; of the debug library only
// traceback (its hooks would remove the instruction count); string.dump is gone, and code loads only as text: a
// precompiled chunk, which the library runs unchecked, is refused wherever a
// script or a script file can load code. The main thread's globals stay the
// engine's, the collector keeps running, and unpack hands out at most what
// the stack holds.
//
// A function that fails the same way frame after frame logs its error once
// per caller; how often it failed is logged when the caller leaves. A native's
// refusal (a mistyped argument, a pointer handed back stale, a limit reached)
// and a script's own log line (C_WriteLog) are logged the same way: once per
// text and caller, with its count when the caller leaves or the state closes,
// and bounded by the script and the native they come from: one script's
// flood of them hides no other's first line.
//
// The engine's writes into tables and globals that run a script's
// metamethod run as protected calls: a metatable a script set on a table it
// keeps may refuse a write, which logs its message once and leaves the field
// as it was. Only memory running out while the engine pushes a value can
// still end in LuaPanic.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/math/math.h"

struct lua_State;
struct lua_Debug;

namespace vfs {
struct File;
}

namespace gravik {

class LUA_VM;

// A native: reads its arguments from the VM's stack, pushes its results and
// returns how many it pushed.
using LUA_NATIVE = int (*)(LUA_VM* vm);

// Something with a script side: told when the state is ready and when it closes.
// A derived class's destructor calls Detach while it is still whole.
class LUA_VM_ENTITY {
public:
    LUA_VM_ENTITY() = default;
    LUA_VM_ENTITY(const LUA_VM_ENTITY&) = delete;
    LUA_VM_ENTITY& operator=(const LUA_VM_ENTITY&) = delete;

    virtual void OnVMInit(LUA_VM* vm) = 0;
    virtual void OnVMClose(LUA_VM* vm) = 0;
    // Still attached here means the derived part never detached: the entity
    // only leaves the list, its OnVMClose can no longer run.
    virtual ~LUA_VM_ENTITY();

    // vm := machine, OnVMInit (machine), then the entity joins the list.
    void Attach(LUA_VM* machine);
    // Leaves the list, OnVMClose (vm), vm := null; nothing when detached.
    void Detach();
    LUA_VM* GetVM() const { return m_VM; }

private:
    friend class LUA_VM;
    LUA_VM* m_VM = nullptr;
};

class LUA_VM {
public:
    LUA_VM() = default;
    ~LUA_VM();
    LUA_VM(const LUA_VM&) = delete;
    LUA_VM& operator=(const LUA_VM&) = delete;

    bool OpenState();
    bool IsOpen() const { return m_State != nullptr; }
    // Detaches every entity (OnVMClose while the state is still open), then closes the state.
    void CloseState();
    // Loads and runs "scripts/" + name.
    bool LoadScript(const char* name);
    bool RegisterFunction(const char* name, LUA_NATIVE native);
    // The engine's half of the start-up: the six shared scripts, then the engine natives.
    void InitScripts();
    void InitEntities();

    // A log line for the script debugger's "decoda_output", when a script defines it.
    void DebuggerOutput(const char* line);
    bool IsDebuggerOutputDropped() const { return m_DebuggerDropped; }

    // A missing function is logged once per name and caller (an entity, or
    // none for the game's own calls) while the caller stays attached: a truck
    // whose script lacks ProcessTruck would otherwise log it every frame.
    // A function stopped for its caller by a spent budget is refused quietly.
    bool SelectFunction(const char* name, const LUA_VM_ENTITY* caller = nullptr);
    bool CallFunction(int argumentCount);
    // Whether the last SelectFunction was refused because its way in waits
    // for a later frame: what it would have handed over is still wanted then.
    bool IsWaiting() const { return m_TurnWaits; }

    // The functions stopped for the caller may be called again (a new level for the game logic).
    void ForgetStopped(const LUA_VM_ENTITY* caller);

    static constexpr long kCallInstructions = 20'000'000;
    static constexpr size_t kCallMemory = size_t(64) << 20;
    // A frame of play barely notices an entry stopped this late, nor a frame
    // whose scripts all run that long; a level's loading runs its scripts'
    // set-up (the shipped ones take a few milliseconds), which may take longer.
    static constexpr int kCallMilliseconds = 50;
    static constexpr int kFrameMilliseconds = 60;
    static constexpr int kLoadingMilliseconds = 2000;
    static constexpr int kLateLoadingMilliseconds = kLoadingMilliseconds / 2;
    static constexpr int kStopsBeforeOff = 3;
    // Tighter budgets for runs that must end each input quickly (fuzzing).
    void SetCallBudget(long instructions, size_t memory);
    // An entry's time in play (a frame's in proportion), and a whole loading's
    // (its later runs' in proportion).
    void SetCallTime(int playMilliseconds, int loadingMilliseconds);

    // While one lives, scripts run on the time of a loading: one allowance for
    // all of it, nested ones included, charged only while scripts run.
    class LOADING {
    public:
        explicit LOADING(LUA_VM* vm);
        ~LOADING();
        LOADING(const LOADING&) = delete;
        LOADING& operator=(const LOADING&) = delete;

    private:
        LUA_VM* m_VM;
    };
    // One way in for caller: every run inside (writes that run metamethods,
    // calls) shares one allowance, its timer armed at the first run and
    // disarmed at the end. Nested ones belong to the outermost.
    class ENTRY {
    public:
        ENTRY(LUA_VM* vm, const LUA_VM_ENTITY* caller);
        ~ENTRY();
        ENTRY(const ENTRY&) = delete;
        ENTRY& operator=(const ENTRY&) = delete;

    private:
        LUA_VM* m_VM;
    };
    // One frame of play: its entries and calls start while it has time of
    // kFrameMilliseconds left; the others wait for the next (see above).
    class FRAME {
    public:
        explicit FRAME(LUA_VM* vm);
        ~FRAME();
        FRAME(const FRAME&) = delete;
        FRAME& operator=(const FRAME&) = delete;

    private:
        LUA_VM* m_VM;
    };
    // Whether script code may run now: false once the running entry's or the
    // loading's time is spent, or the entry waits for a later frame.
    bool CanRunScripts() const;
    // What the state holds now (bytes); the most instructions one outermost
    // run has run since the state opened, as the count saw them (a thousand
    // at a time, with the steps of its C work); the most CPU time one entry
    // or call took (ns).
    size_t GetMemoryInUse() const { return m_Bytes; }
    long GetPeakCallInstructions() const { return m_PeakInstructions; }
    int64_t GetPeakCallNanoseconds() const { return m_PeakNanoseconds; }
    const std::string& GetSelectedFunction() const { return m_SelectedFunction; }

    // Work a script's C call does in steps of its own (string patterns): how
    // many the running call may still take, and those taken, which count as
    // instructions. Outside a call, each C call may take a whole budget.
    long GetStepsLeft() const;
    void SpendSteps(long steps);
    // SpendSteps, then stops the call (raises) when its instructions or time
    // ran out; only where a Lua error may be raised.
    void ChargeSteps(lua_State* state, long steps);
    // Whether the running call's time is up (false outside calls).
    bool PastDeadline() const { return m_CallDepth > 0 && m_TimeUp != 0; }
    // Stops the running call as a runaway for reason (a literal, logged with
    // the script and function): its budget is spent and it raises a Lua error,
    // so this does not return. Outside a call it only raises reason.
    int StopCall(lua_State* state, const char* reason);
    // Whether the running call was stopped; RaiseStop raises the stop again.
    bool IsCallStopped() const { return m_Spent != nullptr; }
    int RaiseStop(lua_State* state);

    void PushPointer(const void* pointer);
    void PushFloat(float value);
    void PushInt(int value);
    void PushBool(bool value);
    void PushString(const char* text);
    int PushNewTable();
    void PushVec2(const pm::Vec2& v);
    void PushVec3(const pm::Vec3& v);
    void PushVec4(const pm::Vec4& v);
    // Pushes the value held under ref (nil for -1); gives the new stack height.
    int PushRegistryRef(int ref);
    // itemPusher (context, i) pushes item i (from 0).
    using ITEM_PUSHER = void (*)(void* context, int index);
    int PushArrayTable(ITEM_PUSHER itemPusher, int count, void* context);
    template <class F>
    int PushArray(int count, F&& pushItem) {
        return PushArrayTable([](void* c, int i) { (*static_cast<F*>(c))(i); }, count, &pushItem);
    }
    int PushFloatArray(std::span<const float> values);
    int PushVec3Array(std::span<const pm::Vec3> values);

    // Named fields of the table at index, set with metamethods honoured.
    void SetTableNumber(const char* name, int index, float value);
    void SetTableInt(const char* name, int index, int value);
    void SetTableBool(const char* name, int index, bool value);
    void SetTablePointer(const char* name, int index, const void* pointer);
    void SetTableVec3(const char* name, int index, const pm::Vec3& v);
    void SetTableVec4(const char* name, int index, const pm::Vec4& v);
    void SetDebrisTypeField(int index, const char* text);
    void ClearDebrisTypeField(int index);
    // Key and value on top go into the table at index; both are popped.
    void SetTable(int index);
    void SetGlobal(const char* name);

    int GetTop() const;
    void Pop(int count);
    // Pops the top value into the registry; -1 when nothing could be kept.
    int CreateRegistryRef();
    void ReleaseRegistryRef(int ref);

    // Argument getters of the natives: context is the native's qualified name.
    bool GetPointer(int index, void*& out, const char* context);
    bool GetBool(int index, bool& out, const char* context);
    bool GetFloat(int index, float& out, const char* context);
    bool GetInt(int index, int& out, const char* context);
    bool GetString(int index, const char*& out, const char* context);
    bool GetTable(int index, const void*& out, const char* context);
    bool GetVec3(int index, pm::Vec3& out, const char* context);
    bool GetVec2(int index, pm::Vec2& out, const char* context);
    const char* GetTypeName(int index) const;
    // Logs a native's refusal once for the caller the running call is for;
    // later comings are counted and their number logged when the caller leaves.
    void LogRefusal(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A script's own log line, bounded the same way.
    void LogScriptLine(const char* text);
    // The caller (an entity, or null for the game itself) the running call is for.
    const LUA_VM_ENTITY* GetRunningCaller() const { return m_RunningCaller; }

    std::span<LUA_VM_ENTITY* const> GetEntities() const { return m_Entities; }
    // The state of the running code: the main state, or the coroutine a native was called from.
    lua_State* GetState() const { return m_Running; }

private:
    friend class LUA_VM_ENTITY;
    friend int LuaNativeTrampoline(lua_State* state);
    friend void OpenSandbox(lua_State* state, LUA_VM* vm);
    friend struct CALL_TIMER;
    friend struct RUNNING_THREAD;
    void RemoveEntity(LUA_VM_ENTITY* entity);
    void DetachEntities();
    bool Room(int values);
    // Logs that the argument at index is not what the native expected; false.
    bool Refuse(const char* expected, int index, const char* context);
    bool ReadVectorField(int table, const char* field, float& out, const char* context);
    bool ReadVector(int index, const char* kind, std::initializer_list<std::pair<const char*, float*>> fields,
                    const char* context);
    // Key and value on top go into the table at index and are popped: a plain
    // store when it runs no script code, else a protected run within the
    // running allowance; a refused write logs its message once. False when
    // refused or left undone.
    bool Store(int index);
    // Whether a write of the key on top (under the value) into the table at
    // index would go through a __newindex.
    bool HasNewIndexHandler(int index);
    // The function a write of the key on top (under the value) into the value
    // at index would run, following __newindex tables as Lua does, pushed;
    // nothing pushed and false when it would run none.
    bool PushWriteFunction(int index);
    // What a stop of the function on top (popped) is logged as ("the
    // __newindex of line 3"), kept by (its file and lines) and the script
    // file named.
    void NameWriteFunction(std::string& what, std::string& key, std::string& script);
    // Whether the table at index had its metamethod stopped; Remember... keeps
    // it so for caller while the table lives.
    bool IsStoppedTable(int index);
    void RememberStoppedTable(int index, const LUA_VM_ENTITY* caller);
    // The value on top goes under name into the table at index and is popped.
    bool StoreNamed(int index, const char* name);
    // Sets field name of the table at index to what push puts on the stack.
    template <class PUSH>
    void SetField(const char* name, int index, PUSH push);

    // lua_pcall under the call budgets; the reason when a budget ran out, else null.
    int BudgetedCall(lua_State* state, int arguments, int results, const char*& spent);
    // A script file of length bytes compiled onto the stack within a call's
    // budget, read as the compiler goes: 0 and the function, or the failure
    // (LUA_ERRFILE when it could not be read) and its message (spent says why
    // a stop). chunkName ("@" and the path) is where its errors say they are.
    int CompileFile(vfs::File* file, uint64_t length, const char* chunkName, const char*& spent);

    static void* Allocate(void* self, void* block, size_t oldSize, size_t newSize);
    static void CountInstructions(lua_State* state, lua_Debug* debug);
    // The timer (lua_budget.cpp): armed for what the run (or its entry) may
    // take, or its time up at once when it has none; disarmed after, charging
    // what it took to the frame or the loading.
    void ArmTimer();
    void DisarmTimer();
    void DeleteTimer();
    // The time a run starting now may take (ns).
    int64_t TimeToGive() const;
    // Whether a way in (a call, a write running a metamethod, a hook's line)
    // named name for caller may start now; within an entry, the entry's
    // first decides for all of it. One that may not waits for a later frame.
    bool TakeTurn(const std::string& name, const LUA_VM_ENTITY* caller, bool hook = false);
    // A way in that cannot wait (the hook's line) only asks.
    bool TakeFrameTurn(const std::string& name, const LUA_VM_ENTITY* caller, bool waits);
    // The hook's lines logged while a way in ran, handed to it now that none runs.
    void FlushDebuggerLines();
    // A line the hook does not get, and why: the first is said.
    void DropDebuggerLine(const char* why);
    // Whether the log's hook may be handed lines: not stopped, not switched off.
    bool IsDebuggerHookLive() const;
    // What the outermost run took of its timer so far (ns).
    int64_t TimerUsed() const;
    // From the timer's signal: the time is up, and the Lua thread running
    // looks at the budget at its next instruction.
    void OnTimeUp();
    // The script file that defined the function ("?" when unknown).
    const char* ScriptOf(const void* function) const;
    // The script of the function at index: the file that defined it as a
    // global when it loaded, else the file its code was compiled from.
    std::string ScriptAt(lua_State* state, int index) const;
    // The script functions among the globals; those new since before are the script file's.
    std::set<const void*> GlobalFunctions() const;
    void ClaimFunctions(const std::string& script, const std::set<const void*>& before);
    // The repeated-error counts of the caller (every caller when all), logged and forgotten.
    void ReportRepeatedErrors(const LUA_VM_ENTITY* caller, bool all);
    // Per caller and place: each distinct line and how often it came.
    using LINE_COUNTS = std::map<std::pair<const LUA_VM_ENTITY*, std::string>, std::map<std::string, int64_t>>;
    // Logs line once for the running caller and counts it later; past the
    // distinct lines a caller may have from one place, further counts them.
    // A place is the script file and the native the line comes from (site
    // when no native runs).
    void LogOnce(LINE_COUNTS& counts, const char* line, const char* further, const void* site);
    // The outermost run just ended: what (a function's name, or a metamethod
    // as key names it) for caller took its time in the entry's or the
    // loading's account; when spent, NoteStop. Whether it was stopped as itself.
    bool NoteRun(const std::string& what, const std::string& key, const LUA_VM_ENTITY* caller, const char* script,
                 const char* spent, const char* after);
    // Remembers a stopped run for caller and logs it; whether it counts as
    // a stop of its own (a run cut short after another spent the entry's or
    // the loading's time does not: the other is stopped in its place).
    bool NoteStop(const std::string& what, const std::string& key, const LUA_VM_ENTITY* caller, const char* script,
                  const char* spent, const char* after);
    // A loading whose time a script spent says so once, naming the file
    // that spent the most of it.
    void NoteLoadingSpent(const char* script);

    lua_State* m_State = nullptr;
    lua_State* m_Running = nullptr;
    long m_CallInstructions = kCallInstructions;
    size_t m_CallMemory = kCallMemory;
    size_t m_Bytes = 0;
    size_t m_MemoryLimit = SIZE_MAX;  // while a call runs
    int m_CallDepth = 0;
    long m_Instructions = 0;  // of the outermost call running
    long m_PeakInstructions = 0;
    const char* m_Spent = nullptr;  // the budget the running call spent
    int64_t m_CallTime = int64_t(kCallMilliseconds) * 1'000'000;  // ns
    int64_t m_LoadingTime = int64_t(kLoadingMilliseconds) * 1'000'000;  // ns
    int64_t m_FrameTime = int64_t(kFrameMilliseconds) * 1'000'000;  // ns
    int64_t m_TimeGiven = 0;  // ns, to the run or entry the timer runs for
    bool m_ChargesLoading = false;  // what the timer measures is the loading's
    int64_t m_RunTook = 0;  // ns, the outermost run that ended last
    int64_t m_PeakNanoseconds = 0;  // CPU time
    // Written by the timer's signal handler, which may come at any instruction.
    volatile std::sig_atomic_t m_TimeUp = 0;
    volatile std::sig_atomic_t m_Armed = 0;
    lua_State* volatile m_Hooked = nullptr;  // the Lua thread running the call
    void* m_Timer = nullptr;  // timer_t on the CPU clock of m_TimerThread, when made
    bool m_TimerMade = false;  // a valid timer's id may be anything, 0 included
    int m_TimerThread = 0;
    bool m_TimerFailed = false;  // logged once
    int m_Loading = 0;
    int64_t m_LoadingLeft = 0;  // ns of the loading's allowance
    int64_t m_LateLoadingTime = int64_t(kLateLoadingMilliseconds) * 1'000'000;  // ns
    int64_t m_LateLeft = 0;  // ns left for the loading's runs after its allowance
    bool m_LateRun = false;  // the timer runs for such a run, on its own allowance
    bool m_LoadingSpentLogged = false;
    int m_Entries = 0;
    const LUA_VM_ENTITY* m_EntryCaller = nullptr;
    bool m_EntryArmed = false;  // the timer runs for the whole entry
    enum class TURN { Undecided, Go, Wait };
    TURN m_EntryTurn = TURN::Undecided;
    int m_Frames = 0;
    int64_t m_FrameLeft = int64_t(kFrameMilliseconds) * 1'000'000;  // ns of the frame's allowance
    int64_t m_FrameNumber = 0;
    // Ways in that found a frame spent, by caller and name: how many frames
    // in a row, and the last of them.
    struct WAITING {
        int frames = 0;
        int64_t frame = 0;
    };
    std::map<std::pair<const LUA_VM_ENTITY*, std::string>, WAITING> m_Waiting;
    std::map<std::string, int64_t> m_Waits;  // per name, this session; the first said
    // The time each run of the entry or the loading running took, by key and caller.
    struct SPENT {
        std::string what;
        std::string script;
        int64_t nanoseconds = 0;
    };
    std::map<std::pair<std::string, const LUA_VM_ENTITY*>, SPENT> m_ScopeSpent;
    std::vector<std::string> m_DebuggerLines;  // logged while a way in ran
    int64_t m_DebuggerLinesDropped = 0;
    std::map<std::string, int> m_StopCounts;  // per function name or metamethod, this session
    std::set<std::string> m_SwitchedOff;
    // Tables whose metamethod was stopped, each with the caller it was
    // stopped for: the engine's writes into them go in raw. A registry table
    // with weak keys, so a table is forgotten as it goes.
    int m_StoppedTablesRef = -1;
    const LUA_VM_ENTITY* m_SelectedCaller = nullptr;
    bool m_TurnWaits = false;
    std::set<std::pair<std::string, const LUA_VM_ENTITY*>> m_Stopped;
    std::map<const void*, std::string> m_FunctionScripts;
    struct REPEATED_ERROR {
        std::string function;
        int count = 0;
        bool logged = false;  // its first coming was logged
    };
    // Per caller: each distinct error text with the function and how often it came.
    std::map<const LUA_VM_ENTITY*, std::map<std::string, REPEATED_ERROR>> m_Errors;
    LINE_COUNTS m_Refusals;  // the natives' refusals
    LINE_COUNTS m_ScriptLines;  // the scripts' own log lines
    const LUA_VM_ENTITY* m_RunningCaller = nullptr;
    const void* m_RunningNative = nullptr;  // the native a script called, while it runs
    std::string m_SelectedFunction;
    std::vector<LUA_VM_ENTITY*> m_Entities;
    std::set<std::pair<std::string, const LUA_VM_ENTITY*>> m_MissingReported;
    bool m_InDebuggerOutput = false;
    bool m_DebuggerDropped = false;
    int m_StoreRef = -1;  // the protected field writer, kept in the registry
    std::set<std::string> m_StoreErrors;
};

int LuaNativeTrampoline(lua_State* state);
int LuaPanic(lua_State* state);

// One native as scripts see it: the global name ("C_" + the native's name) and its function.
struct LUA_NATIVE_ENTRY {
    const char* m_Global;
    LUA_NATIVE m_Native;
};
// The engine natives in their registration order.
std::span<const LUA_NATIVE_ENTRY> GetEngineNatives();

// What "C_WorldRaycast" answers: the closest body on the game's ray layer from
// the origin to origin + 16 x direction (the direction's length scales the reach).
struct RAYCAST_RESULT {
    bool hit = false;
    pm::Vec3 point{0, 0, 0};
    pm::Vec3 normal{0, 1, 0};
};
RAYCAST_RESULT WorldRaycastAt(const pm::Vec3& origin, const pm::Vec3& direction);

}  // namespace gravik
