// Truncated and randomly damaged copies of the fixture analyse to the end:
// no crash, no hang, and records the damage did not touch are still listed.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>

#include "engine/ntfs/e_uNTFS.h"
#include "tests/engine/ntfs/ntfs_test_support.h"

using namespace ntfs_test;

namespace {

using EntryKey = std::tuple<int64_t, int64_t, std::string, bool>;

std::set<EntryKey> Analyse(const std::string& path, int64_t sectors, TAnalyseInformation* state = nullptr)
{
    EngineState engine;
    const int32_t n = AddImageDrive(path, sectors);
    AnalyseDrive(n);
    if (state) *state = Drives.List[n].Analysed;
    std::set<EntryKey> keys;
    for (int64_t i = 0; i < Files.Count(); ++i) {
        const TFile f = Files.Get(i);
        keys.insert({f.FileInfo.FirstCluster, f.ParentCluster, f.FileInfo.strName, f.FileInfo.blnFolder});
    }
    return keys;
}

class NTFSDamage : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string path = FixturePath("ntfs-basic.img");
        ASSERT_FALSE(path.empty());
        clean = ReadWholeFile(path);
        EngineState engine;
        const int32_t n = AddImageDrive(path, int64_t(clean.size() / 512));
        ASSERT_TRUE(NTFS.GetDriveInfo(&Drives.List[n], false, false));
        layout = NTFSInfoOf(Drives.List[n]).MFTStructure;
        reference = Analyse(path, int64_t(clean.size() / 512));
        dir = MakeTempDir("ntfs-damage");
    }

    std::vector<uint8_t> clean;
    TMFTRecords layout;
    std::set<EntryKey> reference;
    std::string dir;
};

TEST_F(NTFSDamage, TruncatedCopiesAnalyseWhatIsLeft)
{
    for (size_t keep : {size_t(0), size_t(512), size_t(4096), size_t(16384 + 1000), clean.size() / 10,
                        clean.size() / 3, clean.size() / 2, clean.size() - 512}) {
        const std::string path = dir + "/truncated.img";
        WriteWholeFile(path, std::vector<uint8_t>(clean.begin(), clean.begin() + keep));
        TAnalyseInformation state = aiNone;
        const std::set<EntryKey> found = Analyse(path, int64_t(keep / 512), &state);
        for (const EntryKey& key : found)
            if (std::get<0>(key) >= 0) {
                EXPECT_TRUE(reference.count(key)) << keep << " " << std::get<2>(key);
            }
        // The MFT lies in the first quarter of the volume, an attribute list
        // in the second half: without the backup boot sector nothing is missing.
        if (keep >= clean.size() / 2) {
            EXPECT_EQ(state, aiFull) << keep;
        }
        if (keep == clean.size() - 512) {
            EXPECT_EQ(found, reference);
        }
    }
}

TEST_F(NTFSDamage, DamagedRecordsHideOnlyThemselves)
{
    const int64_t recordSize = 1024;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        std::vector<uint8_t> image = clean;
        // Damage a quarter of the file records (16 and on), each in a few bytes.
        std::set<int64_t> damaged;
        for (int64_t r = 16; r < int64_t(layout.size()); ++r) {
            if (random() % 4 != 0) continue;
            damaged.insert(r);
            const int64_t start = layout[r].Sector * 512 + layout[r].Offset;
            for (int k = 0; k < 12; ++k) image[start + random() % recordSize] = uint8_t(random());
            if (random() % 3 == 0) Put(image, start + 20 + 4 * (random() % 3), int64_t(random()), 4);
        }
        const std::string path = dir + "/damaged.img";
        WriteWholeFile(path, image);
        TAnalyseInformation state = aiNone;
        const std::set<EntryKey> found = Analyse(path, int64_t(image.size() / 512), &state);
        EXPECT_EQ(state, aiFull) << seed;
        // Every entry of an untouched record survives, unless the record keeps
        // names in an extension record that was damaged.
        for (const EntryKey& key : reference) {
            const int64_t record = std::get<0>(key);
            if (record < 16 || damaged.count(record)) continue;
            bool dependsOnDamage = false;
            for (int64_t d : damaged) dependsOnDamage |= d > record && d <= record + 8;
            if (!dependsOnDamage) {
                EXPECT_TRUE(found.count(key)) << seed << " " << std::get<2>(key);
            }
        }
    }
}

TEST_F(NTFSDamage, RandomBytesAnywhereNeverCrashOrHang)
{
    for (unsigned seed = 100; seed < 108; ++seed) {
        std::mt19937 random(seed);
        std::vector<uint8_t> image = clean;
        // Boot sector, the MFT's own records and the rest of the MFT.
        const int64_t mft = layout[0].Sector * 512;
        for (int k = 0; k < 40; ++k) image[random() % 512] = uint8_t(random());
        for (int k = 0; k < 200; ++k) image[mft + random() % (16 * 1024)] = uint8_t(random());
        for (int k = 0; k < 2000; ++k) image[mft + random() % (int64_t(layout.size()) * 1024)] = uint8_t(random());
        const std::string path = dir + "/random.img";
        WriteWholeFile(path, image);
        TAnalyseInformation state = aiNone;
        const std::set<EntryKey> found = Analyse(path, int64_t(image.size() / 512), &state);
        EXPECT_NE(state, aiPartial) << "the analysis ran to its end, seed " << seed;
        EXPECT_LE(found.size(), reference.size() * 4) << seed;
    }
}

}  // namespace
