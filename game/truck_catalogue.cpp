/*
 * Keeps two lists of parsed class documents, addons and drivable trucks, and answers socket,
 * requirement and conflict questions by reading their nodes again on each call. Load has to run
 * before the lookups by class name, which otherwise find nothing. The overloads that take a truck
 * reduce it to its installed class names or to the "GameData" of its template, then hand over to
 * the overloads working on plain lists. Installing and uninstalling change the truck without
 * asking whether the change is allowed, so a caller puts those questions first.
 */
#include "game/truck_catalogue.h"

#include <algorithm>
#include <cstring>

#include "engine/localisation.h"
#include "engine/strings.h"
#include "engine/utils.h"
#include "engine/xml.h"
#include "engine/xml_file.h"
#include "platform/os/utf8.h"
#include "vehicles/truck.h"
#include "vehicles/truck_addon.h"
#include "vehicles/truck_template.h"

namespace gravik {

namespace {

const char kUnknownTitle[] = "Unknown";

// The documents are owned here and the nodes handed out point into them, so a Load or Clear leaves
// every node, reference and class index obtained earlier invalid.
std::vector<GARAGE_TRUCK_CLASS> g_TruckClasses;
std::vector<GARAGE_ADDON_CLASS> g_AddonClasses;

// The unique_ptr takes ownership of the loaded document; a null one makes Load skip the file.
std::unique_ptr<pugi::xml_document> LoadClassFile(const std::string& path) {
    return std::unique_ptr<pugi::xml_document>(LoadXmlWithTemplates(path.c_str(), true));
}

// "Type" of an element of a list; a missing one is reported and the element skipped.
const char* ReadListType(const pugi::xml_node& element) { return XmlReadString(element, "Type", nullptr, true); }

// Reads the truck's own template, not the catalogue, so it also works for trailers, which Load
// leaves out. When a link in the chain is missing the result is an empty node, whose children are
// empty too, so callers can read on without a check.
pugi::xml_node TruckGameData(const TRUCK* truck) {
    if (!truck || !truck->m_Template || !truck->m_Template->m_Document) return {};
    return truck->m_Template->m_Document->child("GravikTruck").child("GameData");
}

// The truck's class file, for the lines its bad numbers give.
const char* ClassFileOf(const TRUCK* truck) {
    // Without a template the class file already being read around this call stays the one that is
    // named.
    return truck && truck->m_Template ? truck->m_Template->m_Path.c_str() : XML_CLASS_FILE::Current();
}

// What is on the truck, in the order of its addons (the indices the garage
// removes by); an addon whose class was refused is in the player's set-up only.
std::vector<std::string> InstalledNames(const TRUCK* truck) {
    std::vector<std::string> names;
    if (!truck) return names;
    for (const TRUCK_ADDON_MODEL* addon : truck->m_Addons) names.push_back(addon->m_AddonName);
    return names;
}

// Whole names are compared, and case counts.
bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// An empty part adds no separator: "A" with "" stays "A", and a following "B" makes it "A, B".
// Callers can therefore append a result that may be empty without testing it.
void AppendListText(std::string& text, const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += ", ";
    text += part;
}

// --- the lists -----------------------------------------------------------------------------
void TRUCK_CATALOGUE::Load() {
    // Emptied first, so that loading a second time does not list each class twice.
    Clear();
    std::vector<std::pair<std::string, std::string>> files;
    ListFiles(files, "classes/addons/");
    for (auto& [title, path] : files) {
        std::unique_ptr<pugi::xml_document> doc = LoadClassFile(path);
        if (!doc) continue;
        pugi::xml_node root = doc->child("TruckAddon");
        pugi::xml_node gameData = root.child("GameData");
        if (!gameData) continue;
        // The nodes are handles into the tree the document owns. Moving the unique_ptr, here or
        // when the vector grows, leaves the document itself where it is, so they stay good.
        g_AddonClasses.push_back({path, root, gameData, std::move(doc)});
    }
    // Emptied so that no addon path can reach the truck loop below.
    files.clear();
    ListFiles(files, "classes/trucks/");
    for (auto& [title, path] : files) {
        std::unique_ptr<pugi::xml_document> doc = LoadClassFile(path);
        if (!doc) continue;
        pugi::xml_node root = doc->child("GravikTruck");
        pugi::xml_node gameData = root.child("GameData");
        // A class without a gear, such as a trailer, is dropped here; its sockets and rules are
        // later read from the template of the trailer itself.
        if (!gameData || !IsDrivableTruck(root)) continue;
        g_TruckClasses.push_back({path, gameData, std::move(doc)});
    }
}

void TRUCK_CATALOGUE::Clear() {
    g_TruckClasses.clear();
    g_AddonClasses.clear();
}

const std::vector<GARAGE_TRUCK_CLASS>& TRUCK_CATALOGUE::GetTruckClasses() { return g_TruckClasses; }
const std::vector<GARAGE_ADDON_CLASS>& TRUCK_CATALOGUE::GetAddonClasses() { return g_AddonClasses; }

// Two files that differ only after the first dot, say "crane.heavy.xml" and "crane.light.xml",
// share the class name "crane"; lookups by name then answer with the one listed first.
std::string TRUCK_CATALOGUE::GetClassName(const std::string& path) {
    std::string name = path;
    // The extension goes first, so that a further dot cuts the name there as well.
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".xml") == 0) name.erase(name.size() - 4);
    return GetFileTitle(name);
}

