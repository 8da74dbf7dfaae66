#include "engine/formats/pe/pe_resources.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/Fixtures.h"

using namespace pe;

namespace {

// A file in memory read through the source, counting reads.
struct TMemoryFile {
    std::vector<uint8_t> Bytes;
    int Reads = 0;
    int AbortAfter = -1;  // CanAbort answers true once this many reads were made
    TPESource Source()
    {
        TPESource s;
        s.FileSize = static_cast<int64_t>(Bytes.size());
        s.Read = [this](TByteDynArray& result, int64_t start, int64_t size) {
            ++Reads;
            result.clear();
            if (start < 0 || start >= static_cast<int64_t>(Bytes.size())) return;
            const int64_t end = std::min<int64_t>(static_cast<int64_t>(Bytes.size()), start + size);
            result.assign(Bytes.begin() + start, Bytes.begin() + end);
        };
        s.CanAbort = [this] { return AbortAfter >= 0 && Reads >= AbortAfter; };
        return s;
    }
};

TMemoryFile Load(const std::string& name)
{
    const std::string path = FixturePath("pe/" + name);
    EXPECT_FALSE(path.empty()) << name;
    return TMemoryFile{ReadWholeFile(path)};
}

int Key(const char* name)
{
    for (int k = 0; k < VersionKeyCount; ++k)
        if (std::string(VersionKeys[k]) == name) return k;
    return -1;
}

}  // namespace

