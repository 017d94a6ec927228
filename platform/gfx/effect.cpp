#include "platform/gfx/effect.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <unordered_set>

#include "platform/gfx/effect_language.h"
#include "platform/gfx/gl_internal.h"

namespace pg {

using namespace fxlang;

namespace {
uint64_t g_valueVersion = 0;
const std::string kMagic = "PGFX1\n";
}  // namespace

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

// ---- pool

struct EffectPool::Impl {
    std::map<std::string, std::shared_ptr<EffectValue>> values;
};

EffectPool::EffectPool() : m_impl(new Impl) {}
EffectPool::~EffectPool() { delete m_impl; }

uint32_t EffectPool::Release() {
    uint32_t left = --m_refs;
    if (left == 0) delete this;
    return left;
}

std::shared_ptr<EffectValue> EffectPool::Value(const std::string& name, size_t floats) {
    auto& v = m_impl->values[name];
    if (!v) v = std::make_shared<EffectValue>();
    if (v->data.size() < floats) v->data.resize(floats);
    return v;
}

Result CreateEffectPool(EffectPool** pool) {
    if (!pool) return kInvalidCall;
    *pool = new EffectPool;
    return kOk;
}

// ---- effect records

namespace {

struct TypeInfo {
    uint32_t floats = 0;
    ParamClass cls = PC_SCALAR;
    ParamType type = PARAM_FLOAT;
    uint32_t rows = 1, columns = 1;
    bool integer = false, sampler = false;
};

bool GetTypeInfo(GLenum t, TypeInfo* o) {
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
    // Indexed by tail; the plain one is linked with the effect, the others
    // when a draw first needs them.
    PassProgram programs[kProgramTails];
    std::vector<Node*> samplers;
    EffectImpl* fx = nullptr;
    GLuint ProgramFor(uint32_t tail) override;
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

}  // namespace

struct EffectImpl {
    Device* device = nullptr;
    EffectPool* pool = nullptr;
    std::vector<uint8_t> bytes;
    bool programBinaries = false;  // the driver hands out linked programs
    std::string body;  // GLSL without technique and sampler_state blocks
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

// ---- source handling

namespace {

struct NameValue {
    const char* name;
    uint32_t value;
};

const NameValue kStates[] = {
    {"ZEnable", RS_ZENABLE}, {"FillMode", RS_FILLMODE}, {"ZWriteEnable", RS_ZWRITEENABLE},
    {"AlphaTestEnable", RS_ALPHATESTENABLE}, {"SrcBlend", RS_SRCBLEND}, {"DestBlend", RS_DESTBLEND},
    {"CullMode", RS_CULLMODE}, {"ZFunc", RS_ZFUNC}, {"AlphaRef", RS_ALPHAREF}, {"AlphaFunc", RS_ALPHAFUNC},
    {"AlphaBlendEnable", RS_ALPHABLENDENABLE}, {"StencilEnable", RS_STENCILENABLE},
    {"StencilFail", RS_STENCILFAIL}, {"StencilZFail", RS_STENCILZFAIL}, {"StencilPass", RS_STENCILPASS},
    {"StencilFunc", RS_STENCILFUNC}, {"StencilRef", RS_STENCILREF}, {"StencilMask", RS_STENCILMASK},
    {"StencilWriteMask", RS_STENCILWRITEMASK}, {"ClipPlaneEnable", RS_CLIPPLANEENABLE},
    {"ColorWriteEnable", RS_COLORWRITEENABLE}, {"ColorWriteEnable1", RS_COLORWRITEENABLE1},
    {"ColorWriteEnable2", RS_COLORWRITEENABLE2}, {"ColorWriteEnable3", RS_COLORWRITEENABLE3},
    {"BlendOp", RS_BLENDOP}, {"ScissorTestEnable", RS_SCISSORTESTENABLE},
    {"SlopeScaleDepthBias", RS_SLOPESCALEDEPTHBIAS}, {"DepthBias", RS_DEPTHBIAS},
    {"TwoSidedStencilMode", RS_TWOSIDEDSTENCILMODE}, {"CCW_StencilFail", RS_CCW_STENCILFAIL},
    {"CCW_StencilZFail", RS_CCW_STENCILZFAIL}, {"CCW_StencilPass", RS_CCW_STENCILPASS},
    {"CCW_StencilFunc", RS_CCW_STENCILFUNC}, {"BlendFactor", RS_BLENDFACTOR},
    {"SRGBWriteEnable", RS_SRGBWRITEENABLE}, {"SeparateAlphaBlendEnable", RS_SEPARATEALPHABLENDENABLE},
    {"SrcBlendAlpha", RS_SRCBLENDALPHA}, {"DestBlendAlpha", RS_DESTBLENDALPHA}, {"BlendOpAlpha", RS_BLENDOPALPHA},
    {"PointSize", RS_POINTSIZE},
};
const NameValue kSamplerStates[] = {
    {"AddressU", SAMP_ADDRESSU}, {"AddressV", SAMP_ADDRESSV}, {"AddressW", SAMP_ADDRESSW},
    {"BorderColor", SAMP_BORDERCOLOR}, {"MagFilter", SAMP_MAGFILTER}, {"MinFilter", SAMP_MINFILTER},
    {"MipFilter", SAMP_MIPFILTER}, {"MipMapLodBias", SAMP_MIPMAPLODBIAS}, {"MaxMipLevel", SAMP_MAXMIPLEVEL},
    {"MaxAnisotropy", SAMP_MAXANISOTROPY}, {"SRGBTexture", SAMP_SRGBTEXTURE},
};
const NameValue kValues[] = {
    {"true", 1}, {"false", 0}, {"True", 1}, {"False", 0}, {"TRUE", 1}, {"FALSE", 0},
    {"Zero", BLEND_ZERO}, {"One", BLEND_ONE}, {"SrcColor", BLEND_SRCCOLOR}, {"InvSrcColor", BLEND_INVSRCCOLOR},
    {"SrcAlpha", BLEND_SRCALPHA}, {"InvSrcAlpha", BLEND_INVSRCALPHA}, {"DestAlpha", BLEND_DESTALPHA},
    {"InvDestAlpha", BLEND_INVDESTALPHA}, {"DestColor", BLEND_DESTCOLOR}, {"InvDestColor", BLEND_INVDESTCOLOR},
    {"SrcAlphaSat", BLEND_SRCALPHASAT}, {"BlendFactor", BLEND_BLENDFACTOR}, {"InvBlendFactor", BLEND_INVBLENDFACTOR},
    {"Add", BLENDOP_ADD}, {"Subtract", BLENDOP_SUBTRACT}, {"RevSubtract", BLENDOP_REVSUBTRACT},
    {"Min", BLENDOP_MIN}, {"Max", BLENDOP_MAX},
    {"Never", CMP_NEVER}, {"Less", CMP_LESS}, {"Equal", CMP_EQUAL}, {"LessEqual", CMP_LESSEQUAL},
    {"Greater", CMP_GREATER}, {"NotEqual", CMP_NOTEQUAL}, {"GreaterEqual", CMP_GREATEREQUAL}, {"Always", CMP_ALWAYS},
    {"None", CULL_NONE}, {"CW", CULL_CW}, {"CCW", CULL_CCW},
    {"Point", FILL_POINT}, {"Wireframe", FILL_WIREFRAME}, {"Solid", FILL_SOLID},
    {"Keep", STENCILOP_KEEP}, {"Replace", STENCILOP_REPLACE}, {"IncrSat", STENCILOP_INCRSAT},
    {"DecrSat", STENCILOP_DECRSAT}, {"Invert", STENCILOP_INVERT}, {"Incr", STENCILOP_INCR}, {"Decr", STENCILOP_DECR},
    {"Wrap", TADDRESS_WRAP}, {"Mirror", TADDRESS_MIRROR}, {"Clamp", TADDRESS_CLAMP}, {"Border", TADDRESS_BORDER},
    {"MirrorOnce", TADDRESS_MIRRORONCE}, {"Linear", TEXF_LINEAR}, {"Anisotropic", TEXF_ANISOTROPIC},
};

bool Lookup(const NameValue* table, size_t n, const std::string& name, uint32_t* value) {
    for (size_t i = 0; i < n; ++i)
        if (strcasecmp(table[i].name, name.c_str()) == 0) {
            *value = table[i].value;
            return true;
        }
    return false;
}

bool ParseValue(const std::string& raw, const std::map<std::string, std::string>& macros, uint32_t state,
                bool samplerState, uint32_t* out) {
    std::string v = raw;
    for (int guard = 0; guard < 8 && macros.count(v); ++guard) v = macros.at(v);
    if (v.empty()) return false;
    // "Point" and "None" mean different numbers for filters and fill/cull.
    if (samplerState && (state == SAMP_MAGFILTER || state == SAMP_MINFILTER || state == SAMP_MIPFILTER)) {
        if (strcasecmp(v.c_str(), "None") == 0) { *out = TEXF_NONE; return true; }
        if (strcasecmp(v.c_str(), "Point") == 0) { *out = TEXF_POINT; return true; }
    }
    if (Lookup(kValues, sizeof(kValues) / sizeof(kValues[0]), v, out)) return true;
    char* end = nullptr;
    bool isFloat = !samplerState ? (state == RS_DEPTHBIAS || state == RS_SLOPESCALEDEPTHBIAS || state == RS_POINTSIZE)
                                 : state == SAMP_MIPMAPLODBIAS;
    if (isFloat) {
        float f = strtof(v.c_str(), &end);
        if (end && *end == 'f') ++end;
        if (!end || *end) return false;
        *out = std::bit_cast<uint32_t>(f);
        return true;
    }
    unsigned long u = strtoul(v.c_str(), &end, 0);
    if (!end || *end) return false;
    *out = uint32_t(u);
    return true;
}


// Parses technique and sampler_state blocks and "shared" markers from the
// active text; both texts lose them (offsets are the same in both).
bool ParseBlocks(EffectImpl& fx, std::string& s, std::string& body, MacrosInOrder& macros, std::string* errors) {
    TopLevelWords words{s};
    size_t b = 0;
    std::string word;
    while (words.Next(&b, &word)) {
        if (word == "shared") {
            Lexer lx(s, b + 6);
            if (lx.Next() != "uniform") continue;
            lx.Next();  // type
            std::string name = lx.Next();
            if (name.empty()) continue;
            fx.shared.insert(name);
            Blank(s, b, b + 6);
            Blank(body, b, b + 6);
        } else if (word == "technique" || word == "sampler_state") {
            const std::map<std::string, std::string>& known = macros.At(b);
            Lexer lx(s, b + word.size());
            std::string name = lx.Next();
            if (lx.Next() != "{") {
                *errors += "expected '{' after " + word + " " + name + "\n";
                return false;
            }
            if (word == "sampler_state") {
                std::vector<std::pair<std::string, std::string>> kv;
                if (!ReadAssignments(lx, &kv, errors)) return false;
                for (auto& [k, v] : kv) {
                    uint32_t st = 0, val = 0;
                    if (!Lookup(kSamplerStates, sizeof(kSamplerStates) / sizeof(kSamplerStates[0]), k, &st) ||
                        !ParseValue(v, known, st, true, &val)) {
                        *errors += "unknown sampler state " + k + " = " + v + "\n";
                        return false;
                    }
                    fx.samplerStates.push_back({name, st, val});
                }
            } else {
                auto tech = std::make_unique<Technique>();
                tech->name = name;
                for (;;) {
                    std::string t = lx.Next();
                    if (t == "}") break;
                    if (t != "pass") {
                        *errors += "expected 'pass' in technique " + name + "\n";
                        return false;
                    }
                    auto pass = std::make_shared<Pass>();
                    pass->name = lx.Next();
                    if (pass->name == "{") {
                        pass->name = "P" + std::to_string(tech->passes.size());
                    } else if (lx.Next() != "{") {
                        *errors += "expected '{' after pass " + pass->name + "\n";
                        return false;
                    }
                    std::vector<std::pair<std::string, std::string>> kv;
                    if (!ReadAssignments(lx, &kv, errors)) return false;
                    for (auto& [k, v] : kv) {
                        if (k == "VertexShader") { pass->vertexEntry = v; continue; }
                        if (k == "PixelShader" || k == "FragmentShader") { pass->fragmentEntry = v; continue; }
                        uint32_t st = 0, val = 0;
                        if (!Lookup(kStates, sizeof(kStates) / sizeof(kStates[0]), k, &st) ||
                            !ParseValue(v, known, st, false, &val)) {
                            *errors += "unknown pass state " + k + " = " + v + "\n";
                            return false;
                        }
                        pass->states.push_back({st, val});
                    }
                    if (pass->vertexEntry.empty() || pass->fragmentEntry.empty()) {
                        *errors += "pass " + pass->name + " needs a VertexShader and a PixelShader\n";
                        return false;
                    }
                    tech->passes.push_back(pass.get());
                    fx.passes.push_back(std::move(pass));
                }
                fx.techniques.push_back(std::move(tech));
            }
            Blank(s, b, lx.i);
            Blank(body, b, lx.i);
            words.i = lx.i;
        }
    }
    return true;
}

const char* kPrelude = R"(
#define ATTR_POSITION 0
#define ATTR_BLENDWEIGHT 1
#define ATTR_BLENDINDICES 2
#define ATTR_NORMAL 3
#define ATTR_COLOR0 4
#define ATTR_COLOR1 5
#define ATTR_TANGENT 6
#define ATTR_BINORMAL 7
#define ATTR_TEXCOORD0 8
#define ATTR_TEXCOORD1 9
#define ATTR_TEXCOORD2 10
#define ATTR_TEXCOORD3 11
#define ATTR_TEXCOORD4 12
#define ATTR_TEXCOORD5 13
#define ATTR_TEXCOORD6 14
#define ATTR_TEXCOORD7 15
layout(std140, binding = 15) uniform pg_System {
    vec4 pg_PosFixup;
    vec4 pg_Viewport;
    vec4 pg_AlphaTest;
    uvec4 pg_Misc;
    vec4 pg_ClipPlanes[6];
};
)";

const char* kVertexPrelude = R"(
out gl_PerVertex { vec4 gl_Position; float gl_PointSize; float gl_ClipDistance[6]; };
// Pre-transformed position (pixels x, y, depth z, rhw) to clip space.
vec4 pg_FromScreen(vec4 p) {
    vec2 ndc = vec2((p.x - pg_Viewport.x) / pg_Viewport.z * 2.0 - 1.0,
                    1.0 - (p.y - pg_Viewport.y) / pg_Viewport.w * 2.0);
    float w = p.w != 0.0 ? 1.0 / p.w : 1.0;
    return vec4(ndc, p.z, 1.0) * w;
}
)";

const char* kFragmentPrelude = R"(
layout(location = 0) out vec4 COLOR0;
layout(location = 1) out vec4 COLOR1;
layout(location = 2) out vec4 COLOR2;
layout(location = 3) out vec4 COLOR3;
)";

const char* kVertexMain = R"(
    // Disabled planes also write 0: llvmpipe clips by a disabled distance.
    for (int i = 0; i < 6; ++i)
        gl_ClipDistance[i] = (pg_Misc.x & (1u << i)) != 0u ? dot(gl_Position, pg_ClipPlanes[i]) : 0.0;
    gl_Position.xy += pg_PosFixup.xy * gl_Position.w;
}
)";