// The class's own title goes along as the second argument, the one to use where the player's
// language has no name; a missing title is reported and passed as empty text.
std::wstring TRUCK_CATALOGUE::GetTruckTitle(const GARAGE_TRUCK_CLASS& truckClass) {
    const char* title = XmlReadString(truckClass.m_GameData, "Title", nullptr, true);
    return GetTruckName(GetClassName(truckClass.m_Path), title ? pos::Utf8ToWide(title, std::strlen(title)) : L"");
}

// A class the catalogue does not hold, a trailer's for instance, is looked up by its class name
// alone.
std::wstring TRUCK_CATALOGUE::GetTruckTitle(const std::string& className) {
    for (const GARAGE_TRUCK_CLASS& c : GetTruckClasses())
        if (GetClassName(c.m_Path) == className) return GetTruckTitle(c);
    return GetTruckName(className);
}

// Follows the first "VehicleConstraint" only. Where that is missing the lookup goes on through an
// empty node and ends as false.
bool TRUCK_CATALOGUE::IsDrivableTruck(const pugi::xml_node& root) {
    return bool(root.child("VehicleConstraint").child("Gear"));
}

// A null or unknown name gives an empty node. Loops over its children run zero times, so the rules
// below treat such a class as one without requirements, conflicts or socket.
pugi::xml_node TRUCK_CATALOGUE::FindAddonGameData(const char* className) {
    if (!className) return {};
    for (const GARAGE_ADDON_CLASS& c : g_AddonClasses)
        if (GetClassName(c.m_Path) == className) return c.m_GameData;
    return {};
}

namespace {
// An addon's text ("addons_<key>") in the player's language where the
// strings have it, else its class file's own; null where neither has it.
const char* AddonText(const std::string& key, const char* own, std::string& text) {
    // The result points into text when a translation is found and is own otherwise, so the caller
    // has to keep text alive and unchanged for as long as it uses the pointer.
    const wchar_t* local = FindString("addons_" + key);
    if (!local) return own;
    text = WCharToString(local);
    return text.c_str();
}
}  // namespace

std::string TRUCK_CATALOGUE::GetAddonTitle(const char* className) {
    // A class the catalogue does not hold reads through an empty node: logged the same way.
    const char* title = XmlReadString(FindAddonGameData(className), "Title", nullptr, true);
    // Declared out here because title may point into it until the return copies the characters.
    std::string text;
    title = AddonText(className ? className : "", title, text);
    return title ? title : kUnknownTitle;
}

// --- sockets -------------------------------------------------------------------------------
namespace {
// The catalogue's class file the node was read from; null for another document.
const char* CatalogueFileOf(const pugi::xml_node& node) {
    // Two pugixml nodes compare equal when they are the same node, not when their contents match,
    // so this finds the very document the node belongs to.
    const pugi::xml_node document = node.root();
    for (const GARAGE_TRUCK_CLASS& c : g_TruckClasses)
        if (c.m_Document && *c.m_Document == document) return c.m_Path.c_str();
    for (const GARAGE_ADDON_CLASS& c : g_AddonClasses)
        if (c.m_Document && *c.m_Document == document) return c.m_Path.c_str();
    return nullptr;
}

void ReadSocket(const pugi::xml_node& element, const char* type, GARAGE_SOCKET& out) {
    // A bad number names its class file, or the one being read around this.
    const char* file = CatalogueFileOf(element);
    // In force until the function returns, so it has to stand before the offset is read.
    XML_CLASS_FILE classFile(file ? file : XML_CLASS_FILE::Current());
    out.m_Type = type ? type : "";
    out.m_Offset = XmlClassVec3(element, "Offset", {0, 0, 0}, kMaxClassOffset);
    out.m_ParentFrame = XmlReadString(element, "ParentFrame", "", false);
}
}  // namespace

