// Recovery into a ZIP archive, checked with readers that share nothing with
// the writer (Python's zipfile, Info-ZIP's unzip, 7-Zip): an NTFS fixture
// comes back byte-exact with its times at every compression; volumes joined
// with cat are the archive and none exceeds its size; passwords; names from
// damaged media never unpack outside the target; collisions; Zip64 for many
// entries; a stop, a full target and a write error leave nothing behind.
#include "engine/recovery/e_uZipRecovery.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "engine/recovery/e_uFileWriter.h"
#include "engine/recovery/e_uRecoveryMasterLink.h"
#include "tests/engine/SyntheticLink.h"
#include "tests/engine/ntfs/ntfs_data_support.h"
#include "tests/support/Sha256.h"

using namespace ntfs_data_test;
namespace fs = std::filesystem;

namespace {

// Python's side of the checks: zip_entries.py is looked up here, in a folder next to the fixtures.
// The path goes into the shell command unquoted, so it must hold no blanks.
const std::string kSupport = std::string(TARNWICK_FIXTURE_DIR) + "/../support";

// Runs a command; its standard output, and its exit status in status.
std::string Shell(const std::string& command, int& status)
{
    std::string out;
    // The tool's error text is merged into the returned output, so that a failed expectation can
    // print the tool's own message after <<.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buffer[4096];
    // Reads to the end of the pipe before pclose waits for the child; a tool with more output than
    // the pipe holds would otherwise block on writing. Output is appended by length, so zero bytes
    // survive.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int raw = ::pclose(p);
    // The raw value is a wait status, not an exit code. A command that did not end by exiting
    // gives -1, the same as a pipe that could not be opened, so callers need to compare with 0
    // only.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

bool Have(const std::string& tool)
{
    int status = 0;
    // The shell's own lookup decides: exit status 0 means the name resolves to something it can
    // run. The output is dropped.
    Shell("command -v " + tool, status);
    return status == 0;
}

std::string Quote(const std::string& text)
{
    // Single quotes switch off every shell expansion, and a single quote inside has to be closed,
    // escaped and reopened: it's becomes 'it'\''s'. Blanks at the edges of a password survive this
    // way.
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The order of the fields matters: ReadArchive fills a row by position from columns two to six of
// the script's output. A changed order here would compile or fail far from its cause. Times are
// unix seconds, as UnixSeconds gives them.
struct ZipRow {
    std::string kind;
    int64_t size = 0;
    std::string sha256;
    int64_t mtime = -1;
    bool encrypted = false;
};

// The archive as Python's zipfile reads it, by entry name.
std::map<std::string, ZipRow> ReadArchive(const std::string& archive, const std::string& password = "")
{
    // An empty password passes no second argument at all, rather than an empty one, so the script
    // can tell the two apart.
    int status = 0;
    const std::string out = Shell("/usr/bin/python3 " + kSupport + "/zip_entries.py " + Quote(archive) +
                                    (password.empty() ? "" : " " + Quote(password)),
                                status);
    EXPECT_EQ(status, 0) << out;
    // Keyed by name, so two entries with one name would collapse into the later row; the tests
    // that compare the map's size with an expected count rely on that to notice duplicates.
    std::map<std::string, ZipRow> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        // A line that does not split into name, kind, size, hash, time and flag is passed over,
        // which also drops stray messages merged in from the error stream. A missing entry
        // therefore shows up later as a name not found.
        if (f.size() != 6) continue;
        rows[f[0]] = {f[1], std::stoll(f[2]), f[3], std::stoll(f[4]), f[5] == "1"};
    }
    return rows;
}

// unzip -t, python -m zipfile -t and 7z t all pass.
void ExpectReadersAccept(const std::string& archive, const std::string& password = "", bool sevenZip = true)
{
    int status = 0;
    std::string out = Shell("unzip -tq " + (password.empty() ? "" : "-P " + Quote(password) + " ") + Quote(archive), status);
    EXPECT_EQ(status, 0) << out;
    // The command line of Python's zipfile has no way to take a password, so encrypted archives go
    // through unzip and 7z here, and through ReadArchive for Python.
    if (password.empty()) {
        out = Shell("/usr/bin/python3 -m zipfile -t " + Quote(archive), status);
        EXPECT_EQ(status, 0) << out;
    }
    // A machine without 7z still runs the test with the other readers. With no password, -p- hands
    // 7z a dummy one, so that it cannot stop to ask at a prompt.
    if (sevenZip && Have("7z")) {
        out = Shell("7z t -bd " + (password.empty() ? std::string("-p-") : "-p" + Quote(password)) + " " + Quote(archive),
                  status);
        EXPECT_EQ(status, 0) << out;
    }
}

// FILETIME (100 ns since 1601) as unix seconds.
int64_t UnixSeconds(int64_t filetime) { return filetime / 10000000 - 11644473600LL; }

TSelectedFiles RootSelection(int32_t drive)
{
    TSelectedFiles selection;
    // Takes what lies directly under the root, folders included, and leaves out the node that
    // holds the NTFS system data. Each entry carries its deleted flag along, so deleted files are
    // part of the selection too.
    for (int64_t n : GetParentClusters(drive, CLUSTER_ROOT_DIR))
        if (Files.FirstCluster(n) != CLUSTER_NTFS_SYSTEM_DATA) selection.push_back({int32_t(n), Files.IsDeleted(n)});
    return selection;
}

// Each test gets its own temporary folder and a raised IsRecovering. That flag is global and is
// how a run is stopped: a test that clears it must raise it again before the next run.
class ZipRecovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        out_ = MakeTempDir("zip-recovery");
        IsRecovering = true;
    }
    void TearDown() override
    {
        IsRecovering = false;
        NTFS.ClearMemory();
        std::error_code ec;
        // The error_code form does not throw, so a folder that cannot be removed, such as one
        // still in use as a mount point, does not end the test program during clean-up.
        fs::remove_all(out_, ec);
    }
    ntfs_test::EngineState state_;
    std::string out_;
};

