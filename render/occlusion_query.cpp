#include "render/occlusion_query.h"

#include "engine/gravik.h"
#include "platform/gfx/device.h"

namespace gravik {

OCCLUSION_QUERY::OCCLUSION_QUERY(pg::Device* device) : m_Device(device ? device : GetDevice()) { Create(); }

OCCLUSION_QUERY::~OCCLUSION_QUERY() { OnLostDevice(); }

int32_t OCCLUSION_QUERY::Create() {
    // A second call replaces the query instead of leaking it.
    OnLostDevice();
    pg::Result r = pg::kInvalidCall;
    if (m_Device) r = m_Device->CreateQuery(pg::QUERY_OCCLUSION, &m_Query);
    if (pg::Failed(r)) m_Query = nullptr;
    m_Result = 0;
    m_Ready = true;
    return r;
}

int32_t OCCLUSION_QUERY::OnResetDevice(DEVICE* device, const papp::BackBufferDesc&) {
    if (device) m_Device = device;
    if (!m_Query) Create();
    return pg::kOk;
}

void OCCLUSION_QUERY::OnLostDevice() {
    if (m_Query) m_Query->Release();
    m_Query = nullptr;
}

void OCCLUSION_QUERY::Begin() {
    // A query that does not exist would never answer: leave it ready.
    if (!m_Query) return;
    m_Query->Issue(pg::ISSUE_BEGIN);
    m_Ready = false;
}

void OCCLUSION_QUERY::End() {
    if (m_Query) m_Query->Issue(pg::ISSUE_END);
}

uint32_t OCCLUSION_QUERY::GetResult() {
    if (m_Ready) return m_Result;
    if (!m_Query) {
        // Lost while outstanding: the answer is gone.
        m_Result = 0;
        m_Ready = true;
        return m_Result;
    }
    uint32_t count = 0;
    pg::Result r = m_Query->GetData(&count, sizeof(count), 0);
    if (r == pg::kOk) {
        m_Result = count;
        m_Ready = true;
    } else if (pg::Failed(r)) {
        m_Result = 0;
        m_Ready = true;
    }
    return m_Result;
}

}  // namespace gravik
