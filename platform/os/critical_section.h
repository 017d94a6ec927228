// Critical sections over a recursive mutex. They are recursive: the owning thread may enter again (the application lock
// is re-entered by effect compilation inside the frame render) and must leave
// as often as it entered.
#pragma once

#include <mutex>

namespace pos {

struct CriticalSection {
    std::recursive_mutex mutex;
};

// The mutex is ready once the object exists; initialising and deleting keep
// the callers' pairs of calls and do no work.
inline void InitializeCriticalSection(CriticalSection*) {}
inline void DeleteCriticalSection(CriticalSection*) {}

inline void EnterCriticalSection(CriticalSection* cs) { cs->mutex.lock(); }
inline void LeaveCriticalSection(CriticalSection* cs) { cs->mutex.unlock(); }

}  // namespace pos
