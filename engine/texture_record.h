// The texture record of binary files: a 32-bit byte count, then the texture
// as a DDS image.
#pragma once

namespace vfs {
struct File;
}
namespace pg {
class BaseTexture;
class Device;
class Texture;
}

namespace gravik {

bool SaveTexture(vfs::File* file, pg::BaseTexture* texture);
// The texture is made on the given device; null after logging.
pg::Texture* ReadTexture(vfs::File* file, pg::Device* device);

}  // namespace gravik
