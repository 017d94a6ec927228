// The budgets of the scripts' runs (instructions, memory, time) and the
// timer on the thread's CPU clock that measures their time.
#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "engine/log.h"
#include "scripting/lua_sandbox.h"
#include "scripting/lua_vm.h"

// The Lua side raises errors with longjmp: nothing here holds an object with
// a destructor while a Lua function may be called or an error raised.

namespace gravik {

namespace {

// The state as a whole never outgrows this while a script runs.
constexpr size_t kStateMemory = size_t(256) << 20;

constexpr int64_t kNanosecondsPerMillisecond = 1'000'000;

}  // namespace

lua_State* RUNNING_THREAD::Set(LUA_VM* vm, lua_State* thread) {
    lua_State* outer = vm->m_Hooked;
    vm->m_Hooked = thread;
    return outer;
}

void RUNNING_THREAD::LookAtNext(lua_State* thread) {
    lua_sethook(thread, &LUA_VM::CountInstructions, LUA_MASKCOUNT, 1);
}

// ---- allowances ----

LUA_VM::LOADING::LOADING(LUA_VM* vm) : m_VM(vm) {
    if (!m_VM) return;
    if (m_VM->m_Loading++ == 0) {
        m_VM->m_LoadingLeft = m_VM->m_LoadingTime;
        m_VM->m_LateLeft = m_VM->m_LateLoadingTime;
        m_VM->m_LoadingSpentLogged = false;
        m_VM->m_ScopeSpent.clear();
    }
}

LUA_VM::LOADING::~LOADING() {
    if (!m_VM) return;
    --m_VM->m_Loading;
    m_VM->FlushDebuggerLines();
}

LUA_VM::ENTRY::ENTRY(LUA_VM* vm, const LUA_VM_ENTITY* caller) : m_VM(vm) {
    if (m_VM && m_VM->m_Entries++ == 0) {
        m_VM->m_EntryCaller = caller;
        m_VM->m_EntryTurn = TURN::Undecided;
    }
}

LUA_VM::ENTRY::~ENTRY() {
    if (!m_VM || --m_VM->m_Entries > 0) return;
    m_VM->m_EntryCaller = nullptr;
    if (m_VM->m_EntryArmed) {
        m_VM->m_EntryArmed = false;
        m_VM->DisarmTimer();
    }
    m_VM->FlushDebuggerLines();
}

LUA_VM::FRAME::FRAME(LUA_VM* vm) : m_VM(vm) {
    if (!m_VM || m_VM->m_Frames++ > 0) return;
    m_VM->m_FrameLeft = m_VM->m_FrameTime;
    // Those that waited in the last frame go first in this one; the others came no more.
    const int64_t last = m_VM->m_FrameNumber++;
    std::erase_if(m_VM->m_Waiting, [&](const auto& waiting) { return waiting.second.frame != last; });
}

LUA_VM::FRAME::~FRAME() {
    if (!m_VM) return;
    --m_VM->m_Frames;
    m_VM->FlushDebuggerLines();
}

bool LUA_VM::CanRunScripts() const {
    if (m_CallDepth > 0) return true;
    if (m_EntryArmed && m_TimeUp) return false;
    if (m_Entries > 0 && m_EntryTurn == TURN::Wait) return false;
    if (m_Loading > 0) return m_LoadingLeft > 0 || m_LateLeft > 0 || m_LoadingTime <= 0;
    return true;
}

bool LUA_VM::TakeTurn(const std::string& name, const LUA_VM_ENTITY* caller, bool hook) {
    if (m_CallDepth > 0 || m_Loading > 0) return CanRunScripts();
    if (m_Entries > 0) {
        // The entry's first way in decides for all of it.
        if (m_EntryTurn == TURN::Undecided)
            m_EntryTurn = m_Frames == 0 || TakeFrameTurn(name, m_EntryCaller, true) ? TURN::Go : TURN::Wait;
        return CanRunScripts();
    }
    // Outside a frame only the hook's lines share the last frame's time.
    return (m_Frames == 0 && !hook) || TakeFrameTurn(name, caller, !hook);
}

bool LUA_VM::TakeFrameTurn(const std::string& name, const LUA_VM_ENTITY* caller, bool waits) {
    const auto key = std::make_pair(caller, name);
    const int64_t last = m_FrameNumber - 1;
    auto self = m_Waiting.find(key);
    const int waited = self != m_Waiting.end() && self->second.frame == last ? self->second.frames : 0;
    // Each one that waited longer and has not come yet keeps an allowance,
    // whatever its function did before: the longest waiting always has its
    // turn, so none waits for ever.
    int64_t kept = 0;
    for (const auto& [other, waiting] : m_Waiting)
        if (other != key && waiting.frame == last && waiting.frames > waited) kept += m_CallTime;
    if (m_FrameLeft > kept) {
        if (self != m_Waiting.end()) m_Waiting.erase(self);
        return true;
    }
    if (!waits) return false;
    m_Waiting[key] = WAITING{waited + 1, m_FrameNumber};
    if (m_Waits[name]++ == 0)
        LogAfterListeners("Lua| %s waits for a later frame: this frame's script time of %lld ms is spent", name.c_str(),
                          static_cast<long long>(m_FrameTime / 1'000'000));
    return false;
}

int64_t LUA_VM::TimeToGive() const {
    // Past the loading's allowance a run still has one of its own, while the
    // loading's later runs have time left.
    if (m_Loading > 0) return m_LoadingLeft > 0 ? m_LoadingLeft : std::max<int64_t>(0, std::min(m_CallTime, m_LateLeft));
    return m_CallTime;
}

void LUA_VM::SetCallBudget(long instructions, size_t memory) {
    m_CallInstructions = instructions;
    m_CallMemory = memory;
}

void LUA_VM::SetCallTime(int playMilliseconds, int loadingMilliseconds) {
    m_CallTime = int64_t(playMilliseconds) * kNanosecondsPerMillisecond;
    // A frame keeps its proportion to an entry's time.
    m_FrameTime = m_CallTime / kCallMilliseconds * kFrameMilliseconds;
    if (m_Frames == 0) m_FrameLeft = m_FrameTime;
    m_LoadingTime = int64_t(loadingMilliseconds) * kNanosecondsPerMillisecond;
    m_LateLoadingTime = m_LoadingTime / kLoadingMilliseconds * kLateLoadingMilliseconds;
    if (m_Loading > 0) {
        m_LoadingLeft = m_LoadingTime;
        m_LateLeft = m_LateLoadingTime;
    }
}

// ---- instructions and memory ----

void* LUA_VM::Allocate(void* self, void* block, size_t oldSize, size_t newSize) {
    auto* vm = static_cast<LUA_VM*>(self);
    if (newSize == 0) {
        vm->m_Bytes -= oldSize;
        std::free(block);
        return nullptr;
    }
    const size_t held = block ? oldSize : 0;
    // Only growth inside a call is refused: shrinking never fails, and the
    // engine's own pushes between calls always get their memory. The refusal
    // stops the call: a script catching the error cannot try again. Growth is
    // charged as the work of making it: a join, a replacement's copy, the
    // compiler's tables.
    if (newSize > held && vm->m_CallDepth > 0) {
        if (vm->m_Bytes - held + newSize > vm->m_MemoryLimit) {
            if (!vm->m_Spent) vm->m_Spent = kMemorySpent;
            return nullptr;
        }
        vm->m_Instructions += long((newSize - held) / kBytesPerStep);
        if (vm->m_Instructions > vm->m_CallInstructions) {
            if (!vm->m_Spent) vm->m_Spent = kInstructionsSpent;
            return nullptr;
        }
    }
    void* grown = std::realloc(block, newSize);
    if (grown) vm->m_Bytes = vm->m_Bytes - held + newSize;
    return grown;
}

void LUA_VM::CountInstructions(lua_State* state, lua_Debug*) {
    void* self = nullptr;
    lua_getallocf(state, &self);
    auto* vm = static_cast<LUA_VM*>(self);
    if (!vm || vm->m_CallDepth == 0) return;
    if (!vm->m_Spent) {
        vm->m_Instructions += lua_gethookcount(state);
        if (vm->m_Instructions > vm->m_CallInstructions)
            vm->m_Spent = kInstructionsSpent;
        else if (vm->m_TimeUp)
            vm->m_Spent = kTimeSpent;
    }
    if (vm->m_Spent) vm->RaiseStop(state);
    if (lua_gethookcount(state) != kHookInstructions)
        lua_sethook(state, &LUA_VM::CountInstructions, LUA_MASKCOUNT, kHookInstructions);
}

long LUA_VM::GetStepsLeft() const {
    if (m_CallDepth == 0) return m_CallInstructions;
    if (m_Spent) return 0;
    return std::max(0L, m_CallInstructions - m_Instructions);
}

void LUA_VM::SpendSteps(long steps) {
    if (m_CallDepth > 0) m_Instructions += steps;
}

void LUA_VM::ChargeSteps(lua_State* state, long steps) {
    if (m_CallDepth == 0) return;
    m_Instructions += steps;
    if (m_Spent) RaiseStop(state);
    if (m_Instructions > m_CallInstructions) StopCall(state, kInstructionsSpent);
    if (m_TimeUp) StopCall(state, kTimeSpent);
}

int LUA_VM::StopCall(lua_State* state, const char* reason) {
    if (m_CallDepth == 0) return luaL_error(state, "%s", reason);
    if (!m_Spent) m_Spent = reason;
    return RaiseStop(state);
}

int LUA_VM::RaiseStop(lua_State* state) {
    // As a loop past its budget: whatever the script runs next fails too.
    RUNNING_THREAD::LookAtNext(state);
    // The text is kept in the registry from the state's opening: raising it
    // allocates nothing, so a stop for memory or for the instructions that
    // growth is charged by is not turned into "not enough memory".
    lua_pushlightuserdata(state, const_cast<char*>(kStopMessage));
    lua_rawget(state, LUA_REGISTRYINDEX);
    return lua_error(state);
}

// ---- the timer ----

// The timer's signal: a real-time one nothing else in the game uses.
struct CALL_TIMER {
    static int Signal() { return SIGRTMIN + 3; }
    static void Handler(int, siginfo_t* info, void*) {
        if (info->si_code != SI_TIMER) return;
        if (auto* vm = static_cast<LUA_VM*>(info->si_value.sival_ptr)) vm->OnTimeUp();
    }
    // Whether the handler is in place: without it the signal would end the process.
    static bool Install() {
        static const bool installed = [] {
            struct sigaction action {};
            action.sa_sigaction = Handler;
            action.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&action.sa_mask);
            return sigaction(Signal(), &action, nullptr) == 0;
        }();
        return installed;
    }
};

