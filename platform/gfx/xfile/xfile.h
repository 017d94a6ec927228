// Reader and writer of ".x" mesh files (text, binary and their
// MSZIP-compressed forms) into a CPU-side mesh hierarchy: frames with
// matrices, mesh containers with triangles, materials, skin weights and the
// user-data objects the mesh cache attaches by template GUID.
// Nothing here touches the GPU; failures come back as a message, never as a
// crash or an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/math/math.h"
#include "platform/math/vertex_element.h"

namespace pxf {

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0, data3 = 0;
    uint8_t data4[8] = {};

    bool operator==(const Guid& o) const;
    bool operator!=(const Guid& o) const { return !(*this == o); }
    // "06e82330-f2fc-4713-b7fc-4e5a06dea23f", with or without the angle brackets.
    static bool Parse(std::string_view text, Guid& out);
    std::string ToString() const;  // lower case, no brackets
};

// One member of a template declaration.
struct TemplateMember {
    enum Kind : uint8_t { Word, Dword, Float, Double, Char, Uchar, Sword, Sdword, String, Nested };
    struct Dim {
        uint32_t fixed = 0;     // used when ref is empty
        std::string ref;        // name of an earlier member holding the count
    };
    Kind kind = Dword;
    std::string typeName;       // the nested template's name, or the keyword as written
    std::string name;
    std::vector<Dim> dims;      // empty for a single value
};

struct Template {
    std::string name;
    Guid guid;
    std::vector<TemplateMember> members;
    bool open = false;                      // [...]
    std::vector<std::string> restrictions;  // [A, B]
};

// Templates of data objects that are not part of the mesh format itself:
// they say how such objects turn into packed bytes and back.
class TemplateSet {
public:
    // Adds the templates of an X text ("xof 0303txt 0032" header optional).
    bool AddText(std::string_view text, std::string& error);
    void Add(const Template& t);
    const Template* Find(std::string_view name) const;
    const Template* Find(const Guid& guid) const;
    const std::vector<Template>& All() const { return m_Templates; }

private:
    std::vector<Template> m_Templates;
};

// A data object kept as its template's packed bytes (members back to back,
// no padding, as the mesh code reads them).
struct UserData {
    Guid type;                 // the template's GUID
    std::string templateName;  // filled by the reader; the writer goes by type
    std::string name;          // object name, may be empty
    std::vector<uint8_t> bytes;
};

struct Material {
    std::string name;
    pm::Color diffuse{0, 0, 0, 0};
    float power = 0;
    pm::Color specular{0, 0, 0, 1};
    pm::Color emissive{0, 0, 0, 1};
    std::string textureFilename;  // empty when none
};

struct SkinBone {
    std::string name;               // the frame that moves the bone
    std::vector<uint32_t> vertices;
    std::vector<float> weights;     // one per vertex entry
    pm::Matrix offset = pm::MatrixIdentity();
};

struct SkinInfo {
    std::vector<SkinBone> bones;
    // Computed from the bones and faces by the reader (the file's header is not trusted).
    uint32_t maxVertexInfluences = 0;
    uint32_t maxFaceInfluences = 0;
    bool Empty() const { return bones.empty(); }
};

struct MeshContainer {
    std::string name;
    std::vector<pm::Vec3> positions;
    std::vector<pm::Vec3> normals;    // empty or one per vertex (zero for a vertex no face uses)
    std::vector<pm::Vec2> texcoords;  // empty or one per vertex
    // Further vertex elements (stream 0, offsets into one record per vertex of extraData).
    std::vector<pm::VertexElement> extraElements;
    std::vector<uint8_t> extraData;
    std::vector<uint32_t> indices;     // three per triangle
    std::vector<uint32_t> attributes;  // one per triangle
    std::vector<Material> materials;   // the file's list; empty when it has none
    SkinInfo skin;
    std::vector<UserData> userData;

    uint32_t VertexCount() const { return static_cast<uint32_t>(positions.size()); }
    uint32_t FaceCount() const { return static_cast<uint32_t>(indices.size() / 3); }
    uint32_t ExtraStride() const;
    // More than 65,535 vertices need 32-bit indices.
    bool NeedsIndex32() const { return positions.size() > 0xFFFF; }
    // False (and out untouched) when an index does not fit 16 bits.
    bool GetIndices16(std::vector<uint16_t>& out) const;
};

struct Frame {
    std::string name;  // empty for an unnamed frame
    pm::Matrix transform = pm::MatrixIdentity();
    std::vector<MeshContainer> meshes;
    std::vector<Frame> children;
    std::vector<UserData> userData;
};

struct Hierarchy {
    // One root: the file's only top-level frame, a top-level mesh wrapped in an
    // unnamed frame, or an unnamed frame holding several top-level ones.
    Frame root;
    std::vector<UserData> userData;  // top-level user-data objects
    uint32_t skippedAnimationSets = 0;
    // User data whose template cannot be packed (string members), and vertex
    // data by flexible format codes: both read past, not kept.
    uint32_t skippedUserData = 0;
    uint32_t skippedFvfData = 0;
};

uint32_t CountFrames(const Frame& f);
uint32_t CountMeshes(const Frame& f);
// Depth-first, the frame itself first; null when absent.
const Frame* FindFrame(const Frame& f, std::string_view name);

// Reads a whole file from memory. userTemplates describe user-data objects
// beyond those the file declares itself.
bool ReadHierarchy(const void* data, size_t size, Hierarchy& out, std::string& error,
                   const TemplateSet* userTemplates = nullptr);

enum class Format : uint8_t { Text, Binary };

struct WriteOptions {
    Format format = Format::Binary;
    bool compressed = false;               // MSZIP ("tzip"/"bzip")
    const TemplateSet* templates = nullptr;  // needed for every user-data object written
};

bool WriteHierarchy(const Hierarchy& h, const WriteOptions& options, std::vector<uint8_t>& out,
                    std::string& error);

}  // namespace pxf
