// The virtual file system for level-file tests: "data/" mounted for reading,
// "out/" the folder levels are saved into; levels saved and loaded as bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "terrain/partition.h"
#include "terrain/qmg_file.h"
#include "tests/support/temp_vfs.h"

namespace qmtest {

using Lines = std::vector<std::string>;

class LevelFileTest : public TempVfsTest {
protected:
    void SetUp() override;

    // Saves "levels/<name>.qmg" into "out/" and gives its bytes ("" on failure).
    std::string Save(gravik::QMG_FILE& qmg, gravik::TERRAIN_PARTITION& partition, const std::string& name = "t");
    // Stores bytes as "data/levels/<name>.qmg" and loads them; lines logged go to lines.
    bool Load(const std::string& bytes, gravik::QMG_FILE& qmg, gravik::TERRAIN_PARTITION& partition,
              Lines* lines = nullptr, const std::string& name = "t");
};

// Little-endian fields appended to a byte string, for files made by hand.
struct Bytes {
    std::string s;
    template <class T>
    Bytes& Put(const T& v) {
        s.append(reinterpret_cast<const char*>(&v), sizeof(T));
        return *this;
    }
    Bytes& Str(const std::string& text) {
        Put(uint16_t(text.size() + 1));
        s.append(text.c_str(), text.size() + 1);
        return *this;
    }
};

template <class T>
void Patch(std::string& bytes, size_t offset, const T& value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

}  // namespace qmtest
