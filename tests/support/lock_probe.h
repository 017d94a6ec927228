// Whether another thread could take a critical section right now.
#pragma once

#include <thread>

#include "platform/os/critical_section.h"

namespace qmtest {

inline bool FreeForOthers(pos::CriticalSection& cs) {
    bool taken = false;
    std::thread([&] {
        taken = cs.mutex.try_lock();
        if (taken) cs.mutex.unlock();
    }).join();
    return taken;
}

}  // namespace qmtest
