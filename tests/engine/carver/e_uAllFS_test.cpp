// The carver: headers and ends on small images of chosen sectors, carved
// files read back, and the fixture of real files placed on a raw image.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "engine/carver/e_uAllFS.h"
#include "engine/analysis/e_uAnalyse.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/catalog/e_uFileSystems.h"
#include "foundation/uCommonLanguage.h"
#include "platform/BlockSource.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/BlockSources.h"
#include "tests/support/Sha256.h"

using engine_test::EngineState;

namespace {

constexpr int64_t kSector = 512;

struct Carved {
    std::string name;
    int64_t sector;
    int64_t size;
    std::string folder;
    bool operator==(const Carved&) const = default;
};

// Drives are carved with the real driver and the carver's links.
class CarverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedLang_ = Lang_e_General;
        Lang_e_General[5] = "File";
        Lang_e_General[7] = "%s file";
        Lang_e_General[18] = "Deep analysis";
        RegisterDeepAnalyseCarver();
        AllFS.OnCanFileBeAdded = nullptr;
    }
    void TearDown() override
    {
        AllFS.OnCanFileBeAdded = nullptr;
        SetBlockSourceOpener({});
        Lang_e_General = savedLang_;
    }

    // An image of `sectors` sectors of filler bytes (0x11) with the given bytes placed.
    int32_t Drive(int64_t sectors, const std::map<int64_t, TByteDynArray>& at, uint8_t filler = 0x11)
    {
        std::vector<uint8_t> image(size_t(sectors * kSector), filler);
        for (const auto& [offset, bytes] : at) std::copy(bytes.begin(), bytes.end(), image.begin() + offset);
        path_ = MakeTempDir("carver") + "/image.raw";
        EXPECT_TRUE(WriteWholeFile(path_, image));
        TDriveInfo drive = ImageFileRecord(path_, sectors * kSector, int32_t(kSector), dtPhysical);
        drive.DriveTypes.Include(dtMounted);
        return Drives.Add(drive, false);
    }

    static std::vector<Carved> Carve(int32_t drive)
    {
        DeepAnalyseDrive(drive);
        return List(drive);
    }

    static std::vector<Carved> List(int32_t drive)
    {
        std::map<int64_t, std::string> folders;
        for (int64_t n = 0; n < Files.Count(); ++n)
            if (Files.DriveNumber(n) == drive && Files.IsFolder(n) && Files.ParentCluster(n) == CLUSTER_DEEP_ANALYSE)
                folders[Files.FirstCluster(n)] = std::string(Files.Name(n));
        std::vector<Carved> files;
        for (int64_t n = 0; n < Files.Count(); ++n) {
            if (Files.DriveNumber(n) != drive || Files.IsFolder(n)) continue;
            const TFile f = Files.Get(n);
            files.push_back({std::string(Files.Name(n)), f.FileInfo.FirstCluster, f.FileInfo.aSize,
                             folders.count(f.ParentCluster) ? folders[f.ParentCluster] : "?"});
        }
        return files;
    }

    std::string path_;
    EngineState state_;

private:
    decltype(Lang_e_General) savedLang_;
};

TByteDynArray Bytes(std::initializer_list<int> values)
{
    TByteDynArray b;
    for (int v : values) b.push_back(uint8_t(v));
    return b;
}
TByteDynArray Text(const std::string& s) { return TByteDynArray(s.begin(), s.end()); }
// A JPEG's start up to its scan: the picture's data follows (any bytes without FF).
const TByteDynArray kJpeg = Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0,    1,    1,    0,
                                   0,    1,    0,    1,    0,    0,    0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00,
                                   0x3F, 0x00});
// A JPEG whose scan is cut at once by another picture's start: only its end marks end it.
const TByteDynArray kCutJpeg = [] {
    TByteDynArray b = kJpeg;
    for (int v : {0x12, 0xFF, 0xD8}) b.push_back(uint8_t(v));
    return b;
}();
const TByteDynArray kPng = Bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
// The PNG signature and its header chunk (a picture of 1 x 1 pixel).
const TByteDynArray kPngHead = Bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D',
                                      'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0, 0x90, 0x77, 0x53, 0xDE});
