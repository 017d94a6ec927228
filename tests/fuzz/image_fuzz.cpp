// The DDS, PNG and TGA readers on any bytes; small images also go through
// the mip chain and the DDS writer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gfx/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pg::Image image;
    if (pg::Failed(pg::ReadImage(data, size, &image))) return 0;
    if (uint64_t(image.width) * image.height * image.depth <= 1u << 16) {
        std::vector<uint8_t> dds;
        pg::WriteDds(image, &dds);
        pg::GenerateMipChain(&image, 0);
    }
    return 0;
}
