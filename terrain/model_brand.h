// Model brands: the classes of the static and physical things a level places
// (buildings, fences, props), each loaded once per level from
// "classes/models/<alias>.xml". A brand builds one physics model per placed
// instance from its "PhysicsModel", with the brand's lights and flares riding
// on it. Their meshes are of the type "TerrainModel".
#pragma once

#include <cfloat>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/math/math.h"
#include "render/material.h"
#include "terrain/brand_attachments.h"

namespace pugi {
class xml_document;
}

namespace gravik {

class PHYSICS_MODEL;
class SCENE;

class TERRAIN_MODELS_BRAND {
public:
    explicit TERRAIN_MODELS_BRAND(SCENE* owner = nullptr);
    ~TERRAIN_MODELS_BRAND();
    TERRAIN_MODELS_BRAND(const TERRAIN_MODELS_BRAND&) = delete;
    TERRAIN_MODELS_BRAND& operator=(const TERRAIN_MODELS_BRAND&) = delete;

    // Loads the brand of the alias and appends it to the list; its box is
    // the one given (as the level file stores it) or, without one, that of
    // its mesh. Null after a logged reason.
    static TERRAIN_MODELS_BRAND* LoadTo(std::vector<std::unique_ptr<TERRAIN_MODELS_BRAND>>& list, SCENE* scene,
                                        const char* alias, const float* aabb = nullptr);
    // One placed instance at the world matrix, with its attachments; null
    // when the model cannot be built (nothing is left behind).
    PHYSICS_MODEL* CreateModel(const pm::Matrix& world);
    // Removes the instance's attachments and deletes the model.
    void DestroyModel(PHYSICS_MODEL* model);

    SCENE* scene = nullptr;
    std::string alias;
    uint8_t clipCamera = 1;  // the drive camera's rays stop at the instances
    BRAND_ATTACHMENTS attachments;
    std::map<PHYSICS_MODEL*, uint16_t> instanceRows;
    std::unique_ptr<pugi::xml_document> document;  // instances are built from its "PhysicsModel"
    float aabbLocal[6] = {FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};  // min xyz, max xyz
};

// The material of "TerrainModel" meshes: a model material whose shaders are
// told to darken it by the light maps' occlusion. Clones as a plain model material.
class TERRAIN_MODEL_MATERIAL : public MODEL_MATERIAL {
public:
    TERRAIN_MODEL_MATERIAL() = default;
    ~TERRAIN_MODEL_MATERIAL() override;
    void AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) override;
};

}  // namespace gravik
