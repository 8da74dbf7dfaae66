// LVM2 volume groups written by the lvm2 tools (tools/fixtures/make-lvm-fixtures.sh):
// every logical volume read through the engine gives the bytes lvm mapped for
// it, with physical volumes missing, on 4096-byte sectors, with damaged or
// wrapped metadata; and the metadata text parser's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/ext/e_uExtX.h"
#include "engine/lvm/e_uLVM.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Sha256.h"

namespace {

using namespace engine_test;

// One row of the fixture manifest. pvs is how many image files the volume group is spread over,
// and sectors counts 512-byte sectors.
struct VolumeRow {
    std::string fixture, volume, sha256;
    int32_t pvs = 0;
    int64_t sectors = 0;
};

std::vector<VolumeRow> Volumes()
{
    std::vector<VolumeRow> rows;
    // Columns are picked by position and land in the struct's order, not the file's: 0, 3 and 5
    // are the strings, 1 and 4 the numbers. A non-numeric count throws out of std::stoi or
    // std::stoll and fails the test.
    for (const auto& f : ReadManifestFields("lvm/volumes.tsv"))
        rows.push_back({f[0], f[3], f[5], std::stoi(f[1]), std::stoll(f[4])});
    return rows;
}

// Images are numbered from 0, so ("raid5", 1) gives lvm/raid5.1.img.
std::string PvPath(const std::string& fixture, int32_t k)
{
    return FixturePath("lvm/" + fixture + "." + std::to_string(k) + ".img");
}

// Takes the full "group/volume" name and returns an index into Drives.List, or -1 when no LVM
// drive has that name. Callers must check for -1 before they index the list.
int32_t FindVolume(const std::string& name)
{
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.IsLVM(n) && Drives.List[size_t(n)].Drive == name) return n;
    return -1;
}

// Reads a whole volume in pieces of 24 sectors. The return value of each read is not looked at; a
// short or failed read shows up through the hash, the stamps or the optional lost report.
std::vector<uint8_t> ReadAll(int32_t n, TReadReport* lost = nullptr)
{
    TDriveInfo& d = Drives.List[size_t(n)];
    std::vector<uint8_t> bytes(size_t(d.SectorsCount * 512));
    constexpr int64_t step = 24;  // not a multiple of the stripes, so reads cross their borders
    for (int64_t at = 0; at < d.SectorsCount; at += step) {
        // The last piece is shorter when the size is no multiple of 24: 8192 sectors make 341 full
        // pieces and one of 8.
        const int64_t count = std::min(step, d.SectorsCount - at);
        TReadReport report;
        ReadSectors(&d, at, count, bytes.data() + at * 512, &report);
        // The loss of a piece is entered as one run from the start of that piece, so the total in
        // UnreadableBytes is exact while the positions are only good to 24 sectors.
        if (lost && report.Damaged()) lost->AddUnreadable(at * 512, report.UnreadableBytes);
    }
    return bytes;
}

// Whether a sector holds the stamp of logical-volume sector `address`.
bool Stamped(const uint8_t* sector, int64_t address)
{
    // A stamped sector is 32 records of 16 bytes, each with its own number in byte 7. Checking all
    // of them catches a sector put together from two places, which a look at the first record
    // would miss.
    for (int k = 0; k < 32; ++k) {
        const uint8_t* r = sector + 16 * k;
        if (std::memcmp(r, "TWSTAMP", 7) != 0 || r[7] != k || r[8] != 1) return false;
        int64_t a = 0;
        // The address is six bytes, lowest first: sector 8191 (0x1FFF) is stored as FF 1F 00 00 00
        // 00.
        for (int i = 0; i < 6; ++i) a |= int64_t(r[9 + i]) << (8 * i);
        if (a != address) return false;
    }
    return true;
}

TEST(LvmVolumes, EveryLogicalVolumeReadsTheBytesLvmMappedForIt)
{
    EngineState state;
    std::string mounted;
    for (const VolumeRow& row : Volumes()) {
        // Images are remounted only when the fixture changes, so volumes of one group share a
        // mount. The old drives are cleared first, since FindVolume returns the first match and
        // must not see a leftover.
        if (row.fixture != mounted) {
            Drives.Clear();
            CloseDeviceHandles();
            for (int32_t k = 0; k < row.pvs; ++k) ASSERT_TRUE(Drives.Mount(PvPath(row.fixture, k))) << row.fixture;
            mounted = row.fixture;
        }
        const int32_t n = FindVolume(row.volume);
        ASSERT_GE(n, 0) << row.volume;
        EXPECT_EQ(Drives.List[size_t(n)].SectorsCount, row.sectors) << row.volume;
        EXPECT_EQ(Sha256Hex(ReadAll(n)), row.sha256) << row.volume;
    }
}

