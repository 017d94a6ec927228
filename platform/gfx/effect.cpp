/*
 * Turns effect text into techniques, passes and a tree of named parameters, then drives the device
 * with them while drawing. Source text is expanded into one self-contained text and built;
 * compiled bytes already hold that text, sometimes with linked programs behind it, and go straight
 * to the same Build. Setters resolve a handle to a node and write floats into values that an
 * effect may share with others through a pool. Drawing runs Begin, BeginPass, EndPass and End in
 * that order, with CommitChanges for textures changed inside a pass. While a parameter block is
 * recording, setters also log what they write so that it can be replayed later.
 */
#include "platform/gfx/effect.h"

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

namespace {
// Build puts this tag in front of the text it keeps, and GetCompiledBytesWithPrograms cuts the
// same length off again, so the kept bytes must start with it.
const std::string kMagic = "PGFX1\n";
}  // namespace

// ---- pool

struct EffectPool::Impl {
    // The map shares ownership of its values, so a value outlives the effects that used it and the
    // next effect asking for the same name finds its contents.
    std::map<std::string, std::shared_ptr<EffectValue>> values;
};

EffectPool::EffectPool() : m_impl(new Impl) {}
EffectPool::~EffectPool() { delete m_impl; }

// The creator holds the first reference. The remaining count is copied out first because the
// member is gone once the object deletes itself; the caller must not touch the pool after a return
// of 0.
uint32_t EffectPool::Release() {
    uint32_t left = --m_refs;
    if (left == 0) delete this;
    return left;
}

// Effects may ask for one name with different sizes, and the storage only grows: 4 floats and then
// 16 gives 16, with the first 4 kept. Growing can move the storage, so keep the shared pointer and
// an offset, not a raw pointer into the data.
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
// ---- linked programs in the compiled bytes

namespace {

//
// "PGFX2\n", then little-endian 32-bit fields: the source size and the
// expanded source (what "PGFX1\n" bytes hold), the size and text of the
// driver key, the program count, and per program its pass index, tail,
// binary format, size and bytes. Programs of another driver key are not
// offered to the driver at all.

const std::string kMagicWithPrograms = "PGFX2\n";

// Needs a current GL context. The count starts at 0, so a query that writes nothing reads as no
// support.
bool ProgramBinariesOffered() {
    GLint formats = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    return formats > 0;
}

// Lowest byte first whatever the host's byte order: 0x01020304 is written as 04 03 02 01, which is
// how ByteReader::U32 puts it together again.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out->push_back(uint8_t(v >> (8 * k)));
}

// A cursor over bytes it does not own. Each read checks what is left before moving, so a failed
// read leaves the cursor where it was. Bytes hands out a pointer into the buffer, not a copy, so
// the buffer must outlive its use.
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