// Only the first "TruckSocket" counts. One without a type is reported and read with an empty type,
// and the answer is still true; out is left alone when the answer is false.
bool TRUCK_CATALOGUE::ReadAddonSocket(const pugi::xml_node& gameData, GARAGE_SOCKET& out) {
    pugi::xml_node socket = gameData.child("TruckSocket");
    if (!socket) return false;
    ReadSocket(socket, XmlReadString(socket, "Type", "", true), out);
    return true;
}

// Adds to out without clearing it and keeps the order of the file, which decides between two
// sockets of one type later on.
void TRUCK_CATALOGUE::ReadTruckSockets(const pugi::xml_node& truckGameData, std::vector<GARAGE_SOCKET>& out) {
    for (pugi::xml_node element : truckGameData.children("Socket")) {
        const char* type = ReadListType(element);
        if (!type) continue;
        GARAGE_SOCKET socket;
        ReadSocket(element, type, socket);
        out.push_back(std::move(socket));
    }
}

void TRUCK_CATALOGUE::ReadTruckSockets(const TRUCK* truck, std::vector<GARAGE_SOCKET>& out) {
    // A truck's template document need not be one of the catalogue's, in which case ReadSocket
    // falls back on the current class file; this makes that the truck's.
    XML_CLASS_FILE classFile(ClassFileOf(truck));
    ReadTruckSockets(TruckGameData(truck), out);
}

bool TRUCK_CATALOGUE::FindTruckSocket(const std::vector<GARAGE_SOCKET>& sockets, const pugi::xml_node& addonGameData,
                                      GARAGE_SOCKET* out) {
    // The first match in list order wins when several sockets share the type. Callers that need
    // just the yes or no pass a null out, and out is not written when nothing fits.
    GARAGE_SOCKET wanted;
    if (!ReadAddonSocket(addonGameData, wanted)) return false;
    for (const GARAGE_SOCKET& s : sockets) {
        if (s.m_Type != wanted.m_Type) continue;
        if (out) *out = s;
        return true;
    }
    return false;
}

// A null truck has no sockets, so the answer is false.
bool TRUCK_CATALOGUE::FindTruckSocket(const TRUCK* truck, const pugi::xml_node& addonGameData, GARAGE_SOCKET* out) {
    std::vector<GARAGE_SOCKET> sockets;
    ReadTruckSockets(truck, sockets);
    return FindTruckSocket(sockets, addonGameData, out);
}

// Needs class names only, so an addon can be placed for a truck that has not been created.
TRUCK_ADDON_PLACEMENT TRUCK_CATALOGUE::PlaceOnSocket(const char* truckClass, const char* addonClass) {
    TRUCK_ADDON_PLACEMENT placement;
    placement.m_AddonName = addonClass ? addonClass : "";
    for (const GARAGE_TRUCK_CLASS& c : g_TruckClasses) {
        if (!truckClass || GetClassName(c.m_Path) != truckClass) continue;
        std::vector<GARAGE_SOCKET> sockets;
        ReadTruckSockets(c.m_GameData, sockets);
        GARAGE_SOCKET socket;
        if (FindTruckSocket(sockets, FindAddonGameData(addonClass), &socket)) {
            placement.m_ParentFrame = socket.m_ParentFrame;
            placement.m_Matrix = pm::MatrixTranslation(socket.m_Offset.x, socket.m_Offset.y, socket.m_Offset.z);
        }
        // Stops at the first class of that name even when it had no fitting socket.
        break;
    }
    return placement;
}

bool TRUCK_CATALOGUE::FindInstalledAddon(const TRUCK* truck, const char* className, size_t* index) {
    if (!className) return false;
    // The names keep the order of m_Addons one to one, so the position found here can be used as
    // an index there, until an addon is added or removed. Of two addons of one class the first is
    // reported.
    const std::vector<std::string> names = InstalledNames(truck);
    auto it = std::find(names.begin(), names.end(), className);
    if (it == names.end()) return false;
    if (index) *index = size_t(it - names.begin());
    return true;
}

