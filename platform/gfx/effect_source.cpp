// The effect's text: its technique and sampler_state blocks, its
// parameter declarations, the stages compiled from it, linked programs and
// their uniforms.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <unordered_set>

#include "platform/gfx/effect_internal.h"

namespace pg {

using namespace fxlang;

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
// One table serves pass and sampler states, so a word has one number here. Point and None stand
// for a fill and a cull mode, which is why ParseValue looks at the filters first.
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

// Case is ignored and the first match wins; on a miss value keeps what it held.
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
    // A macro may name another: with MODE defined as ADDITIVE and ADDITIVE as One, the value
    // becomes One. Eight steps bound a macro that leads back to itself.
    for (int guard = 0; guard < 8 && macros.count(v); ++guard) v = macros.at(v);
    if (v.empty()) return false;
    // "Point" and "None" mean different numbers for filters and fill/cull.
    if (samplerState && (state == SAMP_MAGFILTER || state == SAMP_MINFILTER || state == SAMP_MIPFILTER)) {
        if (strcasecmp(v.c_str(), "None") == 0) { *out = TEXF_NONE; return true; }
        if (strcasecmp(v.c_str(), "Point") == 0) { *out = TEXF_POINT; return true; }
    }
    if (Lookup(kValues, sizeof(kValues) / sizeof(kValues[0]), v, out)) return true;
    char* end = nullptr;
    // These states take a float, kept as its bits in the 32-bit value: 0.5 becomes 0x3F000000. The
    // others go through the integer path below.
    bool isFloat = !samplerState ? (state == RS_DEPTHBIAS || state == RS_SLOPESCALEDEPTHBIAS || state == RS_POINTSIZE)
                                 : state == SAMP_MIPMAPLODBIAS;
    if (isFloat) {
        float f = strtof(v.c_str(), &end);
        if (end && *end == 'f') ++end;
        if (!end || *end) return false;
        *out = std::bit_cast<uint32_t>(f);
        return true;
    }
    // Base 0 also reads hexadecimal and octal: 0xFF is 255 and 010 is 8. A value of -1 wraps to
    // 0xFFFFFFFF.
    unsigned long u = strtoul(v.c_str(), &end, 0);
    if (!end || *end) return false;
    *out = uint32_t(u);
    return true;
}


}  // namespace

// Parses technique and sampler_state blocks and "shared" markers from the
// active text; both texts lose them (offsets are the same in both).
bool ParseBlocks(EffectImpl& fx, std::string& s, std::string& body, MacrosInOrder& macros, std::string* errors) {
    // The scanner refers to s, which Blank edits in place without changing its length, so its
    // position stays good throughout.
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
            // Only the marker goes. The uniform behind it stays for DeclareUniforms and the
            // compiler, and body is cut at the same offset so that the two texts keep agreeing.
            Blank(s, b, b + 6);
            Blank(body, b, b + 6);
        } else if (word == "technique" || word == "sampler_state") {
            // Values are read with the macros as they stand at the block's first word. At only
            // moves forward, which suits a scan whose offsets rise.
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
                // Added to fx only at its closing brace, while its passes join fx.passes one by
                // one, so after an error fx may hold passes that no technique lists.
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
                    // A pass may go unnamed: the lexer then returns its opening brace as the name,
                    // and the position serves instead, P1 for the second pass.
                    if (pass->name == "{") {
                        pass->name = "P" + std::to_string(tech->passes.size());
                    } else if (lx.Next() != "{") {
                        *errors += "expected '{' after pass " + pass->name + "\n";
                        return false;
                    }
                    std::vector<std::pair<std::string, std::string>> kv;
                    if (!ReadAssignments(lx, &kv, errors)) return false;
                    for (auto& [k, v] : kv) {
                        // Entries are picked out before the state table is asked, as the table
                        // does not hold them. These keys are matched with case, unlike the states.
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
                    // The technique keeps a bare pointer and fx.passes owns the pass, so the
                    // pointer has to be taken before the move.
                    tech->passes.push_back(pass.get());
                    fx.passes.push_back(std::move(pass));
                }
                fx.techniques.push_back(std::move(tech));
            }
            // Both texts lose the block, as GLSL knows neither technique nor sampler_state. New
            // lines stay, so line numbers in compile messages still fit.
            Blank(s, b, lx.i);
            Blank(body, b, lx.i);
            words.i = lx.i;
        }
    }
    return true;
}

