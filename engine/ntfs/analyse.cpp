// The NTFS analysis: the walk over every MFT record into the catalog, and the
// listing of a drive's files without the catalog.
#include <algorithm>
#include <ctime>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/base/e_uOrderedWork.h"
#include "engine/catalog/e_uFiles.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/sectors/e_uSourceExtent.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/ntfs_internal.h"
#include "foundation/uFunctions.h"

using namespace ntfs_detail;

// Empties what an earlier analysis left for the drive, so it has to come before GetDriveInfo:
// damage noted while the volume is opened would otherwise be wiped. The layout fields (cluster
// size, record size, MFT position) are left as they are. The vectors are cleared, not freed, which
// lets the next walk fill the same memory.
void TNTFS::DoBeforeAnalyse(TDriveContext context)
{
    TNTFSInfo& info = NTFSInfoOf(context.Drive);
    info.MFTStructure.clear();
    info.PartRecMFTStructure.clear();
    info.MFTUsage.clear();
    info.UnknownFirstClusterFiles.clear();
    info.SystemDataFolderAdded = false;
    info.LastMFTNumber = -1;
    info.Damage = TNTFSDamage();
    deletedFiles_.clear();
    liveRuns_.clear();
}

// Drops what served the analysis alone. The MFT layout and Damage stay in the drive's record,
// because GetDamage is asked for them afterwards. Folder merging is left out when the analysis was
// stopped.
void TNTFS::DoAfterAnalyse(TDriveContext context)
{
    // A candidate of partition search that is not in the drive list has no catalog entries.
    if (IsFullPartRecAnalyse() && IsAnalysing && context.Number >= 0) MergeDuplicateFolders(&context.Drive);
    TNTFSInfo& info = NTFSInfoOf(context.Drive);
    info.UnknownFirstClusterFiles.clear();
    info.SystemDataFolderAdded = false;
    info.LastMFTNumber = -1;
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity,
    // which can be large after a walk over a big volume.
    std::vector<int64_t>().swap(deletedFiles_);
    std::vector<TLiveRun>().swap(liveRuns_);
}

// Hands the steps of an analysis to RunReaderAnalysis as lambdas: prepare, open the volume, walk
// it, clean up, and note an error. They hold references to this call's parameter and local, so
// they must not be kept after it returns. The second one answers whether there is a volume to
// walk.
void TNTFS::AnalyseSystem(TDriveContext context)
{
    // The record stays where it is while the drive list grows during the walk.
    TDriveInfo& drive = context.Drive;
    RunReaderAnalysis(drive, {
        [&] { DoBeforeAnalyse(context); },
        [&] {
            if (GetDriveInfo(&drive, false, false)) return true;
            // A drive taken for NTFS whose boot sector and copies all say otherwise.
            TNTFSInfo& info = NTFSInfoOf(drive);
            // Noted only when opening the volume left no reason of its own, so this general clause
            // does not pile onto a more exact one.
            if (!info.Damage.StructuresDamaged) NoteStructureDamage(info, "no NTFS boot sector found");
            return false;
        },
        [&] {
            WalkMFT(context, true);
            // Has to follow the walk, which gathers deletedFiles_ and liveRuns_ record by record.
            // After a stopped walk both are partial, so the step is skipped.
            if (IsAnalysing) MarkReusedDeleted(context);
        },
        [&] { DoAfterAnalyse(context); },
        [&] { NoteStructureDamage(NTFSInfoOf(drive), "analysis stopped by an error"); },
    });
}

namespace {

// Adds up what a walk over the MFT met, and notes what the listing depends on.
class TWalkTally {
public:
    explicit TWalkTally(TNTFSInfo& info) : info_(info) {}

    void Record(int64_t number, TRecordStatus status, bool readFailed)
    {
        // Looks at the status as the caller passed it, before a failed read replaces it below: a
        // record that decoded in spite of a bad sector still counts as one that was met.
        if (status != TRecordStatus::NotARecord) ++usable_;
        if (readFailed) status = TRecordStatus::Unreadable;
        if (IsDamagedRecord(status)) ++info_.Damage.DamagedRecords;
        // The root is held to a stricter rule than other records: any status but Ok is noted by
        // name, since the paths of the whole listing start there.
        if (number == NTFS_MFT_ROOT && status != TRecordStatus::Ok)
            NoteStructureDamage(info_, std::string("root folder record ") + RecordStatusName(status));
    }
    // At the end of a walk that was not stopped.
    void Finish(int64_t unreadableSectors)
    {
        // Added, not assigned: sectors of attribute lists that failed during the walk are already
        // in this count.
        info_.Damage.UnreadableSectors += unreadableSectors;
        // With no record met at all, for example after a walk over an empty MFTStructure, this
        // reason stands alone and the sector count is not repeated in words.
        if (usable_ == 0) NoteStructureDamage(info_, "no MFT records could be read");
        // Records that could not be read take their files with them.
        else if (unreadableSectors > 0)
            NoteStructureDamage(info_, std::to_string(unreadableSectors) + " MFT sectors unreadable");
    }

private:
    TNTFSInfo& info_;
    int64_t usable_ = 0;
};

}  // namespace

// Sizes the buffers. A record takes its size rounded up to sectors plus one more, because it may
// begin inside a sector: 1024 bytes in 512-byte sectors give 2 + 1 = 3. The window is never
// smaller than that. The initialisers build on one another, and C++ runs them in the order the
// class declares the members, not in the order written here.
TMFTRecordReader::TMFTRecordReader(PDriveInfo drive, int64_t recordSize)
    : drive_(drive), recordSize_(recordSize), bps_(BytesPerSector(*drive)),
      recordSectors_((recordSize + bps_ - 1) / bps_ + 1),
      windowSectors_(std::max(NTFS_WALK_WINDOW_SECTORS, recordSectors_)), window_(size_t(windowSectors_ * bps_)),
      sector_(size_t(bps_))
{
}