TEST_F(ZipRecovery, AnNtfsFixtureComesBackByteExactWithItsTimesAtEveryCompression)
{
    // The catalog is global, so entries left by an earlier test must go before the image is
    // analysed; the root selection is read from it.
    Files.ClearAll();
    Drives.Clear();
    const int32_t drive = AnalyseImage(FixturePath("ntfs-basic.img"));
    ASSERT_GE(drive, 0);
    const auto rows = ReadManifest("ntfs-basic.manifest.tsv");
    for (TZipCompression method : {zcStore, zcFast, zcNormal, zcBest}) {
        SCOPED_TRACE(int(method));
        TZipRecoveryOptions options;
        // The folder m0, m1 and so on is not made here: the run has to create the archive's folder
        // itself.
        options.Archive.FileName = out_ + "/m" + std::to_string(int(method)) + "/files.zip";
        options.Archive.Compression = method;
        const TZipRecoveryResult r = RecoverToZip(RecoveryMasterLink, RootSelection(drive), {}, options);
        ASSERT_TRUE(r.Succeeded()) << r.Error;
        // Without a volume size the archive keeps the plain name and is its own only volume; no
        // number is appended.
        ASSERT_EQ(r.Volumes, std::vector<std::string>{options.Archive.FileName});
        ExpectReadersAccept(options.Archive.FileName);
        const auto archive = ReadArchive(options.Archive.FileName);
        int64_t files = 0;
        for (const ManifestRow& row : rows) {
            // Streams have no entry to look up by this path, and deleted files are not demanded,
            // since the manifest's path need not be where they come back.
            if (row.kind == "stream" || row.deleted) continue;
            SCOPED_TRACE(row.path);
            // A ZIP marks a folder by a trailing slash on its name, so the manifest's path needs
            // one added before the lookup.
            const auto it = archive.find(row.kind == "dir" ? row.path + "/" : row.path);
            ASSERT_NE(it, archive.end());
            if (row.kind == "dir") continue;
            ++files;
            EXPECT_EQ(it->second.sha256, row.sha256);
            EXPECT_EQ(it->second.size, row.size);
            // Whole seconds in the archive; the catalog's time may round either way.
            EXPECT_NEAR(double(it->second.mtime), double(UnixSeconds(row.modified)), 1.0);
        }
        // Folder entries are not counted in Files. The next check is only a lower bound because
        // recovered deleted files add to the count but not to the manifest's tally.
        EXPECT_EQ(r.Files, int64_t(std::count_if(archive.begin(), archive.end(),
                                                 [](const auto& e) { return e.second.kind == "file"; })));
        EXPECT_GE(r.Files, files);
        if (method == zcStore) {
            EXPECT_GE(r.ArchiveBytes, r.Bytes) << "stored: every byte is in the archive";
        }
    }
}