// The fixed-function tail of a fragment shader, only as much as the draw
// needs: a discard anywhere in a shader costs a CPU rasteriser its early
// depth test, and the sRGB encode costs three powers a pixel.
const char* kFragmentAlphaTest = R"(
    {
        int a = int(clamp(COLOR0.a, 0.0, 1.0) * 255.0 + 0.5), r = int(pg_AlphaTest.x * 255.0 + 0.5);
        int f = int(pg_AlphaTest.y);
        bool pass = f == 8 || (f == 2 && a < r) || (f == 3 && a == r) || (f == 4 && a <= r) ||
                    (f == 5 && a > r) || (f == 6 && a != r) || (f == 7 && a >= r);
        if (!pass) discard;
    }
)";
const char* kFragmentSrgbWrite = R"(
    {
        vec3 c = clamp(COLOR0.rgb, 0.0, 1.0);
        COLOR0.rgb = mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(0.0031308, c));
    }
)";

// What a stage's compiler is given before the effect's text.
std::string StageHeader(bool vs) {
    std::string h = vs ? "#define VERTEX_SHADER 1\n" : "#define FRAGMENT_SHADER 1\n";
    h += kPrelude;
    h += vs ? kVertexPrelude : kFragmentPrelude;
    return h;
}

GLuint CompileStage(GLenum stage, const std::string& body, const std::string& entry, uint32_t tail,
                    std::string* errors) {
    bool vs = stage == GL_VERTEX_SHADER;
    std::string src = "#version 450 core\n" + StageHeader(vs);
    src += "#line 1 0\n" + body + "\nvoid main() {\n";
    // The view depth goes to a second target unless the shader writes one:
    // the frame keeps its linear depth that way (1 / w is the view distance).
    if (!vs) src += "    COLOR1 = vec4(1.0 / gl_FragCoord.w);\n";
    src += "    " + entry + "();\n";
    if (vs) {
        src += kVertexMain;
    } else {
        if (tail & kTailAlphaTest) src += kFragmentAlphaTest;
        if (tail & kTailSrgbWrite) src += kFragmentSrgbWrite;
        src += "}\n";
    }
    GLuint sh = glCreateShader(stage);
    const char* text = src.c_str();
    glShaderSource(sh, 1, &text, nullptr);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        GLint len = 0;
        glGetShaderiv(sh, GL_INFO_LOG_LENGTH, &len);
        std::string log(size_t(std::max(len, 1)), '\0');
        glGetShaderInfoLog(sh, len, nullptr, log.data());
        if (errors) *errors += std::string(vs ? "vertex " : "fragment ") + entry + ": " + log.c_str();
        glDeleteShader(sh);
        return 0;
    }
    return sh;
}