// Gives the bytes of one placed record, from a window shared with its neighbours where possible.
// `bytes` points into the reader's own buffers and holds until the next Read, so whoever needs it
// longer must copy it. False means some sectors failed: the record is still handed out, with zeros
// in their place. `failed` is appended to, so the caller empties it.
bool TMFTRecordReader::Read(const TMFTRecord& entry, std::span<const uint8_t>& bytes, int64_t& start,
                            std::vector<int64_t>& failed)
{
    const int64_t position = entry.Sector * bps_ + entry.Offset;
    const int64_t windowFirst = windowStart_ * bps_;
    // A record that does not lie wholly inside the window starts a new one.
    if (windowStart_ < 0 || position < windowFirst || position + recordSize_ > windowFirst + windowLength_ * bps_) {
        windowStart_ = entry.Sector;
        // Up to the drive's end, so that a sound window reads whole.
        windowLength_ = windowSectors_;
        // The window is cut at the drive's end only when more than one record's sectors remain
        // there, so a cut window still has room for the record. With 1000 sectors and a 3-sector
        // record, a start at 990 is cut to at most 10 sectors. A start at 998 is not cut, and a
        // short read then leads to the sector-by-sector path.
        if (drive_->SectorsCount > windowStart_ + recordSectors_)
            windowLength_ = std::min(windowSectors_, drive_->SectorsCount - windowStart_);
        const int64_t got = ReadSectors(drive_, drive_->FirstSector + windowStart_, windowLength_, window_.data());
        // Remembered with the window: while it is false, each further record inside this window is
        // read on its own without trying the large read again.
        windowWhole_ = got >= windowLength_ * bps_;
    }
    if (windowWhole_) {
        bytes = window_;
        // `bytes` is the whole window here, so the record is found through `start`. With the
        // window at sector 100, 512-byte sectors and a record at sector 104, offset 0, start is 4
        // * 512 = 2048.
        start = (entry.Sector - windowStart_) * bps_ + entry.Offset;
        return true;
    }
    // Some sector of the window failed: the record on its own, sector by
    // sector, to tell which records it hides.
    single_.assign(size_t(recordSize_), 0);
    bool whole = true;
    for (int64_t at = 0; at < entry.Offset + recordSize_; at += bps_) {
        const int64_t s = entry.Sector + at / bps_;
        if (ReadSectors(drive_, drive_->FirstSector + s, 1, sector_.data()) < bps_) {
            whole = false;
            failed.push_back(s);
            // A failed read may leave old or partial bytes in the buffer; zeros keep them from
            // passing as part of this record.
            std::fill(sector_.begin(), sector_.end(), 0);
        }
        // Keeps just the part of the sector that belongs to the record, counting on Offset to fall
        // inside the first sector. For 1024 bytes at offset 256 in 512-byte sectors, three sectors
        // give bytes 256-511, 512-1023 and 1024-1279, which land at 0, 256 and 768 of single_.
        const int64_t from = std::max<int64_t>(at, entry.Offset);
        const int64_t to = std::min<int64_t>(at + bps_, entry.Offset + recordSize_);
        std::copy(sector_.begin() + (from - at), sector_.begin() + (to - at), single_.begin() + (from - entry.Offset));
    }
    bytes = single_;
    start = 0;
    return whole;
}

// Calls onRecord for the MFT records in ascending number until it returns false, and returns how
// many sectors could not be read up to then. A record whose place is unknown is passed too, with
// an empty span, so that the callback sees its number. With an invalid record size there are no
// calls and the result is 0.
int64_t TNTFS::WalkRecords(PDriveInfo drive,
                           const std::function<bool(std::span<const uint8_t>, int64_t, int64_t, bool)>& onRecord)
{
    const TNTFSInfo& info = NTFSInfoOf(*drive);
    if (!ValidRecordSize(info.MFTRecordSize)) return 0;
    TMFTRecordReader reader(drive, info.MFTRecordSize);
    std::vector<int64_t> failed;
    int64_t unreadable = 0;
    int64_t lastFailed = -1;  // a sector two records share is counted once
    const int64_t count = static_cast<int64_t>(info.MFTStructure.size());
    for (int64_t i = 0; i < count; ++i) {
        const TMFTRecord entry = NTFSInfoOf(*drive).MFTStructure[i];
        if (!reader.Placed(entry)) {
            if (!onRecord({}, 0, i, false)) return unreadable;
            continue;
        }
        std::span<const uint8_t> bytes;
        int64_t start = 0;
        failed.clear();
        const bool whole = reader.Read(entry, bytes, start, failed);
        for (const int64_t s : failed) {
            // Comparing with the last failed sector is enough because neighbours come one after
            // the other: failures {7, 8} and then {8, 9} add up to 3. Four small records inside
            // one bad 4096-byte sector count it once.
            if (s != lastFailed) ++unreadable;
            lastFailed = s;
        }
        if (!onRecord(bytes, start, i, !whole)) return unreadable;
    }
    return unreadable;
}

namespace {

// Index entries of a folder's $I30 from `from` to `to` in buf: onEntry(record number, key).
template <typename OnEntry>
void ForEachIndexEntry(std::span<const uint8_t> buf, int64_t from, int64_t to, OnEntry&& onEntry)
{
    // The bounds come from sizes stored on the disk, so they are cut to the buffer before anything
    // is decoded.
    to = std::min<int64_t>(to, static_cast<int64_t>(buf.size()));
    TNTFSIndexEntry entry;
    for (int64_t pos = from; pos + NTFS_INDEX_ENTRY_HEADER_SIZE <= to && DecodeIndexEntry(buf, pos, entry);
         pos += entry.Length) {
        // Flag 2 marks the closing entry of a node, which names no file. A length below the header
        // size ends the walk too: with a length of 0, pos would stay where it is and the loop
        // would not end.
        if ((entry.Flags & 2) != 0 || entry.Length < NTFS_INDEX_ENTRY_HEADER_SIZE) break;
        TNTFSFileName key;
        // The key must fit before `to`, and the name is decoded from a span cut there, so it
        // cannot take in bytes behind the node. An entry whose name fails is passed over and the
        // walk goes on with the next.
        if (entry.KeyLength >= NTFS_FILE_NAME_SIZE && pos + NTFS_INDEX_ENTRY_HEADER_SIZE + entry.KeyLength <= to &&
            DecodeFileName(buf.subspan(0, size_t(to)), pos + NTFS_INDEX_ENTRY_HEADER_SIZE, key) && key.NameComplete())
            onEntry(entry.FileReference, key);
    }
}

constexpr uint32_t kFileNameIsFolder = 0x10000000;
constexpr uint8_t kDosNamespace = 2;
// The most of a folder's index allocation read to name lost records.
constexpr int64_t kMaxIndexBytes = int64_t(64) << 20;

}  // namespace