// Fails on another magic, on a read past the end and on bytes left over. By then source and stored
// may be partly filled, so the caller has to ignore them on false.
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
    // Programs of another driver are still read through, because the cursor has to reach the end
    // for the final size check. Nothing is reserved from count, so a count larger than the data
    // just ends at the first short read.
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
    // The unique pointer owns the half-built effect, so an early return or a throw drops it, and
    // out is written only once everything has succeeded.
    auto fx = std::make_unique<EffectImpl>();
    fx->device = device;
    fx->programBinaries = ProgramBinariesOffered();
    // The effect keeps this pointer, so it takes a reference of its own besides the caller's.
    if (pool) {
        pool->AddRef();
        fx->pool = pool;
    }
    // Stored programs are not kept here: an effect built from bytes with programs still returns
    // the plain form from GetCompiledBytes.
    fx->bytes.assign(kMagic.begin(), kMagic.end());
    fx->bytes.insert(fx->bytes.end(), expanded.begin(), expanded.end());
    std::string body = expanded;
    std::string localErrors;
    // The parser always gets a string to write to, so the report below can print the message even
    // when the caller passed no errors.
    std::string* err = errors ? errors : &localErrors;
    std::map<std::string, std::string> macros;
    std::vector<MacroChange> changes;
    std::string active = ActiveText(body, &macros, &changes);
    MacrosInOrder blockMacros({}, std::move(changes));
    if (!ParseBlocks(*fx, active, body, blockMacros, err)) {
        Report("Graphics: effect parse failed: %s", err->c_str());
        return kFail;
    }
    // Must be refused here, since the first technique is taken as the current one further down.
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
        // A copy goes through the body, because start must still hold just the header's macros
        // when declMacros is made from it.
        std::map<std::string, std::string> stageMacros = start;
        std::vector<MacroChange> stageChanges;
        std::string stageText = ActiveText(body, &stageMacros, &stageChanges);
        MacrosInOrder declMacros(std::move(start), std::move(stageChanges));
        DeclareUniforms(*fx, stageText, declMacros);
    }
    fx->body = body;
    // Stored programs first: a pass whose plain program the driver refuses is built from source.
    for (const StoredProgram& sp : stored) {
        // Pass and tail come from the bytes and are used as indices, so an entry outside this
        // effect's passes or the fixed number of tails is skipped. The effect still builds; that
        // program is simply linked when needed.
        if (sp.pass >= fx->passes.size() || sp.tail >= kProgramTails) continue;
        Pass& pass = *fx->passes[sp.pass];
        // If the bytes hold two programs for the same pass and tail, the first one loaded stays.
        if (pass.programs[sp.tail].program) continue;
        if (!LoadPass(*fx, pass, sp))
            Report("Graphics: the driver refused the stored program of pass %s, building it from source",
                   pass.name.c_str());
    }
    // The rest are linked when a draw first needs them: a software
    // rasteriser keeps over a MiB of its own for each linked program, and
    // most effects hold techniques and tails a level never draws.
    for (auto& p : fx->passes) p->fx = fx.get();
    // These are plain pointers into nodes that the effect owns. Samplers without a unit are left
    // out.
    for (const auto& n : fx->nodes)
        if (n->kind == Kind::Leaf && n->info.sampler && n->unit >= 0) fx->declaredSamplers.push_back(n.get());
    // Top-level parameters in the order the source declares them.
    for (Node* t : fx->top) {
        size_t at = std::string::npos;
        // Finds the first whole-word mention of the name. For "light", the text "lightDir" fails
        // on its right side and "my_light" on its left, so the search moves on. The casts matter
        // because isalnum is undefined for negative char values.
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
    // Names that were not found have the largest order and go last; the stable sort leaves equal
    // orders in the sequence they had.
    std::stable_sort(fx->top.begin(), fx->top.end(), [](Node* a, Node* b) { return a->order < b->order; });
    // The first technique is in force until SetTechnique, so Begin works on a fresh effect without
    // choosing one.
    fx->current = fx->techniques[0].get();
    *out = new Effect(fx.release());
    return kOk;
}

