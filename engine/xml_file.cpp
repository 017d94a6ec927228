#include "engine/xml_file.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <pugixml.hpp>

#include "engine/files.h"
#include "engine/log.h"
#include "engine/strings.h"
#include "engine/xml.h"
#include "platform/vfs/vfs.h"

namespace gravik {


namespace {

// Libraries in loading order, alive until ReleaseXmlTemplates.
std::vector<std::unique_ptr<XML_TEMPLATE_LIBRARY>> g_TemplateCache;

// Nodes and attributes that templates may add to one document. Templates
// that use each other several times grow a document exponentially without
// any cycle; this stops that long before memory runs out, far above what
// real class files use.
constexpr size_t kMaxTemplateGrowth = 1u << 18;

// The node, its attributes and everything below it.
size_t CountNodes(const pugi::xml_node& root) {
    size_t count = 0;
    std::vector<pugi::xml_node> stack{root};
    while (!stack.empty()) {
        pugi::xml_node node = stack.back();
        stack.pop_back();
        ++count;
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) ++count;
        for (pugi::xml_node child : node.children()) stack.push_back(child);
    }
    return count;
}

pugi::xml_node FirstChildElement(const pugi::xml_node& parent, const char* name) {
    for (pugi::xml_node child = parent.child(name); child; child = child.next_sibling(name))
        if (child.type() == pugi::node_element) return child;
    return pugi::xml_node();
}

// Finds templates for one document and keeps its self-inclusion checks.
class TemplateResolver {
public:
    TemplateResolver(const pugi::xml_node& section, const std::vector<XML_TEMPLATE_LIBRARY*>& libraries)
        : m_Section(section), m_Libraries(libraries) {}

    pugi::xml_node Find(const char* kind, const char* name) const {
        if (m_Section) {
            pugi::xml_node found = FirstChildElement(FirstChildElement(m_Section, kind), name);
            if (found) return found;
        }
        for (const XML_TEMPLATE_LIBRARY* library : m_Libraries)
            if (pugi::xml_node found = library->Find(kind, name)) return found;
        return pugi::xml_node();
    }

    // True when the template's content leads back to the template itself through
    // "_template" attributes, at any depth and through other templates. Only such
    // templates can grow a document without end.
    bool IsCyclic(const pugi::xml_node& templ) {
        auto known = m_Cyclic.find(templ.internal_object());
        if (known != m_Cyclic.end()) return known->second;
        bool cyclic = false;
        std::vector<pugi::xml_node_struct*> visited;
        std::vector<pugi::xml_node> stack{templ};
        while (!stack.empty() && !cyclic) {
            pugi::xml_node current = stack.back();
            stack.pop_back();
            for (const pugi::xml_node& used : References(current)) {
                if (used == templ) {
                    cyclic = true;
                    break;
                }
                if (std::find(visited.begin(), visited.end(), used.internal_object()) != visited.end()) continue;
                visited.push_back(used.internal_object());
                stack.push_back(used);
            }
        }
        m_Cyclic[templ.internal_object()] = cyclic;
        return cyclic;
    }

private:
    // The templates named in a template's subtree. The template element itself is
    // used by elements of its kind element's name; its descendants by their own names.
    std::vector<pugi::xml_node> References(const pugi::xml_node& templ) const {
        std::vector<pugi::xml_node> out;
        auto add = [&](const char* kind, const pugi::xml_node& element) {
            if (pugi::xml_attribute a = element.attribute("_template"))
                if (pugi::xml_node t = Find(kind, a.value())) out.push_back(t);
        };
        add(templ.parent().name(), templ);
        std::vector<pugi::xml_node> stack;
        for (pugi::xml_node child : templ.children()) stack.push_back(child);
        while (!stack.empty()) {
            pugi::xml_node node = stack.back();
            stack.pop_back();
            if (node.type() != pugi::node_element) continue;
            add(node.name(), node);
            for (pugi::xml_node child : node.children()) stack.push_back(child);
        }
        return out;
    }

    pugi::xml_node m_Section;
    const std::vector<XML_TEMPLATE_LIBRARY*>& m_Libraries;
    std::map<pugi::xml_node_struct*, bool> m_Cyclic;
};

}  // namespace

