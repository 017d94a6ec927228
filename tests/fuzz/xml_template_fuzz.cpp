// The XML loader with templates on any bytes: the input is the document and
// also the template libraries "a" and "b" it may include.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <pugixml.hpp>

#include "engine/xml_file.h"
#include "tests/fuzz/fuzz_vfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmfuzz::StoreFile("doc.xml", data, size);
    qmfuzz::StoreFile("templates/a.xml", data, size);
    qmfuzz::StoreFile("templates/b.xml", data, size);
    std::unique_ptr<pugi::xml_document> doc(gravik::LoadXmlWithTemplates("doc.xml", false));
    gravik::ReleaseXmlTemplates();
    return 0;
}