// Writes the defines as ordinary #define lines ahead of the text, so the result needs neither a
// define list nor an include handler later on. It appends to expanded, which callers pass in
// empty.
static Result Expand(const char* source, size_t size, const Macro* defines, IncludeHandler* include,
                     std::string* expanded, std::string* errors) {
    // A null list counts as empty and a null name ends it. A null definition becomes 1, so {"FOG",
    // nullptr} gives "#define FOG 1".
    for (const Macro* m = defines; m && m->name; ++m) {
        std::string name = m->name;
        std::string def = m->definition ? m->definition : "1";
        // The name and definition are pasted into one line of source. A name such as "F(x)" would
        // turn into a macro with arguments, a blank would move part of the name into the
        // definition, and a newline would start a line of its own.
        if (name.empty() || name.find_first_of(" \t\n(") != std::string::npos || def.find('\n') != std::string::npos) {
            if (errors) *errors += "bad define " + name + "\n";
            return kInvalidCall;
        }
        *expanded += "#define " + name + " " + def + "\n";
    }
    *expanded += "#line 1 0\n";
    // The #line just written restarts the numbering, so the defines above do not shift the line
    // numbers reported for the main text. That text is source 0, which is why the count starts at
    // 1.
    int sources = 1;
    std::string local;
    // Comments are blanked before includes are expanded, so an #include inside a comment opens
    // nothing. The text is copied by its size and needs no terminating null.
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

// Catches what derives from std::exception, std::bad_alloc included, and turns it into kFail. The
// step is run before this returns, so lambdas may capture the caller's locals by reference.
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
    // Only the device, the source and out are required here; pool, defines and errors may be null.
    // On this return out is left as it was, while later failures leave it null.
    if (!device || !source || !out) return kInvalidCall;
    *out = nullptr;
    return Guarded(errors, [&] {
        std::string expanded;
        Result r = Expand(source, size, defines, include, &expanded, errors);
        if (Failed(r)) return r;
        return Build(device, expanded, pool, out, errors);
    });
}

// Takes no device, so effects can be prepared ahead of time. The bytes are replaced only after the
// checks pass; on failure they keep what they held.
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
    // The parsed result is thrown away; only whether it parsed and has a technique counts.
    // Failures go to errors alone, without the report that Build makes.
    if (!ParseBlocks(check, active, body, blockMacros, err)) return kFail;
    if (check.techniques.empty()) {
        *err += "the effect has no technique\n";
        return kFail;
    }
    // The same layout that Build keeps, so these bytes equal GetCompiledBytes of an effect made
    // from the same text and defines.
    bytes->assign(kMagic.begin(), kMagic.end());
    bytes->insert(bytes->end(), expanded.begin(), expanded.end());
    return kOk;
}

Result CompileEffectFromFile(const char* path, const Macro* defines, IncludeHandler* include,
                             std::vector<uint8_t>* bytes, std::string* errors) {
    if (!path || !include || !bytes) return kInvalidCall;
    std::string text;
    // A file that does not open gives kNotFound, which tells it apart from the kFail of a text
    // that does not compile.
    if (!include->Open(path, &text)) {
        if (errors) *errors += std::string("cannot open effect file ") + path + "\n";
        return kNotFound;
    }
    return CompileEffect(text.data(), text.size(), defines, include, bytes, errors);
}

// Adds to names without clearing it, so one set can gather several files. The scan does not know
// GLSL: keywords and directive words go in too, such as "line" from the #line that Expand writes.
Result ReadEffectNames(const char* path, IncludeHandler* include, std::set<std::string>* names) {
    if (!path || !include || !names) return kInvalidCall;
    std::string text;
    if (!include->Open(path, &text)) return kNotFound;
    std::string expanded, errors;
    // No defines are passed, so the names come from the file and its includes and not from a
    // define list.
    Result r = Guarded(&errors, [&] { return Expand(text.data(), text.size(), nullptr, include, &expanded, &errors); });
    if (Failed(r)) return r;
    const auto word = [&](size_t i) {
        const auto c = static_cast<unsigned char>(expanded[i]);
        return isalnum(c) || c == '_';
    };
    // Takes whole runs of letters, digits and underscores. In "a1+0x1F" it adds "a1", steps over
    // the plus, then skips "0x1F" as one run because it starts with a digit, so "x1F" is never
    // seen as a name.
    for (size_t i = 0; i < expanded.size();) {
        if (!word(i)) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < expanded.size() && word(end)) ++end;
        // A number's letters (1e5, 0x1F) name nothing.
        if (!isdigit(static_cast<unsigned char>(expanded[i]))) names->insert(expanded.substr(i, end - i));
        i = end;
    }
    return kOk;
}

