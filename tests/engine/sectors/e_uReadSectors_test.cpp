#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/discovery/e_uDiskImages.h"
#include "engine/e_uGeneral.h"
#include "platform/BlockSource.h"
#include "tests/support/BlockSources.h"
#include "tests/support/Fixtures.h"

namespace {

// Byte i of a pattern image: distinct per sector and per position.
uint8_t Pattern(int64_t i) { return uint8_t((i * 7 + i / 509) & 0xFF); }

std::vector<uint8_t> PatternBytes(int64_t from, int64_t count)
{
    std::vector<uint8_t> v(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) v[size_t(i)] = Pattern(from + i);
    return v;
}

// Counts the reads that reach the source and the bytes they ask for.
class TCountingSource final : public TWrappedSource {
public:
    TCountingSource(std::unique_ptr<IBlockSource> inner, int& reads, int64_t& bytes)
        : TWrappedSource(std::move(inner)), reads_(reads), bytes_(bytes) {}
    int64_t ReadAt(int64_t offset, void* buffer, int64_t length) override
    {
        ++reads_;
        bytes_ += length;
        return inner_->ReadAt(offset, buffer, length);
    }

private:
    int& reads_;
    int64_t& bytes_;
};

// Lets the windows read ahead on their own thread; notes the largest read.
class TConcurrentSource final : public TWrappedSource {
public:
    TConcurrentSource(std::unique_ptr<IBlockSource> inner, std::atomic<int64_t>& largest)
        : TWrappedSource(std::move(inner)), largest_(largest) {}
    int64_t ReadAt(int64_t offset, void* buffer, int64_t length) override
    {
        for (int64_t seen = largest_; length > seen && !largest_.compare_exchange_weak(seen, length);) {
        }
        return inner_->ReadAt(offset, buffer, length);
    }
    bool ConcurrentReads() const override { return true; }

private:
    std::atomic<int64_t>& largest_;
};

class ReadSectorsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CloseDeviceHandles();
        Drives.Clear();
        Drives.VMwares.clear();
        Drives.Current = -1;
        dir_ = MakeTempDir("readsectors");
        SetBlockSourceOpener([this](const std::string& path) -> std::unique_ptr<IBlockSource> {
            ++opens_[path];
            auto inner = OpenFileBlockSource(path);
            if (!inner) return nullptr;
            auto bad = badUnits_.find(path);
            if (bad != badUnits_.end())
                inner = std::make_unique<TBadSectorSource>(std::move(inner), bad->second, badUnitSize_);
            if (concurrent_) return std::make_unique<TConcurrentSource>(std::move(inner), largestRead_);
            return std::make_unique<TCountingSource>(std::move(inner), reads_[path], readBytes_[path]);
        });
    }
    void TearDown() override
    {
        SetBlockSourceOpener({});
        CloseDeviceHandles();
        Drives.Clear();
        Drives.VMwares.clear();
    }

    std::string MakeImage(const std::string& name, int64_t bytes)
    {
        const std::string path = dir_ + "/" + name;
        EXPECT_TRUE(WriteWholeFile(path, PatternBytes(0, bytes)));
        return path;
    }

    static TDriveInfo ImageDrive(const std::string& path, int32_t bytesPerSector, int64_t sectors)
    {
        TDriveInfo d;
        d.Drive = path;
        d.DeviceKind = dkImageFile;
        d.DriveTypes = {dtMounted, dtPhysical};
        d.BytesPerSector = bytesPerSector;
        d.SectorsCount = sectors;
        return d;
    }

    std::string dir_;
    std::map<std::string, int> opens_;
    std::map<std::string, int> reads_;
    std::map<std::string, int64_t> readBytes_;
    std::map<std::string, std::set<int64_t>> badUnits_;
    int64_t badUnitSize_ = 512;
    bool concurrent_ = false;  // sources that allow a read ahead
    std::atomic<int64_t> largestRead_{0};
};

TEST_F(ReadSectorsTest, ReadsWholeImageInBothSectorSizes)
{
    for (const int32_t bps : {512, 4096}) {
        const std::string path = MakeImage("whole" + std::to_string(bps), 16 * int64_t(bps));
        TDriveInfo d = ImageDrive(path, bps, 16);
        std::vector<uint8_t> buf(size_t(5 * bps), 0xCC);
        EXPECT_EQ(ReadSectors(&d, 3, 5, buf.data()), 5 * bps);
        EXPECT_EQ(buf, PatternBytes(3 * bps, 5 * bps)) << bps;
    }
}

TEST_F(ReadSectorsTest, BadSectorIsZeroedAndItsNeighboursStillRead)
{
    for (const int32_t bps : {512, 4096}) {
        const std::string path = MakeImage("bad" + std::to_string(bps), 32 * int64_t(bps));
        badUnitSize_ = bps;
        badUnits_[path] = {10};
        TDriveInfo d = ImageDrive(path, bps, 32);
        std::vector<uint8_t> buf(size_t(8 * bps), 0xCC);
        EXPECT_EQ(ReadSectors(&d, 6, 8, buf.data()), 7 * bps);

        std::vector<uint8_t> expected = PatternBytes(6 * bps, 8 * bps);
        std::fill(expected.begin() + 4 * bps, expected.begin() + 5 * bps, 0);
        EXPECT_EQ(buf, expected) << bps;
    }
}

TEST_F(ReadSectorsTest, AllSectorsBadGivesZerosAndIsRemembered)
{
    const std::string path = MakeImage("dead", 16 * 512);
    badUnits_[path] = {4, 5, 6};
    TDriveInfo d = ImageDrive(path, 512, 16);
    std::vector<uint8_t> buf(3 * 512, 0xCC);
    EXPECT_EQ(ReadSectors(&d, 4, 3, buf.data()), 0);
    EXPECT_EQ(buf, std::vector<uint8_t>(buf.size(), 0));
    EXPECT_EQ(FailedReadDrive, &d);
    EXPECT_EQ(FailedReadSector, 4);

    // A later successful read leaves the memo alone.
    EXPECT_EQ(ReadSectors(&d, 0, 1, buf.data()), 512);
    EXPECT_EQ(FailedReadSector, 4);
}

