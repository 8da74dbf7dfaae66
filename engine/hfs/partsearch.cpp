// HFS+ share of the partition search of a full scan: a volume header, or its
// copy near the volume's end, names a volume when its catalog lies where it
// says; catalog leaves met anywhere on the disk give the deleted files of the
// volume that holds them, or of a new volume when none does.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/base/e_uWindowMarks.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/hfs/e_uHFS.h"

namespace {
// Leaf nodes kept by one scan at most.
constexpr size_t kMaxPartRecNodes = 1 << 20;
// Block size taken for a volume made of loose leaves alone.
constexpr int64_t kOrphanBlockSize = 4096;

// Whether the volume starting at device sector `start` has its catalog's header node where the header says.
bool CatalogAt(TDriveInfo& drive, int64_t bps, int64_t start, const THFSInfo& info)
{
    if (info.Catalog.Extents.empty()) return false;
    TByteDynArray head;
    const int64_t at = start * bps + int64_t(info.Catalog.Extents.front().Start) * info.BlockSize;
    if (!PartRecReadBytes(drive, at, 512, head)) return false;
    THFSTreeHeader tree;
    return ReadHFSHeaderNode(head, tree);
}

bool Contains(const TDriveInfo& d, int64_t sector)
{
    return sector >= d.FirstSector && sector - d.FirstSector < d.SectorsCount;
}

// Live files of the leaf at buf[o] whose data fork is a single extent.
void CollectLeafFiles(std::span<const uint8_t> buf, int64_t o, int64_t records, int64_t sector,
                      std::vector<THFS::TPartRecFile>& out)
{
    constexpr size_t kMaxFiles = 1024;
    const int64_t size = static_cast<int64_t>(buf.size());
    int64_t pos = o + HFS_NODE_DESCRIPTOR_SIZE;
    for (int64_t i = 0; i < records && pos + 2 <= size && out.size() < kMaxFiles; ++i) {
        THFSCatalogKey key;
        if (!DecodeHFSCatalogKey(buf, pos, true, key)) return;
        pos = key.Key.End;
        const uint16_t type = HFSCatalogRecordType(buf, pos);
        if (type == HFS_FOLDER_THREAD || type == HFS_FILE_THREAD) {
            THFSThreadFields thread;
            if (!DecodeHFSThreadRecord(buf, pos, thread)) return;
            pos += thread.Size;
            continue;
        }
        THFSCatalogEntry rec;
        if ((type != HFS_FOLDER_RECORD && type != HFS_FILE_RECORD) || !DecodeHFSCatalogEntry(buf, pos, rec)) return;
        pos += rec.Size;
        const THFSForkData& fork = rec.DataFork;
        if (type != HFS_FILE_RECORD || rec.ID == 0 || fork.LogicalSize <= 0 || fork.Extents[0].Count == 0 ||
            fork.Extents[1].Count != 0 || fork.TotalBlocks != fork.Extents[0].Count)
            continue;
        out.push_back({sector, fork.Extents[0].Start, fork.Extents[0].Count, fork.LogicalSize});
    }
}

// Whether a file's last bytes end inside their sector with zeros after them,
// the volume starting at device byte `start` with blocks of `blockSize`.
bool TailFits(TDriveInfo& drive, int64_t bps, int64_t start, int64_t blockSize, const THFS::TPartRecFile& f,
              TByteDynArray& buf)
{
    const int64_t last = start + int64_t(f.Start) * blockSize + f.Size - 1;
    const int64_t tail = f.Size % bps;
    if (!PartRecReadBytes(drive, last - last % bps, bps, buf) || static_cast<int64_t>(buf.size()) < bps) return false;
    if (buf[size_t(tail - 1)] == 0) return false;
    return std::all_of(buf.begin() + tail, buf.begin() + bps, [](uint8_t b) { return b == 0; });
}

// The start sector and block size of a volume known by loose leaves alone:
// the one placement under which the files' last bytes end where their sizes
// say, zeros after them, for nearly all files tried and for no other
// placement half as often. A leaf lies a whole number of blocks, nodes
// counted in, from the volume's start, so starts are tried back from the
// lowest leaf in steps of the block or node size.
bool PlaceLooseVolume(TDriveInfo& drive, int64_t bps, int64_t anchor, const std::vector<THFS::TPartRecFile>& files,
                      int64_t& start, int64_t& blockSize)
{
    constexpr size_t kMinProbes = 3, kMaxProbes = 32;
    constexpr int64_t kMaxCandidates = int64_t(1) << 17, kMinNodeSize = 4096;
    const int64_t driveEnd = drive.FirstSector + drive.SectorsCount;
    size_t best = 0, bestProbes = 0, second = 0;
    TByteDynArray buf;
    // Files by size, each once (a leaf and its copies name the same file).
    std::unordered_map<int64_t, int> sizes;
    {
        std::unordered_set<uint64_t> seen;
        for (const THFS::TPartRecFile& f : files)
            if (seen.insert(uint64_t(f.Start) << 32 | (uint64_t(f.Size) & 0xFFFFFFFF)).second) ++sizes[f.Size];
    }
    for (int64_t bs = 512; bs <= 65536; bs *= 2) {
        if (bs % bps != 0) continue;
        // Files of a size no other file has (else any), one per place of its
        // end in its last sector: files of like sizes side by side fit a
        // start shifted by whole files as well.
        std::vector<const THFS::TPartRecFile*> probes;
        std::unordered_set<int64_t> tails;
        int64_t maxEnd = 0;
        for (const bool anySize : {false, true}) {
            if (probes.size() >= kMinProbes) break;
            for (const THFS::TPartRecFile& f : files) {
                if (probes.size() >= kMaxProbes) break;
                if (f.Size % bps == 0 || (f.Size + bs - 1) / bs != int64_t(f.Count)) continue;
                if ((!anySize && sizes[f.Size] > 1) || !tails.insert(f.Size % bps).second) continue;
                probes.push_back(&f);
                maxEnd = std::max(maxEnd, int64_t(f.Start) + f.Count);
            }
        }
        if (probes.size() < kMinProbes) continue;
        const int64_t step = std::min(bs, kMinNodeSize) / bps;
        for (int64_t j = 0; j < kMaxCandidates; ++j) {
            const int64_t s = anchor - j * step;
            if (s < drive.FirstSector) break;
            if (s + maxEnd * (bs / bps) > driveEnd) continue;
            const int64_t at = s * bps;
            if (!TailFits(drive, bps, at, bs, *probes[0], buf) && !TailFits(drive, bps, at, bs, *probes[1], buf))
                continue;
            size_t fits = 0;
            for (const THFS::TPartRecFile* p : probes) fits += TailFits(drive, bps, at, bs, *p, buf) ? 1 : 0;
            if (fits > best) {
                second = best;
                best = fits;
                bestProbes = probes.size();
                start = s;
                blockSize = bs;
            } else if (fits > second) {
                second = fits;
            }
        }
    }
    return best >= kMinProbes && best * 4 >= bestProbes * 3 && second * 2 < best;
}
}  // namespace

