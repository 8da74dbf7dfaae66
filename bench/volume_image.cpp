/*
 * Runs analyses on registered drives and turns the catalog they leave in the globals Drives and
 * Files into lists, paths, damage reports and tab-separated rows. The analysis has to come first,
 * since the listing functions read what it stored. In that catalog a folder is known by its first
 * cluster, and an entry points to its folder through ParentCluster; paths and folder checks climb
 * these links. SearchFailedPartitions runs further analyses where no reader could take a
 * partition, and the text of FoundBy can go to VolumeDamage as a reason. Separate helpers check an
 * image file and resolve an output folder.
 */
#include "bench/volume_image.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <unordered_set>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDriveDamage.h"
#include "engine/sectors/e_uSourceExtent.h"
#include "foundation/uFunctions.h"
#include "platform/BlockSource.h"
#include "platform/SplitImage.h"

void AnalyseVolume(int32_t drive, const char* verb)
{
    // This handler stays installed after the return, which works because it captures nothing.
    // Clearing FoundCount at the start makes the progress lines count the entries of this run
    // alone.
    OnChangeAnalysingStatus = [](int32_t, bool status) {
        IsAnalysing = status;
        if (status) Files.FoundCount = 0;
    };
    using Clock = std::chrono::steady_clock;
    constexpr auto kEvery = std::chrono::seconds(5);
    const Clock::time_point start = Clock::now();
    // The first line is due after a full interval, so an analysis shorter than five seconds prints
    // no progress.
    Clock::time_point next = start + kEvery;
    const int64_t bytes = Drives.IsWrongNumber(drive) ? 0 : Drives.GetSize(drive);
    const std::string size = FormatSize(bytes, 0);
    // The handler refers to locals of this function, so it must be taken out again before the
    // function returns.
    OnAnalyseProgress = [&](double position) {
        const Clock::time_point now = Clock::now();
        if (now < next) return;
        next = now + kEvery;
        // A position is relative to its stage and is mapped onto the whole run: with a scale of
        // 0.5 and a base of 0.5, position 0.4 prints as 70.0%. The clamp keeps a position outside
        // its range from printing less than 0% or more than 100%.
        const double fraction = std::clamp(position * AnalyseProgressScale + AnalyseProgressBase, 0.0, 1.0);
        const double seconds = std::chrono::duration<double>(now - start).count();
        std::fprintf(stderr, "%s: %.1f%% of %s, %.0f s, %lld entries so far\n", verb, fraction * 100.0, size.c_str(),
                     seconds, static_cast<long long>(Files.FoundCount));
        std::fflush(stderr);
    };
    AnalyseDrive(drive);
    OnAnalyseProgress = nullptr;
}

namespace {
// Searches drive v for file systems of every kind, as the partition search
// does; the volumes found that a reader analyses.
std::vector<int32_t> SearchDrive(int32_t v, const char* verb)
{
    // The settings are global; they are copied here and put back after the search, so the caller's
    // own choice of analysis holds for what it does next.
    const TPartRecAnalyseInfo before = PartRecAnalyseInfo;
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.DeepAnalyse = false;
    for (const TFileSystemReader* r : AllFileSystemReaders())
        for (const TFileSystemVariant& variant : r->Variants) PartRecAnalyseInfo.AnalyseTypes.Include(variant.FileSystem);
    AnalyseVolume(v, verb);
    PartRecAnalyseInfo = before;
    std::vector<int32_t> found;
    for (const int32_t s : Drives.List[size_t(v)].SubDrives) {
        if (Drives.IsWrongNumber(s)) continue;
        const TFileSystemReader* reader = GetFileSystemReader(Drives.List[size_t(s)].FileSystem);
        // A file system can be recognised without a reader that analyses it; such a volume is left
        // out, so an empty result means nothing usable was found.
        if (reader && reader->AnalyseSystem) found.push_back(s);
    }
    return found;
}
}  // namespace