Result CreateEffectFromCompiled(Device* device, const void* bytes, size_t size, EffectPool* pool, Effect** out,
                                std::string* errors) {
    if (!device || !bytes || !out) return kInvalidCall;
    *out = nullptr;
    const char* b = static_cast<const char*>(bytes);
    size_t magic = kMagic.size();
    // The size is compared first so that memcmp cannot read past a short buffer. What follows the
    // tag is already expanded, so it goes to Build without defines or includes.
    if (size >= magic && memcmp(b, kMagic.data(), magic) == 0)
        return Guarded(errors, [&] { return Build(device, std::string(b + magic, size - magic), pool, out, errors); });
    std::string source;
    std::vector<StoredProgram> stored;
    // The reader checks its own tag, so bytes of neither kind, or cut short, end here. This is
    // reported but not added to errors.
    if (!ReadWithPrograms(static_cast<const uint8_t*>(bytes), size, &source, &stored)) {
        Report("Graphics: compiled effect bytes are not recognised");
        return kFail;
    }
    return Guarded(errors, [&] { return Build(device, source, pool, out, errors, stored); });
}

// ---- effect

Effect::~Effect() { delete m_impl; }

// Works as EffectPool::Release does; the last reference also takes the nodes, values and recorded
// blocks the effect owns.
uint32_t Effect::Release() {
    uint32_t left = --m_refs;
    if (left == 0) delete this;
    return left;
}

// The reference points into the effect and is good only while the effect lives.
const std::vector<uint8_t>& Effect::GetCompiledBytes() const { return m_impl->bytes; }

// Writes the layout that ReadWithPrograms reads; the two must change together. On false, out may
// already hold a partial result and must not be stored.
bool Effect::GetCompiledBytesWithPrograms(std::vector<uint8_t>* out) const {
    const EffectImpl& fx = *m_impl;
    if (!out || !fx.programBinaries) return false;
    const size_t magic = kMagic.size();
    out->assign(kMagicWithPrograms.begin(), kMagicWithPrograms.end());
    // The kept bytes start with the 6-byte plain tag, which is left out here: 106 kept bytes give
    // a source size of 100.
    Put32(out, uint32_t(fx.bytes.size() - magic));
    out->insert(out->end(), fx.bytes.begin() + long(magic), fx.bytes.end());
    const std::string key = DriverKey();
    Put32(out, uint32_t(key.size()));
    out->insert(out->end(), key.begin(), key.end());
    std::vector<StoredProgram> programs;
    // Only programs linked so far are collected. What is missing is no error, since a loaded
    // effect links it when a draw needs it, so calling this after more drawing can store more.
    for (size_t i = 0; i < fx.passes.size(); ++i)
        for (uint32_t tail = 0; tail < kProgramTails; ++tail) {
            const GLuint prog = fx.passes[i]->programs[tail].program;
            if (!prog) continue;
            GLint length = 0;
            glGetProgramiv(prog, GL_PROGRAM_BINARY_LENGTH, &length);
            // One program without a binary fails the whole call.
            if (length <= 0) return false;
            StoredProgram sp;
            sp.pass = uint32_t(i);
            sp.tail = tail;
            sp.data.resize(size_t(length));
            GLsizei written = 0;
            glGetProgramBinary(prog, length, &written, &sp.format, sp.data.data());
            if (written <= 0) return false;
            // The driver may write less than the length it announced, so the data is cut to what
            // was really written.
            sp.data.resize(size_t(written));
            programs.push_back(std::move(sp));
        }
    // The count has to come before the entries and is known only now, which is why they were
    // gathered in a list first.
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

// Walks the path one part at a time, with a null node meaning the top level. For "lights[2].color"
// it finds lights among the top parameters, takes its child 2, then that struct's member color.
// With a parent the walk starts there.
Handle Effect::GetParameterByName(Handle parent, const char* name) const {
    if (!name) return nullptr;
    Node* n = parent ? m_impl->AsNode(parent) : nullptr;
    // A parent that is not a node of this effect fails, instead of falling back to a search from
    // the top.
    if (parent && !n) return nullptr;
    for (const std::string& part : SplitPath(name)) {
        uint32_t index = 0;
        if (IsIndex(part, &index)) {
            // An index needs a parent node, must be within its children, and cannot be applied to
            // a leaf that is no array.
            if (!n || index >= n->children.size() || (n->kind == Kind::Leaf && !n->arraySize)) return nullptr;
            n = n->children[index];
        } else if (!n) {
            // The loop runs to the end, so of equal names the last one wins.
            for (Node* t : m_impl->top)
                if (t->name == part) n = t;
            if (!n) return nullptr;
        } else {
            // Member names apply to structs only: an array of structs has to be indexed first, so
            // "lights.color" finds nothing.
            if (n->kind != Kind::Struct) return nullptr;
            n = n->Child(part);
            if (!n) return nullptr;
        }
    }
    return m_impl->ToHandle(n);
}

// Without a parent this goes through the top-level parameters in the order Build sorted them; with
// one it accepts struct members and array elements alike.
Handle Effect::GetParameter(Handle parent, uint32_t index) const {
    if (!parent) return index < m_impl->top.size() ? m_impl->ToHandle(m_impl->top[index]) : nullptr;
    Node* n = m_impl->AsNode(parent);
    if (!n || index >= n->children.size()) return nullptr;
    return m_impl->ToHandle(n->children[index]);
}

// Unlike GetParameter, refuses structs, so the index always means an array element.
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
        // Elements is 0 for a leaf that is no array, but its size still counts one. A vec3 array
        // of 4 has 3 * 4 * 4 = 48 bytes, a single mat4 16 * 4 * 1 = 64.
        d->elements = uint32_t(n->children.size());
        d->bytes = uint32_t(n->info.floats * 4 * std::max<size_t>(1, n->children.size()));
    } else if (n->kind == Kind::Array) {
        d->paramClass = PC_STRUCT;
        d->type = PARAM_VOID;
        d->elements = uint32_t(n->children.size());
        // The members are counted on the first element and stand for the whole array.
        d->structMembers = n->children.empty() ? 0 : uint32_t(n->children[0]->children.size());
    } else {
        d->paramClass = PC_STRUCT;
        d->type = PARAM_VOID;
        d->structMembers = uint32_t(n->children.size());
    }
    // The size is the sum of the leaves with no padding, as SetValue expects the data: a struct of
    // a vec3 and a float has 12 + 4 = 16 bytes.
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

