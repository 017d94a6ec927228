// Mesh type processors: one static object per mesh type ("Grass", "Wheel",
// ...) that supplies the type's material class, vertex layouts and the
// processing run once when a mesh of that type is loaded from its source.
// Processors register themselves before the entry point; the mesh loader
// finds them by type name.
#pragma once

#include <vector>

namespace pugi {
class xml_node;
}
namespace pm {
struct VertexElement;
}

namespace gravik {

class MODEL_MATERIAL;
class XMESH;

class XMESH_TYPE_PROCESSOR {
public:
    XMESH_TYPE_PROCESSOR();
    XMESH_TYPE_PROCESSOR(const XMESH_TYPE_PROCESSOR&) = delete;
    XMESH_TYPE_PROCESSOR& operator=(const XMESH_TYPE_PROCESSOR&) = delete;

    virtual const char* GetTypeName() = 0;
    // A new material of the type's class, one reference for the caller.
    virtual MODEL_MATERIAL* CreateMaterial() = 0;
    virtual void ProcessMesh(XMESH* mesh, const pugi::xml_node& root);
    // Element tables ending with pm::kDeclEnd; null means the loader's default.
    virtual const pm::VertexElement* GetStaticVertexDeclaration() = 0;
    virtual const pm::VertexElement* GetSkinnedVertexDeclaration() = 0;

    static std::vector<XMESH_TYPE_PROCESSOR*>& GetRegistry();
    // Exact, case-sensitive match; logs and returns null when there is none.
    static XMESH_TYPE_PROCESSOR* Find(const char* typeName);

protected:
    // Not virtual: processors are static objects, never deleted through the base.
    ~XMESH_TYPE_PROCESSOR();
};

}  // namespace gravik