// Recovers names for records whose own content gives none: a folder's index holds a copy of each
// child's name, size and flags next to its record number. Goes through the given folders and files
// the entries whose number is marked in `lost`. Returns the number of entries added, so a file
// with two long names counts twice. When the analysis is stopped, the count so far is returned.
int64_t TNTFS::ListLostRecords(TDriveContext context, const std::vector<int64_t>& folders,
                               const std::vector<bool>& lost)
{
    PDriveInfo drive = &context.Drive;
    const TNTFSInfo& info = NTFSInfoOf(*drive);
    const int64_t recordSize = info.MFTRecordSize;
    int64_t listed = 0;
    std::vector<uint8_t> record, blocks;
    const auto add = [&](int64_t folder, int64_t number, const TNTFSFileName& key) {
        // The number comes from the disk, so its range is checked before it indexes `lost`. Short
        // DOS names are left out because such a file also has a long name in the index and would
        // be listed twice.
        if (number < 0 || number >= int64_t(lost.size()) || !lost[size_t(number)] || key.Namespace == kDosNamespace)
            return;
        TFile file;
        TFiles::ClearInfo(file.FileInfo, context.Number);
        file.FileInfo.blnFolder = (key.Flags & kFileNameIsFolder) != 0;
        file.FileInfo.FirstCluster = number;
        file.FileInfo.aSize = file.FileInfo.blnFolder ? 0 : std::max<int64_t>(key.DataSize, 0);
        file.FileInfo.DefaultSize = file.FileInfo.aSize;
        // Its record is gone: the size an index keeps may be stale, its data
        // places are unknown. Never offered as whole.
        if (!file.FileInfo.blnFolder) file.FileInfo.Overwritten = owDamaged;
        file.FileInfo.strName = Utf16LEBytesToUtf8(key.Name);
        file.ParentCluster = folder;
        if (file.FileInfo.strName.empty()) return;
        // Must come before Add, since it may replace file.ParentCluster, the value the entry is
        // filed under.
        SetRootParent(context, file);
        Files.Add(file.FileInfo, file.ParentCluster, true);
        ++listed;
    };
    for (const int64_t folder : folders) {
        if (folder < 0 || folder >= int64_t(info.MFTStructure.size())) continue;
        const TMFTRecord place = info.MFTStructure[size_t(folder)];
        TNTFSRecordHeader header;
        if (place.Sector <= 0 || !IsUsableRecord(ReadMFTRecord(drive, place.Sector, place.Offset, record, header)))
            continue;
        int64_t blockBytes = 0;
        ForEachAttribute(record, recordSize, [&](const TNTFSAttributeHeader& attr, std::span<const uint8_t> attribute) {
            if (attr.Type == NTFS_ATTR_INDEX_ROOT) {
                const auto value = ResidentValue(attr, attribute);
                TNTFSIndexRoot root;
                if (!DecodeIndexRoot(value, 0, root) || root.IndexedType != NTFS_ATTR_FILE_NAME) return true;
                // The block size is known only from the index root, so the root has to be met
                // before the index allocation. NTFS keeps a record's attributes in ascending type
                // order, which puts it first. If no usable root was seen, blockBytes stays 0 and
                // the range test below leaves the allocation out.
                blockBytes = root.IndexRecordSize;
                ForEachIndexEntry(value, NTFS_INDEX_NODE_HEADER_OFFSET + root.EntriesOffset,
                                  NTFS_INDEX_NODE_HEADER_OFFSET + int64_t(root.EntriesSize),
                                  [&](int64_t n, const TNTFSFileName& key) { add(folder, n, key); });
            } else if (attr.Type == NTFS_ATTR_INDEX_ALLOCATION && attr.NonResident && attr.FirstVcn == 0 &&
                       blockBytes >= 512 && blockBytes <= 65536) {
                // Zero-filled and bounded, since DataSize comes from the disk: a negative size
                // gives an empty buffer, and a huge one stops at 64 MiB, which is 16384 blocks of
                // 4096 bytes. Entries in later blocks are not looked at.
                blocks.assign(size_t(std::clamp<int64_t>(attr.DataSize, 0, kMaxIndexBytes)), 0);
                ReadRunsInto(drive, DecodeRunList(attribute, MaxCluster(*drive)), blocks);
                for (int64_t at = 0; at + blockBytes <= int64_t(blocks.size()); at += blockBytes) {
                    const auto block = std::span<uint8_t>(blocks).subspan(size_t(at), size_t(blockBytes));
                    TNTFSIndexBlockHead head;
                    if (DecodeIndexBlockHead(block, 0, head) == TIndexBlockStatus::NotAnIndexBlock) continue;
                    // On the disk the last two bytes of each sector of an index block are replaced
                    // by a check number; the real bytes have to be put back before the entries are
                    // decoded, or a name crossing a sector's end would be garbled. The result is
                    // not tested, so a block that fails still gives what names it can.
                    ApplyFixups(block, 0);
                    // Both values in the block's head count from 0x18 into the block: an entries
                    // offset of 0x28 means that the first entry is at 0x40.
                    ForEachIndexEntry(block, 0x18 + int64_t(head.EntriesOffset), 0x18 + int64_t(head.EntriesSize),
                                      [&](int64_t n, const TNTFSFileName& key) { add(folder, n, key); });
                }
            }
            return true;
        });
        ProcessMessages();
        if (!IsAnalysing) break;
    }
    return listed;
}

namespace {

// What the walk keeps of each record once it is filed, in record order: the
// tally, the records in use that hold none, the folders, the progress.
class TWalkNotes {
public:
    // The progress step is at least 1, because Record divides by it: 250 records give 250 / 1000 =
    // 0, raised to 1, while 1,000,000 records give a step of 1000.
    TWalkNotes(TDriveContext context, TNTFSInfo& info, int64_t count, bool canShowProgress)
        : context_(context), info_(info), tally_(info), count_(count),
          step_(std::max<int64_t>(1, count / 1000)), canShowProgress_(canShowProgress)
    {
    }

