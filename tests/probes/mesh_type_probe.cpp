// A mesh type processor that only registers itself. Nothing refers to this
// object by name: it is in the suite only when the library is linked whole.
#include "engine/mesh_type_processor.h"

namespace {

class ProbeProcessor : public gravik::XMESH_TYPE_PROCESSOR {
public:
    const char* GetTypeName() override { return "LinkProbe"; }
    gravik::MODEL_MATERIAL* CreateMaterial() override { return nullptr; }
    const pm::VertexElement* GetStaticVertexDeclaration() override { return nullptr; }
    const pm::VertexElement* GetSkinnedVertexDeclaration() override { return nullptr; }
};

ProbeProcessor g_Probe;

}  // namespace