bool HFSPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                     TDriveInfo& candidate)
{
    const int64_t bps = DriveSectorSize(scanned.Drive);
    THFSInfo info;
    if (bps <= 0 || !DecodeHFSVolumeHeader(buf, offset + HFS_VOLUME_HEADER_OFFSET, bps, info)) return false;
    if (info.TotalBlocks > INT64_MAX / info.BlockSize / 2) return false;
    const int64_t volumeBytes = info.TotalBlocks * info.BlockSize;
    const int64_t here = scanned.Drive.FirstSector + sector;
    // This sector starts the volume, or holds the copy 1024 bytes before its end.
    int64_t starts[2] = {here, -1};
    const int64_t end = here * bps + 2 * HFS_VOLUME_HEADER_OFFSET;
    if (end >= volumeBytes && (end - volumeBytes) % bps == 0) starts[1] = (end - volumeBytes) / bps;
    for (const int64_t start : starts) {
        if (start < scanned.Drive.FirstSector || !CatalogAt(scanned.Drive, bps, start, info)) continue;
        candidate.FileSystem = fsHFS;
        candidate.FirstSector = start;
        candidate.SectorsCount = volumeBytes / bps;
        return true;
    }
    return false;
}

void THFS::PartRecDoBeforeAnalyse()
{
    PartRecNodes.clear();
    PartRecFiles.clear();
    PartRecHeaders.clear();
    PartRecJournalInfos.clear();
    PartRecJournalHeaders.clear();
}