    // False when the walk was stopped. `nameless`: a base record in use
    // that gave no file (its name attribute did not decode). `deletedByHeader`:
    // a record that gave files its header says are deleted.
    bool Record(int64_t number, TRecordStatus status, bool readFailed, bool folder, bool nameless = false,
                bool deletedByHeader = false)
    {
        if (readFailed) status = TRecordStatus::Unreadable;
        // Without a bitmap each record is taken as in use, but then nothing tells an empty slot
        // from a lost record. The first branch therefore also asks for a bitmap, and an MFT
        // without one reports no lost records of that kind.
        const bool inUse = info_.MFTUsage.empty() || !TNTFS::IsMFTDeleted(&context_.Drive, number, true);
        if (!IsUsableRecord(status) && !info_.MFTUsage.empty() && inUse) {
            // Sized on first need, so a volume with nothing lost pays nothing for it. It has one
            // place per MFT record, which keeps any walked number in range.
            if (lost_.empty()) lost_.resize(size_t(count_));
            lost_[size_t(number)] = true;
            ++lostCount_;
        } else if (IsUsableRecord(status) && inUse && HoldsAFile(number)) {
            // A sector whose fixup fails is kept as read; the rest of the record is used.
            if (status == TRecordStatus::Torn) ++torn_;
            if (status == TRecordStatus::BadHeader) ++badHeader_;
            if (status == TRecordStatus::ListDamaged) ++listDamaged_;
            // The bitmap and the record disagree: its file is listed as deleted.
            if (deletedByHeader && !info_.MFTUsage.empty()) ++headerDeleted_;
            if (nameless) {
                if (lost_.empty()) lost_.resize(size_t(count_));
                lost_[size_t(number)] = true;
                ++namelessCount_;
            }
        }
        // Folders are only remembered here. A lost child may have a higher number than its folder,
        // so the indexes can be searched only when the whole walk has filled lost_.
        if (IsUsableRecord(status) && folder) folders_.push_back(number);
        tally_.Record(number, status, readFailed);
        // Progress moves in steps of a thousandth, not once per record.
        if (canShowProgress_ && OnAnalyseProgress && ((number + 1) % step_ == 0 || number + 1 == count_))
            OnAnalyseProgress(static_cast<double>(number + 1) / count_);
        ProcessMessages();
        // Read after ProcessMessages, during which a request to stop can come in, so that the walk
        // ends at this record and not one later.
        return IsAnalysing;
    }

    // Turns the counters into damage reasons and then fills the gaps from the folder indexes, so
    // it also adds files to the catalog. It is meant for a complete walk: after a stopped one the
    // counts and lost_ would cover just a part of the MFT.
    void Finish(TNTFS& ntfs, int64_t unreadable)
    {
        tally_.Finish(unreadable);
        if (torn_ > 0)
            NoteStructureDamage(info_, std::to_string(torn_) +
                                           " MFT records in use whose sectors fail their fixup, those sectors kept as read");
        if (badHeader_ > 0)
            NoteStructureDamage(info_, std::to_string(badHeader_) + " MFT records in use whose header is damaged, read as they stand");
        if (listDamaged_ > 0)
            NoteStructureDamage(info_, std::to_string(listDamaged_) +
                                           " MFT records in use whose attribute list cannot be read whole (names and "
                                           "streams their extension records keep may be missing)");
        if (headerDeleted_ > 0)
            NoteStructureDamage(info_, std::to_string(headerDeleted_) +
                                           " MFT records the $MFT bitmap has in use whose header says deleted, listed as deleted");
        if (lostCount_ > 0 || namelessCount_ > 0) {
            const int64_t named = ntfs.ListLostRecords(context_, folders_, lost_);
            // Joins the two causes in one clause. Three lost, two nameless and four names found
            // read "3 MFT records in use hold no record, 2 MFT records in use whose file name does
            // not decode; 4 of their names taken from folder indexes".
            std::string what;
            if (lostCount_ > 0) what = std::to_string(lostCount_) + " MFT records in use hold no record";
            if (namelessCount_ > 0)
                what += (what.empty() ? "" : ", ") + std::to_string(namelessCount_) +
                        " MFT records in use whose file name does not decode";
            NoteStructureDamage(info_, what + "; " + std::to_string(named) + " of their names taken from folder indexes");
        }
    }

private:
    TDriveContext context_;
    TNTFSInfo& info_;
    TWalkTally tally_;
    const int64_t count_;
    const int64_t step_;
    const bool canShowProgress_;
    // Records 0-11 hold the metafiles, 12-15 are reserved (in use, with no
    // file in them), the users' files follow: every record in use but the
    // reserved ones holds a named file.
    static bool HoldsAFile(int64_t number) { return number < 12 || number >= 16; }
    std::vector<bool> lost_;  // by number: in use in the $MFT's bitmap, no record there or no name in it
    int64_t lostCount_ = 0;
    int64_t namelessCount_ = 0;
    int64_t torn_ = 0;
    int64_t badHeader_ = 0;
    int64_t listDamaged_ = 0;
    int64_t headerDeleted_ = 0;
    std::vector<int64_t> folders_;  // in use
};

// A base record in use (not an extension of another).
bool IsBaseRecordInUse(std::span<const uint8_t> buf, int64_t start)
{
    TNTFSRecordHeader header;
    return DecodeRecordHeader(buf, start, header) && header.InUse() && !header.IsExtension();
}

// A record whose header has it in use (the bitmap may say otherwise).
bool IsRecordHeaderInUse(std::span<const uint8_t> buf, int64_t start)
{
    TNTFSRecordHeader header;
    return DecodeRecordHeader(buf, start, header) && header.InUse();
}

// A base record in use that is a folder.
bool IsFolderRecord(std::span<const uint8_t> buf, int64_t start)
{
    TNTFSRecordHeader header;
    return DecodeRecordHeader(buf, start, header) && header.InUse() && header.IsFolder() && !header.IsExtension();
}

// The walk's records go from the threads that decode them in runs of at
// most kWalkChunkRecords (smaller on a small MFT, so that every thread has
// some), at most kWalkChunksAhead runs ahead of the filing.
constexpr int64_t kWalkChunkRecords = 256;
constexpr int64_t kWalkChunksAhead = 16;
// Fewer records are walked on the analysis thread alone, unless threads were asked for.
constexpr int64_t kWalkThreadedRecords = 2 * kWalkChunkRecords;

// Aims at eight runs per thread, held between 16 and 256 records. With 4 threads, 4096 records
// give 4096 / 32 = 128, 100,000 give 3125, cut to 256, and 300 give 9, raised to 16. A thread
// count of 0 is taken as 1 to avoid dividing by zero.
int64_t WalkChunkRecords(int64_t count, int threads)
{
    return std::clamp<int64_t>(count / (int64_t(std::max(threads, 1)) * 8), 16, kWalkChunkRecords);
}

// What a decoding thread passes to the analysis thread for one record. An unplaced record keeps
// the default values; a declined one carries its raw Bytes and no Files; any other placed one
// carries Files ready to be filed.
struct TDecodedRecord {
    bool Placed = false;
    bool ReadFailed = false;
    bool Declined = false;  // decoded on the analysis thread from Bytes
    bool HaveMainRecord = false;
    bool Folder = false;
    bool BaseInUse = false;
    bool HeaderInUse = false;
    TRecordStatus Status = TRecordStatus::NotARecord;
    std::vector<int64_t> FailedSectors;
    TFileArray Files;
    std::vector<uint8_t> Bytes;
    std::vector<TNTFS::TLiveRun> LiveRuns;  // the runs the record holds when it is in use
};
using TDecodedChunk = std::vector<TDecodedRecord>;

}  // namespace