TEST_F(ReadSectorsTest, RequestsAreClampedToTheDrive)
{
    // A 10-sector volume at sector 4 of a 20-sector image.
    const std::string path = MakeImage("clamp", 20 * 512);
    TDriveInfo d = ImageDrive(path, 512, 10);
    d.FirstSector = 4;
    d.DriveTypes = {dtVolume};

    std::vector<uint8_t> buf(4 * 512, 0xCC);
    EXPECT_EQ(ReadSectors(&d, 12, 4, buf.data()), 2 * 512);  // sectors 12, 13 are the last two
    std::vector<uint8_t> expected = PatternBytes(12 * 512, 2 * 512);
    expected.resize(4 * 512, 0);
    EXPECT_EQ(buf, expected);

    // Entirely past the end or before the start: zeros, and the device is not read.
    CloseDeviceHandles();
    opens_.clear();
    std::fill(buf.begin(), buf.end(), 0xCC);
    EXPECT_EQ(ReadSectors(&d, 14, 4, buf.data()), 0);
    EXPECT_EQ(ReadSectors(&d, -1, 4, buf.data()), 0);
    EXPECT_EQ(buf, std::vector<uint8_t>(buf.size(), 0));
    EXPECT_TRUE(opens_.empty());
}

TEST_F(ReadSectorsTest, ReadPastTheFileEndOfADriveOfUnknownLength)
{
    const std::string path = MakeImage("short", 10 * 512 + 100);
    TDriveInfo d = ImageDrive(path, 512, 0);
    std::vector<uint8_t> buf(4 * 512, 0xCC);
    EXPECT_EQ(ReadSectors(&d, 8, 4, buf.data()), 2 * 512 + 100);
    std::vector<uint8_t> expected = PatternBytes(8 * 512, 2 * 512 + 100);
    expected.resize(4 * 512, 0);
    EXPECT_EQ(buf, expected);
}

TEST_F(ReadSectorsTest, DeviceThatCannotBeOpenedIsNotRetriedUntilAnotherIsRead)
{
    const std::string missing = dir_ + "/missing.img";
    const std::string other = MakeImage("other", 4 * 512);
    TDriveInfo gone = ImageDrive(missing, 512, 100);
    TDriveInfo there = ImageDrive(other, 512, 4);
    std::vector<uint8_t> buf(512, 0xCC);

    EXPECT_EQ(ReadSectors(&gone, 0, 1, buf.data()), 0);
    EXPECT_EQ(buf, std::vector<uint8_t>(512, 0));
    EXPECT_EQ(ReadSectors(&gone, 1, 1, buf.data()), 0);
    EXPECT_EQ(opens_[missing], 1);

    EXPECT_EQ(ReadSectors(&there, 0, 1, buf.data()), 512);
    EXPECT_EQ(ReadSectors(&there, 1, 1, buf.data()), 512);
    EXPECT_EQ(opens_[other], 1);  // the handle is kept between reads

    EXPECT_EQ(ReadSectors(&gone, 0, 1, buf.data()), 0);
    EXPECT_EQ(opens_[missing], 2);

    // The reason stays readable for as long as the failure is remembered.
    CloseDeviceHandles();
    SetBlockSourceOpener({});
    EXPECT_EQ(ReadSectors(&gone, 0, 1, buf.data()), 0);
    EXPECT_EQ(ReadSources.OpenError(missing), "No such file or directory");
    EXPECT_EQ(ReadSources.OpenError(other), "");
    CloseDeviceHandles();
    EXPECT_EQ(ReadSources.OpenError(missing), "");
}

// Reads that alternate between devices, as those of an array's members or of
// an image's extents do, open each device once.
TEST_F(ReadSectorsTest, AlternatingReadsOpenEachSourceOnce)
{
    std::vector<TDriveInfo> members;
    for (int k = 0; k < 3; ++k) members.push_back(ImageDrive(MakeImage("member" + std::to_string(k), 8 * 512), 512, 8));
    std::vector<uint8_t> buf(512);
    for (int64_t sector = 0; sector < 8; ++sector)
        for (TDriveInfo& m : members) {
            EXPECT_EQ(ReadSectors(&m, sector, 1, buf.data()), 512);
            EXPECT_EQ(buf, PatternBytes(sector * 512, 512));
        }
    for (const TDriveInfo& m : members) EXPECT_EQ(opens_[m.Drive], 1) << m.Drive;

    // A device more than the cache holds closes the one used longest ago.
    EXPECT_EQ(ReadSectors(&members[0], 0, 1, buf.data()), 512);  // member 1 is now the oldest
    for (size_t k = 0; k < TReadSources::kCapacity - 2; ++k)
        EXPECT_EQ(ReadDeviceSectors(MakeImage("other" + std::to_string(k), 512), buf.data(), 512, 0, 1, -1), 512);
    EXPECT_EQ(ReadSources.OpenCount(), TReadSources::kCapacity);
    EXPECT_EQ(ReadSectors(&members[2], 0, 1, buf.data()), 512);
    EXPECT_EQ(ReadSectors(&members[0], 0, 1, buf.data()), 512);
    EXPECT_EQ(ReadSectors(&members[1], 0, 1, buf.data()), 512);
    EXPECT_EQ(ReadSources.OpenCount(), TReadSources::kCapacity);
    EXPECT_EQ(opens_[members[0].Drive], 1);
    EXPECT_EQ(opens_[members[1].Drive], 2);
    EXPECT_EQ(opens_[members[2].Drive], 1);
    EXPECT_EQ(buf, PatternBytes(0, 512));
}

