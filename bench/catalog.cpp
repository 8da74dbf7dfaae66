// tarnwick-bench catalog N: fills the catalog with N synthetic entries the way
// a reader does (parents in no particular order, folders of 1 to 100,000
// children, 5% deleted, 1% whose parent never appears), runs the
// after-analysis pass and lists every folder's children.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/verbs.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/base/e_uParentClusters.h"
#include "engine/ntfs/e_uNTFS.h"

namespace {

// Seeded generator behind all the synthetic data. The same seed gives the same sequence, so two
// runs with the same N build the same entries, provided the order of the draws is not changed: an
// extra call anywhere shifts every later value.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next()
    {
        // The state moves on by a fixed odd step, so it takes every 64-bit value before it
        // repeats; the multiply and shift rounds then scatter it. Unsigned overflow wraps and is
        // intended.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [low, high].
    int64_t Range(int64_t low, int64_t high) { return low + static_cast<int64_t>(Next() % uint64_t(high - low + 1)); }
    // Keeps the top 53 bits, which a double holds exactly, and divides by 2 to the power 53. The
    // result is at least 0 and always below 1.
    double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

private:
    uint64_t state_;
};

// Children per folder: mostly small, a few hundred now and then, rarely huge.
int64_t ChildCount(Random& random)
{
    // The first draw picks the band: 90% small, 9.9% middle, 0.1% huge. No band can return less
    // than 1, which the countdown of open folders relies on.
    const double u = random.Unit();
    if (u < 0.90) return random.Range(1, 30);
    // Spread evenly by magnitude rather than by value: a draw of 0 gives 31, 0.5 gives 176, and
    // values near 1 approach 1000. The huge band works alike, with 0.5 giving 10,000.
    if (u < 0.999) return static_cast<int64_t>(31.0 * std::pow(1000.0 / 31.0, random.Unit()));
    return static_cast<int64_t>(1000.0 * std::pow(100.0, random.Unit()));
}

// The declared size must match the number of words: a larger one would leave null pointers at the
// end, which MakeName would then append.
const std::array<const char*, 24> kWords = {
    "IMG",    "DSC",     "report", "invoice", "budget", "holiday", "backup", "draft",
    "scan",   "photo",   "notes",  "project", "final",  "copy",    "setup",  "data",
    "letter", "summary", "video",  "track",   "cache",  "index",   "log",    "thumb"};
const std::array<const char*, 16> kExtensions = {".jpg", ".txt", ".docx", ".pdf", ".png", ".mp3", ".dll", ".xml",
                                                 ".log", ".mp4", ".xlsx", ".zip", ".html", ".js",  ".dat", ".ini"};

// Names of 5 to about 40 characters, like those on a real disk.
void MakeName(Random& random, bool folder, std::string& name)
{
    // The caller passes the same string each time, so it is emptied here. The result is one to
    // three words, then a number in about half the names, then an extension for files only, as in
    // "scan photo_4711.pdf". Names may repeat.
    name.clear();
    name += kWords[random.Next() % kWords.size()];
    const int parts = static_cast<int>(random.Range(0, 2));
    for (int i = 0; i < parts; ++i) {
        name += random.Next() & 1 ? '_' : ' ';
        name += kWords[random.Next() % kWords.size()];
    }
    if (random.Next() & 1) {
        name += '_';
        name += std::to_string(random.Range(1, 99999999));
    }
    if (!folder) name += kExtensions[random.Next() % kExtensions.size()];
}

// A folder that can still take children: key is its FirstCluster, remaining the children still to
// be placed. An entry leaves the list on reaching 0, so remaining must start at 1 or more.
struct OpenFolder {
    int64_t key;
    int64_t remaining;
};

// Linux gives ru_maxrss in units of 1024 bytes. It is the peak of the whole process, not of the
// catalog alone.
int64_t PeakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace

// Registers an NTFS drive with a root folder, adds entries between DoBeforeAnalyse and
// DoAfterAnalyse, then walks the folders through the parent index. The time reported in the
// summary spans adding, the after-analysis pass and listing; the clearing at the end is timed
// apart.
int BenchCatalog(const BenchArgs& args)
{
    if (args.empty()) {
        std::fprintf(stderr, "usage: tarnwick-bench catalog N\n");
        return 2;
    }
    // Parsing stops at the first character that is no digit, so "50k" means 50; text without a
    // number gives 0 and is refused below.
    const int64_t total = std::strtoll(args[0].c_str(), nullptr, 10);
    if (total <= 0) {
        std::fprintf(stderr, "N must be a positive number\n");
        return 2;
    }

    TDriveInfo driveInfo;
    driveInfo.FileSystem = fsNTFS;
    Drives.List.push_back(driveInfo);
    const int32_t d = static_cast<int32_t>(Drives.List.size() - 1);
    TFileInfo root;
    TFiles::ClearInfo(root, d);
    root.FirstCluster = CLUSTER_ROOT_DIR;
    root.strName = "bench";
    Files.AddTopLevel(root);

    Random random(20261212);
    std::vector<OpenFolder> open;
    // One folder of the largest size the issue names, from the start.
    int64_t nextKey = 16;
    // Entries get the keys 16 to 15 + total, so keys from here up never belong to one. With total
    // = 1000 the entries end at 1015 and the missing parents are 5000 and 5001.
    const int64_t missingBase = total * 4 + 1000;
    // One missing parent for every 500 entries, at 1% orphans, makes about five orphans share each
    // missing parent.
    const int64_t missingCount = std::max<int64_t>(1, total / 500);
    int64_t added = 0, folders = 0, deleted = 0, orphans = 0;
    std::string name;
    TFileInfo info;

    const auto start = std::chrono::steady_clock::now();
    Files.DoBeforeAnalyse(d);
    {
        TFiles::ClearInfo(info, d);
        info.FirstCluster = nextKey++;
        info.strName = "huge folder";
        Files.Add(info, CLUSTER_ROOT_DIR, true);
        open.push_back({info.FirstCluster, std::min<int64_t>(100000, total)});
        ++added;
        ++folders;
    }
    while (added < total) {
        int64_t parent;
        if (random.Unit() < 0.01) {
            parent = missingBase + random.Range(0, missingCount - 1);
            ++orphans;
        } else {
            // When every folder is full, the root takes another batch. This also keeps the modulo
            // below from dividing by zero.
            if (open.empty()) open.push_back({CLUSTER_ROOT_DIR, ChildCount(random)});
            const size_t at = static_cast<size_t>(random.Next() % open.size());
            parent = open[at].key;
            if (--open[at].remaining == 0) {
                // The last folder fills the gap, which removes one in constant time. The order is
                // lost, but the pick is random anyway.
                open[at] = open.back();
                open.pop_back();
            }
        }
        const bool folder = random.Unit() < 0.018;
        TFiles::ClearInfo(info, d);
        info.blnFolder = folder;
        info.blnDeleted = random.Unit() < 0.05;
        info.FirstCluster = nextKey++;
        info.aSize = folder ? 0 : random.Range(0, 1 << 22);
        info.TimeStamp.dtModified = 45000.0 + random.Unit() * 1000.0;
        info.TimeStamp.dtCreated = info.TimeStamp.dtModified;
        MakeName(random, folder, name);
        info.strName = name;
        if (Files.Add(info, parent, true) < 0) {
            std::fprintf(stderr, "adding entry %lld failed\n", static_cast<long long>(added));
            return 1;
        }
        if (folder) {
            open.push_back({info.FirstCluster, ChildCount(random)});
            ++folders;
        }
        deleted += info.blnDeleted;
        ++added;
    }
    // Swapping with an empty vector gives the memory back, which clear() need not do, so this list
    // does not stay allocated through the later stages.
    std::vector<OpenFolder>().swap(open);
    const auto addedAt = std::chrono::steady_clock::now();
    Files.DoAfterAnalyse(d);
    const auto afterAt = std::chrono::steady_clock::now();

    // Every folder's children, names included, as the tree and the file list read them.
    int64_t listed = 0, nameBytes = 0, largest = 0;
    for (int64_t n = 0; n < Files.Count(); ++n) {
        if (!Files.IsFolder(n) || Files.IsCustomFolder(n)) continue;
        const TInt64DynArray children = GetParentClusters(Drives.List[d], Files.FirstCluster(n));
        largest = std::max<int64_t>(largest, static_cast<int64_t>(children.size()));
        // Reading each child's name makes the listing pay for name access too, not just for the
        // index lookup.
        for (int64_t child : children) nameBytes += static_cast<int64_t>(Files.Name(child).size());
        listed += static_cast<int64_t>(children.size());
    }
    const auto end = std::chrono::steady_clock::now();

    auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    const double elapsed = seconds(start, end);
    // This count and the memory figures below must be taken before Files.Clear empties the drive.
    // The count covers the whole catalog, so the top-level root is in it as well.
    const int64_t entries = Files.Count();
    const double bytesPerEntry = static_cast<double>(PeakResidentBytes()) / static_cast<double>(entries);
    const size_t catalogBytes = Files.MemoryUsage();
    const size_t indexBytes = ParentIndexOf(Drives.List[d]).MemoryUsage();
    std::printf("added %lld entries (%lld folders, %lld deleted, %lld orphans) in %.2f s\n",
                static_cast<long long>(added), static_cast<long long>(folders), static_cast<long long>(deleted),
                static_cast<long long>(orphans), seconds(start, addedAt));
    std::printf("after-analysis pass: %.2f s, %lld lost folders\n", seconds(addedAt, afterAt),
                static_cast<long long>(GetParentClusters(Drives.List[d], CLUSTER_LOST_AND_FOUND).size()));
    std::printf("listed %lld children (largest folder %lld, %lld name bytes) in %.2f s\n",
                static_cast<long long>(listed), static_cast<long long>(largest), static_cast<long long>(nameBytes),
                seconds(afterAt, end));
    std::printf("catalog arrays %.1f MB, parent index %.1f MB\n", catalogBytes / 1048576.0, indexBytes / 1048576.0);
    // Not part of the figures: removing every entry of the drive in one pass.
    const auto clearStart = std::chrono::steady_clock::now();
    Files.Clear(d, false);
    std::printf("clearing the drive: %.2f s, %lld entries left\n",
                seconds(clearStart, std::chrono::steady_clock::now()), static_cast<long long>(Files.Count()));
    std::printf("summary: entries=%lld seconds=%.2f per_second=%.0f bytes_per_entry=%.1f\n",
                static_cast<long long>(entries), elapsed, static_cast<double>(entries) / elapsed, bytesPerEntry);
    return 0;
}