TEST_F(ZipRecovery, VolumesJoinedWithCatAreTheArchiveAndNoneExceedsItsSizeAlsoWithAPassword)
{
    synthetic::Catalog c;
    std::string big;
    // 7919 % 26 is 15, so the letters run a, p, e, t and repeat after 26 bytes. A volume of 65536
    // bytes is 16 past a multiple of 26, so data shifted by one whole volume would change the
    // hash.
    for (int64_t i = 0; i < 300000; ++i) big += char('a' + (i * 7919 % 26));
    const int64_t docs = c.Folder("Docs");
    c.File("big.bin", big, docs);
    c.File("small.txt", "small", docs);
    c.File("top.txt", std::string(70000, 'x'));
    const TRecoveryMasterLink link = c.Link();
    // The same split is made plain and encrypted. The password's length goes into the name, giving
    // split0.zip and split13.zip, so the second run does not meet the first one's volumes.
    for (const std::string& password : {std::string(), std::string(" edge blanks ")}) {
        SCOPED_TRACE(password);
        const std::string name = out_ + "/split" + std::to_string(password.size()) + ".zip";
        TZipRecoveryOptions options;
        options.Archive.FileName = name;
        options.Archive.Compression = zcStore;
        options.Archive.VolumeSize = 65536;
        options.Archive.Password = password;
        const TZipRecoveryResult r = RecoverToZip(link, c.Top(), synthetic::AllFiles(), options);
        ASSERT_TRUE(r.Succeeded()) << r.Error;
        // Stored data alone is 300000 + 5 + 70000 = 370005 bytes, more than the 327680 that five
        // volumes of 65536 can hold.
        ASSERT_GE(r.Volumes.size(), 5u);
        EXPECT_FALSE(fs::exists(name)) << "a split archive has only numbered volumes";
        std::string joined = "cat";
        // Volumes must be listed in the order of their numbers, starting at 1, because joining
        // them in this order has to give back the archive.
        for (size_t i = 0; i < r.Volumes.size(); ++i) {
            EXPECT_EQ(r.Volumes[i], ZipVolumeName(name, int(i) + 1));
            EXPECT_LE(int64_t(fs::file_size(r.Volumes[i])), 65536);
            joined += " " + Quote(r.Volumes[i]);
        }
        int status = 0;
        Shell(joined + " > " + Quote(name + ".joined"), status);
        ASSERT_EQ(status, 0);
        ExpectReadersAccept(name + ".joined", password);
        const auto archive = ReadArchive(name + ".joined", password);
        ASSERT_EQ(archive.count("Docs/big.bin"), 1u);
        EXPECT_EQ(archive.at("Docs/big.bin").sha256,
                  Sha256Hex(std::span(reinterpret_cast<const uint8_t*>(big.data()), big.size())));
        EXPECT_EQ(archive.at("Docs/big.bin").encrypted, !password.empty());
        EXPECT_EQ(archive.at("Docs/small.txt").size, 5);
        EXPECT_EQ(archive.at("top.txt").size, 70000);
        if (!password.empty()) {
            // The blanks are part of the password: without them it fails.
            Shell("unzip -tq -P " + Quote("edge blanks") + " " + Quote(name + ".joined"), status);
            EXPECT_NE(status, 0);
        }
    }
}