namespace {

// Both stages get the same block, laid out by std140: four vectors of 16 bytes at 0, 16, 32 and
// 48, then six planes from 64, 160 bytes in all. Whatever fills the buffer at binding 15 has to
// match this. Introspect passes over these members, so they do not become parameters.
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
    uvec4 pg_Misc;          // x: clip planes enabled, y: 1 where the draw keeps SSAO off its pixels
    vec4 pg_ClipPlanes[6];
};
)";

// With a viewport at (0, 0) of 800 by 600, pixel (400, 300) gives ndc (0, 0) and pixel (0, 0)
// gives (-1, 1), as y turns over. The result is multiplied by w so that the later division by w
// restores ndc and depth: an rhw of 0.5 means a w of 2. An rhw of 0 counts as a w of 1.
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

// The outputs have fixed names, so the generated main can preset COLOR1 and the tails can rework
// COLOR0 without knowing the effect.
const char* kFragmentPrelude = R"(
layout(location = 0) out vec4 COLOR0;
layout(location = 1) out vec4 COLOR1;
layout(location = 2) out vec4 COLOR2;
layout(location = 3) out vec4 COLOR3;
)";

// Placed after the entry's call, and it holds the brace that ends main. Clip distances come first
// because they are taken from the position before the shift. The shift is scaled by w so that it
// stays the same size on screen after the division by w.
const char* kVertexMain = R"(
    // Disabled planes also write 0: llvmpipe clips by a disabled distance.
    for (int i = 0; i < 6; ++i)
        gl_ClipDistance[i] = (pg_Misc.x & (1u << i)) != 0u ? dot(gl_Position, pg_ClipPlanes[i]) : 0.0;
    gl_Position.xy += pg_PosFixup.xy * gl_Position.w;
}
)";

// The fixed-function tail of a fragment shader, only as much as the draw
// needs: a discard anywhere in a shader costs a CPU rasteriser its early
// depth test, and the sRGB encode costs three square roots a channel.
const char* kFragmentAlphaTest = R"(
    {
        int a = int(clamp(COLOR0.a, 0.0, 1.0) * 255.0 + 0.5), r = int(pg_AlphaTest.x * 255.0 + 0.5);
        int f = int(pg_AlphaTest.y);
        bool pass = f == 8 || (f == 2 && a < r) || (f == 3 && a == r) || (f == 4 && a <= r) ||
                    (f == 5 && a > r) || (f == 6 && a != r) || (f == 7 && a >= r);
        if (!pass) discard;
    }
)";
// The encode's power curve from three square roots, within a quarter of an
// 8-bit step of it: a CPU rasteriser pays a log and an exp for each pow.
const char* kFragmentSrgbWrite = R"(
    {
        vec3 c = clamp(COLOR0.rgb, 0.0, 1.0);
        vec3 s1 = sqrt(c), s2 = sqrt(s1), s3 = sqrt(s2);
        vec3 curve = 0.662002687 * s1 + 0.684122060 * s2 - 0.323583601 * s3 - 0.0225411470 * c;
        COLOR0.rgb = mix(c * 12.92, curve, step(0.0031308, c));
    }
)";

}  // namespace

// What a stage's compiler is given before the effect's text.
std::string StageHeader(bool vs) {
    // One effect text holds both stages and can tell them apart by these macros. The #version line
    // is not part of the header: CompileStage puts it in front, where GLSL requires it.
    std::string h = vs ? "#define VERTEX_SHADER 1\n" : "#define FRAGMENT_SHADER 1\n";
    h += kPrelude;
    h += vs ? kVertexPrelude : kFragmentPrelude;
    return h;
}

