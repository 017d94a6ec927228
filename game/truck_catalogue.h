// Which truck classes can be driven, which addons exist, where an addon or a
// trailer fits on a truck and whether it may go there: the "GameData" of every
// class file under "classes/trucks/" and "classes/addons/", read once, and the
// socket, requirement and conflict rules over them. Addons are named by class
// name everywhere: on a truck, in "ConflictAddon" and in "RequiredAddon".
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/math/math.h"
#include "vehicles/truck_setup.h"

namespace gravik {

class TRUCK;

// A place on a truck, or the place an addon or trailer needs.
struct GARAGE_SOCKET {
    std::string m_Type;
    pm::Vec3 m_Offset{0, 0, 0};  ///< (m) in the truck's model space
    std::string m_ParentFrame;   // empty: none
};

struct GARAGE_TRUCK_CLASS {
    std::string m_Path;
    pugi::xml_node m_GameData;
    std::unique_ptr<pugi::xml_document> m_Document;
};

struct GARAGE_ADDON_CLASS {
    std::string m_Path;
    pugi::xml_node m_Root;  // "TruckAddon"
    pugi::xml_node m_GameData;
    std::unique_ptr<pugi::xml_document> m_Document;
};

// Names of which at least one must be installed.
using REQUIREMENT_GROUP = std::vector<std::string>;

class TRUCK_CATALOGUE {
public:
    // Reads both folders again, in listing order; the drive logic calls it once when it starts.
    static void Load();
    static void Clear();

    static const std::vector<GARAGE_TRUCK_CLASS>& GetTruckClasses();
    static const std::vector<GARAGE_ADDON_CLASS>& GetAddonClasses();
    // "classes/addons/crane.heavy.xml" names the class "crane".
    static std::string GetClassName(const std::string& path);

    // A truck class's name as the player reads it: its name in the player's
    // language where the strings have one, else the class's title.
    static std::wstring GetTruckTitle(const GARAGE_TRUCK_CLASS& truckClass);
    static std::wstring GetTruckTitle(const std::string& className);
    // A truck class with at least one forward gear; trailers have none.
    static bool IsDrivableTruck(const pugi::xml_node& root);
    // The "GameData" of the first addon class of that name; empty when there is none.
    static pugi::xml_node FindAddonGameData(const char* className);
    // The addon class's title in the player's language (its "addons_<class>"
    // string) where the strings have one, else its "Title"; "Unknown" (logged)
    // when the class or its title is missing.
    static std::string GetAddonTitle(const char* className);

    // The "TruckSocket" an addon or trailer needs; false without one.
    static bool ReadAddonSocket(const pugi::xml_node& gameData, GARAGE_SOCKET& out);
    // The "Socket" elements of a truck class's "GameData".
    static void ReadTruckSockets(const pugi::xml_node& truckGameData, std::vector<GARAGE_SOCKET>& out);
    static void ReadTruckSockets(const TRUCK* truck, std::vector<GARAGE_SOCKET>& out);
    // The first truck socket of the type the addon needs (types compare case-sensitively).
    static bool FindTruckSocket(const std::vector<GARAGE_SOCKET>& sockets, const pugi::xml_node& addonGameData,
                                GARAGE_SOCKET* out);
    static bool FindTruckSocket(const TRUCK* truck, const pugi::xml_node& addonGameData, GARAGE_SOCKET* out);
    // The addon class placed on the truck class's socket that fits it: under
    // the socket's parent frame, moved by its offset; at the identity on no
    // frame when the truck class has no such socket.
    static TRUCK_ADDON_PLACEMENT PlaceOnSocket(const char* truckClass, const char* addonClass);
    // Whether an installed addon has the class name, and its index in installed order.
    static bool FindInstalledAddon(const TRUCK* truck, const char* className, size_t* index);

    static void ReadRequirements(const pugi::xml_node& gameData, std::vector<REQUIREMENT_GROUP>& out);
    static void ReadConflicts(const pugi::xml_node& gameData, std::vector<std::string>& out);

    // The titles of every unmet requirement group ("A or B, C"); empty when all are met.
    static std::string GetMissingRequirements(const std::vector<std::string>& installed,
                                              const pugi::xml_node& gameData);
    static std::string GetMissingRequirements(const TRUCK* truck, const pugi::xml_node& gameData);
    // The titles of the installed addons the new one cannot go with, either
    // way round, then of those holding the socket it needs; empty when none.
    static std::string GetConflicts(const std::vector<std::string>& installed, const char* className,
                                    const pugi::xml_node& gameData);
    static std::string GetConflicts(const TRUCK* truck, const char* className, const pugi::xml_node& gameData);

    // Whether the trailer's class fits a socket of the tractor: fills the
    // tractor's socket and the trailer's own (type, offset as the pivot in
    // that truck's space, parent frame to couple on, empty for the root
    // body) and adds to refusal why it may not be coupled (missing addons,
    // then conflicts). False, with nothing filled, when it does not fit at all.
    static bool CheckTrailerCoupling(const TRUCK* tractor, const TRUCK* trailer, GARAGE_SOCKET& tractorSocket,
                                     GARAGE_SOCKET& trailerSocket, std::string& refusal);

    // The addon's title (empty, logged, when missing) and, when asked, its
    // description (empty, logged, when missing), each in the player's language
    // where the strings have it ("addons_<class>", "addons_<class>_description"),
    // else as its class file words it.
    static std::string GetTitleAndDescription(const pugi::xml_node& gameData, std::string* description);
    // Puts the addon on the truck's socket of that type: under the socket's
    // frame, moved by its offset; at the identity on no frame without one.
    static void InstallAddon(TRUCK* truck, const std::string& socketType, const char* className);
    // Takes the addon off, then every addon left whose requirements no
    // longer hold, until all that stay are satisfied.
    static void UninstallAddon(TRUCK* truck, size_t index);
};

// Appends part to text with the separator the catalogue's texts use between items.
void AppendListText(std::string& text, const std::string& part);

}  // namespace gravik
