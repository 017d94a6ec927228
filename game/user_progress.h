// The player's progress and truck set-ups, and their place in "UserConfig.xml":
// levels with their day time and truck positions, the trucks with their addons,
// the coupled trailer and the first-launch flag. The "Controls" and "Settings"
// sections of the same document belong to the input manager and the settings.
#pragma once

#include <string>
#include <vector>

#include "platform/math/math.h"
#include "vehicles/truck_setup.h"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace gravik {

struct WRITTEN_FILE_ASIDE;

constexpr int USER_CONFIG_VERSION = 20130604;
// The player's file in the write directory, as its log lines name it.
constexpr const char* kUserConfigFile = "UserConfig.xml";

struct TRUCK_POSITION {
    std::string m_Name;
    pm::Matrix m_Matrix;
    // The class of a truck that is not the player's: a trailer the game put
    // into the level comes back by it, where the level holds none of that name.
    std::string m_Template{};
};

struct LEVEL_PROGRESS {
    std::string m_Name;
    std::vector<TRUCK_POSITION> m_TruckPositions;
    float m_DayTime = 0.0f;      // (hours)
    float m_DayDuration = 0.0f;  // (s)
};

struct USER_TRUCK {
    std::string m_Name;
    TRUCK_SETUP m_Setup;
    // The trailer coupled to it while another truck was driven; the driven
    // truck's is the progress's own link.
    TRAILER_LINK m_TrailerLink{};
};

struct USER_PROGRESS {
    std::vector<LEVEL_PROGRESS> m_Levels;  // file order, then order of adding
    std::string m_CurrentLevel;
    std::vector<USER_TRUCK> m_Trucks;
    std::string m_ActiveTruck;
    TRAILER_LINK m_TrailerLink;
    bool m_FirstLaunch = true;
    bool m_UsingSecondTruck = false;

    // Empties the levels and trucks; the flags and the trailer link stay.
    void Clear();
    LEVEL_PROGRESS* FindLevel(const std::string& name);
    USER_TRUCK* FindTruck(const std::string& name);
    // The truck record of that name, appended when missing, takes the set-up.
    void StoreTruck(const std::string& name, const TRUCK_SETUP& setup);
};

// The "Default" element under the root "UserConfig", each created when missing.
pugi::xml_node GetUserConfigDefaultNode(pugi::xml_document& document);
// Fills the record from "Default"; a missing or other "Version" leaves it as it is.
void ReadUserProgress(const pugi::xml_node& node, USER_PROGRESS& progress);
// Writes the record into "Default", replacing "Levels", "Trucks" and "ActiveTrailer"
// (one: the link in force).
void WriteUserProgress(const pugi::xml_node& node, const USER_PROGRESS& progress);

// Level, truck and addon names name their elements. A name that cannot be an XML
// element name is stored as the "Name" attribute of an element of a fixed name, so
// the file always parses; the reader takes the attribute first.
bool IsXmlElementName(const std::string& name);

// "UserConfig.xml" of the write directory. Null when the file is missing; an
// unreadable or empty file, or one the game cannot take (another root, no
// "Default", a Version that does not read whole or is not USER_CONFIG_VERSION), is
// kept aside first, so the next save destroys nothing.
// present, when given, tells whether there was a file; aside, where one the
// game could not take went and what of it still parsed.
pugi::xml_document* LoadUserConfigFile(bool* present = nullptr, WRITTEN_FILE_ASIDE* aside = nullptr);
// What the player chose that a set-aside file still holds under
// "UserConfig/Default", whatever its version, into the fresh file: a language
// the game speaks, the "Settings" as the game reads them (written anew from
// what it takes) and the "Controls", which the game reads with its usual
// checks. What was found, for the player: "language", "settings", "keys".
std::vector<std::string> CarryOverUserConfig(const pugi::xml_document& aside, pugi::xml_document& fresh);
// Why LoadUserConfigFile set the player's file aside, as the player is told
// it in the language spoken: "'UserConfig.xml' does not parse.".
std::wstring SayUserConfigSetAside(const WRITTEN_FILE_ASIDE& aside);
// Written through the file layer: a temporary file renamed into place, so a crash
// during the save leaves the previous file whole. False on any failure.
bool SaveUserConfigFile(const pugi::xml_document& document);

}  // namespace gravik
