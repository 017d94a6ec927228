/*
 * Draws the sky mesh as one indexed triangle list, with the "Sky" effect variant picked by the
 * scene's light mode. The constructor asks the resources for the mesh once; Render fetches the
 * effect on each call, gives it the two colours and the world matrix, then draws inside a single
 * pass. A missing resource system, device, mesh or effect makes Render return without drawing.
 */
#include "render/sky.h"

#include "engine/gravik.h"
#include "engine/mesh_container.h"
#include "engine/resources.h"
#include "engine/xmesh.h"
#include "platform/gfx/device.h"
#include "platform/gfx/mesh/mesh.h"
#include "render/effect_variant.h"
#include "render/scene.h"

namespace gravik {

SKY::SKY(pg::Device* device) : m_Device(device) {
    if (RESOURCES* r = RESOURCES::GetInstance()) m_Mesh = r->GetMesh((std::string("env/") + "sky.x").c_str(), nullptr, false);
}

SKY::~SKY() = default;

// The light mode is placed from bit 21 up, so mode 1 gives 0x200000; without a scene the key is 0.
uint32_t SKY::GetEffectKey(const SCENE* scene) { return (scene ? scene->GetLightMode(0) : 0) << 21; }

pm::Matrix SKY::GetWorldMatrix() const {
    pm::Matrix world = pm::MatrixScaling(m_Radius, m_Radius, m_Radius);
    // The fourth row is the translation, written after the scaling so that the centre itself is
    // not scaled. At the default radius of 1024 the dome sinks by 153.6.
    world._41 = m_Center.x;
    world._42 = m_Center.y - m_Radius * 0.15f;
    world._43 = m_Center.z;
    return world;
}

void SKY::Render(SCENE* scene) {
    RESOURCES* r = RESOURCES::GetInstance();
    pg::Device* device = m_Device ? m_Device : GetDevice();
    if (!r || !device || !m_Mesh || m_Mesh->m_MeshContainers.empty()) return;
    const uint32_t key = GetEffectKey(scene);
    EFFECT_VARIANT* fx = r->GetEffect(nullptr, "Sky", &key);
    if (!fx) return;
    MESH_CONTAINER* c = m_Mesh->m_MeshContainers[0];
    if (!c || !c->m_pMesh || c->m_AttributeTable.empty()) return;
    EFFECT_VARIANT::SetFloatArray(fx, EPI_g_vSkyColor, &m_SkyColor.x, 3);
    EFFECT_VARIANT::SetFloatArray(fx, EPI_g_vHorizonColor, &m_HorizonColor.x, 3);
    const pm::Matrix world = GetWorldMatrix();
    EFFECT_VARIANT::SetFloatArray(fx, EPI_g_mWorld, &world._11, 16);
    if (pg::Failed(EFFECT_VARIANT::BeginPass(fx, "Color", 0))) return;
    pmesh::Mesh* mesh = c->m_pMesh.get();
    device->SetVertexDeclaration(mesh->GetVertexDeclaration(device));
    device->SetIndices(mesh->GetIndexBuffer(device));
    device->SetStreamSource(0, mesh->GetVertexBuffer(device), 0, mesh->GetNumBytesPerVertex());
    const pmesh::AttributeRange& range = c->m_AttributeTable[0];
    // Ranges count faces but the draw wants a first index: faceStart 10 begins at index 30.
    device->DrawIndexedPrimitive(pg::PT_TRIANGLELIST, 0, range.vertexStart, range.vertexCount, range.faceStart * 3,
                                 range.faceCount);
    EFFECT_VARIANT::EndPass(fx);
}

}  // namespace gravik