// Splits "a[2].b" into the pieces "a", "[2]", "b".
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c == '.') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else if (c == '[') {
            if (!cur.empty()) out.push_back(cur);
            size_t e = path.find(']', i);
            if (e == std::string::npos) return {};
            out.push_back(path.substr(i, e - i + 1));
            cur.clear();
            i = e;
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

bool IsIndex(const std::string& s, uint32_t* index) {
    if (s.size() < 3 || s.front() != '[' || s.back() != ']') return false;
    char* end = nullptr;
    unsigned long v = strtoul(s.c_str() + 1, &end, 10);
    if (end != s.c_str() + s.size() - 1) return false;
    *index = uint32_t(v);
    return true;
}

// Sets a leaf's type and gives it storage (from the pool when shared);
// elements of a basic array view their array's value.
void InitLeaf(EffectImpl& fx, Node* leaf, GLenum type, uint32_t count) {
    TypeInfo info;
    GetTypeInfo(type, &info);
    leaf->glType = type;
    leaf->info = info;
    if (count > leaf->arraySize) leaf->arraySize = count;
    size_t floats = size_t(std::max(1u, info.floats)) * leaf->Count();
    std::string topName = SplitPath(leaf->fullName)[0];
    if (fx.pool && fx.shared.count(topName)) {
        leaf->value = fx.pool->Value(leaf->fullName, floats);
    } else {
        if (!leaf->value) leaf->value = std::make_shared<EffectValue>();
        if (leaf->value->data.size() < floats) leaf->value->data.resize(floats);
    }
    for (uint32_t e = uint32_t(leaf->children.size()); e < leaf->arraySize; ++e) {
        Node* el = fx.NewNode("[" + std::to_string(e) + "]", leaf->fullName + "[" + std::to_string(e) + "]", Kind::Leaf);
        leaf->children.push_back(el);
    }
    for (uint32_t e = 0; e < leaf->children.size(); ++e) {
        Node* el = leaf->children[e];
        el->glType = type;
        el->info = info;
        el->value = leaf->value;
        el->offset = e * info.floats;
    }
    if (info.sampler && leaf->unit < 0) leaf->unit = fx.nextUnit++;
}

// Adds one active uniform to the parameter tree and returns its leaf.
Node* AddUniform(EffectImpl& fx, const std::string& glName, GLenum type, uint32_t arraySize) {
    TypeInfo info;
    if (!GetTypeInfo(type, &info)) return nullptr;
    std::string name = glName;
    bool basicArray = false;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "[0]") == 0) {
        name.resize(name.size() - 3);
        basicArray = true;
    }
    std::vector<std::string> parts = SplitPath(name);
    if (parts.empty()) return nullptr;
    Node* parent = nullptr;
    std::string full;
    for (size_t k = 0; k < parts.size(); ++k) {
        const std::string& part = parts[k];
        bool last = k + 1 == parts.size();
        uint32_t index = 0;
        if (IsIndex(part, &index)) {
            // parent is an array of structs
            if (!parent || parent->kind != Kind::Array || index > 4096) return nullptr;
            while (parent->children.size() <= index) {
                std::string en = parent->fullName + "[" + std::to_string(parent->children.size()) + "]";
                Node* e = fx.NewNode(en.substr(en.rfind('[')), en, Kind::Struct);
                parent->children.push_back(e);
            }
            parent = parent->children[index];
            full = parent->fullName;
            continue;
        }
        full = full.empty() ? part : full + "." + part;
        bool nextIsIndex = !last && IsIndex(parts[k + 1], &index);
        Kind kind = last ? Kind::Leaf : nextIsIndex ? Kind::Array : Kind::Struct;
        Node* n = parent ? parent->Child(part) : nullptr;
        if (!parent)
            for (Node* t : fx.top)
                if (t->name == part) n = t;
        if (!n) {
            n = fx.NewNode(part, full, kind);
            if (parent)
                parent->children.push_back(n);
            else
                fx.top.push_back(n);
        }
        parent = n;
    }
    Node* leaf = parent;
    if (leaf->kind != Kind::Leaf) return nullptr;
    InitLeaf(fx, leaf, type, basicArray ? std::max(1u, arraySize) : 0);
    return leaf;
}

const struct {
    const char* name;
    GLenum type;
} kGlslTypes[] = {
    {"float", GL_FLOAT}, {"vec2", GL_FLOAT_VEC2}, {"vec3", GL_FLOAT_VEC3}, {"vec4", GL_FLOAT_VEC4},
    {"int", GL_INT}, {"ivec2", GL_INT_VEC2}, {"ivec3", GL_INT_VEC3}, {"ivec4", GL_INT_VEC4},
    {"bool", GL_BOOL}, {"bvec2", GL_BOOL_VEC2}, {"bvec3", GL_BOOL_VEC3}, {"bvec4", GL_BOOL_VEC4},
    {"mat2", GL_FLOAT_MAT2}, {"mat3", GL_FLOAT_MAT3}, {"mat4", GL_FLOAT_MAT4}, {"sampler2D", GL_SAMPLER_2D},
    {"sampler2DShadow", GL_SAMPLER_2D_SHADOW}, {"sampler3D", GL_SAMPLER_3D}, {"samplerCube", GL_SAMPLER_CUBE},
};

struct Member {
    std::string type, name;
    uint32_t count;  // 0: not an array
};

// Reads "TYPE NAME[N]" after the lexer; false at anything else.
bool ReadDeclarator(Lexer& lx, const std::map<std::string, std::string>& macros, Member* m) {
    m->type = lx.Next();
    for (const char* q : {"highp", "mediump", "lowp", "const"})
        if (m->type == q) m->type = lx.Next();
    m->name = lx.Next();
    m->count = 0;
    if (m->type.empty() || m->name.empty() || !(isalpha(static_cast<unsigned char>(m->name[0])) || m->name[0] == '_'))
        return false;
    size_t save = lx.i;
    if (lx.Next() == "[") {
        std::string n = lx.Next();
        for (int guard = 0; guard < 8 && macros.count(n); ++guard) n = macros.at(n);
        m->count = uint32_t(strtoul(n.c_str(), nullptr, 0));
        if (lx.Next() != "]" || m->count == 0 || m->count > 4096) return false;
    } else {
        lx.i = save;
    }
    return true;
}

