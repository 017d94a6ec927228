#include "game/user_progress.h"

#include <algorithm>
#include <strings.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <pugixml.hpp>

#include "engine/files.h"
#include "engine/localisation.h"
#include "engine/log.h"
#include "engine/safe_format.h"
#include "engine/xml.h"
#include "engine/xml_file.h"
#include "game/game_logic.h"
#include "game/quagmor.h"
#include "game/user_settings.h"
#include "gui/dialog_settings.h"

namespace gravik {

namespace {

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

// The game's languages are folders of short names: a longer one names none.
constexpr size_t kLongestLanguage = 32;

// Whether the game speaks the language a file names: one of those loaded, or,
// before any is, a name that could be one.
bool IsGameLanguage(const char* name) {
    std::vector<LANGUAGE_TITLE> languages;
    GetLanguageList(languages);
    if (languages.empty()) return name[0] && std::strlen(name) <= kLongestLanguage;
    return std::any_of(languages.begin(), languages.end(),
                       [&](const LANGUAGE_TITLE& language) { return language.m_Folder == name; });
}

// The language the game speaks, or will once its languages are loaded.
const std::string& LanguageInForce() {
    const LANGUAGE* language = GetCurrentLanguage();
    return language ? language->m_Folder : GetRequestedLanguage();
}

void ReportUnknownLanguage(const char* name, const char* file) {
    Log("Quagmor| Unknown language '%.32s' in %s, keeping '%s'", name, file, LanguageInForce().c_str());
}

// What the player's file may hold. Past these it was damaged or edited by hand:
// the value falls back to its default, so that nothing freezes or breaks the game.
constexpr float kLongestDay = 86400.0f;  ///< (s) of real time per game day, a real day's
// No level reaches this far from the origin; past it a float no longer places a truck to the centimetre.
constexpr float kWorldReach = 65536.0f;  ///< (m)
// A trailer and its pivots sit this close to the tractor; no addon's axis is scaled past it.
constexpr float kTruckReach = 64.0f;  ///< (m)
// Rotations are saved with every bit; an axis this far from unit length is no rotation.
constexpr float kUnitSlack = 1e-3f;
// Entries of one list (levels, trucks, a level's positions, a truck's addons) read at most.
constexpr size_t kMaxEntries = 4096;
// Damaged values reported one by one at most; the rest in one line.
constexpr int kReportedValues = 16;

// Counts the damaged values of one read, so that a file full of them does not flood the log.
struct DAMAGE_REPORT {
    int count = 0;
    void Report(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (++count > kReportedValues) return;
        char message[kLogMaxChars + 1];
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof(message), format, args);
        va_end(args);
        Log("%s", message);
    }
    ~DAMAGE_REPORT() {
        if (count > kReportedValues)
            Log("Quagmor| %d more damaged values in the user file, each back to its default", count - kReportedValues);
    }
};

bool IsFiniteMatrix(const pm::Matrix& m) {
    const float* f = &m._11;
    return std::all_of(f, f + 16, [](float v) { return std::isfinite(v); });
}

// Axes no longer than axisReach and the offset within offsetReach of the frame the matrix is relative to.
bool IsPlacement(const pm::Matrix& m, float axisReach, float offsetReach) {
    if (!IsFiniteMatrix(m)) return false;
    const float* f = &m._11;
    for (int i = 0; i < 16; ++i)
        if (std::fabs(f[i]) > (i >= 12 ? offsetReach : axisReach)) return false;
    return true;
}

// A turn and nothing else: unit axes at right angles, none mirrored. The game
// saves trucks and trailers only so; their bodies can take no other pose.
bool IsRotation(const pm::Matrix& m) {
    if (!IsFiniteMatrix(m)) return false;
    for (int r = 0; r < 3; ++r) {
        if (std::fabs(pm::Vec3Length(m.Row3(r)) - 1.0f) > kUnitSlack) return false;
        if (std::fabs(pm::Vec3Dot(m.Row3(r), m.Row3((r + 1) % 3))) > kUnitSlack) return false;
    }
    return pm::Vec3Dot(pm::Vec3Cross(m.Row3(0), m.Row3(1)), m.Row3(2)) > 0.0f;
}

// A truck standing in the world: a rotation, somewhere a level can be.
bool IsTruckPose(const pm::Matrix& m) {
    return IsRotation(m) && std::fabs(m._41) <= kWorldReach && std::fabs(m._42) <= kWorldReach &&
           std::fabs(m._43) <= kWorldReach;
}

bool IsWithinReach(const pm::Vec3& v, float reach) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::fabs(v.x) <= reach &&
           std::fabs(v.y) <= reach && std::fabs(v.z) <= reach;
}

