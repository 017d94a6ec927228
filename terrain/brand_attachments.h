// The lights and lens flares a brand's class file declares once under
// "Attachments", and one row of them made for every placed instance while it
// is shown. Rows grow four at a time and the lowest free row is used first.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/math/math.h"
#include "render/flares.h"
#include "render/light.h"

namespace pugi {
class xml_node;
}

namespace gravik {

class MODEL;
class MODEL_ATTACHMENT;
class SCENE;

// The value of "no row": an instance without attachments.
constexpr uint16_t NO_ATTACHMENT_ROW = 0xFFFF;

class BRAND_ATTACHMENTS {
public:
    struct LIGHT_TEMPLATE {
        std::unique_ptr<LIGHT> light;
        uint8_t isGlobal = 0;
    };

    BRAND_ATTACHMENTS() = default;
    ~BRAND_ATTACHMENTS();
    BRAND_ATTACHMENTS(const BRAND_ATTACHMENTS&) = delete;
    BRAND_ATTACHMENTS& operator=(const BRAND_ATTACHMENTS&) = delete;

    // A row of attachments for an instance at world matrix M: on the scene
    // when one is given, else riding on the model's root frame (placed at its
    // own offset from it). NO_ATTACHMENT_ROW when the brand has nothing to
    // attach, or when every row index is taken (logged).
    uint16_t AddInstance(const pm::Matrix& world, SCENE* scene, MODEL* model);
    // Takes the row's attachments off the scene or the model and deletes them.
    void RemoveInstance(uint16_t row, SCENE* scene, MODEL* model);
    // Deletes every row's attachments and the rows.
    void FreeRows();

    std::vector<LIGHT_TEMPLATE> lights;
    std::vector<FLARE_DESC> flares;  // each holds a texture reference, or none
    uint16_t firstFree = 0;
    std::vector<std::vector<MODEL_ATTACHMENT*>> rows;  // owned; empty = free
};

// Reads the "Attachments" children of a brand's root: "Light" (with
// "IsGlobal") and "Flare". Anything else, or one that fails, is logged with
// the brand's alias and skipped.
void LoadAttachmentDescs(const pugi::xml_node& root, BRAND_ATTACHMENTS& table, const char* alias);

}  // namespace gravik