TEST_F(ZipRecovery, AnArchiveWithALimitButNoVolumesIsSplitOnlyWhenItsRealSizeOutgrowsTheLimit)
{
    // The FAT32 rule on a small scale: the limit counts headers too.
    for (const int64_t data : {int64_t(1000), int64_t(1 << 17)}) {
        SCOPED_TRACE(data);
        const std::string name = out_ + "/limit" + std::to_string(data) + ".zip";
        TZipArchive zip;
        // The third value, the volume size, is 0, so no split is asked for; the fourth is the size
        // past which the archive must be split after all.
        ASSERT_TRUE(zip.Open({name, zcStore, 0, 65536, ""}));
        const std::string bytes(size_t(data), 'q');
        ASSERT_TRUE(zip.BeginFile("q.bin", data, 0, 0));
        ASSERT_TRUE(zip.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(zip.EndFile());
        ASSERT_TRUE(zip.Close());
        // 1000 bytes and their headers stay below 65536, so the file keeps its plain name and
        // readers can open it as it is.
        if (data < 65536) {
            EXPECT_EQ(zip.Files(), std::vector<std::string>{name});
            ExpectReadersAccept(name);
            continue;
        }
        // The data is 131072 bytes, exactly two volumes of 65536. The headers push the archive
        // into a third one, which shows that they count towards the limit.
        ASSERT_EQ(zip.Files().size(), 3u);
        // What was begun under the plain name must end up as volume 1; a leftover under the plain
        // name would look like a complete archive. The free name is then used for the joined file
        // below.
        EXPECT_FALSE(fs::exists(name));
        EXPECT_EQ(zip.Files()[0], ZipVolumeName(name, 1));
        int64_t total = 0;
        std::string joined = "cat";
        for (const std::string& f : zip.Files()) {
            EXPECT_LE(int64_t(fs::file_size(f)), 65536);
            total += int64_t(fs::file_size(f));
            joined += " " + Quote(f);
        }
        // BytesWritten counts across the volumes, not just within the last one.
        EXPECT_EQ(total, zip.BytesWritten());
        int status = 0;
        Shell(joined + " > " + Quote(name), status);
        ExpectReadersAccept(name);
    }
}

// Names the writer is handed straight: one that is not UTF-8 is stored
// repaired (libarchive's writer crashed on it), and an empty one is refused
// before it can leave a central-directory record without data.
TEST_F(ZipRecovery, TheWriterRepairsNamesThatAreNotUtf8AndRefusesEmptyOnes)
{
    const std::string name = out_ + "/names.zip";
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open({name, zcNormal, 0, 0, ""}));
        // EB opens a three-byte sequence but is followed by R, and 90 is a continuation byte with
        // nothing before it. Each is replaced by U+FFFD, the bytes EF BF BD, while the R between
        // them is kept.
        ASSERT_TRUE(zip.BeginFile("bad \xEBR\x90 name.txt", 3, 0, 0));
        ASSERT_TRUE(zip.Write(reinterpret_cast<const uint8_t*>("abc"), 3));
        ASSERT_TRUE(zip.EndFile());
        // Not a folder "k" for readers that take a backslash for a separator.
        ASSERT_TRUE(zip.BeginFile("k\\", 2, 0, 0));
        ASSERT_TRUE(zip.Write(reinterpret_cast<const uint8_t*>("kk"), 2));
        ASSERT_TRUE(zip.EndFile());
        // Refused names must not spoil the archive: Close still succeeds afterwards and the
        // readers find just the two good entries.
        EXPECT_FALSE(zip.BeginFile("", 0, 0, 0));
        // The explicit length keeps the zero byte inside the string; built from the bare literal,
        // the name would be a plain "a" and be accepted.
        EXPECT_FALSE(zip.BeginFile(std::string("a\0b", 3), 0, 0, 0));
        EXPECT_FALSE(zip.AddDirectory("", 0));
        ASSERT_TRUE(zip.Close());
    }
    ExpectReadersAccept(name);
    const auto rows = ReadArchive(name);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.at("bad \xEF\xBF\xBDR\xEF\xBF\xBD name.txt").size, 3);
    EXPECT_EQ(rows.at("k_").size, 2);
}

TEST_F(ZipRecovery, NamesFromDamagedMediaNeverUnpackOutsideTheTargetAndCollisionsFoldCase)
{
    synthetic::Catalog c;
    // A folder called .. with children called .., a/b and /etc covers the ways a name can climb
    // out: as a parent step, through a separator inside a name, and as an absolute path.
    const int64_t up = c.Folder("..");
    c.File("..", "dots", up);
    c.File("a/b", "slash", up);
    c.File("/etc", "root", up);
    c.File("A.TXT", "upper");
    c.File("a.txt", "lower");
    c.File("STRASSE", "ss");
    c.File("straße", "sz");
    c.File("Ä", "upper umlaut");
    c.File("ä", "lower umlaut");
    // A folder that holds itself through its key: the walk ends.
    const int64_t loop = c.Folder("loop");
    c.Folder("again", loop, loop);
    c.File("inside", "x", loop);
    const TRecoveryMasterLink link = c.Link();
    TZipRecoveryOptions options;
    options.Archive.FileName = out_ + "/names.zip";
    const TZipRecoveryResult r = RecoverToZip(link, c.Top(), synthetic::AllFiles(), options);
    ASSERT_TRUE(r.Succeeded()) << r.Error;
    ExpectReadersAccept(options.Archive.FileName);
    const auto archive = ReadArchive(options.Archive.FileName);
    std::set<std::string> names;
    for (const auto& [name, row] : archive) {
        names.insert(name);
        std::string part;
        // Checked part by part, since .. may stand within a longer name, as in _.., without being
        // a step upwards.
        std::istringstream parts(name);
        while (std::getline(parts, part, '/')) EXPECT_NE(part, "..") << name;
        EXPECT_NE(name.front(), '/') << name;
    }
    // Both the folder and the file in it gain a leading underscore, and a slash inside a name
    // turns into one, so _../_.. has exactly two parts.
    EXPECT_TRUE(names.count("_../_.."));
    EXPECT_TRUE(names.count("_../a_b"));
    EXPECT_TRUE(names.count("_../_etc"));
    // Case folded: A.TXT/a.txt and STRASSE/straße and Ä/ä are one name each.
    EXPECT_TRUE(names.count("A.TXT"));
    // The first of two colliding names keeps its spelling; the later one gets a number before its
    // extension, so a.txt becomes a (2).txt. A name without an extension gets it at the end.
    EXPECT_TRUE(names.count("a (2).txt"));
    EXPECT_TRUE(names.count("STRASSE"));
    EXPECT_TRUE(names.count("straße (2)"));
    EXPECT_TRUE(names.count("ä (2)") || names.count("Ä (2)"));
    EXPECT_TRUE(names.count("loop/inside"));
    // Unpacked by unzip into a fresh folder: nothing lands beside it.
    const std::string target = out_ + "/unpacked/inner";
    fs::create_directories(target);
    int status = 0;
    // unzip exits with 1 for a mere warning, so a status of 0 also means that it had no complaint
    // about the names.
    Shell("cd " + Quote(target) + " && unzip -q " + Quote(options.Archive.FileName), status);
    EXPECT_EQ(status, 0);
    // The parent folder may hold only "inner"; an entry that climbed one level would be counted
    // here as a second item.
    EXPECT_EQ(std::distance(fs::directory_iterator(out_ + "/unpacked"), fs::directory_iterator()), 1);
}