// An unknown handle leaves the current technique as it was. Choose the technique before Begin:
// Begin saves states for the passes current at that moment, while BeginPass looks its index up in
// whatever is current then.
Result Effect::SetTechnique(Handle technique) {
    Technique* t = m_impl->AsTechnique(technique);
    if (!t) {
        Report("Graphics: SetTechnique with an unknown technique");
        return kInvalidCall;
    }
    m_impl->current = t;
    return kOk;
}

// Null starts at the first technique. With three techniques and the second given, i stops at 1 and
// moves to 2, the third. A handle that is not found runs to 3, then 4, and gives null.
Handle Effect::FindNextValidTechnique(Handle after) const {
    size_t i = 0;
    if (after) {
        while (i < m_impl->techniques.size() && m_impl->ToHandle(m_impl->techniques[i].get()) != after) ++i;
        ++i;
    }
    return i < m_impl->techniques.size() ? m_impl->ToHandle(m_impl->techniques[i].get()) : nullptr;
}

// Only checks that the handle is a technique of this effect; nothing is linked here.
Result Effect::ValidateTechnique(Handle technique) const {
    return m_impl->AsTechnique(technique) ? kOk : kInvalidCall;
}

Handle Effect::GetCurrentTechnique() const { return m_impl->ToHandle(m_impl->current); }