// The report tells damage (failed sectors, bytes the drive should have but its
// source lacks, a device that does not open) from reads outside the drive.
TEST_F(ReadSectorsTest, ReportSaysWhatWasZeroFilledAndWhy)
{
    using TRanges = std::vector<std::pair<int64_t, int64_t>>;
    struct Case {
        const char* what;
        int64_t fileBytes;
        std::set<int64_t> bad;
        int64_t driveSectors, first, count;
        int64_t delivered, unreadable, outside, firstUnreadable;
        TRanges ranges;
        bool moreRanges;
    };
    std::set<int64_t> everyOther;
    for (int64_t s = 0; s < 40; s += 2) everyOther.insert(s);
    const Case cases[] = {
        {"clean", 16 * 512, {}, 16, 2, 4, 4 * 512, 0, 0, -1, {}, false},
        {"one bad sector", 16 * 512, {5}, 16, 2, 4, 3 * 512, 512, 0, 3 * 512, {{3 * 512, 512}}, false},
        {"neighbours merge", 16 * 512, {4, 5, 6, 9}, 16, 2, 10, 6 * 512, 4 * 512, 0, 2 * 512,
         {{2 * 512, 3 * 512}, {7 * 512, 512}}, false},
        {"ranges beyond the cap", 40 * 512, everyOther, 40, 0, 40, 20 * 512, 20 * 512, 0, 0,
         {{0, 512}, {1024, 512}, {2048, 512}, {3072, 512}, {4096, 512}, {5120, 512}, {6144, 512}, {7168, 512}},
         true},
        {"past the drive's end", 16 * 512, {}, 10, 8, 4, 2 * 512, 0, 2 * 512, -1, {}, false},
        {"wholly past the drive's end", 16 * 512, {}, 10, 12, 2, 0, 0, 2 * 512, -1, {}, false},
        {"file shorter than the drive", 10 * 512 + 100, {}, 16, 8, 4, 2 * 512 + 100, 2 * 512 - 100, 0,
         2 * 512 + 100, {{2 * 512 + 100, 2 * 512 - 100}}, false},
        {"past the end of a drive of unknown length", 10 * 512 + 100, {}, 0, 8, 4, 2 * 512 + 100, 0,
         2 * 512 - 100, -1, {}, false},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = MakeImage("report" + std::to_string(k++), c.fileBytes);
        badUnits_[path] = c.bad;
        TDriveInfo d = ImageDrive(path, 512, c.driveSectors);
        std::vector<uint8_t> buf(size_t(c.count * 512), 0xCC);
        TReadReport report;
        report.UnreadableBytes = 12345;  // cleared by the read
        EXPECT_EQ(ReadSectors(&d, c.first, c.count, buf.data(), &report), c.delivered);
        EXPECT_EQ(report.UnreadableBytes, c.unreadable);
        EXPECT_EQ(report.OutsideBytes, c.outside);
        EXPECT_EQ(report.Damaged(), c.unreadable > 0);
        EXPECT_EQ(report.FirstUnreadable, c.firstUnreadable);
        TRanges ranges;
        for (int32_t r = 0; r < report.RangeCount; ++r) ranges.emplace_back(report.Ranges[r].Offset, report.Ranges[r].Length);
        EXPECT_EQ(ranges, c.ranges);
        EXPECT_EQ(report.MoreRanges, c.moreRanges);
        // Every reported byte is a zero in the buffer.
        for (const auto& [offset, length] : ranges)
            EXPECT_TRUE(std::all_of(buf.begin() + offset, buf.begin() + offset + length, [](uint8_t b) { return b == 0; }));
    }

    // A device that does not open is unreadable as a whole, through either entry.
    TDriveInfo gone = ImageDrive(dir_ + "/missing.img", 512, 100);
    std::vector<uint8_t> buf(4 * 512);
    TReadReport report;
    EXPECT_EQ(ReadSectors(&gone, 0, 4, buf.data(), &report), 0);
    EXPECT_EQ(report.UnreadableBytes, 4 * 512);
    EXPECT_EQ(ReadDeviceSectors(gone.Drive, buf.data(), 512, 0, 4, -1, &report), 0);
    EXPECT_EQ(report.UnreadableBytes, 4 * 512);
    // A raw read by device text knows no drive: past the device's end is outside.
    EXPECT_EQ(ReadDeviceSectors(MakeImage("raw", 2 * 512), buf.data(), 512, 1, 4, -1, &report), 512);
    EXPECT_EQ(report.UnreadableBytes, 0);
    EXPECT_EQ(report.OutsideBytes, 3 * 512);
}

// Small reads of 512-byte sectors and what each gave: bytes, count and damage.
struct TReadStep {
    int64_t sector, count;
};
struct TStepResult {
    std::vector<uint8_t> bytes;
    int64_t delivered, unreadable, outside, first;
    bool operator==(const TStepResult&) const = default;
};
std::vector<TStepResult> ReadSteps(TDriveInfo& d, const std::vector<TReadStep>& steps)
{
    std::vector<TStepResult> results;
    for (const TReadStep& step : steps) {
        std::vector<uint8_t> buf(size_t(step.count * 512), 0xCC);
        TReadReport r;
        const int64_t delivered = ReadSectors(&d, step.sector, step.count, buf.data(), &r);
        results.push_back({buf, delivered, r.UnreadableBytes, r.OutsideBytes, r.FirstUnreadable});
    }
    return results;
}

