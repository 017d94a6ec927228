// A dialog at (100, 50) without a device, fed window messages as the window
// framework sends them, with every event it reports recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gui/ui_controls.h"
#include "platform/app/messages.h"

namespace guitest {

struct Event {
    uint32_t code;
    int id;
    bool operator==(const Event&) const = default;
};

inline void Record(uint32_t event, int id, gravik::UI_CONTROL*, void* context) {
    static_cast<std::vector<Event>*>(context)->push_back(Event{event, id});
}

class Toolkit : public ::testing::Test {
protected:
    void SetUp() override {
        dialog = std::make_unique<gravik::UI_DIALOG>();
        dialog->Init(&resources, nullptr);
        dialog->SetCallback(Record, &events);
        dialog->SetLocation(100, 50);
        dialog->SetSize(300, 200);
    }
    void TearDown() override {
        dialog.reset();
        gravik::UI_DIALOG::ClearFocus();
    }
    bool Send(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0, gravik::UI_DIALOG* d = nullptr) {
        return (d ? d : dialog.get())->MsgProc(nullptr, msg, wParam, lParam);
    }
    // Mouse messages take screen points: the dialog sits at (100, 50).
    bool Mouse(uint32_t msg, int x, int y, uintptr_t wParam = 0) {
        return Send(msg, wParam, papp::MakeLParam(100 + x, 50 + y));
    }
    bool Key(uint32_t msg, uint8_t vk, intptr_t lParam = 0) { return Send(msg, vk, lParam); }
    // Notches of the wheel (positive away from the user) with the cursor at a dialog point.
    bool Wheel(int notches, int x, int y) {
        const uintptr_t wParam = uintptr_t(uint16_t(int16_t(notches * papp::kWheelDelta))) << 16;
        return Send(papp::msg::MouseWheel, wParam, papp::MakeLParam(100 + x, 50 + y));
    }

    gravik::UI_DIALOG_RESOURCES resources;
    std::unique_ptr<gravik::UI_DIALOG> dialog;
    std::vector<Event> events;
};

}  // namespace guitest