// A header, a journal info block and a journal header that agree make a
// volume: the info block lies where the header says, counted from the
// volume's start, and the journal where the info block says; the header is
// the volume's own or its copy.
void THFS::PartRecPair(TDriveContext context)
{
    const int64_t bps = DriveSectorSize(context.Drive);
    for (size_t v = 0; v < PartRecHeaders.size(); ++v) {
        const TPartRecHeader& h = PartRecHeaders[v];
        const int64_t infoAt = int64_t(h.Info.Journal.Info) * h.Info.BlockSize / bps;
        for (size_t i = 0; i < PartRecJournalInfos.size(); ++i) {
            const auto [infoSector, journalOffset] = PartRecJournalInfos[i];
            const int64_t start = infoSector - infoAt;
            if (start < context.Drive.FirstSector || h.Sector < start || h.Sector > start + h.Sectors) continue;
            const auto j = std::find(PartRecJournalHeaders.begin(), PartRecJournalHeaders.end(),
                                     start + journalOffset / bps);
            if (j == PartRecJournalHeaders.end()) continue;
            const TPartRecHeader header = h;
            PartRecHeaders.erase(PartRecHeaders.begin() + std::ptrdiff_t(v));
            PartRecJournalInfos.erase(PartRecJournalInfos.begin() + std::ptrdiff_t(i));
            PartRecJournalHeaders.erase(j);
            if (PartRecFoundVolumeAt(start, fsHFS) == start) return;  // found by its header already
            const int32_t n = PartRecAddSubdrive(context.Number, fsHFS);
            if (Drives.IsWrongNumber(n)) return;
            TDriveInfo& d = Drives.List[n];
            d.FirstSector = start;
            d.SectorsCount = std::min(header.Sectors, context.Drive.FirstSector + context.Drive.SectorsCount - start);
            d.Details().DefaultFirstSector = d.FirstSector;
            d.Details().DefaultSectorsCount = d.SectorsCount;
            THFSInfo& info = HFSInfoOf(d);
            info = header.Info;
            info.IsVolumeHeaderCopy = header.Sector != start;
            PartRecInfo.Found.push_back({d.FirstSector, d.SectorsCount, fsHFS});
            AnalyseSystem({d, n});
            return;
        }
    }
}

std::vector<TProbeSignature> THFS::PartRecWindowSignatures(int64_t)
{
    // As HFSMayStartStructure tests.
    return {{ProbeBytes(int32_t(HFS_VOLUME_HEADER_OFFSET), "H")},
            {ProbeValue(3, 1, 1)},
            {ProbeValue(0, 1, HFS_JOURNAL_MAGIC & 0xFF)},
            {ProbeValue(8, 1, 0xFF)}};
}