// Windows change how often the source is read, never what a read gives: the
// same forward pass (small reads, a bad sector, the source's end inside the
// drive, a step back, a read too large for a window) with and without them.
TEST_F(ReadSectorsTest, SourceWindowsServeForwardSmallReadsAndChangeNoResult)
{
    std::vector<TReadStep> steps;
    for (int64_t s = 0; s < 1400; s += 3 + s % 5) steps.push_back({s, 1 + s % 8});
    steps.push_back({100, 2});    // back: read on its own
    steps.push_back({120, 200});  // more than a window serves
    for (int64_t s = 1800; s < 2060; s += 4) steps.push_back({s, 4});
    const std::string path = MakeImage("windows", 2048 * 512 - 700);
    badUnits_[path] = {700, 701, 1900};
    TDriveInfo d = ImageDrive(path, 512, 2100);
    auto pass = [&] { return ReadSteps(d, steps); };
    const std::vector<TStepResult> plain = pass();
    const int plainReads = reads_[path];
    int windowedReads = 0;
    {
        const TSourceWindows windows;
        reads_[path] = 0;
        EXPECT_EQ(pass(), plain);
        windowedReads = reads_[path];
    }
    EXPECT_GT(plainReads, int(steps.size()));  // the bad sectors are read one by one
    EXPECT_LT(windowedReads, plainReads);
    EXPECT_EQ(plain[steps.size() - 1].outside, 0);
    EXPECT_GT(plain[steps.size() - 1].unreadable, 0);  // the source ends before the drive

    // Where nothing fails, a forward pass of small reads costs one read per window.
    std::vector<uint8_t> buf(4 * 512);
    auto forward = [&] {
        reads_[path] = 0;
        for (int64_t s = 1000; s < 1000 + 100 * 4; s += 4) {
            EXPECT_EQ(ReadSectors(&d, s, 4, buf.data()), 4 * 512);
            EXPECT_EQ(buf, PatternBytes(s * 512, 4 * 512));
        }
        return reads_[path];
    };
    {
        const TSourceWindows windows;
        EXPECT_EQ(forward(), 1 + 1);  // the first read on its own, then one window of 200 KiB
    }
    // Once the windows are off, every read goes to the source again.
    EXPECT_EQ(forward(), 100);
}

// Small reads that hop back and forth, each forward hop landing outside the
// window before it, read little more than they ask for; a forward pass that
// leaves reads behind just below its window still reads each window once. The
// bytes given are those of plain reads either way.
TEST_F(ReadSectorsTest, HoppingSmallReadsReadLittleMoreThanTheyAsk)
{
    constexpr int64_t kWindowSectors = TSourceWindow::kBytes / 512;
    const std::string path = MakeImage("hops", 16 * TSourceWindow::kBytes);
    TDriveInfo d = ImageDrive(path, 512, 16 * kWindowSectors);
    struct TCase {
        const char* name;
        std::vector<TReadStep> steps;
        int64_t spanSectors;  // sectors from the first read's to the last's end
    };
    std::vector<TCase> cases;
    {
        // Up from one end and down from the other, 2 KiB apart: every forward
        // hop lands below the window the one before it started.
        TCase zigzag{"zigzag", {}, 400};
        for (int64_t k = 0; k < 48; ++k) {
            zigzag.steps.push_back({kWindowSectors + 4 * k, 2});
            zigzag.steps.push_back({kWindowSectors + 398 - 4 * k, 2});
        }
        cases.push_back(zigzag);
    }
    {
        // Files 2 KiB apart over 8 windows, each read up to 7 files late.
        TCase late{"late", {}, 4 * 1024};
        std::vector<int64_t> order(1024);
        for (int64_t i = 0; i < 1024; ++i) order[size_t(i)] = i;
        for (size_t i = 0; i + 8 <= order.size(); i += 8) std::swap(order[i], order[i + (i / 8 * 5) % 8]);
        for (size_t i = 3; i < order.size(); i += 11) std::swap(order[i - 3], order[i]);
        for (int64_t i : order) late.steps.push_back({2 * kWindowSectors + 4 * i, 2 + i % 2});
        cases.push_back(late);
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        readBytes_[path] = 0;
        const std::vector<TStepResult> plain = ReadSteps(d, c.steps);
        int64_t asked = 0;
        for (const TReadStep& step : c.steps) asked += step.count * 512;
        EXPECT_EQ(readBytes_[path], asked);
        readBytes_[path] = 0;
        reads_[path] = 0;
        {
            const TSourceWindows windows;
            EXPECT_EQ(ReadSteps(d, c.steps), plain);
        }
        const int64_t span = c.spanSectors * 512;
        // At most one window beyond the bytes asked for or the stretch the reads cover.
        EXPECT_LE(readBytes_[path], std::max(asked, span) + TSourceWindow::kBytes);
        // Fewer reads than without windows, once a window is read whole for more than one.
        if (span > 2 * TSourceWindow::kBytes)
            EXPECT_LE(reads_[path], int(c.steps.size()) / 8);
    }
}

// A source read on two threads gives the same bytes and damage as one read
// plainly: a forward pass over several read-ahead spans, with bad sectors
// inside one, a step back and the source's end inside the drive.
TEST_F(ReadSectorsTest, ReadAheadOfWindowsChangesNoResult)
{
    constexpr int64_t kSectors = 3 * (TSourceWindow::kAheadBytes / 512) + 300;
    std::vector<TReadStep> steps;
    for (int64_t s = 0; s < kSectors; s += 2 + s % 7) steps.push_back({s, 1 + s % 8});
    steps.insert(steps.begin() + 500, {100, 2});
    const std::string path = MakeImage("ahead", (kSectors - 40) * 512 - 100);
    badUnits_[path] = {2500, 2501, 4700};
    TDriveInfo d = ImageDrive(path, 512, kSectors);
    auto pass = [&] { return ReadSteps(d, steps); };
    const std::vector<TStepResult> plain = pass();
    CloseDeviceHandles();
    concurrent_ = true;
    {
        const TSourceWindows windows;
        EXPECT_EQ(pass(), plain);
    }
    EXPECT_EQ(largestRead_, TSourceWindow::kAheadBytes);  // the read ahead was used
    EXPECT_GT(plain.back().unreadable, 0);
}