// A number the element holds, when it reads and lies in [low, high]; otherwise the default, reported.
float ReadBoundedFloat(const pugi::xml_node& element, const char* name, float def, float low, float high,
                       DAMAGE_REPORT& report) {
    const char* text = XmlGetAttribute(element, name);
    if (!text) return def;
    float value = def;
    // "nan", "inf" and numbers past a float's range ("1e39") read as no number in range.
    if (XmlParseFloat(text, value) && value >= low && value <= high) return value;
    report.Report("Quagmor| Damaged %s '%.32s' of '%s' in the user file, taking %g", name, text,
                  ElementName(element).c_str(), double(def));
    return def;
}

// The entries of one list taken up to the bound; reported once past it.
struct LIST_BOUND {
    size_t taken = 0;
    bool Take(const char* what, const std::string& owner, DAMAGE_REPORT& report) {
        if (++taken <= kMaxEntries) return true;
        if (taken == kMaxEntries + 1)
            report.Report("Quagmor| More than %zu %s in '%s' of the user file, the rest left out", kMaxEntries, what,
                          owner.c_str());
        return false;
    }
};

void ReadLevels(const pugi::xml_node& levels, USER_PROGRESS& progress, DAMAGE_REPORT& report) {
    LIST_BOUND bound;
    ForEachElement(levels, [&](const pugi::xml_node& element) {
        // Bounded first: each entry is looked for among those read.
        if (!bound.Take("levels", "Levels", report)) return;
        std::string name = ElementName(element);
        if (progress.FindLevel(name)) {
            XmlReportError(element, "Quagmor| Ignoring duplicated level '%s' name", name.c_str());
            return;
        }
        LEVEL_PROGRESS level;
        level.m_Name = name;
        // 24:00 is midnight as a save may round it.
        level.m_DayTime = ReadBoundedFloat(element, "DayTime", GAME_LOGIC::kStartDayTime, 0.0f, 24.0f, report);
        level.m_DayDuration =
            ReadBoundedFloat(element, "DayDuration", GAME_LOGIC::kStartDayDuration, 0.0f, kLongestDay, report);
        LIST_BOUND positions;
        for (pugi::xml_node position : element.children("TruckPosition")) {
            if (!positions.Take("truck positions", name, report)) break;
            const char* truck = XmlReadString(position, "Name", nullptr, true);
            if (!truck) continue;
            pm::Matrix matrix;
            // A field that does not read whole would stand the truck near the origin.
            const bool whole = XmlReadMatrix(position, ZeroMatrix(), matrix, true);
            // Without any of its attributes the element holds no matrix at all.
            if (!position.attribute("Org") && !position.attribute("Up") && !position.attribute("Dir"))
                matrix = ZeroMatrix();
            if (matrix == ZeroMatrix() && whole) continue;
            // Left out, the truck starts where the level puts it.
            if (!whole || !IsTruckPose(matrix)) {
                report.Report("Quagmor| Damaged position of truck '%s' on level '%s' in the user file, the level's "
                              "start takes its place",
                              truck, name.c_str());
                continue;
            }
            level.m_TruckPositions.push_back({truck, matrix, XmlReadString(position, "Tpl", "", false)});
        }
        progress.m_Levels.push_back(std::move(level));
    });
}

void ReadTrailer(const pugi::xml_node& element, TRAILER_LINK& link, DAMAGE_REPORT& report);