bool ReadVirtualFile(const char* path, std::vector<uint8_t>& bytes, const char* category) {
    bytes.clear();
    if (!path) path = "";
    vfs::File* file = vfs::OpenRead(path);
    if (!file) {
        Log("%s| Cant open file '%s'", category, path);
        return false;
    }
    int64_t length = vfs::Length(file);
    if (length <= 0) {
        Log("%s| Cant get file size of '%s'", category, path);
        vfs::Close(file);
        return false;
    }
    bytes.resize(static_cast<size_t>(length));
    if (vfs::Read(file, bytes.data(), static_cast<uint64_t>(length)) != length) {
        Log("%s| Cant read file '%s'", category, path);
        vfs::Close(file);
        bytes.clear();
        return false;
    }
    if (!vfs::Close(file)) Log("%s| Cant close file '%s'", category, path);
    return true;
}

namespace {

// A player's file where its link leads, read and logged as ReadVirtualFile reads.
bool ReadLinkedFile(const std::string& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        Log("XML| Cant open file '%s'", path.c_str());
        return false;
    }
    const std::streamoff length = in.tellg();
    if (length <= 0) {
        Log("XML| Cant get file size of '%s'", path.c_str());
        return false;
    }
    bytes.resize(static_cast<size_t>(length));
    if (!in.seekg(0) || !in.read(reinterpret_cast<char*>(bytes.data()), length)) {
        Log("XML| Cant read file '%s'", path.c_str());
        bytes.clear();
        return false;
    }
    return true;
}

// Parses what was read of a file (unscrambled first when the flag is on), and
// tells how the parse ended.
void ParseXml(pugi::xml_document& document, std::vector<uint8_t>& bytes, const char* path,
              pugi::xml_parse_status& status) {
    UnscrambleDataBuffer(bytes.data(), bytes.size());
    document.reset();
    pugi::xml_parse_result result =
        document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
    status = result.status;
    if (!result) {
        const char* description =
            result.status > pugi::status_end_element_mismatch ? "Unknown error" : result.description();
        Log("XML| Cant load '%s' : '%s'", path, description);
        // The document keeps what came before the error.
    }
}

// LoadXmlFile, with how the parse ended.
bool LoadXml(pugi::xml_document& document, const char* path, pugi::xml_parse_status& status) {
    status = pugi::status_io_error;
    std::vector<uint8_t> bytes;
    if (!ReadVirtualFile(path, bytes, "XML")) return false;
    ParseXml(document, bytes, path, status);
    return true;
}

}  // namespace

bool LoadXmlFile(pugi::xml_document& document, const char* path, bool* parsed) {
    pugi::xml_parse_status status;
    const bool loaded = LoadXml(document, path, status);
    if (parsed) *parsed = loaded && status == pugi::status_ok;
    return loaded;
}

