/*
 * Keeps a list of the living processors: construction adds an object, destruction takes it out,
 * and lookup by type name walks the list and returns the first match.
 */
#include "engine/mesh_type_processor.h"

#include <cstring>

#include "engine/log.h"
#include "engine/object.h"

namespace gravik {

XMESH_TYPE_PROCESSOR::XMESH_TYPE_PROCESSOR() { GetRegistry().push_back(this); }

XMESH_TYPE_PROCESSOR::~XMESH_TYPE_PROCESSOR() { VectorRemoveSwap(GetRegistry(), this); }

// Does nothing by default, so a type that needs no processing can leave it alone.
void XMESH_TYPE_PROCESSOR::ProcessMesh(XMESH*, const pugi::xml_node&) {}

std::vector<XMESH_TYPE_PROCESSOR*>& XMESH_TYPE_PROCESSOR::GetRegistry() {
    // Made by the first registration, so it outlives every processor.
    static std::vector<XMESH_TYPE_PROCESSOR*> registry;
    return registry;
}

XMESH_TYPE_PROCESSOR* XMESH_TYPE_PROCESSOR::Find(const char* typeName) {
    if (typeName) {
        for (XMESH_TYPE_PROCESSOR* p : GetRegistry())
            if (std::strcmp(p->GetTypeName(), typeName) == 0) return p;
    }
    Log("Mesh| Mesh type '%s' processor not found.", typeName ? typeName : "");
    return nullptr;
}

}  // namespace gravik
