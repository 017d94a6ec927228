/*
 * Turns the lights and flares declared for a brand into live attachments for each placed instance.
 * LoadAttachmentDescs fills the templates first; AddInstance then copies them into a free row and
 * returns its index, which the caller keeps for RemoveInstance. An empty row means a free one, and
 * firstFree is the lowest such index, or the number of rows when all are full.
 */
#include "terrain/brand_attachments.h"

#include <pugixml.hpp>
#include <strings.h>

#include <algorithm>
#include <string>

#include "engine/log.h"
#include "engine/resources.h"
#include "render/light.h"
#include "render/model.h"

namespace gravik {

namespace {

// Rows are indexed by u16 and the top value means "none".
constexpr size_t kMaxRows = NO_ATTACHMENT_ROW;
constexpr size_t kRowGrowth = 4;

// Puts a new attachment of an instance where it belongs: on the scene, or
// riding on the model's root frame at its own offset.
void Place(MODEL_ATTACHMENT* a, SCENE* scene, MODEL* model) {
    // The scene wins when both are given. The offset on a model is read back from the attachment
    // itself, so its transform must be set before this call.
    if (scene) {
        a->AddToScene(scene);
    } else if (model) {
        pm::Matrix local;
        a->GetTransform(&local);
        a->AttachToFrame(local, model->GetFrame(-2));
    }
}

}  // namespace

BRAND_ATTACHMENTS::~BRAND_ATTACHMENTS() {
    FreeRows();
    for (FLARE_DESC& d : flares)
        if (d.Texture) d.Texture->Release();
}

void BRAND_ATTACHMENTS::FreeRows() {
    for (auto& row : rows)
        for (MODEL_ATTACHMENT* a : row) delete a;
    rows.clear();
    // Row indices handed out earlier mean nothing after this: the next instance starts again at
    // row 0.
    firstFree = 0;
}

uint16_t BRAND_ATTACHMENTS::AddInstance(const pm::Matrix& world, SCENE* scene, MODEL* model) {
    // A row left without attachments would look free and be handed out twice, so such a brand
    // never takes one.
    if (lights.empty() && flares.empty()) return NO_ATTACHMENT_ROW;
    if (firstFree == rows.size()) {
        if (rows.size() >= kMaxRows) {
            Log("Terrain| Cant attach lights or flares to one more instance: all %u rows are taken",
                unsigned(rows.size()));
            return NO_ATTACHMENT_ROW;
        }
        // Sizes go 4, 8, 12 and so on; the last step is cut from 65536 to 65535, which keeps
        // 0xFFFF from ever being a valid index.
        rows.resize(std::min(rows.size() + kRowGrowth, kMaxRows));
    }
    // On a model the attachments take their place from its root frame.
    const pm::Matrix& at = model ? pm::MatrixIdentity() : world;
    std::vector<MODEL_ATTACHMENT*>& row = rows[firstFree];
    for (const FLARE_DESC& d : flares) {
        FLARE* flare = FLARE::Create(d, at);
        row.push_back(flare);
        Place(flare, scene, model);
    }
    // Each instance lights its own surroundings, made the way the flares are.
    for (const LIGHT_TEMPLATE& t : lights) {
        const LIGHT& l = *t.light;
        // Each row owns and deletes its lights, so it gets a copy while the template stays with
        // the table.
        auto* light = new LIGHT(l.m_cColor, l.m_vPos, l.m_vDir, l.m_distAttenStart, l.m_distAttenEnd, l.m_degInnerCone,
                                l.m_degOuterCone);
        pm::Matrix local;
        light->GetTransform(&local);
        light->SetTransform(pm::MatrixMultiply(local, at));
        row.push_back(light);
        Place(light, scene, model);
    }
    const uint16_t used = firstFree;
    // With rows 0, 1 and 3 taken out of four, filling row 2 moves this to 4, the size, and the
    // next call grows the table.
    size_t next = size_t(used) + 1;
    while (next < rows.size() && !rows[next].empty()) ++next;
    firstFree = uint16_t(next);
    return used;
}

void BRAND_ATTACHMENTS::RemoveInstance(uint16_t row, SCENE* scene, MODEL* model) {
    // Also catches NO_ATTACHMENT_ROW, as there are never more than 65535 rows, so callers need not
    // test for it.
    if (row >= rows.size()) return;
    for (MODEL_ATTACHMENT* a : rows[row]) {
        if (scene) a->RemoveFromScene(scene);
        else if (model) a->Detach();
        delete a;
    }
    rows[row].clear();
    firstFree = std::min(firstFree, row);
}

void LoadAttachmentDescs(const pugi::xml_node& root, BRAND_ATTACHMENTS& table, const char* alias) {
    for (pugi::xml_node child = root.child("Attachments").first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        const std::string name = child.name();
        bool loaded = false;
        if (name == "Light") {
            if (LIGHT* light = LIGHT::Load(child)) {
                const char* global = child.attribute("IsGlobal").as_string();
                table.lights.push_back({std::unique_ptr<LIGHT>(light), uint8_t(strcasecmp(global, "true") == 0)});
                loaded = true;
            }
        } else if (name == "Flare") {
            FLARE_DESC desc;
            if (FLARE::ReadDesc(child, &desc)) {
                table.flares.push_back(desc);
                loaded = true;
            } else if (desc.Texture) {
                // A description that failed may already hold its texture; the table does not take
                // it, so the reference is given back here.
                desc.Texture->Release();
            }
        }
        if (!loaded) Log("Terrain| Cant load attachment %s (%s)", name.c_str(), alias ? alias : "");
    }
}

}  // namespace gravik