TEST(LvmVolumes, AMissingPhysicalVolumeLeavesItsPartUnreadableAndTheRestIntact)
{
    EngineState state;
    ASSERT_TRUE(Drives.Mount(PvPath("linear", 0)));
    const int32_t n = FindVolume("vg_linear/lin");
    ASSERT_GE(n, 0);
    TReadReport lost;
    const std::vector<uint8_t> bytes = ReadAll(n, &lost);
    // lin lies partly on the present physical volume, partly on the absent one:
    // every sector is either its own stamp or reported lost.
    int64_t good = 0;
    // The stamp carries the sector's own address, so data mapped from the wrong place does not
    // count as good even though it is a valid stamp.
    for (int64_t s = 0; s < 8192; ++s) good += Stamped(bytes.data() + s * 512, s) ? 1 : 0;
    EXPECT_GT(good, 0);
    EXPECT_GT(lost.UnreadableBytes, 0);
    // A sector that is wrong but not reported counts on neither side and leaves the sum short of
    // 8192.
    EXPECT_EQ(good + lost.UnreadableBytes / 512, 8192);

    // The second physical volume arrives: the same drive now reads whole.
    ASSERT_TRUE(Drives.Mount(PvPath("linear", 1)));
    // Mounting a further member must complete the existing drive in place: an index taken earlier
    // has to stay valid and no second drive of that name may come before it.
    EXPECT_EQ(FindVolume("vg_linear/lin"), n);
    TReadReport none;
    const std::vector<uint8_t> whole = ReadAll(n, &none);
    EXPECT_FALSE(none.Damaged());
    EXPECT_TRUE(Stamped(whole.data() + 8191 * 512, 8191));
}

TEST(LvmVolumes, APhysicalVolumeOn4096ByteSectorsKeepsItsLabelAtByte512)
{
    EngineState state;
    ASSERT_TRUE(Drives.Mount(PvPath("pv4k", 0)));
    TDriveInfo& pv = Drives.List[0];
    // The image is mounted as an ordinary file and then relabelled as a disk with 4096-byte
    // sectors. The sector count is divided by 8 so that the size in bytes stays the same.
    pv.BytesPerSector = 4096;
    pv.SectorsCount /= 8;
    std::vector<TLVM::TDescriptor> areas;
    std::vector<TLVM::TPhysicalVolumeHeader> headers;
    ASSERT_TRUE(TLVM::ReadLabel(Drives, 0, areas, headers));
    ASSERT_EQ(areas.size(), 1u);
    const int32_t n = FindVolume("vg_pv4k/lin");
    ASSERT_GE(n, 0);
    // Reads of fewer sectors than one member sector, at odd places.
    std::vector<uint8_t> sector(512);
    // With eight volume sectors to one member sector, 3 falls inside a group, while 4095 and 8191
    // are the last of theirs (4095 = 511 * 8 + 7). 8191 is also the end of the volume.
    for (const int64_t s : {int64_t(0), int64_t(3), int64_t(4095), int64_t(8191)}) {
        ASSERT_EQ(ReadSectors(&Drives.List[size_t(n)], s, 1, sector.data()), 512);
        EXPECT_TRUE(Stamped(sector.data(), s)) << s;
    }
    // Each manifest row of this fixture is compared with the one drive n, so this holds as long as
    // the fixture has the single volume lin.
    for (const VolumeRow& row : Volumes())
        if (row.fixture == "pv4k") { EXPECT_EQ(Sha256Hex(ReadAll(n)), row.sha256); }
}

// Every stamped sector of a RAID volume, with the legs (physical volumes) left out.
struct RaidSweep {
    // Each sector falls into exactly one counter. wrong means the read claimed success but the
    // stamp does not match, which no missing leg may ever cause.
    int64_t good = 0, lost = 0, wrong = 0;
};

