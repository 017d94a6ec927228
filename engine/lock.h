// Holds a critical section for exactly one scope.
#pragma once

#include "platform/os/critical_section.h"

namespace gravik {

class CRITICAL_SECTION_LOCK {
public:
    // The section is borrowed, not owned, and must outlive this object.
    explicit CRITICAL_SECTION_LOCK(pos::CriticalSection* cs) : m_CriticalSection(cs) {
        pos::EnterCriticalSection(m_CriticalSection);
    }
    ~CRITICAL_SECTION_LOCK() { pos::LeaveCriticalSection(m_CriticalSection); }
    // A copy would leave the section a second time for a single enter.
    CRITICAL_SECTION_LOCK(const CRITICAL_SECTION_LOCK&) = delete;
    CRITICAL_SECTION_LOCK& operator=(const CRITICAL_SECTION_LOCK&) = delete;

private:
    pos::CriticalSection* m_CriticalSection;
};

// No CRITICAL_SECTION_LOCK on cs may still be alive, as its destructor would use the deleted
// section.
inline void DestroyCriticalSection(pos::CriticalSection* cs) { pos::DeleteCriticalSection(cs); }

}  // namespace gravik
