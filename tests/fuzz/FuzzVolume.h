// The frame of the whole-volume fuzz targets: fixture images served as a
// device, fuzz bytes written over them and taken back after each run, the
// volume added and analysed, its files read back, the engine left clean.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/drives/e_uDriveDamage.h"
#include "platform/BlockSource.h"
#include "tests/fuzz/FuzzSources.h"

// The whole output of a shell command.
inline std::vector<uint8_t> ReadCommandOutput(const std::string& command)
{
    std::vector<uint8_t> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.insert(out.end(), chunk, chunk + n);
    pclose(pipe);
    return out;
}

// tests/fixtures/<name>.img.zst decompressed (zstd must be on the PATH), or
// the file the environment variable `overrideVariable` names.
inline std::vector<uint8_t> LoadFuzzImage(const std::string& name, const char* overrideVariable = nullptr)
{
    if (overrideVariable)
        if (const char* path = std::getenv(overrideVariable)) return ReadCommandOutput(std::string("cat '") + path + "'");
    return ReadCommandOutput(std::string("zstd -dc '") + TARNWICK_FIXTURE_DIR + "/" + name + ".img.zst'");
}

class TFuzzVolume {
public:
    // Maps a patch's kind byte and 16-bit place to a byte offset in the image.
    using TPlace = std::function<int64_t(uint8_t kind, int64_t where, int64_t imageSize)>;

    // `clearMemory` drops the reader's caches between runs.
    TFuzzVolume(const char* target, const char* device, std::function<void()> clearMemory)
        : target_(target), device_(device), clearMemory_(std::move(clearMemory))
    {
    }

    // For LLVMFuzzerInitialize: loads the images (aborts when one is missing)
    // and serves the chosen one under the device name.
    void Load(const std::vector<std::string>& fixtures, const char* overrideVariable = nullptr)
    {
        for (const std::string& name : fixtures) {
            auto image = std::make_shared<std::vector<uint8_t>>(LoadFuzzImage(name, overrideVariable));
            if (image->size() < 64 * 1024) {
                std::fprintf(stderr, "%s: no image %s\n", target_, name.c_str());
                std::abort();
            }
            images_.push_back(std::move(image));
        }
        current_ = images_.front();
        SetBlockSourceOpener([this](const std::string& path) -> std::unique_ptr<IBlockSource> {
            if (path == device_) return std::make_unique<TFuzzMemorySource>(current_);
            return OpenFileBlockSource(path);
        });
    }

    size_t ImageCount() const { return images_.size(); }
    void Choose(size_t index) { current_ = images_[index]; }
    const std::vector<uint8_t>& Image() const { return *current_; }
    int64_t ImageSize() const { return static_cast<int64_t>(current_->size()); }

    // Writes the patches data[pos...] holds over the image, up to 64 of them:
    // kind, place (2 bytes), length, bytes.
    void Patch(const uint8_t* data, size_t size, size_t pos, const TPlace& place)
    {
        std::vector<uint8_t>& image = *current_;
        const int64_t imageSize = ImageSize();
        patches_.clear();
        while (pos + 4 <= size && patches_.size() < 64) {
            const uint8_t kind = data[pos];
            const int64_t where = data[pos + 1] | (data[pos + 2] << 8);
            const size_t length = std::min<size_t>(data[pos + 3] % 65, size - pos - 4);
            pos += 4;
            const int64_t offset = place(kind, where, imageSize);
            const size_t n = static_cast<size_t>(std::min<int64_t>(length, imageSize - offset));
            TPatch patch{offset, std::vector<uint8_t>(image.begin() + offset, image.begin() + offset + n)};
            if (n > 0) std::memcpy(image.data() + offset, data + pos, n);
            patches_.push_back(std::move(patch));
            pos += length;
        }
    }

    // Writes bytes over the image at `offset` (inside it), taken back like a patch.
    void Overwrite(int64_t offset, const uint8_t* bytes, size_t n)
    {
        std::vector<uint8_t>& image = *current_;
        if (offset < 0 || offset + static_cast<int64_t>(n) > ImageSize()) return;
        patches_.push_back({offset, std::vector<uint8_t>(image.begin() + offset, image.begin() + offset + n)});
        std::memcpy(image.data() + offset, bytes, n);
    }