// Executables made by mingw-w64 and their damaged copies (tools/fixtures/make-pe-fixtures.sh).
TEST(PeResources, FixturesGiveTheirIconAndVersionStrings)
{
    struct Case {
        const char* file;
        TPELocateStatus locate;
        TPEScanStatus scan;
        int iconSize, iconDepth;  // 0: no icon
        std::string comments;     // "-": no version block read
    };
    const std::string longComments(3000, 'L');
    const Case cases[] = {
        {"full.exe", TPELocateStatus::Found, TPEScanStatus::Complete, 48, 2, "Comments of the fixture"},
        {"small-icons.exe", TPELocateStatus::Found, TPEScanStatus::Complete, 32, 1, "Only small icons"},
        {"far-header.exe", TPELocateStatus::Found, TPEScanStatus::Complete, 48, 2, "Comments of the fixture"},
        {"across.exe", TPELocateStatus::Found, TPEScanStatus::Complete, 32, 1, "Across a window"},
        // The section runs past the end: the short read drops the icons, the strings stay.
        {"past-end.exe", TPELocateStatus::Found, TPEScanStatus::ShortRead, 0, 0, "Section past the end"},
        // Over 4,095 bytes: the values after the long one are still found.
        {"long-version.exe", TPELocateStatus::Found, TPEScanStatus::Complete, 48, 2, longComments},
        {"no-rsrc.exe", TPELocateStatus::NoResourceSection, TPEScanStatus::Complete, 0, 0, "-"},
        {"eight-paragraphs.exe", TPELocateStatus::NotExecutable, TPEScanStatus::Complete, 0, 0, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TMemoryFile file = Load(c.file);
        const TPESource source = file.Source();
        const TPEResourceSection section = LocateResources(source);
        ASSERT_EQ(section.Status, c.locate);
        if (section.Status != TPELocateStatus::Found) continue;
        if (std::string(c.file) == "far-header.exe") {
            EXPECT_GE(section.PeHeader, 0x10000);
        }
        int progressCalls = 0;
        double lastProgress = 0;
        const TPEScanResult scan = ScanResources(source, section.Offset, section.Size, [&](double p) {
            ++progressCalls;
            EXPECT_GE(p, lastProgress);
            lastProgress = p;
        });
        EXPECT_EQ(scan.Status, c.scan);
        EXPECT_EQ(scan.HasIcon, c.iconSize != 0);
        if (c.iconSize) {
            EXPECT_EQ(scan.Icon.Size, c.iconSize);
            EXPECT_EQ(scan.Icon.Depth, c.iconDepth);
            // A one-image icon file: its directory entry names the image right after it.
            ASSERT_GE(scan.Icon.IcoFile.size(), 22u + 40u);
            EXPECT_EQ(scan.Icon.IcoFile[6], c.iconSize);
            EXPECT_EQ(scan.Icon.IcoFile[22], 0x28);
        }
        ASSERT_EQ(scan.VersionFound, c.comments != "-");
        if (c.comments == "-") continue;
        EXPECT_EQ(scan.Values[Key("Comments")], c.comments);
        EXPECT_EQ(scan.Values[Key("CompanyName")], "Tarnwick Test Works");
        EXPECT_EQ(scan.Values[Key("FileVersion")], "1.2.3.4");
        // The .rc spells it OriginalFilename: names match without regard to case.
        EXPECT_EQ(scan.Values[Key("OriginalFileName")], "fixture.exe");
        EXPECT_EQ(scan.Values[Key("SpecialBuild")], "last key");
        EXPECT_EQ(scan.Values[Key("LegalTrademarks")], "");
        EXPECT_EQ(scan.Values[Key("PrivateBuild")], "");
    }
}

TEST(PeResources, AbortEndsTheScanWithoutAnIcon)
{
    TMemoryFile file = Load("past-end.exe");
    const TPEResourceSection section = LocateResources(file.Source());
    ASSERT_EQ(section.Status, TPELocateStatus::Found);
    file.Reads = 0;
    file.AbortAfter = 1;  // the first window is read, the next read is refused
    const TPEScanResult scan = ScanResources(file.Source(), section.Offset, section.Size);
    EXPECT_EQ(scan.Status, TPEScanStatus::Aborted);
    EXPECT_FALSE(scan.HasIcon);
    file.Reads = 0;
    file.AbortAfter = 0;
    EXPECT_EQ(LocateResources(file.Source()).Status, TPELocateStatus::Aborted);
}

TEST(PeResources, DamagedVersionBlocksStayInsideTheirBytes)
{
    TMemoryFile file = Load("full.exe");
    const TPESource source = file.Source();
    const TPEResourceSection section = LocateResources(source);
    const TPEScanResult scan = ScanResources(source, section.Offset, section.Size);
    ASSERT_GE(scan.VersionOffset, 0);
    const size_t length = file.Bytes[scan.VersionOffset] | (file.Bytes[scan.VersionOffset + 1] << 8);
    const std::vector<uint8_t> block(file.Bytes.begin() + scan.VersionOffset,
                                     file.Bytes.begin() + scan.VersionOffset + length);
    TVersionStrings whole;
    ASSERT_EQ(ParseVersionBlock(block, whole), TVersionStatus::Parsed);

    // Cut anywhere (each cut in a buffer of its own, so ASan sees any read past it):
    // every value is empty or a prefix of the whole one.
    for (size_t cut = 0; cut < block.size(); ++cut) {
        const std::vector<uint8_t> part(block.begin(), block.begin() + cut);
        TVersionStrings values;
        ParseVersionBlock(part, values);
        for (int k = 0; k < VersionKeyCount; ++k)
            ASSERT_EQ(whole[k].compare(0, values[k].size(), values[k]), 0) << "cut " << cut << " key " << k;
    }

    // Lengths that lie: a child longer than the block, a child of length 0,
    // the root claiming 64 KiB. None reads outside; the status names it.
    struct Case {
        size_t at;
        uint16_t value;
        TVersionStatus status;
    };
    const Case cases[] = {{0, 0xFFFF, TVersionStatus::Truncated},
                          {0, 5, TVersionStatus::NotVersionBlock},
                          // the first child (StringFileInfo, after the fixed info) claims everything or nothing: the
                          // translation after it is out of reach
                          {92, 0xFFFF, TVersionStatus::NoTranslation},
                          {92, 0, TVersionStatus::NoTranslation}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = block;
        bad[c.at] = uint8_t(c.value);
        bad[c.at + 1] = uint8_t(c.value >> 8);
        TVersionStrings values;
        EXPECT_EQ(ParseVersionBlock(bad, values), c.status) << c.at << " " << c.value;
    }
    // No translation: nothing at all, as the system's query gives.
    static const uint8_t Translation[] = {'T', 0, 'r', 0, 'a', 0, 'n', 0, 's', 0, 'l', 0,
                                          'a', 0, 't', 0, 'i', 0, 'o', 0, 'n', 0};
    std::vector<uint8_t> noTranslation = block;
    const auto found = std::search(noTranslation.begin(), noTranslation.end(), std::begin(Translation), std::end(Translation));
    ASSERT_NE(found, noTranslation.end());
    *found = 'X';
    TVersionStrings values;
    EXPECT_EQ(ParseVersionBlock(noTranslation, values), TVersionStatus::NoTranslation);
    for (const std::string& v : values) EXPECT_EQ(v, "");
}