namespace {

GLuint CompileStage(GLenum stage, const std::string& body, const std::string& entry, uint32_t tail,
                    std::string* errors) {
    bool vs = stage == GL_VERTEX_SHADER;
    std::string src = "#version 450 core\n" + StageHeader(vs);
    src += "#line 1 0\n" + body + "\nvoid main() {\n";
    // The view depth goes to a second target unless the shader writes one:
    // the frame keeps its linear depth that way (1 / w is the view distance),
    // negative where the draw keeps SSAO off its pixels, so that a reader
    // of the depth has the mark without a pass of its own.
    if (!vs) src += "    COLOR1 = vec4((pg_Misc.y != 0u ? -1.0 : 1.0) / gl_FragCoord.w);\n";
    // Runs after COLOR1 got its depth, so a shader that writes COLOR1 itself wins, and before the
    // tails, which work on the COLOR0 it leaves.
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
        // The reported length counts the closing zero and may be 0, so at least one byte is kept;
        // c_str below cuts the text at the first zero.
        std::string log(size_t(std::max(len, 1)), '\0');
        glGetShaderInfoLog(sh, len, nullptr, log.data());
        if (errors) *errors += std::string(vs ? "vertex " : "fragment ") + entry + ": " + log.c_str();
        glDeleteShader(sh);
        return 0;
    }
    return sh;
}

}  // namespace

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
    // Digits must run right up to the closing bracket, so [2x] is refused. [-1] passes as
    // 4294967295, which AddUniform's limit of 4096 turns away.
    if (end != s.c_str() + s.size() - 1) return false;
    *index = uint32_t(v);
    return true;
}