void LUA_VM::OnTimeUp() {
    // A signal from a timer disarmed meanwhile, or for no call, is dropped.
    if (!m_Armed) return;
    m_TimeUp = 1;
    // The one Lua call safe here: the thread running stops at its next instruction.
    if (lua_State* running = m_Hooked) RUNNING_THREAD::LookAtNext(running);
}

void LUA_VM::ArmTimer() {
    m_TimeUp = 0;
    m_TimeGiven = TimeToGive();
    m_ChargesLoading = m_Loading > 0;
    m_LateRun = m_ChargesLoading && m_LoadingLeft <= 0;
    // A way in of play is blamed only for what it spent itself.
    if (!m_ChargesLoading) m_ScopeSpent.clear();
    if (m_TimeGiven <= 0) {
        m_TimeUp = 1;
        if (lua_State* running = m_Hooked) RUNNING_THREAD::LookAtNext(running);
        return;
    }
    // The CPU clock is the thread's that made the timer: a call on another
    // thread (or in a forked process) gets a timer of its own.
    const int thread = int(gettid());
    if (m_TimerMade && m_TimerThread != thread) DeleteTimer();
    if (!m_TimerMade && !m_TimerFailed) {
        const bool installed = CALL_TIMER::Install();
        struct sigevent event {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = CALL_TIMER::Signal();
        event.sigev_value.sival_ptr = this;
        event._sigev_un._tid = thread;  // sigev_notify_thread_id, unnamed by this glibc
        timer_t timer{};
        if (installed && timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &timer) == 0) {
            m_Timer = timer;
            m_TimerMade = true;
            m_TimerThread = thread;
        } else {
            m_TimerFailed = true;
            Log("Lua| No timer for the scripts' calls (%s): only their instructions are counted",
                installed ? std::strerror(errno) : "its signal could not be handled");
        }
    }
    if (!m_TimerMade) return;
    struct itimerspec time {};
    time.it_value.tv_sec = time_t(m_TimeGiven / 1'000'000'000);
    time.it_value.tv_nsec = long(m_TimeGiven % 1'000'000'000);
    m_Armed = 1;
    if (timer_settime(static_cast<timer_t>(m_Timer), 0, &time, nullptr) != 0) m_Armed = 0;
}

void LUA_VM::DisarmTimer() {
    int64_t took = m_TimeUp ? m_TimeGiven : 0;
    if (m_Armed) {
        struct itimerspec none {}, left {};
        timer_settime(static_cast<timer_t>(m_Timer), 0, &none, &left);
        const int64_t remaining = int64_t(left.it_value.tv_sec) * 1'000'000'000 + left.it_value.tv_nsec;
        // Nothing left: it ran out, whether or not the signal came yet.
        took = remaining > 0 ? m_TimeGiven - remaining : m_TimeGiven;
        m_Armed = 0;
    }
    m_PeakNanoseconds = std::max(m_PeakNanoseconds, took);
    if (m_ChargesLoading)
        (m_LateRun ? m_LateLeft : m_LoadingLeft) -= took;
    else
        m_FrameLeft -= took;
    m_TimeUp = 0;
    m_Hooked = nullptr;
}

int64_t LUA_VM::TimerUsed() const {
    if (m_TimeUp) return m_TimeGiven;
    if (!m_Armed) return 0;
    struct itimerspec left {};
    if (timer_gettime(static_cast<timer_t>(m_Timer), &left) != 0) return 0;
    const int64_t remaining = int64_t(left.it_value.tv_sec) * 1'000'000'000 + left.it_value.tv_nsec;
    return remaining > 0 ? m_TimeGiven - remaining : m_TimeGiven;
}

void LUA_VM::DeleteTimer() {
    m_Armed = 0;
    if (m_TimerMade) timer_delete(static_cast<timer_t>(m_Timer));
    m_Timer = nullptr;
    m_TimerMade = false;
}

// ---- runs ----

int LUA_VM::BudgetedCall(lua_State* state, int arguments, int results, const char*& spent) {
    lua_State* const outerThread = m_Hooked;
    m_Hooked = state;
    int64_t usedBefore = 0;  // of an entry's timer, by its runs before this one
    if (m_CallDepth++ == 0) {
        m_Instructions = 0;
        m_Spent = nullptr;
        m_MemoryLimit = std::min(m_Bytes + m_CallMemory, std::max(m_Bytes, kStateMemory));
        if (!m_EntryArmed) {
            ArmTimer();
            // In play an entry's runs share its timer; a loading's charge
            // only what its runs take, so each has its own.
            m_EntryArmed = m_Entries > 0 && m_Loading == 0;
        } else {
            usedBefore = TimerUsed();
            if (m_TimeUp) RUNNING_THREAD::LookAtNext(state);
        }
    }
    const int status = lua_pcall(state, arguments, results, 0);
    spent = m_Spent;
    if (--m_CallDepth == 0) {
        m_RunTook = TimerUsed() - usedBefore;
        if (m_EntryArmed) {
            m_Hooked = nullptr;
        } else {
            DisarmTimer();
        }
        m_PeakInstructions = std::max(m_PeakInstructions, m_Instructions);
        m_MemoryLimit = SIZE_MAX;
        m_Spent = nullptr;
        m_RunningNative = nullptr;
        lua_sethook(m_State, &LUA_VM::CountInstructions, LUA_MASKCOUNT, kHookInstructions);
        if (state != m_State) lua_sethook(state, &LUA_VM::CountInstructions, LUA_MASKCOUNT, kHookInstructions);
    } else {
        m_Hooked = outerThread;
        // The script whose native set this call off stops at its next instruction.
        if (m_Spent || m_TimeUp) RUNNING_THREAD::LookAtNext(state);
    }
    return status;
}

}  // namespace gravik