// The first element of that name under parent is in force; each further one
// is left out of the record, and so out of the next save, with a line.
pugi::xml_node FirstOnly(const pugi::xml_node& parent, const char* name, const std::string& owner) {
    pugi::xml_node first = parent.child(name);
    int extra = 0;
    for (pugi::xml_node e = first.next_sibling(name); e; e = e.next_sibling(name)) ++extra;
    if (extra > 0)
        XmlReportError(first.next_sibling(name),
                       "Quagmor| Ignoring %d more '%s' of '%s' in the user file, the first is in force", extra, name,
                       owner.c_str());
    return first;
}

void ReadTrucks(const pugi::xml_node& trucks, USER_PROGRESS& progress, DAMAGE_REPORT& report) {
    LIST_BOUND bound;
    ForEachElement(trucks, [&](const pugi::xml_node& element) {
        if (!bound.Take("trucks", "Trucks", report)) return;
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
        LIST_BOUND addonBound;
        ForEachElement(element.child("Addons"), [&](const pugi::xml_node& addonElement) {
            if (!addonBound.Take("addons", name, report)) return;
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
            const bool whole = XmlReadMatrix(addonElement, pm::Matrix::Identity(), addon.m_Matrix, false);
            if (!whole || !IsPlacement(addon.m_Matrix, kTruckReach, kWorldReach)) {
                report.Report("Quagmor| Damaged place of addon '%s' on truck '%s' in the user file, taking its frame's",
                              addonName.c_str(), name.c_str());
                addon.m_Matrix = pm::Matrix::Identity();
            }
            truck.m_Setup.m_Addons.push_back(std::move(addon));
        });
        if (pugi::xml_node trailer = FirstOnly(element, "Trailer", name))
            ReadTrailer(trailer, truck.m_TrailerLink, report);
        progress.m_Trucks.push_back(std::move(truck));
    });
}