// Starts from an empty drive list, so each sweep sees just the members in paths. Losses are judged
// sector by sector, not by piece as in ReadAll.
RaidSweep SweepRaidVolume(const std::vector<std::string>& paths, const std::string& volume)
{
    RaidSweep s;
    Drives.Clear();
    CloseDeviceHandles();
    for (const std::string& path : paths) EXPECT_TRUE(Drives.Mount(path));
    const int32_t n = FindVolume(volume);
    // A volume that was not found gives wrong = -1, so the callers' check for wrong == 0 fails
    // instead of passing on an empty sweep.
    if (n < 0) return {0, 0, -1};
    TDriveInfo& d = Drives.List[size_t(n)];
    std::vector<uint8_t> buf(24 * 512);
    for (int64_t at = 0; at < d.SectorsCount; at += 24) {
        const int64_t count = std::min<int64_t>(24, d.SectorsCount - at);
        TReadReport report;
        ReadSectors(&d, at, count, buf.data(), &report);
        for (int64_t i = 0; i < count; ++i) {
            // When the report had more ranges than it lists, the place of the rest is unknown, so
            // the whole piece counts as lost. Otherwise a sector is lost if its bytes overlap a
            // listed range, with offsets counted from the start of the piece: offset 4096, length
            // 512 marks i = 8 alone, as 7 ends at 4096.
            bool lost = report.MoreRanges;
            for (int r = 0; r < report.RangeCount; ++r)
                lost |= report.Ranges[r].Offset < (i + 1) * 512 && i * 512 < report.Ranges[r].Offset + report.Ranges[r].Length;
            // Loss is tested before the stamp, so the buffer contents of a sector reported
            // unreadable are never judged.
            if (lost) ++s.lost;
            else if (Stamped(buf.data() + i * 512, at + i)) ++s.good;
            else ++s.wrong;
        }
    }
    return s;
}

// leftOut holds image numbers. The remaining images are mounted in ascending order and the volume
// is taken to be named r in group vg_<fixture>.
RaidSweep SweepRaid(const std::string& fixture, int32_t pvs, const std::vector<int32_t>& leftOut)
{
    std::vector<std::string> paths;
    for (int32_t k = 0; k < pvs; ++k)
        if (std::find(leftOut.begin(), leftOut.end(), k) == leftOut.end()) paths.push_back(PvPath(fixture, k));
    return SweepRaidVolume(paths, "vg_" + fixture + "/r");
}

TEST(LvmVolumes, RaidVolumesReadEveryStampWithTheLegsTheirLevelCanLose)
{
    EngineState state;
    // whole says whether the level survives the loss. RAID 5 stands one missing leg but not two.
    // In raid10-4 the pairs are 0-1 and 2-3, so losing 1 and 2 leaves a copy of each, while losing
    // 2 and 3 takes a whole pair.
    const struct { const char* fixture; int32_t pvs; int64_t sectors; std::vector<int32_t> leftOut; bool whole; } cases[] = {
        {"raid1", 2, 4096, {}, true},        {"raid1", 2, 4096, {0}, true},       {"raid5", 3, 8192, {}, true},
        {"raid5", 3, 8192, {1}, true},       {"raid5", 3, 8192, {0, 2}, false},   {"raid10-4", 4, 8192, {}, true},
        {"raid10-4", 4, 8192, {1, 2}, true}, {"raid10-4", 4, 8192, {2, 3}, false},
        // Six legs are three mirrored pairs: one leg of each pair may go.
        {"raid10-6", 6, 12288, {}, true},    {"raid10-6", 6, 12288, {0, 3, 4}, true}, {"raid10-6", 6, 12288, {4, 5}, false},
    };
    for (const auto& c : cases) {
        const RaidSweep s = SweepRaid(c.fixture, c.pvs, c.leftOut);
        const std::string what = std::string(c.fixture) + " without " + std::to_string(c.leftOut.size()) + " legs";
        EXPECT_EQ(s.wrong, 0) << what;
        if (c.whole) {
            EXPECT_EQ(s.good, c.sectors) << what;
        } else {
            // Past the level's limit some stripes can still be read, so the split between good and
            // lost is left open. What matters is that something is reported lost and nothing is
            // passed off as good.
            EXPECT_GT(s.lost, 0) << what;
            EXPECT_EQ(s.good + s.lost, c.sectors) << what;
        }
    }
}