// Walks the MFT on helper threads when that pays, otherwise on this thread alone. Both ways file
// the records in ascending number and keep the same notes. The threaded walk returns false before
// it has filed anything, so starting over here cannot list a record twice.
void TNTFS::WalkMFT(TDriveContext context, bool canShowProgress)
{
    PDriveInfo drive = &context.Drive;
    TNTFSInfo& info = NTFSInfoOf(*drive);
    const int64_t count = static_cast<int64_t>(info.MFTStructure.size());
    // A WalkThreads of 0 or more overrides the default: 0 keeps the walk on this thread, and a
    // positive number also lifts the lower limit of 512 records. A negative value leaves the
    // choice to AnalysisHelperThreads.
    const int threads = WalkThreads >= 0 ? WalkThreads : AnalysisHelperThreads();
    // The decoding threads find the cluster size known.
    if (threads > 0 && count > 0 && (WalkThreads > 0 || count >= kWalkThreadedRecords) &&
        info.SectorsPerCluster > 0 && ValidRecordSize(info.MFTRecordSize) &&
        WalkMFTOnThreads(context, canShowProgress, threads))
        return;
    TWalkNotes notes(context, info, count, canShowProgress);
    if (count == 0) {
        notes.Finish(*this, 0);
        return;
    }
    bool stopped = false;
    const int64_t unreadable = WalkRecords(drive, [&](std::span<const uint8_t> buf, int64_t start, int64_t number,
                                                      bool readFailed) {
        TRecordStatus status = TRecordStatus::NotARecord;
        const bool listed = !buf.empty() && AnalyseRecord(buf, start, context, number, -1, 0, true, &status);
        if (!buf.empty()) AddLiveRuns(buf, start, info.MFTRecordSize, MaxCluster(*drive), liveScratch_, liveRuns_);
        // The last two arguments compare the outcome with the header: a base record in use that
        // gave no entry is nameless, and one that gave entries while its header is not in use is
        // listed as deleted.
        stopped = !notes.Record(number, status, readFailed, IsFolderRecord(buf, start),
                                !listed && IsBaseRecordInUse(buf, start), listed && !IsRecordHeaderInUse(buf, start));
        return !stopped;
    });
    // A stopped walk gets no closing notes: its counts are partial and could, for instance, claim
    // that no records could be read.
    if (!stopped) notes.Finish(*this, unreadable);
}