// Writes floats across the leaves below a node, in order.
static uint32_t WriteFloats(EffectImpl& fx, Node* n, const float* src, uint32_t count) {
    // Each child gets what the ones before it left over and returns how much it took. Four floats
    // into a struct of a vec3 and a float: the first takes 3, the second gets src + 3 with a count
    // of 1. Arrays of plain types are leaves themselves and are copied in one piece below.
    if (n->kind != Kind::Leaf) {
        uint32_t used = 0;
        for (Node* c : n->children) {
            if (used >= count) break;
            used += WriteFloats(fx, c, src + used, count - used);
        }
        return used;
    }
    // Samplers take no floats, so the next leaf goes on at the same place in the source.
    if (n->info.sampler) return 0;
    EffectValue& v = *n->value;
    uint32_t room = LeafFloats(n);
    // Keeps the copy inside the storage. With 20 floats stored, a leaf of 16 at offset 12 has room
    // for 8; at offset 24 the min makes the difference 0 instead of wrapping round.
    if (n->offset + room > v.data.size()) room = uint32_t(v.data.size() - std::min<size_t>(n->offset, v.data.size()));
    uint32_t k = std::min(room, count);
    memcpy(v.data.data() + n->offset, src, k * sizeof(float));
    v.Touch();
    // Recording does not hold back the write: the value has changed already and the block gets a
    // copy of the k floats that fitted, so the caller's memory need not last.
    if (fx.recording) fx.recording->entries.push_back({n, std::vector<float>(src, src + k), nullptr});
    return k;
}