TEST(LvmVolumes, TheLegsOfARaidVolumeAreHiddenDrives)
{
    EngineState state;
    for (int32_t k = 0; k < 3; ++k) ASSERT_TRUE(Drives.Mount(PvPath("raid5", k)));
    int legs = 0;
    for (int32_t n = 0; n < Drives.Count(); ++n) {
        const TDriveInfo& d = Drives.List[size_t(n)];
        // Sub-volumes are named after their array, such as vg_raid5/r_rimage_0. The array itself,
        // vg_raid5/r, lacks the underscore and is skipped.
        if (!Drives.IsLVM(n) || d.Drive.find("/r_") == std::string::npos) continue;
        EXPECT_TRUE(d.DriveTypes.Contains(dtHidden)) << d.Drive;
        ++legs;
    }
    EXPECT_EQ(legs, 6);  // a metadata and a data volume per leg
    const int32_t r = FindVolume("vg_raid5/r");
    ASSERT_GE(r, 0);
    const TRaidInfo& info = Drives.List[size_t(r)].Details().RaidInfo;
    EXPECT_EQ(info.RaidType, rt5);
    EXPECT_EQ(info.BlockOrder, rboLeftSynchronous);
    EXPECT_EQ(info.Disks.size(), 3u);
}

// Metadata that gives a leg the id of the array it belongs to (a fuzzer's
// find: the array was read through itself until the stack ran out). Each
// volume is known by its name as well: the array reads whole.
TEST(LvmVolumes, ALegThatSharesItsArraysIdKeepsItsOwnPlace)
{
    EngineState state;
    const std::string dir = MakeTempDir("lvm-shared-id");
    std::vector<std::string> paths;
    for (int32_t k = 0; k < 3; ++k) {
        std::ifstream in(PvPath("raid5", k), std::ios::binary);
        // The extra parentheses round the first iterator keep this from being parsed as a function
        // declaration.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The ids of "r" and of its first data leg, from the metadata text.
        const auto idOf = [&](const std::string& volume) {
            // The leading newline and the trailing " {" make the match exact, so "r" does not hit
            // "r_rimage_0". A failed search is passed on as npos and ends as an empty string,
            // which the size checks below catch.
            const size_t at = bytes.find("\n" + volume + " {");
            const size_t id = at == std::string::npos ? at : bytes.find("id = \"", at);
            // Skips the six characters of id = " and takes the 38 of an LVM id: 32 letters and
            // digits with 6 hyphens.
            return id == std::string::npos ? std::string() : bytes.substr(id + 6, 38);
        };
        const std::string array = idOf("r"), leg = idOf("r_rimage_0");
        ASSERT_EQ(array.size(), 38u);
        ASSERT_EQ(leg.size(), 38u);
        // Both ids have the same length, so nothing in the image moves and the stored offsets stay
        // valid. A replaced spot no longer matches, which lets the search go on from the same
        // position.
        for (size_t at = bytes.find(leg); at != std::string::npos; at = bytes.find(leg, at)) bytes.replace(at, 38, array);
        paths.push_back(dir + "/pv" + std::to_string(k) + ".img");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before it is mounted.
        std::ofstream(paths.back(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    const RaidSweep s = SweepRaidVolume(paths, "vg_raid5/r");
    EXPECT_EQ(s.wrong, 0);
    EXPECT_EQ(s.lost, 0);
    EXPECT_EQ(s.good, 8192);
}

// Zeroes `length` bytes at `offset` of a file.
void Wipe(const std::string& path, int64_t offset, int64_t length)
{
    // Opening for both reading and writing keeps the existing contents; output mode alone would
    // truncate the image.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    const std::vector<char> zeros(size_t(length), 0);
    f.write(zeros.data(), length);
}

// Reads a little-endian 64-bit value: bytes 00 10 followed by zeros give 4096. The buffer starts
// zeroed, so reading past the end of the file yields 0, which the callers' range checks turn into
// a failure.
uint64_t Le64(const std::string& path, int64_t offset)
{
    std::ifstream f(path, std::ios::binary);
    f.seekg(offset);
    uint8_t b[8] = {};
    f.read(reinterpret_cast<char*>(b), 8);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

TEST(LvmMetadata, TheSecondMetadataAreaServesWhenTheFirstIsDamaged)
{
    EngineState state;
    std::vector<std::string> copies;
    for (int32_t k = 0; k < 2; ++k) {
        const std::string path = MakeTempDir("lvm-mda2") + "/pv" + std::to_string(k) + ".img";
        std::filesystem::copy_file(PvPath("mda2", k), path, std::filesystem::copy_options::overwrite_existing);
        // Label: data area at 72, a zero entry, metadata areas at 104 and 120.
        const auto first = int64_t(Le64(path, 512 + 104)), second = int64_t(Le64(path, 512 + 120));
        ASSERT_GT(first, 0);
        ASSERT_GT(second, first);
        // Clearing the first 512 bytes removes the area's header, and with it the pointer to the
        // text. The text itself stays in place but can no longer be reached through this area.
        Wipe(path, first, 512);
        copies.push_back(path);
    }
    // Mounting waits until both copies are damaged, so no member can supply the group from an
    // intact first area.
    for (const std::string& path : copies) ASSERT_TRUE(Drives.Mount(path));
    const int32_t n = FindVolume("vg_mda2/lin");
    ASSERT_GE(n, 0);
    for (const VolumeRow& row : Volumes())
        if (row.fixture == "mda2") { EXPECT_EQ(Sha256Hex(ReadAll(n)), row.sha256); }
}

TEST(LvmMetadata, TextThatWrapsRoundItsAreaContinuesAfterTheHeader)
{
    EngineState state;
    const std::string path = PvPath("wrapped", 0);
    const auto area = int64_t(Le64(path, 512 + 104)), size = int64_t(Le64(path, 512 + 112));
    // The text's offset is relative to the start of the area. In an area of 4096 bytes, text at
    // 3584 with length 1024 would end at 4608: 512 bytes lie at the end and the rest resumes
    // behind the area's header.
    const auto offset = int64_t(Le64(path, area + 40)), length = int64_t(Le64(path, area + 48));
    ASSERT_GT(offset + length, size) << "the fixture's newest text does not wrap";
    ASSERT_TRUE(Drives.Mount(path));
    const int32_t n = FindVolume("vg_wrapped/lin");
    ASSERT_GE(n, 0);
    EXPECT_EQ(Drives.List[size_t(n)].SectorsCount, 4096);
}

// Builds a minimal group with one physical and one logical volume. Name and ids are fixed, so two
// calls give two versions of the same group, told apart by seqno and by the extent count.
std::string GroupText(int seqno, int extents)
{
    return "vg {\nid = \"G\"\nseqno = " + std::to_string(seqno) +
           "\nextent_size = 8\nphysical_volumes {\npv0 {\nid = \"P\"\npe_start = 8\n}\n}\n"
           "logical_volumes {\nlv {\nid = \"L\"\nstatus = [\"READ\", \"VISIBLE\"]\nsegment_count = 1\n"
           "segment1 {\nstart_extent = 0\nextent_count = " +
           std::to_string(extents) + "\ntype = \"striped\"\nstripe_count = 1\nstripes = [\n\"pv0\", 0\n]\n}\n}\n}\n}\n";
}

TEST(LvmMetadata, OfTwoCopiesOfAGroupTheHighestSequenceNumberWins)
{
    // The three cases are newer after older, older after newer, and a tie. On a tie the copy added
    // first stays: 4/1 followed by 4/2 keeps 1 extent.
    const struct { int firstSeq, firstExtents, secondSeq, secondExtents, expected; } cases[] = {
        {3, 1, 5, 2, 2}, {5, 2, 3, 1, 2}, {4, 1, 4, 2, 1},
    };
    for (const auto& c : cases) {
        TLVM::TVolumeGroups groups;
        for (const auto& [seq, extents] : {std::pair{c.firstSeq, c.firstExtents}, std::pair{c.secondSeq, c.secondExtents}}) {
            const std::string text = GroupText(seq, extents);
            TLVM::TMetaBlock root;
            ASSERT_TRUE(TLVM::ParseText(text.data(), text.size(), root));
            TLVM::AddVolumeGroups(root, groups);
        }
        ASSERT_EQ(groups.size(), 1u);
        ASSERT_EQ(groups[0].LogicalVolumes.size(), 1u);
        ASSERT_EQ(groups[0].LogicalVolumes[0].Segments.size(), 1u);
        EXPECT_EQ(groups[0].LogicalVolumes[0].Segments[0].ExtentCount, c.expected) << c.firstSeq << "/" << c.secondSeq;
    }
}

TEST(LvmMetadata, TheParserRefusesDamagedTextAndKeepsTheFormatsRules)
{
    const std::string good = GroupText(1, 1);
    const std::string deep = [] {
        std::string t;
        // The loop runs to kMaxDepth inclusive, so this nests one block deeper than the limit,
        // while the text below nests exactly to it. Together they pin the boundary.
        for (int i = 0; i <= TLVM::kMaxDepth; ++i) t += "b" + std::to_string(i) + " {\n";
        for (int i = 0; i <= TLVM::kMaxDepth; ++i) t += "}\n";
        return t;
    }();
    const std::string allowed = [] {
        std::string t;
        for (int i = 0; i < TLVM::kMaxDepth; ++i) t += "b {";
        for (int i = 0; i < TLVM::kMaxDepth; ++i) t += "}";
        return t;
    }();
    // Besides cut text, a surplus closing brace, a key without a value and an unclosed list are
    // refused. Empty text is valid and gives an empty root.
    const struct { std::string text; bool accepted; } cases[] = {
        {good, true},
        {good.substr(0, good.size() / 2), false},  // cut inside a block
        {good.substr(0, good.find("VISIBLE")), false},  // cut inside a string
        {deep, false},
        {allowed, true},
        {"vg { id = \"G\" } }", false},
        {"vg { id = }", false},
        {"vg { stripes = [\"a\", 0", false},
        {"", true},
    };
    for (const auto& c : cases) {
        TLVM::TMetaBlock root;
        EXPECT_EQ(TLVM::ParseText(c.text.data(), c.text.size(), root), c.accepted) << c.text.substr(0, 60);
    }

    const std::string text = "vg {\n# a comment\nname = \"a # not a comment\" # a comment\nname = \"second\"\n"
                             "list = [\n\"x\",\n\"y\"\n]\nn = 12 # twelve\n}";
    TLVM::TMetaBlock root;
    ASSERT_TRUE(TLVM::ParseText(text.data(), text.size(), root));
    ASSERT_EQ(root.Blocks.size(), 1u);
    const TLVM::TMetaBlock& vg = root.Blocks[0];
    // Keys are looked up without regard to case, and a # inside quotes belongs to the string.
    EXPECT_EQ(TLVM::GetStringValue(vg, "NAME"), "a # not a comment");  // the first of a key written twice
    EXPECT_EQ(TLVM::GetInt64Value(vg, "n"), 12);
    // Three values, not four: the second name is dropped, so the list sits at index 1.
    ASSERT_EQ(vg.Values.size(), 3u);
    EXPECT_EQ(vg.Values[1].Items, (std::vector<std::string>{"x", "y"}));
}

TEST(LvmVolumes, FilesOfAnExt4LogicalVolumeAreListedAndReadBack)
{
    EngineState state;
    ASSERT_TRUE(Drives.Mount(PvPath("ext4", 0)));
    ASSERT_TRUE(Drives.Mount(PvPath("ext4", 1)));
    const int32_t n = FindVolume("vg_ext4/fs");
    ASSERT_GE(n, 0);
    // The file system is already recognised on mounting, before the analysis runs.
    EXPECT_EQ(Drives.List[size_t(n)].FileSystem, fsExt4);
    AnalyseDrive(n);
    const std::vector<Entry> entries = EntriesOf(n);
    int checked = 0;
    for (const auto& row : ReadManifestFields("ext4.manifest.tsv")) {
        if (Field(row, 1) != "file" || Field(row, 4) != "0") continue;
        const Entry* e = FindFileAt(entries, Field(row, 0), false);
        ASSERT_NE(e, nullptr) << Field(row, 0);
        const int64_t size = std::stoll(Field(row, 2));
        // The limit is 16 MiB. Larger files must still be found in the listing; just their
        // contents are not read.
        if (size > (16 << 20)) continue;  // the sparse giants of the fixture prove nothing about the mapping
        const TByteDynArray data = ReadData(e->file, 0, size);
        EXPECT_EQ(Sha256Hex(data), Field(row, 3)) << Field(row, 0);
        ++checked;
    }
    // Keeps the test from passing when the manifest is empty or the filters above skip nearly
    // everything.
    EXPECT_GT(checked, 3);
}

}  // namespace
