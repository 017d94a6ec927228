// The designers' game data from any bytes: the input as "media.xml" gives the
// drive camera its rings (walked round once), the mud its substance
// parameters (pushing a wheel once), the day its lighting states, the hits and
// debris their types and an atlas its rects (each looked up); as an addon and a truck
// class gives the catalogue its entries, whose sockets, requirements and
// conflicts are then checked against each other. Nothing may crash or hang.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/files.h"
#include "engine/texture_atlas.h"
#include "engine/xml.h"
#include "engine/xml_file.h"
#include "game/day_time.h"
#include "game/debris_handler.h"
#include "game/drive_camera.h"
#include "game/impact_handler.h"
#include "game/truck_catalogue.h"
#include "mud/substance_action.h"
#include "tests/fuzz/fuzz_vfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmfuzz::ScratchFolder();
    gravik::g_UnscrambleDataFiles = false;  // the bytes as the readers see them after unscrambling
    qmfuzz::StoreFile("media.xml", data, size);
    qmfuzz::StoreFile("classes/addons/fuzz.v1.xml", data, size);
    qmfuzz::StoreFile("classes/trucks/fuzz.xml", data, size);

    std::unique_ptr<pugi::xml_document> media(gravik::LoadXmlWithTemplates("media.xml", false));
    if (media) {
        gravik::DRIVE_CAMERA_RINGS rings;
        rings.Load(media->child("MediaData"));
        for (const auto& ring : rings.m_States)
            for (float theta = -1; theta < 7.5f; theta += 0.25f) gravik::FindRingSegment(ring, theta);
        gravik::ChooseFrontPreset(rings, 1, 0.5f);
        gravik::SUBSTANCE_PARAMS mud;
        gravik::LoadSubstanceParams(media->child("MediaData").child("MudMaterials").child("Default").child("Substance"),
                                    &mud);
        gravik::SUBSTANCE_WHEEL_CONTACT wheel;
        wheel.m_Radius = 0.5f;
        wheel.m_Width = 0.3f;
        wheel.m_AngularSpeed = 4;
        wheel.m_Axle = {0, 0, -1};
        wheel.m_Direction = {1, 0, 0};
        wheel.m_Penetration = 0.3f;
        wheel.m_Depth = 0.3f;
        gravik::ComputeWheelSubstanceImpulse(mud, wheel, 60, pm::MatrixIdentity(), {{1, 0, 0}, {1, 0, 0}, 0});

        {
            gravik::XML_CLASS_FILE file("media.xml");
            for (pugi::xml_node state : media->child("MediaData").child("DayTimeStates").children()) {
                gravik::DAY_TIME_STATE day;
                day.Load(state);
            }
        }
        {
            gravik::QUAGMOR_IMPACT_HANDLER impacts;
            gravik::QUAGMOR_DEBRIS_HANDLER debris;
            impacts.LoadImpactTypes(media->child("MediaData"));
            debris.LoadDebrisTypes(media->child("MediaData"));
        }

        const pugi::xml_node root = media->child("MediaData").child("GravikTextureAtlas");
        gravik::XML_CLASS_FILE file("classes/atlases/fuzz.xml");
        auto* atlas = new gravik::TEXTURE_ATLAS(root);
        for (pugi::xml_node rect : root.children("Rect")) {
            pm::Vec2 min, max, size;
            atlas->GetRect(min, max, rect.attribute("Name").value(), &size);
        }
        atlas->Release();
    }

    gravik::TRUCK_CATALOGUE::Load();
    const std::vector<std::string> installed = {"fuzz", "other"};
    for (const gravik::GARAGE_ADDON_CLASS& addon : gravik::TRUCK_CATALOGUE::GetAddonClasses()) {
        gravik::TRUCK_CATALOGUE::GetMissingRequirements(installed, addon.m_GameData);
        gravik::TRUCK_CATALOGUE::GetConflicts(installed, "fuzz", addon.m_GameData);
        for (const gravik::GARAGE_TRUCK_CLASS& truck : gravik::TRUCK_CATALOGUE::GetTruckClasses()) {
            std::vector<gravik::GARAGE_SOCKET> sockets;
            gravik::TRUCK_CATALOGUE::ReadTruckSockets(truck.m_GameData, sockets);
            gravik::TRUCK_CATALOGUE::FindTruckSocket(sockets, addon.m_GameData, nullptr);
        }
    }
    gravik::TRUCK_CATALOGUE::Clear();
    return 0;
}