// Splits the MFT into runs that threads read and decode, while this thread takes the runs back in
// order and alone touches the catalog, the notes and liveRuns_. Returns false only when no thread
// could be started; a stopped walk returns true, because records may already be filed and WalkMFT
// must not begin again.
bool TNTFS::WalkMFTOnThreads(TDriveContext context, bool canShowProgress, int threads)
{
    PDriveInfo drive = &context.Drive;
    TNTFSInfo& info = NTFSInfoOf(*drive);
    const int64_t count = static_cast<int64_t>(info.MFTStructure.size());
    const int64_t recordSize = info.MFTRecordSize;
    const int64_t chunkRecords = WalkChunkRecords(count, threads);
    // Rounded up, so that the last run may be short: 5000 records in runs of 256 make 20 runs, the
    // last holding 5000 - 19 * 256 = 136.
    const int64_t chunks = (count + chunkRecords - 1) / chunkRecords;
    // Each thread reads its runs of records through windows of its own and
    // decodes them as far as the record alone allows.
    TOrderedWork<TDecodedChunk> work(chunks, kWalkChunksAhead, threads, [this, drive, &info, count, recordSize,
                                                                         chunkRecords] {
        // The reader and the decode state are held by shared pointers so that the returned
        // function can be copied while its copies go on using the same window and buffers.
        auto reader = std::make_shared<TMFTRecordReader>(drive, recordSize);
        auto decode = std::make_shared<TDetachedDecode>();
        auto scratch = std::make_shared<TLiveRunScratch>();
        const int64_t maxCluster = MaxCluster(*drive);
        return [this, drive, &info, count, recordSize, chunkRecords, reader, decode, scratch,
                maxCluster](int64_t chunk, TDecodedChunk& out) {
            const TPinnedNTFSInfo pinned(*drive, info);
            const int64_t first = chunk * chunkRecords;
            out.resize(size_t(std::min(chunkRecords, count - first)));
            std::string volumeName;
            for (size_t k = 0; k < out.size(); ++k) {
                TDecodedRecord& r = out[k];
                // Set back field by field because a slot may still hold a record of an earlier
                // run; an unplaced record leaves the loop right after this with just these values.
                // Clearing the vectors keeps their memory for the next record.
                r.Placed = r.ReadFailed = r.Declined = r.HaveMainRecord = r.Folder = r.BaseInUse = r.HeaderInUse = false;
                r.Status = TRecordStatus::NotARecord;
                r.FailedSectors.clear();
                r.Files.clear();
                r.Bytes.clear();
                r.LiveRuns.clear();
                const TMFTRecord entry = info.MFTStructure[first + int64_t(k)];
                if (!reader->Placed(entry)) continue;
                r.Placed = true;
                std::span<const uint8_t> bytes;
                int64_t start = 0;
                r.ReadFailed = !reader->Read(entry, bytes, start, r.FailedSectors);
                r.Folder = IsFolderRecord(bytes, start);
                AddLiveRuns(bytes, start, recordSize, maxCluster, *scratch, r.LiveRuns);
                r.BaseInUse = IsBaseRecordInUse(bytes, start);
                r.HeaderInUse = IsRecordHeaderInUse(bytes, start);
                // One decode state serves the whole run, so a refusal by the previous record has
                // to be taken back before the next.
                decode->Declined = false;
                r.Status = DecodeMFTRecord(drive, bytes, start, false, r.Files, r.HaveMainRecord, volumeName,
                                           first + int64_t(k), -1, 0, false, nullptr, decode.get());
                if (decode->Declined) {
                    r.Declined = true;
                    r.Files.clear();
                    // The record's bytes are copied out because the next Read may overwrite the
                    // window they lie in. Both ends are cut to the buffer. The copy begins with
                    // the record itself, which is why it is later analysed from position 0.
                    const auto from = std::min<size_t>(size_t(start), bytes.size());
                    const auto to = std::min<size_t>(from + size_t(recordSize), bytes.size());
                    r.Bytes.assign(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(to));
                }
            }
        };
    });
    if (work.Threads() == 0) return false;
    TWalkNotes notes(context, info, count, canShowProgress);
    TMFTRecordReader reader(drive, recordSize);  // for a run whose thread failed
    std::vector<int64_t> failed;
    int64_t unreadable = 0;
    int64_t lastFailed = -1;  // a sector two records share is counted once
    // lastFailed lives across runs, and the runs come in order, so a bad sector shared by the last
    // record of one run and the first of the next is still counted once.
    const auto countFailed = [&](const std::vector<int64_t>& sectors) {
        for (const int64_t s : sectors) {
            if (s != lastFailed) ++unreadable;
            lastFailed = s;
        }
    };
    for (int64_t chunk = 0; chunk < chunks; ++chunk) {
        bool made = false;
        TDecodedChunk* decoded = work.Next(made);
        // No run to take ends the walk without the closing notes. The result is still true, so
        // that WalkMFT does not walk the records a second time.
        if (!decoded) return true;
        const int64_t first = chunk * chunkRecords;
        const int64_t last = std::min(count, first + chunkRecords);
        for (int64_t number = first; number < last; ++number) {
            TRecordStatus status = TRecordStatus::NotARecord;
            bool readFailed = false, folder = false, listed = false, baseInUse = false, headerInUse = false;
            if (made) {
                TDecodedRecord& r = (*decoded)[size_t(number - first)];
                countFailed(r.FailedSectors);
                liveRuns_.insert(liveRuns_.end(), r.LiveRuns.begin(), r.LiveRuns.end());
                readFailed = r.ReadFailed;
                folder = r.Folder;
                baseInUse = r.BaseInUse;
                headerInUse = r.HeaderInUse;
                if (r.Declined) {
                    // The thread could not finish this record from its bytes alone, so it is
                    // decoded again here from the copy, with the full AnalyseRecord.
                    listed = AnalyseRecord(r.Bytes, 0, context, number, -1, 0, true, &status);
                } else if (r.Placed) {
                    // As the decode would have, between its attributes.
                    ProcessMessages();
                    if (!IsAnalysing) return true;
                    status = r.Status;
                    // The same rule as in AnalyseRecord: a record with HaveMainRecord set files
                    // nothing, and its Files are left unused.
                    listed = !r.HaveMainRecord && FileRecordEntries(context, r.Files);
                }
            } else if (const TMFTRecord entry = info.MFTStructure[size_t(number)]; reader.Placed(entry)) {
                std::span<const uint8_t> bytes;
                int64_t start = 0;
                failed.clear();
                readFailed = !reader.Read(entry, bytes, start, failed);
                countFailed(failed);
                folder = IsFolderRecord(bytes, start);
                baseInUse = IsBaseRecordInUse(bytes, start);
                headerInUse = IsRecordHeaderInUse(bytes, start);
                listed = AnalyseRecord(bytes, start, context, number, -1, 0, true, &status);
                AddLiveRuns(bytes, start, recordSize, MaxCluster(*drive), liveScratch_, liveRuns_);
            }
            if (!notes.Record(number, status, readFailed, folder, !listed && baseInUse, listed && !headerInUse))
                return true;
        }
        // The run's records must not be touched after this point; the threads may now move on, at
        // most kWalkChunksAhead runs ahead of the filing.
        work.Release();
    }
    // The threads are ended before Finish, which reads folder records from the drive and adds to
    // the catalog.
    work.Stop();
    notes.Finish(*this, unreadable);
    return true;
}

// Decodes one record and files its entries in the catalog; true when it gave any. Status and
// unreadable sectors are passed on even when nothing is filed. The entries are gathered in the
// member recordFiles_, emptied at the start, so this is for the analysis thread alone and must not
// be entered again while it runs.
bool TNTFS::AnalyseRecord(std::span<const uint8_t> buf, int64_t iStart, TDriveContext context, int64_t mftNumber,
                          int64_t sectorNumber, int32_t offsetInSector, bool canCheckNewDrive, TRecordStatus* status)
{
    PDriveInfo drive = &context.Drive;
    TFileArray& files = recordFiles_;
    files.clear();
    bool haveMainRecord = false;
    std::string volumeName;
    int64_t unreadable = 0;
    const TRecordStatus recordStatus = AnalyseMFTRecord(drive, buf, iStart, true, files, haveMainRecord, volumeName,
                                                        mftNumber, sectorNumber, offsetInSector, false, &unreadable);
    NTFSInfoOf(*drive).Damage.UnreadableSectors += unreadable;
    if (status) *status = recordStatus;
    if (haveMainRecord) return false;
    return FileRecordEntries(context, files);
}