TEST_F(ZipRecovery, ManyEntriesGetZip64AndAShortReadIsReportedIncomplete)
{
    synthetic::Catalog c;
    const int64_t many = c.Folder("many");
    // The plain end record counts entries in 16 bits, up to 65535, so 66000 need the Zip64 one.
    // Only every thousandth file has data, 66 in all, which keeps the run short and also covers
    // empty files.
    for (int i = 0; i < 66000; ++i) c.File("f" + std::to_string(i), i % 1000 == 0 ? "data" : "", many);
    // The catalog claims 5000 bytes but just 1000 can be read, which makes this the one short
    // file.
    c.File("cut.bin", std::string(1000, 'c'), -1, 5000);
    const TRecoveryMasterLink link = c.Link();
    TZipRecoveryOptions options;
    options.Archive.FileName = out_ + "/many.zip";
    options.Archive.Compression = zcFast;
    const TZipRecoveryResult r = RecoverToZip(link, c.Top(), synthetic::AllFiles(), options);
    // A short read is not an error of the run: Error stays empty and the archive is kept, but
    // Succeeded is false and the file is listed in Incomplete instead of being counted in Files.
    EXPECT_TRUE(r.Error.empty()) << r.Error;
    EXPECT_FALSE(r.Succeeded()) << "a file cut short is not a success";
    ASSERT_EQ(r.Incomplete.size(), 1u);
    EXPECT_EQ(r.Incomplete[0].Path, "cut.bin");
    EXPECT_EQ(r.Files, 66000);
    ExpectReadersAccept(options.Archive.FileName, "", false);
    const auto archive = ReadArchive(options.Archive.FileName);
    // The 66000 files, cut.bin and the entry for the folder itself.
    EXPECT_EQ(archive.size(), 66002u);
    EXPECT_EQ(archive.at("cut.bin").size, 1000) << "the entry holds what could be read";
}

TEST_F(ZipRecovery, AFileAbove4GiBGetsZip64)
{
    // Zeros made on the fly: 4 GiB and 1 MiB deflate to a few MiB.
    synthetic::Catalog c;
    // The size is 4296015872 bytes, beyond the 4294967295 that a 32-bit size field can hold. The
    // contents are left empty because the link below makes them up.
    const int64_t big = c.File("big.bin", "", -1, (int64_t(1) << 32) + (1 << 20));
    c.File("after.txt", "after");
    TRecoveryMasterLink link = c.Link();
    // A copy of the original reader, taken before it is replaced; calling the link's own member
    // from the new one would recurse without end. The captured variables must outlive the run.
    const auto plain = link.OnGetFileData;
    link.OnGetFileData = [&](int64_t n, int64_t start, int64_t size) {
        if (n != big) return plain(n, start, size);
        // Hands out no more than is left after start, so the last piece ends exactly at the file's
        // size and the run sees neither a short read nor extra bytes.
        return TByteDynArray(size_t(std::min<int64_t>(size, c.entries[size_t(big)].size - start)), 0);
    };
    TZipRecoveryOptions options;
    options.Archive.FileName = out_ + "/big.zip";
    options.Archive.Compression = zcFast;
    const TZipRecoveryResult r = RecoverToZip(link, c.Top(), synthetic::AllFiles(), options);
    ASSERT_TRUE(r.Succeeded()) << r.Error;
    EXPECT_LT(r.ArchiveBytes, int64_t(64) << 20);
    const auto archive = ReadArchive(options.Archive.FileName);
    ASSERT_EQ(archive.count("big.bin"), 1u);
    EXPECT_EQ(archive.at("big.bin").size, (int64_t(1) << 32) + (1 << 20));
    // An entry that follows the large one must still be found and read correctly.
    EXPECT_EQ(archive.at("after.txt").size, 5);
}

