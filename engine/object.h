// The object conventions every subsystem shares: one-instance systems,
// reference-counted shared data, owners of device resources, and the
// unordered-list removal rule.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace papp {
struct BackBufferDesc;
}
// The graphics layer's device, built over the window framework's context.
namespace pg {
class Device;
}

namespace gravik {

using DEVICE = pg::Device;

// Base of every one-instance system. The pointer holds the SINGLETON_OBJECT<T>
// part, so the getter converts it back to T even when this is not T's first base.
template <class T>
class SINGLETON_OBJECT {
public:
    SINGLETON_OBJECT() { s_Instance = this; }
    virtual ~SINGLETON_OBJECT() { s_Instance = nullptr; }
    SINGLETON_OBJECT(const SINGLETON_OBJECT&) = delete;
    SINGLETON_OBJECT& operator=(const SINGLETON_OBJECT&) = delete;

    static SINGLETON_OBJECT** InstancePointer() { return &s_Instance; }
    static T* GetInstance() { return s_Instance ? static_cast<T*>(s_Instance) : nullptr; }
    static void DestroyInstance() { delete GetInstance(); }

private:
    static inline SINGLETON_OBJECT* s_Instance = nullptr;
};

// Shared data object with a plain (main-thread) reference count starting at 1.
class REFERENCED_OBJECT {
public:
    REFERENCED_OBJECT() = default;
    virtual ~REFERENCED_OBJECT() = default;
    REFERENCED_OBJECT(const REFERENCED_OBJECT&) = delete;
    REFERENCED_OBJECT& operator=(const REFERENCED_OBJECT&) = delete;

    void AddRef() { ++m_RefCount; }
    void Release() {
        if (m_RefCount-- == 1) delete this;
    }
    int32_t GetRefCount() const { return m_RefCount; }

private:
    int32_t m_RefCount = 1;
};

// Base of every object that owns device resources. It registers with the
// application object for the whole of its life; device reset and loss reach
// it through the registry.
class VIDEOMEMORY_OBJECT {
public:
    VIDEOMEMORY_OBJECT();
    virtual ~VIDEOMEMORY_OBJECT();
    VIDEOMEMORY_OBJECT(const VIDEOMEMORY_OBJECT&) = delete;
    VIDEOMEMORY_OBJECT& operator=(const VIDEOMEMORY_OBJECT&) = delete;

    // Recreates the object's resources; a negative result is a failure.
    virtual int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) = 0;
    // Releases them.
    virtual void OnLostDevice() = 0;

    // Told apart from a later object at the same address during a registry walk.
    uint64_t GetRegistrationSerial() const { return m_RegistrationSerial; }

private:
    friend class GRAVIK;
    uint64_t m_RegistrationSerial = 0;
};

template <class T, class V>
bool VectorContains(const std::vector<T>& list, const V& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Removes the first element equal to value by moving the last element into its place.
template <class T, class V>
void VectorRemoveSwap(std::vector<T>& list, const V& value) {
    auto it = std::find(list.begin(), list.end(), value);
    if (it == list.end()) return;
    *it = list.back();
    list.pop_back();
}

}  // namespace gravik
