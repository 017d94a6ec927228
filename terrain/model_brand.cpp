/*
 * Turns a brand's XML into physics models: the file is parsed once, and the document is kept so
 * that each placed instance is built from the same node. LoadTo does its checks before it makes
 * the brand, so a refusal leaves the list as it was, and it writes the mesh name into the document
 * for CreateModel to hand on. A model's attachment row is kept in instanceRows, so a model must be
 * destroyed through the brand that created it.
 */
#include "terrain/model_brand.h"

#include <pugixml.hpp>
#include <strings.h>

#include <cstring>
#include <string>

#include "engine/log.h"
#include "engine/mesh_type_processor.h"
#include "engine/mesh_utils.h"
#include "engine/resources.h"
#include "engine/xml.h"
#include "engine/xml_file.h"
#include "physics/physics_world.h"
#include "physics/physics_model.h"
#include "terrain/plant_actors.h"

namespace gravik {

namespace {

constexpr const char* kMeshType = "TerrainModel";

class TerrainModel_XMESH_PROCESSOR : public XMESH_TYPE_PROCESSOR {
public:
    const char* GetTypeName() override { return kMeshType; }
    MODEL_MATERIAL* CreateMaterial() override { return new TERRAIN_MODEL_MATERIAL(); }
    const pm::VertexElement* GetStaticVertexDeclaration() override { return nullptr; }
    const pm::VertexElement* GetSkinnedVertexDeclaration() override { return nullptr; }
};

TerrainModel_XMESH_PROCESSOR g_TerrainModelProcessor;

// The mass test is exact: a mass of 0 is fixed, while a mass of 0.01 takes its filter from the
// node and the parent body.
void SetBodyFilter(const pugi::xml_node& node, pk::RigidBodyInfo* info, pm::Vec3*, pk::RigidBody* parent, void*) {
    // Fixed bodies are the level's scenery: plain actors whatever they say.
    info->collisionFilterInfo = info->mass == 0 ? uint32_t(LAYER_ACTOR) : LoadActorCFI(node, parent);
}

// The cast is unchecked, so m_UserContext must be a TERRAIN_MODELS_BRAND. The flag is read as a
// body is made: changing clipCamera later does not touch models already built.
void MarkCameraClip(const pugi::xml_node&, pk::RigidBody* body, pk::RigidBody*, void* brand) {
    if (static_cast<TERRAIN_MODELS_BRAND*>(brand)->clipCamera == 1) body->AddProperty(PROPERTY_CAMERA_CLIP, 0);
}

XMESH* LodMesh(const pugi::xml_node& physicsModel, const char* path) {
    const char* name = XmlReadString(physicsModel, path, nullptr, false);
    RESOURCES* resources = RESOURCES::GetInstance();
    return name && resources ? resources->GetMesh(name, kMeshType, false) : nullptr;
}

}  // namespace

TERRAIN_MODELS_BRAND::TERRAIN_MODELS_BRAND(SCENE* owner) : scene(owner) {}

// Defined here, where pugi::xml_document is complete: the header only declares it, and unique_ptr
// needs the full type to delete it.
TERRAIN_MODELS_BRAND::~TERRAIN_MODELS_BRAND() = default;

TERRAIN_MODELS_BRAND* TERRAIN_MODELS_BRAND::LoadTo(std::vector<std::unique_ptr<TERRAIN_MODELS_BRAND>>& list,
                                                   SCENE* scene, const char* alias, const float* aabb) {
    if (!alias || !*alias) {
        Log("Terrain| Incorrect Model Type alias (%s)", "gravik::TERRAIN_MODELS_BRAND::LoadTo,83");
        return nullptr;
    }
    const std::string path = std::string("classes/models/") + alias + ".xml";
    std::unique_ptr<pugi::xml_document> document(LoadXmlWithTemplates(path.c_str(), true));
    if (!document) return nullptr;
    pugi::xml_node root = document->child("ModelBrand");
    if (!root) {
        Log("Terrain| Cant open XML %s : Cant locate root XML node %s", path.c_str(), "ModelBrand");
        return nullptr;
    }
    // The comparison minds letter case. FindModelBrand stops at the first match, so a second brand
    // of the same alias could not be found by name.
    for (const auto& brand : list)
        if (brand->alias == alias) {
            Log("Terrain| Duplicated Model Type alias %s (%s)", alias, "gravik::TERRAIN_MODELS_BRAND::LoadTo,91");
            return nullptr;
        }
    pugi::xml_node physicsModel = root.child("PhysicsModel");
    if (!physicsModel) {
        Log("Terrain| Cant load Model Brand : missing %s node (%s)", "PhysicsModel",
            "gravik::TERRAIN_MODELS_BRAND::LoadTo,99");
        return nullptr;
    }
    // For the alias fence this is fence.xml. It goes into the document without a folder, because
    // CreateModel gives the folder to the loader separately; the direct mesh lookup below has to
    // add it.
    const std::string meshName = std::string(alias) + ".xml";
    float box[6];
    if (aabb) {
        std::memcpy(box, aabb, sizeof(box));
    } else {
        RESOURCES* resources = RESOURCES::GetInstance();
        const std::string meshPath = "models/" + meshName;
        XMESH* mesh = resources ? resources->GetMesh(meshPath.c_str(), kMeshType, false) : nullptr;
        if (!mesh) return nullptr;
        const AABB bounds = ComputeHierarchyAABB(mesh, pm::MatrixIdentity());
        const float fromMesh[6] = {bounds.m_Min.x, bounds.m_Min.y, bounds.m_Min.z,
                                   bounds.m_Max.x, bounds.m_Max.y, bounds.m_Max.z};
        std::memcpy(box, fromMesh, sizeof(box));
    }

    auto brand = std::make_unique<TERRAIN_MODELS_BRAND>(scene);
    std::memcpy(brand->aabbLocal, box, sizeof(box));
    brand->alias = alias;
    LoadAttachmentDescs(root, brand->attachments, alias);
    const char* clip = XmlReadString(root, "ClipCamera", nullptr, false);
    // Only the word false, in any letter case, turns the flag off; a missing value, 0 or no leaves
    // it at 1.
    brand->clipCamera = clip && strcasecmp(clip, "false") == 0 ? 0 : 1;
    pugi::xml_node model = physicsModel.child("Model");
    // Node and attribute are made when missing, since set_value on an empty pugixml handle changes
    // nothing. A Mesh already in the file is overwritten: the alias decides the mesh.
    if (!model) model = physicsModel.append_child("Model");
    if (!model.attribute("Mesh")) model.append_attribute("Mesh");
    model.attribute("Mesh").set_value(meshName.c_str());
    brand->document = std::move(document);
    // The list holds pointers, so its growth moves no brand: the returned address, which models
    // keep in m_Brand, holds until the brand leaves the list.
    list.push_back(std::move(brand));
    return list.back().get();
}

PHYSICS_MODEL* TERRAIN_MODELS_BRAND::CreateModel(const pm::Matrix& world) {
    if (!document) return nullptr;
    const pugi::xml_node physicsModel = document->child("ModelBrand").child("PhysicsModel");
    PHYSICS_MODEL_CALLBACKS hooks;
    hooks.m_BodyInfoCallback = &SetBodyFilter;
    hooks.m_BodyCreatedCallback = &MarkCameraClip;
    hooks.m_UserContext = this;
    hooks.m_MeshFolder = "models/";
    PHYSICS_WORLD* physicsWorld = PHYSICS_WORLD::GetInstance();
    pk::World* physics = physicsWorld ? physicsWorld->GetWorld() : nullptr;
    const std::string file = "classes/models/" + alias + ".xml";
    XML_CLASS_FILE classFile(file.c_str());
    PHYSICS_MODEL* model =
        LoadPhysicsModel(physics, alias.c_str(), physicsModel, world, kMeshType, &hooks, nullptr, nullptr);
    if (!model) return nullptr;
    model->m_Brand = this;
    const uint16_t row = attachments.AddInstance(world, nullptr, model);
    if (row != NO_ATTACHMENT_ROW) instanceRows[model] = row;
    model->SetFarLodMesh(LodMesh(physicsModel, "ModelVeryFar/Mesh"));
    model->SetMidLodMesh(LodMesh(physicsModel, "ModelFar/Mesh"));
    return model;
}

void TERRAIN_MODELS_BRAND::DestroyModel(PHYSICS_MODEL* model) {
    if (!model) return;
    // The row is given back while the model still exists. Its map entry must go too: a later model
    // could get the same address and would then be taken for this one.
    auto it = instanceRows.find(model);
    if (it != instanceRows.end()) {
        attachments.RemoveInstance(it->second, nullptr, model);
        instanceRows.erase(it);
    }
    delete model;
}

TERRAIN_MODEL_MATERIAL::~TERRAIN_MODEL_MATERIAL() = default;

void TERRAIN_MODEL_MATERIAL::AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) {
    MODEL_MATERIAL::AddShaderDefines(flags, defines);
    defines.emplace_back("USE_LIGHTMAP_OCCLUSION", "");
}

}  // namespace gravik
