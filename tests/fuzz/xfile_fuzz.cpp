// The ".x" reader on any bytes, with the mesh cache's user-data templates;
// what it reads is written back in both forms and read again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/mesh_user_data.h"
#include "platform/gfx/xfile/xfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const pxf::TemplateSet& templates = gravik::GetMeshUserDataTemplates();
    pxf::Hierarchy h;
    std::string error;
    if (!pxf::ReadHierarchy(data, size, h, error, &templates)) return 0;
    for (pxf::Format format : {pxf::Format::Text, pxf::Format::Binary}) {
        pxf::WriteOptions options;
        options.format = format;
        options.compressed = format == pxf::Format::Binary;
        options.templates = &templates;
        std::vector<uint8_t> bytes;
        if (!pxf::WriteHierarchy(h, options, bytes, error)) continue;
        pxf::Hierarchy again;
        pxf::ReadHierarchy(bytes.data(), bytes.size(), again, error, &templates);
    }
    return 0;
}