void THFS::PartRecAnalyseSectors(const TByteDynArray& buf, TDriveContext context, int64_t firstSector,
                                 const uint8_t* marks)
{
    const int64_t bps = DriveSectorSize(context.Drive);
    if (bps <= 0) return;
    const int64_t end = static_cast<int64_t>(buf.size());
    const int64_t sectors = end / bps;
    for (int64_t k = NextMarkedSector(marks, 0, sectors); k < sectors; k = NextMarkedSector(marks, k + 1, sectors)) {
        const int64_t o = k * bps;
        if (o + HFS_NODE_DESCRIPTOR_SIZE > end || !HFSMayStartStructure(buf, o)) continue;
        PartRecLookAt(buf, o, context, firstSector + k);
    }
}

void THFS::PartRecLookAt(const TByteDynArray& buf, int64_t o, TDriveContext context, int64_t sector)
{
    const int64_t bps = DriveSectorSize(context.Drive);
    const std::span<const uint8_t> view(buf);
    constexpr size_t kMaxKept = 4096;
    bool kept = false;
    // A journaled volume's header that its catalog does not confirm: the journal may.
    if (IsHFSSignature(HFSSignatureAt(view, o + HFS_VOLUME_HEADER_OFFSET))) {
        THFSInfo header;
        if (DecodeHFSVolumeHeader(view, o + HFS_VOLUME_HEADER_OFFSET, bps, header) && header.Journal.Info != 0 &&
            header.TotalBlocks <= INT64_MAX / header.BlockSize && PartRecHeaders.size() < kMaxKept &&
            !CatalogAt(context.Drive, bps, sector, header)) {
            PartRecHeaders.push_back({sector, header.TotalBlocks * header.BlockSize / bps, std::move(header)});
            kept = true;
        }
    }
    THFSJournalInfo journalInfo;
    if (DecodeHFSJournalInfo(view, o, journalInfo) && journalInfo.Flags == HFS_JOURNAL_IN_FS &&
        journalInfo.BlankSignature) {
        const int64_t offset = journalInfo.Offset, size = journalInfo.Size;
        if (offset > 0 && size > 0 && offset % bps == 0 && size % bps == 0 && PartRecJournalInfos.size() < kMaxKept) {
            PartRecJournalInfos.push_back({sector, offset});
            kept = true;
        }
    }
    THFSJournalHeader journal;
    if (DecodeHFSJournalHeader(view, o, journal) && HFSJournalHeaderValid(journal)) {
        const int64_t headerSize = journal.HeaderSize;
        if (headerSize > 0 && headerSize % bps == 0 && PartRecJournalHeaders.size() < kMaxKept) {
            PartRecJournalHeaders.push_back(sector);
            kept = true;
        }
    }
    if (kept && !PartRecHeaders.empty() && !PartRecJournalInfos.empty() && !PartRecJournalHeaders.empty())
        PartRecPair(context);
    const THFSNodeDescriptor d = ReadHFSNodeDescriptor(view, o);
    if (d.Kind != HFS_NODE_LEAF || d.Height != 1 || d.Records <= 0 || PartRecNodes.size() >= kMaxPartRecNodes) return;
    TPartRecNode node;
    node.Sector = sector;
    // Catalog nodes are 4 KiB and up; the node's records are what its parse accepts.
    ParseHFSLeafRecords(view, o + HFS_NODE_DESCRIPTOR_SIZE, true, true, d.Records, HFSRecordArea(8192, d.Records),
                        node.Sector, node.Collected);
    node.Collected.DropIndex();
    if (node.Collected.Empty()) return;
    PartRecNodes.push_back(std::move(node));
    CollectLeafFiles(view, o, d.Records, sector, PartRecFiles);
}

