// A whole NTFS volume analysed and read back: the fixture image with bytes of
// the fuzz input written over its boot sector, its MFT or anywhere else. Every
// file the analysis lists is then read through ReadFileData, its fragments,
// streams and size on disk.
//
// The image comes from tests/fixtures/ntfs-basic.img.zst (zstd must be on the
// PATH), or from the file NTFS_FUZZ_IMAGE names.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/e_uAnalyse.h"
#include "engine/e_uDiskImages.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFileSystems.h"
#include "engine/e_uFiles.h"
#include "engine/e_uReadSectors.h"
#include "engine/ntfs/e_uNTFS.h"
#include "platform/BlockSource.h"

namespace {

const char* const kDevice = "fuzz-ntfs-volume.img";
std::vector<uint8_t> g_image;
int64_t g_mftOffset = 0;

class TMemorySource final : public IBlockSource {
public:
    int64_t ReadAt(int64_t offset, void* buffer, int64_t length) override
    {
        const int64_t size = static_cast<int64_t>(g_image.size());
        if (offset < 0 || length < 0) return -1;
        if (offset >= size) return 0;
        const int64_t n = std::min(length, size - offset);
        std::memcpy(buffer, g_image.data() + offset, static_cast<size_t>(n));
        return n;
    }
    int64_t Size() const override { return static_cast<int64_t>(g_image.size()); }
    int32_t LogicalSectorSize() const override { return 512; }
    int32_t PhysicalSectorSize() const override { return 512; }
};

std::vector<uint8_t> LoadImage()
{
    std::string command;
    if (const char* path = std::getenv("NTFS_FUZZ_IMAGE"))
        command = std::string("cat '") + path + "'";
    else
    {
        const std::string here = __FILE__;
        command = "zstd -dc '" + here.substr(0, here.find_last_of('/')) + "/../fixtures/ntfs-basic.img.zst'";
    }
    std::vector<uint8_t> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.insert(out.end(), chunk, chunk + n);
    pclose(pipe);
    return out;
}

struct TPatch {
    int64_t Offset;
    std::vector<uint8_t> Saved;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_image = LoadImage();
    if (g_image.size() < 64 * 1024) {
        std::fprintf(stderr, "fuzz_ntfs_volume: no image\n");
        std::abort();
    }
    int64_t mftCluster = 0;
    std::memcpy(&mftCluster, g_image.data() + 48, 8);
    g_mftOffset = mftCluster * g_image[13] * 512;
    SetBlockSourceOpener([](const std::string& path) -> std::unique_ptr<IBlockSource> {
        if (path == kDevice) return std::make_unique<TMemorySource>();
        return OpenFileBlockSource(path);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Patches: kind, offset (2 bytes), length, bytes. Kinds: the boot sector,
    // the first 64 MFT records, the backup boot sector, anywhere (in 256-byte steps).
    const int64_t imageSize = static_cast<int64_t>(g_image.size());
    std::vector<TPatch> patches;
    size_t pos = 0;
    while (pos + 4 <= size && patches.size() < 64) {
        const uint8_t kind = data[pos];
        const int64_t where = data[pos + 1] | (data[pos + 2] << 8);
        const size_t length = std::min<size_t>(data[pos + 3] % 65, size - pos - 4);
        pos += 4;
        int64_t offset = 0;
        switch (kind % 5) {
        case 0: offset = where % 512; break;
        case 1:
        case 2: offset = g_mftOffset + where % (64 * 1024); break;
        case 3: offset = imageSize - 512 + where % 512; break;
        default: offset = (where * 256) % imageSize; break;
        }
        const size_t n = static_cast<size_t>(std::min<int64_t>(length, imageSize - offset));
        TPatch patch{offset, std::vector<uint8_t>(g_image.begin() + offset, g_image.begin() + offset + n)};
        if (n > 0) std::memcpy(g_image.data() + offset, data + pos, n);
        patches.push_back(std::move(patch));
        pos += length;
    }

    // One entry of no drive stays in the catalog, so that its storage is not
    // given back and taken again on every run.
    if (Files.Count() == 0) {
        TFileInfo keeper;
        TFiles::ClearInfo(keeper, -1);
        Files.AddTopLevel(keeper);
    }
    Drives.Clear();
    CloseReadHandle();
    NTFS.ClearMemory();
    // Every third input length leaves the volume's size to its boot sector.
    TDriveInfo record = ImageFileRecord(kDevice, size % 3 == 0 ? 0 : imageSize, 512, dtVolume);
    record.FileSystem = fsNTFS;
    const int32_t n = Drives.Add(record, false);
    OnChangeAnalysingStatus = [](int32_t, bool status) { IsAnalysing = status; };
    IsAnalysing = true;
    AnalyseDrive(n);
    IsAnalysing = true;

    // Every listed file read in the writer's pieces, with a bound on the bytes per run.
    int64_t budget = 8 * 1024 * 1024;
    TByteDynArray piece;
    for (int64_t i = 0; i < Files.Count() && i < 4096 && budget > 0; ++i) {
        const TFile file = Files.Get(i);
        if (file.FileInfo.aDriveNumber != n) continue;
        TADSDynArray rows;
        FillADS(file, rows);
        for (int32_t stream = -1; stream < static_cast<int32_t>(std::min<size_t>(rows.size(), 8)); ++stream) {
            const int64_t limit = stream < 0 ? file.FileInfo.aSize : rows[stream].aSize;
            for (int64_t at = 0; at < limit && budget > 0;) {
                ReadFileData(piece, file, stream, at, 131072);
                if (piece.empty()) break;
                if (static_cast<int64_t>(piece.size()) > 131072) std::abort();
                at += static_cast<int64_t>(piece.size());
                budget -= static_cast<int64_t>(piece.size()) + 4096;
            }
            NTFS.ClearMemory();
        }
        TFileFragments fragments;
        bool resident = false;
        GetFileFragments(file, fragments, resident, -1);
        (void)NTFS.GetSizeOnDisk(&Drives.List[n], file);
        budget -= 4096;
    }

    // Odd inputs also list the volume without the catalog, the root alone when
    // the length is one more than a multiple of four.
    if (size & 1) {
        TFileArray listed;
        GetDriveFiles(&Drives.List[n], listed, (size & 3) == 1, nullptr);
    }

    Files.Clear(n, true);
    Files.FoundCount = 0;
    Drives.Clear();
    NTFS.ClearMemory();
    CloseReadHandle();
    OnChangeAnalysingStatus = nullptr;
    IsAnalysing = false;
    for (auto it = patches.rbegin(); it != patches.rend(); ++it)
        std::copy(it->Saved.begin(), it->Saved.end(), g_image.begin() + it->Offset);
    return 0;
}
