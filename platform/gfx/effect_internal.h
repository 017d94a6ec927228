// The effect's records shared by its parts (effect.cpp: the effect object
// and its creation; effect_source.cpp: from the effect's text to linked
// programs): the parameter tree, passes, techniques, parameter blocks and
// the effect's own state.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/gfx/effect.h"
#include "platform/gfx/effect_language.h"
#include "platform/gfx/gl_internal.h"

namespace pg {

inline uint64_t g_valueVersion = 0;

// One leaf's storage (or a whole basic array's), shared through pools.
struct EffectValue {
    std::vector<float> data;
    BaseTexture* texture = nullptr;
    uint64_t version = 0;
    ~EffectValue() {
        if (texture) texture->Release();
    }
    void Touch() { version = ++g_valueVersion; }
};

namespace fxdata {

struct TypeInfo {
    uint32_t floats = 0;
    ParamClass cls = PC_SCALAR;
    ParamType type = PARAM_FLOAT;
    uint32_t rows = 1, columns = 1;
    bool integer = false, sampler = false;
};

inline bool GetTypeInfo(GLenum t, TypeInfo* o) {
    TypeInfo i;
    switch (t) {
    case GL_FLOAT: i = {1, PC_SCALAR, PARAM_FLOAT, 1, 1}; break;
    case GL_FLOAT_VEC2: i = {2, PC_VECTOR, PARAM_FLOAT, 1, 2}; break;
    case GL_FLOAT_VEC3: i = {3, PC_VECTOR, PARAM_FLOAT, 1, 3}; break;
    case GL_FLOAT_VEC4: i = {4, PC_VECTOR, PARAM_FLOAT, 1, 4}; break;
    case GL_INT: i = {1, PC_SCALAR, PARAM_INT, 1, 1, true}; break;
    case GL_INT_VEC2: i = {2, PC_VECTOR, PARAM_INT, 1, 2, true}; break;
    case GL_INT_VEC3: i = {3, PC_VECTOR, PARAM_INT, 1, 3, true}; break;
    case GL_INT_VEC4: i = {4, PC_VECTOR, PARAM_INT, 1, 4, true}; break;
    case GL_BOOL: i = {1, PC_SCALAR, PARAM_BOOL, 1, 1, true}; break;
    case GL_BOOL_VEC2: i = {2, PC_VECTOR, PARAM_BOOL, 1, 2, true}; break;
    case GL_BOOL_VEC3: i = {3, PC_VECTOR, PARAM_BOOL, 1, 3, true}; break;
    case GL_BOOL_VEC4: i = {4, PC_VECTOR, PARAM_BOOL, 1, 4, true}; break;
    case GL_FLOAT_MAT2: i = {4, PC_MATRIX_ROWS, PARAM_FLOAT, 2, 2}; break;
    case GL_FLOAT_MAT3: i = {9, PC_MATRIX_ROWS, PARAM_FLOAT, 3, 3}; break;
    case GL_FLOAT_MAT4: i = {16, PC_MATRIX_ROWS, PARAM_FLOAT, 4, 4}; break;
    case GL_SAMPLER_2D:
    case GL_SAMPLER_2D_SHADOW: i = {0, PC_OBJECT, PARAM_SAMPLER2D, 1, 1, false, true}; break;
    case GL_SAMPLER_3D: i = {0, PC_OBJECT, PARAM_SAMPLER3D, 1, 1, false, true}; break;
    case GL_SAMPLER_CUBE: i = {0, PC_OBJECT, PARAM_SAMPLERCUBE, 1, 1, false, true}; break;
    default: return false;
    }
    *o = i;
    return true;
}

enum class Kind { Leaf, Struct, Array };

struct Node {
    std::string name, fullName;
    Kind kind = Kind::Leaf;
    std::vector<Node*> children;  // struct members or array elements
    // Leaves (and elements of basic arrays, which view their array's value).
    GLenum glType = 0;
    TypeInfo info;
    uint32_t arraySize = 0;  // 0: not an array
    uint32_t offset = 0;     // floats into value
    std::shared_ptr<EffectValue> value;
    int unit = -1;           // texture unit of samplers
    size_t order = 0;        // position in the source, for top-level order
    Node* Child(const std::string& n) const {
        for (Node* c : children)
            if (c->name == n) return c;
        return nullptr;
    }
    uint32_t Count() const { return arraySize ? arraySize : 1; }
};

struct Slot {
    GLint location = -1;
    uint32_t count = 1;
    Node* leaf = nullptr;
    uint64_t uploaded = 0;
};

struct StateSetting {
    uint32_t state;
    uint32_t value;
};

struct SamplerSetting {
    std::string sampler;
    uint32_t type, value;
};

// A pass's program for one fixed-function tail, with the locations of its uniforms.
struct PassProgram {
    GLuint program = 0;
    std::vector<Slot> slots;
    bool failed = false;
};

struct Pass : PassPrograms, std::enable_shared_from_this<Pass> {
    std::string name, vertexEntry, fragmentEntry;
    std::vector<StateSetting> states;
    // Indexed by tail, each linked when a draw first needs it.
    PassProgram programs[kProgramTails];
    std::vector<Node*> samplers;  // what its linked programs sample
    EffectImpl* fx = nullptr;
    // The samplers to bind: before any of its programs is linked, every
    // sampler of the effect.
    const std::vector<Node*>& BoundSamplers() const;
    GLuint ProgramFor(uint32_t tail) override;
    bool HasProgram(uint32_t tail) const override;
    uint32_t SamplerUnits() const override;
    uint64_t Identity(uint32_t tail) const override;
};

struct Technique {
    std::string name;
    std::vector<Pass*> passes;
};

struct ParamBlock {
    struct Entry {
        Node* leaf;
        std::vector<float> data;
        BaseTexture* texture;
    };
    std::vector<Entry> entries;
    ~ParamBlock() {
        for (auto& e : entries)
            if (e.texture) e.texture->Release();
    }
};

// A linked program as the driver handed it out, for the pass at that
// position in the effect and one tail.
struct StoredProgram {
    uint32_t pass = 0, tail = 0;
    GLenum format = 0;
    std::vector<uint8_t> data;
};

}  // namespace fxdata

using namespace fxdata;

struct EffectImpl {
    Device* device = nullptr;
    EffectPool* pool = nullptr;
    std::vector<uint8_t> bytes;
    std::string sourceName;  // the file it came from, for the log
    bool programBinaries = false;  // the driver hands out linked programs
    std::string body;  // GLSL without technique and sampler_state blocks
    uint64_t bodyHash = 0;  // of body, once asked for
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<Node*> top;
    std::set<std::string> shared;
    std::vector<std::unique_ptr<Technique>> techniques;
    std::vector<std::shared_ptr<Pass>> passes;  // the device holds the one it draws with weakly
    std::vector<SamplerSetting> samplerStates;
    std::unordered_set<const void*> handles;
    Technique* current = nullptr;
    Pass* activePass = nullptr;
    bool begun = false;
    StateBlock* saved = nullptr;
    GLuint savedProgram = 0;
    std::weak_ptr<PassPrograms> savedPass;
    bool restoreProgram = false;
    uint32_t ownAnisotropy = 0;
    int nextUnit = 0;
    std::vector<Node*> declaredSamplers;  // every sampler leaf with a unit
    ParamBlock* recording = nullptr;
    std::vector<std::unique_ptr<ParamBlock>> blocks;

