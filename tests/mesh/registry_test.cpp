/*
 * Checks the shared list of mesh type processors: lookup by exact name, the log line for a miss,
 * and the order left after a removal. A processor enters the list when it is constructed and
 * leaves it when destroyed, so the lifetimes of the local objects drive these tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/mesh_type_processor.h"
#include "tests/support/stderr_capture.h"

namespace {

// Keeps the pointer it is given, not a copy of the text, so the name must outlive the processor.
// The tests pass string literals.
class NamedProcessor final : public gravik::XMESH_TYPE_PROCESSOR {
public:
    explicit NamedProcessor(const char* name) : m_Name(name) {}
    ~NamedProcessor() = default;
    const char* GetTypeName() override { return m_Name; }
    gravik::MODEL_MATERIAL* CreateMaterial() override { return nullptr; }
    const pm::VertexElement* GetStaticVertexDeclaration() override { return nullptr; }
    const pm::VertexElement* GetSkinnedVertexDeclaration() override { return nullptr; }

private:
    const char* m_Name;
};

std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (gravik::XMESH_TYPE_PROCESSOR* p : gravik::XMESH_TYPE_PROCESSOR::GetRegistry()) out.push_back(p->GetTypeName());
    return out;
}

}  // namespace

// The probe registers itself from a static library object that nothing names:
// found only because programs link such libraries whole, as they do the engine.
TEST(MeshTypeRegistry, StaticRegistrarSurvivesTheLink) {
    gravik::XMESH_TYPE_PROCESSOR* p = gravik::XMESH_TYPE_PROCESSOR::Find("LinkProbe");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->GetTypeName(), "LinkProbe");
}

TEST(MeshTypeRegistry, FindIsExactAndLogsAMiss) {
    // A type the game itself has none of.
    NamedProcessor moss("Moss");
    EXPECT_EQ(gravik::XMESH_TYPE_PROCESSOR::Find("Moss"), &moss);
    qmtest::LogCapture log;
    EXPECT_EQ(gravik::XMESH_TYPE_PROCESSOR::Find("moss"), nullptr);
    EXPECT_NE(log.Text().find("Mesh| Mesh type 'moss' processor not found."),
              std::string::npos);
}

TEST(MeshTypeRegistry, RemovalMovesTheLastIntoThePlace) {
    // Other processors, such as the link probe, may already be listed, so expectations build on
    // what is there.
    const std::vector<std::string> base = Names();
    // On the heap, so it can be removed while the two after it stay listed.
    auto* first = new NamedProcessor("First");
    NamedProcessor second("Second"), third("Third");
    std::vector<std::string> expect = base;
    expect.insert(expect.end(), {"First", "Second", "Third"});
    EXPECT_EQ(Names(), expect);
    // Third, the last entry, fills the slot of First: First, Second, Third becomes Third, Second.
    delete first;
    expect = base;
    expect.insert(expect.end(), {"Third", "Second"});
    EXPECT_EQ(Names(), expect);
}
