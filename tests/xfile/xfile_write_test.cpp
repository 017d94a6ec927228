/*
 * Writes models in the four file forms, reads them back and compares the two, so these tests lean
 * on the reader as much as on the writer. The strip fixture, meshes built in memory and objects
 * attached by guid go through the cycle; for the latter the writer needs a template set that
 * describes their bytes. Two tests look at the compressed container itself, one by walking the
 * blocks the writer made and one by building blocks with zlib for the reader. The remaining ones
 * spoil a model or an object and expect a refusal with a message.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "tests/xfile/xfile_fixtures.h"

using namespace xfiletest;

namespace {

// The magic is the whole 16-byte header, compared without the string's terminator.
struct FormatCase {
    const char* name;
    pxf::Format format;
    bool compressed;
    const char* magic;
};

const FormatCase kFormats[] = {
    {"text", pxf::Format::Text, false, "xof 0303txt 0032"},
    {"binary", pxf::Format::Binary, false, "xof 0303bin 0032"},
    {"compressed text", pxf::Format::Text, true, "xof 0303tzip0032"},
    {"compressed binary", pxf::Format::Binary, true, "xof 0303bzip0032"},
};

// Returned by value, so a caller has to keep its set alive for as long as it uses template
// pointers found in it or hands its address to the writer.
pxf::TemplateSet CacheTemplates() {
    pxf::TemplateSet set;
    std::string err;
    EXPECT_TRUE(set.AddText(kCacheTemplates, err)) << err;
    return set;
}

// Shortens guid literals. The text may stand in angle brackets and in either letter case, as the
// lookup in the round-trip test relies on.
pxf::Guid G(const char* text) {
    pxf::Guid g;
    EXPECT_TRUE(pxf::Guid::Parse(text, g)) << text;
    return g;
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// A bone-combination table of two combinations, as the cache stores it.
std::vector<uint8_t> BoneTable() {
    // Layout: a count of 2, then six DWORDs for each combination, then sixteen DWORDs for each.
    // That is 4 + 2 * (24 + 64) = 180 bytes.
    std::vector<uint8_t> b;
    Put32(b, 2);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t v : {c, c * 10, 10u, 0u, 8u, 0xDEADBEEFu}) Put32(b, v);
    // The first row is 0, 1 and then fourteen times 0xFFFFFFFF; the second is 0, 1, 2 and then
    // thirteen times. Rows of different fill would reveal a mix-up between the two.
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < 16; ++k) Put32(b, k < 2 + c ? k : 0xFFFFFFFFu);
    return b;
}

// A 32-bit count followed by that many bytes. The values wrap at 256, for example k = 7 gives 259
// and is stored as 3, so bytes above 127 occur as well.
std::vector<uint8_t> CollisionBytes(uint32_t n) {
    std::vector<uint8_t> b;
    Put32(b, n);
    for (uint32_t k = 0; k < n; ++k) b.push_back(static_cast<uint8_t>(k * 37));
    return b;
}

}  // namespace

// text -> model -> each form -> model gives the same model.
TEST(XFileWrite, StripRoundTripsThroughEveryForm) {
    pxf::Hierarchy first;
    std::string err;
    ASSERT_TRUE(Read(std::string(kStrip), first, err)) << err;
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.name);
        pxf::WriteOptions o;
        o.format = f.format;
        o.compressed = f.compressed;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(pxf::WriteHierarchy(first, o, bytes, err)) << err;
        // Guards the comparison of 16 header bytes in the next line.
        ASSERT_GE(bytes.size(), 16u);
        EXPECT_EQ(0, std::memcmp(f.magic, bytes.data(), 16));
        pxf::Hierarchy second;
        ASSERT_TRUE(Read(bytes, second, err)) << err;
        ExpectSameFrame(first.root, second.root);
        // And a second generation writes the same bytes.
        std::vector<uint8_t> again;
        // Writing the reread model again must give identical bytes, which also catches differences
        // the field comparison does not look at.
        ASSERT_TRUE(pxf::WriteHierarchy(second, o, again, err)) << err;
        EXPECT_EQ(bytes, again);
    }
}

TEST(XFileWrite, CompressedLayout) {
    pxf::Hierarchy h;
    std::string err;
    ASSERT_TRUE(Read(std::string(kStrip), h, err)) << err;
    // Enough vertices for several 32 KiB blocks.
    pxf::MeshContainer& m = h.root.meshes[0];
    // Positions, normals and texture coordinates have to grow together, because the writer refuses
    // a mesh with normals for only part of its vertices.
    for (int k = 0; k < 6000; ++k) {
        m.positions.push_back(pm::Vec3(float(k), float(k % 7), float(k % 13)));
        m.normals.push_back(pm::Vec3(0, 1, 0));
        m.texcoords.push_back(pm::Vec2(float(k % 3), 0));
    }
    // Normals of vertices no face uses do not survive a file; use them all.
    for (uint32_t v = 8; v + 2 < m.VertexCount(); v += 3) {
        // Starts at 8, the first vertex after those of the strip, and covers the 6000 new ones
        // with 2000 triangles. Each needs its own attribute, and 1 is valid because the strip has
        // two materials.
        m.indices.insert(m.indices.end(), {v, v + 1, v + 2});
        m.attributes.push_back(1);
    }
    pxf::WriteOptions plain;
    std::vector<uint8_t> raw, packed;
    ASSERT_TRUE(pxf::WriteHierarchy(h, plain, raw, err)) << err;
    pxf::WriteOptions zip;
    zip.compressed = true;
    ASSERT_TRUE(pxf::WriteHierarchy(h, zip, packed, err)) << err;
    // More than three full blocks of data, which is what allows the check for at least four blocks
    // further down.
    ASSERT_GT(raw.size(), 3u * 32768);
    uint32_t total;
    std::memcpy(&total, &packed[16], 4);
    EXPECT_EQ(raw.size(), total);  // the size counts the 16 header bytes
    // The blocks start after the 16 header bytes and the 4-byte total. The sum starts at 16
    // because the total counts the header, which is not itself compressed.
    size_t pos = 20, blocks = 0, sum = 16;
    while (pos < packed.size()) {
        // A block opens with its unpacked and its packed size, both 16-bit little-endian.
        uint16_t rawSize = uint16_t(packed[pos] | (packed[pos + 1] << 8));
        uint16_t compSize = uint16_t(packed[pos + 2] | (packed[pos + 3] << 8));
        EXPECT_LE(rawSize, 32768);
        EXPECT_EQ('C', packed[pos + 4]);
        EXPECT_EQ('K', packed[pos + 5]);
        sum += rawSize;
        // The packed size includes the two letters C and K, so only the 4 bytes of the size fields
        // come on top.
        pos += 4 + compSize;
        ++blocks;
    }
    // The last block must end exactly at the end of the file, with no bytes after it.
    EXPECT_EQ(packed.size(), pos);
    EXPECT_EQ(total, sum);
    EXPECT_GE(blocks, 4u);
    pxf::Hierarchy back;
    ASSERT_TRUE(Read(packed, back, err)) << err;
    ExpectSameFrame(h.root, back.root);
}

// MSZIP blocks may refer back into the block before them.
TEST(XFileWrite, CompressedBlocksShareHistory) {
    std::string body = "Mesh Long {\n 3; 0;0;0;, 1;0;0;, 0;1;0;;\n 1; 3;0,1,2;;\n";
    // The reader skips objects without a template, so this text pads the mesh without changing it.
    // Its repetition gives the compressor matches that reach back into the block before.
    std::string filler = "Unknown { 1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20; }\n";
    while (body.size() < 70000) body += filler;
    body += "}\n";
    std::vector<uint8_t> file;
    const char* head = "xof 0303tzip0032";
    file.assign(head, head + 16);
    Put32(file, uint32_t(body.size() + 16));
    // The body is a little over 70000 bytes, so there are three blocks: two of 32768 and a shorter
    // one.
    for (size_t pos = 0; pos < body.size(); pos += 32768) {
        size_t raw = std::min<size_t>(32768, body.size() - pos);
        z_stream s{};
        // Negative window bits make zlib write raw deflate data without its own header and
        // checksum; 15 stands for a 32 KiB window, as large as one block.
        ASSERT_EQ(Z_OK, deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
        if (pos > 0)
            deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(body.data() + pos - 32768), 32768);
        // deflateBound gives room for the worst case, so a single call with Z_FINISH can complete
        // the stream. The dictionary has to be set before that call.
        std::vector<uint8_t> out(deflateBound(&s, uLong(raw)));
        s.next_in = reinterpret_cast<Bytef*>(body.data() + pos);
        s.avail_in = uInt(raw);
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        ASSERT_EQ(Z_STREAM_END, deflate(&s, Z_FINISH));
        // Read before deflateEnd, which releases the stream's state.
        size_t comp = s.total_out;
        deflateEnd(&s);
        file.push_back(uint8_t(raw));
        file.push_back(uint8_t(raw >> 8));
        // The stored size counts the two signature bytes that follow, hence the 2.
        file.push_back(uint8_t(comp + 2));
        file.push_back(uint8_t((comp + 2) >> 8));
        file.push_back('C');
        file.push_back('K');
        file.insert(file.end(), out.begin(), out.begin() + std::ptrdiff_t(comp));
    }
    pxf::Hierarchy h;
    std::string err;
    ASSERT_TRUE(Read(file, h, err)) << err;
    EXPECT_EQ("Long", h.root.meshes.at(0).name);
    EXPECT_EQ(3u, h.root.meshes.at(0).VertexCount());
}

TEST(XFileWrite, UserDataByGuidRoundTrip) {
    pxf::TemplateSet set = CacheTemplates();
    ASSERT_EQ(4u, set.All().size());
    const pxf::Template* table = set.Find("BoneCombinationsTable");
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(G("3b8826e2-3224-474c-a0ed-f502ebb58b1e"), table->guid);
    // The same guid in upper case and angle brackets has to lead to the same template object.
    EXPECT_EQ(table, set.Find(G("<3B8826E2-3224-474C-A0ED-F502EBB58B1E>")));

    pxf::Hierarchy h;
    std::string err;
    ASSERT_TRUE(Read(std::string(kStrip), h, err)) << err;
    pxf::MeshContainer& skinned = h.root.meshes[0];
    skinned.userData.push_back({table->guid, "", "", BoneTable()});
    // A collision container next to it, with its own data object.
    pxf::MeshContainer cdt;
    cdt.name = "cdt_mc";
    cdt.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    cdt.indices = {0, 1, 2};
    // Attribute 0 is allowed in a mesh without materials, while a 1 there is refused, as a later
    // test shows.
    cdt.attributes = {0};
    cdt.userData.push_back({G("449c028f-bed3-4de0-9020-2c1d1e8ccf1b"), "", "", CollisionBytes(6)});
    h.root.children[0].meshes.push_back(cdt);
    // Hangs on the hierarchy itself, not on a frame or mesh, so it is compared separately below.
    // With 300 entries the count no longer fits in one byte.
    h.userData.push_back({G("449c028f-bed3-4de0-9020-2c1d1e8ccf1b"), "", "Top", CollisionBytes(300)});
    ASSERT_EQ(4u + 2 * 88, BoneTable().size());

    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.name);
        pxf::WriteOptions o;
        o.format = f.format;
        o.compressed = f.compressed;
        o.templates = &set;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(pxf::WriteHierarchy(h, o, bytes, err)) << err;
        // The file declares the templates itself, so it reads without the set.
        for (const pxf::TemplateSet* reader : {static_cast<const pxf::TemplateSet*>(&set),
                                               static_cast<const pxf::TemplateSet*>(nullptr)}) {
            pxf::Hierarchy back;
            ASSERT_TRUE(Read(bytes, back, err, reader)) << err;
            ExpectSameFrame(h.root, back.root);
            ExpectSameUserData(h.userData, back.userData);
            ASSERT_EQ(1u, back.root.meshes[0].userData.size());
            // The object was attached with an empty name, so this one was filled in by the reader
            // from the template matching the guid. ExpectSameFrame does not compare it.
            EXPECT_EQ("BoneCombinationsTable", back.root.meshes[0].userData[0].templateName);
        }
    }
}

TEST(XFileWrite, UserDataRules) {
    pxf::TemplateSet set = CacheTemplates();
    pxf::Hierarchy h;
    h.root.name = "R";
    pxf::WriteOptions o;
    o.templates = &set;
    std::vector<uint8_t> bytes;
    std::string err;

    // This guid is in no template of the set, so the writer cannot know how the four bytes divide
    // into members.
    h.root.userData = {{G("11111111-2222-3333-4444-555555555555"), "", "", {1, 2, 3, 4}}};
    EXPECT_FALSE(pxf::WriteHierarchy(h, o, bytes, err));
    EXPECT_NE(std::string::npos, err.find("no template")) << err;

    std::vector<uint8_t> shortTable = BoneTable();
    // Dropping one byte cuts the last DWORD of the table, so the data ends before the template is
    // satisfied.
    shortTable.pop_back();
    h.root.userData = {{G("3b8826e2-3224-474c-a0ed-f502ebb58b1e"), "", "", shortTable}};
    EXPECT_FALSE(pxf::WriteHierarchy(h, o, bytes, err));
    EXPECT_NE(std::string::npos, err.find("too few")) << err;

    std::vector<uint8_t> longData = CollisionBytes(5);
    // The count still says 5 but six bytes follow, so one is left over after the template is
    // filled.
    longData.push_back(0);
    h.root.userData = {{G("449c028f-bed3-4de0-9020-2c1d1e8ccf1b"), "", "", longData}};
    EXPECT_FALSE(pxf::WriteHierarchy(h, o, bytes, err));
    EXPECT_NE(std::string::npos, err.find("beyond")) << err;

    // Objects of the registered templates in a hand-written file: packed by
    // the set; an undeclared object is skipped; one that breaks its template fails.
    const std::string base = "xof 0303txt 0032\nFrame F { Mesh { 3; 0;0;0;,1;0;0;,0;1;0;; 1; 3;0,1,2;; ";
    pxf::Hierarchy back;
    ASSERT_TRUE(Read(base + "CollisionData { 3; 1,2,255; } Unknown { 1; } } }", back, err, &set)) << err;
    ASSERT_EQ(1u, back.root.meshes[0].userData.size());
    // Packed without padding: the count 3 as four little-endian bytes, then one byte for each
    // value.
    EXPECT_EQ((std::vector<uint8_t>{3, 0, 0, 0, 1, 2, 255}), back.root.meshes[0].userData[0].bytes);
    EXPECT_EQ(G("449c028f-bed3-4de0-9020-2c1d1e8ccf1b"), back.root.meshes[0].userData[0].type);
    // In turn: too few values, a value above a byte's 255, a fraction, a value too many, and two
    // counts far beyond the data. At 88 bytes a combination, 100000000 of them come to 8.8 billion
    // bytes, which would overflow a 32-bit size.
    for (const char* bad : {"CollisionData { 3; 1,2; }", "CollisionData { 1; 256; }", "CollisionData { 1; 1.5; }",
                            "CollisionData { 1; 1; 1; }", "CollisionData { 4000000000; 1; }",
                            "BoneCombinationsTable { 100000000; }"}) {
        // The two braces close the mesh and the frame that base leaves open.
        EXPECT_FALSE(Read(base + bad + " } }", back, err, &set)) << bad;
        EXPECT_FALSE(err.empty());
    }
}

TEST(XFileWrite, ExtraVertexElementsRoundTrip) {
    pxf::MeshContainer m;
    m.name = "Packed";
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.texcoords = {{0, 0}, {1, 0}, {0, 1}};
    m.indices = {0, 1, 2};
    m.attributes = {0};
    // Packed normal and tangent colours, then 4 skin weight bytes, as processed meshes carry them.
    m.extraElements = {{0, 0, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 1},
                       {0, 4, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 2},
                       {0, 8, pm::DECLTYPE_UBYTE4, 0, pm::DECLUSAGE_TEXCOORD, 4}};
    // Three vertices of 12 bytes, as the offsets 0, 4 and 8 of the 4-byte elements require. The
    // values run from 1 to 246 without repeating, so any shifted or swapped byte shows.
    for (int k = 0; k < 36; ++k) m.extraData.push_back(static_cast<uint8_t>(k * 7 + 1));
    pxf::Hierarchy h;
    h.root.meshes.push_back(m);
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.name);
        pxf::WriteOptions o;
        o.format = f.format;
        o.compressed = f.compressed;
        std::vector<uint8_t> bytes;
        std::string err;
        ASSERT_TRUE(pxf::WriteHierarchy(h, o, bytes, err)) << err;
        pxf::Hierarchy back;
        ASSERT_TRUE(Read(bytes, back, err)) << err;
        ExpectSameFrame(h.root, back.root);
    }
}

TEST(XFileWrite, RefusesWhatItCannotWrite) {
    pxf::MeshContainer tri;
    tri.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    tri.indices = {0, 1, 2};
    struct Case {
        const char* name;
        pxf::Format format;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*spoil)(pxf::Hierarchy&);
    };
    const Case cases[] = {
        {"index past the vertices", pxf::Format::Binary, [](pxf::Hierarchy& h) { h.root.meshes[0].indices[2] = 3; }},
        {"partial normals", pxf::Format::Binary, [](pxf::Hierarchy& h) { h.root.meshes[0].normals.resize(2); }},
        {"attribute without material", pxf::Format::Binary,
         [](pxf::Hierarchy& h) { h.root.meshes[0].attributes = {1}; }},
        {"weights not matching vertices", pxf::Format::Binary,
         [](pxf::Hierarchy& h) { h.root.meshes[0].skin.bones.push_back({"B", {0, 1}, {1.0f}, pm::MatrixIdentity()}); }},
        {"extra data of the wrong size", pxf::Format::Binary,
         [](pxf::Hierarchy& h) {
             h.root.meshes[0].extraElements = {{0, 0, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_COLOR, 0}};
             // A 4-byte colour for three vertices needs 12 bytes, so 8 do not fit.
             h.root.meshes[0].extraData.resize(8);
         }},
        {"name with a blank in text", pxf::Format::Text, [](pxf::Hierarchy& h) { h.root.name = "Bip01 L Hand"; }},
        {"quote in a text string", pxf::Format::Text,
         [](pxf::Hierarchy& h) { h.root.meshes[0].materials = {{"", {}, 0, {}, {}, "a\"b"}}; }},
        {"not a number in text", pxf::Format::Text,
         [](pxf::Hierarchy& h) { h.root.meshes[0].positions[0].x = std::nanf(""); }},
    };
    for (const Case& c : cases) {
        pxf::Hierarchy h;
        h.root.meshes.push_back(tri);
        std::vector<uint8_t> bytes;
        std::string err;
        pxf::WriteOptions o;
        o.format = c.format;
        // The unspoiled triangle has to be written first; this shows that the refusal afterwards
        // comes from the change and not from the mesh or the format.
        ASSERT_TRUE(pxf::WriteHierarchy(h, o, bytes, err)) << c.name << ": " << err;
        c.spoil(h);
        EXPECT_FALSE(pxf::WriteHierarchy(h, o, bytes, err)) << c.name;
        EXPECT_FALSE(err.empty()) << c.name;
    }
    // Binary carries any name.
    pxf::Hierarchy h;
    // The name refused in text form above passes here, because binary names are stored with a
    // length and blanks do not end them.
    h.root.name = "Bip01 L Hand";
    h.root.meshes.push_back(tri);
    std::vector<uint8_t> bytes;
    std::string err;
    ASSERT_TRUE(pxf::WriteHierarchy(h, pxf::WriteOptions(), bytes, err)) << err;
    pxf::Hierarchy back;
    ASSERT_TRUE(Read(bytes, back, err)) << err;
    EXPECT_EQ("Bip01 L Hand", back.root.name);
}

TEST(XFileWrite, LargeMeshKeeps32BitIndices) {
    pxf::MeshContainer m;
    // More than the 65536 vertices that 16-bit indices can address.
    const uint32_t n = 70000;
    for (uint32_t k = 0; k < n; ++k) m.positions.push_back(pm::Vec3(float(k), 0, 0));
    for (uint32_t k = 0; k + 2 < n; k += 3) m.indices.insert(m.indices.end(), {k, k + 1, k + 2});
    // The loop stops with vertex 69998, so this triangle is the only one to use the last vertex,
    // 69999.
    m.indices.insert(m.indices.end(), {0, n - 1, 1});
    pxf::Hierarchy h;
    h.root.meshes.push_back(m);
    std::vector<uint8_t> bytes;
    std::string err;
    ASSERT_TRUE(pxf::WriteHierarchy(h, pxf::WriteOptions(), bytes, err)) << err;
    pxf::Hierarchy back;
    ASSERT_TRUE(Read(bytes, back, err)) << err;
    const pxf::MeshContainer& b = back.root.meshes.at(0);
    EXPECT_TRUE(b.NeedsIndex32());
    // The middle index of the last triangle. Cut down to 16 bits it would come back as 4463.
    EXPECT_EQ(n - 1, b.indices[b.indices.size() - 2]);
    std::vector<uint16_t> i16;
    // The narrowing must fail as a whole instead of returning wrapped indices.
    EXPECT_FALSE(b.GetIndices16(i16));
}