// --- rules ---------------------------------------------------------------------------------
void TRUCK_CATALOGUE::ReadRequirements(const pugi::xml_node& gameData, std::vector<REQUIREMENT_GROUP>& out) {
    // Separate elements must all be met, while names within one element are alternatives: "A,B"
    // followed by "C" gives the groups {A, B} and {C}, that is A or B, and also C.
    for (pugi::xml_node element : gameData.children("RequiredAddon")) {
        const char* type = ReadListType(element);
        if (!type) continue;
        REQUIREMENT_GROUP group;
        TokenizeString(group, type, ",");
        // Stray commas leave empty names, so "A,,B" becomes {A, B}. A type of nothing but commas
        // ends as an empty group, which is still added; both places that test groups pass over it.
        group.erase(std::remove(group.begin(), group.end(), std::string()), group.end());
        out.push_back(std::move(group));
    }
}

// Each type is taken whole as one class name; unlike a requirement it is not split at commas.
void TRUCK_CATALOGUE::ReadConflicts(const pugi::xml_node& gameData, std::vector<std::string>& out) {
    for (pugi::xml_node element : gameData.children("ConflictAddon"))
        if (const char* type = ReadListType(element)) out.emplace_back(type);
}

std::string TRUCK_CATALOGUE::GetMissingRequirements(const std::vector<std::string>& installed,
                                                    const pugi::xml_node& gameData) {
    // With A installed and the groups {A, B} and {C}, the first group is met and only the title of
    // C is returned.
    std::vector<REQUIREMENT_GROUP> groups;
    ReadRequirements(gameData, groups);
    std::string text;
    for (const REQUIREMENT_GROUP& group : groups) {
        // A group that names no class asks for nothing the player could install.
        if (group.empty()) continue;
        if (std::any_of(group.begin(), group.end(), [&](const std::string& n) { return Contains(installed, n); }))
            continue;
        std::string titles;
        for (const std::string& name : group) {
            if (!titles.empty()) titles += " or ";
            titles += GetAddonTitle(name.c_str());
        }
        AppendListText(text, titles);
    }
    return text;
}

std::string TRUCK_CATALOGUE::GetMissingRequirements(const TRUCK* truck, const pugi::xml_node& gameData) {
    return GetMissingRequirements(InstalledNames(truck), gameData);
}

std::string TRUCK_CATALOGUE::GetConflicts(const std::vector<std::string>& installed, const char* className,
                                          const pugi::xml_node& gameData) {
    // Works in two passes: first the addons that are ruled out by name, then those that hold the
    // socket type the new one needs.
    const std::string name = className ? className : "";
    std::vector<std::string> conflicts;
    ReadConflicts(gameData, conflicts);
    std::string text;
    for (const std::string& other : installed) {
        std::vector<std::string> theirs;
        ReadConflicts(FindAddonGameData(other.c_str()), theirs);
        // One side naming the other is enough, so a conflict has to be written in just one of the
        // two class files.
        if (Contains(conflicts, other) || Contains(theirs, name)) AppendListText(text, GetAddonTitle(other.c_str()));
    }

    GARAGE_SOCKET socket;
    // Without a socket of its own the addon cannot compete for one, so the conflicts by name are
    // the whole answer.
    if (!ReadAddonSocket(gameData, socket)) return text;
    std::string local;
    const char* title = AddonText(name, XmlReadString(gameData, "Title", nullptr, true), local);
    if (!title) return text;
    for (const std::string& other : installed) {
        GARAGE_SOCKET held;
        if (!ReadAddonSocket(FindAddonGameData(other.c_str()), held) || held.m_Type != socket.m_Type) continue;
        const std::string otherTitle = GetAddonTitle(other.c_str());
        // An addon on the same socket with the same title is not listed, which also keeps an addon
        // from being reported as in conflict with itself.
        if (otherTitle != title) AppendListText(text, otherTitle);
    }
    return text;
}

std::string TRUCK_CATALOGUE::GetConflicts(const TRUCK* truck, const char* className, const pugi::xml_node& gameData) {
    return GetConflicts(InstalledNames(truck), className, gameData);
}