TEST_F(ZipRecovery, AStopAFullTargetAndAnUnusableFolderLeaveNoArchiveBehind)
{
    synthetic::Catalog c;
    // Eight files of 400000 bytes make 3.2 MB stored. With volumes of 300000 a single file already
    // spans two, so a stop has more than one file to clear away.
    for (int i = 0; i < 8; ++i) c.File("file" + std::to_string(i), std::string(400000, char('a' + i)));
    const TRecoveryMasterLink link = c.Link();

    // Stop after the first pieces.
    int pieces = 0;
    TZipRecoveryLinks links;
    links.ProcessMessages = [&] {
        // The callback runs during the work, and the flag it clears is what the run looks at. The
        // count lets the work get under way before the stop.
        if (++pieces == 40) IsRecovering = false;
    };
    TZipRecoveryOptions options;
    options.Archive.FileName = out_ + "/stopped.zip";
    options.Archive.Compression = zcStore;
    options.Archive.VolumeSize = 300000;
    TZipRecoveryResult r = RecoverToZip(link, c.Top(), synthetic::AllFiles(), options, links);
    EXPECT_TRUE(r.Stopped);
    EXPECT_FALSE(r.Succeeded());
    // The folder is created empty for this test, so anything found here was left by the run.
    EXPECT_TRUE(fs::is_empty(out_)) << "every volume written is removed";
    // Nothing is in an archive that exists: no file or byte counted, every file named.
    EXPECT_EQ(r.Files, 0);
    EXPECT_EQ(r.Bytes, 0);
    EXPECT_TRUE(r.Volumes.empty());
    ASSERT_EQ(r.NotArchived.size(), 8u);
    EXPECT_EQ(r.NotArchived[0].Path, "file0");
    EXPECT_NE(r.NotArchived[7].Reason.find("stopped"), std::string::npos) << r.NotArchived[7].Reason;

    // Stop during the counting pass: no archive is started.
    IsRecovering = true;
    pieces = 0;
    // Clears the flag at the very first call, which comes while files are still being counted.
    links.ProcessMessages = [&] { IsRecovering = false; };
    r = RecoverToZip(link, c.Top(), synthetic::AllFiles(), options, links);
    EXPECT_TRUE(r.Stopped);
    EXPECT_TRUE(fs::is_empty(out_));

    // A target too small for the archive.
    IsRecovering = true;
    const std::string small = out_ + "/small";
    fs::create_directories(small);
    // Mounting needs privileges, so this part is passed over where they are lacking. The 3.2 MB of
    // stored data cannot fit into 1 MB, so the write has to fail partway.
    if (::mount("tarnwick-test", small.c_str(), "tmpfs", 0, "size=1m") == 0) {
        options.Archive.FileName = small + "/full.zip";
        options.Archive.VolumeSize = 0;
        r = RecoverToZip(link, c.Top(), synthetic::AllFiles(), options);
        EXPECT_FALSE(r.Succeeded());
        EXPECT_FALSE(r.Error.empty());
        EXPECT_TRUE(fs::is_empty(small)) << "the partial archive is removed";
        EXPECT_EQ(r.Files, 0);
        EXPECT_EQ(r.NotArchived.size(), 8u);
        ::umount2(small.c_str(), MNT_DETACH);
    }

    // A file in the way of the archive's folder.
    std::FILE* f = std::fopen((out_ + "/plain").c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    options.Archive.FileName = out_ + "/plain/a.zip";
    r = RecoverToZip(link, c.Top(), synthetic::AllFiles(), options);
    EXPECT_FALSE(r.Error.empty());
    EXPECT_FALSE(r.Succeeded());
}

TEST_F(ZipRecovery, OnAFat32TargetTheVolumesNeverExceed4095MiB)
{
    // A FAT32 file system on a loop device; skipped where that cannot be made.
    const std::string image = out_ + "/fat.img", mount = out_ + "/fat";
    fs::create_directories(mount);
    int status = 0;
    Shell("truncate -s 40M " + image + " && mkfs.vfat -F 32 " + image + " >/dev/null", status);
    if (status != 0 || std::system(("mount -o loop " + image + " " + mount + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no loop mount here";
    synthetic::Catalog c;
    c.File("a.txt", "on fat");
    const TRecoveryMasterLink link = c.Link();
    TZipRecoveryOptions options;
    options.Archive.FileName = mount + "/a.zip";
    // Asks for volumes of 5 GiB, more than a FAT32 file can hold. The run has to lower the size by
    // itself, and report the lowered one in VolumeSize.
    options.Archive.VolumeSize = int64_t(5) << 30;
    const TZipRecoveryResult r = RecoverToZip(link, c.Top(), synthetic::AllFiles(), options);
    EXPECT_TRUE(r.Succeeded()) << r.Error;
    EXPECT_EQ(r.VolumeSize, FAT32_VOLUME_LIMIT);
    // The archive is tiny, but since volumes were asked for, its only one is still numbered.
    EXPECT_EQ(r.Volumes, std::vector<std::string>{ZipVolumeName(options.Archive.FileName, 1)});
    ::umount2(mount.c_str(), MNT_DETACH);
}

// Replacing an archive removes that archive only: a single one is its own
// file, a split one runs from .001 to its first gap; numbered files past the
// gap, or beside a single archive, are the user's and stay.
// A file with a name a volume needs fails the run halfway: the run names
// every file and counts none, and the file keeps its contents. The names
// are found beforehand, within the volumes the archive can need.
TEST_F(ZipRecovery, AVolumeNameTakenByAnotherFileIsFoundBeforehandAndFailsARunThatMeetsIt)
{
    synthetic::Catalog c;
    for (int i = 0; i < 4; ++i) c.File("part" + std::to_string(i), std::string(30000, char('k' + i)));
    const TRecoveryMasterLink link = c.Link();
    TZipRecoveryOptions options;
    options.Archive.FileName = out_ + "/x.zip";
    options.Archive.Compression = zcStore;
    // 120000 bytes in volumes of 20000 need at least six, and more with headers, so the run
    // reaches the taken .004 after filling three.
    options.Archive.VolumeSize = 20000;
    const std::string kept = out_ + "/x.zip.004";
    std::FILE* f = std::fopen(kept.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("not a volume", f);
    std::fclose(f);

    const int64_t bound = ZipSizeBound(4, 120000);
    EXPECT_GE(bound, 120000 + 4 * 100) << "at least the data and the headers";
    // The arguments are the name, the volume size, the split limit and the largest size the
    // archive can reach. Only numbers that size could need are looked at.
    EXPECT_EQ(TakenZipVolumeNames(options.Archive.FileName, 20000, 0, bound), std::vector<std::string>{kept});
    EXPECT_TRUE(TakenZipVolumeNames(options.Archive.FileName, 0, 0, bound).empty()) << "no volumes";
    // 100000 bytes in volumes of 50000 reach .002 at most, so the file at .004 is not in the way
    // and must not be reported.
    EXPECT_TRUE(TakenZipVolumeNames(options.Archive.FileName, 50000, 0, 100000).empty()) << "two volumes at most";
    EXPECT_TRUE(TakenZipVolumeNames(options.Archive.FileName, 0, FAT32_VOLUME_LIMIT, bound).empty())
        << "an archive below the split limit stays one file";
    // No volumes are asked for, but a bound of at least 120400 exceeds the limit of 30000, so the
    // archive may split into five or more and would meet .004.
    EXPECT_EQ(TakenZipVolumeNames(options.Archive.FileName, 0, 30000, bound), std::vector<std::string>{kept});

    const TZipRecoveryResult r = RecoverToZip(link, c.Top(), synthetic::AllFiles(), options);
    EXPECT_FALSE(r.Succeeded());
    EXPECT_NE(r.Error.find("a new volume cannot be made"), std::string::npos) << r.Error;
    EXPECT_EQ(r.Files, 0);
    EXPECT_EQ(r.Bytes, 0);
    ASSERT_EQ(r.NotArchived.size(), 4u);
    for (const TRecoveryNote& n : r.NotArchived) EXPECT_NE(n.Reason.find(r.Error), std::string::npos) << n.Reason;
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(out_)) left.insert(e.path().filename().string());
    // Volumes .001 to .003, written before the collision, are gone again, while the file that was
    // in the way stays.
    EXPECT_EQ(left, std::set<std::string>{"x.zip.004"});
    int status = 0;
    EXPECT_EQ(Shell("cat " + Quote(kept), status), "not a volume");
}

TEST(ZipVolumes, OnlyTheReplacedArchiveIsRemoved)
{
    struct Case {
        const char* what;
        std::vector<std::string> before;  // suffixes of old.zip ("" is old.zip itself)
        std::set<std::string> left;
    } cases[] = {
        {"a single archive beside a kept numbered file", {"", ".004"}, {"old.zip.004", "other.zip.001"}},
        {"a split archive and a file past its gap", {".001", ".002", ".004", ".999"},
         {"old.zip.004", "old.zip.999", "other.zip.001"}},
        {"both forms", {"", ".001", ".003"}, {"old.zip.003", "other.zip.001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = MakeTempDir("zip-volumes");
        const std::string name = folder + "/old.zip";
        // A split archive of another name in the same folder is added to every case, to show that
        // the removal goes by the whole name.
        std::vector<std::string> made{folder + "/other.zip.001"};
        for (const std::string& suffix : c.before) made.push_back(name + suffix);
        for (const std::string& f : made) {
            std::FILE* file = std::fopen(f.c_str(), "w");
            ASSERT_TRUE(file);
            std::fclose(file);
        }
        // With .001, .002, .004 and .999 present, the first two go, .003 is missing and ends the
        // search, and the others stay. With the plain file, .001 and .003, the plain file and .001
        // go, and the missing .002 protects .003.
        EXPECT_TRUE(RemoveZipVolumes(name));
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
        EXPECT_EQ(left, c.left);
        fs::remove_all(folder);
    }
}

}  // namespace

namespace {

std::string Sha256OfText(const std::string& text)
{
    return Sha256Hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

// Two selected files of one name (case folded): the answers of the
// file-exists question decide which data the archive holds under which
// name; a file left out (skipped, or replaced by the later one) is counted.
TEST_F(ZipRecovery, CollisionsAnsweredReplaceReplaceAllSkipAndRename)
{
    synthetic::Catalog c;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) c.File(name, std::string("first ") + name);
    // Added after the lower-case names, so these are the ones that collide and trigger the
    // question, in the order A, B, C.
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) c.File(name, std::string("second ") + name);
    const TRecoveryMasterLink link = c.Link();
    struct Case {
        std::vector<TRenameResult> answers;  // one per question asked
        size_t questions;
        std::map<std::string, std::string> entries;  // name -> data
        int64_t skipped;
    } cases[] = {
        {{rrReplace, rrSkip, rrRename},
         3,
         {{"a.txt", "second A.TXT"}, {"b.txt", "first b.txt"}, {"c.txt", "first c.txt"}, {"typed.txt", "second C.TXT"}},
         2},
        {{rrReplaceAll}, 1, {{"a.txt", "second A.TXT"}, {"b.txt", "second B.TXT"}, {"c.txt", "second C.TXT"}}, 3},
        {{rrSkipAll}, 1, {{"a.txt", "first a.txt"}, {"b.txt", "first b.txt"}, {"c.txt", "first c.txt"}}, 3},
        {{rrRenameAll},
         1,
         {{"a.txt", "first a.txt"},
          {"b.txt", "first b.txt"},
          {"c.txt", "first c.txt"},
          {"A (2).TXT", "second A.TXT"},
          {"B (2).TXT", "second B.TXT"},
          {"C (2).TXT", "second C.TXT"}},
         0},
    };
    int k = 0;
    for (const Case& cs : cases) {
        SCOPED_TRACE(k);
        size_t asked = 0;
        TZipRecoveryLinks links;
        links.Names.FileExists = [&](const std::string&, const std::string&, const std::string&, std::string& typed) {
            // Filled in for every question, though only a rename uses it: typed.txt appears in the
            // first case alone.
            typed = "typed.txt";
            // Answers are handed out in turn and the last one repeats, so a question too many
            // shows up in the count below instead of throwing. An answer for all files must be
            // asked for just once.
            return cs.answers.at(std::min(asked++, cs.answers.size() - 1));
        };
        TZipRecoveryOptions options;
        options.Archive.FileName = out_ + "/collide" + std::to_string(k++) + ".zip";
        const TZipRecoveryResult r = RecoverToZip(link, c.Top(), synthetic::AllFiles(), options, links);
        ASSERT_TRUE(r.Succeeded()) << r.Error;
        EXPECT_EQ(asked, cs.questions);
        // Files and Skipped add up to the six selected: 4 + 2, 3 + 3, 3 + 3 and 6 + 0. In the
        // first case the two are the replaced first a.txt and the skipped B.TXT.
        EXPECT_EQ(r.Skipped, cs.skipped);
        EXPECT_EQ(r.Files, int64_t(cs.entries.size()));
        const auto archive = ReadArchive(options.Archive.FileName);
        ASSERT_EQ(archive.size(), cs.entries.size());
        for (const auto& [name, data] : cs.entries) {
            ASSERT_TRUE(archive.count(name)) << name;
            // The name alone does not tell which file won: after a replacement the entry keeps the
            // earlier spelling a.txt but holds the data of A.TXT.
            EXPECT_EQ(archive.at(name).sha256, Sha256OfText(data)) << name;
        }
    }
}
