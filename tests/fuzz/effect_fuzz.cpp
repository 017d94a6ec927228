// The effect parser (includes, conditionals, defines, technique and sampler
// blocks) on any text; every include names the input itself, so nesting and
// growth are tried too. The bytes a shader cache stores go the same way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/effect.h"

namespace {

class SelfInclude : public pg::IncludeHandler {
public:
    explicit SelfInclude(std::string text) : m_text(std::move(text)) {}
    bool Open(const char*, std::string* contents) override {
        *contents = m_text;
        return true;
    }

private:
    std::string m_text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SelfInclude include(text);
    const pg::Macro defines[] = {{"NUMLIGHTS", "2"}, {"SKINNING", ""}, {nullptr, nullptr}};
    std::vector<uint8_t> bytes;
    std::string errors;
    pg::CompileEffect(text.data(), text.size(), defines, &include, &bytes, &errors);
    return 0;
}
