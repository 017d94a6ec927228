// Reading and writing ".qmg" level files.
#include <cmath>
#include <cstring>

#include "engine/curve.h"
#include "engine/files.h"
#include "engine/log.h"
#include "platform/vfs/vfs.h"
#include "terrain/partition.h"
#include "terrain/qmg_file.h"

namespace gravik {

namespace {

// Smallest stored records, for bounding counts by what the file holds.
constexpr uint64_t kStringBytes = 3;  // length and a lone NUL
// Four bytes of size and at least one of content, since ReadQMGBlockBuffer refuses an empty block.
constexpr uint64_t kBlockRecordBytes = 5;
// The brand index counts as two bytes and the static instance follows it, in the order
// ReadPlantChunks takes them.
constexpr uint64_t kPlantInstanceBytes = 2 + sizeof(TERRAIN_PLANT_STATIC_INSTANCE);
constexpr uint64_t kCurveBytes = 8;
constexpr float kPlantOffsetLimit = 1.7014117e38f;

// Positions of the block keys' 16-bit coordinates; 0xFFFF marks "outside".
constexpr uint32_t kMaxBlocksPerAxis = 0xFFFF;

// Closes the file on every failed return of the reader.
struct OPEN_LEVEL_FILE {
    // Owned until Release; the path is only borrowed and must outlive this object.
    vfs::File* file;
    const char* path;
    ~OPEN_LEVEL_FILE() {
        if (file && !vfs::Close(file)) Log("Terrain| Cant close file (%s).", path);
    }
    // Hands the file to the caller; with the member null the destructor closes nothing.
    vfs::File* Release() {
        vfs::File* f = file;
        file = nullptr;
        return f;
    }
};

// The extent must be a whole number of blocks on both axes: 1024 with blocks of 32 leaves no
// remainder and passes, 1000 leaves 8 and fails. Demanding a finite, positive block size first
// also keeps the later division in CountsAreValid from dividing by zero.
bool HeaderIsValid(const QMG_BLOCKS& b) {
    const float sx = b.sizeXZ[0], sz = b.sizeXZ[1], bs = b.blockSize;
    if (!std::isfinite(bs) || !(bs > 0) || !std::isfinite(sx) || !std::isfinite(sz) || !(sx > 0) || !(sz > 0) ||
        !std::isfinite(b.minXZ[0]) || !std::isfinite(b.minXZ[1]))
        return false;
    return float(std::fmod(double(sx), double(bs))) == 0.0f && float(std::fmod(double(sz), double(bs))) == 0.0f;
}

// The block counts must be the ones the extent gives, and fit the keys.
bool CountsAreValid(const QMG_BLOCKS& b, uint32_t countX, uint32_t countZ) {
    // The quotients are compared unrounded: an extent of 1024 with blocks of 32 accepts a count of
    // 32 and nothing else. The upper bound lets coordinates run to 65534, so no real block gets
    // the mark for "outside".
    const double wantX = double(b.sizeXZ[0]) / b.blockSize, wantZ = double(b.sizeXZ[1]) / b.blockSize;
    return countX == wantX && countZ == wantZ && countX <= kMaxBlocksPerAxis && countZ <= kMaxBlocksPerAxis;
}

// A zero size, or an image that was read whole but does not decode, leaves the file just behind
// the chunk, so the loader can go on with the next field without a texture.
bool ReadBaseTexture(vfs::File* file, QMG_FILE& qmg) {
    uint32_t size = 0;
    std::vector<uint8_t> chunk;
    if (vfs::Read(file, &size, 4) == 4 && size != 0 && FileHolds(file, size, 1)) {
        // TextureDeserialize expects the size in front of the image, so the four bytes already
        // taken from the file are put back before it.
        chunk.resize(4 + size_t(size));
        std::memcpy(chunk.data(), &size, 4);
        if (vfs::Read(file, chunk.data() + 4, size) != int64_t(size)) chunk.clear();
    }
    if (!chunk.empty()) {
        BYTE_READER reader{chunk.data(), chunk.size(), 0};
        qmg.baseTexture = TextureDeserialize(reader, "Terrain");
    }
    return qmg.baseTexture != nullptr;
}

// A pair needs at least two strings of three bytes, so a count of 100 is accepted only with 600
// bytes left. The lists can then be sized at once without trusting the count alone.
bool ReadMaterials(vfs::File* f, QMG_FILE& qmg) {
    uint32_t n = 0;
    if (!QmgReadCount(f, n, 2 * kStringBytes, "numMaterials", "gravik::LoadQMGFile,352")) return false;
    qmg.materials.resize(n);
    for (TERRAIN_MATERIAL_PAIR& m : qmg.materials)
        if (!QmgReadString(f, m.grass.name, "string szGrass", "gravik::LoadQMGFile,357") ||
            !QmgReadString(f, m.dirt.name, "string szDirt", "gravik::LoadQMGFile,358"))
            return false;
    if (!QmgReadCount(f, n, kStringBytes, "numOverlays", "gravik::LoadQMGFile,362")) return false;
    qmg.overlays.resize(n);
    for (TERRAIN_OVERLAY_TYPE& o : qmg.overlays) {
        if (!QmgReadString(f, o.type.name, "string szType", "gravik::LoadQMGFile,366")) return false;
        // The file stores nothing of an overlay type but its name, so this has to follow the read
        // of the name.
        o.ApplyBuiltIn();
    }
    return true;
}

// Brands are appended in file order and plants refer to them by position, so the lists must be
// empty on entry and be read before the plant chunks.
bool ReadBrands(vfs::File* f, QMG_FILE& qmg) {
    uint32_t n = 0;
    if (!QmgReadCount(f, n, kStringBytes + 4, "numGrassBrands", "gravik::LoadQMGFile,378")) return false;
    for (uint32_t i = 0; i < n; ++i) {
        auto brand = std::make_unique<TERRAIN_GRASS_BRAND>();
        uint32_t vbSize = 0;
        if (!QmgReadString(f, brand->alias, "string szGrassBrand", "gravik::LoadQMGFile,382") ||
            !QmgReadCount(f, vbSize, 1, "vbSize", "gravik::LoadQMGFile,389"))
            return false;
        // vbSize counts bytes, not instances, and has been checked against the rest of the file
        // with an element size of 1.
        brand->instances.resize(vbSize);
        if (vbSize && !QmgRead(f, brand->instances.data(), vbSize, "chunk pVB", "gravik::LoadQMGFile,396"))
            return false;
        qmg.grassBrands.push_back(std::move(brand));
    }
    if (!QmgReadCount(f, n, kStringBytes, "numPlantBrands", "gravik::LoadQMGFile,404")) return false;
    for (uint32_t i = 0; i < n; ++i) {
        auto brand = std::make_unique<TERRAIN_PLANTS_BRAND>();
        if (!QmgReadString(f, brand->alias, "string szPlantBrand", "gravik::LoadQMGFile,408")) return false;
        qmg.plantBrands.push_back(std::move(brand));
    }
    if (!QmgReadCount(f, n, kStringBytes + 4, "numGeomOverlays", "gravik::LoadQMGFile,417")) return false;
    for (uint32_t i = 0; i < n; ++i) {
        auto overlay = std::make_unique<TERRAIN_GEOM_OVERLAY>();
        uint32_t numCurves = 0;
        if (!QmgReadString(f, overlay->alias, "string szGeomOverlay", "gravik::LoadQMGFile,421") ||
            !QmgReadCount(f, numCurves, kCurveBytes, "numCurves", "gravik::LoadQMGFile,428"))
            return false;
        for (uint32_t c = 0; c < numCurves; ++c) {
            auto* curve = new CURVE_2D;
            const bool read = curve->ReadFile(f);
            if (read) overlay->AddCurve(curve);
            // This function gives up its own reference whether or not the read succeeded: an added
            // curve lives on through the overlay, a failed one has no other holder.
            curve->Release();
            if (!read) {
                Log("Terrain| Cant load conform curve %d : incorrect curve", int(c));
                return false;
            }
        }
        // The overlay joins the list only with all its curves read; an early return destroys the
        // partial one.
        qmg.geomOverlays.push_back(std::move(overlay));
    }
    return true;
}

// Each chunk is read in full and then checked against the plant brands, which must therefore be
// loaded already.
bool ReadPlantChunks(vfs::File* f, QMG_FILE& qmg) {
    uint32_t n = 0;
    if (!QmgReadCount(f, n, 4, "numPlantsChunks", "gravik::LoadQMGFile,446")) return false;
    qmg.plantChunks.clear();
    // An empty chunk still takes its place in the list, because a plant's global index is chunk x
    // 4096 + slot: slot 5 of chunk 2 is 8197 even when chunk 1 holds no plants.
    for (uint32_t c = 0; c < n; ++c) {
        uint32_t count = 0;
        if (!QmgReadCount(f, count, kPlantInstanceBytes, "numChunkInstances", "gravik::LoadQMGFile,451")) return false;
        // The store has 4096 slots; a larger count would write past it.
        if (count > PLANT_CHUNK_SIZE) {
            Log("Terrain| Incorrect plant chunk size %u, at most %u (%s)", count, PLANT_CHUNK_SIZE,
                "gravik::LoadQMGFile,453");
            return false;
        }
        // Stores are made as their chunks are read, not for the count the file claims.
        TERRAIN_PLANTS_CHUNK& chunk = count ? qmg.plantChunks.emplace_back() : qmg.plantChunks.emplace_back(nullptr);
        for (uint32_t i = 0; i < count; ++i) {
            TERRAIN_PLANT& plant = chunk.pInstances[i];
            if (!QmgReadValue(f, plant.brand, "chunk.pInstances[i].nType", "gravik::LoadQMGFile,458") ||
                !QmgReadValue(f, plant.staticInstance, "chunk.pInstances[i].staticData", "gravik::LoadQMGFile,459"))
                return false;
            // Raised after each complete plant, so a read that fails midway leaves a count that
            // covers filled slots only.
            chunk.numInstances = i + 1;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const TERRAIN_PLANT& plant = chunk.pInstances[i];
            // The brand is a position in plantBrands: with three brands 0 to 2 pass and 3 fails
            // the load.
            if (plant.brand >= qmg.plantBrands.size()) {
                Log("Terrain| Incorrect plant type %d. (%s)", int(plant.brand), "gravik::LoadQMGFile,466");
                return false;
            }
            // The range test is negated so that NaN, for which both comparisons are false, is
            // refused along with infinities. One bad component ends the whole load.
            for (float p : plant.staticInstance.position)
                if (!(p > -kPlantOffsetLimit && p < kPlantOffsetLimit)) {
                    Log("Terrain| Bad plant offset, skipping. (%s)", "gravik::LoadQMGFile,472");
                    return false;
                }
        }
    }
    return true;
}

// Fields carry no tags, so their order and sizes here must match what LoadQMGFile reads; a change
// to one side needs the same change on the other. The blocks must have been encoded before. After
// a failure the file is left incomplete and the caller still has to close it.
bool WriteBody(vfs::File* f, TERRAIN_PARTITION& partition, QMG_FILE& qmg) {
    const QMG_BLOCKS& b = qmg.blocks;
    if (!QmgWriteValue(f, QMG_FILE_VERSION, "QMG_FILE_VERSION", "gravik::SaveQMGFile,702") ||
        !QmgWriteValue(f, b.sizeXZ, "qmg.blocks.sizeXZ", "gravik::SaveQMGFile,705") ||
        !QmgWriteValue(f, b.blockSize, "qmg.blocks.blockSize", "gravik::SaveQMGFile,706") ||
        !QmgWriteValue(f, b.minXZ, "qmg.blocks.minXZ", "gravik::SaveQMGFile,707"))
        return false;
    if (!QmgWriteValue(f, uint32_t(qmg.materials.size()), "numMaterials", "gravik::SaveQMGFile,711")) return false;
    for (const TERRAIN_MATERIAL_PAIR& m : qmg.materials)
        if (!QmgWriteString(f, m.grass.name, "string pszGrass", "gravik::SaveQMGFile,715") ||
            !QmgWriteString(f, m.dirt.name, "string pszDirt", "gravik::SaveQMGFile,716"))
            return false;
    if (!QmgWriteValue(f, uint32_t(qmg.overlays.size()), "numOverlays", "gravik::SaveQMGFile,720")) return false;
    for (const TERRAIN_OVERLAY_TYPE& o : qmg.overlays)
        if (!QmgWriteString(f, o.type.name, "string pszType", "gravik::SaveQMGFile,724")) return false;

    std::vector<uint8_t> base;
    // A level without a base texture also comes through here, since TextureSerialize refuses null.
    // The four zero bytes keep the following fields where the reader expects them, and the save
    // goes on.
    if (!TextureSerialize(qmg.baseTexture.get(), base)) {
        Log("Terrain| Cant save terrain map base texture");
        base.assign(4, 0);  // an empty chunk: read back as no texture
    }
    if (!QmgWrite(f, base.data(), base.size(), "base texture", "gravik::SaveQMGFile,730")) return false;

    if (!QmgWriteValue(f, uint32_t(qmg.grassBrands.size()), "numGrassBrands", "gravik::SaveQMGFile,734"))
        return false;
    for (const auto& g : qmg.grassBrands) {
        const uint32_t vbSize = uint32_t(g->instances.size());
        if (!QmgWriteString(f, g->alias, "string pszGrassBrand", "gravik::SaveQMGFile,738")) return false;
        // Both branches store the same size field and differ in the name logged on failure; with a
        // size of zero no data follows.
        if (vbSize == 0) {
            if (!QmgWriteValue(f, vbSize, "vbSize", "gravik::SaveQMGFile,742")) return false;
        } else if (!QmgWriteValue(f, vbSize, "desc.Size", "gravik::SaveQMGFile,748") ||
                   !QmgWrite(f, g->instances.data(), vbSize, "chunk pVB", "gravik::SaveQMGFile,751")) {
            return false;
        }
    }
    if (!QmgWriteValue(f, uint32_t(qmg.plantBrands.size()), "numPlantBrands", "gravik::SaveQMGFile,758"))
        return false;
    for (const auto& p : qmg.plantBrands)
        if (!QmgWriteString(f, p->alias, "string pszPlantBrand", "gravik::SaveQMGFile,762")) return false;
    if (!QmgWriteValue(f, uint32_t(qmg.geomOverlays.size()), "numGeomOverlays", "gravik::SaveQMGFile,766"))
        return false;
    for (const auto& o : qmg.geomOverlays) {
        if (!QmgWriteString(f, o->alias, "string pszGeomOverlay", "gravik::SaveQMGFile,770") ||
            !QmgWriteValue(f, o->GetCurveCount(), "numCurves", "gravik::SaveQMGFile,773"))
            return false;
        for (uint32_t c = 0; c < o->GetCurveCount(); ++c)
            if (!o->curves[c]->WriteFile(f)) {
                Log("Terrain| Cant save conform mesh %s curve %d", o->alias.c_str(), int(c));
                return false;
            }
    }
    if (!QmgWriteValue(f, uint32_t(qmg.plantChunks.size()), "numPlantsChunks", "gravik::SaveQMGFile,785"))
        return false;
    for (const TERRAIN_PLANTS_CHUNK& chunk : qmg.plantChunks) {
        // Checked before any plant is touched: a larger count would run past the store here, and
        // ReadPlantChunks would refuse it later.
        if (chunk.numInstances > PLANT_CHUNK_SIZE) {
            QmgLogWrite("chunk.numInstances", "gravik::SaveQMGFile,789");
            return false;
        }
        if (!QmgWriteValue(f, chunk.numInstances, "chunk.numInstances", "gravik::SaveQMGFile,789")) return false;
        for (uint32_t i = 0; i < chunk.numInstances; ++i)
            if (!QmgWriteValue(f, chunk.pInstances[i].brand, "chunk.pInstances[i].nType", "gravik::SaveQMGFile,792") ||
                !QmgWriteValue(f, chunk.pInstances[i].staticInstance, "chunk.pInstances[i].staticData",
                               "gravik::SaveQMGFile,793"))
                return false;
    }
    if (!QmgWriteValue(f, b.numBlocksX, "numBlocksX", "gravik::SaveQMGFile,798") ||
        !QmgWriteValue(f, b.numBlocksZ, "numBlocksZ", "gravik::SaveQMGFile,799"))
        return false;
    // The file runs through z for each x, while the slots run through x for each z. In a grid of 3
    // x 2 blocks the slots are written in the order 0, 3, 1, 4, 2, 5; the loader uses the same two
    // loops.
    for (uint32_t x = 0; x < b.numBlocksX; ++x)
        for (uint32_t z = 0; z < b.numBlocksZ; ++z)
            if (!SaveBlockResource(f, b.slots[size_t(z) * b.numBlocksX + x])) {
                Log("Terrain| Cant save block (%d, %d)", int(x), int(z));
                return false;
            }
    if (!TERRAIN_PARTITION::Serialize(f, partition)) {
        Log("Terrain| Cant save Partition (%s)", "gravik::SaveQMGFile,812");
        return false;
    }
    return true;
}

// Opens path for writing inside directory, leaving the write directory as it was.
vfs::File* OpenInDirectory(const char* path, const char* directory) {
    // The write directory is shared state of the file system, so its present value is noted before
    // it is changed.
    const std::string previous = vfs::GetWriteDir();
    vfs::File* file = nullptr;
    if (vfs::SetWriteDir(directory)) {
        std::string folder = path;
        const size_t slash = folder.find_last_of('/');
        // The path "levels/a/b.qmg" asks for the folder "levels/a". The result is not tested, as a
        // missing folder shows when OpenWrite returns null.
        if (slash != std::string::npos) vfs::MakeDir(folder.substr(0, slash).c_str());
        file = vfs::OpenWrite(path);
    }
    vfs::SetWriteDir(previous.empty() ? nullptr : previous.c_str());
    return file;
}

}  // namespace

// Expects the file to stand at the size field of a record, and leaves it behind the encoded bytes
// on success.
bool ReadQMGBlockBuffer(vfs::File* file, BLOCK_RESOURCE& slot) {
    uint32_t size = 0;
    if (!QmgReadValue(file, size, "blockRes.dwBufferSize", "gravik::ReadQMGBlockBuffer,296")) return false;
    if (size == 0 || !FileHolds(file, size, 1)) {
        QmgLogRead("chunk blockRes.pBuffer", "gravik::ReadQMGBlockBuffer,301");
        return false;
    }
    // The bytes go into a local buffer first, so a short read leaves the slot's previous buffer
    // and size untouched.
    std::vector<uint8_t> buffer(size);
    if (!QmgRead(file, buffer.data(), size, "chunk blockRes.pBuffer", "gravik::ReadQMGBlockBuffer,301")) return false;
    slot.pBuffer = std::move(buffer);
    slot.dwBufferSize = size;
    return true;
}

// dwBufferSize must equal pBuffer.size(), because the reader takes the first as the length of what
// follows. A slot without a buffer would be stored as size zero, which ReadQMGBlockBuffer refuses,
// so EncodeAll has to run first.
bool SaveBlockResource(vfs::File* file, const BLOCK_RESOURCE& slot) {
    return QmgWriteValue(file, slot.dwBufferSize, "blockRes.dwBufferSize", "gravik::SaveBlockResource,314") &&
           QmgWrite(file, slot.pBuffer.data(), slot.pBuffer.size(), "chunk blockRes.pBuffer",
                    "gravik::SaveBlockResource,317");
}

// Reads the fields in the order WriteBody stores them, directly into qmg and partition. A false
// return can therefore leave both partly filled, and neither should be used as a level then. The
// block file is handed over only at the very end.
bool LoadQMGFile(QMG_FILE& qmg, TERRAIN_PARTITION& partition, SCENE* scene, const char* path) {
    OPEN_LEVEL_FILE open{vfs::OpenRead(path), path};
    // A plain copy for the reads below; "open" remains the owner and closes the file on each early
    // return.
    vfs::File* f = open.file;
    if (!f) {
        Log("Terrain| Cant open file for reading cant open file '%s' (%s)", path ? path : "",
            "gravik::LoadQMGFile,318");
        return false;
    }
    uint32_t version = 0;
    if (!QmgReadValue(f, version, "nFileVersion", "gravik::LoadQMGFile,326")) return false;
    // Only the exact version is accepted; newer files are refused as well as older ones, because
    // the fields have no tags to skip by.
    if (version != QMG_FILE_VERSION) {
        Log("Info,Terrain| Old file version (%d), current : %d.", int(version), int(QMG_FILE_VERSION));
        return false;
    }
    QMG_BLOCKS& b = qmg.blocks;
    if (!QmgReadValue(f, b.sizeXZ, "qmg.blocks.sizeXZ", "gravik::LoadQMGFile,335") ||
        !QmgReadValue(f, b.blockSize, "qmg.blocks.blockSize", "gravik::LoadQMGFile,336") ||
        !QmgReadValue(f, b.minXZ, "qmg.blocks.minXZ", "gravik::LoadQMGFile,337"))
        return false;
    if (!HeaderIsValid(b)) {
        Log("Terrain| Could not validate terrain header.");
        return false;
    }
    if (!ReadMaterials(f, qmg)) return false;
    // The one part whose failure is tolerated: it is logged and the level loads with a null
    // baseTexture.
    if (!ReadBaseTexture(f, qmg)) Log("Terrain| Cant load terrain map base texture");
    if (!ReadBrands(f, qmg) || !ReadPlantChunks(f, qmg)) return false;

    uint32_t countX = 0, countZ = 0;
    if (!QmgReadValue(f, countX, "numBlocksX", "gravik::LoadQMGFile,487") ||
        !QmgReadValue(f, countZ, "numBlocksZ", "gravik::LoadQMGFile,488"))
        return false;
    // Tested before the slots are created, so a damaged header cannot ask for a huge grid: 64 x 64
    // blocks are 4096 records and need at least 20480 bytes left in the file.
    if (!CountsAreValid(b, countX, countZ) || !FileHolds(f, uint64_t(countX) * countZ, kBlockRecordBytes)) {
        Log("Terrain| Could not validate terrain header.");
        return false;
    }
    b.CreateSlots(countX, countZ);
    for (uint32_t x = 0; x < countX; ++x)
        for (uint32_t z = 0; z < countZ; ++z) {
            BLOCK_RESOURCE& slot = b.slots[size_t(z) * countX + x];
            // Has to be taken before ReadQMGBlockBuffer moves the file past the size field.
            slot.dwFileOffset = uint32_t(vfs::Tell(f));
            // A block that cannot be read would have nothing to show or stand on.
            if (!ReadQMGBlockBuffer(f, slot)) return false;
        }

    // The cells are made from the finished block grid, and Deserialize then fills them, so the
    // slots must exist first and this order must stay.
    partition.CreateCells(b);
    if (!TERRAIN_PARTITION::Deserialize(f, partition, path)) {
        Log("Terrain| Cant load Partition (%s)", "gravik::LoadQMGFile,512");
        return false;
    }
    // Ownership passes to the blocks only now that nothing can fail any more; before this point
    // "open" would have closed the file.
    b.SetFile(open.Release());
    Log("Info,Terrain| File %s loaded.", path);
    (void)scene;  // handed to the plant brands once they build their models
    return true;
}

// Brings every block into its encoded form, drops the decoded ones, writes the file and then
// reopens it as the source. EncodeAll comes first because it takes the changes out of the resident
// blocks that UnloadAllBlocks gives up; if it fails, nothing on disk has been touched.
bool SaveQMGFile(const char* path, TERRAIN_PARTITION& partition, QMG_FILE& qmg, const char* directory) {
    QMG_BLOCKS& b = qmg.blocks;
    if (!b.EncodeAll()) return false;
    b.UnloadAllBlocks();
    // The file kept open may be the very one about to be written, so it is closed before the new
    // one is opened. A failure to close it does not stop the save.
    b.CloseFile();

    vfs::File* f = OpenInDirectory(path, directory);
    if (!f) {
        Log("Terrain| Cant open file for writing cant open file '%s' (%s)", path ? path : "",
            "gravik::SaveQMGFile,690");
        return false;
    }
    const bool written = WriteBody(f, partition, qmg);
    // Taken while the file is still open, as the length the reopened file must have.
    const int64_t size = vfs::Tell(f);
    // A file that did not reach the disk whole is no saved level.
    const bool closed = vfs::Close(f);
    // Tested after the close, so the file is closed on this path too. The failed field has already
    // been logged.
    if (!written) return false;
    if (!closed) {
        Log("Terrain| Cant close file (%s).", path);
        return false;
    }
    // The new file becomes the block source when the file system serves it.
    vfs::File* reopened = vfs::OpenRead(path);
    // OpenRead looks the path up without being told the directory, so it may find another file of
    // that name. A different length gives that away; the file is then dropped, and the save still
    // succeeds without a block source.
    if (reopened && vfs::Length(reopened) != size) {
        vfs::Close(reopened);
        reopened = nullptr;
    }
    b.OpenResidency();
    // Set directly because reopened can be null, which SetFile would take as the order to unload
    // every block.
    b.file = reopened;
    Log("Info,Terrain| File %s created.", path);
    return true;
}

}  // namespace gravik
