// Grass: tufts of a few blades drawn by instancing over the near blocks,
// four bytes a tuft (its place in the block, a removed mark, its height over
// the block's corner surface). Tufts thin out with distance per sub-block,
// bend away from trucks driving through them, and go for good where a wheel
// digs a rut.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/geometry.h"
#include "render/material.h"

namespace pg {
class Device;
}

namespace gravik {

class QMG_FILE;
class RENDER_QUEUE;
class TERRAIN_BLOCK;
struct GRASS_CHUNK;
struct TERRAIN_GRASS_BRAND;

// Byte 2 of a tuft at or above this: removed (the shader hides it).
constexpr uint8_t GRASS_REMOVED = 240;

class GRASS_MATERIAL : public MODEL_MATERIAL {
public:
    GRASS_MATERIAL() : MODEL_MATERIAL("Quagmor/Plants") {}
    bool Read(const pugi::xml_node& node) override;
    MODEL_MATERIAL* Clone() override;
    // The block's place, corner heights and deflectors; the user value is the block's key.
    void SetDrawParameters(EFFECT_VARIANT* variant, CAMERA* camera, uint32_t userValue) override;
    void AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) override;
    // Forgets the last block drawn: the next item sets everything.
    static void ClearDrawCache();

    bool m_NoMaskSSAO = false;
};

// Up to two trucks bend the grass of a block.
struct GRASS_DEFLECTOR_BLOCK {
    uint32_t key = 0;
    uint32_t count = 0;
    float centres[2][2] = {};
    float datas[2][6] = {};
    float heights[2][4] = {};
};

// "classes/grass/<alias>.xml" and the mesh "grass/<alias>.xml"; false
// (logged) leaves the brand undrawn.
bool LoadGrassBrand(TERRAIN_GRASS_BRAND& brand, QMG_FILE& level, pg::Device* device);

// Every how many tufts a sub-block draws at its detail byte: 0 for none.
uint32_t GrassStride(uint8_t detailByte, int density);
// The sub-block (0..3) of a coordinate; points outside the block count for the edge sub-block.
int GrassSubBlock(float p, float blockMin, float cellSize);

// Once a frame, removal first: the tufts under new ruts go, and the trucks'
// deflectors are listed for the blocks they stand over.
void ProcessRemoveGrass(QMG_FILE& level);
void ProcessGrassDeflectors(QMG_FILE& level);
const std::vector<GRASS_DEFLECTOR_BLOCK>& GetGrassDeflectors();

// The chunk's tufts for a block in state 4 or 5; with a view, only those of
// the sub-blocks that reach into it (behind the intro, all of them).
void DrawGrassChunk(const GRASS_CHUNK& chunk, QMG_FILE& level, RENDER_QUEUE* queue, TERRAIN_BLOCK& block,
                    const FRUSTUM* view = nullptr);

}  // namespace gravik
