// Truncated, corrupted and hostile files: every one must come back as an
// error message (or, for a cut that happens to end cleanly, a smaller model),
// never as a crash, a hang or a huge allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/xfile/xfile_fixtures.h"

using namespace xfiletest;

namespace {

// Loads the strip fixture and writes it back in the wanted form, which gives the damage tests a
// well-formed file to start from. The checks are EXPECT because gtest's ASSERT cannot be used in a
// function that returns a value.
std::vector<uint8_t> Written(pxf::Format format, bool compressed, const pxf::TemplateSet* set) {
    pxf::Hierarchy h;
    std::string err;
    EXPECT_TRUE(Read(std::string(kStrip), h, err)) << err;
    if (set) {
        // The payload is a little-endian count of 2 followed by the two bytes 7 and 9. Its size
        // has to agree with that count, or the writer refuses the object.
        h.root.meshes[0].userData.push_back({set->Find("CollisionData")->guid, "", "", {2, 0, 0, 0, 7, 9}});
    }
    pxf::WriteOptions o;
    o.format = format;
    o.compressed = compressed;
    // The writer needs the same set to find the layout behind the guid attached above.
    o.templates = set;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(pxf::WriteHierarchy(h, o, bytes, err)) << err;
    return bytes;
}

// Accepts either outcome, since a changed byte may still leave a loadable file, such as another
// digit in a coordinate. The one demand on a refusal is that it comes with a message.
void ExpectGraceful(const std::vector<uint8_t>& bytes, const pxf::TemplateSet* set, const std::string& what) {
    pxf::Hierarchy h;
    std::string err;
    bool ok = pxf::ReadHierarchy(bytes.data(), bytes.size(), h, err, set);
    if (!ok) {
        EXPECT_FALSE(err.empty()) << what;
    }
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

// Cuts each source at every length from 0 to one byte short of the whole. The complete file is not
// tried here.
TEST(XFileGarbage, EveryTruncationFailsCleanly) {
    pxf::TemplateSet set;
    std::string err;
    ASSERT_TRUE(set.AddText(kCacheTemplates, err)) << err;
    struct Source {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Source sources[] = {
        {"text fixture", Bytes(kStrip)},
        {"binary", Written(pxf::Format::Binary, false, &set)},
        {"compressed binary", Written(pxf::Format::Binary, true, &set)},
        {"compressed text", Written(pxf::Format::Text, true, &set)},
    };
    for (const Source& s : sources) {
        size_t failures = 0;
        for (size_t n = 0; n < s.bytes.size(); ++n) {
            // The copy holds just the first n bytes, so a read past the cut leaves the buffer
            // instead of quietly finding the rest of the file.
            std::vector<uint8_t> cut(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(n));
            pxf::Hierarchy h;
            std::string e;
            if (!pxf::ReadHierarchy(cut.data(), cut.size(), h, e, &set)) {
                EXPECT_FALSE(e.empty()) << s.name << " cut at " << n;
                ++failures;
            }
        }
        // Only cuts in the trailing animation data of the text fixture can still load.
        EXPECT_GT(failures, s.bytes.size() * 9 / 10) << s.name;
    }
}

TEST(XFileGarbage, FlippedBytesNeverCrash) {
    pxf::TemplateSet set;
    std::string err;
    ASSERT_TRUE(set.AddText(kCacheTemplates, err)) << err;
    // The fixed seed makes a failing round repeatable. One generator serves all the bases in turn,
    // so changing their order or the round count changes the damage done to the later ones.
    std::mt19937 rng(1234);
    for (const std::vector<uint8_t>& base : {Bytes(kStrip), Written(pxf::Format::Binary, false, &set),
                                            Written(pxf::Format::Binary, true, &set)}) {
        for (int round = 0; round < 400; ++round) {
            std::vector<uint8_t> b = base;
            // Rounds 0, 1, 2 and 3 change 1, 2, 3 and 4 bytes, then the cycle restarts: 100 rounds
            // of each per base.
            int flips = 1 + round % 4;
            for (int k = 0; k < flips; ++k) {
                // The 16 header bytes stay intact, so the damage reaches the parser or the
                // decompressor instead of ending at the header check. The base must be longer than
                // 16 bytes, or the modulo would divide by zero.
                size_t at = 16 + rng() % (b.size() - 16);
                b[at] = static_cast<uint8_t>(rng());
            }
            ExpectGraceful(b, &set, "flipped round " + std::to_string(round));
        }
    }
}

TEST(XFileGarbage, HostileInputs) {
    // Both helpers append little-endian values: the 16-bit 6 becomes the bytes 06 00.
    auto u16 = [](std::vector<uint8_t>& b, uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
    auto u32 = [](std::vector<uint8_t>& b, uint32_t v) { for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k))); };
    // The kind must be four characters, padded as in "bin ", to keep the header at 16 bytes: 4 for
    // "xof ", 4 for the version, 4 for the kind and 4 for the float size.
    auto bin = [](const char* kind) {
        std::string h = std::string("xof 0303") + kind + "0032";
        return std::vector<uint8_t>(h.begin(), h.end());
    };
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"header only", Bytes("xof 0303txt 0032")});
    cases.push_back({"short header", Bytes("xof 0303txt")});
    cases.push_back({"wrong magic", Bytes("xaf 0303txt 0032 Frame { }")});
    cases.push_back({"unknown format", Bytes("xof 0303abc 0032 Frame { }")});
    cases.push_back({"odd float size", Bytes("xof 0303txt 0016 Frame { }")});
    cases.push_back({"unterminated string", Bytes("xof 0303txt 0032 Mesh { \"abc ")});
    cases.push_back({"bad guid", Bytes("xof 0303txt 0032 template T { <1234> DWORD a; }")});
    cases.push_back({"stray character", Bytes("xof 0303txt 0032 Frame { @ }")});
    cases.push_back({"unclosed frame", Bytes("xof 0303txt 0032 Frame A { Frame B { ")});
    // 4000000000 still fits an unsigned 32-bit count, so the number itself is readable. It has to
    // be refused against the data that is really there, before memory is reserved for it.
    cases.push_back({"huge vertex count", Bytes("xof 0303txt 0032 Mesh { 4000000000; 1;2;3;; }")});
    cases.push_back({"huge face count", Bytes("xof 0303txt 0032 Mesh { 3; 0;0;0;,1;0;0;,0;1;0;; 4000000000; 3;0,1,2;; }")});
    cases.push_back({"huge corner count", Bytes("xof 0303txt 0032 Mesh { 3; 0;0;0;,1;0;0;,0;1;0;; 1; 4000000000;0,1,2;; }")});
    cases.push_back({"huge normal count",
                     Bytes("xof 0303txt 0032 Mesh { 3; 0;0;0;,1;0;0;,0;1;0;; 1; 3;0,1,2;; MeshNormals { 3000000000; } }")});
    cases.push_back({"huge weight count", Bytes("xof 0303txt 0032 Mesh { 3; 0;0;0;,1;0;0;,0;1;0;; 1; 3;0,1,2;; "
                                                "XSkinMeshHeader { 1;1;1; } SkinWeights { \"B\"; 4000000000; } }")});
    cases.push_back({"huge decl data", Bytes("xof 0303txt 0032 Mesh { 3; 0;0;0;,1;0;0;,0;1;0;; 1; 3;0,1,2;; "
                                             "DeclData { 1; 4;0;5;1;; 4000000000; } }")});
    cases.push_back({"negative count", Bytes("xof 0303txt 0032 Mesh { -3; }")});
    cases.push_back({"integer overflow", Bytes("xof 0303txt 0032 Mesh { 99999999999999999999999; }")});
    std::string deep = "xof 0303txt 0032 ";
    for (int k = 0; k < 200; ++k) deep += "Frame { ";
    cases.push_back({"deep nesting", Bytes(deep)});
    // The template contains itself, so following its members without a limit would never end.
    cases.push_back({"self-nesting template",
                     Bytes("xof 0303txt 0032 template Loop { <11111111-2222-3333-4444-555555555555> Loop inner; } "
                           "Frame { Loop { 1; } }")});
    // An element of E has no members and takes up no input. The bytes left in the file therefore
    // put no bound on the count, and a loop over it would run four billion times.
    cases.push_back({"array of empty elements",
                     Bytes("xof 0303txt 0032 template E { <11111111-2222-3333-4444-555555555556> } "
                           "template A { <11111111-2222-3333-4444-555555555557> DWORD n; array E e[n]; } "
                           "Frame { A { 4000000000; } }")});
    // The array takes its length from n, but no member of that name comes before it.
    cases.push_back({"count named after nothing",
                     Bytes("xof 0303txt 0032 template A { <11111111-2222-3333-4444-555555555557> array DWORD e[n]; } "
                           "Frame { A { 1; } }")});
    {
        std::vector<uint8_t> b = bin("bin ");
        u16(b, 6);
        // At four bytes a value, this count times four wraps to 0xFFFFFFFC in 32 bits, so a size
        // check done in 32-bit arithmetic would work with a wrong number.
        u32(b, 0xFFFFFFFFu);
        cases.push_back({"binary list longer than the file", b});
    }
    {
        std::vector<uint8_t> b = bin("bin ");
        u16(b, 1);
        u32(b, 0x7FFFFFFFu);
        cases.push_back({"binary name longer than the file", b});
    }
    {
        std::vector<uint8_t> b = bin("bin ");
        u16(b, 99);
        cases.push_back({"unknown binary token", b});
    }
    {
        std::vector<uint8_t> b = bin("bin ");
        u16(b, 1); u32(b, 4); b.insert(b.end(), {'M', 'e', 's', 'h'}); u16(b, 10);
        // Token 10 is the opening brace used after the name above; a string has to be followed by
        // a separator such as the 20 in the hand-made binary file of the read tests.
        u16(b, 2); u32(b, 1); b.push_back('x'); u16(b, 10);  // string with a bad terminator
        cases.push_back({"binary string terminator", b});
    }
    {
        std::vector<uint8_t> b = bin("bzip");
        u32(b, 0xFFFFFFF0u);
        // A block of 100 unpacked and 10 packed bytes, where the 10 include the two signature
        // letters. The file holds 14 bytes of block against the almost 4 GiB announced above.
        u16(b, 100); u16(b, 10); b.insert(b.end(), {'C', 'K', 1, 2, 3, 4, 5, 6, 7, 8});
        cases.push_back({"compressed size far beyond the data", b});
    }
    {
        std::vector<uint8_t> b = bin("bzip");
        // The total counts the 16 header bytes, so it agrees with the 100 bytes the block
        // promises, and the signature is what remains to be refused.
        u32(b, 16 + 100);
        u16(b, 100); u16(b, 10); b.insert(b.end(), {'X', 'K', 1, 2, 3, 4, 5, 6, 7, 8});
        cases.push_back({"compressed block without its signature", b});
    }
    {
        std::vector<uint8_t> b = bin("bzip");
        u32(b, 16 + 100);
        // The low three bits of the first 0xFF mark a final deflate block of type 3, which the
        // deflate format reserves, so inflating fails at once.
        u16(b, 100); u16(b, 10); b.insert(b.end(), {'C', 'K', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        cases.push_back({"compressed block that does not inflate", b});
    }
    {
        std::vector<uint8_t> b = bin("bzip");
        // The total includes the 16-byte header, so 8 is impossible; subtracting the header from
        // it unsigned would wrap to a huge size.
        u32(b, 8);
        cases.push_back({"compressed size below the header", b});
    }
    {
        // A mesh repeated by reference until it would exceed what one load may build.
        std::string x = "xof 0303txt 0032 Mesh M { 3000; ";
        for (int k = 0; k < 3000; ++k) x += "0;0;0;,";
        x += "; 1; 3;0,1,2;; } Frame F { ";
        // 50000 references to a mesh of 3000 vertices ask for 150 million vertices from a file of
        // about 170 KB. No single count in it is out of proportion, so only a running total can
        // catch it.
        for (int k = 0; k < 50000; ++k) x += "{M}";
        cases.push_back({"references multiplying a mesh", Bytes(x + "}")});
    }
    for (const Case& c : cases) {
        pxf::Hierarchy h;
        std::string err;
        // No template set is passed, so the templates come from the case texts alone.
        EXPECT_FALSE(pxf::ReadHierarchy(c.bytes.data(), c.bytes.size(), h, err)) << c.name;
        EXPECT_FALSE(err.empty()) << c.name;
    }
    pxf::Hierarchy h;
    std::string err;
    // An empty vector may already hand over a null pointer; this call makes sure that null with
    // size zero is tried.
    EXPECT_FALSE(pxf::ReadHierarchy(nullptr, 0, h, err));
}

// The inputs lack, in turn, a name, a guid, a well-formed guid, an array dimension and a closing
// semicolon; the last two are a data object and a binary header, which are not template text.
TEST(XFileGarbage, TemplateTextErrors) {
    for (const char* bad : {"template { }", "template T { DWORD a; }", "template T { <bad> }",
                            "template T { <11111111-2222-3333-4444-555555555555> array DWORD a; }",
                            "template T { <11111111-2222-3333-4444-555555555555> DWORD a }",
                            "Frame { }", "xof 0303bin 0032"}) {
        pxf::TemplateSet set;
        std::string err;
        EXPECT_FALSE(set.AddText(bad, err)) << bad;
        EXPECT_FALSE(err.empty()) << bad;
        // A refused text must not leave a half-read template behind in the set.
        EXPECT_TRUE(set.All().empty()) << bad;
    }
}