void ReadTrailer(const pugi::xml_node& element, TRAILER_LINK& link, DAMAGE_REPORT& report) {
    link.m_Template = XmlReadString(element, "Tpl", "", true);
    link.m_Name = XmlReadString(element, "Name", "", false);
    link.m_TrailerFrame = XmlReadString(element, "TrailerFrame", "", false);
    link.m_TractorFrame = XmlReadString(element, "TractorFrame", "", false);
    const bool whole = XmlReadMatrix(element, pm::Matrix::Identity(), link.m_Matrix, false);
    const std::pair<pm::Vec3*, const char*> pivots[] = {{&link.m_PivotTractor, "PivotTractor"},
                                                         {&link.m_PivotTrailer, "PivotTrailer"}};
    for (auto [pivot, name] : pivots) {
        const char* text = XmlGetAttribute(element, name);
        *pivot = XmlReadVec3(element, name, pm::Vec3(0, 0, 0), true);
        // A missing one is the origin, reported as required; a present one reads whole and within reach.
        pm::Vec3 read;
        if (!text || (XmlParseFloats(text, &read.x, 3) && IsWithinReach(read, kTruckReach))) continue;
        report.Report("Quagmor| Damaged pivot of trailer '%s' in the user file, taking its frame's origin",
                      link.m_Template.c_str());
        *pivot = pm::Vec3(0, 0, 0);
    }
    // The trailer stands at the tractor's pose moved by it: a rotation too.
    if (!whole || !IsRotation(link.m_Matrix) || !IsPlacement(link.m_Matrix, 1.0f + kUnitSlack, kTruckReach)) {
        report.Report("Quagmor| Damaged place of trailer '%s' in the user file, taking its tractor's",
                      link.m_Template.c_str());
        link.m_Matrix = pm::Matrix::Identity();
    }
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

namespace {

// Why the game cannot take the document as the player's file: as the log says
// it (empty when it can), and the string that tells the player, with its words
// after the file's name.
struct USER_CONFIG_REFUSAL {
    std::string m_Text;
    const char* m_Key = nullptr;
    std::string m_First, m_Second;
};

USER_CONFIG_REFUSAL UserConfigRefusal(const pugi::xml_document& document) {
    if (std::string refusal = XmlRootRefusal(document, "UserConfig"); !refusal.empty())
        return {refusal, "game_userconfig_other_root", std::string(document.document_element().name()).substr(0, 32),
                "UserConfig"};
    const pugi::xml_node node = document.document_element().child("Default");
    if (!node) return {"holds no 'Default'", "game_userconfig_no_default", {}, {}};
    const char* text = XmlGetAttribute(node, "Version");
    int version = 0;
    if (!text) return {"has no Version", "game_userconfig_no_version", {}, {}};
    if (!XmlParseInt(text, version)) {
        const std::string shown = std::string(text).substr(0, 32);
        return {"has a damaged Version '" + shown + "'", "game_userconfig_damaged_version", shown, {}};
    }
    if (version != USER_CONFIG_VERSION)
        return {"is of version " + std::to_string(version) + ", not " + std::to_string(USER_CONFIG_VERSION),
                "game_userconfig_other_version", std::to_string(version), std::to_string(USER_CONFIG_VERSION)};
    return {};
}

}  // namespace

pugi::xml_node GetUserConfigDefaultNode(pugi::xml_document& document) {
    pugi::xml_node root = document.child("UserConfig");
    if (!root) root = document.append_child("UserConfig");
    pugi::xml_node node;
    XmlGetOrCreateNode(root, "Default", node, false);
    return node;
}

void ReadUserProgress(const pugi::xml_node& node, USER_PROGRESS& progress) {
    int version = 0;
    if (!XmlParseInt(XmlGetAttribute(node, "Version"), version) || version != USER_CONFIG_VERSION) return;
    XML_CLASS_FILE file(kUserConfigFile);
    progress.m_FirstLaunch = !ReadCaselessFlag(node, "IsFirstLaunch", "false");
    progress.m_UsingSecondTruck = ReadCaselessFlag(node, "IsUsingSecondTruck", "true");
    if (const char* language = XmlGetAttribute(node, "CurrentLanguage")) {
        if (IsGameLanguage(language)) SetLanguage(language);
        else ReportUnknownLanguage(language, "the user file");
    }
    progress.m_ActiveTruck = XmlReadString(node, "Trucks/ActiveTruck", "", false);
    progress.m_CurrentLevel = XmlReadString(node, "Levels/CurrentLevel", "", false);
    DAMAGE_REPORT report;
    ReadLevels(node.child("Levels"), progress, report);
    ReadTrucks(node.child("Trucks"), progress, report);
    if (pugi::xml_node trailer = FirstOnly(node, "ActiveTrailer", "Default"))
        ReadTrailer(trailer, progress.m_TrailerLink, report);
}

namespace {

void WriteTrailer(pugi::xml_node element, const TRAILER_LINK& link) {
    // Matrices and pivots keep every bit: a rotation rounded to two decimals is no rotation.
    constexpr bool kExact = true;
    XmlAccessNode(element, "Tpl", link.m_Template.c_str());
    if (!link.m_Name.empty()) XmlAccessNode(element, "Name", link.m_Name.c_str());
    XmlWriteVec3(element, "PivotTractor", link.m_PivotTractor, kExact);
    XmlAccessNode(element, "TrailerFrame", link.m_TrailerFrame.c_str());
    XmlWriteVec3(element, "PivotTrailer", link.m_PivotTrailer, kExact);
    XmlAccessNode(element, "TractorFrame", link.m_TractorFrame.c_str());
    XmlWriteMatrix(element, link.m_Matrix, kExact);
}

}  // namespace

void WriteUserProgress(const pugi::xml_node& node, const USER_PROGRESS& progress) {
    // The one spoken, never a name the game refused.
    if (const std::string& language = LanguageInForce(); !language.empty())
        XmlAccessNode(node, "CurrentLanguage", language.c_str());
    else
        pugi::xml_node(node).remove_attribute("CurrentLanguage");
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
            // A pose that is not finite is no place: the next start takes the level's.
            if (!XmlWriteMatrix(child, position.m_Matrix, kExact)) {
                element.remove_child(child);
                continue;
            }
            XmlAccessNode(child, "Name", position.m_Name.c_str());
            if (!position.m_Template.empty()) XmlAccessNode(child, "Tpl", position.m_Template.c_str());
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
        if (!truck.m_TrailerLink.m_Template.empty()) WriteTrailer(element.append_child("Trailer"), truck.m_TrailerLink);
    }

    // The file holds the one link in force: a second element, which the
    // reader leaves out, goes too.
    const TRAILER_LINK& link = progress.m_TrailerLink;
    pugi::xml_node stale = node;
    if (link.m_Template.empty()) {
        while (pugi::xml_node trailer = stale.child("ActiveTrailer")) stale.remove_child(trailer);
        return;
    }
    pugi::xml_node trailer;
    XmlGetOrCreateNode(node, "ActiveTrailer", trailer, true);
    while (pugi::xml_node extra = trailer.next_sibling("ActiveTrailer")) stale.remove_child(extra);
    WriteTrailer(trailer, link);
}

