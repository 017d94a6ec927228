#include "game/user_progress.h"

#include <algorithm>
#include <strings.h>

#include <cstdint>
#include <filesystem>
#include <pugixml.hpp>

#include "engine/localisation.h"
#include "engine/log.h"
#include "engine/xml.h"
#include "engine/xml_file.h"
#include "game/quagmor.h"
#include "platform/vfs/vfs.h"

namespace gravik {

namespace {

constexpr const char* kUserConfigFile = "UserConfig.xml";
// The escape of names that cannot name an element.
constexpr const char* kNameAttribute = "Name";

// The matrix default that marks a truck position as unread.
pm::Matrix ZeroMatrix() {
    pm::Matrix m;
    m._44 = 1.0f;
    return m;
}

template <class T>
T* FindByName(std::vector<T>& list, const std::string& name) {
    for (T& item : list)
        if (item.m_Name == name) return &item;
    return nullptr;
}

// The stored name of a level, truck or addon element.
std::string ElementName(const pugi::xml_node& element) {
    if (pugi::xml_attribute name = element.attribute(kNameAttribute)) return name.value();
    return element.name();
}

pugi::xml_node AppendNamedChild(pugi::xml_node parent, const std::string& name, const char* fallback) {
    if (IsXmlElementName(name)) return parent.append_child(name.c_str());
    pugi::xml_node child = parent.append_child(fallback);
    child.append_attribute(kNameAttribute).set_value(name.c_str());
    return child;
}

bool IsNameStart(uint32_t c) {
    return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(uint32_t c) {
    return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// One code point of UTF-8 at p; false for a malformed or overlong sequence.
bool DecodeUtf8(const std::string& text, size_t& p, uint32_t& c) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t lead = byte(p);
    size_t extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 4;
    if (extra == 4 || extra > text.size() - p - 1) return false;
    static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (size_t i = 1; i <= extra; ++i) {
        if ((byte(p + i) & 0xC0) != 0x80) return false;
        c = (c << 6) | (byte(p + i) & 0x3F);
    }
    p += extra + 1;
    return c >= kMinimum[extra] && c <= 0x10FFFF;
}

// Every element child of a list element, skipping comments and text.
template <class Fn>
void ForEachElement(const pugi::xml_node& parent, Fn fn) {
    for (pugi::xml_node child : parent.children())
        if (child.type() == pugi::node_element) fn(child);
}

bool ReadCaselessFlag(const pugi::xml_node& node, const char* name, const char* word) {
    const char* text = XmlGetAttribute(node, name);
    return text && strcasecmp(text, word) == 0;
}

void ReadLevels(const pugi::xml_node& levels, USER_PROGRESS& progress) {
    ForEachElement(levels, [&](const pugi::xml_node& element) {
        std::string name = ElementName(element);
        if (progress.FindLevel(name)) {
            XmlReportError(element, "Quagmor| Ignoring duplicated level '%s' name", name.c_str());
            return;
        }
        LEVEL_PROGRESS level;
        level.m_Name = name;
        level.m_DayTime = XmlReadFloat(element, "DayTime", 12.0f, false);
        level.m_DayDuration = XmlReadFloat(element, "DayDuration", 960.0f, false);
        for (pugi::xml_node position : element.children("TruckPosition")) {
            const char* truck = XmlReadString(position, "Name", nullptr, true);
            if (!truck) continue;
            pm::Matrix matrix;
            XmlReadMatrix(position, ZeroMatrix(), matrix, true);
            // Without any of its attributes the element holds no matrix at all.
            if (!position.attribute("Org") && !position.attribute("Up") && !position.attribute("Dir"))
                matrix = ZeroMatrix();
            if (matrix != ZeroMatrix()) level.m_TruckPositions.push_back({truck, matrix});
        }
        progress.m_Levels.push_back(std::move(level));
    });
}

void ReadTrucks(const pugi::xml_node& trucks, USER_PROGRESS& progress) {
    ForEachElement(trucks, [&](const pugi::xml_node& element) {
        std::string name = ElementName(element);
        if (progress.FindTruck(name)) {
            XmlReportError(element, "Quagmor| Ignoring duplicated truck '%s' template", name.c_str());
            return;
        }
        const char* tpl = XmlReadString(element, "Tpl", nullptr, true);
        if (!tpl) return;
        USER_TRUCK truck;
        truck.m_Name = name;
        truck.m_Setup.m_TemplateName = tpl;
        ForEachElement(element.child("Addons"), [&](const pugi::xml_node& addonElement) {
            std::string addonName = ElementName(addonElement);
            const auto& addons = truck.m_Setup.m_Addons;
            if (std::any_of(addons.begin(), addons.end(),
                            [&](const TRUCK_ADDON_PLACEMENT& a) { return a.m_AddonName == addonName; })) {
                XmlReportError(addonElement, "Quagmor| Ignoring duplicated truck '%s' addon '%s'", name.c_str(),
                               addonName.c_str());
                return;
            }
            TRUCK_ADDON_PLACEMENT addon;
            addon.m_AddonName = addonName;
            addon.m_ParentFrame = XmlReadString(addonElement, "ParentFrame", "", false);
            XmlReadMatrix(addonElement, pm::Matrix::Identity(), addon.m_Matrix, false);
            truck.m_Setup.m_Addons.push_back(std::move(addon));
        });
        progress.m_Trucks.push_back(std::move(truck));
    });
}

void ReadTrailer(const pugi::xml_node& element, TRAILER_LINK& link) {
    link.m_Template = XmlReadString(element, "Tpl", "", true);
    link.m_PivotTractor = XmlReadVec3(element, "PivotTractor", pm::Vec3(0, 0, 0), true);
    link.m_TrailerFrame = XmlReadString(element, "TrailerFrame", "", false);
    link.m_PivotTrailer = XmlReadVec3(element, "PivotTrailer", pm::Vec3(0, 0, 0), true);
    link.m_TractorFrame = XmlReadString(element, "TractorFrame", "", false);
    XmlReadMatrix(element, pm::Matrix::Identity(), link.m_Matrix, false);
}

}  // namespace

void USER_PROGRESS::Clear() {
    m_CurrentLevel.clear();
    m_Levels.clear();
    m_ActiveTruck.clear();
    m_Trucks.clear();
}

LEVEL_PROGRESS* USER_PROGRESS::FindLevel(const std::string& name) { return FindByName(m_Levels, name); }

USER_TRUCK* USER_PROGRESS::FindTruck(const std::string& name) { return FindByName(m_Trucks, name); }

void USER_PROGRESS::StoreTruck(const std::string& name, const TRUCK_SETUP& setup) {
    if (USER_TRUCK* record = FindTruck(name)) record->m_Setup = setup;
    else m_Trucks.push_back(USER_TRUCK{name, setup});
}

bool IsXmlElementName(const std::string& name) {
    if (name.empty()) return false;
    size_t p = 0;
    uint32_t c = 0;
    if (!DecodeUtf8(name, p, c) || !IsNameStart(c)) return false;
    while (p < name.size())
        if (!DecodeUtf8(name, p, c) || !IsNameChar(c)) return false;
    return true;
}

pugi::xml_node GetUserConfigDefaultNode(pugi::xml_document& document) {
    pugi::xml_node root = document.child("UserConfig");
    if (!root) root = document.append_child("UserConfig");
    pugi::xml_node node;
    XmlGetOrCreateNode(root, "Default", node, false);
    return node;
}

void ReadUserProgress(const pugi::xml_node& node, USER_PROGRESS& progress) {
    if (XmlReadInt(node, "Version", 0, false) != USER_CONFIG_VERSION) return;
    progress.m_FirstLaunch = !ReadCaselessFlag(node, "IsFirstLaunch", "false");
    progress.m_UsingSecondTruck = ReadCaselessFlag(node, "IsUsingSecondTruck", "true");
    if (const char* language = XmlGetAttribute(node, "CurrentLanguage")) SetLanguage(language);
    progress.m_ActiveTruck = XmlReadString(node, "Trucks/ActiveTruck", "", false);
    progress.m_CurrentLevel = XmlReadString(node, "Levels/CurrentLevel", "", false);
    ReadLevels(node.child("Levels"), progress);
    ReadTrucks(node.child("Trucks"), progress);
    if (pugi::xml_node trailer = node.child("ActiveTrailer")) ReadTrailer(trailer, progress.m_TrailerLink);
}

void WriteUserProgress(const pugi::xml_node& node, const USER_PROGRESS& progress) {
    if (const LANGUAGE* language = GetCurrentLanguage())
        XmlAccessNode(node, "CurrentLanguage", language->m_Folder.c_str());
    XmlWriteInt(node, "Version", USER_CONFIG_VERSION);
    XmlWriteBool(node, "IsFirstLaunch", false);
    XmlWriteBool(node, "IsUsingSecondTruck", progress.m_UsingSecondTruck);

    // Matrices keep every bit: a rotation rounded to two decimals is no rotation.
    constexpr bool kExact = true;
    pugi::xml_node levels;
    XmlGetOrCreateNode(node, "Levels", levels, true);
    XmlAccessNode(levels, "CurrentLevel", progress.m_CurrentLevel.c_str());
    for (const LEVEL_PROGRESS& level : progress.m_Levels) {
        pugi::xml_node element = AppendNamedChild(levels, level.m_Name, "Level");
        XmlWriteFloat(element, "DayTime", level.m_DayTime);
        XmlWriteFloat(element, "DayDuration", level.m_DayDuration);
        for (const TRUCK_POSITION& position : level.m_TruckPositions) {
            pugi::xml_node child = element.append_child("TruckPosition");
            XmlWriteMatrix(child, position.m_Matrix, kExact);
            XmlAccessNode(child, "Name", position.m_Name.c_str());
        }
    }

    pugi::xml_node trucks;
    XmlGetOrCreateNode(node, "Trucks", trucks, true);
    XmlAccessNode(trucks, "ActiveTruck", progress.m_ActiveTruck.c_str());
    for (const USER_TRUCK& truck : progress.m_Trucks) {
        pugi::xml_node element = AppendNamedChild(trucks, truck.m_Name, "Truck");
        XmlAccessNode(element, "Tpl", truck.m_Setup.m_TemplateName.c_str());
        pugi::xml_node addons = element.append_child("Addons");
        for (const TRUCK_ADDON_PLACEMENT& addon : truck.m_Setup.m_Addons) {
            pugi::xml_node child = AppendNamedChild(addons, addon.m_AddonName, "Addon");
            XmlWriteMatrix(child, addon.m_Matrix, kExact);
            XmlAccessNode(child, "ParentFrame", addon.m_ParentFrame.c_str());
        }
    }

    const TRAILER_LINK& link = progress.m_TrailerLink;
    if (link.m_Template.empty()) {
        pugi::xml_node stale = node;
        while (pugi::xml_node trailer = stale.child("ActiveTrailer")) stale.remove_child(trailer);
        return;
    }
    pugi::xml_node trailer;
    XmlGetOrCreateNode(node, "ActiveTrailer", trailer, true);
    XmlAccessNode(trailer, "Tpl", link.m_Template.c_str());
    XmlWriteVec3(trailer, "PivotTractor", link.m_PivotTractor, kExact);
    XmlAccessNode(trailer, "TrailerFrame", link.m_TrailerFrame.c_str());
    XmlWriteVec3(trailer, "PivotTrailer", link.m_PivotTrailer, kExact);
    XmlAccessNode(trailer, "TractorFrame", link.m_TractorFrame.c_str());
    XmlWriteMatrix(trailer, link.m_Matrix, kExact);
}

pugi::xml_document* LoadUserConfigFile(bool* present) {
    const bool exists = vfs::Exists(kUserConfigFile);
    if (present) *present = exists;
    if (!exists) return nullptr;
    return LoadWrittenXmlFile(kUserConfigFile);
}

bool SaveUserConfigFile(const pugi::xml_document& document) {
    return SaveWrittenXmlFile(document, kUserConfigFile);
}

// ---- the game system's document ----

pugi::xml_node QUAGMOR::GetUserConfigDefaultNode() {
    if (!m_UserConfig) return pugi::xml_node();
    return gravik::GetUserConfigDefaultNode(*m_UserConfig);
}

void QUAGMOR::ReadUserConfig(USER_PROGRESS& progress) { ReadUserProgress(GetUserConfigDefaultNode(), progress); }

void QUAGMOR::WriteUserConfig(const USER_PROGRESS& progress) {
    if (pugi::xml_node node = GetUserConfigDefaultNode()) WriteUserProgress(node, progress);
}

}  // namespace gravik
