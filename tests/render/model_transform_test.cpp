// Model frame transforms: where an update starts, which frames it reaches and
// which keep their world matrices.
#include <gtest/gtest.h>

#include <vector>

#include "render/model.h"

namespace {

using gravik::MODEL;
using gravik::MODEL_FRAME;
using gravik::MODEL_FRAME_DESC;

float X(const MODEL_FRAME& f) { return f.m_World._41; }

// Root, A, B, A1 (under A, listed after B), B1, C and C1 that nothing uses, and D.
enum { kRoot, kA, kB, kA1, kB1, kC, kC1, kD };
std::vector<MODEL_FRAME_DESC> Frames() {
    const struct {
        const char* name;
        int parent;
        bool used;
    } list[] = {{"Root", -1, false}, {"A", kRoot, true}, {"B", kRoot, true}, {"A1", kA, true},
                {"B1", kB, true},    {"C", kRoot, false}, {"C1", kC, false}, {"D", kRoot, true}};
    std::vector<MODEL_FRAME_DESC> frames;
    for (const auto& f : list) {
        MODEL_FRAME_DESC d;
        d.m_Name = f.name;
        d.m_Parent = f.parent;
        d.m_Matrix = pm::MatrixTranslation(1, 0, 0);
        d.m_Used = f.used;
        frames.push_back(d);
    }
    return frames;
}

TEST(ModelTransforms, StartFrameReachesFollowingSiblingsAndTheirSubtreesOnly) {
    MODEL model("m", Frames());
    std::vector<MODEL_FRAME>& f = model.m_Frames;
    // Built: every used frame one unit further than its parent.
    EXPECT_FLOAT_EQ(X(f[kA]), 2);
    EXPECT_FLOAT_EQ(X(f[kA1]), 3);
    EXPECT_FLOAT_EQ(X(f[kB1]), 3);
    EXPECT_FLOAT_EQ(X(f[kC]), 0);  // no users: never computed

    for (int i : {kA, kB, kA1, kB1, kC, kD}) f[size_t(i)].SetLocalMatrix(pm::MatrixTranslation(10, 0, 0));
    model.UpdateTransforms(&f[kB]);
    EXPECT_FLOAT_EQ(X(f[kB]), 11);
    EXPECT_FLOAT_EQ(X(f[kB1]), 21);
    EXPECT_FLOAT_EQ(X(f[kD]), 11);  // a following sibling
    EXPECT_FLOAT_EQ(X(f[kA]), 2);   // before the start frame
    EXPECT_FLOAT_EQ(X(f[kA1]), 3);  // below a frame before it, though listed after it
    EXPECT_FLOAT_EQ(X(f[kC]), 0);   // a following sibling, but without users
    EXPECT_FLOAT_EQ(X(f[kC1]), 0);

    // Clean now: a change that bypasses the dirty bit is not picked up.
    f[kB].m_Local = pm::MatrixTranslation(5, 0, 0);
    model.UpdateTransforms();
    EXPECT_FLOAT_EQ(X(f[kB]), 11);

    // From the root everything used follows; a frame set directly keeps its matrix.
    f[kA].m_Relative = false;
    f[kA].m_World = pm::MatrixTranslation(-20, 0, 0);
    f[kB].SetLocalMatrix(pm::MatrixTranslation(5, 0, 0));
    model.UpdateTransforms();
    EXPECT_FLOAT_EQ(X(f[kA]), -20);
    EXPECT_FLOAT_EQ(X(f[kA1]), -10);
    EXPECT_FLOAT_EQ(X(f[kB]), 6);
    EXPECT_FLOAT_EQ(X(f[kB1]), 16);
}

}  // namespace