    // Adds the image as a bare volume of `fs` and analyses it; the drive
    // number. Every third input length leaves the volume's size to its boot
    // sector.
    int32_t Analyse(TFileSystem fs, size_t inputSize)
    {
        // One entry of no drive stays in the catalog, so that its storage is
        // not given back and taken again on every run.
        if (Files.Count() == 0) {
            TFileInfo keeper;
            TFiles::ClearInfo(keeper, -1);
            Files.AddTopLevel(keeper);
        }
        Drives.Clear();
        CloseReadHandle();
        clearMemory_();
        TDriveInfo record = ImageFileRecord(device_, inputSize % 3 == 0 ? 0 : ImageSize(), 512, dtVolume);
        record.FileSystem = fs;
        const int32_t n = Drives.Add(record, false);
        OnChangeAnalysingStatus = [](int32_t, bool status) { IsAnalysing = status; };
        IsAnalysing = true;
        AnalyseDrive(n);
        IsAnalysing = true;
        return n;
    }

    // Odd input lengths also list the volume without the catalog, the root
    // alone when the length is one more than a multiple of four. Then the
    // drive leaves, the engine is reset and the image is whole again.
    void Finish(int32_t n, size_t inputSize)
    {
        if (inputSize & 1) {
            TFileArray listed;
            GetDriveFiles(&Drives.List[n], listed, (inputSize & 3) == 1, nullptr);
        }
        Files.Clear(n, true);
        Files.FoundCount = 0;
        Drives.Clear();
        clearMemory_();
        CloseReadHandle();
        OnChangeAnalysingStatus = nullptr;
        IsAnalysing = false;
        IsRecovering = false;
        for (auto it = patches_.rbegin(); it != patches_.rend(); ++it)
            std::copy(it->Saved.begin(), it->Saved.end(), current_->begin() + it->Offset);
        patches_.clear();
    }

private:
    struct TPatch {
        int64_t Offset;
        std::vector<uint8_t> Saved;
    };
    const char* target_;
    std::string device_;
    std::function<void()> clearMemory_;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> images_;
    std::shared_ptr<std::vector<uint8_t>> current_;
    std::vector<TPatch> patches_;
};

// Reads one stream of the file up to `limit` bytes in the file writer's
// pieces, each piece and a little more taken from the budget.
inline void ReadInPieces(const TFile& file, int32_t stream, int64_t limit, int64_t& budget)
{
    TByteDynArray piece;
    for (int64_t at = 0; at < limit && budget > 0;) {
        ReadFileData(piece, file, stream, at, 131072);
        if (piece.empty()) break;
        if (static_cast<int64_t>(piece.size()) > 131072) std::abort();
        at += static_cast<int64_t>(piece.size());
        budget -= static_cast<int64_t>(piece.size()) + 4096;
    }
}

// Every file of drive n the analysis listed, prepared for recovery the way
// the file writer does and read back with its fragments and size on disk;
// then the drive's damage report.
inline void ReadBackFiles(int32_t n, int64_t budget)
{
    const TFileSystemReader* reader = GetFileSystemReader(Drives.List[n].FileSystem);
    for (int64_t i = 0; i < Files.Count() && i < 4096 && budget > 0; ++i) {
        TFile file = Files.Get(i);
        if (file.FileInfo.aDriveNumber != n) continue;
        if (reader && reader->PrepareRecovery && file.FileInfo.blnDeleted)
            reader->PrepareRecovery({Drives.List[n], n}, file);
        ReadInPieces(file, ADS_UNNAMED, file.FileInfo.aSize, budget);
        TFileFragments fragments;
        bool resident = false;
        GetFileFragments(file, fragments, resident, ADS_UNNAMED);
        (void)GetFileSizeOnDisk(file);
        budget -= 4096;
    }
    (void)GetDriveDamage(Drives.List[n]);
}