namespace {

// Applies the templates of a loaded document and removes its "_templates" section.
void ResolveTemplates(pugi::xml_document* document, const char* path) {
    pugi::xml_node section = document->child("_templates");
    if (!section) return;

    std::vector<XML_TEMPLATE_LIBRARY*> libraries;
    LoadXmlTemplateLibraries(libraries, section.attribute("Include").value(), document);
    TemplateResolver resolver(section, libraries);

    // Each node carries the self-including templates applied to it or its ancestors.
    struct Work {
        pugi::xml_node node;
        std::vector<pugi::xml_node_struct*> active;
    };
    std::vector<Work> stack;
    for (pugi::xml_node node : document->children())
        if (node != section) stack.push_back({node, {}});

    size_t growth = 0;
    bool stopped = false;
    while (!stack.empty() && !stopped) {
        Work work = std::move(stack.back());
        stack.pop_back();
        pugi::xml_node node = work.node;
        while (pugi::xml_attribute attribute = node.attribute("_template")) {
            std::string name = attribute.value();
            pugi::xml_node templ = resolver.Find(node.name(), name.c_str());
            node.remove_attribute(attribute);
            if (!templ) {
                XmlReportError(node, "System| Template '%s' (type %s) not found", name.c_str(), node.name());
                break;
            }
            if (resolver.IsCyclic(templ)) {
                auto& active = work.active;
                if (std::find(active.begin(), active.end(), templ.internal_object()) != active.end()) {
                    XmlReportError(node, "System| Template '%s' (type %s) includes itself", name.c_str(),
                                   node.name());
                    break;
                }
                active.push_back(templ.internal_object());
            }
            growth += XmlMergeTemplate(node, templ);
            if (growth > kMaxTemplateGrowth) {
                Log("XML| Templates in '%s' grow past %zu nodes, the rest are not applied", path, kMaxTemplateGrowth);
                stopped = true;
                break;
            }
        }
        for (pugi::xml_node child : node.children()) stack.push_back({child, work.active});
    }

    document->remove_child(section);
}

// A parse that stops inside a start tag leaves that element with what it had
// read so far, a value cut short among it ("30" read as "3"); it is the last
// element in document order. Elsewhere every start tag read was whole.
void DropBrokenOffElement(pugi::xml_document& document, pugi::xml_parse_status status) {
    if (status != pugi::status_bad_start_element && status != pugi::status_bad_attribute) return;
    pugi::xml_node last = document;
    while (pugi::xml_node child = last.last_child()) last = child;
    if (last.type() == pugi::node_element) last.parent().remove_child(last);
}

}  // namespace

pugi::xml_document* LoadXmlWithTemplates(const char* path, bool unscramble, bool* parsed) {
    g_UnscrambleDataFiles = unscramble;
    auto document = std::make_unique<pugi::xml_document>();
    bool loaded = LoadXmlFile(*document, path, parsed);
    g_UnscrambleDataFiles = true;
    if (!loaded) return nullptr;
    ResolveTemplates(document.get(), path);
    return document.release();
}

WRITTEN_FILE_ASIDE::WRITTEN_FILE_ASIDE() = default;
WRITTEN_FILE_ASIDE::~WRITTEN_FILE_ASIDE() = default;
WRITTEN_FILE_ASIDE::WRITTEN_FILE_ASIDE(WRITTEN_FILE_ASIDE&&) noexcept = default;
WRITTEN_FILE_ASIDE& WRITTEN_FILE_ASIDE::operator=(WRITTEN_FILE_ASIDE&&) noexcept = default;

pugi::xml_document* LoadWrittenXmlFile(const char* name, WRITTEN_FILE_ASIDE* aside) {
    const pos::FileLink link = PlayerFileLink(name);
    const bool linked = link.end == pos::LinkEnd::File;
    if (link.end != pos::LinkEnd::NotALink && !linked) {
        // Replaced by a file of our own, the player's link would stop reaching
        // the folder it leads to, and nobody would notice.
        const char* save = link.end == pos::LinkEnd::NoFile
                               ? "and saved there"
                               : "and the link is left as it is, nothing saved through it";
        Log("XML| '%s' %s: taken as missing, %s", name, SayPlayerFileLink(link).c_str(), save);
        return nullptr;
    }
    pugi::xml_parse_status status = pugi::status_io_error;
    g_UnscrambleDataFiles = false;
    auto document = std::make_unique<pugi::xml_document>();
    bool loaded = false;
    if (!linked) {
        loaded = LoadXml(*document, name, status);
    } else if (std::vector<uint8_t> bytes; ReadLinkedFile(link.target, bytes)) {
        ParseXml(*document, bytes, name, status);
        loaded = true;
    }
    g_UnscrambleDataFiles = true;
    if (!loaded) document.reset();
    else DropBrokenOffElement(*document, status);
    if (document) ResolveTemplates(document.get(), name);
    if (document && status == pugi::status_ok) return document.release();
    if (!document && !linked && !vfs::Exists(name)) return nullptr;
    // Saved back, the part before the error (or nothing, for an empty file) would
    // replace the whole file: it goes aside and the game starts as without it.
    const char* reason = document ? "does not parse" : "is empty or unreadable";
    std::string keptAs = SetWrittenFileAside(name, "XML", reason);
    if (aside) {
        aside->m_KeptAs = std::move(keptAs);
        aside->m_Reason = reason;
        aside->m_Document = std::move(document);
    }
    return nullptr;
}