bool TNTFS::FileRecordEntries(TDriveContext context, TFileArray& files)
{
    PDriveInfo drive = &context.Drive;
    bool result = false;
    for (TFile& file : files) {
        file.FileInfo.aDriveNumber = context.Number;
        GetFileDeleted(drive, file.FileInfo);
        // Set before the tests that pass an entry over, so the root's record and entries put aside
        // for later also count as having given a file and are not reported as nameless.
        result = true;
        // A negative number means that the MFT number is not known: the entry is put aside for the
        // end of the partition search and is not added to the catalog here.
        if (file.FileInfo.FirstCluster < 0) {
            AddUnknownFirstClusterFile(drive, file);
            continue;
        }
        if (file.FileInfo.FirstCluster == NTFS_MFT_ROOT) continue;
        SetRootParent(context, file);
        const int64_t number = Files.Add(file.FileInfo, file.ParentCluster, true);
        // Keeps the catalog numbers of deleted files that have data, for the step after the walk.
        // Folders and empty files hold no content that could have been overwritten.
        if (number >= 0 && file.FileInfo.blnDeleted && !file.FileInfo.blnFolder && file.FileInfo.aSize > 0)
            deletedFiles_.push_back(number);
    }
    return result;
}

// Can only turn the flag on: a file already marked as deleted stays so even if the bitmap has its
// record in use.
void TNTFS::GetFileDeleted(PDriveInfo drive, TFileInfo& fileInfo)
{
    if (fileInfo.blnDeleted || !drive) return;
    fileInfo.blnDeleted = IsMFTDeleted(drive, fileInfo.FirstCluster, false);
}

// Tells volume metafiles by name alone: "$MFT" and "$Extend" pass, "$RECYCLE.BIN" does not because
// of its dot. Callers ask it only about entries that lie directly in the root.
bool TNTFS::IsSystemDataName(const std::string& name)
{
    return !name.empty() && name[0] == '$' && name.find('.') == std::string::npos;
}

// Replaces the root's MFT number by the catalog's own parent marks: "$MFT" goes under the system
// data folder, which is created on first need, and "Users" under CLUSTER_ROOT_DIR. Entries in
// other folders are left alone.
void TNTFS::SetRootParent(TDriveContext context, TFile& file)
{
    if (file.ParentCluster != NTFS_MFT_ROOT) return;
    if (IsSystemDataName(file.FileInfo.strName)) {
        file.ParentCluster = CLUSTER_NTFS_SYSTEM_DATA;
        AddSystemDataFolder(context);
    } else {
        file.ParentCluster = CLUSTER_ROOT_DIR;
    }
}

// Describes a folder that exists only in the listing, with no MFT record behind it: its
// FirstCluster is a marker that its children use as their parent, and its times are the moment it
// is made.
void TNTFS::FillSystemDataFolderInfo(int32_t driveNumber, TFileInfo& fileInfo)
{
    TFiles::ClearInfo(fileInfo, driveNumber);
    fileInfo.blnFolder = true;
    fileInfo.Atributes.blnSystem = true;
    fileInfo.FirstCluster = CLUSTER_NTFS_SYSTEM_DATA;
    fileInfo.strName = "$\u00A0" + Lang_e_General[19];
    const TDateTime now = NowLocal();
    fileInfo.TimeStamp.dtCreated = now;
    fileInfo.TimeStamp.dtModified = now;
    fileInfo.TimeStamp.dtAccessed = now;
    fileInfo.TimeStamp.dtMetadataModified = 0;
}

void TNTFS::AddSystemDataFolder(TDriveContext context)
{
    TNTFSInfo& state = NTFSInfoOf(context.Drive);
    // One such folder per drive and analysis; the flag is set back both before and after an
    // analysis.
    if (state.SystemDataFolderAdded) return;
    TFileInfo info;
    FillSystemDataFolderInfo(context.Number, info);
    info.aDriveNumber = context.Number;
    Files.Add(info, CLUSTER_ROOT_DIR, false);
    state.SystemDataFolderAdded = true;
}

// Puts an entry aside in the drive's record unless the OnCanFileBeAddedToUFCF handler refuses it.
// It counts as found at once, though it is not in the catalog yet.
void TNTFS::AddUnknownFirstClusterFile(PDriveInfo drive, const TFile& file)
{
    const TFileInfo& f = file.FileInfo;
    if (OnCanFileBeAddedToUFCF && !OnCanFileBeAddedToUFCF(f)) return;
    if (!drive) return;
    TUnknownFirstClusterFile u;
    u.blnFolder = f.blnFolder;
    u.blnDeleted = f.blnDeleted;
    u.aDriveNumber = f.aDriveNumber;
    u.ParentCluster = file.ParentCluster;
    u.FirstCluster = f.FirstCluster;
    u.FirstSector = f.FirstSector;
    u.OffsetInSector = f.OffsetInSector;
    u.aSize = f.aSize;
    u.DataStartingSector = f.DataStartingSector;
    u.strName = f.strName;
    const TAtributes& a = f.Atributes;
    // Packs the flags into one byte, lowest bit first: a file that is read-only and archive gives
    // 1 | 1 << 3 = 9.
    u.Atributes = static_cast<uint8_t>(a.blnReadOnly | a.blnHidden << 1 | a.blnSystem << 2 | a.blnArchive << 3 |
                                       a.blnCompressed << 4 | a.blnEncrypted << 5);
    u.FirstClusterInfo = f.FirstClusterInfo;
    u.TimeStamp[0] = f.TimeStamp.dtCreated;
    u.TimeStamp[1] = f.TimeStamp.dtModified;
    u.TimeStamp[2] = f.TimeStamp.dtAccessed;
    u.TimeStamp[3] = f.TimeStamp.dtMetadataModified;
    NTFSInfoOf(*drive).UnknownFirstClusterFiles.push_back(std::move(u));
    ++Files.FoundCount;
}