static uint32_t ReadFloats(const Node* n, float* dst, uint32_t count) {
    // Visits the leaves in the same order as WriteFloats, so data read from a parameter can be
    // written back unchanged. What the parameter does not fill in dst is left alone.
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

// Declares n in the calling method and may return from it, so it has to stand once, at the top of
// a method that returns Result.
#define PG_PARAM(h)                        \
    Node* n = m_impl->AsNode(h);           \
    if (!n) return kInvalidCall;

Result Effect::SetValue(Handle h, const void* data, uint32_t bytes) {
    PG_PARAM(h);
    if (!data) return kInvalidCall;
    // The data is taken as floats without conversion, so integers have to go through SetInt.
    // Leftover bytes are dropped, 10 bytes giving 2 floats, and floats beyond the parameter's size
    // are ignored with kOk.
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
// Values are stored as floats, so integers above 2^24 may be rounded: 16777217 becomes 16777216.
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
    // A leaf takes as many components as its type has, so a vec2 gets x and y. For an array this
    // is one element's size, so only the first element is set. A struct gets all four, spread over
    // its leaves.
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
    // Packs the elements without gaps: two vectors for a vec3 array give 6 floats, each w left
    // out. This relies on the components of Vec4 lying side by side.
    for (uint32_t i = 0; i < count; ++i) f.insert(f.end(), &values[i].x, &values[i].x + comps);
    WriteFloats(*m_impl, n, f.data(), uint32_t(f.size()));
    return kOk;
}
// The float count alone picks the shape. Rows are 4 floats apart in the matrix: 9 floats take
// indices 0-2, 4-6 and 8-10, and 4 floats take 0, 1, 4 and 5. Other counts hand over all 16, and
// WriteFloats cuts them to the room there is.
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
    // The matrices are packed one after another, so three of them for a mat3 array make 27 floats.
    for (uint32_t i = 0; i < count; ++i) MatrixFloats(values[i], n->kind == Kind::Leaf ? n->info.floats : 16, &f);
    WriteFloats(*m_impl, n, f.data(), uint32_t(f.size()));
    return kOk;
}
// Only changes the stored value. The device sees the texture at the next BeginPass, or at
// CommitChanges inside a pass. Null clears it.
Result Effect::SetTexture(Handle h, BaseTexture* texture) {
    PG_PARAM(h);
    if (n->kind != Kind::Leaf || !n->info.sampler) return kInvalidCall;
    AssignRef(n->value->texture, texture);
    n->value->Touch();
    if (m_impl->recording) {
        // The block holds a reference of its own, so the texture stays alive for a later replay
        // even if the caller lets go of it.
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
// Drops the fraction toward zero: 2.9 reads as 2 and -2.9 as -2.
Result Effect::GetInt(Handle h, int32_t* value) const {
    float f = 0;
    Result r = GetFloat(h, &f);
    if (Succeeded(r) && value) *value = int32_t(f);
    return r;
}
Result Effect::GetFloat(Handle h, float* value) const {
    PG_PARAM(h);
    if (!value) return kInvalidCall;
    // A sampler gives no floats; the call still returns kOk and value keeps what it held, which is
    // why GetBool and GetInt start from 0.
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
    // Components the type lacks keep what the default Vec4 set just above.
    ReadFloats(n, &value->x, n->kind == Kind::Leaf ? std::min(4u, n->info.floats) : 4);
    return kOk;
}
Result Effect::GetMatrix(Handle h, pm::Matrix* value) const {
    PG_PARAM(h);
    if (!value) return kInvalidCall;
    *value = pm::Matrix::Identity();
    // The 9 floats lie in rows of 3 but the matrix has rows of 4, so they go through a buffer:
    // f[3] lands in m[1][0]. The fourth row and column stay those of the identity.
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
    // The caller gets a reference of its own and has to release it.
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
    // A Begin without its End is closed first; otherwise the state block it saved would be
    // overwritten and its states never restored.
    if (fx.begun) End();
    if (passes) *passes = uint32_t(fx.current->passes.size());
    fx.begun = true;
    // Either flag leaves the program alone. With no flags both states and program come back at
    // End; with FX_DONOTSAVESHADERSTATE alone only the states do.
    fx.restoreProgram = !(flags & (FX_DONOTSAVESTATE | FX_DONOTSAVESHADERSTATE));
    fx.savedProgram = fx.device->CurrentProgram();
    fx.savedPass = fx.device->CurrentPass();
    if (!(flags & FX_DONOTSAVESTATE)) {
        // Only what the passes change is saved, as a state block.
        StateBlock* b = new StateBlock(fx.device);
        // Marks what any pass of the technique touches: its render states, and for each sampler
        // with a valid unit its texture and sampler states. The masks must be complete before
        // Capture, which goes by them.
        for (Pass* p : fx.current->passes) {
            for (const StateSetting& s : p->states) b->m_state->rsMask.set(s.state);
            for (Node* smp : p->BoundSamplers()) {
                if (smp->unit < 0 || smp->unit >= int(kSamplerCount)) continue;
                b->m_state->textureMask |= 1u << smp->unit;
                // Sampler states of all units share one flat mask, with kSamplerStateCount entries
                // per unit.
                for (uint32_t k = 1; k < kSamplerStateCount; ++k) b->m_state->sampMask.set(smp->unit * kSamplerStateCount + k);
            }
        }
        b->Capture();
        fx.saved = b;
    }
    return kOk;
}

// With states false only the textures are bound again, which is all that CommitChanges needs.
static void BindSamplers(EffectImpl& fx, Pass& p, bool states) {
    for (Node* s : p.BoundSamplers()) {
        if (s->unit < 0 || s->unit >= int(kSamplerCount)) continue;
        const uint32_t unit = uint32_t(s->unit);
        fx.device->SetTexture(unit, s->value->texture);
        if (!states) continue;
        // A setting may name the sampler by its full or its plain name. Settings are applied in
        // list order, so a later one for the same state wins.
        for (const SamplerSetting& st : fx.samplerStates)
            if (st.sampler == s->fullName || st.sampler == s->name)
                fx.device->SetSamplerState(unit, SamplerState(st.type), st.value);
        // Has to follow the loop above so that it overrides the file's filters. Samplers listed as
        // shared keep them.
        if (fx.ownAnisotropy && !fx.shared.count(s->name)) {
            fx.device->SetSamplerState(unit, SAMP_MINFILTER, TEXF_ANISOTROPIC);
            fx.device->SetSamplerState(unit, SAMP_MAXANISOTROPY, fx.ownAnisotropy);
        }
    }
}

void Effect::SetOwnSamplerAnisotropy(uint32_t level) { m_impl->ownAnisotropy = level; }

void Effect::SetSourceName(const char* name) { m_impl->sourceName = name ? name : ""; }

void Effect::LinkPasses() {
    if (!m_impl->current) return;
    // Asks only for tail 0 of each pass that lacks it; a draw needing another tail still links
    // that one then.
    for (Pass* p : m_impl->current->passes)
        if (!p->HasProgram(0)) p->ProgramFor(0);
}

Result Effect::BeginPass(uint32_t index) {
    EffectImpl& fx = *m_impl;
    if (!fx.begun || !fx.current || index >= fx.current->passes.size()) {
        Report("Graphics: BeginPass %u is not a pass of the current technique", index);
        return kInvalidCall;
    }
    Pass& p = *fx.current->passes[index];
    fx.activePass = &p;
    // Nothing is reset between passes: a state set by pass 0 stays for pass 1 unless that pass
    // sets it too, until End restores what was saved.
    for (const StateSetting& s : p.states) fx.device->SetRenderState(RenderState(s.state), s.value);
    // The device picks the program for each draw's tail and uploads what changed.
    fx.device->UsePass(p.shared_from_this());
    BindSamplers(fx, p, true);
    return kOk;
}

// Needed after SetTexture inside a pass, since textures are otherwise bound only by BeginPass.
// Sampler states stay as BeginPass set them.
Result Effect::CommitChanges() {
    EffectImpl& fx = *m_impl;
    if (!fx.activePass) return kInvalidCall;
    Pass& p = *fx.activePass;
    BindSamplers(fx, p, false);
    return kOk;
}

// Only forgets the active pass, so CommitChanges fails from here on. The device keeps its program
// and states until the next BeginPass or End.
Result Effect::EndPass() {
    if (!m_impl->activePass) return kInvalidCall;
    m_impl->activePass = nullptr;
    return kOk;
}

// Also ends a pass left open. A second End returns kInvalidCall and restores nothing.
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
        // The earlier pass is held weakly, as its effect may have been released since Begin. If it
        // is gone, or no pass was in use, the plain program is put back.
        if (std::shared_ptr<PassPrograms> pass = fx.savedPass.lock())
            fx.device->UsePass(pass);
        else
            fx.device->UseProgram(fx.savedProgram);
    }
    return kOk;
}

