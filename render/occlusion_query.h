// One occlusion query (pixels that passed the depth test between Begin and
// End) that survives device loss and is polled without stalling.
#pragma once

#include <cstdint>

#include "engine/object.h"

namespace pg {
class Device;
class Query;
}  // namespace pg

namespace gravik {

class OCCLUSION_QUERY : public VIDEOMEMORY_OBJECT {
public:
    // Null: the application's device.
    explicit OCCLUSION_QUERY(pg::Device* device = nullptr);
    ~OCCLUSION_QUERY() override;
    OCCLUSION_QUERY(const OCCLUSION_QUERY&) = delete;
    OCCLUSION_QUERY& operator=(const OCCLUSION_QUERY&) = delete;

    // Creates the query; ready with a result of 0 either way.
    int32_t Create();
    int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) override;
    void OnLostDevice() override;

    // Without a query (lost device, failed creation) these do nothing and
    // the query stays ready with its last result.
    void Begin();
    void End();
    // The pixel count; while the answer is not in, the previous one.
    uint32_t GetResult();
    bool IsReady() const { return m_Ready; }

    pg::Query* m_Query = nullptr;
    uint32_t m_Result = 0;
    bool m_Ready = true;

private:
    pg::Device* m_Device;
};

}  // namespace gravik