// Works in three stages, each depending on the one before: partitions no reader takes, then
// unallocated gaps if one of those yielded nothing, then the whole disk if there is still no
// volume. With one readable partition and one that yields nothing, the gaps are searched but the
// whole disk is not.
std::vector<TFailedPartition> SearchFailedPartitions(int32_t disk, const char* verb)
{
    std::vector<TFailedPartition> failed;
    if (Drives.IsWrongNumber(disk)) return failed;
    // Taken as a copy because the searches below add drives to the list it comes from. For the
    // same reason a reference into Drives.List is not used again after SearchDrive.
    const std::vector<int32_t> volumes = Drives.List[size_t(disk)].Volumes;
    bool anyVolume = false;
    for (const int32_t v : volumes) {
        if (Drives.IsWrongNumber(v)) continue;
        const TDriveInfo& d = Drives.List[size_t(v)];
        const TFileSystemReader* reader = GetFileSystemReader(d.FileSystem);
        if (d.ReceivedType == rtByUnallocatedSpace) continue;
        if (reader && reader->AnalyseSystem) {
            anyVolume = true;
            continue;
        }
        TFailedPartition part;
        part.Drive = v;
        part.PastSource = LiesPastSource(d);
        // A partition past the end of the source is not searched. It is still reported, with
        // nothing found, and so makes the gaps worth searching.
        if (!part.PastSource) part.Found = SearchDrive(v, verb);
        anyVolume = anyVolume || !part.Found.empty();
        failed.push_back(std::move(part));
    }
    // What a partition that yields nothing held may lie in a gap: its entry
    // names the wrong place, or the chain of logical partitions is cut off.
    const bool yieldsNothing = std::any_of(failed.begin(), failed.end(), [](const TFailedPartition& p) {
        return p.Found.empty();
    });
    // An empty list stands in when each failed partition gave a volume, or none failed, so the
    // loop then does nothing.
    for (const int32_t v : yieldsNothing ? volumes : std::vector<int32_t>{}) {
        if (Drives.IsWrongNumber(v)) continue;
        const TDriveInfo& d = Drives.List[size_t(v)];
        if (d.ReceivedType != rtByUnallocatedSpace || LiesPastSource(d)) continue;
        TFailedPartition gap;
        gap.Drive = v;
        gap.Unallocated = true;
        gap.Found = SearchDrive(v, verb);
        anyVolume = anyVolume || !gap.Found.empty();
        // Unlike a failed partition, a gap is reported just when something was found in it: empty
        // space that yields nothing is no failure.
        if (!gap.Found.empty()) failed.push_back(std::move(gap));
    }
    // Nothing read anywhere (no table, or one that leads nowhere): the whole
    // image is searched, and what is found there is listed.
    if (!anyVolume && !LiesPastSource(Drives.List[size_t(disk)])) {
        // Also reached when the disk has no entries in Volumes at all, as both loops above then
        // have nothing to go through.
        TFailedPartition whole;
        whole.Drive = disk;
        whole.WholeImage = true;
        whole.Found = SearchDrive(disk, verb);
        if (!whole.Found.empty()) failed.push_back(std::move(whole));
    }
    return failed;
}

bool ListsAnything(int32_t drive)
{
    for (int64_t n = 0; n < Files.Count(); ++n)
        if (Files.DriveNumber(n) == drive && Files.ParentCluster(n) != CLUSTER_UNSELECTED) return true;
    return false;
}

namespace {
// Entries the drive lists as live whose folder it does not list: the
// catalog gathered them under lost and found.
int64_t LiveEntriesWithoutFolder(int32_t drive)
{
    // Two passes are needed because an entry may come before its folder in the catalog. If a
    // folder with first cluster 40 lies directly under lost and found and three live files name 40
    // as their parent, the result is 3.
    std::unordered_set<int64_t> lostFolders;
    for (int64_t n = 0; n < Files.Count(); ++n)
        if (Files.DriveNumber(n) == drive && Files.ParentCluster(n) == CLUSTER_LOST_AND_FOUND && Files.IsFolder(n))
            lostFolders.insert(Files.FirstCluster(n));
    int64_t live = 0;
    if (lostFolders.empty()) return live;
    // The condition counts as 0 or 1. Only direct children match; what lies deeper names a folder
    // that is itself listed.
    for (int64_t n = 0; n < Files.Count(); ++n)
        live += Files.DriveNumber(n) == drive && !Files.IsDeleted(n) && lostFolders.contains(Files.ParentCluster(n));
    return live;
}
}  // namespace