// ---- parameter blocks

Result Effect::BeginParameterBlock() {
    // Only one block can be recorded at a time; blocks do not nest.
    if (m_impl->recording) return kInvalidCall;
    m_impl->recording = new ParamBlock;
    return kOk;
}

Handle Effect::EndParameterBlock() {
    EffectImpl& fx = *m_impl;
    if (!fx.recording) return nullptr;
    // The effect owns the block from here on, so the handle is good until DeleteParameterBlock or
    // the end of the effect.
    fx.blocks.emplace_back(fx.recording);
    fx.recording = nullptr;
    return fx.ToHandle(fx.blocks.back().get());
}

Result Effect::ApplyParameterBlock(Handle block) {
    EffectImpl& fx = *m_impl;
    for (auto& b : fx.blocks) {
        // The handle is only compared, never followed, so a deleted or foreign one ends in
        // kInvalidCall.
        if (fx.ToHandle(b.get()) != block) continue;
        // Entries are replayed in the order they were recorded, so the last write to a leaf wins.
        // Float entries go through WriteFloats and are therefore recorded again if another block
        // is being recorded.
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
            // Erasing moves the later entries down, but handles stand for the blocks themselves
            // and not their places, so the other handles stay good.
            fx.blocks.erase(fx.blocks.begin() + long(i));
            return kOk;
        }
    return kInvalidCall;
}

}  // namespace pg
