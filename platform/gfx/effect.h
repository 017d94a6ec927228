// Effects: our GLSL files with techniques, passes and pass states (syntax in
// shaders/README.md), compiled per define list, with parameters found by
// name (struct.member, array[i].member) and shared through a pool.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/gfx/device.h"

namespace pg {

struct Macro {
    const char* name;
    const char* definition;
};

// Serves #include "name" while an effect is compiled.
class IncludeHandler {
public:
    virtual ~IncludeHandler() = default;
    // False when the file cannot be opened.
    virtual bool Open(const char* name, std::string* contents) = 0;
};

struct EffectHandleTag;
using Handle = const EffectHandleTag*;

// Begin flags: save nothing, or save the render and sampler states the
// passes change but leave the program alone.
enum EffectFlags : uint32_t { FX_DONOTSAVESTATE = 1, FX_DONOTSAVESHADERSTATE = 2 };

enum ParamClass : uint32_t {
    PC_SCALAR = 0, PC_VECTOR = 1, PC_MATRIX_ROWS = 2, PC_MATRIX_COLUMNS = 3, PC_OBJECT = 4, PC_STRUCT = 5
};
enum ParamType : uint32_t {
    PARAM_VOID = 0, PARAM_BOOL = 1, PARAM_INT = 2, PARAM_FLOAT = 3, PARAM_TEXTURE = 5, PARAM_SAMPLER2D = 12,
    PARAM_SAMPLER3D = 13, PARAM_SAMPLERCUBE = 14,
};

struct ParamDesc {
    std::string name;
    ParamClass paramClass = PC_SCALAR;
    ParamType type = PARAM_VOID;
    uint32_t rows = 0, columns = 0, elements = 0, structMembers = 0, bytes = 0;
};

struct EffectValue;

// Holds the values of shared parameters for every effect made with it.
class EffectPool {
public:
    uint32_t AddRef() { return ++m_refs; }
    uint32_t Release();
    // Layer-internal: the value of a shared leaf by its full name.
    std::shared_ptr<EffectValue> Value(const std::string& name, size_t floats);

private:
    struct Impl;
    friend Result CreateEffectPool(EffectPool** pool);
    EffectPool();
    ~EffectPool();
    uint32_t m_refs = 1;
    Impl* m_impl;
};

Result CreateEffectPool(EffectPool** pool);

class Effect;

// Compiles an effect from source for a define list (terminated by a null
// name); errors receives the compiler's lines on failure.
Result CreateEffect(Device* device, const char* source, size_t size, const Macro* defines,
                    IncludeHandler* include, EffectPool* pool, Effect** effect, std::string* errors);
// Preprocesses an effect for a define list (includes inlined, blocks
// checked) into the bytes CreateEffectFromCompiled builds it from.
Result CompileEffect(const char* source, size_t size, const Macro* defines, IncludeHandler* include,
                     std::vector<uint8_t>* bytes, std::string* errors);
// The same for a file that the include handler opens, as the helper
// library's compilers read their file.
Result CompileEffectFromFile(const char* path, const Macro* defines, IncludeHandler* include,
                             std::vector<uint8_t>* bytes, std::string* errors);
// The identifiers of an effect file's text, its includes inlined and its
// comments left out: a define it does not name cannot change what it builds.
Result ReadEffectNames(const char* path, IncludeHandler* include, std::set<std::string>* names);
// Programs the effects have linked (or loaded linked) in this process.
uint32_t ProgramLinkCount();
// Of those, the ones linked outside a warm-up slice (Device::DemandSetupCount).
uint32_t DemandLinkCount();
// Rebuilds an effect from compiled bytes (no include handler needed).
Result CreateEffectFromCompiled(Device* device, const void* bytes, size_t size, EffectPool* pool, Effect** effect,
                                std::string* errors);

struct EffectImpl;

class Effect {
public:
    uint32_t AddRef() { return ++m_refs; }
    uint32_t Release();