    ~EffectImpl() {
        for (auto& p : passes)
            for (PassProgram& prog : p->programs)
                if (prog.program) glDeleteProgram(prog.program);
        if (saved) saved->Release();
        delete recording;
        if (pool) pool->Release();
    }

    Node* AsNode(Handle h) const {
        return h && handles.count(h) ? const_cast<Node*>(reinterpret_cast<const Node*>(h)) : nullptr;
    }
    template <class T>
    Handle ToHandle(T* p) const { return reinterpret_cast<Handle>(p); }
    Technique* AsTechnique(Handle h) const {
        for (auto& t : techniques)
            if (ToHandle(t.get()) == h) return t.get();
        return nullptr;
    }
    Node* NewNode(const std::string& name, const std::string& full, Kind kind) {
        nodes.push_back(std::make_unique<Node>());
        Node* n = nodes.back().get();
        n->name = name;
        n->fullName = full;
        n->kind = kind;
        handles.insert(n);
        return n;
    }
};

// From the effect's text to linked programs (effect_source.cpp).

// Parses technique and sampler_state blocks and "shared" markers from the
// active text; both texts lose them (offsets are the same in both).
bool ParseBlocks(EffectImpl& fx, std::string& s, std::string& body, fxlang::MacrosInOrder& macros, std::string* errors);
// Builds the parameter tree from the declarations of the active text.
void DeclareUniforms(EffectImpl& fx, const std::string& s, fxlang::MacrosInOrder& macros);
// What a stage's compiler is given before the effect's text.
std::string StageHeader(bool vs);
// Loads a stored program; false when the driver refuses it.
bool LoadPass(EffectImpl& fx, Pass& pass, const StoredProgram& stored);
// Splits "a[2].b" into the pieces "a", "[2]", "b".
std::vector<std::string> SplitPath(const std::string& path);
bool IsIndex(const std::string& s, uint32_t* index);
// Leaves below a node in declaration order, and the floats a leaf holds.
void Leaves(Node* n, std::vector<Node*>* out);
uint32_t LeafFloats(const Node* l);

}  // namespace pg
