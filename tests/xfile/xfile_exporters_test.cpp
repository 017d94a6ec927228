// Files as other exporters write them: metadata objects with string members,
// template names in another letter case, vertex colours, flexible-format
// vertex data, and a mesh without vertices written back.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <regex>

#include "tests/xfile/xfile_fixtures.h"

using namespace xfiletest;

namespace {

// kStrip with every whole-word use of name spelled as spelling.
std::string Respelled(const std::string& name, const std::string& spelling) {
    // The word boundaries keep a short name from changing longer ones: respelling "Mesh" leaves
    // "MeshNormals" alone, and "Frame" leaves "FrameTransformMatrix".
    return std::regex_replace(std::string(kStrip), std::regex("\\b" + name + "\\b"), spelling);
}

// Flips the case of each letter, so "Mesh" becomes "mESH" and "XSkinMeshHeader" becomes
// "xsKINmESHhEADER"; characters without case stay as they are.
std::string Swapped(std::string s) {
    for (char& c : s) c = std::islower(static_cast<unsigned char>(c)) ? char(std::toupper(c)) : char(std::tolower(c));
    return s;
}

}  // namespace

// Reads the fixture unchanged as the reference, then once per respelled name, so a failure points
// at the single name whose lookup depends on case.
TEST(XFileExporters, StandardTemplateNamesInAnyCase) {
    pxf::Hierarchy plain;
    std::string err;
    ASSERT_TRUE(Read(std::string(kStrip), plain, err)) << err;
    // Each standard name of the fixture, once as another exporter spells it.
    const char* const names[] = {"Frame", "FrameTransformMatrix", "Mesh", "MeshNormals", "MeshTextureCoords",
                                 "MeshMaterialList", "Material", "TextureFilename", "XSkinMeshHeader", "SkinWeights",
                                 "AnimationSet"};
    for (const char* name : names) {
        std::vector<std::string> spellings = {Swapped(name)};
        if (std::string(name) == "TextureFilename") spellings.push_back("TextureFileName");
        for (const std::string& spelling : spellings) {
            SCOPED_TRACE(spelling);
            const std::string text = Respelled(name, spelling);
            // Without this a name missing from the fixture would leave the text as it was, and the
            // comparison below would pass without testing anything.
            ASSERT_NE(text, kStrip);
            pxf::Hierarchy h;
            ASSERT_TRUE(Read(text, h, err)) << err;
            ExpectSameFrame(plain.root, h.root);
            // The frame comparison can't tell whether a respelled AnimationSet was recognised;
            // this count can.
            EXPECT_EQ(h.skippedAnimationSets, 1u);
        }
    }
    pxf::Hierarchy h;
    ASSERT_TRUE(Read(Respelled("TextureFilename", "TextureFileName"), h, err)) << err;
    EXPECT_EQ(h.root.meshes.at(0).materials.at(0).textureFilename, "red.dds");
}

TEST(XFileExporters, MetadataWithStringsIsSkipped) {
    const std::string meta =
        "template KeyValuePair {\n <26e6b1c3-3d4d-4a1d-a437-b33668ffa1c2>\n STRING key;\n STRING value;\n}\n"
        "KeyValuePair { \"Date\"; \"2026-12-13 11:00:00\"; }\n";
    std::string text = kStrip;
    text.insert(text.find("\n") + 1, meta);
    // Inside a frame and inside a mesh as well.
    text.insert(text.find("Frame Root {") + 12, "\n KeyValuePair { \"File\"; \"strip.max\"; }\n");
    // Both search strings are 12 characters long, so each object lands right behind the opening
    // brace, ahead of the frame's or mesh's own content.
    text.insert(text.find("Mesh Strip {") + 12, "\n KeyValuePair { \"User\"; \"someone\"; }\n");
    pxf::Hierarchy plain, h;
    std::string err;
    ASSERT_TRUE(Read(std::string(kStrip), plain, err)) << err;
    ASSERT_TRUE(Read(text, h, err)) << err;
    ExpectSameFrame(plain.root, h.root);
    EXPECT_TRUE(h.userData.empty());
    // One at the top level, one in the frame, one in the mesh; the template declaration itself
    // doesn't count.
    EXPECT_EQ(h.skippedUserData, 3u);
}

// The colour list names vertices 0 and 2 of three, which leaves vertex 1 to the default.
TEST(XFileExporters, VertexColoursBecomeTheColourElement) {
    const std::string text = R"(xof 0303txt 0032
Mesh Tri {
 3;
 0;0;0;, 1;0;0;, 0;1;0;;
 1;
 3;0,1,2;;
 MeshVertexColors {
  2;
  0;1.0;0.0;0.0;1.0;,
  2;0.0;0.5;1.0;0.25;;
 }
 FVFData {
  258;
  2;
  0, 0;
 }
}
)";
    pxf::Hierarchy h;
    std::string err;
    ASSERT_TRUE(Read(text, h, err)) << err;
    const pxf::MeshContainer& m = h.root.meshes.at(0);
    ASSERT_EQ(m.extraElements.size(), 1u);
    EXPECT_EQ(m.extraElements[0].usage, pm::DECLUSAGE_COLOR);
    EXPECT_EQ(m.extraElements[0].type, pm::DECLTYPE_COLOR);
    // Three vertices at four bytes each, including the one without a listed colour.
    ASSERT_EQ(m.extraData.size(), 12u);
    // B G R A per vertex; the vertex the list leaves out is white.
    const uint8_t expect[12] = {0, 0, 255, 255, 255, 255, 255, 255, 255, 128, 0, 64};
    // Channels are rounded, not cut off: for vertex 2, green 0.5 * 255 = 127.5 gives 128 and alpha
    // 0.25 * 255 = 63.75 gives 64.
    EXPECT_EQ(0, std::memcmp(m.extraData.data(), expect, 12));
    // The flexible-format block is only counted; it adds no second entry to extraElements.
    EXPECT_EQ(h.skippedFvfData, 1u);

    // Written and read back, the colours stay.
    pxf::WriteOptions options;
    options.format = pxf::Format::Binary;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(pxf::WriteHierarchy(h, options, bytes, err)) << err;
    pxf::Hierarchy again;
    ASSERT_TRUE(Read(bytes, again, err)) << err;
    // m refers into h, so the result is read into a separate hierarchy to keep the original for
    // comparison.
    ExpectSameMesh(m, again.root.meshes.at(0));
}

TEST(XFileExporters, MeshWithoutVerticesWritesBack) {
    pxf::Hierarchy h;
    std::string err;
    // The smallest mesh: zero vertices and zero faces, with no line break after the header and no
    // semicolons.
    ASSERT_TRUE(Read(std::string("xof 0303txt 0032Mesh{0 0}"), h, err)) << err;
    ASSERT_EQ(h.root.meshes.size(), 1u);
    EXPECT_EQ(h.root.meshes[0].VertexCount(), 0u);
    for (pxf::Format format : {pxf::Format::Text, pxf::Format::Binary}) {
        pxf::WriteOptions options;
        options.format = format;
        // Two combinations are covered: plain text and compressed binary.
        options.compressed = format == pxf::Format::Binary;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(pxf::WriteHierarchy(h, options, bytes, err)) << err;
        pxf::Hierarchy again;
        ASSERT_TRUE(Read(bytes, again, err)) << err;
        // at(0) throws if the writer dropped the empty mesh, so the mesh itself must survive as
        // well as its zero count.
        EXPECT_EQ(again.root.meshes.at(0).VertexCount(), 0u);
    }
}