void Declare(EffectImpl& fx, Node* parent, const Member& m, const std::map<std::string, std::vector<Member>>& structs,
             int depth) {
    if (depth > 8) return;
    std::string full = parent ? parent->fullName + "." + m.name : m.name;
    GLenum type = 0;
    for (const auto& t : kGlslTypes)
        if (m.type == t.name) type = t.type;
    auto st = structs.find(m.type);
    if (!type && st == structs.end()) return;
    Node* n = parent ? parent->Child(m.name) : nullptr;
    if (!parent)
        for (Node* t : fx.top)
            if (t->name == m.name) n = t;
    if (n) return;  // declared twice (both stages): the first wins
    Kind kind = type ? Kind::Leaf : m.count ? Kind::Array : Kind::Struct;
    n = fx.NewNode(m.name, full, kind);
    if (parent)
        parent->children.push_back(n);
    else
        fx.top.push_back(n);
    if (type) {
        InitLeaf(fx, n, type, m.count);
        return;
    }
    auto fill = [&](Node* s) {
        for (const Member& sm : st->second) Declare(fx, s, sm, structs, depth + 1);
    };
    if (kind == Kind::Struct) {
        fill(n);
        return;
    }
    for (uint32_t e = 0; e < m.count; ++e) {
        std::string en = full + "[" + std::to_string(e) + "]";
        Node* el = fx.NewNode("[" + std::to_string(e) + "]", en, Kind::Struct);
        n->children.push_back(el);
        fill(el);
    }
}

// Builds the parameter tree from the declarations of the active text, so
// parameters the compiler drops as unused still have handles and sizes.
void DeclareUniforms(EffectImpl& fx, const std::string& s, MacrosInOrder& macros) {
    std::map<std::string, std::vector<Member>> structs;
    TopLevelWords words{s};
    size_t b = 0;
    std::string word;
    while (words.Next(&b, &word)) {
        if (word == "struct") {
            const std::map<std::string, std::string>& known = macros.At(b);
            Lexer lx(s, b + 6);
            std::string name = lx.Next();
            if (lx.Next() != "{") continue;
            std::vector<Member> members;
            for (;;) {
                size_t save = lx.i;
                if (lx.Next() == "}") break;
                lx.i = save;
                Member m;
                if (!ReadDeclarator(lx, known, &m) || lx.Next() != ";") {
                    members.clear();
                    break;
                }
                members.push_back(m);
            }
            if (!members.empty()) structs[name] = members;
        } else if (word == "uniform") {
            Lexer lx(s, b + 7);
            Member m;
            if (ReadDeclarator(lx, macros.At(b), &m)) Declare(fx, nullptr, m, structs, 0);
        }
    }
}

// Finds the uniforms of a linked program: their leaves in the parameter
// tree (made on first sight) and their locations in this program.
void Introspect(EffectImpl& fx, Pass& pass, PassProgram& out) {
    const GLuint prog = out.program;
    GLint count = 0;
    glGetProgramInterfaceiv(prog, GL_UNIFORM, GL_ACTIVE_RESOURCES, &count);
    for (GLint u = 0; u < count; ++u) {
        const GLenum props[] = {GL_BLOCK_INDEX, GL_TYPE, GL_ARRAY_SIZE, GL_LOCATION, GL_NAME_LENGTH};
        GLint v[5] = {};
        glGetProgramResourceiv(prog, GL_UNIFORM, GLuint(u), 5, props, 5, nullptr, v);
        if (v[0] != -1 || v[3] < 0) continue;  // block members (the system block)
        std::string name(size_t(std::max(v[4], 1)), '\0');
        glGetProgramResourceName(prog, GL_UNIFORM, GLuint(u), v[4], nullptr, name.data());
        name.resize(strlen(name.c_str()));
        Node* leaf = AddUniform(fx, name, GLenum(v[1]), uint32_t(v[2]));
        if (!leaf) continue;
        Slot slot;
        slot.location = v[3];
        slot.count = uint32_t(std::max(1, v[2]));
        slot.leaf = leaf;
        if (leaf->info.sampler) {
            glProgramUniform1i(prog, slot.location, leaf->unit);
            if (std::find(pass.samplers.begin(), pass.samplers.end(), leaf) == pass.samplers.end())
                pass.samplers.push_back(leaf);
        } else {
            out.slots.push_back(slot);
        }
    }
}

bool LinkStatus(GLuint prog, std::string* log) {
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (ok) return true;
    if (log) {
        GLint len = 0;
        glGetProgramiv(prog, GL_INFO_LOG_LENGTH, &len);
        std::string text(size_t(std::max(len, 1)), '\0');
        glGetProgramInfoLog(prog, len, nullptr, text.data());
        *log = text.c_str();
    }
    return false;
}

// Compiles and links a pass's program for one tail from the effect's source.
bool LinkPass(EffectImpl& fx, Pass& pass, uint32_t tail, std::string* errors) {
    PassProgram& out = pass.programs[tail];
    GLuint vs = CompileStage(GL_VERTEX_SHADER, fx.body, pass.vertexEntry, tail, errors);
    GLuint fs = vs ? CompileStage(GL_FRAGMENT_SHADER, fx.body, pass.fragmentEntry, tail, errors) : 0;
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        out.failed = true;
        return false;
    }
    GLuint prog = glCreateProgram();
    glAttachShader(prog, vs);
    glAttachShader(prog, fs);
    if (fx.programBinaries) glProgramParameteri(prog, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    glLinkProgram(prog);
    glDeleteShader(vs);
    glDeleteShader(fs);
    std::string log;
    if (!LinkStatus(prog, &log)) {
        if (errors) *errors += "pass " + pass.name + ": " + log;
        glDeleteProgram(prog);
        out.failed = true;
        return false;
    }
    out.program = prog;
    Introspect(fx, pass, out);
    return true;
}

// Loads a stored program; false when the driver refuses it.
bool LoadPass(EffectImpl& fx, Pass& pass, const StoredProgram& stored) {
    PassProgram& out = pass.programs[stored.tail];
    GLuint prog = glCreateProgram();
    glProgramBinary(prog, stored.format, stored.data.data(), GLsizei(stored.data.size()));
    if (!LinkStatus(prog, nullptr)) {
        glDeleteProgram(prog);
        return false;
    }
    out.program = prog;
    Introspect(fx, pass, out);
    return true;
}

void Upload(GLuint prog, Slot& s) {
    Node* l = s.leaf;
    EffectValue& v = *l->value;
    if (s.uploaded == v.version) return;
    s.uploaded = v.version;
    uint32_t n = std::min(s.count, uint32_t(v.data.size() / std::max(1u, l->info.floats)));
    const float* d = v.data.data();
    if (l->info.integer) {
        int tmp[64];
        std::vector<int> big;
        int* ints = tmp;
        size_t total = size_t(n) * l->info.floats;
        if (total > 64) {
            big.resize(total);
            ints = big.data();
        }
        for (size_t k = 0; k < total; ++k) ints[k] = int(d[k]);
        switch (l->info.floats) {
        case 1: glProgramUniform1iv(prog, s.location, GLsizei(n), ints); break;
        case 2: glProgramUniform2iv(prog, s.location, GLsizei(n), ints); break;
        case 3: glProgramUniform3iv(prog, s.location, GLsizei(n), ints); break;
        default: glProgramUniform4iv(prog, s.location, GLsizei(n), ints); break;
        }
        return;
    }
    switch (l->glType) {
    case GL_FLOAT: glProgramUniform1fv(prog, s.location, GLsizei(n), d); break;
    case GL_FLOAT_VEC2: glProgramUniform2fv(prog, s.location, GLsizei(n), d); break;
    case GL_FLOAT_VEC3: glProgramUniform3fv(prog, s.location, GLsizei(n), d); break;
    case GL_FLOAT_VEC4: glProgramUniform4fv(prog, s.location, GLsizei(n), d); break;
    case GL_FLOAT_MAT2: glProgramUniformMatrix2fv(prog, s.location, GLsizei(n), GL_FALSE, d); break;
    case GL_FLOAT_MAT3: glProgramUniformMatrix3fv(prog, s.location, GLsizei(n), GL_FALSE, d); break;
    case GL_FLOAT_MAT4: glProgramUniformMatrix4fv(prog, s.location, GLsizei(n), GL_FALSE, d); break;
    default: break;
    }
}

}  // namespace

