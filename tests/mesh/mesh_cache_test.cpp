// "MeshCache.mhc" across runs of the resource manager, on the real GL layer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>

#include "engine/mesh_type_processor.h"
#include "engine/resources.h"
#include "engine/xmesh.h"
#include "platform/gfx/device.h"
#include "platform/gfx/headless.h"
#include "render/device_utils.h"
#include "render/material.h"
#include "tests/mesh/xmesh_fixture.h"

namespace {

using gravik::RESOURCES;
using meshtest::CountLines;
using meshtest::HasLine;

// Suite fixture in which the tests share one headless context, while each test gets its own device
// and its own MeshData setup. Tests talk to the cache through Run, which plays a whole life of the
// manager, and through CacheBytes and WriteCache, which reach the file on disk directly.
class MeshCache : public meshtest::MeshData {
protected:
    static void SetUpTestSuite() {
        ctx = new pg::HeadlessContext;
        // A context that cannot be created leaves ctx null, and the assertion at the top of SetUp
        // turns that into a failure of the test.
        if (!ctx->Create(4, 4, true)) {
            delete ctx;
            ctx = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete ctx;
        ctx = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(ctx, nullptr);
        MeshData::SetUp();
        ASSERT_EQ(pg::CreateDevice(ctx->Params(), &dev), pg::kOk);
    }
    void TearDown() override {
        dev->UseProgram(0);
        dev->Release();
    }

    // One life of the resource manager: made, used, caches saved, released.
    // Gives the lines it logged.
    std::vector<std::string> Run(const std::function<void(RESOURCES&)>& use) {
        // The capture starts before the constructor, because the cache file is read there and its
        // lines must be in the result.
        qmtest::LogCapture log;
        auto* res = new RESOURCES(dev);
        use(*res);
        // Saving has to come before the release, while the entries still have meshes to write.
        res->SaveCaches();
        res->ReleaseResources();
        // This cache is static and outlives the manager, so it is emptied by hand to keep one run
        // from feeding the next.
        gravik::MODEL_MATERIAL::ClearFileCache();
        delete res;
        return log.Lines();
    }
    std::string CacheBytes() { return dir.Read("write/MeshCache.mhc"); }
    void WriteCache(const std::string& bytes) { dir.Write("write/MeshCache.mhc", bytes); }

    static pg::HeadlessContext* ctx;
    pg::Device* dev = nullptr;
};
pg::HeadlessContext* MeshCache::ctx = nullptr;

// Appends the raw bytes of v in the machine's own byte order, which is how the test files get
// their integers.
template <class T>
void Put(std::string& s, T v) {
    s.append(reinterpret_cast<const char*>(&v), sizeof(T));
}
void PutName(std::string& s, const std::string& name) {
    // The 16-bit length counts the closing zero: "box.x" is written as 6, five letters and a zero
    // byte.
    Put<uint16_t>(s, uint16_t(name.size() + 1));
    s.append(name);
    s.push_back('\0');
}
// The size is a separate argument from the bytes so that a case can claim a size its data does not
// have, such as 1000 for the two bytes "xx".
void PutEntry(std::string& s, const std::string& name, const std::string& bytes, uint32_t size) {
    PutName(s, name);
    Put<uint64_t>(s, 0);
    Put<uint32_t>(s, size);
    s.append(bytes);
}

// Takes three plain meshes and one XML description through a save, a load without the .x sources
// and a second save, and expects the same file bytes at the end.
TEST_F(MeshCache, SecondRunBuildsFromTheBytesAndWritesThemBack) {
    Make("box.x", {"box", "1", "2", "1"});
    Make("ramp.x", {"ramp"});
    Make("arm.x", {"arm", "3"});
    WriteData("meshes/crate.xml", R"(<GravikXMesh File="box"><Material Effect="Crate"/></GravikXMesh>)");
    const char* names[] = {"box.x", "ramp.x", "arm.x", "crate.xml"};
    std::vector<std::string> first = Run([&](RESOURCES& res) {
        for (const char* n : names) EXPECT_NE(res.GetMesh(n, nullptr, false), nullptr) << n;
        // Asked again: the same mesh.
        EXPECT_EQ(res.GetMesh("box.x", nullptr, false), res.GetMesh("box.x", nullptr, false));
    });
    // One line per name, although box.x was asked for three times, shows that a mesh already held
    // is not built again.
    for (const char* n : names) EXPECT_EQ(CountLines(first, std::string("Info,Mesh| Saving mesh ") + n + "."), 1) << n;
    EXPECT_TRUE(HasLine(first, "Info,Effect| Saved 4 shapes to MeshCache.mhc."));
    const std::string bytes = CacheBytes();
    // Eight bytes are the header alone, a 32-bit version and a 32-bit count, so a longer file must
    // hold entries.
    ASSERT_GT(bytes.size(), 8u);

    // Without the sources the meshes can only come from the cache.
    for (const char* x : {"box.x", "ramp.x", "arm.x"}) std::filesystem::remove(dir.Path() / "data/meshes" / x);
    std::vector<std::string> second = Run([&](RESOURCES& res) {
        // Checked before the first GetMesh: the constructor alone has filled the map from the
        // file.
        EXPECT_EQ(res.m_meshCache.size(), 4u);
        for (const char* n : names) {
            gravik::XMESH* mesh = res.GetMesh(n, nullptr, false);
            ASSERT_NE(mesh, nullptr) << n;
            EXPECT_FALSE(mesh->m_MeshContainers.empty());
        }
        gravik::XMESH* ramp = res.GetMesh("ramp.x", nullptr, false);
        ASSERT_EQ(ramp->m_CollisionMeshes.size(), 1u);
        EXPECT_FALSE(ramp->m_CollisionMeshes[0]->m_MoppCode.empty());  // the stored tree
        gravik::XMESH* arm = res.GetMesh("arm.x", nullptr, false);
        // The bone number given to Make must come back from the stored bytes, since arm.x itself
        // is gone by now.
        EXPECT_EQ(arm->m_MeshContainers[0]->m_UsedBones, (std::vector<uint32_t>{3}));
        gravik::XMESH* crate = res.GetMesh("crate.xml", nullptr, false);
        EXPECT_EQ(crate->m_MeshContainers[0]->m_pMaterials[0]->m_EffectName, "Crate");
    });
    EXPECT_TRUE(HasLine(second, "Info,Resource Cache| Read 4 files from MeshCache.mhc"));
    EXPECT_FALSE(HasLine(second, "Saving mesh"));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two binary files into the test
    // output.
    EXPECT_TRUE(CacheBytes() == bytes);

    // A run that asks for nothing writes every entry back unchanged too.
    Run([](RESOURCES&) {});
    EXPECT_TRUE(CacheBytes() == bytes);
}

// A wrong type makes GetMesh return null but keeps the loaded mesh in the map, while a name with
// no source leaves no entry behind. The map is inspected with count, because operator[] would
// insert the very key being looked for.
TEST_F(MeshCache, TypeIsCheckedButTheMeshStays) {
    Make("box.x", {"box"});
    std::vector<std::string> lines = Run([](RESOURCES& res) {
        EXPECT_EQ(res.GetMesh("box.x", "Wheel", false), nullptr);
        EXPECT_EQ(res.m_meshCache.count("box.x"), 1u);
        EXPECT_EQ(res.GetMesh(nullptr, nullptr, false), nullptr);
        EXPECT_EQ(res.GetMesh("absent.x", nullptr, false), nullptr);
        EXPECT_EQ(res.m_meshCache.count("absent.x"), 0u);
    });
    EXPECT_TRUE(HasLine(lines, "Mesh| Incorrect mesh 'box.x' type (), expected 'Wheel'."));
}

// Feeds the constructor damaged files, most of them put together from a valid entry and a header
// of the test's choosing. A bad size drops the whole cache, even the good entry ahead of it, but a
// file that ends too early keeps the entries read so far.
TEST_F(MeshCache, CorruptFilesAreRejected) {
    Make("box.x", {"box"});
    Run([](RESOURCES& res) { res.GetMesh("box.x", nullptr, false); });
    const std::string good = CacheBytes();
    const std::string goodEntry = good.substr(8);  // name, time, size, bytes
    auto header = [](uint32_t version, uint32_t n) {
        std::string s;
        Put<uint32_t>(s, version);
        Put<uint32_t>(s, n);
        return s;
    };
    // Each case has the file's bytes, the number of entries left after loading and a line the log
    // must hold. In "long name" the bytes 2d 01 are the length 0x012D = 301, and 67108865 is 64 *
    // 1024 * 1024 + 1. The repeated name is read twice but fills one slot of the map, hence 2
    // files and 1 entry.
    struct Case {
        const char* name;
        std::string file;
        size_t entries;
        const char* line;
    } cases[] = {
        {"old version", header(20120101, 1) + goodEntry, 0, "Info,Resource Cache| Old file version (20120101), current : 20130330."},
        {"no count", good.substr(0, 6), 0, "Resources Cache| Cant read numFiles.(PHYSFS_read fail at gravik::RESOURCES::LoadCacheFiles,1046)"},
        {"empty name", header(20130330, 1) + std::string("\0\0", 2), 0, "Resources Cache| Cant read string szFile."},
        {"long name", header(20130330, 1) + std::string("\x2d\x01", 2) + std::string(301, 'a'), 0, "Resources Cache| Cant read string szFile."},
        {"size 0", header(20130330, 2) + goodEntry + [] { std::string s; PutEntry(s, "b.x", "", 0); return s; }(), 0,
         "Info,Resource Cache| Incorrect file b.x read, skipping cache."},
        {"over 64 MiB", header(20130330, 1) + [] { std::string s; PutEntry(s, "b.x", "xx", 67108865); return s; }(), 0,
         "Info,Resource Cache| Incorrect file b.x read, skipping cache."},
        {"size beyond the file", header(20130330, 1) + [] { std::string s; PutEntry(s, "b.x", "xx", 1000); return s; }(), 0,
         "Resources Cache| Cant read chunk meshCache.pMemory."},
        {"count beyond the entries", header(20130330, 2) + goodEntry, 1, "Resources Cache| Cant read string szFile."},
        {"repeated name", header(20130330, 2) + goodEntry + goodEntry, 1, "Info,Resource Cache| Read 2 files from MeshCache.mhc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteCache(c.file);
        qmtest::LogCapture log;
        // Run is not used here because it would go on to save the caches; only the loading in the
        // constructor matters.
        auto* res = new RESOURCES(dev);
        EXPECT_EQ(res->m_meshCache.size(), c.entries);
        EXPECT_TRUE(HasLine(log.Lines(), c.line));
        delete res;
    }
}

TEST_F(MeshCache, AnEntryThatCannotBeSavedIsLeftOutOfAFileThatStillLoads) {
    Make("box.x", {"box"});
    std::vector<std::string> lines = Run([](RESOURCES& res) {
        res.GetMesh("box.x", nullptr, false);
        // operator[] creates the entry with default contents, which is all this case needs.
        res.m_meshCache["nothing.x"];  // no mesh and no bytes: nothing to save
        // The name is 302 characters long. The entry does have bytes, but the loader turns down a
        // name length of 301 already, so writing it would stop the next load at this point.
        gravik::MESH_CACHE_ENTRY& longName = res.m_meshCache[std::string(300, 'n') + ".x"];
        longName.pMemory = {1, 2, 3};
        longName.dwSizeOfMemory = 3;
    });
    // The map holds three entries, yet the count must be the number really written, or the next
    // load would run past the end of the file.
    EXPECT_TRUE(HasLine(lines, "Info,Effect| Saved 1 shapes to MeshCache.mhc."));
    std::vector<std::string> next = Run([](RESOURCES& res) {
        EXPECT_EQ(res.m_meshCache.size(), 1u);
        EXPECT_NE(res.GetMesh("box.x", nullptr, false), nullptr);
    });
    EXPECT_TRUE(HasLine(next, "Info,Resource Cache| Read 1 files from MeshCache.mhc"));

    // Without a write directory nothing is written and the old file stays.
    const std::string before = CacheBytes();
    qmtest::LogCapture log;
    auto* res = new RESOURCES(dev);
    res->m_meshCache["other.x"];
    ASSERT_TRUE(vfs::SetWriteDir(nullptr));
    // Called directly rather than through Run, since the returned result is part of the check.
    EXPECT_FALSE(res->SaveCacheFiles());
    delete res;
    EXPECT_TRUE(HasLine(log.Lines(), "Resource Cache| Cant open cache file for writing cant open file 'MeshCache.mhc'"));
    EXPECT_TRUE(CacheBytes() == before);
}

TEST_F(MeshCache, BytesThatDoNotLoadFallBackToTheSource) {
    Make("box.x", {"box"});
    std::string file;
    Put<uint32_t>(file, 20130330);
    Put<uint32_t>(file, 1);
    PutEntry(file, "box.x", "not a mesh", 10);
    WriteCache(file);
    std::vector<std::string> lines = Run([](RESOURCES& res) {
        gravik::XMESH* mesh = res.GetMesh("box.x", nullptr, false);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->m_MeshContainers.size(), 1u);
    });
    EXPECT_TRUE(HasLine(lines, "Mesh| DirectX cant load mesh from memory"));
    EXPECT_TRUE(HasLine(lines, "Info,Mesh| Saving mesh box.x."));
    std::vector<std::string> next = Run([](RESOURCES& res) { EXPECT_NE(res.GetMesh("box.x", nullptr, false), nullptr); });
    EXPECT_FALSE(HasLine(next, "Saving mesh"));
}

TEST_F(MeshCache, ChangedSourcesAreRebuilt) {
    Make("box.x", {"box"});
    Make("ramp.x", {"ramp"});
    Run([](RESOURCES& res) {
        res.GetMesh("box.x", nullptr, false);
        res.GetMesh("ramp.x", nullptr, false);
    });
    const auto path = dir.Path() / "data/meshes/box.x";
    // The time is set forward explicitly, as the file was written a moment ago and a rewrite could
    // land on the same timestamp.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(10));
    std::vector<std::string> lines = Run([](RESOURCES& res) {
        EXPECT_NE(res.GetMesh("box.x", nullptr, false), nullptr);
        EXPECT_NE(res.GetMesh("ramp.x", nullptr, false), nullptr);
    });
    EXPECT_TRUE(HasLine(lines, "Info,Mesh| Mesh cache 'box.x' is out of date, skipped."));
    // One saved mesh in total: ramp.x kept its time and still comes from the cache.
    EXPECT_EQ(CountLines(lines, "Saving mesh"), 1);
    EXPECT_TRUE(HasLine(lines, "Info,Mesh| Saving mesh box.x."));
    // A third run shows that the new time was stored along with the new bytes; otherwise the entry
    // would be out of date again.
    std::vector<std::string> again = Run([](RESOURCES& res) { res.GetMesh("box.x", nullptr, false); });
    EXPECT_FALSE(HasLine(again, "out of date"));
}

// A mesh type whose static layout is VERTEX_DECL_MESH32 and which offers no skinned layout.
class Decl32Processor : public gravik::XMESH_TYPE_PROCESSOR {
public:
    const char* GetTypeName() override { return "Decl32"; }
    gravik::MODEL_MATERIAL* CreateMaterial() override { return new gravik::MODEL_MATERIAL(); }
    const pm::VertexElement* GetStaticVertexDeclaration() override { return gravik::VERTEX_DECL_MESH32; }
    const pm::VertexElement* GetSkinnedVertexDeclaration() override { return nullptr; }
};

TEST_F(MeshCache, BytesInAnotherLayoutAreAMissNotAWrongStride) {
    // Nothing below takes this object by name. The string "Decl32" in the XML and in GetMesh is
    // the only link, so it is declared before the first load and lives to the end of the test.
    Decl32Processor processor;
    Make("box.x", {"box"});
    WriteData("meshes/crate.xml", R"(<GravikXMesh Type="Decl32" File="box"/>)");
    std::vector<uint8_t> bytes28;
    {
        // Loaded without the Decl32 type, which gives valid mesh bytes in a layout that crate.xml
        // does not accept.
        gravik::XMESH* plain = gravik::XMESH::Load("meshes/box.x", nullptr, 0, false);
        ASSERT_NE(plain, nullptr);
        ASSERT_TRUE(plain->SaveToMemory(bytes28));
        plain->Release();
    }
    {
        qmtest::LogCapture log;
        EXPECT_EQ(gravik::XMESH::Load("meshes/crate.xml", bytes28.data(), uint32_t(bytes28.size()), false), nullptr);
        EXPECT_TRUE(HasLine(log.Lines(), "Mesh| Incorrect mesh declaration while skipping processing."));
    }
    Run([&](RESOURCES& res) {
        // Plants those bytes under the name crate.xml. GetMesh has to treat them as a miss and
        // build from the XML, giving a mesh in the layout of the type.
        gravik::MESH_CACHE_ENTRY& e = res.m_meshCache["crate.xml"];
        e.pMemory = bytes28;
        e.dwSizeOfMemory = uint32_t(bytes28.size());
        gravik::XMESH* mesh = res.GetMesh("crate.xml", "Decl32", false);
        ASSERT_NE(mesh, nullptr);
        EXPECT_TRUE(pmesh::DeclarationsEqual(mesh->m_MeshContainers[0]->m_pMesh->GetDeclaration(),
                                             gravik::VERTEX_DECL_MESH32));
    });
}

}  // namespace