namespace {

// Sets a leaf's type and gives it storage (from the pool when shared);
// elements of a basic array view their array's value.
void InitLeaf(EffectImpl& fx, Node* leaf, GLenum type, uint32_t count) {
    // May run again for the same leaf, once from its declaration and then for each linked program
    // that uses it. Array size, the leaf's own storage and its elements therefore only grow, so
    // values already set there survive.
    TypeInfo info;
    GetTypeInfo(type, &info);
    leaf->glType = type;
    leaf->info = info;
    // A program may report fewer elements than declared, since GL counts up to the highest one
    // used: 8 declared and 5 reported stay 8.
    if (count > leaf->arraySize) leaf->arraySize = count;
    size_t floats = size_t(std::max(1u, info.floats)) * leaf->Count();
    // Sharing is marked on the outermost name, so lights[1].color is shared when lights is.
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
    // Given once and then kept, so a sampler has the same unit in every program of the effect.
    if (info.sampler && leaf->unit < 0) leaf->unit = fx.nextUnit++;
}

// Adds one active uniform to the parameter tree and returns its leaf.
Node* AddUniform(EffectImpl& fx, const std::string& glName, GLenum type, uint32_t arraySize) {
    TypeInfo info;
    if (!GetTypeInfo(type, &info)) return nullptr;
    std::string name = glName;
    bool basicArray = false;
    // GL reports an array of basic type as bones[0] with its size; the leaf is called bones. A
    // plain member of a struct array, such as lights[0].color, does not end that way.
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
            // The compiler may drop earlier elements, so lights[2].color can come first; elements
            // 0 and 1 are made with it so that position and index agree.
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
        // A new node's kind depends on what follows: nothing makes a leaf, an index an array of
        // structs, another name a struct. index is only scratch here.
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
    // This also turns away uniform blocks: in uniform Block { the brace lands where the name
    // should be.
    if (m->type.empty() || m->name.empty() || !(isalpha(static_cast<unsigned char>(m->name[0])) || m->name[0] == '_'))
        return false;
    // Without a bracket the token read belongs to the caller, so the lexer goes back to it.
    size_t save = lx.i;
    if (lx.Next() == "[") {
        std::string n = lx.Next();
        // A size may be a macro, followed for up to 8 steps. One that is no number reads as 0 and
        // is refused below, as is a computed size like N + 1, which has no ] after its first word.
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
    // Bounds a struct that contains itself, which this scan would otherwise follow without end.
    if (depth > 8) return;
    std::string full = parent ? parent->fullName + "." + m.name : m.name;
    GLenum type = 0;
    for (const auto& t : kGlslTypes)
        if (m.type == t.name) type = t.type;
    auto st = structs.find(m.type);
    // An unknown type declares nothing; if the compiler keeps the uniform, Introspect can still
    // add the leaves that GL reports with a type GetTypeInfo knows.
    if (!type && st == structs.end()) return;
    Node* n = parent ? parent->Child(m.name) : nullptr;
    if (!parent)
        for (Node* t : fx.top)
            if (t->name == m.name) n = t;
    if (n) return;  // declared twice (both stages): the first wins
    // An array of basic type is a leaf with elements; only an array of structs becomes an Array
    // node.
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
    // The node is already in its parent when it is filled. Its pointer holds while more nodes are
    // made, because fx.nodes owns each one through a unique_ptr.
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

}  // namespace

// Builds the parameter tree from the declarations of the active text, so
// parameters the compiler drops as unused still have handles and sizes.
void DeclareUniforms(EffectImpl& fx, const std::string& s, MacrosInOrder& macros) {
    // Filled as the scan goes, so a struct is known only to uniforms declared after it, the order
    // GLSL asks for too.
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
                    // One member that cannot be read drops the whole struct, so no uniform gets a
                    // subtree with gaps.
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

namespace {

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
        // Finds the leaf DeclareUniforms made, or one from an earlier program, so the programs
        // that use a parameter share one value while each has its own slot.
        Node* leaf = AddUniform(fx, name, GLenum(v[1]), uint32_t(v[2]));
        if (!leaf) continue;
        Slot slot;
        slot.location = v[3];
        slot.count = uint32_t(std::max(1, v[2]));
        slot.leaf = leaf;
        if (leaf->info.sampler) {
            // Set once, as the leaf's unit does not change; samplers therefore need no slot.
            glProgramUniform1i(prog, slot.location, leaf->unit);
            // The list is the pass's, fed by the programs of all its tails, so a sampler may be
            // there already.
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

}  // namespace

namespace {
uint32_t g_programLinks = 0, g_demandLinks = 0;

void CountLink() {
    // Counts attempts, from source or from a stored program, whether they succeed or not. The
    // second load in ReloadFromBinary is not counted.
    ++g_programLinks;
    if (!InBuildSlice()) ++g_demandLinks;
}
}  // namespace

uint32_t ProgramLinkCount() { return g_programLinks; }
uint32_t DemandLinkCount() { return g_demandLinks; }

namespace {

// The program as the driver loads it from its own binary; the given one when
// that fails (it is deleted otherwise).
GLuint ReloadFromBinary(GLuint prog) {
    GLint length = 0;
    glGetProgramiv(prog, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0) return prog;
    std::vector<uint8_t> data(static_cast<size_t>(length));
    GLsizei written = 0;
    GLenum format = 0;
    glGetProgramBinary(prog, length, &written, &format, data.data());
    if (written <= 0) return prog;
    GLuint loaded = glCreateProgram();
    // The hint belongs to the program object, so the new one needs it for its binary to be fetched
    // later.
    glProgramParameteri(loaded, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    glProgramBinary(loaded, format, data.data(), written);
    if (!LinkStatus(loaded, nullptr)) {
        glDeleteProgram(loaded);
        return prog;
    }
    // Deleted only once the copy has linked, so one program is alive on every return and the
    // caller must go on with the returned name.
    glDeleteProgram(prog);
    return loaded;
}

// Compiles and links a pass's program for one tail from the effect's source.
bool LinkPass(EffectImpl& fx, Pass& pass, uint32_t tail, std::string* errors) {
    PassProgram& out = pass.programs[tail];
    GLuint vs = CompileStage(GL_VERTEX_SHADER, fx.body, pass.vertexEntry, tail, errors);
    GLuint fs = vs ? CompileStage(GL_FRAGMENT_SHADER, fx.body, pass.fragmentEntry, tail, errors) : 0;
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        // Remembered so that later draws do not compile the same failing source again.
        out.failed = true;
        return false;
    }
    GLuint prog = glCreateProgram();
    glAttachShader(prog, vs);
    glAttachShader(prog, fs);
    // Takes effect at the next link, so it has to come before glLinkProgram.
    if (fx.programBinaries) glProgramParameteri(prog, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    glLinkProgram(prog);
    CountLink();
    glDeleteShader(vs);
    glDeleteShader(fs);
    std::string log;
    if (!LinkStatus(prog, &log)) {
        if (errors) *errors += "pass " + pass.name + ": " + log;
        glDeleteProgram(prog);
        out.failed = true;
        return false;
    }
    // A program linked from source keeps its compiler's data beside the
    // code; loaded from its own binary it holds the code alone (a software
    // rasteriser's first start: about 0.3 GB less over the game's programs).
    if (fx.programBinaries) prog = ReloadFromBinary(prog);
    out.program = prog;
    // Runs on the program that is kept, after the reload: locations and sampler units belong to
    // one program object.
    Introspect(fx, pass, out);
    return true;
}

}  // namespace


// Loads a stored program; false when the driver refuses it.
bool LoadPass(EffectImpl& fx, Pass& pass, const StoredProgram& stored) {
    PassProgram& out = pass.programs[stored.tail];
    GLuint prog = glCreateProgram();
    glProgramBinary(prog, stored.format, stored.data.data(), GLsizei(stored.data.size()));
    CountLink();
    if (!LinkStatus(prog, nullptr)) {
        // failed stays unset, so ProgramFor can still link this tail from source.
        glDeleteProgram(prog);
        return false;
    }
    out.program = prog;
    Introspect(fx, pass, out);
    return true;
}

namespace {

void Upload(GLuint prog, Slot& s) {
    Node* l = s.leaf;
    EffectValue& v = *l->value;
    // Both numbers start at 0, so a value that was never touched is not sent and the program keeps
    // its own, the shader's initialiser or zero.
    if (s.uploaded == v.version) return;
    s.uploaded = v.version;
    // Sends no more than the program uses or the storage holds: 48 floats of a mat4 array are 3
    // elements, and with a slot count of 2 only 2 go up.
    uint32_t n = std::min(s.count, uint32_t(v.data.size() / std::max(1u, l->info.floats)));
    const float* d = v.data.data();
    if (l->info.integer) {
        // Integers and bools are stored as floats and converted on the way out. 64 ints, an array
        // of 16 ivec4, fit without an allocation.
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

// Links on the first call for a tail and then sends the values that changed. The result is 0 when
// linking failed; there are no slots then, so nothing is uploaded. The uploads name the program,
// so it need not be in use yet.
GLuint Pass::ProgramFor(uint32_t tail) {
    PassProgram& prog = programs[tail < kProgramTails ? tail : 0];
    if (!prog.program && !prog.failed) {
        std::string errors;
        if (!LinkPass(*fx, *this, tail, &errors))
            Report("Graphics: effect compile failed%s%s: %s", fx->sourceName.empty() ? "" : " in ",
                   fx->sourceName.c_str(), errors.c_str());
    }
    // Values changed since this program last drew.
    for (Slot& slot : prog.slots) Upload(prog.program, slot);
    return prog.program;
}

bool Pass::HasProgram(uint32_t tail) const {
    const PassProgram& prog = programs[tail < kProgramTails ? tail : 0];
    // A failed program counts too: asking for it costs no compile.
    return prog.program || prog.failed;
}

uint64_t Pass::Identity(uint32_t tail) const {
    // 0 means not yet computed. The hash of the long text is kept for all passes, so body must be
    // final by the first call.
    if (!fx->bodyHash) {
        Fnv1a body;
        body.AddText(fx->body);
        fx->bodyHash = body.h;
    }
    Fnv1a h{fx->bodyHash};
    h.AddText(name);
    h.AddText(vertexEntry);
    h.AddText(fragmentEntry);
    return h.h ^ tail;
}

const std::vector<Node*>& Pass::BoundSamplers() const {
    for (const PassProgram& p : programs)
        if (p.program) return samplers;
    return fx->declaredSamplers;
}

uint32_t Pass::SamplerUnits() const {
    uint32_t units = 0;
    // Units 0 and 3 give 9. Units from 32 on have no bit in the mask, and shifting by them would
    // be undefined.
    for (const Node* n : BoundSamplers())
        if (n->unit >= 0 && n->unit < 32) units |= 1u << n->unit;
    return units;
}

// Leaves below a node in declaration order.
void Leaves(Node* n, std::vector<Node*>* out) {
    // An array of basic type is one leaf here; its elements are not listed. Struct arrays go
    // element by element: lights[0].color, lights[0].range, lights[1].color.
    if (n->kind == Kind::Leaf) {
        out->push_back(n);
        return;
    }
    for (Node* c : n->children) Leaves(c, out);
}

uint32_t LeafFloats(const Node* l) {
    // A vec3 array of 4 gives 12 and one of its elements 3, as elements have no children. The
    // floor of 1 matches what InitLeaf stores for samplers.
    return std::max(1u, l->info.floats) * (l->children.empty() || l->arraySize == 0 ? 1 : l->arraySize);
}

}  // namespace pg