// A source whose reads wait at a gate: the test sees how many are inside at
// once and when its owner closed it.
struct TGate {
    std::mutex Mutex;
    std::condition_variable Changed;
    int Inside = 0;
    int MostInside = 0;
    bool Open = false;
    bool Closed = false;        // the source was destroyed
    bool ReadAfterClose = false;

    // Waits until `inside` reads are in or the gate opens; false on a timeout.
    bool WaitInside(int inside)
    {
        std::unique_lock<std::mutex> lock(Mutex);
        return Changed.wait_for(lock, std::chrono::seconds(10), [&] { return Inside >= inside || Open; });
    }
    void Let()
    {
        const std::lock_guard<std::mutex> lock(Mutex);
        Open = true;
        Changed.notify_all();
    }
};

class TGatedSource final : public TWrappedSource {
public:
    TGatedSource(std::unique_ptr<IBlockSource> inner, TGate& gate, int waitFor)
        : TWrappedSource(std::move(inner)), gate_(gate), waitFor_(waitFor) {}
    ~TGatedSource() override
    {
        const std::lock_guard<std::mutex> lock(gate_.Mutex);
        gate_.Closed = true;
    }
    int64_t ReadAt(int64_t offset, void* buffer, int64_t length) override
    {
        {
            std::unique_lock<std::mutex> lock(gate_.Mutex);
            gate_.MostInside = std::max(gate_.MostInside, ++gate_.Inside);
            gate_.Changed.notify_all();
            gate_.Changed.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return gate_.Open || gate_.Inside >= waitFor_; });
        }
        const int64_t got = inner_->ReadAt(offset, buffer, length);
        const std::lock_guard<std::mutex> lock(gate_.Mutex);
        gate_.ReadAfterClose = gate_.ReadAfterClose || gate_.Closed;
        --gate_.Inside;
        return got;
    }
    bool ConcurrentReads() const override { return true; }

private:
    TGate& gate_;
    int waitFor_;
};

// Copies out of a source that takes reads from several threads run at once,
// outside the sector layer's lock; one that is closed meanwhile stays open
// for the copy under way. A drive looked up under the lock reads from its start.
TEST_F(ReadSectorsTest, ConcurrentSourcesCopyOutsideTheLockAndStayOpenForTheCopy)
{
    const std::string path = MakeImage("gated", 64 * 512);
    TGate meet, held, open;
    TGate* gate = &meet;
    int waitFor = 2;
    SetBlockSourceOpener([&](const std::string& p) -> std::unique_ptr<IBlockSource> {
        auto inner = OpenFileBlockSource(p);
        return inner ? std::make_unique<TGatedSource>(std::move(inner), *gate, waitFor) : nullptr;
    });
    TDriveInfo d = ImageDrive(path, 512, 64);

    // Two reads meet inside the source: neither holds the lock while it waits.
    std::vector<uint8_t> first(8 * 512), second(8 * 512);
    std::thread other([&] { EXPECT_EQ(ReadSectors(&d, 0, 8, first.data()), 8 * 512); });
    EXPECT_EQ(ReadSectors(&d, 8, 8, second.data()), 8 * 512);
    other.join();
    EXPECT_EQ(meet.MostInside, 2);
    EXPECT_EQ(first, PatternBytes(0, 8 * 512));
    EXPECT_EQ(second, PatternBytes(8 * 512, 8 * 512));

    // Closed while a read waits inside it: the read ends on an open source.
    CloseDeviceHandles();
    gate = &held;
    waitFor = 99;  // only Let opens the gate
    std::fill(first.begin(), first.end(), uint8_t(0));
    std::thread reader([&] { EXPECT_EQ(ReadSectors(&d, 16, 8, first.data()), 8 * 512); });
    ASSERT_TRUE(held.WaitInside(1));
    CloseDeviceHandles();  // takes the lock the waiting read let go of
    EXPECT_EQ(ReadSources.OpenCount(), 0u);
    held.Let();
    reader.join();
    EXPECT_EQ(first, PatternBytes(16 * 512, 8 * 512));
    EXPECT_TRUE(held.Closed);
    EXPECT_FALSE(held.ReadAfterClose);

    // Looked up under the lock: sectors count from the drive's start.
    gate = &open;
    open.Open = true;
    TDriveInfo inner = ImageDrive(path, 512, 32);
    inner.FirstSector = 16;
    for (const bool listed : {true, false}) {
        bool found = !listed;
        std::vector<uint8_t> out(4 * 512, 0xCC);
        const int64_t got =
            ReadSectorsOf([&]() -> PDriveInfo { return listed ? &inner : nullptr; }, found, 2, 4, out.data());
        EXPECT_EQ(found, listed);
        EXPECT_EQ(got, listed ? 4 * 512 : 0);
        EXPECT_EQ(out, listed ? PatternBytes(18 * 512, 4 * 512) : std::vector<uint8_t>(4 * 512, 0xCC));
    }
    CloseDeviceHandles();  // while the gates live
}

TEST_F(ReadSectorsTest, ZeroSectorSizeReadsAs512)
{
    const std::string path = MakeImage("bps0", 4 * 512);
    std::vector<uint8_t> buf(512, 0xCC);
    EXPECT_EQ(ReadDeviceSectors(path, buf.data(), 0, 2, 1, -1), 512);
    EXPECT_EQ(buf, PatternBytes(1024, 512));
}

TEST_F(ReadSectorsTest, ArrayDrivesGoToTheirLayersAndNeverToTheDevice)
{
    const std::string path = MakeImage("member", 4 * 512);
    for (const TDriveType kind : {dtWSS, dtLVM, dtRaid}) {
        TDriveInfo d = ImageDrive(path, 512, 4);
        d.DriveTypes = {dtPhysical, kind};
        std::vector<uint8_t> buf(512, 0xCC);
        EXPECT_EQ(ReadSectors(&d, 0, 1, buf.data()), 0);
        EXPECT_EQ(buf, std::vector<uint8_t>(512, 0));
    }
    EXPECT_EQ(opens_[path], 0);
}

