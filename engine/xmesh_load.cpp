// Loading a mesh by name: ".x" files and "GravikXMesh" descriptors with their
// mesh type and material table.
#include <pugixml.hpp>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/log.h"
#include "engine/mesh_type_processor.h"
#include "engine/xmesh.h"
#include "engine/xml.h"
#include "engine/xml_file.h"
#include "render/material.h"

namespace gravik {

// Each filled slot holds its own reference, so a material shared by three slots is released three
// times here.
MESH_CONTAINER::~MESH_CONTAINER() {
    for (MODEL_MATERIAL* m : m_pMaterials)
        if (m) m->Release();
    // Long container chains are unlinked one by one.
    std::unique_ptr<MESH_CONTAINER> next = std::move(m_pNextMeshContainer);
    while (next) next = std::move(next->m_pNextMeshContainer);
}

namespace {

// One item of a "Mesh" list: "<frame> [slot]", "*" naming the root frame.
bool ParseMaterialItem(const std::string& item, std::string& frame, uint32_t& slot) {
    // "wheel 2" gives frame "wheel" and slot 2, "wheel" alone gives slot 0, and "* 1" gives an
    // empty name and slot 1. A blank item fails. Since blanks end the name, a frame name
    // containing one can't be written in a list.
    size_t i = item.find_first_not_of(" \t");
    if (i == std::string::npos) return false;
    size_t end = item.find_first_of(" \t", i);
    frame = item.substr(i, end == std::string::npos ? std::string::npos : end - i);
    if (frame == "*") frame.clear();
    slot = 0;
    if (end == std::string::npos) return true;
    size_t n = item.find_first_not_of(" \t", end);
    if (n == std::string::npos) return true;
    const char* s = item.c_str() + n;
    // strtoul would accept a sign and turn "-1" into a huge number, so the first character must be
    // a digit.
    if (*s < '0' || *s > '9') return false;
    char* stop = nullptr;
    unsigned long v = std::strtoul(s, &stop, 10);
    // This also catches numbers too large for strtoul, which then returns the largest unsigned
    // long.
    if (v > 0xFFFF) return false;
    while (*stop == ' ' || *stop == '\t') ++stop;
    // Text after the number, as in "2x", makes the item invalid.
    if (*stop) return false;
    slot = uint32_t(v);
    return true;
}

MODEL_MATERIAL* NewMaterial(XMESH_TYPE_PROCESSOR* processor) {
    // The caller owns the returned reference and must release it. The callers also handle null
    // from a processor.
    return processor ? processor->CreateMaterial() : new MODEL_MATERIAL();
}

void FillEmptySlots(MESH_FRAME* frame, MODEL_MATERIAL*& defaultMaterial, XMESH_TYPE_PROCESSOR* processor) {
    for (MESH_FRAME* f = frame; f; f = f->m_pFrameSibling.get()) {
        for (MESH_CONTAINER* c = f->m_pMeshContainer.get(); c; c = c->m_pNextMeshContainer.get()) {
            if (c->IsCollision()) continue;
            for (MODEL_MATERIAL*& slot : c->m_pMaterials) {
                if (slot) continue;
                // Made only when the first empty slot turns up, then shared by the later ones. The
                // pointer is passed by reference so that Load gets the material back and can
                // release its creation reference.
                if (!defaultMaterial) defaultMaterial = NewMaterial(processor);
                if (!defaultMaterial) continue;
                slot = defaultMaterial;
                slot->AddRef();
            }
        }
        FillEmptySlots(f->m_pFrameFirstChild.get(), defaultMaterial, processor);
    }
}

void AssignMaterialList(XMESH* mesh, MODEL_MATERIAL* material, const char* list, const char* path) {
    std::string all = list;
    size_t start = 0;
    // An empty last item is parsed too, so "hull," assigns hull and then logs a parse error. A bad
    // item ends the whole list, while a missing frame or slot skips only that item; earlier
    // assignments stay.
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        std::string item = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? all.size() + 1 : comma + 1;
        std::string frameName;
        uint32_t slot = 0;
        if (!ParseMaterialItem(item, frameName, slot)) {
            Log("Mesh| Cant parse material mesh '%s' from list '%s' in '%s'.", item.c_str(), list, path);
            return;
        }
        MESH_FRAME* frame = frameName.empty() ? mesh->m_pFrameRoot.get() : mesh->FindFrame(frameName.c_str());
        if (!frame) {
            Log("Mesh| Cant load material %d - cant find frame %s in %s.", int(slot), frameName.c_str(), path);
            continue;
        }
        // Only the first container of a frame can be addressed.
        MESH_CONTAINER* c = frame->m_pMeshContainer.get();
        if (!c) {
            MESH_FRAME* child = frame->m_pFrameFirstChild.get();
            // A frame without a mesh may stand for its only child, provided that child has no
            // children itself.
            if (child && !child->m_pFrameSibling && !child->m_pFrameFirstChild) c = child->m_pMeshContainer.get();
        }
        if (!c) {
            Log("Mesh| Cant load material %d - frame %s have no mesh container in %s.", int(slot), frameName.c_str(),
                path);
            continue;
        }
        if (slot >= c->m_NumMaterials || slot >= c->m_pMaterials.size()) {
            Log("Mesh| Cant load material %d - mesh %s, have %d materials in %s.", int(slot), frameName.c_str(),
                int(c->m_NumMaterials), path);
            continue;
        }
        // The first material given for a slot wins; later ones are logged and dropped.
        if (c->m_pMaterials[slot]) {
            Log("Mesh| Duplicated material %d description for frame '%s' in mesh.", int(slot), frameName.c_str());
            continue;
        }
        c->m_pMaterials[slot] = material;
        material->AddRef();
    }
}

void ReleaseAdjacency(MESH_FRAME* frame) {
    for (MESH_FRAME* f = frame; f; f = f->m_pFrameSibling.get()) {
        for (MESH_CONTAINER* c = f->m_pMeshContainer.get(); c; c = c->m_pNextMeshContainer.get())
            std::vector<uint32_t>().swap(c->m_Adjacency);
        ReleaseAdjacency(f->m_pFrameFirstChild.get());
    }
}

}  // namespace

