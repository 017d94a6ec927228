// INTERIM: see interim_deps.h.
#include "engine/interim_deps.h"

#include <physfs.h>
#include <strings.h>

#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "engine/files.h"
#include "engine/log.h"

namespace gravik::interim {

namespace fs = std::filesystem;

void InstallUserFile(const char* fileName, bool force) {
    const char* writeDir = PHYSFS_isInit() ? PHYSFS_getWriteDir() : nullptr;
    if (!writeDir) return;
    std::error_code ec;
    fs::path source = fs::current_path(ec) / "user" / fileName;
    if (ec || !fs::exists(source, ec)) return;
    fs::path destination = fs::path(writeDir) / fileName;
    if (!force && fs::exists(destination, ec) &&
        fs::last_write_time(destination, ec) >= fs::last_write_time(source, ec))
        return;
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(destination, fs::perms::owner_write, fs::perm_options::add, ec);
}

pugi::xml_document* LoadXmlWithTemplates(const char* path, bool unscramble) {
    PHYSFS_File* file = PHYSFS_openRead(path);
    if (!file) {
        Log("XML| Cant open file '%s'", path);
        return nullptr;
    }
    PHYSFS_sint64 length = PHYSFS_fileLength(file);
    if (length <= 0) {
        PHYSFS_close(file);
        Log("XML| Cant get file size of '%s'", path);
        return nullptr;
    }
    std::vector<char> bytes(static_cast<size_t>(length));
    if (PHYSFS_readBytes(file, bytes.data(), bytes.size()) != length) {
        PHYSFS_close(file);
        Log("XML| Cant read file '%s'", path);
        return nullptr;
    }
    PHYSFS_close(file);
    bool previous = g_UnscrambleDataFiles;
    g_UnscrambleDataFiles = unscramble;
    UnscrambleDataBuffer(bytes.data(), bytes.size());
    g_UnscrambleDataFiles = previous;
    auto* doc = new pugi::xml_document;
    pugi::xml_parse_result result = doc->load_buffer(bytes.data(), bytes.size());
    if (!result) Log("XML| Cant load '%s' : '%s'", path, result.description());
    return doc;
}

void ReleaseXmlTemplates() {}

namespace {
pugi::xml_node Resolve(const pugi::xml_node& node, const char* path, std::string& last) {
    pugi::xml_node at = node;
    std::string p = path ? path : "";
    size_t start = 0;
    for (size_t slash; (slash = p.find('/', start)) != std::string::npos; start = slash + 1)
        at = at.child(p.substr(start, slash - start).c_str());
    last = p.substr(start);
    return at;
}
}  // namespace

const char* XmlGetAttribute(const pugi::xml_node& node, const char* path) {
    std::string name;
    pugi::xml_node at = Resolve(node, path, name);
    if (!at || name.empty()) return nullptr;
    pugi::xml_attribute attr = at.attribute(name.c_str());
    return attr ? attr.value() : nullptr;
}

bool XmlReadBool(const pugi::xml_node& node, const char* path, bool def) {
    const char* text = XmlGetAttribute(node, path);
    if (!text) return def;
    if (strcasecmp(text, "true") == 0) return true;
    if (strcasecmp(text, "false") == 0) return false;
    return def;
}

int XmlReadInt(const pugi::xml_node& node, const char* path, int def) {
    const char* text = XmlGetAttribute(node, path);
    int value = def;
    if (text && std::sscanf(text, "%d", &value) != 1) value = def;
    return value;
}

void XmlWriteText(pugi::xml_node& node, const char* path, const char* text) {
    if (!node) return;
    std::string p = path;
    pugi::xml_node at = node;
    size_t start = 0;
    for (size_t slash; (slash = p.find('/', start)) != std::string::npos; start = slash + 1) {
        std::string name = p.substr(start, slash - start);
        pugi::xml_node child = at.child(name.c_str());
        at = child ? child : at.append_child(name.c_str());
    }
    std::string name = p.substr(start);
    pugi::xml_attribute attr = at.attribute(name.c_str());
    if (!attr) attr = at.append_attribute(name.c_str());
    attr.set_value(text);
}

std::string AppDataFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return data;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share";
}

}  // namespace gravik::interim