TEST_F(ReadSectorsTest, GetDriveDataReturnsTheAskedBytes)
{
    const std::string path = MakeImage("hex", 8 * 512);
    TDriveInfo d = ImageDrive(path, 512, 8);
    EXPECT_EQ(GetDriveData(d, 100, 1000), PatternBytes(100, 1000));

    // Near the end: only what the drive holds.
    EXPECT_EQ(GetDriveData(d, 8 * 512 - 10, 100), PatternBytes(8 * 512 - 10, 10));
    EXPECT_TRUE(GetDriveData(d, 8 * 512, 10).empty());
    EXPECT_TRUE(GetDriveData(d, 0, 0).empty());

    // On a volume the offset counts from its first sector.
    d.FirstSector = 2;
    d.SectorsCount = 6;
    EXPECT_EQ(GetDriveData(d, 512, 600), PatternBytes(3 * 512, 600));
}

// ---- Compressed own images ----

constexpr int64_t kBlock = 65536;

struct TBuiltImage {
    std::string path;
    TDiskImage image;
    std::vector<uint8_t> region;  // what the image stores
};

enum class Stored { Raw, Compressed, Garbage };

// Writes a compressed image of the given blocks (each 64 KiB, the last maybe
// shorter) and builds its block table by hand.
TBuiltImage BuildCompressedImage(const std::string& path, const std::vector<std::vector<uint8_t>>& blocks,
                                 const std::vector<Stored>& how)
{
    TBuiltImage out;
    out.path = path;
    std::vector<uint8_t> file(24 + 2 * blocks.size(), 0);
    std::memcpy(file.data(), "DSK FILE", 8);
    for (const auto& b : blocks) out.region.insert(out.region.end(), b.begin(), b.end());
    WriteBufferValue(file, 8, 8, int64_t(out.region.size()));
    WriteBufferValue(file, 16, 8, int64_t(blocks.size()));
    for (size_t i = 0; i < blocks.size(); ++i) {
        std::vector<uint8_t> stored;
        int64_t entry = int64_t(file.size());
        if (how[i] == Stored::Raw) {
            stored = blocks[i];
            entry = -entry;
            WriteBufferValue(file, int64_t(24 + 2 * i), 2, 0xFFFF);
        } else {
            stored = how[i] == Stored::Compressed ? CompressLZNT1(blocks[i]) : std::vector<uint8_t>(300, 0xFF);
            EXPECT_FALSE(stored.empty());
            WriteBufferValue(file, int64_t(24 + 2 * i), 2, int64_t(stored.size()));
        }
        out.image.Table.push_back(entry);
        file.insert(file.end(), stored.begin(), stored.end());
    }
    out.image.Compressed = true;
    out.image.CompressedFileSize = int64_t(file.size());
    EXPECT_TRUE(WriteWholeFile(path, file));
    return out;
}

std::vector<uint8_t> TextBlock(int seed, size_t size = kBlock)
{
    // Repetitive enough to compress, different per block.
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; ++i) b[i] = uint8_t("tarnwick"[(i / 3 + seed) % 8] + (i % 61 == 0 ? seed : 0));
    return b;
}

TEST_F(ReadSectorsTest, CompressedImageReadsAcrossBlocksFromMidBlock)
{
    std::vector<uint8_t> rawBlock = PatternBytes(0, kBlock);
    TBuiltImage img = BuildCompressedImage(dir_ + "/c.dsk", {rawBlock, TextBlock(1), TextBlock(2, 34464)},
                                           {Stored::Raw, Stored::Compressed, Stored::Compressed});
    TDriveInfo d = ImageDrive(img.path, 512, int64_t(img.region.size()) / 512);
    d.Details().DiskImage = img.image;

    // Starts inside block 0, crosses into block 1.
    std::vector<uint8_t> buf(200 * 512, 0xCC);
    EXPECT_EQ(ReadSectors(&d, 100, 200, buf.data()), 200 * 512);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), img.region.begin() + 100 * 512));

    // The short last block: the drive ends inside it.
    const int64_t lastSectors = d.SectorsCount - 256;
    std::vector<uint8_t> tail(size_t(lastSectors * 512));
    EXPECT_EQ(ReadSectors(&d, 256, lastSectors, tail.data()), lastSectors * 512);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), img.region.begin() + 256 * 512));
}

TEST_F(ReadSectorsTest, DamagedCompressedBlockIsZeroFilledInPlace)
{
    TBuiltImage img = BuildCompressedImage(dir_ + "/d.dsk", {TextBlock(1), TextBlock(2), TextBlock(3)},
                                           {Stored::Compressed, Stored::Garbage, Stored::Raw});
    TDriveInfo d = ImageDrive(img.path, 512, 3 * 128);
    d.Details().DiskImage = img.image;

    std::vector<uint8_t> buf(3 * kBlock, 0xCC);
    TReadReport report;
    EXPECT_EQ(ReadSectors(&d, 0, 3 * 128, buf.data(), &report), 2 * kBlock);
    std::vector<uint8_t> expected = img.region;
    std::fill(expected.begin() + kBlock, expected.begin() + 2 * kBlock, 0);
    EXPECT_EQ(buf, expected);  // block 2 stays at its own place
    ASSERT_EQ(report.RangeCount, 1);
    EXPECT_EQ(report.Ranges[0].Offset, kBlock);
    EXPECT_EQ(report.Ranges[0].Length, kBlock);
    EXPECT_EQ(report.UnreadableBytes, kBlock);

    // Blocks the table lacks (a cut copy) are unreadable too; a read from mid-block counts from the buffer.
    d.Details().DiskImage.Table.resize(1);
    std::fill(buf.begin(), buf.end(), 0xCC);
    EXPECT_EQ(ReadSectors(&d, 64, 3 * 128 - 64, buf.data(), &report), kBlock / 2);
    EXPECT_EQ(report.UnreadableBytes, 2 * kBlock);
    EXPECT_EQ(report.FirstUnreadable, kBlock / 2);
    EXPECT_EQ(report.OutsideBytes, 0);
}