GLuint Pass::ProgramFor(uint32_t tail) {
    PassProgram& prog = programs[tail < kProgramTails ? tail : 0];
    if (!prog.program && !prog.failed) {
        std::string errors;
        if (!LinkPass(*fx, *this, tail, &errors)) Report("Graphics: effect compile failed: %s", errors.c_str());
    }
    // Values changed since this program last drew.
    for (Slot& slot : prog.slots) Upload(prog.program, slot);
    return prog.program;
}

namespace {

// Leaves below a node in declaration order.
void Leaves(Node* n, std::vector<Node*>* out) {
    if (n->kind == Kind::Leaf) {
        out->push_back(n);
        return;
    }
    for (Node* c : n->children) Leaves(c, out);
}

uint32_t LeafFloats(const Node* l) {
    return std::max(1u, l->info.floats) * (l->children.empty() || l->arraySize == 0 ? 1 : l->arraySize);
}

}  // namespace

// ---- linked programs in the compiled bytes

namespace {

//
// "PGFX2\n", then little-endian 32-bit fields: the source size and the
// expanded source (what "PGFX1\n" bytes hold), the size and text of the
// driver key, the program count, and per program its pass index, tail,
// binary format, size and bytes. Programs of another driver key are not
// offered to the driver at all.

const std::string kMagicWithPrograms = "PGFX2\n";

bool ProgramBinariesOffered() {
    GLint formats = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    return formats > 0;
}

// Vendor, renderer (the GPU, or llvmpipe with its LLVM) and versions (Mesa's among them).
std::string DriverKey() {
    std::string key;
    for (GLenum e : {GL_VENDOR, GL_RENDERER, GL_VERSION, GL_SHADING_LANGUAGE_VERSION}) {
        const GLubyte* text = glGetString(e);
        key += text ? reinterpret_cast<const char*>(text) : "";
        key += '|';
    }
    return key;
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out->push_back(uint8_t(v >> (8 * k)));
}

struct ByteReader {
    const uint8_t* p;
    size_t left;
    bool U32(uint32_t* v) {
        if (left < 4) return false;
        *v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
        left -= 4;
        return true;
    }
    bool Bytes(size_t n, const uint8_t** at) {
        if (left < n) return false;
        *at = p;
        p += n;
        left -= n;
        return true;
    }
};

bool ReadWithPrograms(const uint8_t* bytes, size_t size, std::string* source, std::vector<StoredProgram>* stored) {
    const size_t magic = kMagicWithPrograms.size();
    if (size < magic || memcmp(bytes, kMagicWithPrograms.data(), magic) != 0) return false;
    ByteReader r{bytes + magic, size - magic};
    uint32_t n = 0;
    const uint8_t* at = nullptr;
    if (!r.U32(&n) || !r.Bytes(n, &at)) return false;
    source->assign(reinterpret_cast<const char*>(at), n);
    uint32_t keySize = 0;
    if (!r.U32(&keySize) || !r.Bytes(keySize, &at)) return false;
    const bool sameDriver = std::string(reinterpret_cast<const char*>(at), keySize) == DriverKey();
    uint32_t count = 0;
    if (!r.U32(&count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        StoredProgram sp;
        uint32_t format = 0, length = 0;
        if (!r.U32(&sp.pass) || !r.U32(&sp.tail) || !r.U32(&format) || !r.U32(&length) || !r.Bytes(length, &at))
            return false;
        sp.format = GLenum(format);
        sp.data.assign(at, at + length);
        // Another driver, GPU or Mesa version rebuilds from the source.
        if (sameDriver) stored->push_back(std::move(sp));
    }
    return r.left == 0;
}

}  // namespace

// ---- creation

static Result Build(Device* device, const std::string& expanded, EffectPool* pool, Effect** out, std::string* errors,
                    const std::vector<StoredProgram>& stored = {}) {
    auto fx = std::make_unique<EffectImpl>();
    fx->device = device;
    fx->programBinaries = ProgramBinariesOffered();
    if (pool) {
        pool->AddRef();
        fx->pool = pool;
    }
    fx->bytes.assign(kMagic.begin(), kMagic.end());
    fx->bytes.insert(fx->bytes.end(), expanded.begin(), expanded.end());
    std::string body = expanded;
    std::string localErrors;
    std::string* err = errors ? errors : &localErrors;
    std::map<std::string, std::string> macros;
    std::vector<MacroChange> changes;
    std::string active = ActiveText(body, &macros, &changes);
    MacrosInOrder blockMacros({}, std::move(changes));
    if (!ParseBlocks(*fx, active, body, blockMacros, err)) {
        Report("Graphics: effect parse failed: %s", err->c_str());
        return kFail;
    }
    if (fx->techniques.empty()) {
        *err += "the effect has no technique\n";
        Report("Graphics: the effect has no technique");
        return kFail;
    }
    // Declarations as each stage's compiler sees them, from its own header
    // on: an include guard defined further down hides nothing above it.
    for (bool vs : {true, false}) {
        std::map<std::string, std::string> start;
        ActiveText(StageHeader(vs), &start, nullptr);
        std::map<std::string, std::string> stageMacros = start;
        std::vector<MacroChange> stageChanges;
        std::string stageText = ActiveText(body, &stageMacros, &stageChanges);
        MacrosInOrder declMacros(std::move(start), std::move(stageChanges));
        DeclareUniforms(*fx, stageText, declMacros);
    }
    fx->body = body;
    // Stored programs first: a pass whose plain program the driver refuses is built from source.
    for (const StoredProgram& sp : stored) {
        if (sp.pass >= fx->passes.size() || sp.tail >= kProgramTails) continue;
        Pass& pass = *fx->passes[sp.pass];
        if (pass.programs[sp.tail].program) continue;
        if (!LoadPass(*fx, pass, sp))
            Report("Graphics: the driver refused the stored program of pass %s, building it from source",
                   pass.name.c_str());
    }
    for (auto& p : fx->passes) {
        p->fx = fx.get();
        if (p->programs[0].program) continue;
        if (!LinkPass(*fx, *p, 0, err)) {
            Report("Graphics: effect compile failed: %s", err->c_str());
            return kFail;
        }
    }
    // Top-level parameters in the order the source declares them.
    for (Node* t : fx->top) {
        size_t at = std::string::npos;
        for (size_t p = body.find(t->name); p != std::string::npos; p = body.find(t->name, p + 1)) {
            bool left = p == 0 || !(isalnum(static_cast<unsigned char>(body[p - 1])) || body[p - 1] == '_');
            size_t e = p + t->name.size();
            bool right = e >= body.size() || !(isalnum(static_cast<unsigned char>(body[e])) || body[e] == '_');
            if (left && right) {
                at = p;
                break;
            }
        }
        t->order = at;
    }
    std::stable_sort(fx->top.begin(), fx->top.end(), [](Node* a, Node* b) { return a->order < b->order; });
    fx->current = fx->techniques[0].get();
    *out = new Effect(fx.release());
    return kOk;
}

static Result Expand(const char* source, size_t size, const Macro* defines, IncludeHandler* include,
                     std::string* expanded, std::string* errors) {
    for (const Macro* m = defines; m && m->name; ++m) {
        std::string name = m->name;
        std::string def = m->definition ? m->definition : "1";
        if (name.empty() || name.find_first_of(" \t\n(") != std::string::npos || def.find('\n') != std::string::npos) {
            if (errors) *errors += "bad define " + name + "\n";
            return kInvalidCall;
        }
        *expanded += "#define " + name + " " + def + "\n";
    }
    *expanded += "#line 1 0\n";
    int sources = 1;
    std::string local;
    if (!ExpandIncludes(BlankComments(std::string(source, size)), include, 0, sources, expanded,
                        errors ? errors : &local)) {
        Report("Graphics: effect include failed: %s", (errors ? errors : &local)->c_str());
        return kFail;
    }
    return kOk;
}

// Runs one step of making an effect; whatever the text does to the parser
// (a throw, memory running out) fails the effect with a message instead of
// ending the program.
static Result CompileChecked(const char* source, size_t size, const Macro* defines, IncludeHandler* include,
                             std::vector<uint8_t>* bytes, std::string* errors);

template <class Step>
static Result Guarded(std::string* errors, Step step) {
    try {
        return step();
    } catch (const std::exception& e) {
        if (errors) *errors += std::string("effect parse failed: ") + e.what() + "\n";
        Report("Graphics: effect parse failed: %s", e.what());
        return kFail;
    }
}

Result CreateEffect(Device* device, const char* source, size_t size, const Macro* defines, IncludeHandler* include,
                    EffectPool* pool, Effect** out, std::string* errors) {
    if (!device || !source || !out) return kInvalidCall;
    *out = nullptr;
    return Guarded(errors, [&] {
        std::string expanded;
        Result r = Expand(source, size, defines, include, &expanded, errors);
        if (Failed(r)) return r;
        return Build(device, expanded, pool, out, errors);
    });
}

Result CompileEffect(const char* source, size_t size, const Macro* defines, IncludeHandler* include,
                     std::vector<uint8_t>* bytes, std::string* errors) {
    if (!source || !bytes) return kInvalidCall;
    return Guarded(errors, [&] { return CompileChecked(source, size, defines, include, bytes, errors); });
}

static Result CompileChecked(const char* source, size_t size, const Macro* defines, IncludeHandler* include,
                             std::vector<uint8_t>* bytes, std::string* errors) {
    std::string expanded;
    Result r = Expand(source, size, defines, include, &expanded, errors);
    if (Failed(r)) return r;
    // The block syntax is checked here; GLSL is compiled when the effect is made.
    EffectImpl check;
    std::string body = expanded, local;
    std::string* err = errors ? errors : &local;
    std::map<std::string, std::string> macros;
    std::vector<MacroChange> changes;
    std::string active = ActiveText(body, &macros, &changes);
    MacrosInOrder blockMacros({}, std::move(changes));
    if (!ParseBlocks(check, active, body, blockMacros, err)) return kFail;
    if (check.techniques.empty()) {
        *err += "the effect has no technique\n";
        return kFail;
    }
    bytes->assign(kMagic.begin(), kMagic.end());
    bytes->insert(bytes->end(), expanded.begin(), expanded.end());
    return kOk;
}

Result CompileEffectFromFile(const char* path, const Macro* defines, IncludeHandler* include,
                             std::vector<uint8_t>* bytes, std::string* errors) {
    if (!path || !include || !bytes) return kInvalidCall;
    std::string text;
    if (!include->Open(path, &text)) {
        if (errors) *errors += std::string("cannot open effect file ") + path + "\n";
        return kNotFound;
    }
    return CompileEffect(text.data(), text.size(), defines, include, bytes, errors);
}

Result CreateEffectFromCompiled(Device* device, const void* bytes, size_t size, EffectPool* pool, Effect** out,
                                std::string* errors) {
    if (!device || !bytes || !out) return kInvalidCall;
    *out = nullptr;
    const char* b = static_cast<const char*>(bytes);
    size_t magic = kMagic.size();
    if (size >= magic && memcmp(b, kMagic.data(), magic) == 0)
        return Guarded(errors, [&] { return Build(device, std::string(b + magic, size - magic), pool, out, errors); });
    std::string source;
    std::vector<StoredProgram> stored;
    if (!ReadWithPrograms(static_cast<const uint8_t*>(bytes), size, &source, &stored)) {
        Report("Graphics: compiled effect bytes are not recognised");
        return kFail;
    }
    return Guarded(errors, [&] { return Build(device, source, pool, out, errors, stored); });
}

// ---- effect

Effect::~Effect() { delete m_impl; }

uint32_t Effect::Release() {
    uint32_t left = --m_refs;
    if (left == 0) delete this;
    return left;
}

const std::vector<uint8_t>& Effect::GetCompiledBytes() const { return m_impl->bytes; }

bool Effect::GetCompiledBytesWithPrograms(std::vector<uint8_t>* out) const {
    const EffectImpl& fx = *m_impl;
    if (!out || !fx.programBinaries) return false;
    const size_t magic = kMagic.size();
    out->assign(kMagicWithPrograms.begin(), kMagicWithPrograms.end());
    Put32(out, uint32_t(fx.bytes.size() - magic));
    out->insert(out->end(), fx.bytes.begin() + long(magic), fx.bytes.end());
    const std::string key = DriverKey();
    Put32(out, uint32_t(key.size()));
    out->insert(out->end(), key.begin(), key.end());
    std::vector<StoredProgram> programs;
    for (size_t i = 0; i < fx.passes.size(); ++i)
        for (uint32_t tail = 0; tail < kProgramTails; ++tail) {
            const GLuint prog = fx.passes[i]->programs[tail].program;
            if (!prog) continue;
            GLint length = 0;
            glGetProgramiv(prog, GL_PROGRAM_BINARY_LENGTH, &length);
            if (length <= 0) return false;
            StoredProgram sp;
            sp.pass = uint32_t(i);
            sp.tail = tail;
            sp.data.resize(size_t(length));
            GLsizei written = 0;
            glGetProgramBinary(prog, length, &written, &sp.format, sp.data.data());
            if (written <= 0) return false;
            sp.data.resize(size_t(written));
            programs.push_back(std::move(sp));
        }
    Put32(out, uint32_t(programs.size()));
    for (const StoredProgram& sp : programs) {
        Put32(out, sp.pass);
        Put32(out, sp.tail);
        Put32(out, uint32_t(sp.format));
        Put32(out, uint32_t(sp.data.size()));
        out->insert(out->end(), sp.data.begin(), sp.data.end());
    }
    return true;
}
EffectPool* Effect::GetPool() const { return m_impl->pool; }
Device* Effect::GetDevice() const { return m_impl->device; }

Handle Effect::GetParameterByName(Handle parent, const char* name) const {
    if (!name) return nullptr;
    Node* n = parent ? m_impl->AsNode(parent) : nullptr;
    if (parent && !n) return nullptr;
    for (const std::string& part : SplitPath(name)) {
        uint32_t index = 0;
        if (IsIndex(part, &index)) {
            if (!n || index >= n->children.size() || (n->kind == Kind::Leaf && !n->arraySize)) return nullptr;
            n = n->children[index];
        } else if (!n) {
            for (Node* t : m_impl->top)
                if (t->name == part) n = t;
            if (!n) return nullptr;
        } else {
            if (n->kind != Kind::Struct) return nullptr;
            n = n->Child(part);
            if (!n) return nullptr;
        }
    }
    return m_impl->ToHandle(n);
}

Handle Effect::GetParameter(Handle parent, uint32_t index) const {
    if (!parent) return index < m_impl->top.size() ? m_impl->ToHandle(m_impl->top[index]) : nullptr;
    Node* n = m_impl->AsNode(parent);
    if (!n || index >= n->children.size()) return nullptr;
    return m_impl->ToHandle(n->children[index]);
}

Handle Effect::GetParameterElement(Handle parent, uint32_t index) const {
    Node* n = m_impl->AsNode(parent);
    if (!n || n->kind == Kind::Struct || index >= n->children.size()) return nullptr;
    return m_impl->ToHandle(n->children[index]);
}

uint32_t Effect::GetParameterCount() const { return uint32_t(m_impl->top.size()); }

Result Effect::GetParameterDesc(Handle h, ParamDesc* d) const {
    Node* n = m_impl->AsNode(h);
    if (!n || !d) return kInvalidCall;
    *d = ParamDesc();
    d->name = n->name;
    if (n->kind == Kind::Leaf) {
        d->paramClass = n->info.cls;
        d->type = n->info.type;
        d->rows = n->info.rows;
        d->columns = n->info.columns;
        d->elements = uint32_t(n->children.size());
        d->bytes = uint32_t(n->info.floats * 4 * std::max<size_t>(1, n->children.size()));
    } else if (n->kind == Kind::Array) {
        d->paramClass = PC_STRUCT;
        d->type = PARAM_VOID;
        d->elements = uint32_t(n->children.size());
        d->structMembers = n->children.empty() ? 0 : uint32_t(n->children[0]->children.size());
    } else {
        d->paramClass = PC_STRUCT;
        d->type = PARAM_VOID;
        d->structMembers = uint32_t(n->children.size());
    }
    if (n->kind != Kind::Leaf) {
        std::vector<Node*> leaves;
        Leaves(n, &leaves);
        for (Node* l : leaves) d->bytes += LeafFloats(l) * 4;
    }
    return kOk;
}

uint32_t Effect::GetTechniqueCount() const { return uint32_t(m_impl->techniques.size()); }

Handle Effect::GetTechnique(uint32_t index) const {
    return index < m_impl->techniques.size() ? m_impl->ToHandle(m_impl->techniques[index].get()) : nullptr;
}

Handle Effect::GetTechniqueByName(const char* name) const {
    for (auto& t : m_impl->techniques)
        if (name && t->name == name) return m_impl->ToHandle(t.get());
    return nullptr;
}

Handle Effect::GetPass(Handle technique, uint32_t index) const {
    Technique* t = m_impl->AsTechnique(technique);
    if (!t || index >= t->passes.size()) return nullptr;
    return m_impl->ToHandle(t->passes[index]);
}

Handle Effect::GetPassByName(Handle technique, const char* name) const {
    Technique* t = m_impl->AsTechnique(technique);
    if (!t || !name) return nullptr;
    for (Pass* p : t->passes)
        if (p->name == name) return m_impl->ToHandle(p);
    return nullptr;
}

Result Effect::SetTechnique(Handle technique) {
    Technique* t = m_impl->AsTechnique(technique);
    if (!t) {
        Report("Graphics: SetTechnique with an unknown technique");
        return kInvalidCall;
    }
    m_impl->current = t;
    return kOk;
}

Handle Effect::FindNextValidTechnique(Handle after) const {
    size_t i = 0;
    if (after) {
        while (i < m_impl->techniques.size() && m_impl->ToHandle(m_impl->techniques[i].get()) != after) ++i;
        ++i;
    }
    return i < m_impl->techniques.size() ? m_impl->ToHandle(m_impl->techniques[i].get()) : nullptr;
}

Result Effect::ValidateTechnique(Handle technique) const {
    return m_impl->AsTechnique(technique) ? kOk : kInvalidCall;
}

Handle Effect::GetCurrentTechnique() const { return m_impl->ToHandle(m_impl->current); }

// Writes floats across the leaves below a node, in order.
static uint32_t WriteFloats(EffectImpl& fx, Node* n, const float* src, uint32_t count) {
    if (n->kind != Kind::Leaf) {
        uint32_t used = 0;
        for (Node* c : n->children) {
            if (used >= count) break;
            used += WriteFloats(fx, c, src + used, count - used);
        }
        return used;
    }
    if (n->info.sampler) return 0;
    EffectValue& v = *n->value;
    uint32_t room = LeafFloats(n);
    if (n->offset + room > v.data.size()) room = uint32_t(v.data.size() - std::min<size_t>(n->offset, v.data.size()));
    uint32_t k = std::min(room, count);
    memcpy(v.data.data() + n->offset, src, k * sizeof(float));
    v.Touch();
    if (fx.recording) fx.recording->entries.push_back({n, std::vector<float>(src, src + k), nullptr});
    return k;
}

static uint32_t ReadFloats(const Node* n, float* dst, uint32_t count) {
    if (n->kind != Kind::Leaf) {
        uint32_t used = 0;
        for (Node* c : n->children) {
            if (used >= count) break;
            used += ReadFloats(c, dst + used, count - used);
        }
        return used;
    }
    if (n->info.sampler) return 0;
    const EffectValue& v = *n->value;
    uint32_t room = LeafFloats(n);
    if (n->offset + room > v.data.size()) room = uint32_t(v.data.size() - std::min<size_t>(n->offset, v.data.size()));
    uint32_t k = std::min(room, count);
    memcpy(dst, v.data.data() + n->offset, k * sizeof(float));
    return k;
}

#define PG_PARAM(h)                        \
    Node* n = m_impl->AsNode(h);           \
    if (!n) return kInvalidCall;

Result Effect::SetValue(Handle h, const void* data, uint32_t bytes) {
    PG_PARAM(h);
    if (!data) return kInvalidCall;
    WriteFloats(*m_impl, n, static_cast<const float*>(data), bytes / 4);
    return kOk;
}
Result Effect::GetValue(Handle h, void* data, uint32_t bytes) const {
    PG_PARAM(h);
    if (!data) return kInvalidCall;
    ReadFloats(n, static_cast<float*>(data), bytes / 4);
    return kOk;
}
Result Effect::SetBool(Handle h, bool value) { return SetFloat(h, value ? 1.0f : 0.0f); }
Result Effect::SetInt(Handle h, int32_t value) { return SetFloat(h, float(value)); }
Result Effect::SetIntArray(Handle h, const int32_t* values, uint32_t count) {
    if (!values) return kInvalidCall;
    std::vector<float> f(values, values + count);
    return SetFloatArray(h, f.data(), count);
}
Result Effect::SetFloat(Handle h, float value) {
    PG_PARAM(h);
    WriteFloats(*m_impl, n, &value, 1);
    return kOk;
}
Result Effect::SetFloatArray(Handle h, const float* values, uint32_t count) {
    PG_PARAM(h);
    if (!values) return kInvalidCall;
    WriteFloats(*m_impl, n, values, count);
    return kOk;
}
Result Effect::SetVector(Handle h, const pm::Vec4& value) {
    PG_PARAM(h);
    uint32_t k = n->kind == Kind::Leaf ? std::min(4u, std::max(1u, n->info.floats)) : 4;
    WriteFloats(*m_impl, n, &value.x, k);
    return kOk;
}
Result Effect::SetVectorArray(Handle h, const pm::Vec4* values, uint32_t count) {
    PG_PARAM(h);
    if (!values || n->kind != Kind::Leaf) return kInvalidCall;
    // Each element takes as many components as its type has.
    uint32_t comps = std::min(4u, std::max(1u, n->info.floats));
    std::vector<float> f;
    for (uint32_t i = 0; i < count; ++i) f.insert(f.end(), &values[i].x, &values[i].x + comps);
    WriteFloats(*m_impl, n, f.data(), uint32_t(f.size()));
    return kOk;
}
static void MatrixFloats(const pm::Matrix& m, uint32_t floats, std::vector<float>* out) {
    const float* f = m;
    if (floats == 9) {  // upper-left 3x3, rows as they lie
        for (int r = 0; r < 3; ++r) out->insert(out->end(), f + r * 4, f + r * 4 + 3);
    } else if (floats == 4) {
        for (int r = 0; r < 2; ++r) out->insert(out->end(), f + r * 4, f + r * 4 + 2);
    } else {
        out->insert(out->end(), f, f + 16);
    }
}
Result Effect::SetMatrix(Handle h, const pm::Matrix& value) {
    PG_PARAM(h);
    std::vector<float> f;
    MatrixFloats(value, n->kind == Kind::Leaf ? n->info.floats : 16, &f);
    WriteFloats(*m_impl, n, f.data(), uint32_t(f.size()));
    return kOk;
}
Result Effect::SetMatrixArray(Handle h, const pm::Matrix* values, uint32_t count) {
    PG_PARAM(h);
    if (!values) return kInvalidCall;
    std::vector<float> f;
    for (uint32_t i = 0; i < count; ++i) MatrixFloats(values[i], n->kind == Kind::Leaf ? n->info.floats : 16, &f);
    WriteFloats(*m_impl, n, f.data(), uint32_t(f.size()));
    return kOk;
}
Result Effect::SetTexture(Handle h, BaseTexture* texture) {
    PG_PARAM(h);
    if (n->kind != Kind::Leaf || !n->info.sampler) return kInvalidCall;
    AssignRef(n->value->texture, texture);
    n->value->Touch();
    if (m_impl->recording) {
        if (texture) texture->AddRef();
        m_impl->recording->entries.push_back({n, {}, texture});
    }
    return kOk;
}
Result Effect::GetBool(Handle h, bool* value) const {
    float f = 0;
    Result r = GetFloat(h, &f);
    if (Succeeded(r) && value) *value = f != 0.0f;
    return r;
}
Result Effect::GetInt(Handle h, int32_t* value) const {
    float f = 0;
    Result r = GetFloat(h, &f);
    if (Succeeded(r) && value) *value = int32_t(f);
    return r;
}
Result Effect::GetFloat(Handle h, float* value) const {
    PG_PARAM(h);
    if (!value) return kInvalidCall;
    ReadFloats(n, value, 1);
    return kOk;
}
Result Effect::GetFloatArray(Handle h, float* values, uint32_t count) const {
    PG_PARAM(h);
    if (!values) return kInvalidCall;
    ReadFloats(n, values, count);
    return kOk;
}
Result Effect::GetVector(Handle h, pm::Vec4* value) const {
    PG_PARAM(h);
    if (!value) return kInvalidCall;
    *value = pm::Vec4();
    ReadFloats(n, &value->x, n->kind == Kind::Leaf ? std::min(4u, n->info.floats) : 4);
    return kOk;
}
Result Effect::GetMatrix(Handle h, pm::Matrix* value) const {
    PG_PARAM(h);
    if (!value) return kInvalidCall;
    *value = pm::Matrix::Identity();
    if (n->kind == Kind::Leaf && n->info.floats == 9) {
        float f[9];
        ReadFloats(n, f, 9);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) value->m[r][c] = f[r * 3 + c];
    } else {
        ReadFloats(n, &value->_11, 16);
    }
    return kOk;
}
Result Effect::GetTexture(Handle h, BaseTexture** texture) const {
    PG_PARAM(h);
    if (!texture || !n->info.sampler) return kInvalidCall;
    *texture = n->value->texture;
    if (*texture) (*texture)->AddRef();
    return kOk;
}