void THFS::PartRecDoAfterAnalyse(TDriveContext context)
{
    const uint64_t mainId = context.Drive.Identity;
    std::vector<TPartRecNode> nodes = std::move(PartRecNodes);
    std::vector<TPartRecFile> files = std::move(PartRecFiles);
    PartRecDoBeforeAnalyse();
    if (nodes.empty()) return;
    const auto volumes = [&] {
        std::vector<int32_t> found;
        const int32_t main = Drives.FindByIdentity(mainId);
        if (main < 0) return found;
        for (const int32_t s : Drives.List[main].SubDrives)
            if (!Drives.IsWrongNumber(s) && Drives.List[s].FileSystem == fsHFS) found.push_back(s);
        return found;
    };
    // A node inside the catalog of a volume that was walked holds live records.
    const auto inCatalog = [&](int32_t v, int64_t sector) {
        const TDriveInfo& d = Drives.List[v];
        const THFSInfo* info = Volumes.Find(d);
        const int64_t bps = d.BytesPerSector > 0 ? d.BytesPerSector : DriveSectorSize(d);
        if (!info || info->BlockSize <= 0 || bps <= 0 || !info->Damage.CatalogWalked) return false;
        for (const THFSExtent& e : info->Catalog.Extents) {
            const int64_t first = d.FirstSector + int64_t(e.Start) * info->BlockSize / bps;
            if (sector >= first && sector < first + int64_t(e.Count) * info->BlockSize / bps) return true;
        }
        return false;
    };
    std::vector<int32_t> known = volumes();
    const auto held = [&](int64_t sector) {
        for (const int32_t v : known)
            if (Contains(Drives.List[v], sector)) return true;
        return false;
    };
    int64_t anchor = -1;
    for (const TPartRecNode& node : nodes)
        if (!held(node.Sector) && (anchor < 0 || node.Sector < anchor)) anchor = node.Sector;
    int32_t orphanDrive = -1;
    bool placed = false;
    if (anchor >= 0) {
        std::erase_if(files, [&](const TPartRecFile& f) { return held(f.Sector); });
        const int64_t scannedBps = DriveSectorSize(context.Drive);
        int64_t start = -1, blockSize = kOrphanBlockSize;
        placed = scannedBps > 0 && PlaceLooseVolume(context.Drive, scannedBps, anchor, files, start, blockSize);
        const int32_t main = Drives.FindByIdentity(mainId);
        const int32_t d = main >= 0 ? PartRecAddSubdrive(main, fsHFS) : -1;
        orphanDrive = d;
        if (d >= 0) {
            TDriveInfo& drive = Drives.List[d];
            THFSInfo& info = HFSInfoOf(drive);
            const int64_t bps = std::max<int64_t>(1, DriveSectorSize(drive));
            if (placed && start >= drive.FirstSector) {
                drive.SectorsCount -= start - drive.FirstSector;
                drive.FirstSector = start;
                drive.Details().DefaultFirstSector = drive.FirstSector;
                drive.Details().DefaultSectorsCount = drive.SectorsCount;
            } else {
                placed = false;
                blockSize = kOrphanBlockSize;
            }
            info.BlockSize = blockSize;
            info.TotalBlocks = drive.SectorsCount * bps / blockSize;
            info.SectorsPerBlock = blockSize >= bps ? blockSize / bps : 0;
            drive.Analysed = aiFull;
            known = volumes();
            // The new volume is the last one: the nodes that no other holds go to it.
            std::rotate(known.begin(), known.end() - 1, known.end());
        }
    }
    // The leaves of the new volume that hold each file's record.
    std::unordered_map<uint32_t, std::vector<int64_t>> leavesOf;
    if (placed && orphanDrive >= 0)
        for (const TPartRecNode& node : nodes)
            if (Contains(Drives.List[orphanDrive], node.Sector) &&
                std::none_of(known.begin(), known.end(), [&](int32_t v) {
                    return v != orphanDrive && !Drives.IsWrongNumber(v) && Contains(Drives.List[v], node.Sector);
                }))
                node.Collected.ForEach([&](THFSCollected::THandle, const THFSRecord& r, std::string_view) {
                    if (!(r.Flags & THFSRecord::Folder) && r.ID != 0) leavesOf[r.ID].push_back(node.Sector);
                    return true;
                });
    for (TPartRecNode& node : nodes) {
        for (const int32_t v : known) {
            if (Drives.IsWrongNumber(v) || !Contains(Drives.List[v], node.Sector)) continue;
            if (inCatalog(v, node.Sector)) break;
            ReportCollected(v, true, node.Collected, node.Sector - Drives.List[v].FirstSector);
            break;
        }
    }
    // A volume of orphan nodes that could not be placed lies at the scanned
    // drive's start with an assumed block size: where its files' blocks lie
    // is not known, so none of them is offered as if its bytes were.
    if (!placed && orphanDrive >= 0 && !Drives.IsWrongNumber(orphanDrive))
        for (int64_t n = 0; n < Files.Count(); ++n)
            if (Files.DriveNumber(n) == orphanDrive && !Files.IsFolder(n) && Files.Size(n) > 0)
                Files.SetOverwritten(n, owWhole);
    if (placed && orphanDrive >= 0 && !Drives.IsWrongNumber(orphanDrive)) {
        std::vector<int64_t> nodeSectors;
        for (const TPartRecNode& node : nodes) nodeSectors.push_back(node.Sector);
        std::sort(nodeSectors.begin(), nodeSectors.end());
        MarkPlacedOrphanFiles(orphanDrive, nodeSectors, leavesOf);
    }
}