// Removes a folder of unknown first cluster when an earlier member of the same parent group is a
// normal folder with the same name and deleted state. In a group of "Docs" (normal), a file and
// "Docs" (unknown), the third is removed. Members are tried from the last down to the second, as
// the first has none before it.
void TNTFS::MergeDuplicateFolders(PDriveInfo drive)
{
    if (!drive) return;
    for (int64_t key : GetFoundPosParentClusters(*drive)) {
        TInt64DynArray group = GetParentClusters(*drive, key);
        for (int64_t m = static_cast<int64_t>(group.size()) - 1; m >= 1; --m) {
            // Most members are files: told apart without decoding the entry.
            if (!Files.IsFolder(group[m])) continue;
            TFile member;
            if (!Files.Get(group[m], member)) continue;
            if (!member.FileInfo.blnFolder || member.FileInfo.FirstClusterInfo != fciUnknown) continue;
            for (int64_t e = 0; e < m; ++e) {
                TFile earlier;
                if (!Files.Get(group[e], earlier)) continue;
                if (earlier.FileInfo.blnFolder && earlier.FileInfo.FirstClusterInfo == fciNormal &&
                    earlier.FileInfo.strName == member.FileInfo.strName &&
                    earlier.FileInfo.blnDeleted == member.FileInfo.blnDeleted) {
                    DeleteParentCluster(*drive, key, group[m]);
                    break;
                }
            }
        }
        ProcessMessages();
        if (!IsAnalysing) return;
    }
}

// Lists a drive into `result`, and in batches through the optional callback, without touching the
// catalog; -1 stands in for the drive number. Entries are appended to what `result` already holds.
// Names of lost records are not looked up in folder indexes here.
void TNTFS::GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten)
{
    if (!drive) return;
    DoBeforeAnalyse({*drive, -1});
    if (!GetDriveInfo(drive, false, false)) return;
    TNTFSInfo& info = NTFSInfoOf(*drive);
    TWalkTally tally(info);
    if (info.MFTStructure.empty()) {
        tally.Finish(0);
        return;
    }
    TFileArray files;
    std::string volumeName;
    bool stopped = false;
    const int64_t unreadable = WalkRecords(drive, [&](std::span<const uint8_t> buf, int64_t start, int64_t number,
                                                      bool readFailed) {
        // Assumed at the start, so that each early return below, where the callback asks to break,
        // counts as a stop; only a pass that reaches the end sets it from IsAnalysing.
        stopped = true;
        TRecordStatus status = TRecordStatus::NotARecord;
        files.clear();
        bool haveMainRecord = false;
        int64_t listUnreadable = 0;
        if (!buf.empty())
            status = AnalyseMFTRecord(drive, buf, start, true, files, haveMainRecord, volumeName, number, -1, 0,
                                      rootDirOnly, &listUnreadable);
        info.Damage.UnreadableSectors += listUnreadable;
        tally.Record(number, status, readFailed);
        TFileArray batch;
        for (auto it = files.rbegin(); it != files.rend(); ++it) {
            TFile& file = *it;
            // The root names itself ".", so this also keeps the root folder out of its own
            // listing.
            if (file.FileInfo.strName.empty() || file.FileInfo.strName == ".") continue;
            if (file.ParentCluster == NTFS_MFT_ROOT) {
                if (IsSystemDataName(file.FileInfo.strName)) {
                    // Metafiles of the root are not listed one by one: the first one met adds the
                    // system data folder in their place, and each of them is then passed over.
                    if (!info.SystemDataFolderAdded) {
                        info.SystemDataFolderAdded = true;
                        TFile folder;
                        FillSystemDataFolderInfo(-1, folder.FileInfo);
                        folder.ParentCluster = CLUSTER_ROOT_DIR;
                        result.push_back(folder);
                        if (onFilesGotten) {
                            bool canBreak = false;
                            onFilesGotten(drive, TFileArray{folder}, canBreak);
                            if (canBreak) return false;
                        }
                    }
                    continue;
                }
                file.ParentCluster = CLUSTER_ROOT_DIR;
            }
            // Going backwards and inserting at the front keeps the record's order: a, b, c arrive
            // as c, then b, then a, and the batch reads a, b, c.
            batch.insert(batch.begin(), std::move(file));
        }
        if (!haveMainRecord && !batch.empty()) {
            result.insert(result.end(), batch.begin(), batch.end());
            if (onFilesGotten) {
                bool canBreak = false;
                onFilesGotten(drive, batch, canBreak);
                if (canBreak) return false;
            }
        }
        stopped = !IsAnalysing;
        return !stopped;
    });
    if (!stopped) tally.Finish(unreadable);
}

// Builds the report from what the last analysis left; a drive without an NTFS record gives an
// empty one.
TDamageReport TNTFS::GetDamage(const TDriveInfo& drive) const
{
    TDamageReport report;
    const TNTFSInfo* info = Volumes.Find(drive);
    if (!info) return report;
    const TNTFSDamage& damage = info->Damage;
    report.Damaged = damage.StructuresDamaged;
    report.DamagedRecords = damage.DamagedRecords;
    report.UnreadableSectors = damage.UnreadableSectors;
    report.Reason = damage.Reason;
    // Damaged records alone leave Damaged false but still get a text, such as "3 MFT records
    // damaged, 0 sectors unreadable".
    if (report.Reason.empty() && (damage.DamagedRecords > 0 || damage.UnreadableSectors > 0))
        report.Reason = std::to_string(damage.DamagedRecords) + " MFT records damaged, " +
                        std::to_string(damage.UnreadableSectors) + " sectors unreadable";
    // Worked out at each call and not stored in the drive's record, so asking twice does not add
    // the clause twice.
    if (ReachesPastSource(drive, info->VolumeSectors)) {
        report.Damaged = true;
        report.AddReason("volume reaches past the end of its source");
    }
    return report;
}

void TNTFS::ClearMemory()
{
    // Replaces the whole cache at once, so CanUse falls back to false and UnitStream cannot go on
    // pointing at a stream that has been dropped. The next file read has to decode its records
    // anew.
    GetFileDataStructure = TGetFileDataStructure();
    recordBlocks_ = {};
}
