// An instance collection of fixed capacity whose records change while
// playing: additions and removals are queued and applied once a frame in a
// single buffer lock, removals closing their gaps by moving whole runs of
// kept records down. Each slot knows the owner record it shows, and the
// owners learn their slots through the two callbacks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/log.h"
#include "engine/xmesh.h"
#include "platform/gfx/device.h"
#include "render/instance_collection.h"

namespace gravik {

template <class RECORD, class OWNER>
class DYNAMIC_INSTANCE_COLLECTION : public INSTANCE_COLLECTION_BASE {
public:
    // delta is added to the slot of each of count owners starting at first.
    using MOVED_CALLBACK = void (*)(void* user, OWNER** first, uint32_t count, int32_t delta);
    // Writes the owner's record to destination and gives it the slot.
    using FILLED_CALLBACK = void (*)(void* user, OWNER* owner, void* destination, uint16_t slot);

    DYNAMIC_INSTANCE_COLLECTION(uint32_t capacity, XMESH* mesh, pg::Device* device = nullptr)
        : INSTANCE_COLLECTION_BASE(mesh, device) {
        m_InstanceStride = sizeof(RECORD);
        ResizeInstanceBuffer(capacity);
        m_Capacity = capacity;  // fixed even when the device made no buffer
        instances.assign(capacity, nullptr);
    }

    // The count once the queued work is done.
    uint32_t PendingCount() const {
        return m_InstanceCount + uint32_t(pendingAdditions.size()) - uint32_t(removedSlots.size());
    }
    bool HasPendingWork() const { return !removedSlots.empty() || !pendingAdditions.empty(); }

    void Update() {
        if (!HasPendingWork()) return;
        const uint32_t n = PendingCount();
        if (n == 0) {
            m_InstanceCount = 0;
            removedSlots.clear();
            pendingAdditions.clear();
            return;
        }
        auto* base = static_cast<uint8_t*>(LockWhole());
        if (!base) return;  // tried again next frame
        constexpr uint32_t kStride = sizeof(RECORD);
        uint32_t write = m_InstanceCount;
        if (!removedSlots.empty()) {
            std::sort(removedSlots.begin(), removedSlots.end());
            write = removedSlots.front();
            size_t r = 0;
            uint32_t old = write;
            while (old < m_InstanceCount) {
                while (r < removedSlots.size() && removedSlots[r] < old) ++r;
                if (r < removedSlots.size() && removedSlots[r] == old) {
                    ++old;
                    continue;
                }
                // A run of kept slots up to the next removed one.
                const uint32_t end =
                    r < removedSlots.size() ? std::min<uint32_t>(removedSlots[r], m_InstanceCount) : m_InstanceCount;
                const uint32_t count = end - old;
                if (write != old) {
                    std::memmove(base + size_t(write) * kStride, base + size_t(old) * kStride, size_t(count) * kStride);
                    std::memmove(&instances[write], &instances[old], count * sizeof(OWNER*));
                    if (moved) moved(user, &instances[write], count, int32_t(write) - int32_t(old));
                }
                write += count;
                old = end;
            }
        }
        for (OWNER* owner : pendingAdditions) {
            if (write >= m_Capacity) {
                Log("System| Cant add instance %s", m_Mesh ? m_Mesh->m_Name.c_str() : "");
                break;
            }
            instances[write] = owner;
            if (filled) filled(user, owner, base + size_t(write) * kStride, uint16_t(write));
            ++write;
        }
        m_InstanceBuffer->Unlock();
        m_InstanceCount = write;
        removedSlots.clear();
        pendingAdditions.clear();
    }

    std::vector<OWNER*> instances;
    std::vector<uint16_t> removedSlots;
    std::vector<OWNER*> pendingAdditions;
    void* user = nullptr;  // the owner of the collection, handed to the callbacks
    MOVED_CALLBACK moved = nullptr;
    FILLED_CALLBACK filled = nullptr;

private:
    void* LockWhole() {
        void* p = nullptr;
        if (!m_InstanceBuffer || pg::Failed(m_InstanceBuffer->Lock(0, m_Capacity * m_InstanceStride, &p, m_LockFlags)))
            return nullptr;
        return p;
    }
};

}  // namespace gravik
