// Waiting for the GPU inside a measured run, so a benchmark counts the drawing
// it asked for and not only the commands it queued.
#pragma once

#include "platform/gfx/device.h"

namespace qmbench {

// Waits until the device has done everything asked of it, without a read-back.
inline void Finish(pg::Device* dev) {
    pg::Query* q = nullptr;
    if (pg::Failed(dev->CreateQuery(pg::QUERY_EVENT, &q))) return;
    q->Issue(pg::ISSUE_END);
    uint32_t done = 0;
    while (q->GetData(&done, sizeof(done), pg::GETDATA_FLUSH) == pg::kFalse) {
    }
    q->Release();
}

}  // namespace qmbench