std::string TFailedPartition::FoundBy() const
{
    // The whole image is told first, as its drive is the disk itself and the sector of a partition
    // would say nothing.
    if (WholeImage) return "found by a search of the whole image, whose start holds no file system that could be read";
    const std::string sector = Drives.IsWrongNumber(Drive) ? "?" : std::to_string(Drives.List[size_t(Drive)].FirstSector);
    if (Unallocated)
        return "found by a search of the unallocated space at sector " + sector +
               ", searched because a partition of the table yields no volume";
    return "found by a search of the partition at sector " + sector +
           ", whose own start holds no file system that could be read";
}

// Starts from the drive's own report and adds to it, so damage already noted is kept. The drive
// number indexes the list directly and must be valid.
TDamageReport VolumeDamage(int32_t drive, const std::string& foundBy)
{
    TDamageReport damage = GetDriveDamage(Drives.List[size_t(drive)]);
    if (!foundBy.empty()) {
        damage.Damaged = true;
        damage.AddReason(foundBy);
    }
    // A live file is listed in a folder of its volume; one that is not lost the folder its records name.
    if (const int64_t homeless = LiveEntriesWithoutFolder(drive); homeless > 0) {
        damage.Damaged = true;
        damage.AddReason(std::to_string(homeless) + " live entries whose folder is not listed, placed under lost and found");
    }
    // A volume its reader read whole may hold nothing: a freshly made one.
    if (!ListsAnything(drive) && Drives.List[size_t(drive)].Analysed != aiFull) {
        damage.Damaged = true;
        // The general reason is given just when nothing more exact has been noted.
        if (damage.Reason.empty()) damage.AddReason("nothing could be listed");
    }
    return damage;
}

std::vector<int64_t> ListedFiles(int32_t drive)
{
    // Folder key -> its parent key, to tell what lies below the system-data folder.
    std::unordered_map<int64_t, int64_t> parentOf;
    for (int64_t n = 0; n < Files.Count(); ++n)
        if (Files.DriveNumber(n) == drive && Files.IsFolder(n)) parentOf.emplace(Files.FirstCluster(n), Files.ParentCluster(n));
    const auto metafile = [&](int64_t parent) {
        // Damaged records can make folders name each other as parents; the limit on depth ends
        // such a climb, and the file is then listed as an ordinary one.
        for (int depth = 0; depth < 4096 && parent != CLUSTER_ROOT_DIR; ++depth) {
            if (parent == CLUSTER_NTFS_SYSTEM_DATA) return true;
            const auto it = parentOf.find(parent);
            // A folder missing from the catalog ends the climb without a verdict of system data,
            // so files whose chain is cut off stay in the list.
            if (it == parentOf.end()) return false;
            parent = it->second;
        }
        return false;
    };
    std::vector<int64_t> files;
    for (int64_t n = 0; n < Files.Count(); ++n) {
        if (Files.DriveNumber(n) != drive || Files.IsFolder(n)) continue;
        const int64_t parent = Files.ParentCluster(n);
        if (parent != CLUSTER_UNSELECTED && !metafile(parent)) files.push_back(n);
    }
    return files;
}

// Opens the image just to test it and closes it on return, so the caller has to open it again. The
// reason is written on failure alone.
bool ImageReadable(const std::string& image, std::string& reason)
{
    std::string error;
    std::unique_ptr<IBlockSource> source = OpenBlockSource(image, &error);
    if (!source) {
        reason = error.empty() ? "it cannot be opened" : error;
        return false;
    }
    // An image of 511 bytes is refused and one of 512 is accepted, whatever sector size is used
    // later.
    if (source->Size() < 512) {
        reason = "it holds " + std::to_string(source->Size()) + " bytes, less than one sector";
        return false;
    }
    return true;
}

// Prints to the error stream and changes nothing: the analysis goes on with the parts there are,
// and an image with no missing or short part prints no line.
void NoteSplitImageParts(const std::string& image, const char* verb)
{
    const TSplitImage split = FindSplitImage(image);
    for (size_t k : split.MissingParts())
        std::fprintf(stderr, "%s: part %s of the split image %s is missing: the sectors it held cannot be read\n", verb,
                     split.Parts[k].Path.c_str(), image.c_str());
    for (size_t k : split.ShortParts())
        std::fprintf(stderr,
                     "%s: part %s of the split image %s is shorter than the parts before it: the sectors it lacks "
                     "cannot be read\n",
                     verb, split.Parts[k].Path.c_str(), image.c_str());
}