// ---- drawing

Result Effect::Begin(uint32_t* passes, uint32_t flags) {
    EffectImpl& fx = *m_impl;
    if (!fx.current) {
        Report("Graphics: effect Begin without a technique");
        return kInvalidCall;
    }
    if (fx.begun) End();
    if (passes) *passes = uint32_t(fx.current->passes.size());
    fx.begun = true;
    fx.restoreProgram = !(flags & (FX_DONOTSAVESTATE | FX_DONOTSAVESHADERSTATE));
    fx.savedProgram = fx.device->CurrentProgram();
    fx.savedPass = fx.device->CurrentPass();
    if (!(flags & FX_DONOTSAVESTATE)) {
        // Only what the passes change is saved, as a state block.
        StateBlock* b = new StateBlock(fx.device);
        for (Pass* p : fx.current->passes) {
            for (const StateSetting& s : p->states) b->m_state->rsMask.set(s.state);
            for (Node* smp : p->samplers) {
                b->m_state->textureMask |= 1u << smp->unit;
                for (uint32_t k = 1; k < kSamplerStateCount; ++k) b->m_state->sampMask.set(smp->unit * kSamplerStateCount + k);
            }
        }
        b->Capture();
        fx.saved = b;
    }
    return kOk;
}

static void BindSamplers(EffectImpl& fx, Pass& p, bool states) {
    for (Node* s : p.samplers) {
        if (s->unit < 0 || s->unit >= int(kSamplerCount)) continue;
        const uint32_t unit = uint32_t(s->unit);
        fx.device->SetTexture(unit, s->value->texture);
        if (!states) continue;
        for (const SamplerSetting& st : fx.samplerStates)
            if (st.sampler == s->fullName || st.sampler == s->name)
                fx.device->SetSamplerState(unit, SamplerState(st.type), st.value);
        if (fx.ownAnisotropy && !fx.shared.count(s->name)) {
            fx.device->SetSamplerState(unit, SAMP_MINFILTER, TEXF_ANISOTROPIC);
            fx.device->SetSamplerState(unit, SAMP_MAXANISOTROPY, fx.ownAnisotropy);
        }
    }
}