XMESH* XMESH::Load(const char* path, const uint8_t* bytes, uint32_t size, bool materialNoCache) {
    const char* dot = path ? std::strrchr(path, '.') : nullptr;
    if (!dot) {
        Log("Mesh| Could not load mesh %s because file extension was not specified.", path ? path : "");
        return nullptr;
    }
    // ".X" is accepted as well, but the descriptor extension must be lower case.
    const bool isX = strcasecmp(dot, ".x") == 0;
    if (!isX && std::strcmp(dot, ".xml") != 0) {
        Log("Mesh| Unrecognized mesh format in %s.", path);
        return nullptr;
    }

    // The descriptor's numbers (materials, the type's own) name it when they are bad.
    XML_CLASS_FILE descriptorFile(path);
    std::unique_ptr<pugi::xml_document> doc;
    pugi::xml_node root;
    XMESH_TYPE_PROCESSOR* processor = nullptr;
    XMESH* mesh = nullptr;
    const char* type = nullptr;
    // A plain ".x" leaves root a null node, so the material loop below finds nothing and every
    // drawable slot gets the default material.
    if (isX) {
        mesh = LoadFromMemory(nullptr, nullptr, path, bytes, size);
        if (!mesh) return nullptr;
    } else {
        doc.reset(LoadXmlWithTemplates(path, true));
        if (!doc) return nullptr;
        root = doc->child("GravikXMesh");
        if (!root) {
            Log("Mesh| Cant open XML %s : Cant locate root XML node %s", path, "GravikXMesh");
            return nullptr;
        }
        pugi::xml_attribute typeAttr = root.attribute("Type");
        if (typeAttr) {
            // Points into the document's memory, so doc must stay alive while materials are loaded
            // below.
            type = typeAttr.value();
            processor = XMESH_TYPE_PROCESSOR::Find(type);
        }
        std::string descriptor = path;
        size_t slash = descriptor.find_last_of('/');
        std::string folder = slash == std::string::npos ? std::string() : descriptor.substr(0, slash);
        std::string base = descriptor.substr(slash == std::string::npos ? 0 : slash + 1);
        // The path is known to end in ".xml", so rfind always finds a dot.
        base.resize(base.rfind('.'));
        pugi::xml_attribute fileAttr = root.attribute("File");
        // "meshes/truck.xml" leads to "meshes/truck.x", or to "meshes/cab.x" when File is "cab".
        // With cached bytes this path is not opened, but it still gives the mesh its name.
        std::string xpath = (folder.empty() ? std::string() : folder + "/") + (fileAttr ? fileAttr.value() : base) + ".x";
        mesh = LoadFromMemory(processor ? processor->GetStaticVertexDeclaration() : nullptr,
                              processor ? processor->GetSkinnedVertexDeclaration() : nullptr, xpath.c_str(), bytes,
                              size);
        if (!mesh) return nullptr;
        if (type) mesh->m_Type = type;
    }

    MODEL_MATERIAL* defaultMaterial = nullptr;
    for (pugi::xml_node m = root.child("Material"); m; m = m.next_sibling("Material")) {
        pugi::xml_attribute list = m.attribute("Mesh");
        // A material without a Mesh list becomes the default; once one is held, further ones are
        // skipped.
        if (!list && defaultMaterial) {
            Log("Mesh| Missing Mesh node, ignoring duplicated default material in %s.", path);
            continue;
        }
        MODEL_MATERIAL* material = nullptr;
        if (pugi::xml_attribute file = m.attribute("File")) {
            material = MODEL_MATERIAL::LoadFile(type, file.value(), materialNoCache);
            if (!material) {
                Log("Mesh| Cant load material '%s' - file not found", file.value());
                continue;
            }
        } else {
            material = NewMaterial(processor);
            if (!material) continue;
            material->Read(m);
        }
        if (list) {
            AssignMaterialList(mesh, material, list.value(), path);
        } else {
            defaultMaterial = material;
            // The default needs a reference of its own, because the loop's reference is released
            // below.
            defaultMaterial->AddRef();
        }
        // Slots took their own references, so a material that no slot accepted is freed here.
        material->Release();
    }
    // Must follow the loop: a slot filled earlier would be taken for a duplicate, and its listed
    // material refused.
    FillEmptySlots(mesh->m_pFrameRoot.get(), defaultMaterial, processor);
    // Cached bytes are already processed. For source files the adjacency is kept until ProcessMesh
    // has run.
    if (!bytes) {
        if (processor) processor->ProcessMesh(mesh, root);
        ReleaseAdjacency(mesh->m_pFrameRoot.get());
    }
    // Balances the reference taken in the loop or the one from creation in FillEmptySlots.
    if (defaultMaterial) defaultMaterial->Release();
    return mesh;
}

}  // namespace gravik