TEST_F(ReadSectorsTest, CompressedTableIsValidatedNotTrusted)
{
    TBuiltImage img = BuildCompressedImage(dir_ + "/v.dsk", {TextBlock(1), TextBlock(2), TextBlock(3)},
                                           {Stored::Raw, Stored::Raw, Stored::Raw});
    struct Case { const char* what; std::vector<int64_t> table; int64_t fileSize; std::vector<bool> good; };
    const int64_t t0 = -img.image.Table[0], t1 = -img.image.Table[1], t2 = -img.image.Table[2];
    const Case cases[] = {
        {"offset past the file", {-t0, -(t1 + (int64_t(1) << 40)), -t2}, img.image.CompressedFileSize, {true, false, true}},
        {"offset inside the header", {-t0, -8, -t2}, img.image.CompressedFileSize, {true, false, true}},
        {"most negative entry", {-t0, INT64_MIN, -t2}, img.image.CompressedFileSize, {true, false, true}},
        {"file size beyond the file", {-t0, -t1, -t2}, int64_t(1) << 50, {true, true, true}},
    };
    for (const Case& c : cases) {
        TDriveInfo d = ImageDrive(img.path, 512, 3 * 128);
        d.Details().DiskImage = img.image;
        d.Details().DiskImage.Table = c.table;
        d.Details().DiskImage.CompressedFileSize = c.fileSize;
        std::vector<uint8_t> buf(3 * kBlock, 0xCC);
        ReadSectors(&d, 0, 3 * 128, buf.data());
        for (size_t b = 0; b < 3; ++b) {
            const bool same = std::equal(buf.begin() + b * kBlock, buf.begin() + (b + 1) * kBlock,
                                         img.region.begin() + b * kBlock);
            const bool zero = std::all_of(buf.begin() + b * kBlock, buf.begin() + (b + 1) * kBlock,
                                          [](uint8_t x) { return x == 0; });
            if (c.good[b])
                EXPECT_TRUE(same) << c.what << " block " << b;
            else
                EXPECT_TRUE(zero) << c.what << " block " << b;
        }
    }
}

TEST_F(ReadSectorsTest, CompressedTestLooksAtTheDriveBeingRead)
{
    TBuiltImage img = BuildCompressedImage(dir_ + "/sel.dsk", {TextBlock(5), TextBlock(6)},
                                           {Stored::Compressed, Stored::Compressed});
    TDriveInfo image = ImageDrive(img.path, 512, 256);
    image.Details().DiskImage = img.image;
    Drives.Add(ImageDrive(MakeImage("plain", 512 * 4), 512, 4), false);
    const int32_t n = Drives.Add(image, false);
    Drives.Current = 0;  // another drive is selected

    std::vector<uint8_t> buf(512, 0xCC);
    EXPECT_EQ(ReadSectors(&Drives.List[size_t(n)], 200, 1, buf.data()), 512);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), img.region.begin() + 200 * 512));

    // A partition of that image carries no table of its own: the listed image's is used.
    TDriveInfo partition = ImageDrive(img.path, 512, 100);
    partition.FirstSector = 128;
    partition.DriveTypes = {dtVolume};
    EXPECT_EQ(ReadSectors(&partition, 130, 1, buf.data()), 512);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), img.region.begin() + 130 * 512));
}

// ---- VMDK extents ----

// A hosted sparse extent made by hand, with small tables so that a few grains
// span several of them. Allocated grains hold the pattern of their place in
// the virtual disk and lie in the file in the order given.
struct TSparseSpec {
    int64_t sectors = 0;
    int64_t grainSize = 8;
    int64_t tableEntries = 4;
    std::vector<int64_t> grains;     // allocated grains, in file order
    std::set<int64_t> emptyTables;   // directory entry 0
    std::set<int64_t> brokenTables;  // directory entry past the file's end
};

std::vector<uint8_t> BuildSparseExtent(const TSparseSpec& spec)
{
    const int64_t grains = (spec.sectors + spec.grainSize - 1) / spec.grainSize;
    const int64_t tables = (grains + spec.tableEntries - 1) / spec.tableEntries;
    const int64_t directorySectors = (tables * 4 + 511) / 512;
    const int64_t tableSectors = (spec.tableEntries * 4 + 511) / 512;
    const int64_t firstTable = 1 + directorySectors;
    const int64_t firstGrain = firstTable + tables * tableSectors;
    std::vector<uint8_t> file(size_t((firstGrain + int64_t(spec.grains.size()) * spec.grainSize) * 512), 0);
    WriteBufferValue(file, 0, 4, 0x564D444B);
    WriteBufferValue(file, 4, 4, 1);
    WriteBufferValue(file, 12, 8, spec.sectors);
    WriteBufferValue(file, 20, 8, spec.grainSize);
    WriteBufferValue(file, 44, 4, spec.tableEntries);
    WriteBufferValue(file, 56, 8, 1);
    for (int64_t t = 0; t < tables; ++t) {
        int64_t entry = firstTable + t * tableSectors;
        if (spec.emptyTables.count(t)) entry = 0;
        if (spec.brokenTables.count(t)) entry = 1 << 20;
        WriteBufferValue(file, 512 + t * 4, 4, entry);
    }
    for (size_t k = 0; k < spec.grains.size(); ++k) {
        const int64_t g = spec.grains[k];
        const int64_t at = firstGrain + int64_t(k) * spec.grainSize;
        WriteBufferValue(file, (firstTable + g / spec.tableEntries * tableSectors) * 512 + g % spec.tableEntries * 4, 4,
                         at);
        const std::vector<uint8_t> data = PatternBytes(g * spec.grainSize * 512, spec.grainSize * 512);
        std::copy(data.begin(), data.end(), file.begin() + at * 512);
    }
    return file;
}

