// Real SNIA DDF and Intel (IMSM) arrays, written by mdadm in user-mode Linux
// (tools/fixtures/make-vendor-raid-fixtures.sh), assembled from their member
// images by the metadata readers alone: every stamped sector of the volume
// reads back its own address, also with a member missing where the level
// allows it, and after an Intel member was replaced from a spare.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/raid/e_uRaid.h"
#include "engine/raid/e_uRaidVendors.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"

namespace {

using namespace engine_test;

struct VendorRow {
    std::string name, metadata, level, content;
    int32_t members = 0;
    int64_t sectors = 0;
    std::vector<std::string> serials;  // per member image
};

VendorRow Row(const std::string& name)
{
    for (const auto& f : ReadManifestFields("raid/vendor-arrays.tsv")) {
        if (f[0] != name) continue;
        VendorRow r{f[0], f[1], f[2], f[5], std::stoi(f[3]), std::stoll(f[6]), {}};
        std::istringstream serials(f[7]);
        for (std::string s; std::getline(serials, s, ',');) r.serials.push_back(s);
        return r;
    }
    return {};
}

std::string MemberPath(const std::string& name, int32_t k)
{
    return FixturePath("raid/" + name + "." + std::to_string(k) + ".img");
}

std::vector<int32_t> ArrayDrives()
{
    std::vector<int32_t> arrays;
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.IsRaidPhysical(n)) arrays.push_back(n);
    return arrays;
}

// Mounts the members not left out, gives each the serial number its disk had
// (images carry none) and detects again; the one array found, -1 when none,
// -2 when more than one.
int32_t Assemble(const VendorRow& row, const std::vector<int32_t>& leftOut = {})
{
    Drives.Clear();
    CloseDeviceHandles();
    std::vector<std::pair<std::string, std::string>> mounted;  // path, serial
    for (int32_t k = 0; k < row.members; ++k) {
        if (std::find(leftOut.begin(), leftOut.end(), k) != leftOut.end()) continue;
        const std::string path = MemberPath(row.name, k);
        if (path.empty() || !Drives.Mount(path)) return -1;
        mounted.emplace_back(path, size_t(k) < row.serials.size() ? row.serials[size_t(k)] : "");
    }
    for (const auto& [path, serial] : mounted)
        for (int32_t n = 0; n < Drives.Count(); ++n)
            if (Drives.List[size_t(n)].Drive == path && !Drives.IsRaidPhysical(n))
                Drives.List[size_t(n)].Details().Serial = serial;
    RaidVendors.Clear();
    RaidVendors.Autodetect(Drives, true);
    const std::vector<int32_t> arrays = ArrayDrives();
    return arrays.empty() ? -1 : arrays.size() > 1 ? -2 : arrays[0];
}

bool Stamped(const uint8_t* sector, int64_t address, int generation)
{
    for (int k = 0; k < 32; ++k) {
        const uint8_t* r = sector + 16 * k;
        if (std::memcmp(r, "TWSTAMP", 7) != 0 || r[7] != k || r[8] != generation) return false;
        int64_t a = 0;
        for (int i = 0; i < 6; ++i) a |= int64_t(r[9 + i]) << (8 * i);
        if (a != address || r[15] != 0) return false;
    }
    return true;
}

struct Sweep {
    int64_t good = 0, lost = 0, wrong = 0;
    std::string firstWrong;
};

// Reads the whole volume; a sector the read reports lost counts as lost, every
// other one must carry its own stamp.
Sweep ReadAll(int32_t array, int generation)
{
    Sweep s;
    TDriveInfo& d = Drives.List[size_t(array)];
    constexpr int64_t step = 16;
    std::vector<uint8_t> buf(step * 512);
    for (int64_t at = 0; at < d.SectorsCount; at += step) {
        const int64_t count = std::min(step, d.SectorsCount - at);
        TReadReport report;
        ReadSectors(&d, d.FirstSector + at, count, buf.data(), &report);
        for (int64_t i = 0; i < count; ++i) {
            bool lost = report.MoreRanges;
            for (int r = 0; r < report.RangeCount; ++r)
                lost |= report.Ranges[r].Offset < (i + 1) * 512 && i * 512 < report.Ranges[r].Offset + report.Ranges[r].Length;
            if (lost) {
                ++s.lost;
            } else if (Stamped(buf.data() + i * 512, at + i, generation)) {
                ++s.good;
            } else if (s.wrong++ == 0) {
                s.firstWrong = std::to_string(at + i);
            }
        }
    }
    return s;
}

std::string Describe(const VendorRow& row, const std::vector<int32_t>& leftOut)
{
    std::string s = row.name;
    for (int32_t k : leftOut) s += " without " + std::to_string(k);
    return s;
}

class VendorArrays : public ::testing::TestWithParam<std::string> {
protected:
    EngineState state;
};

