// Everything to be drawn from one point of view in one frame: draw records
// with their draw calls, instancing batches and matrices, three pass lists,
// and the lights the records may see. Sorted once, drawn one pass and one
// range of layers at a time, cleared after the frame (storage is kept).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/object.h"
#include "platform/math/math.h"
#include "render/effect_key.h"

namespace pg {
class Device;
class VertexDeclaration;
class IndexBuffer;
class VertexBuffer;
class StateBlock;
}  // namespace pg

namespace gravik {

class EFFECT_VARIANT;
class BASE_MATERIAL;
class CAMERA;
class SCENE;
class LIGHT;
class OCCLUSION_QUERY;

enum RENDER_PASS : uint8_t { RENDER_PASS_ZFILL = 1, RENDER_PASS_OPAQUE = 2, RENDER_PASS_TRANSPARENT = 4 };

struct DRAW_CALL {
    uint32_t streamOffset;
    uint32_t baseVertexIndex;
    uint32_t minVertexIndex;
    uint32_t numVertices;
    uint32_t startIndex;
    uint32_t primitiveCount;
};

struct INSTANCE_BATCH {
    uint32_t stride;
    uint32_t offset;
    uint32_t instanceCount;
};

struct RENDER_ITEM {
    EFFECT_VARIANT* effect;  // none: not drawn
    const char* technique;   // none: the pass default
    BASE_MATERIAL* material;
    pg::VertexDeclaration* vertexDeclaration;
    pg::IndexBuffer* indexBuffer;
    pg::VertexBuffer* vertexBuffer;
    uint32_t stride;
    uint16_t firstDrawCall;
    uint16_t drawCallCount;
    pg::VertexBuffer* instanceBuffer;
    uint16_t firstInstanceBatch;
    uint16_t instanceBatchCount;
    uint16_t firstMatrix;
    uint8_t matrixCount;
    uint32_t vertexMode;  // VERTEX_MODE
    uint16_t lightMask;   // bit i: m_Lights[i]; 0xFFFF every light
    int8_t layer;
    uint8_t stencilRef;
    uint32_t userData;
    // Set when a draw call, batch or matrix did not fit the record's fields:
    // the record is then never drawn.
    bool refused;
};

struct OVERDRAW_RECORD {
    bool complete = true;
    float ratio = 0.0f;
    std::vector<uint32_t> queries;
};

class RENDER_QUEUE : public VIDEOMEMORY_OBJECT {
public:
    static constexpr uint32_t kQueryCount = 32;
    // The light count of an effect key has four bits.
    static constexpr uint32_t kMaxLights = 15;

    // A null device: the application's device.
    RENDER_QUEUE(pg::Device* device, bool measureOverdraw);
    ~RENDER_QUEUE() override;
    RENDER_QUEUE(const RENDER_QUEUE&) = delete;
    RENDER_QUEUE& operator=(const RENDER_QUEUE&) = delete;

    pg::Device* GetDevice() const { return m_Device; }
    int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) override;
    void OnLostDevice() override;

    // Valid until the next AddItem (the storage may move).
    RENDER_ITEM* AddItem(uint8_t passMask, uint32_t userData, uint8_t stencilRef);
    // The operations below refuse (log, mark the record refused, false or
    // null) what does not fit the record's 16-bit and 8-bit fields.
    bool SetItemGeometry(RENDER_ITEM* item, pg::VertexDeclaration* declaration, pg::IndexBuffer* indexBuffer,
                         pg::VertexBuffer* vertexBuffer, uint32_t stride, uint32_t minVertexIndex, uint32_t vertexCount,
                         uint32_t startIndex, uint32_t primitiveCount);
    bool AddDrawCall(RENDER_ITEM* item, uint32_t minVertexIndex, uint32_t vertexCount, uint32_t startIndex,
                     uint32_t primitiveCount);
    bool AddInstanceBatch(RENDER_ITEM* item, uint32_t stride, uint32_t instanceCount, uint32_t offset);
    bool SetItemWorldMatrix(RENDER_ITEM* item, const pm::Matrix& matrix);
    // count consecutive matrices for the caller to fill, valid until the next matrix operation.
    pm::Matrix* AllocateBoneMatrices(RENDER_ITEM* item, uint32_t count);

    // Lights the item sees: all of the list for 0xFFFF, else the mask's bits
    // inside the list; at most kMaxLights either way.
    uint32_t CountItemLights(const RENDER_ITEM* item) const;
    static EFFECT_KEY ComputeEffectKey(uint16_t materialFlags, const RENDER_QUEUE* queue, const RENDER_ITEM* item,
                                       uint8_t levelOfDetail);
    void SetItemMaterial(RENDER_ITEM* item, BASE_MATERIAL* material, uint32_t levelOfDetail);
    // Behind the intro: the item once more, in the passes of the mask, with
    // its material's variant for another level of detail.
    void AddLevelOfDetailCopy(const RENDER_ITEM& source, uint8_t passMask, uint32_t levelOfDetail);
    void SetScene(SCENE* scene);

    void Sort();
    void Render(uint32_t pass, CAMERA* camera, uint32_t anisotropy, int8_t minLayer, int8_t maxLayer);
    void Clear();

    // The sort order: layer, effect, technique, vertex buffer, instance
    // buffer, vertex declaration (a strict weak ordering).
    static bool ItemLess(const RENDER_ITEM& a, const RENDER_ITEM& b);

    std::vector<DRAW_CALL> m_DrawCalls;
    std::vector<INSTANCE_BATCH> m_InstanceBatches;
    std::vector<RENDER_ITEM> m_Items;
    uint32_t m_ItemCount = 0;
    std::vector<uint32_t> m_ZFillList, m_OpaqueList, m_TransparentList;
    std::vector<pm::Matrix> m_Matrices;
    uint32_t m_MatrixCount = 0;
    SCENE* m_Scene = nullptr;
    uint16_t m_LightModes[2] = {0, 0};
    std::vector<LIGHT*> m_Lights;
    pg::StateBlock* m_StateBlock = nullptr;
    bool m_MeasureOverdraw;
    // Behind the intro: the producers add every variant they can draw, seen
    // or not, so that the driver builds each before play.
    bool m_WarmUp = false;
    // Behind the intro the overdraw measurement's query is on exactly when
    // this is set: in play it comes and goes with the queries' results, and
    // the rasteriser draws differently under one.
    bool m_WarmUpMeasured = false;
    std::unique_ptr<OCCLUSION_QUERY> m_WarmUpQuery;
    std::unique_ptr<std::unique_ptr<OCCLUSION_QUERY>[]> m_OverdrawQueries;
    std::vector<uint32_t> m_FreeQueries;
    OVERDRAW_RECORD m_TransparentOverdraw, m_OpaqueOverdraw;

private:
    void Refuse(RENDER_ITEM* item, const char* what);
    void WriteLights(EFFECT_VARIANT* variant, uint16_t mask);
    void CompleteMeasurement(OVERDRAW_RECORD& record);
    pg::Device* m_Device;
};

}  // namespace gravik
