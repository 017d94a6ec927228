// XML files through the virtual file system, and the templates that class files share:
// an element with a "_template" attribute receives the attributes and children of the
// named template, found in the file's own "_templates" section or in the libraries
// "templates/<name>.xml" that the section's "Include" list names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pugi {
class xml_document;
class xml_node;
struct xml_node_struct;
}  // namespace pugi

namespace gravik {

// Reads a whole file of the virtual file system. Failures are logged as
// "<category>| Cant open file '<path>'" (likewise "Cant get file size of", also for an
// empty file, and "Cant read file"); a failed close is logged but the bytes are kept.
bool ReadVirtualFile(const char* path, std::vector<uint8_t>& bytes, const char* category);

// Reads, unscrambles (unless g_UnscrambleDataFiles is off) and parses a file. A parse
// error is logged and the document keeps what came before it (still true); parsed,
// when given, tells whether the whole file parsed. False when it could not be read.
bool LoadXmlFile(pugi::xml_document& document, const char* path, bool* parsed = nullptr);

// Loads a file and resolves its templates. The document belongs to the caller; null
// when the file could not be read.
pugi::xml_document* LoadXmlWithTemplates(const char* path, bool unscramble, bool* parsed = nullptr);

// A file the game writes back that it could not take, as it went aside.
struct WRITTEN_FILE_ASIDE {
    WRITTEN_FILE_ASIDE();
    ~WRITTEN_FILE_ASIDE();
    WRITTEN_FILE_ASIDE(WRITTEN_FILE_ASIDE&&) noexcept;
    WRITTEN_FILE_ASIDE& operator=(WRITTEN_FILE_ASIDE&&) noexcept;

    // The file name it is kept as (beside it; the whole path beside where a
    // player's link led), empty when it stayed.
    std::string m_KeptAs;
    std::string m_Reason;  // as the log says it: "does not parse", ...
    // What of it parsed, null when nothing did. Of a file that breaks off, the
    // element it breaks off in is left out: its attributes may be cut short.
    std::unique_ptr<pugi::xml_document> m_Document;
};

// A file the game writes back ("Config.xml", "UserConfig.xml"), read plain with
// templates, through the player's link (PlayerFileLink); a link that leads to
// no file is said in a line and taken as a missing file. One that does not
// parse, is empty or cannot be read is set aside (SetWrittenFileAside), and
// null comes back as for a missing file, so the next save does not replace it
// with half of it or nothing; aside, when given, then tells where it went and
// what of it still parsed.
pugi::xml_document* LoadWrittenXmlFile(const char* name, WRITTEN_FILE_ASIDE* aside = nullptr);
// Why a written file cannot be the game's when its first element is not root;
// empty when it is.
std::string XmlRootRefusal(const pugi::xml_document& document, const char* root);
// Writes such a file into the write directory through the file layer: a
// temporary file, flushed to disk and renamed into place, so a crash during the
// save leaves the previous file whole; through the player's link, where it
// leads, when that folder is there (else a line says so). False on any failure.
bool SaveWrittenXmlFile(const pugi::xml_document& document, const char* name);

struct XML_TEMPLATE_LIBRARY {
    XML_TEMPLATE_LIBRARY();
    ~XML_TEMPLATE_LIBRARY();
    XML_TEMPLATE_LIBRARY(const XML_TEMPLATE_LIBRARY&) = delete;
    XML_TEMPLATE_LIBRARY& operator=(const XML_TEMPLATE_LIBRARY&) = delete;

    // The template of a kind and name, empty when the library lacks it.
    pugi::xml_node Find(const char* kind, const char* name) const;

    std::string m_Name;
    std::unique_ptr<pugi::xml_document> m_Document;  // null when the file did not load
    std::map<std::pair<std::string, std::string>, pugi::xml_node_struct*> m_Index;
};

// Resolves the comma list of library names through the process-wide cache, loading
// each library at most once while the cache lives.
void LoadXmlTemplateLibraries(std::vector<XML_TEMPLATE_LIBRARY*>& libraries, const char* include,
                              pugi::xml_document* document);

// Copies into target what the template has and target lacks, at every depth;
// gives the number of nodes and attributes added.
size_t XmlMergeTemplate(const pugi::xml_node& target, const pugi::xml_node& source);

// Frees every cached library.
void ReleaseXmlTemplates();

}  // namespace gravik
