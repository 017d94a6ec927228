// Inside of the ".x" layer: the file as a tree of generic data objects, before
// anything knows what a mesh is, and the template-driven packing of objects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/xfile/xfile.h"

namespace pxf::detail {

// Deepest nesting of data objects (and of nested templates) we follow.
constexpr int kMaxDepth = 64;

struct Value {
    enum Kind : uint8_t { Int, Float, String };
    Kind kind = Int;
    union {
        int64_t i;
        double f;
        uint32_t str;  // index into Object::strings
    };
    Value() : i(0) {}
};

struct Child {
    uint32_t object = 0;   // when !isRef
    bool isRef = false;
    bool refHasGuid = false;
    std::string refName;   // may be empty for a GUID-only reference
    Guid refGuid;
};

struct Object {
    std::string type;
    std::string name;
    bool hasGuid = false;
    Guid guid;
    std::vector<Value> values;
    std::vector<std::string> strings;
    std::vector<Child> children;
};

struct Document {
    bool binary = false;
    std::vector<Template> templates;
    std::vector<Object> objects;    // all objects, any depth
    std::vector<uint32_t> topLevel;
};

// Parses the header, undoes MSZIP compression and builds the tree.
bool ParseDocument(const uint8_t* data, size_t size, Document& doc, std::string& error);

// Parses template declarations only (for TemplateSet::AddText).
bool ParseTemplateText(std::string_view text, std::vector<Template>& out, std::string& error);

// Whether objects of the template have a packed form: no string member at any
// depth, and every nested template declared.
bool IsPackable(const Template& t, const std::vector<Template>& fileTemplates, const TemplateSet* userTemplates);

// Packs an object's values by its template into bytes.
bool PackValues(const Object& obj, const Template& t, const std::vector<Template>& fileTemplates,
                const TemplateSet* userTemplates, std::vector<uint8_t>& out, std::string& error);

// The other way: bytes into typed values (ints, floats) for writing.
bool UnpackBytes(const std::vector<uint8_t>& bytes, const Template& t, const TemplateSet& set,
                 std::vector<Value>& out, std::string& error);

// MSZIP blocks of at most 32 KiB, each "CK" and raw deflate data.
bool MszipCompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error);
bool MszipDecompress(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out,
                     std::string& error);

// Most bones on one vertex and on one triangle.
void SkinInfluences(const MeshContainer& mc, uint32_t& perVertex, uint32_t& perFace);

std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Little-endian fields of the binary format.
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace pxf::detail