const TByteDynArray kMp3Frame = Bytes({0xFF, 0xFB, 0x90, 0x64});
constexpr int64_t kMp3FrameLength = 417;  // MPEG 1 layer III, 128 kbit/s, 44.1 kHz, no padding
// An empty ID3 tag and `frames` frames chained one after the other.
TByteDynArray Mp3Stream(int frames)
{
    TByteDynArray b = Bytes({'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0});
    for (int f = 0; f < frames; ++f) {
        b.insert(b.end(), kMp3Frame.begin(), kMp3Frame.end());
        b.insert(b.end(), size_t(kMp3FrameLength) - kMp3Frame.size(), 0x55);
    }
    return b;
}
const TByteDynArray kGif = Text("GIF89a");
const TByteDynArray kOle = Bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
const TByteDynArray kZipLocal = Bytes({0x50, 0x4B, 0x03, 0x04, 0x0A, 0x00, 0x00, 0x00});
const TByteDynArray kZero2 = Bytes({0, 0});
int64_t At(int64_t sector, int64_t byte = 0) { return sector * kSector + byte; }

TEST_F(CarverTest, JpegEndsAtItsMarkerOrTheNextHeader)
{
    const int32_t d = Drive(64, {{At(10), kJpeg}, {At(12, 100), Bytes({0xFF, 0xD9})}, {At(20), kJpeg}, {At(35), kJpeg}});
    const std::vector<Carved> files = Carve(d);
    ASSERT_EQ(files.size(), 3u);
    struct Want {
        const char* name;
        int64_t sector, size;
    };
    const Want want[] = {{"File 00001.jpg", 10, 1126}, {"File 00002.jpg", 20, 15 * kSector},
                         {"File 00003.jpg", 35, (64 - 35) * kSector}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(files[i].name, want[i].name);
        EXPECT_EQ(files[i].sector, want[i].sector) << want[i].name;
        EXPECT_EQ(files[i].size, want[i].size) << want[i].name;
        EXPECT_EQ(files[i].folder, "JPG file");
    }
    EXPECT_EQ(Drives.List[d].DeepAnalysed, aiFull);
}

// The end marks the readers find ahead, window by window, are the ones the
// scan finds sector by sector: across a sector's end, the last of two, in
// the second window, in a last window shorter than the rest.
TEST_F(CarverTest, EndMarksFoundAheadAreTheScansOwn)
{
    const int32_t d = Drive(300, {{At(10), kCutJpeg},
                                  {At(12, 511), Bytes({0xFF})},
                                  {At(13), Bytes({0xD9})},
                                  {At(20), kCutJpeg},
                                  {At(21, 10), Bytes({0xFF, 0xD9})},
                                  {At(21, 400), Bytes({0xFF, 0xD9})},
                                  {At(250), kCutJpeg},
                                  {At(257, 7), Bytes({0xFF, 0xD9})},
                                  {At(280), kCutJpeg},
                                  {At(290, 100), Bytes({0xFF, 0xD9})}});
    const std::vector<Carved> files = Carve(d);
    const std::vector<std::pair<int64_t, int64_t>> want = {
        {10, 2 * kSector + 511 + 2}, {20, kSector + 400 + 2}, {250, 7 * kSector + 7 + 2}, {280, 10 * kSector + 100 + 2}};
    ASSERT_EQ(files.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(files[i].sector, want[i].first) << i;
        EXPECT_EQ(files[i].size, want[i].second) << i;
    }
    const TAnalyseDriverLinks links = AnalyseDriverLinks;
    AnalyseDriverLinks.DeepAnalyseLookFirst = nullptr;
    EXPECT_EQ(Carve(d), files);
    AnalyseDriverLinks.DeepAnalyseAhead = nullptr;
    EXPECT_EQ(Carve(d), files);
    AnalyseDriverLinks = links;
}

TEST_F(CarverTest, HeadersThatDoNotStartANewFile)
{
    struct Case {
        const char* what;
        int64_t sectors;
        std::map<int64_t, TByteDynArray> at;
        std::vector<std::pair<int64_t, int64_t>> files;  // first sector, size
    };
    const int64_t mib = 2048;  // sectors of one MiB
    const int64_t chain = 10 + 40 * kMp3FrameLength;  // 33 sectors
    TByteDynArray frameAfterZeros = kZero2;
    frameAfterZeros.insert(frameAfterZeros.end(), kMp3Frame.begin(), kMp3Frame.end());
    const Case cases[] = {
        // A sector ending FF FF inside a JPEG: the next header is the same file.
        {"jpeg half", 40, {{At(10), kJpeg}, {At(15) - 2, Bytes({0xFF, 0xFF})}, {At(15), kJpeg}}, {{10, 30 * kSector}}},
        {"jpeg after end", 40,
         {{At(10), kJpeg}, {At(11), Bytes({0xFF, 0xD9})}, {At(15) - 2, Bytes({0xFF, 0xFF})}, {At(15), kJpeg}},
         {{10, kSector + 2}, {15, 25 * kSector}}},
        // An MP3 ends where its chain of frames does; an MP3 header inside the
        // chain starts no file, even after a sector ending 00 00.
        {"mp3 chain", 50, {{At(0), Mp3Stream(40)}}, {{0, chain}}},
        {"mp3 header inside its chain", 50, {{At(0), Mp3Stream(40)}, {At(20) - 2, frameAfterZeros}}, {{0, chain}}},
        {"mp3 closed by a gif", 50, {{At(0), Mp3Stream(40)}, {At(20), kGif}}, {{0, 20 * kSector}, {20, 30 * kSector}}},
        // Frame headers that no chain follows are no files, whatever room they have.
        {"mp3 below 1 MiB", mib - 1, {{At(0), kMp3Frame}}, {}},
        {"mp3 frame in noise", 2 * mib + 50, {{At(3), kMp3Frame}}, {}},
        // Rows that only end a file: an .exe header closes the JPEG, opens nothing.
        {"exe closes", 20, {{At(2), kJpeg}, {At(5), Bytes({0x4D, 0x5A, 1, 2, 3, 0, 0, 0, 4, 0, 9, 9, 0xFF, 0xFF, 7, 0})}},
         {{2, 3 * kSector}}},
    };
    for (const Case& c : cases) {
        const int32_t d = Drive(c.sectors, c.at);
        std::vector<std::pair<int64_t, int64_t>> got;
        for (const Carved& f : Carve(d)) got.push_back({f.sector, f.size});
        EXPECT_EQ(got, c.files) << c.what;
        Files.ClearAll();
        Drives.Clear();
    }
}

TEST_F(CarverTest, SubTypesNameTheFile)
{
    // An end record whose central directory (empty here) ends right before
    // it, in a ZIP file that starts at sector `file`.
    auto zipEnd = [](int64_t sector, int64_t byte, int64_t file = 1) {
        const int64_t q = At(sector, byte) - At(file);
        TByteDynArray record = Bytes({0x50, 0x4B, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        for (int k = 0; k < 4; ++k) record.push_back(uint8_t(q >> (8 * k)));
        record.push_back(0);
        record.push_back(0);
        return std::pair{At(sector, byte), record};
    };
    const std::string odt = "mimetypeapplication/vnd.oasis.opendocument.textPK";
    struct Case {
        const char* what;
        std::map<int64_t, TByteDynArray> at;
        std::vector<std::string> names;
        std::vector<int64_t> sizes;
    };
    const Case cases[] = {
        {"ole without a sub-type is dropped", {{At(1), kOle}}, {}, {}},
        {"ole naming excel", {{At(1), kOle}, {At(3, 40), Text("Microsoft Excel")}}, {"File 00001.xls"}, {9 * kSector}},
        {"zip that is not OpenDocument", {{At(1), kZipLocal}, zipEnd(4, 200)}, {"File 00001.zip"},
         {3 * kSector + 222}},
        {"odt", {{At(1), kZipLocal}, {At(1, 30), Text(odt)}, zipEnd(2, 10)}, {"File 00001.odt"}, {kSector + 32}},
        {"two zips share a counter", {{At(1), kZipLocal}, zipEnd(1, 100), {At(3), kZipLocal}, zipEnd(3, 60, 3)},
         {"File 00001.zip", "File 00002.zip"}, {122, 82}},
        {"a stored zip's end record inside a zip is passed over",
         {{At(1), kZipLocal}, {At(2, 100), Bytes({0x50, 0x4B, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0})},
          zipEnd(4, 200)},
         {"File 00001.zip"}, {3 * kSector + 222}},
    };
    for (const Case& c : cases) {
        const int32_t d = Drive(10, c.at);
        std::vector<std::string> names;
        std::vector<int64_t> sizes;
        for (const Carved& f : Carve(d)) {
            names.push_back(f.name);
            sizes.push_back(f.size);
        }
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(sizes, c.sizes) << c.what;
        Files.ClearAll();
        Drives.Clear();
    }
}

// A ZIP archive of stored entries; `extra` bytes of extra field follow each
// local header's name (the sector patterns of the sub-types then miss).
TByteDynArray StoredZip(const std::vector<std::pair<std::string, std::string>>& entries, uint16_t extra)
{
    TByteDynArray zip, directory;
    const auto put = [](TByteDynArray& b, uint64_t v, int n) {
        for (int k = 0; k < n; ++k) b.push_back(uint8_t(v >> (8 * k)));
    };
    for (const auto& [name, content] : entries) {
        const uint64_t local = zip.size();
        for (const auto& [v, n] : std::vector<std::pair<uint64_t, int>>{
                 {0x04034B50, 4}, {10, 2}, {0, 2}, {0, 2}, {0, 4}, {0, 4}, {content.size(), 4}, {content.size(), 4},
                 {name.size(), 2}, {extra, 2}})
            put(zip, v, n);
        zip.insert(zip.end(), name.begin(), name.end());
        zip.insert(zip.end(), extra, 0x20);
        zip.insert(zip.end(), content.begin(), content.end());
        for (const auto& [v, n] : std::vector<std::pair<uint64_t, int>>{
                 {0x02014B50, 4}, {20, 2}, {10, 2}, {0, 2}, {0, 2}, {0, 4}, {0, 4}, {content.size(), 4},
                 {content.size(), 4}, {name.size(), 2}, {0, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 4}, {local, 4}})
            put(directory, v, n);
        directory.insert(directory.end(), name.begin(), name.end());
    }
    const uint64_t at = zip.size();
    zip.insert(zip.end(), directory.begin(), directory.end());
    for (const auto& [v, n] : std::vector<std::pair<uint64_t, int>>{
             {0x06054B50, 4}, {0, 2}, {0, 2}, {entries.size(), 2}, {entries.size(), 2}, {directory.size(), 4}, {at, 4}, {0, 2}})
        put(zip, v, n);
    return zip;
}

TEST_F(CarverTest, ZipPackagesAreNamedByTheirEntries)
{
    const std::string text(700, 't');  // entries past the first sector
    struct Case {
        const char* kind;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const Case cases[] = {
        {".docx", {{"_rels/.rels", text}, {"word/document.xml", text}, {"[Content_Types].xml", "<Types/>"}}},
        {".xlsx", {{"[Content_Types].xml", text}, {"docProps/app.xml", text}, {"xl/workbook.xml", text}}},
        {".pptx", {{"[Content_Types].xml", text}, {"ppt/presentation.xml", text}}},
        {".odt", {{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", text}}},
        {".ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", text}}},
        {".epub", {{"mimetype", "application/epub+zip"}, {"OEBPS/book.xhtml", text}}},
        {".jar", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {"a/B.class", text}}},
        {".apk", {{"AndroidManifest.xml", text}, {"META-INF/MANIFEST.MF", text}, {"classes.dex", text}}},
        // Word's folder without the package's content types is no document.
        {".zip", {{"word/document.xml", text}, {"notes.txt", text}}},
    };
    for (const Case& c : cases) {
        const TByteDynArray zip = StoredZip(c.entries, 4);
        const int32_t d = Drive(12, {{At(1), zip}});
        const std::vector<Carved> files = Carve(d);
        ASSERT_EQ(files.size(), 1u) << c.kind;
        EXPECT_EQ(files[0].name, std::string("File 00001") + c.kind);
        EXPECT_EQ(files[0].size, int64_t(zip.size())) << c.kind;
        Files.ClearAll();
        Drives.Clear();
    }
}

TEST_F(CarverTest, ZeroTailAndIconEndFilesAtOnce)
{
    // A 2-entry icon: directory of 38 bytes, images of 100 and 50 bytes.
    TByteDynArray ico = Bytes({0, 0, 1, 0, 2, 0});
    auto entry = [&](int size, int offset) {
        TByteDynArray e = Bytes({16, 16, 0, 0, 1, 0, 32, 0});
        for (int v : {size, offset})
            for (int k = 0; k < 4; ++k) e.push_back(uint8_t(v >> (8 * k)));
        ico.insert(ico.end(), e.begin(), e.end());
    };
    entry(100, 38);
    entry(50, 138);
    ico.push_back(40);  // the first image's bitmap header
    std::map<int64_t, TByteDynArray> at = {{At(0), kPngHead}, {At(0, 33), TByteDynArray(275, 7)}, {At(2), ico}};
    const int32_t d = Drive(6, at, 0);
    const std::vector<Carved> files = Carve(d);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "File 00001.png");
    EXPECT_EQ(files[0].sector, 0) << "a header at sector 0 is carved";
    EXPECT_EQ(files[0].size, 308);
    EXPECT_EQ(files[1].name, "File 00001.ico");
    EXPECT_EQ(files[1].size, 188);

    // A directory whose first image does not follow it is no icon.
    ico[6 + 12] = 40;
    Files.ClearAll();
    Drives.Clear();
    at[At(2)] = ico;
    EXPECT_EQ(Carve(Drive(6, at, 0)).size(), 1u);
    int64_t end = -1;
    EXPECT_FALSE(GetIcoFileSize(TByteDynArray(11, 0), end, 0));
}

// Headers of formats whose files tell their own length, at random sectors
// of random data: none of them is a file, however much room follows; real
// files among them are carved at their true size.
TEST_F(CarverTest, FalseStartsInNoiseAreNoFiles)
{
    std::mt19937 random(78);
    const int64_t sectors = 6000;  // 3 MB: past any bzip2 block's bytes
    std::vector<uint8_t> image(size_t(sectors * kSector));
    for (uint8_t& b : image) b = uint8_t(random());
    for (int64_t s = 0; s < sectors; ++s) image[size_t(At(s))] = 0x02;  // no header starts with it
    // An icon or cursor directory of one entry whose image is noise.
    auto directory = [](int type, uint32_t size) {
        TByteDynArray b = Bytes({0, 0, type, 0, 1, 0, 32, 32, 0, 0, 1, 0, 32, 0});
        for (uint32_t v : {size, 22u})
            for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
        return b;
    };
    // Two real files among the false starts; each start keeps a few sectors
    // off the others (a tag's length of them).
    std::set<int64_t> used;
    const auto place = [&](const TByteDynArray& bytes) {
        const int64_t span = (int64_t(bytes.size()) + kSector - 1) / kSector;
        int64_t s = 0;
        bool free = false;
        while (!free) {
            s = 16 + int64_t(random() % uint32_t(sectors - 64));
            free = true;
            for (int64_t k = s - 8; k <= s + span + 8; ++k) free = free && !used.count(k);
        }
        for (int64_t k = s; k <= s + span; ++k) used.insert(k);
        std::copy(bytes.begin(), bytes.end(), image.begin() + At(s));
        return s;
    };
    TByteDynArray icon = directory(1, 200);
    for (int b : {40, 0, 0, 0}) icon.push_back(uint8_t(b));
    const int64_t mp3 = place(Mp3Stream(40)), ico = place(icon);
    const TByteDynArray starts[] = {
        kMp3Frame,
        Bytes({'I', 'D', '3', 3, 0, 0, 0, 0, 0x10, 0}),  // a tag of 2 KiB, then no frame
        directory(1, 4000),
        directory(2, 4000),
        Text("BZh91AY&SY"),
        Bytes({'R', 'a', 'r', '!', 0x1A, 0x07, 0x00}),
        Bytes({'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00}),
        kPng,
        Bytes({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3}),
    };
    for (int round = 0; round < 3; ++round)
        for (const TByteDynArray& start : starts) place(start);
    path_ = MakeTempDir("carver") + "/noise.raw";
    ASSERT_TRUE(WriteWholeFile(path_, image));
    TDriveInfo drive = ImageFileRecord(path_, sectors * kSector, int32_t(kSector), dtPhysical);
    drive.DriveTypes.Include(dtMounted);
    const int32_t d = Drives.Add(drive, false);
    std::vector<std::tuple<std::string, int64_t, int64_t>> got;
    for (const Carved& f : Carve(d)) got.emplace_back(f.name, f.sector, f.size);
    const std::vector<std::tuple<std::string, int64_t, int64_t>> want = {
        {"File 00001.mp3", mp3, 10 + 40 * kMp3FrameLength}, {"File 00001.ico", ico, 222}};
    EXPECT_EQ(std::set(got.begin(), got.end()), std::set(want.begin(), want.end()));
}

TEST_F(CarverTest, FilterNumberingAndTheSizeCap)
{
    const int32_t d = Drive(30, {{At(1), kJpeg}, {At(4), kGif}, {At(6), kJpeg}, {At(8), kGif}});
    AllFS.OnCanFileBeAdded = [](const std::string& ext) { return ext != ".gif"; };
    std::vector<std::string> names;
    for (const Carved& f : Carve(d)) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"File 00001.jpg", "File 00002.jpg"}));

    // A file open over 3 GiB keeps 2 GiB; only the drive's size is read here.
    AllFS.OnCanFileBeAdded = nullptr;
    Files.ClearAll();
    const int64_t sectors = 3 * 2097152LL;
    TDriveInfo big = ImageFileRecord(path_, sectors * kSector, int32_t(kSector), dtPhysical);
    const int32_t b = Drives.Add(big, false);
    ASSERT_TRUE(AllFS.DoBeforeDeepAnalyse(b));
    TByteDynArray sector(kSector, 0);
    std::copy(kJpeg.begin(), kJpeg.end(), sector.begin());
    AllFS.DeepAnalyseSystem(sector, 0, 5);
    AllFS.DoAfterDeepAnalyse(b, sectors - 1);
    const std::vector<Carved> files = List(b);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size, MAX_CARVED_SIZE);
    // Closing again with nothing open adds nothing.
    AllFS.DoAfterDeepAnalyse(b, sectors - 1);
    EXPECT_EQ(List(b).size(), 1u);
    // The 100,000th file of a type keeps all six digits.
    AllFS.DeepAnalyseInfo.FileTypes[29] = 99999;
    AllFS.DeepAnalyseSystem(sector, 0, 7);
    AllFS.DoAfterDeepAnalyse(b, 8);
    EXPECT_EQ(List(b).back().name, "File 100000.jpg");
}

TEST_F(CarverTest, FileDataComesInWindowsAndFailedOnesAreZeros)
{
    std::vector<uint8_t> image(size_t(300 * kSector));
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + i / 512);
    path_ = MakeTempDir("carverdata") + "/image.raw";
    ASSERT_TRUE(WriteWholeFile(path_, image));
    // Sector 140 of the image cannot be read (file sector 130, in the second window of the file).
    SetBlockSourceOpener([this](const std::string& p) -> std::unique_ptr<IBlockSource> {
        auto inner = OpenFileBlockSource(p);
        if (!inner || p != path_) return inner;
        return std::make_unique<TBadSectorSource>(std::move(inner), std::set<int64_t>{140}, kSector);
    });
    const int32_t d = Drives.Add(ImageFileRecord(path_, 300 * kSector, int32_t(kSector), dtPhysical), false);
    struct Case {
        int64_t sectors;  // of the file, which starts at sector 10
        int64_t start, size;
    };
    // One buffer for every read, as the file writer keeps it: what an earlier
    // read left in it, longer or shorter, never shows through.
    TByteDynArray got(size_t(300 * kSector), 0xEE);
    for (const Case& c : {Case{129, 0, 129 * kSector}, Case{127, 0, 127 * kSector}, Case{250, 100, 200 * kSector},
                          Case{250, 130 * kSector, 1000}, Case{3, 0, 10 * kSector}, Case{250, 0, 250 * kSector}}) {
        TFile file;
        file.FileInfo.aDriveNumber = d;
        file.FileInfo.aDeepAnalyse = true;
        file.FileInfo.FirstCluster = 10;
        file.FileInfo.aSize = c.sectors * kSector - 5;
        TReadReport report;
        ReadFileData(got, file, ADS_UNNAMED, c.start, c.size, &report);
        const int64_t want = std::min(c.size, c.sectors * kSector - c.start);
        ASSERT_EQ(int64_t(got.size()), want) << c.sectors << " " << c.start;
        int64_t zeros = 0;
        for (int64_t i = 0; i < want; ++i) {
            const int64_t onDrive = 10 * kSector + c.start + i;
            const bool failed = onDrive >= At(140) && onDrive < At(141);
            // A failed window is bytes of zeros, and the bytes behind it stay in place.
            ASSERT_EQ(got[size_t(i)], failed ? 0 : image[size_t(onDrive)]) << c.sectors << " at " << i;
            zeros += failed;
        }
        EXPECT_EQ(report.Damaged(), zeros > 0) << c.sectors;
        EXPECT_EQ(GetFileSizeOnDisk(file), c.sectors * kSector);
    }
}

// The fixtures of real files placed on raw images: each file carved whole,
// under its own type. The office images' documents are LibreOffice's, whose
// packages begin like any ZIP archive, as do the EPUB, JAR and APK packages.
TEST_F(CarverTest, FixtureFilesAreCarvedWhole)
{
    for (const char* fixture : {"carver", "office-carve", "package-carve"}) {
        SCOPED_TRACE(fixture);
        const std::string image = FixturePath(std::string(fixture) + ".img");
        ASSERT_FALSE(image.empty());
        std::vector<std::vector<std::string>> rows =
            engine_test::ReadManifestFields(std::string(fixture) + ".manifest.tsv");
        const int64_t bytes = int64_t(ReadWholeFile(image).size());
        TDriveInfo record = ImageFileRecord(image, bytes, int32_t(kSector), dtPhysical);
        record.DriveTypes.Include(dtMounted);
        const int32_t d = Drives.Add(record, false);
        const std::vector<Carved> carved = Carve(d);
        std::map<int64_t, Carved> bySector;
        for (const Carved& f : carved) bySector[f.sector] = f;
        EXPECT_EQ(carved.size(), rows.size());
        for (const auto& row : rows) {
            const int64_t sector = std::stoll(row[0]);
            const std::string& type = row[2];
            const int64_t size = std::stoll(row[3]);
            const std::string& ending = row[5];
            ASSERT_TRUE(bySector.count(sector)) << row[1];
            const Carved& f = bySector[sector];
            EXPECT_EQ(f.name.substr(f.name.size() - type.size()), type) << row[1] << " carved as " << f.name;
            const int64_t sectorsSize = (size + kSector - 1) / kSector * kSector;
            const int64_t wantSize = ending == "exact" ? size : ending == "sectors" ? sectorsSize : f.size;
            EXPECT_EQ(f.size, wantSize) << row[1] << " " << ending;
            EXPECT_GE(f.size, size) << row[1];
            // Read back through the file data entry: the original bytes, then the zero slack.
            int64_t n = -1;
            for (int64_t k = 0; k < Files.Count(); ++k)
                if (!Files.IsFolder(k) && Files.FirstCluster(k) == sector && Files.DriveNumber(k) == d) n = k;
            // Only the fragmented picture's end is a guess; the others end where their format says.
            EXPECT_EQ(Files.Get(n).FileInfo.blnFragmented, ending != "exact") << row[1];
            TByteDynArray data;
            ReadFileData(data, Files.Get(n), ADS_UNNAMED, 0, f.size);
            ASSERT_EQ(int64_t(data.size()), f.size) << row[1];
            EXPECT_EQ(Sha256Hex(std::span(data).first(size_t(size))), row[4]) << row[1];
            const auto slackEnd = data.begin() + std::min(f.size, sectorsSize);
            EXPECT_TRUE(std::all_of(data.begin() + size, slackEnd, [](uint8_t b) { return b == 0; })) << row[1];
        }
        Files.ClearAll();
        Drives.Clear();
    }
}

// Ends worked out ahead on other threads give the list the scan gives when
// it feeds every end itself: on the fixture of real files whole, with
// unreadable sectors inside its gzip, bzip2, JPEG and MP3 files, and again
// after a run stopped at its first window.
TEST_F(CarverTest, EndsFoundAheadGiveTheSequentialList)
{
    const std::string image = FixturePath("carver.img");
    ASSERT_FALSE(image.empty());
    std::set<int64_t> inside;
    for (const auto& row : engine_test::ReadManifestFields("carver.manifest.tsv"))
        if ((row[2] == ".gz" || row[2] == ".bz" || row[2] == ".jpg" || row[2] == ".mp3") && std::stoll(row[3]) > 2 * kSector)
            inside.insert(std::stoll(row[0]) + 1);
    ASSERT_GE(inside.size(), 4u);
    const int64_t bytes = int64_t(ReadWholeFile(image).size());
    for (const std::set<int64_t>& bad : {std::set<int64_t>{}, inside}) {
        SetBlockSourceOpener([&image, bad](const std::string& p) -> std::unique_ptr<IBlockSource> {
            auto inner = OpenFileBlockSource(p);
            if (!inner || p != image || bad.empty()) return inner;
            return std::make_unique<TBadSectorSource>(std::move(inner), bad, kSector);
        });
        TDriveInfo record = ImageFileRecord(image, bytes, int32_t(kSector), dtPhysical);
        record.DriveTypes.Include(dtMounted);
        const int32_t d = Drives.Add(record, false);

        const std::vector<Carved> ahead = Carve(d);
        const TAnalyseDriverLinks links = AnalyseDriverLinks;
        AnalyseDriverLinks.DeepAnalyseAhead = nullptr;
        const std::vector<Carved> sequential = Carve(d);
        AnalyseDriverLinks = links;
        EXPECT_GE(sequential.size(), 20u) << bad.size();
        EXPECT_EQ(ahead, sequential) << bad.size();

        OnAnalyseProgress = [](double) { IsAnalysing = false; };
        Carve(d);
        OnAnalyseProgress = nullptr;
        EXPECT_NE(Drives.List[d].DeepAnalysed, aiFull);
        IsAnalysing = true;
        EXPECT_EQ(Carve(d), sequential) << bad.size();
    }
}

}  // namespace