std::string ResolvedOutputFolder(const std::string& folder, bool& linked)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path lexical = fs::absolute(folder, ec).lexically_normal();
    // Links are resolved in the part of the path that exists, and the rest is kept as written, so
    // a folder still to be made can be resolved too. If /tmp/out links to /data/out, then
    // /tmp/out/new becomes /data/out/new and linked is set.
    fs::path real = fs::weakly_canonical(lexical, ec);
    if (ec) real = lexical;
    // Closing slashes are dropped from both, or the same folder written with and without one would
    // count as linked. The length check keeps the root "/" itself.
    std::string a = lexical.string(), b = real.string();
    while (a.size() > 1 && a.back() == '/') a.pop_back();
    while (b.size() > 1 && b.back() == '/') b.pop_back();
    linked = a != b;
    return b;
}

// Indexes the folders as they are now, so it has to be built after the analysis. Where two folders
// share a first cluster, the one with the lower catalog number is kept.
TCatalogPaths::TCatalogPaths(int32_t drive)
{
    for (int64_t n = 0; n < Files.Count(); ++n) {
        if (Files.DriveNumber(n) != drive || !Files.IsFolder(n)) continue;
        folderOf_.emplace(Files.FirstCluster(n), n);
    }
}

std::vector<std::string> TCatalogPaths::Names(int64_t fileNumber) const
{
    std::vector<std::string> names{std::string(Files.Name(fileNumber))};
    int64_t parent = Files.ParentCluster(fileNumber);
    for (int depth = 0; depth < 4096 && parent != CLUSTER_ROOT_DIR; ++depth) {
        auto it = folderOf_.find(parent);
        // The climb ends at a folder not listed, leaving a path that starts below it. It also ends
        // when it comes back to the entry itself, as with a folder recorded as its own parent;
        // other loops run into the depth limit.
        if (it == folderOf_.end() || it->second == fileNumber) break;
        names.emplace_back(Files.Name(it->second));
        parent = Files.ParentCluster(it->second);
    }
    // Names were gathered from the entry upwards and are wanted from the top down.
    std::reverse(names.begin(), names.end());
    return names;
}

std::string TCatalogPaths::Path(int64_t fileNumber) const
{
    const std::vector<std::string> names = Names(fileNumber);
    // Names puts in the entry's own name first, so there is a front element even for an entry in
    // the root.
    std::string path = names.front();
    for (size_t i = 1; i < names.size(); ++i) path += "/" + names[i];
    return path;
}

const char* CatalogStateText(int64_t fileNumber)
{
    const TOverwriteState state = Files.Overwritten(fileNumber);
    // Damage is told before deletion, so a deleted entry can read "damaged". A live entry reads
    // "existing" even if its state says overwritten.
    if (state == owDamaged) return "damaged";
    if (!Files.IsDeleted(fileNumber)) return "existing";
    switch (state) {
    case owWhole: return "overwritten";
    case owPartly: return "partly-overwritten";
    default: return "deleted";
    }
}

// Climbs like Names but starts at a folder and ends the text with a slash: for folder b inside a
// it gives "a/b/", and for the root an empty text. A file's escaped name can be put straight after
// it.
std::string TCatalogPaths::FolderPrefix(int64_t parent) const
{
    std::vector<int64_t> chain;
    for (int depth = 0; depth < 4096 && parent != CLUSTER_ROOT_DIR; ++depth) {
        auto it = folderOf_.find(parent);
        if (it == folderOf_.end()) break;
        chain.push_back(it->second);
        parent = Files.ParentCluster(it->second);
    }
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        AppendTsvName(path, Files.Name(*it));
        path += '/';
    }
    return path;
}

std::string TCatalogPaths::TsvPath(int64_t fileNumber) const
{
    std::string path;
    for (const std::string& name : Names(fileNumber)) {
        if (!path.empty()) path += '/';
        // Names are escaped one at a time before joining, so a slash within a name becomes \x2F
        // and cannot be taken for a separator.
        AppendTsvName(path, name);
    }
    return path;
}