std::string XmlRootRefusal(const pugi::xml_document& document, const char* root) {
    const char* name = document.document_element().name();
    if (std::strcmp(name, root) == 0) return std::string();
    return std::string("has the root '") + std::string(name).substr(0, 32) + "', not '" + root + "'";
}

bool SaveWrittenXmlFile(const pugi::xml_document& document, const char* name) {
    struct Writer : pugi::xml_writer {
        vfs::File* file = nullptr;
        bool failed = false;
        void write(const void* data, size_t size) override {
            if (!failed && vfs::Write(file, data, size) != static_cast<int64_t>(size)) failed = true;
        }
    } writer;
    const pos::FileLink link = PlayerFileLink(name);
    if (link.end == pos::LinkEnd::NotALink) {
        writer.file = vfs::OpenWrite(name);
    } else if (link.end == pos::LinkEnd::File || link.end == pos::LinkEnd::NoFile) {
        // Written whole where the link leads, which stays a link.
        writer.file = vfs::OpenWriteAt(link.target);
    } else {
        Log("XML| Cant save '%s': it %s, the link is left as it is", name, SayPlayerFileLink(link).c_str());
        return false;
    }
    if (!writer.file) return false;
    document.save(writer, "\t", pugi::format_default, pugi::encoding_auto);
    // A failed write makes the close drop the temporary file: the old one stays.
    const bool closed = vfs::Close(writer.file);
    return closed && !writer.failed;
}

XML_TEMPLATE_LIBRARY::XML_TEMPLATE_LIBRARY() = default;
XML_TEMPLATE_LIBRARY::~XML_TEMPLATE_LIBRARY() = default;

pugi::xml_node XML_TEMPLATE_LIBRARY::Find(const char* kind, const char* name) const {
    auto it = m_Index.find({kind, name});
    return it == m_Index.end() ? pugi::xml_node() : pugi::xml_node(it->second);
}

void LoadXmlTemplateLibraries(std::vector<XML_TEMPLATE_LIBRARY*>& libraries, const char* include,
                              pugi::xml_document* document) {
    for (const std::string& name : SplitString(include, ",")) {
        auto cached = std::find_if(g_TemplateCache.begin(), g_TemplateCache.end(),
                                   [&](const auto& library) { return library->m_Name == name; });
        if (cached != g_TemplateCache.end()) {
            libraries.push_back(cached->get());
            continue;
        }
        auto library = std::make_unique<XML_TEMPLATE_LIBRARY>();
        library->m_Name = name;
        library->m_Document = std::make_unique<pugi::xml_document>();
        std::string path = "templates/" + name + ".xml";
        if (LoadXmlFile(*library->m_Document, path.c_str())) {
            for (pugi::xml_node kind : library->m_Document->child("_templates").children()) {
                if (kind.type() != pugi::node_element) continue;
                for (pugi::xml_node templ : kind.children())
                    if (templ.type() == pugi::node_element)
                        library->m_Index[{kind.name(), templ.name()}] = templ.internal_object();
            }
        } else {
            library->m_Document.reset();
        }
        libraries.push_back(library.get());
        g_TemplateCache.push_back(std::move(library));
    }
}

size_t XmlMergeTemplate(const pugi::xml_node& target, const pugi::xml_node& source) {
    size_t added = 0;
    std::vector<std::pair<pugi::xml_node, pugi::xml_node>> stack{{target, source}};
    while (!stack.empty()) {
        auto [destination, from] = stack.back();
        stack.pop_back();
        for (pugi::xml_attribute attribute : from.attributes())
            if (!destination.attribute(attribute.name())) {
                destination.append_attribute(attribute.name()).set_value(attribute.value());
                ++added;
            }
        for (pugi::xml_node child : from.children()) {
            pugi::xml_node match;
            if (child.type() == pugi::node_element) match = FirstChildElement(destination, child.name());
            if (match) {
                stack.emplace_back(match, child);
            } else {
                destination.append_copy(child);
                added += CountNodes(child);
            }
        }
    }
    return added;
}

void ReleaseXmlTemplates() { g_TemplateCache.clear(); }

}  // namespace gravik