// A placed volume of orphan nodes has no extents-overflow file: a file whose
// extents cover less than its size is not whole. Nor is one whose extents
// hold a catalog node the scan met (an old record's blocks, taken since), or
// whose leaves (a leaf and an older copy of it) give it other extents: which
// of them is the last is not known.
void THFS::MarkPlacedOrphanFiles(int32_t number, const std::vector<int64_t>& nodeSectors,
                                 const std::unordered_map<uint32_t, std::vector<int64_t>>& leavesOf)
{
    PDriveInfo drive = &Drives.List[number];
    const int64_t bps = DriveSectorSize(*drive);
    if (bps <= 0) return;
    for (int64_t n = 0; n < Files.Count(); ++n) {
        if (Files.DriveNumber(n) != number || Files.IsFolder(n) || Files.Size(n) <= 0 ||
            Files.Overwritten(n) != owNone)
            continue;
        const TFile file = Files.Get(n);
        if (file.FileInfo.Atributes.blnCompressed) continue;
        const TFileRunsSource source = FileRuns(drive, file);
        if (!source.Runs || source.BlockSize <= 0 || LastFileCompressed) continue;
        const bool shortRuns = BlockRunsLength(source.Runs->Runs) * source.BlockSize < file.FileInfo.aSize;
        bool holdsNode = false;
        for (const TBlockRun& r : source.Runs->Runs) {
            if (r.Hole()) continue;
            const int64_t first = drive->FirstSector + r.Start * source.BlockSize / bps;
            const auto it = std::lower_bound(nodeSectors.begin(), nodeSectors.end(), first);
            holdsNode = holdsNode || (it != nodeSectors.end() && *it < first + r.Count * source.BlockSize / bps);
        }
        bool differ = false;
        const auto leaves = leavesOf.find(uint32_t(file.FileInfo.FirstCluster));
        if (!shortRuns && !holdsNode && leaves != leavesOf.end() && leaves->second.size() > 1) {
            const TBlockRuns listed = source.Runs->Runs;
            for (const int64_t sector : leaves->second) {
                TFile other = file;
                other.FileInfo.JournalPosition = sector - drive->FirstSector;
                const TFileRunsSource o = FileRuns(drive, other);
                differ = differ || !o.Runs || o.Runs->Runs.size() != listed.size() ||
                         !std::equal(listed.begin(), listed.end(), o.Runs->Runs.begin(),
                                     [](const TBlockRun& a, const TBlockRun& b) {
                                         return a.Start == b.Start && a.Count == b.Count;
                                     });
                if (differ) break;
            }
        }
        if (shortRuns || holdsNode || differ) Files.SetOverwritten(n, owPartly);
    }
}