void AppendTsvField(std::string& line, std::string_view text) { AppendTsvText(line, text, false); }

void AppendTsvName(std::string& line, std::string_view name) { AppendTsvText(line, name, true); }

void AppendTsvText(std::string& line, std::string_view text, bool slash)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Plain stretches go in whole; only the characters written escaped are looked at one by one.
    // Eight bytes at a time while none is below 0x20, 0x7F or a backslash.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    // Not zero when one of the eight bytes is zero. A borrow may mark a neighbouring byte too,
    // which does no harm as the result is just tested for being zero. XOR with a repeated
    // character turns the search for that character into this test.
    const auto hasZero = [&](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    size_t plain = 0, i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        // Masking with ~w leaves out bytes from 0x80 up, so UTF-8 text does not stop the fast
        // loop.
        if (((w - kOnes * 0x20) & ~w & kHighs) | hasZero(w ^ (kOnes * 0x7F)) | hasZero(w ^ (kOnes * '\\')) |
            (slash ? hasZero(w ^ (kOnes * '/')) : 0))
            break;
    }
    // Takes over at the start of the group that stopped the loop above, or at a tail of less than
    // eight bytes, and goes on singly to the end.
    for (; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F && c != '\\' && (c != '/' || !slash)) continue;
        // Flushes the plain stretch before the character and starts the next one after it. For a,
        // tab, b this adds "a", then the two characters \t, and the call after the loop adds "b".
        line.append(text.data() + plain, i - plain);
        plain = i + 1;
        if (c == '\\') line += "\\\\";
        else if (c == '\t') line += "\\t";
        else if (c == '\n') line += "\\n";
        else if (c == '\r') line += "\\r";
        else ((line += "\\x") += kHex[u >> 4]) += kHex[u & 15];
    }
    line.append(text.data() + plain, text.size() - plain);
}

void WriteCatalogTsv(std::ostream& out, int32_t drive, const std::string& prefix)
{
    const TCatalogPaths paths(drive);
    // A file's path is its folder's, kept per folder, and its name: a file is
    // never a folder of the chain, so its chain ends only at the root or a
    // folder not listed.
    std::unordered_map<int64_t, std::string> folderPaths;
    // A folder's files mostly follow one another: its path is kept at hand.
    int64_t lastParent = 0;
    // Null until the first file, so the starting value of lastParent is not taken for a folder
    // already looked up. The pointer stays good while the map grows, since unordered_map does not
    // move its elements.
    const std::string* lastPrefix = nullptr;
    std::string lines;
    const auto number = [&](int64_t value) {
        // The longest 64-bit value, with its sign, takes 20 characters; to_chars writes no closing
        // zero, so the end it returns sets the length.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
        lines.append(digits, end);
    };
    for (int64_t n = 0; n < Files.Count(); ++n) {
        if (Files.DriveNumber(n) != drive || Files.ParentCluster(n) == CLUSTER_UNSELECTED) continue;
        const bool folder = Files.IsFolder(n);
        if (folder) {
            // The prefix keeps its slashes, as a field rather than a name: "volume0/" before file
            // c in a/b gives volume0/a/b/c.
            AppendTsvField(lines, prefix);
            lines += paths.TsvPath(n);
        } else {
            const int64_t parent = Files.ParentCluster(n);
            if (!lastPrefix || parent != lastParent) {
                const auto [it, added] = folderPaths.try_emplace(parent);
                if (added) it->second = paths.FolderPrefix(parent);
                lastParent = parent;
                lastPrefix = &it->second;
            }
            AppendTsvField(lines, prefix);
            lines += *lastPrefix;
            AppendTsvName(lines, Files.Name(n));
        }
        lines += folder ? "\tdir\t" : "\tfile\t";
        number(Files.Size(n));
        lines += Files.IsDeleted(n) ? "\t1\t" : "\t0\t";
        number(n);
        ((lines += '\t') += CatalogStateText(n)) += '\n';
        // Rows are gathered and written in blocks of at least 64 KiB, which spares the stream a
        // call for each field; the write after the loop takes what is left.
        if (lines.size() >= (1 << 16)) {
            out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
            lines.clear();
        }
    }
    out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
}