void Effect::SetOwnSamplerAnisotropy(uint32_t level) { m_impl->ownAnisotropy = level; }

Result Effect::BeginPass(uint32_t index) {
    EffectImpl& fx = *m_impl;
    if (!fx.begun || !fx.current || index >= fx.current->passes.size()) {
        Report("Graphics: BeginPass %u is not a pass of the current technique", index);
        return kInvalidCall;
    }
    Pass& p = *fx.current->passes[index];
    fx.activePass = &p;
    for (const StateSetting& s : p.states) fx.device->SetRenderState(RenderState(s.state), s.value);
    // The device picks the program for each draw's tail and uploads what changed.
    fx.device->UsePass(p.shared_from_this());
    BindSamplers(fx, p, true);
    return kOk;
}

Result Effect::CommitChanges() {
    EffectImpl& fx = *m_impl;
    if (!fx.activePass) return kInvalidCall;
    Pass& p = *fx.activePass;
    BindSamplers(fx, p, false);
    return kOk;
}

Result Effect::EndPass() {
    if (!m_impl->activePass) return kInvalidCall;
    m_impl->activePass = nullptr;
    return kOk;
}

Result Effect::End() {
    EffectImpl& fx = *m_impl;
    if (!fx.begun) return kInvalidCall;
    fx.begun = false;
    fx.activePass = nullptr;
    if (fx.saved) {
        fx.saved->Apply();
        fx.saved->Release();
        fx.saved = nullptr;
    }
    if (fx.restoreProgram) {
        if (std::shared_ptr<PassPrograms> pass = fx.savedPass.lock())
            fx.device->UsePass(pass);
        else
            fx.device->UseProgram(fx.savedProgram);
    }
    return kOk;
}