bool TRUCK_CATALOGUE::CheckTrailerCoupling(const TRUCK* tractor, const TRUCK* trailer, GARAGE_SOCKET& tractorSocket,
                                           GARAGE_SOCKET& trailerSocket, std::string& refusal) {
    if (!tractor || !trailer) return false;
    // Set before the reads because the trailer's class is not among the catalogue's documents, and
    // a bad number would otherwise name another file.
    XML_CLASS_FILE trailerFile(ClassFileOf(trailer));
    const pugi::xml_node trailerData = TruckGameData(trailer);
    // Read into locals first, so that the caller's sockets stay untouched when the trailer does
    // not fit.
    GARAGE_SOCKET hitch, own;
    if (!FindTruckSocket(tractor, trailerData, &hitch) || !ReadAddonSocket(trailerData, own)) return false;
    tractorSocket = std::move(hitch);
    trailerSocket = std::move(own);
    // Joined like the lists inside each text, so the reasons stay readable.
    AppendListText(refusal, GetMissingRequirements(tractor, trailerData));
    // The chassis carries the class name of the whole vehicle; without a chassis the name is
    // empty.
    const std::string className = trailer->GetChassis() ? trailer->GetChassis()->m_AddonName : std::string();
    AppendListText(refusal, GetConflicts(tractor, className.c_str(), trailerData));
    return true;
}

// --- the garage's changes ------------------------------------------------------------------
std::string TRUCK_CATALOGUE::GetTitleAndDescription(const pugi::xml_node& gameData, std::string* description) {
    // The translation is keyed by class name, which is known only for nodes from the catalogue's
    // documents; others keep the words of their class file.
    const char* file = CatalogueFileOf(gameData);
    const std::string name = file ? GetClassName(file) : std::string();
    std::string local;
    const char* title = XmlReadString(gameData, "Title", nullptr, true);
    if (!name.empty()) title = AddonText(name, title, local);
    if (description) {
        const char* own = XmlReadString(gameData, "Description", nullptr, true);
        std::string localDescription;
        // Comparing text with own as pointers tells which source was used. An own text of
        // "\n\nLifts" with the translation "Hebt" gives "\n\nHebt", while the own text is passed
        // on as it is and gets no second set of breaks.
        const char* text = name.empty() ? own : AddonText(name + "_description", own, localDescription);
        // The strings' texts are trimmed: the class's own line breaks before it stay.
        const std::string breaks = own && text != own ? std::string(own, std::strspn(own, "\n")) : std::string();
        *description = breaks + (text ? text : "");
    }
    return title ? title : "";
}

// Does not check requirements, conflicts or whether the addon is on the truck already.
void TRUCK_CATALOGUE::InstallAddon(TRUCK* truck, const std::string& socketType, const char* className) {
    if (!truck || !className) return;
    std::vector<GARAGE_SOCKET> sockets;
    ReadTruckSockets(truck, sockets);
    auto socket = std::find_if(sockets.begin(), sockets.end(),
                               [&](const GARAGE_SOCKET& s) { return s.m_Type == socketType; });
    if (socket == sockets.end()) {
        truck->LoadAddon(nullptr, className, pm::MatrixIdentity());
        return;
    }
    const pm::Vec3& o = socket->m_Offset;
    truck->LoadAddon(socket->m_ParentFrame.empty() ? nullptr : socket->m_ParentFrame.c_str(), className,
                     pm::MatrixTranslation(o.x, o.y, o.z));
}

// An index past the end removes nothing. If a crane needs a platform and the platform needs a
// frame, removing the frame takes the platform in the first pass and the crane in the next.
void TRUCK_CATALOGUE::UninstallAddon(TRUCK* truck, size_t index) {
    if (!truck || index >= truck->m_Addons.size()) return;
    truck->RemoveAddon(index);
    // Restarting from the first addon after every removal: a removal may
    // leave a group of an addon already passed without its last name.
    for (bool removed = true; removed;) {
        removed = false;
        // Read anew in each pass because a removal shifts the indices behind it. Each further pass
        // follows one removal, so the loop ends at the latest when no addon is left.
        const std::vector<std::string> installed = InstalledNames(truck);
        for (size_t i = 0; i < installed.size() && !removed; ++i) {
            std::vector<REQUIREMENT_GROUP> groups;
            ReadRequirements(FindAddonGameData(installed[i].c_str()), groups);
            for (const REQUIREMENT_GROUP& group : groups) {
                // An addon does not satisfy its own requirement, hence the test of j against i; a
                // second one of the same class does.
                const bool met = std::any_of(group.begin(), group.end(), [&](const std::string& name) {
                    for (size_t j = 0; j < installed.size(); ++j)
                        if (j != i && installed[j] == name) return true;
                    return false;
                });
                // A group naming no class asks for nothing, as for the missing-requirements text.
                if (met || group.empty()) continue;
                // After this both inner loops end, so neither i nor the names are used once the
                // list has changed.
                truck->RemoveAddon(i);
                removed = true;
                break;
            }
        }
    }
}

}  // namespace gravik
