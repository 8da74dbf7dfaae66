// The MFT walk with its records read and decoded on helper threads files the
// same catalog as the walk on the analysis thread alone: the same entries
// under the same numbers, the same damage, on sound and damaged volumes, in a
// fast analysis and in a full scan; and a stop still ends it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "engine/base/e_uReaderTable.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/drives/e_uDriveDamage.h"
#include "engine/sectors/e_uReadSectors.h"
#include "platform/BlockSource.h"
#include "tests/engine/ntfs/ntfs_test_support.h"
#include "tests/support/BlockSources.h"

using namespace ntfs_test;
namespace fs = std::filesystem;

namespace {

// Remembers the threads that read, and fails the chosen 512-byte sectors.
class TWatchedSource final : public TWrappedSource {
public:
    TWatchedSource(std::unique_ptr<IBlockSource> inner, std::set<int64_t> bad)
        : TWrappedSource(std::move(inner)), bad_(std::move(bad))
    {
    }
    int64_t ReadAt(int64_t offset, void* buffer, int64_t length) override
    {
        {
            std::lock_guard<std::mutex> lock(Mutex());
            Readers().insert(std::this_thread::get_id());
        }
        for (int64_t s : bad_) {
            const int64_t from = s * 512;
            if (from < offset + length && from + 512 > offset) {
                if (from <= offset) return -1;
                return inner_->ReadAt(offset, buffer, from - offset);
            }
        }
        return inner_->ReadAt(offset, buffer, length);
    }
    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::set<std::thread::id>& Readers()
    {
        static std::set<std::thread::id> r;
        return r;
    }

private:
    std::set<int64_t> bad_;
};

// The walk's threads for the test's lifetime.
struct WalkThreadsSet {
    explicit WalkThreadsSet(int threads) { NTFS.WalkThreads = threads; }
    ~WalkThreadsSet() { NTFS.WalkThreads = -1; }
};

struct Case {
    const char* name;
    const char* fixture;
    bool scan;                    // a full scan of the image, else a fast analysis
    int zeroFrom, zeroTo;         // records zeroed in a copy ([from, to))
    int tornRecord;               // a record with a check value broken; 0: none
    std::vector<int> badRecords;  // records whose second sector fails to read
};

// Every catalog entry in number order, with the damage the drives report.
std::string Snapshot()
{
    std::ostringstream out;
    out.precision(17);
    for (int64_t n = 0; n < Files.Count(); ++n) {
        const TFile f = Files.Get(n);
        const TFileInfo& i = f.FileInfo;
        out << n << ' ' << i.aDriveNumber << ' ' << f.ParentCluster << ' ' << i.FirstCluster << ' ' << i.strName
            << ' ' << i.blnFolder << i.blnDeleted << ' ' << i.aSize << ' ' << i.FirstSector << ' '
            << i.OffsetInSector << ' ' << i.DataStartingSector << ' ' << i.Atributes.blnCompressed
            << i.Atributes.blnHidden << i.Atributes.blnSystem;
        // Folders the catalog makes (system data, lost and found) take the time of the walk.
        if (i.FirstCluster >= 0 && f.ParentCluster != CLUSTER_LOST_AND_FOUND)
            out << ' ' << i.TimeStamp.dtCreated << ' ' << i.TimeStamp.dtModified << ' ' << i.TimeStamp.dtAccessed;
        out << '\n';
    }
    out << "found " << Files.FoundCount << '\n';
    for (int32_t d = 0; d < Drives.Count(); ++d) {
        const TDamageReport r = GetDriveDamage(Drives.List[d]);
        out << "drive " << d << ' ' << int(Drives.List[d].FileSystem) << ' ' << Drives.List[d].Analysed << ' '
            << r.Damaged << ' ' << r.DamagedRecords << ' ' << r.UnreadableSectors << ' ' << r.Reason << '\n';
    }
    return out.str();
}

class NTFSWalkThreads : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override
    {
        SetBlockSourceOpener(nullptr);
        CloseReadHandle();
        AnalyseDriverLinks = {};
        PartRecAnalyseInfo = {};
    }

    // The fixture's image with the case's damage written into a copy.
    std::string Image(const Case& c)
    {
        const std::string source = FixturePath(c.fixture);
        if (c.zeroTo <= c.zeroFrom && c.tornRecord == 0) return source;
        const TMFTRecords layout = Layout(source);
        std::vector<uint8_t> image = ReadWholeFile(source);
        for (int r = c.zeroFrom; r < c.zeroTo; ++r) {
            const int64_t at = layout.at(size_t(r)).Sector * 512 + layout.at(size_t(r)).Offset;
            std::fill(image.begin() + at, image.begin() + at + 1024, uint8_t(0));
        }
        if (c.tornRecord > 0) {
            const int64_t strideEnd =
                layout.at(size_t(c.tornRecord)).Sector * 512 + layout.at(size_t(c.tornRecord)).Offset + 510;
            image[size_t(strideEnd)] ^= 0xFF;
        }
        const std::string path = MakeTempDir("ntfs-walk-threads") + "/" + c.fixture;
        WriteWholeFile(path, image);
        return path;
    }