TEST_P(VendorArrays, AssembleByThemselvesAndEveryStampReadsBack)
{
    const VendorRow row = Row(GetParam());
    ASSERT_FALSE(row.name.empty());
    ASSERT_EQ(row.serials.size(), size_t(row.members));
    // Redundant levels lose each member in turn.
    std::vector<std::vector<int32_t>> sets = {{}};
    if (row.level != "0")
        for (int32_t k = 0; k < row.members; ++k) sets.push_back({k});
    for (const std::vector<int32_t>& leftOut : sets) {
        const std::string what = Describe(row, leftOut);
        const int32_t array = Assemble(row, leftOut);
        ASSERT_GE(array, 0) << what;
        const TRaidInfo& info = Drives.List[size_t(array)].Details().RaidInfo;
        // mdadm's DDF names itself "Linux-MD" as the controller: no maker the reader knows.
        EXPECT_EQ(info.Manufacturer, row.metadata == "imsm" ? rmIntel : rmUnknown) << what;
        EXPECT_EQ(info.Disks.size(), size_t(row.members)) << what;
        EXPECT_EQ(info.Status, leftOut.empty() ? rsGood : rsRecoverable) << what;
        EXPECT_EQ(Drives.List[size_t(array)].SectorsCount, row.sectors) << what;
        const Sweep s = ReadAll(array, 1);
        EXPECT_EQ(s.good, row.sectors) << what << "; first wrong sector " << s.firstWrong;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VendorArrays,
                         ::testing::Values("ddf-r0", "ddf-r1", "ddf-r5", "ddf-r10", "imsm-r0", "imsm-r1", "imsm-r5",
                                           "imsm-r10"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

TEST(VendorArrayRules, IntelMembersFollowTheMapAfterAReplacement)
{
    // The first slot's member failed and was rebuilt onto a spare (image 3): the
    // disk table lists the survivors first, the volume's map puts the spare
    // first. The failed member keeps its old metadata and stamps.
    EngineState state;
    const VendorRow row = Row("imsm-replaced");
    ASSERT_EQ(row.members, 4);
    int32_t array = Assemble(row);
    ASSERT_GE(array, 0) << "one array, the stale member's copy not listed as another";
    const TRaidInfo& info = Drives.List[size_t(array)].Details().RaidInfo;
    ASSERT_EQ(info.Disks.size(), 3u);
    EXPECT_EQ(Drives.List[size_t(info.Disks[0].DriveNumber)].Drive, MemberPath(row.name, 3));
    EXPECT_EQ(info.Status, rsGood);
    EXPECT_EQ(ReadAll(array, 2).good, row.sectors);

    int32_t stale = -1;
    for (int32_t k = 0; k < row.members; ++k) {
        const std::string path = MemberPath(row.name, k);
        if (std::none_of(info.Disks.begin(), info.Disks.end(),
                         [&](const TRaidDisk& d) { return Drives.List[size_t(d.DriveNumber)].Drive == path; }))
            stale = k;
    }
    ASSERT_GE(stale, 0);

    // Without the spare the stale member does not stand in for it: its slot is rebuilt.
    array = Assemble(row, {3});
    ASSERT_GE(array, 0);
    EXPECT_EQ(Drives.List[size_t(array)].Details().RaidInfo.Status, rsRecoverable);
    EXPECT_EQ(ReadAll(array, 2).good, row.sectors);

    // The stale member alone describes the set as it was; the members arriving
    // later turn that listed array into the current one instead of adding another.
    std::vector<int32_t> others;
    for (int32_t k = 0; k < row.members; ++k)
        if (k != stale) others.push_back(k);
    ASSERT_GE(Assemble(row, others), 0) << "the stale member alone lists the set as it was";
    for (int32_t k : others) {
        const std::string path = MemberPath(row.name, k);
        ASSERT_TRUE(Drives.Mount(path));
        for (int32_t n = 0; n < Drives.Count(); ++n)
            if (Drives.List[size_t(n)].Drive == path) Drives.List[size_t(n)].Details().Serial = row.serials[size_t(k)];
    }
    RaidVendors.Autodetect(Drives, true);
    ASSERT_EQ(ArrayDrives().size(), 1u);
    array = ArrayDrives()[0];
    EXPECT_EQ(Drives.List[size_t(array)].Details().RaidInfo.Status, rsGood);
    EXPECT_EQ(ReadAll(array, 2).good, row.sectors);
}

TEST(VendorArrayRules, TooManyMissingMembersAreReportedNeverReadAsData)
{
    EngineState state;
    const struct {
        const char* name;
        std::vector<int32_t> leftOut;
    } cases[] = {{"ddf-r5", {0, 1}}, {"imsm-r5", {1, 3}}, {"ddf-r0", {2}}, {"imsm-r0", {0}}};
    for (const auto& c : cases) {
        const VendorRow row = Row(c.name);
        const int32_t array = Assemble(row, c.leftOut);
        ASSERT_GE(array, 0) << c.name;
        EXPECT_EQ(Drives.List[size_t(array)].Details().RaidInfo.Status, rsBroken) << c.name;
        const Sweep s = ReadAll(array, 1);
        EXPECT_GT(s.lost, 0) << c.name;
        EXPECT_GT(s.good, 0) << c.name;
        EXPECT_EQ(s.wrong, 0) << c.name << " first wrong sector " << s.firstWrong;
    }
}

}  // namespace
