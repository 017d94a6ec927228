// "Config.xml" as a player, another program or a crash may leave it: it is read
// as the game reads it at start (set aside when it does not parse), and what
// the game writes back at exit always parses again with the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <pugixml.hpp>

#include "engine/gravik.h"
#include "engine/xml.h"
#include "engine/xml_file.h"
#include "platform/math/math.h"
#include "tests/fuzz/fuzz_vfs.h"

namespace {

bool SameWindow(const gravik::CONFIG_WINDOW& a, const gravik::CONFIG_WINDOW& b) {
    return a.maximized == b.maximized && a.windowed == b.windowed && a.width == b.width && a.height == b.height &&
           a.adapter == b.adapter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmfuzz::StoreFile("Config.xml", data, size);
    // One that does not parse goes aside; the scratch folder keeps none of them.
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(qmfuzz::ScratchFolder()) / "Config.xml.bad", ec);
    std::unique_ptr<pugi::xml_document> config(gravik::LoadWrittenXmlFile("Config.xml"));
    if (!config) return 0;
    pugi::xml_node product;
    int version = -1;
    if (!gravik::FindEngineConfig(*config, product, version)) return 0;
    (void)gravik::XmlGetAttribute(product, "System/RetailLog");
    const gravik::CONFIG_WINDOW window = gravik::ReadConfigWindow(product);
    const pm::Vec3 eye = gravik::XmlReadVec3(product, "CameraEye", pm::Vec3(8, 8, 8), false);
    (void)gravik::XmlReadVec3(product, "CameraDir", pm::Vec3(-8, -8, -8), false);

    // The settings the game stores at exit, written as it writes them.
    gravik::XmlWriteVec3(product, "CameraEye", eye);
    gravik::XmlWriteBool(product, "System/Windowed", window.windowed);
    gravik::XmlWriteInt(product, "System/Width", window.width);
    if (!gravik::SaveWrittenXmlFile(*config, "Config.xml")) std::abort();
    std::unique_ptr<pugi::xml_document> again(gravik::LoadWrittenXmlFile("Config.xml"));
    pugi::xml_node product2;
    int version2 = -1;
    if (!again || !gravik::FindEngineConfig(*again, product2, version2) || version2 != version) std::abort();
    if (!SameWindow(gravik::ReadConfigWindow(product2), window)) std::abort();
    return 0;
}