    // The MFT layout of a volume image.
    static TMFTRecords Layout(const std::string& path)
    {
        EngineState state;
        const int32_t n = AddImageDrive(path, int64_t(fs::file_size(path) / 512));
        NTFS.DoBeforeAnalyse(Ctx(n));
        EXPECT_TRUE(NTFS.GetDriveInfo(&Drives.List[n], false, false)) << path;
        return NTFSInfoOf(Drives.List[n]).MFTStructure;
    }

    // The catalog after analysing (or scanning) the image with the walk on `threads` threads.
    // `bad`: the sectors that fail to read.
    std::string Run(const Case& c, const std::string& path, const std::set<int64_t>& bad, int threads,
                    std::set<std::thread::id>* readers = nullptr)
    {
        EngineState state;
        const WalkThreadsSet set(threads);
        TWatchedSource::Readers().clear();
        SetBlockSourceOpener([bad](const std::string& p) -> std::unique_ptr<IBlockSource> {
            return std::make_unique<TWatchedSource>(OpenFileBlockSource(p), bad);
        });
        CloseReadHandle();
        if (c.scan) {
            LinkPartitionSearch();
            TDriveInfo disk = ImageFileRecord(path, int64_t(fs::file_size(path)), 512, dtPhysical);
            disk.DriveTypes.Include(dtMounted);
            const int32_t n = Drives.Add(disk, false);
            PartRecAnalyseInfo.FullAnalyse = true;
            PartRecAnalyseInfo.AnalyseTypes = TFileSystems{fsNTFS};
            AnalyseDrive(n);
        } else {
            AnalyseDrive(AddImageDrive(path, int64_t(fs::file_size(path) / 512)));
        }
        if (readers) *readers = TWatchedSource::Readers();
        std::string snapshot = Snapshot();
        SetBlockSourceOpener(nullptr);
        CloseReadHandle();
        AnalyseDriverLinks = {};
        PartRecAnalyseInfo = {};
        return snapshot;
    }
};

TEST_P(NTFSWalkThreads, FileTheSameCatalogAsTheAnalysisThreadAlone)
{
    const Case& c = GetParam();
    const std::string path = Image(c);
    std::set<int64_t> bad;
    if (!c.badRecords.empty()) {
        const TMFTRecords layout = Layout(path);
        for (int r : c.badRecords) bad.insert(layout.at(size_t(r)).Sector + 1);
    }
    const std::string alone = Run(c, path, bad, 0);
    ASSERT_GT(std::count(alone.begin(), alone.end(), '\n'), 80) << alone;
    for (const int threads : {1, 3}) {
        std::set<std::thread::id> readers;
        const std::string threaded = Run(c, path, bad, threads, &readers);
        EXPECT_EQ(threaded, alone) << threads << " threads";
        EXPECT_GE(readers.size(), 2u) << "the records were read on the helper threads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, NTFSWalkThreads,
    ::testing::Values(Case{"sound_with_extension_records", "ntfs-basic.img", false, 0, 0, 0, {}},
                      Case{"records_zeroed_names_from_indexes", "ntfs-basic.img", false, 30, 70, 0, {}},
                      Case{"torn_record", "ntfs-basic.img", false, 0, 0, 40, {}},
                      Case{"unreadable_record_sectors", "ntfs-basic.img", false, 0, 0, 0, {20, 41, 42, 90}},
                      Case{"boot_sector_from_its_copy", "ntfs-noboot.img", false, 0, 0, 0, {}},
                      Case{"full_scan_of_a_disk", "disk-ntfs-mbr.img", true, 0, 0, 0, {}},
                      Case{"full_scan_with_unreadable_records", "ntfs-basic.img", true, 0, 0, 0, {33, 34}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(NTFSWalkThreadsStop, AStopDuringTheWalkEndsItAndThenItRunsWhole)
{
    EngineState state;
    const WalkThreadsSet set(3);
    const int32_t n = AddImageDrive(FixturePath("ntfs-basic.img"),
                                    int64_t(fs::file_size(FixturePath("ntfs-basic.img")) / 512));
    OnAnalyseProgress = [](double f) {
        if (f >= 0.5 && f < 1) IsAnalysing = false;
    };
    AnalyseDrive(n);
    EXPECT_EQ(Drives.List[n].Analysed, aiPartial);
    const int64_t partial = Files.Count();
    EXPECT_GT(partial, 10);

    OnAnalyseProgress = nullptr;
    AnalyseDrive(n);
    EXPECT_EQ(Drives.List[n].Analysed, aiFull);
    EXPECT_GT(Files.Count(), partial);
}

}  // namespace