// Grains 2-3 in order, 5 before 4, 9; table 2 (grains 8-11) broken, table 3
// (grains 12-15) empty; the capacity ends inside grain 15.
const TSparseSpec kSparse = {.sectors = 125, .grains = {2, 3, 5, 4, 9, 1}, .emptyTables = {3}, .brokenTables = {2}};
constexpr int64_t kFirstGrainSector = 1 + 1 + 4;  // header, directory, four tables

TEST_F(ReadSectorsTest, VMwareSectorsMapThroughTablesReadOnDemand)
{
    const std::string path = dir_ + "/hand.vmdk";
    ASSERT_TRUE(WriteWholeFile(path, BuildSparseExtent(kSparse)));
    TVMwareInfo info;
    info.Drive = path;
    ASSERT_EQ(ReadVMwareSparseHeader(path, info), 125 * 512);
    ASSERT_TRUE(TDrives::LoadVMwareGrainDirectory(info.Files[0]));
    EXPECT_EQ(info.Files[0].Sparse.DirectoryEntries, 4);
    EXPECT_EQ(info.Files[0].Sparse.TableEntries, 4);

    using K = TVMwareMapping;
    struct Case { int64_t sector; K kind; int64_t fileSector; int64_t sectors; };
    const int64_t g = kFirstGrainSector;
    const Case cases[] = {
        {0, K::Zeros, 0, 8},                 // grain 0, up to the allocated grain 1
        {9, K::Data, g + 5 * 8 + 1, 7},      // grain 1, the last in the file
        {16, K::Data, g, 16},                // grains 2-3, in order: one piece
        {27, K::Data, g + 8 + 3, 5},
        {32, K::Data, g + 3 * 8, 8},         // grain 4 lies after grain 5: pieces apart
        {40, K::Data, g + 2 * 8, 8},
        {48, K::Zeros, 0, 16},               // grains 6-7, to the end of the table
        {70, K::Unreadable, 0, 26},          // table 2 lies past the file
        {96, K::Zeros, 0, 29},               // table 3 empty, to the capacity
        {124, K::Zeros, 0, 1},
        {125, K::Outside, 0, 0},
        {-1, K::Outside, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sector);
        const TVMwarePlace place = MapVMwareSector(info, c.sector);
        EXPECT_EQ(place.Kind, c.kind);
        EXPECT_EQ(place.Sectors, c.sectors);
        if (c.kind == K::Data) {
            EXPECT_EQ(place.FileSector, c.fileSector);
            EXPECT_EQ(place.File, &info.Files[0]);
        }
    }
    EXPECT_EQ(opens_[path], 2);  // the header, then the sector layer's source for the tables
}

TEST_F(ReadSectorsTest, VMwareReadsDeliverGrainsAndReportBrokenTablesOnly)
{
    const std::string path = dir_ + "/read.vmdk";
    ASSERT_TRUE(WriteWholeFile(path, BuildSparseExtent(kSparse)));
    TVMwareInfo info;
    info.Drive = path;
    ASSERT_GT(ReadVMwareSparseHeader(path, info), 0);
    ASSERT_TRUE(TDrives::LoadVMwareGrainDirectory(info.Files[0]));
    Drives.VMwares.push_back(info);
    TDriveInfo d = ImageDrive(path, 512, 125);
    d.DriveTypes.Include(dtVMWare);

    std::vector<uint8_t> expected(125 * 512, 0);
    for (int64_t grain : {1, 2, 3, 4, 5}) {  // grain 9's table is broken
        const std::vector<uint8_t> data = PatternBytes(grain * 8 * 512, 8 * 512);
        std::copy(data.begin(), data.end(), expected.begin() + grain * 8 * 512);
    }
    // From inside grain 0 to past the disk's end.
    std::vector<uint8_t> buf(127 * 512, 0xCC);
    TReadReport report;
    EXPECT_EQ(ReadSectors(&d, 3, 127, buf.data(), &report), 5 * 8 * 512);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 122 * 512, expected.begin() + 3 * 512));
    EXPECT_TRUE(std::all_of(buf.begin() + 122 * 512, buf.end(), [](uint8_t b) { return b == 0; }));
    // Unallocated grains are real zeros; the broken table's grains are damage.
    ASSERT_EQ(report.RangeCount, 1);
    EXPECT_EQ(report.Ranges[0].Offset, (64 - 3) * 512);
    EXPECT_EQ(report.Ranges[0].Length, 32 * 512);
    EXPECT_EQ(report.OutsideBytes, 5 * 512);

    // Wholly unallocated: zeros, nothing read, nothing reported.
    std::fill(buf.begin(), buf.end(), 0xCC);
    EXPECT_EQ(ReadSectors(&d, 48, 16, buf.data(), &report), 0);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 16 * 512, [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(report.Damaged());

    // A grain cut off by the file's end is damage too.
    std::vector<uint8_t> file = BuildSparseExtent(kSparse);
    file.resize(file.size() - 4 * 512);  // half of grain 1, the last in the file
    ASSERT_TRUE(WriteWholeFile(path, file));
    CloseDeviceHandles();
    EXPECT_EQ(ReadSectors(&d, 8, 8, buf.data(), &report), 4 * 512);
    EXPECT_EQ(report.UnreadableBytes, 4 * 512);
    EXPECT_EQ(report.FirstUnreadable, 4 * 512);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 4 * 512, expected.begin() + 8 * 512));
}

}  // namespace
