// Hikvision analysis: the index pass (recordings under their camera's
// folder, with their start times), then the data pass (every other data
// block that is not empty, deleted, under "Unknown camera").
#include <algorithm>
#include <map>
#include <set>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/hikvision/e_uHikvisionFS.h"
#include "engine/unixfs/e_uUnixReader.h"
#include "foundation/uMessageLoop.h"

namespace {

// Doubles as a channel number, so blocks without an index entry get a camera folder like the
// others.
constexpr uint8_t kUnknownCamera = 255;
constexpr int64_t kMaxBlocksNotRead = 64;

// Channels below 10 get a leading zero, so the names sort by number: 7 gives "Camera 07", 12 gives
// "Camera 12".
std::string CameraName(uint8_t channel)
{
    if (channel == kUnknownCamera) return "Unknown camera";
    return (channel < 10 ? "Camera 0" : "Camera ") + std::to_string(channel);
}

// One walk over a recorder disk, handing files and folders to the emit callback. IndexPass must
// run before DataPass, which takes each block not in listed_ as deleted. The drive's layout must
// be known before construction, since the block count is worked out from it.
class THikvisionRun {
public:
    using TEmit = std::function<bool(TFile& file, bool folder)>;

    THikvisionRun(THikvisionFS& reader, PDriveInfo drive, int32_t driveNumber, bool withProgress, TEmit emit)
        : reader_(reader), drive_(drive), info_(HikvisionInfoOf(*drive)), driveNumber_(driveNumber),
          withProgress_(withProgress), emit_(std::move(emit)), blocks_(HikvisionDataBlocks(info_))
    {
        // Only blocks that start on the drive are looked at.
        const int64_t driveBytes = drive->SectorsCount * drive->BytesPerSector;
        // Rounded up, so a last block cut off by the drive's end still counts. With the data area
        // at 500 and blocks of 1000 bytes, a drive of 2600 bytes gives 3 blocks, the third
        // starting at 2500. A drive of unknown size keeps the layout's count.
        if (driveBytes > 0)
            blocks_ = std::min(blocks_, std::max<int64_t>(0, (driveBytes - info_.DataAreaOffset + info_.DataBlockSize - 1) /
                                                                 info_.DataBlockSize));
    }

    // A run ends either because the callback refused a file or because the analysis was stopped
    // from outside.
    bool Stopped() const { return stopped_ || !IsAnalysing; }

    void IndexPass()
    {
        // The result of the walk goes into the drive's own record through info_, so it outlasts
        // this run.
        info_.IndexMissing = !reader_.WalkIndex(drive_, [&](const std::vector<THikvisionEntry>& entries) {
            for (const THikvisionEntry& e : entries) {
                if (Stopped()) return false;
                if (!listed_.insert(e.DataOffset).second) continue;  // the first entry naming a block wins
                TFile file = Recording(e.DataOffset, false);
                // Camera emits the folder when its channel is new, so a folder comes before the
                // files in it.
                file.ParentCluster = Camera(e.CameraChannel);
                file.FileInfo.TimeStamp.dtCreated = e.Time;
                file.FileInfo.TimeStamp.dtModified = e.Time;
                if (!emit_(file, false)) stopped_ = true;
            }
            Progress(static_cast<int64_t>(listed_.size()));
            ProcessMessages();
            return !Stopped();
        });
    }

    void DataPass()
    {
        const int64_t bps = drive_->BytesPerSector;
        if (bps <= 0) return;
        std::vector<uint8_t> buf;
        int64_t examined = 0, nothingRead = 0;
        for (int64_t i = 0; i < blocks_ && !Stopped(); ++i) {
            const int64_t offset = info_.DataAreaOffset + i * info_.DataBlockSize;
            if (listed_.count(offset)) continue;
            ++examined;
            // The sectors that hold the block's first 512 bytes.
            const int64_t skip = offset % bps, sectors = (skip + 512 + bps - 1) / bps;
            // The sector count is rounded up: with 512-byte sectors and a block starting 100 bytes
            // into one, two sectors are needed. Zeroing the buffer keeps the last block's bytes
            // from being taken for this one's.
            buf.assign(static_cast<size_t>(sectors * bps), 0);
            TReadReport report;
            const int64_t got = ReadSectors(drive_, drive_->FirstSector + offset / bps, sectors, buf.data(), &report);
            // Blocks the device does not hold: a long run of them ends the pass.
            nothingRead = got == 0 ? nothingRead + 1 : 0;
            // One block that gives anything sets the count back to 0, so only 65 empty reads in a
            // row end the pass.
            if (nothingRead > kMaxBlocksNotRead) break;
            // A block whose first bytes are zeros (or cannot be read) holds no recording.
            const std::span<const uint8_t> first(buf.data() + skip, 512);
            // A partly unreadable start also drops the block, even if the bytes that were read are
            // not zeros.
            if (report.UnreadableBytes == 0 && std::any_of(first.begin(), first.end(), [](uint8_t b) { return b != 0; })) {
                TFile file = Recording(offset, true);
                file.ParentCluster = Camera(kUnknownCamera);
                if (!emit_(file, false)) stopped_ = true;
            }
            // Listed and examined blocks do not overlap, so their sum can be set against the total
            // block count.
            Progress(static_cast<int64_t>(listed_.size()) + examined);
            ProcessMessages();
        }
    }

private:
    // FirstCluster holds a byte offset from the data area's start, not a block number; GetFileData
    // adds the area's offset back. The size is that of the whole block.
    TFile Recording(int64_t offset, bool deleted)
    {
        TFile file;
        TFileInfo& f = file.FileInfo;
        TFiles::ClearInfo(f, driveNumber_);
        f.blnFolder = false;
        f.blnDeleted = deleted;
        f.FirstCluster = offset - info_.DataAreaOffset;
        f.aSize = info_.DataBlockSize;
        f.DefaultSize = f.aSize;
        f.strName = HikvisionFileName(info_, offset);
        return file;
    }