// ---- parameter blocks

Result Effect::BeginParameterBlock() {
    if (m_impl->recording) return kInvalidCall;
    m_impl->recording = new ParamBlock;
    return kOk;
}

Handle Effect::EndParameterBlock() {
    EffectImpl& fx = *m_impl;
    if (!fx.recording) return nullptr;
    fx.blocks.emplace_back(fx.recording);
    fx.recording = nullptr;
    return fx.ToHandle(fx.blocks.back().get());
}

Result Effect::ApplyParameterBlock(Handle block) {
    EffectImpl& fx = *m_impl;
    for (auto& b : fx.blocks) {
        if (fx.ToHandle(b.get()) != block) continue;
        for (auto& e : b->entries) {
            if (e.leaf->info.sampler) {
                AssignRef(e.leaf->value->texture, e.texture);
                e.leaf->value->Touch();
            } else {
                WriteFloats(fx, e.leaf, e.data.data(), uint32_t(e.data.size()));
            }
        }
        return kOk;
    }
    return kInvalidCall;
}

Result Effect::DeleteParameterBlock(Handle block) {
    EffectImpl& fx = *m_impl;
    for (size_t i = 0; i < fx.blocks.size(); ++i)
        if (fx.ToHandle(fx.blocks[i].get()) == block) {
            fx.blocks.erase(fx.blocks.begin() + long(i));
            return kOk;
        }
    return kInvalidCall;
}

}  // namespace pg
