// A whole FAT volume analysed and read back: one of the FAT12, FAT16 and FAT32
// fixture images (the first input byte chooses) with bytes of the fuzz input
// written over its boot sector, its tables and root, its backup boot sector or
// anywhere else. Every file the analysis lists is then read through
// ReadFileData, its fragments, size on disk and first-cluster correction.
//
// The images come from tests/fixtures/fat{12,16,32}.img.zst (zstd must be on the PATH).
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
#include "engine/fat/e_uFAT.h"
#include "platform/BlockSource.h"

namespace {

const char* const kDevice = "fuzz-fat-volume.img";
const char* const kNames[] = {"fat12", "fat16", "fat32"};
const TFileSystem kSystems[] = {fsFAT12, fsFAT16, fsFAT32};
std::vector<uint8_t> g_images[3];
std::vector<uint8_t>* g_image = &g_images[0];

class TMemorySource final : public IBlockSource {
public:
    int64_t ReadAt(int64_t offset, void* buffer, int64_t length) override
    {
        const int64_t size = static_cast<int64_t>(g_image->size());
        if (offset < 0 || length < 0) return -1;
        if (offset >= size) return 0;
        const int64_t n = std::min(length, size - offset);
        std::memcpy(buffer, g_image->data() + offset, static_cast<size_t>(n));
        return n;
    }
    int64_t Size() const override { return static_cast<int64_t>(g_image->size()); }
    int32_t LogicalSectorSize() const override { return 512; }
    int32_t PhysicalSectorSize() const override { return 512; }
};

std::vector<uint8_t> LoadImage(const std::string& name)
{
    const std::string here = __FILE__;
    const std::string command = "zstd -dc '" + here.substr(0, here.find_last_of('/')) + "/../fixtures/" + name + ".img.zst'";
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
    for (int i = 0; i < 3; ++i) {
        g_images[i] = LoadImage(kNames[i]);
        if (g_images[i].size() < 64 * 1024) {
            std::fprintf(stderr, "fuzz_fat_volume: no image %s\n", kNames[i]);
            std::abort();
        }
    }
    SetBlockSourceOpener([](const std::string& path) -> std::unique_ptr<IBlockSource> {
        if (path == kDevice) return std::make_unique<TMemorySource>();
        return OpenFileBlockSource(path);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int which = data[0] % 3;
    g_image = &g_images[which];
    // Patches: kind, offset (2 bytes), length, bytes. Kinds: the boot sector,
    // the first 64 KiB (tables and, on FAT12/16, the root), the FAT32 backup
    // boot sector, anywhere (in 512-byte steps).
    const int64_t imageSize = static_cast<int64_t>(g_image->size());
    std::vector<TPatch> patches;
    size_t pos = 1;
    while (pos + 4 <= size && patches.size() < 64) {
        const uint8_t kind = data[pos];
        const int64_t where = data[pos + 1] | (data[pos + 2] << 8);
        const size_t length = std::min<size_t>(data[pos + 3] % 65, size - pos - 4);
        pos += 4;
        int64_t offset = 0;
        switch (kind % 4) {
        case 0: offset = where % 512; break;
        case 1: offset = where % 65536; break;
        case 2: offset = 6 * 512 + where % 512; break;
        default: offset = (where * 512) % imageSize; break;
        }
        const size_t n = static_cast<size_t>(std::min<int64_t>(length, imageSize - offset));
        TPatch patch{offset, std::vector<uint8_t>(g_image->begin() + offset, g_image->begin() + offset + n)};
        if (n > 0) std::memcpy(g_image->data() + offset, data + pos, n);
        patches.push_back(std::move(patch));
        pos += length;
    }

    if (Files.Count() == 0) {
        TFileInfo keeper;
        TFiles::ClearInfo(keeper, -1);
        Files.AddTopLevel(keeper);
    }
    Drives.Clear();
    CloseReadHandle();
    FAT.ClearMemory();
    // Every third input length leaves the volume's size to its boot sector.
    TDriveInfo record = ImageFileRecord(kDevice, size % 3 == 0 ? 0 : imageSize, 512, dtVolume);
    record.FileSystem = kSystems[which];
    const int32_t n = Drives.Add(record, false);
    OnChangeAnalysingStatus = [](int32_t, bool status) { IsAnalysing = status; };
    IsAnalysing = true;
    AnalyseDrive(n);
    IsAnalysing = true;
    IsRecovering = true;

    int64_t budget = 4 * 1024 * 1024;
    TByteDynArray piece;
    const TFileSystemReader* reader = GetFileSystemReader(Drives.List[n].FileSystem);
    for (int64_t i = 0; i < Files.Count() && i < 4096 && budget > 0; ++i) {
        TFile file = Files.Get(i);
        if (file.FileInfo.aDriveNumber != n) continue;
        if (reader && reader->PrepareRecovery && file.FileInfo.blnDeleted)
            reader->PrepareRecovery({Drives.List[n], n}, file);
        for (int64_t at = 0; at < file.FileInfo.aSize && budget > 0;) {
            ReadFileData(piece, file, ADS_UNNAMED, at, 131072);
            if (piece.empty()) break;
            if (static_cast<int64_t>(piece.size()) > 131072) std::abort();
            at += static_cast<int64_t>(piece.size());
            budget -= static_cast<int64_t>(piece.size()) + 4096;
        }
        TFileFragments fragments;
        bool resident = false;
        GetFileFragments(file, fragments, resident, ADS_UNNAMED);
        (void)GetFileSizeOnDisk(file);
        budget -= 4096;
    }
    (void)GetDriveDamage(Drives.List[n]);

    if (size & 1) {
        TFileArray listed;
        GetDriveFiles(&Drives.List[n], listed, (size & 3) == 1, nullptr);
    }

    Files.Clear(n, true);
    Files.FoundCount = 0;
    Drives.Clear();
    FAT.ClearMemory();
    CloseReadHandle();
    OnChangeAnalysingStatus = nullptr;
    IsAnalysing = false;
    IsRecovering = false;
    for (auto it = patches.rbegin(); it != patches.rend(); ++it)
        std::copy(it->Saved.begin(), it->Saved.end(), g_image->begin() + it->Offset);
    return 0;
}