    // Returns the channel as the folder's identifier, which files use as their parent. The set
    // lets the folder out once per run.
    int64_t Camera(uint8_t channel)
    {
        if (cameras_.insert(channel).second) {
            TFile folder;
            TFiles::ClearInfo(folder.FileInfo, driveNumber_);
            folder.FileInfo.blnFolder = true;
            folder.FileInfo.FirstCluster = channel;
            folder.FileInfo.strName = CameraName(channel);
            folder.ParentCluster = CLUSTER_ROOT_DIR;
            emit_(folder, true);
        }
        return channel;
    }

    void Progress(int64_t done)
    {
        if (withProgress_ && blocks_ > 0) ReportReaderProgress(std::min(1.0, double(done) / double(blocks_)));
    }

    THikvisionFS& reader_;
    PDriveInfo drive_;
    THikvisionInfo& info_;
    int32_t driveNumber_;
    bool withProgress_;
    TEmit emit_;
    int64_t blocks_;
    bool stopped_ = false;
    std::set<int64_t> listed_;
    std::set<uint8_t> cameras_;
};

}  // namespace

// The index counters are cleared before the run, so figures from an earlier analysis do not add up
// with the new ones.
void THikvisionFS::AnalyseSystem(TDriveContext context)
{
    TDriveInfo& drive = context.Drive;
    RunReaderAnalysis(drive, {
        [&] {
            HikvisionInfoOf(drive).UnreadableIndexBlocks = 0;
            HikvisionInfoOf(drive).IndexMissing = false;
        },
        [&] { return GetDriveInfo(&drive); },
        [&] {
            THikvisionRun run(*this, &drive, context.Number, true, [](TFile& file, bool) {
                Files.Add(file.FileInfo, file.ParentCluster, true);
                return true;
            });
            run.IndexPass();
            if (IsAnalysing) run.DataPass();
        },
        [] {},
        nullptr,
    });
}

// Gives the indexed recordings only; blocks without an entry are left to the full analysis.
// Folders go into the result without a call to onFilesGotten, which can end the walk by setting
// canBreak.
void THikvisionFS::GetFiles(PDriveInfo drive, TFileArray& result, bool, const TOnFilesGotten& onFilesGotten)
{
    if (!drive || !IsAnalysing || !GetDriveInfo(drive)) return;
    bool canBreak = false;
    THikvisionRun run(*this, drive, -1, false, [&](TFile& file, bool folder) {
        result.push_back(file);
        if (!folder && onFilesGotten) onFilesGotten(drive, TFileArray{file}, canBreak);
        return !canBreak;
    });
    run.IndexPass();
}

void THikvisionFS::GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                               int32_t incDataSector)
{
    result.clear();
    const TFileInfo& f = file.FileInfo;
    // A request never reaches past the recording.
    if (!drive || f.blnFolder || start < 0 || size <= 0 || start >= f.aSize) return;
    // The layout is read on demand, so a file's data can be asked for before any analysis of this
    // drive.
    if (HikvisionInfoOf(*drive).DataBlockSize <= 0 && !GetDriveInfo(drive)) return;
    const THikvisionInfo& info = HikvisionInfoOf(*drive);
    // Cut to what is left of the file: 500 bytes asked for at 800 of a 1000-byte file give 200.
    // The test above makes the difference positive.
    size = std::min(size, f.aSize - start);
    result.resize(static_cast<size_t>(size));
    ReadVolumeBytes(drive, BlockGeometryOf(*drive, 1), info.DataAreaOffset + f.FirstCluster + start, size,
                    result.data(), incDataSector);
}

// Rounds up to whole sectors: 1000 bytes take 1024 with 512-byte sectors. Without a drive or a
// sector size the plain file size is returned.
int64_t THikvisionFS::GetSizeOnDisk(PDriveInfo drive, const TFile& file)
{
    const int64_t bps = drive ? drive->BytesPerSector : 0;
    if (bps <= 0) return file.FileInfo.aSize;
    return (file.FileInfo.aSize + bps - 1) / bps * bps;
}