    // What CreateEffectFromCompiled rebuilds this effect from.
    const std::vector<uint8_t>& GetCompiledBytes() const;
    // The same with the linked programs, so that this driver can load them
    // instead of compiling; false when the driver hands out none.
    bool GetCompiledBytesWithPrograms(std::vector<uint8_t>* bytes) const;

    Handle GetParameterByName(Handle parent, const char* name) const;
    Handle GetParameter(Handle parent, uint32_t index) const;
    Handle GetParameterElement(Handle parent, uint32_t index) const;
    Result GetParameterDesc(Handle parameter, ParamDesc* desc) const;
    uint32_t GetParameterCount() const;

    uint32_t GetTechniqueCount() const;
    Handle GetTechnique(uint32_t index) const;
    Handle GetTechniqueByName(const char* name) const;
    Handle GetPass(Handle technique, uint32_t index) const;
    Handle GetPassByName(Handle technique, const char* name) const;
    Result SetTechnique(Handle technique);
    // Every technique that linked is valid; null after the last one.
    Handle FindNextValidTechnique(Handle after) const;
    Result ValidateTechnique(Handle technique) const;
    Handle GetCurrentTechnique() const;

    Result SetValue(Handle parameter, const void* data, uint32_t bytes);
    Result GetValue(Handle parameter, void* data, uint32_t bytes) const;
    Result SetBool(Handle parameter, bool value);
    Result SetInt(Handle parameter, int32_t value);
    Result SetIntArray(Handle parameter, const int32_t* values, uint32_t count);
    Result SetFloat(Handle parameter, float value);
    Result SetFloatArray(Handle parameter, const float* values, uint32_t count);
    Result SetVector(Handle parameter, const pm::Vec4& value);
    Result SetVectorArray(Handle parameter, const pm::Vec4* values, uint32_t count);
    Result SetMatrix(Handle parameter, const pm::Matrix& value);
    Result SetMatrixArray(Handle parameter, const pm::Matrix* values, uint32_t count);
    Result SetTexture(Handle parameter, BaseTexture* texture);
    Result GetBool(Handle parameter, bool* value) const;
    Result GetInt(Handle parameter, int32_t* value) const;
    Result GetFloat(Handle parameter, float* value) const;
    Result GetFloatArray(Handle parameter, float* values, uint32_t count) const;
    Result GetVector(Handle parameter, pm::Vec4* value) const;
    Result GetMatrix(Handle parameter, pm::Matrix* value) const;
    Result GetTexture(Handle parameter, BaseTexture** texture) const;

    // Begin saves the states the technique's passes change (unless
    // FX_DONOTSAVESTATE) and End restores them.
    Result Begin(uint32_t* passes, uint32_t flags);
    // Samplers of this effect's own textures (not the pool's shared ones)
    // take an anisotropic filter of this level over the file's filters from
    // the next BeginPass on; 0 leaves the file's filters.
    void SetOwnSamplerAnisotropy(uint32_t level);
    // The file the effect came from, named where a pass fails to link.
    void SetSourceName(const char* name);
    // Links every pass of the current technique now, as its first BeginPass
    // would: for an effect drawn where no warm-up builds ahead.
    void LinkPasses();
    Result BeginPass(uint32_t pass);
    Result CommitChanges();
    Result EndPass();
    Result End();

    Result BeginParameterBlock();
    Handle EndParameterBlock();
    Result ApplyParameterBlock(Handle block);
    Result DeleteParameterBlock(Handle block);

    EffectPool* GetPool() const;
    Device* GetDevice() const;
    Result OnLostDevice() { return kOk; }
    Result OnResetDevice() { return kOk; }

    explicit Effect(EffectImpl* impl) : m_impl(impl) {}
    ~Effect();

private:
    uint32_t m_refs = 1;
    EffectImpl* m_impl;
};

}  // namespace pg