pugi::xml_document* LoadUserConfigFile(bool* present, WRITTEN_FILE_ASIDE* aside) {
    const bool exists = WrittenFileExists(kUserConfigFile);
    if (present) *present = exists;
    // The loader says where a link that leads to no file leads, and takes it as missing.
    if (!exists && PlayerFileLink(kUserConfigFile).end == pos::LinkEnd::NotALink) return nullptr;
    std::unique_ptr<pugi::xml_document> document(LoadWrittenXmlFile(kUserConfigFile, aside));
    if (!document) return nullptr;
    // A file the game cannot take would be written over at the exit with a fresh
    // one: it goes aside first, as one that does not parse does.
    std::string refusal = UserConfigRefusal(*document).m_Text;
    if (refusal.empty()) return document.release();
    std::string keptAs = SetWrittenFileAside(kUserConfigFile, "Quagmor", refusal.c_str());
    if (aside) {
        aside->m_KeptAs = std::move(keptAs);
        aside->m_Reason = std::move(refusal);
        aside->m_Document = std::move(document);
    }
    return nullptr;
}

std::vector<std::string> CarryOverUserConfig(const pugi::xml_document& aside, pugi::xml_document& fresh) {
    std::vector<std::string> carried;
    const pugi::xml_node from = aside.child("UserConfig").child("Default");
    if (!from) return carried;
    pugi::xml_node to = GetUserConfigDefaultNode(fresh);
    if (const char* language = XmlGetAttribute(from, "CurrentLanguage")) {
        if (IsGameLanguage(language)) {
            to.append_attribute("CurrentLanguage").set_value(language);
            carried.push_back("language");
        } else {
            ReportUnknownLanguage(language, "the set-aside user file");
        }
    }
    if (pugi::xml_node element = from.child("Settings")) {
        // Read with the game's checks over the values in force, and written
        // from the record: nothing the game refuses comes over.
        USER_SETTINGS settings = USER_SETTINGS::ReadCurrent();
        USER_SETTINGS::Read(element, settings);
        USER_SETTINGS::Store(to, settings);
        carried.push_back("settings");
    }
    if (pugi::xml_node element = from.child("Controls")) {
        to.append_copy(element);
        carried.push_back("keys");
    }
    // The fresh file is of this version: its language is read as any other's.
    if (!carried.empty()) XmlWriteInt(to, "Version", USER_CONFIG_VERSION);
    return carried;
}

std::wstring SayUserConfigSetAside(const WRITTEN_FILE_ASIDE& aside) {
    USER_CONFIG_REFUSAL refusal;
    // The file layer sets aside what does not parse, with what of it did, and
    // what is empty or unreadable, with nothing; the rest the game refused.
    if (!aside.m_Document) refusal.m_Key = "game_userconfig_unreadable";
    else if (refusal = UserConfigRefusal(*aside.m_Document); refusal.m_Text != aside.m_Reason)
        refusal = {aside.m_Reason, "game_userconfig_does_not_parse", {}, {}};
    return GetFormattedString(refusal.m_Key, {kUserConfigFile, refusal.m_First, refusal.m_Second});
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
    pugi::xml_node node = GetUserConfigDefaultNode();
    if (!node) return;
    WriteUserProgress(node, progress);
    // What the game runs with, whether the settings page was opened or not:
    // never a value it refused at the start. A preview on the page is not the
    // player's until applied.
    const DIALOG_SETTINGS* page = DIALOG_SETTINGS::GetInstance();
    USER_SETTINGS::Store(node, page && page->IsPreviewing() ? page->GetStored() : USER_SETTINGS::ReadCurrent());
}

}  // namespace gravik
