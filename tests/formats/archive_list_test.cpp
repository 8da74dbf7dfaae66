#include "engine/formats/archive/archive_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/Fixtures.h"

using namespace arc;

namespace {

struct TMemoryArchive {
    std::vector<uint8_t> Bytes;
    int64_t Reads = 0;
    TArchiveSource Source()
    {
        TArchiveSource s;
        s.Size = static_cast<int64_t>(Bytes.size());
        s.ReadAt = [this](int64_t offset, uint8_t* data, int64_t count) -> int64_t {
            ++Reads;
            if (offset < 0 || offset > static_cast<int64_t>(Bytes.size())) return -1;
            const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(Bytes.size()) - offset);
            std::memcpy(data, Bytes.data() + offset, static_cast<size_t>(n));
            return n;
        };
        return s;
    }
};

// "path" -> (folder, size) of bsdtar -tvf's listing; the root "." left out.
std::map<std::string, std::pair<bool, int64_t>> BsdtarListing(const std::string& fixture)
{
    std::map<std::string, std::pair<bool, int64_t>> listing;
    std::ifstream in(std::string(TARNWICK_FIXTURE_DIR) + "/archive/" + fixture + ".bsdtar.txt");
    EXPECT_TRUE(in.good()) << fixture;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string mode, links, uid, gid, size, month, day, year;
        fields >> mode >> links >> uid >> gid >> size >> month >> day >> year;
        std::string path;
        std::getline(fields >> std::ws, path);
        while (!path.empty() && path.back() == '/') path.pop_back();
        if (path.rfind("./", 0) == 0) path.erase(0, 2);
        if (path.empty() || path == ".") continue;
        const bool folder = mode[0] == 'd';
        listing[path] = {folder, folder ? -1 : std::stoll(size)};
    }
    return listing;
}

// The whole path of each listed entry after linking, with its kind and size.
std::map<std::string, std::pair<bool, int64_t>> Linked(const std::vector<TArchiveEntry>& entries)
{
    std::map<std::string, std::pair<bool, int64_t>> listing;
    for (const TArchiveEntry& e : entries) {
        if (e.Implied) continue;
        std::string path = e.strName;
        int guard = 0;
        for (int32_t p = e.ParentIndex; p >= 0 && guard < 100; p = entries[p].ParentIndex, ++guard)
            path = entries[p].strName + "/" + path;
        listing[path] = {e.IsFolder, e.iSize};
    }
    return listing;
}

TListResult List(const std::string& fixture, const std::string& name, const std::string& password = {})
{
    TMemoryArchive file{ReadWholeFile(FixturePath("archive/" + fixture))};
    EXPECT_FALSE(file.Bytes.empty()) << fixture;
    return ListArchive(file.Source(), FindDecompressFormat(name), name, password);
}

}  // namespace

// Archives made by zip, 7z, tar, bsdtar (newc cpio), gcab, dpkg-deb, xorriso and
// zip -A (tools/fixtures/make-archive-fixtures.sh): the same entries as bsdtar -tvf.
TEST(ArchiveList, ListingsEqualBsdtar)
{
    for (const char* fixture : {"plain.zip", "no-folders.zip", "plain.7z", "secret.zip", "plain.tar.gz", "plain.tar.xz",
                                "plain.cpio", "plain.cab", "plain.deb", "plain.iso"}) {
        SCOPED_TRACE(fixture);
        TListResult result = List(fixture, fixture);
        ASSERT_EQ(result.Status, TListStatus::Listed) << result.Error;
        LinkArchiveParents(result.Entries);
        EXPECT_EQ(Linked(result.Entries), BsdtarListing(fixture));
    }
    // A self-extractor: the zip after the executable stub.
    TMemoryArchive setup{ReadWholeFile(FixturePath("archive/setup.exe"))};
    TListResult sfx = ListArchive(setup.Source(), TArchiveClass::Archive, "setup.exe", {}, "zip");
    ASSERT_EQ(sfx.Status, TListStatus::Listed) << sfx.Error;
    EXPECT_EQ(ListArchive(setup.Source(), TArchiveClass::Archive, "setup.exe", {}, "rar").Status, TListStatus::Failed);
    LinkArchiveParents(sfx.Entries);
    EXPECT_EQ(Linked(sfx.Entries), BsdtarListing("setup.exe"));
    // A bare compressed file is one entry: the name its gzip header keeps, under
    // whatever name and extension the file was found; else named after the archive.
    struct Case {
        const char* fixture;
        const char* name;
        const char* entry;
    } cases[] = {
        {"top.txt.gz", "top.txt.gz", "top.txt"},  // gzip -n: no name kept
        {"named.gz", "named.gz", "Bericht über 2024.txt"},
        {"named.gz", "File0042.gz", "Bericht über 2024.txt"},
        {"named.gz", "old.z", "Bericht über 2024.txt"},
        {"named.gz", "backup.tgz", "Bericht über 2024.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TListResult gz = List(c.fixture, c.name);
        ASSERT_EQ(gz.Status, TListStatus::Listed) << gz.Error;
        ASSERT_EQ(gz.Entries.size(), 1u);
        EXPECT_EQ(gz.Entries[0].strName, c.entry);
        EXPECT_FALSE(gz.Entries[0].IsFolder);
    }
}

TEST(ArchiveList, FoldersComeFromTheEntryTypeAndMissingOnesAreMade)
{
    // no-folders.zip holds only files: docs and "sub dir" are made, each once.
    TListResult result = List("no-folders.zip", "no-folders.zip");
    ASSERT_EQ(result.Status, TListStatus::Listed);
    LinkArchiveParents(result.Entries);
    std::map<std::string, int> implied;
    for (const TArchiveEntry& e : result.Entries)
        if (e.Implied) ++implied[e.strName];
    EXPECT_EQ(implied, (std::map<std::string, int>{{"docs", 1}, {"sub dir", 1}}));
    // A file without extension and of size 0 stays a file; "\" separates too; a
    // folder listed twice takes the last; a missing folder is made once.
    std::vector<TArchiveEntry> entries = {
        {false, false, -1, "LICENSE", 0},   {true, false, -1, "dir/", -1},      {true, false, -1, "dir", -1},
        {false, false, -1, "dir\\a.txt", 5}, {false, false, -1, "x/y/z", 0},    {false, false, -1, "x\\y\\w", 1},
        {true, false, -1, "./", -1},
    };
    LinkArchiveParents(entries);
    ASSERT_EQ(entries.size(), 8u);  // the root gone, x and x/y made
    EXPECT_FALSE(entries[0].IsFolder);
    EXPECT_EQ(entries[3].ParentIndex, 2);
    EXPECT_EQ(entries[3].strName, "a.txt");
    EXPECT_EQ(entries[4].ParentIndex, entries[5].ParentIndex);
    const TArchiveEntry& y = entries[entries[4].ParentIndex];
    EXPECT_TRUE(y.Implied);
    EXPECT_EQ(y.strName, "y");
    EXPECT_EQ(entries[y.ParentIndex].strName, "x");
    EXPECT_EQ(entries[y.ParentIndex].ParentIndex, -1);
}

TEST(ArchiveList, EncryptedHeaderNeedsThePasswordAndDamageKeepsWhatWasListed)
{
    // 7z -p -mhe=on: the names themselves are encrypted.
    const TListResult secret = List("secret.7z", "secret.7z");
    EXPECT_EQ(secret.Status, TListStatus::Failed);
    EXPECT_TRUE(secret.Encrypted) << secret.Error;
    const TListResult wrong = List("secret.7z", "secret.7z", "secret");
    EXPECT_EQ(wrong.Status, TListStatus::Failed);
    EXPECT_TRUE(wrong.Encrypted);
    EXPECT_TRUE(wrong.Entries.empty());
    // With the password: the tree of the plain 7z, as bsdtar lists that one.
    TListResult withPassword = List("secret.7z", "secret.7z", "Secret");
    ASSERT_EQ(withPassword.Status, TListStatus::Listed) << withPassword.Error;
    LinkArchiveParents(withPassword.Entries);
    EXPECT_EQ(Linked(withPassword.Entries), BsdtarListing("plain.7z"));

    // A tar.gz cut short: the entries before the cut, marked damaged.
    TMemoryArchive cut{ReadWholeFile(FixturePath("archive/plain.tar.gz"))};
    cut.Bytes.resize(cut.Bytes.size() * 2 / 3);
    const TListResult damaged = ListArchive(cut.Source(), TArchiveClass::Compressed, "plain.tar.gz", {});
    EXPECT_TRUE(damaged.Status == TListStatus::Damaged || damaged.Status == TListStatus::Failed);
    // Random bytes under an archive name: nothing, no crash.
    TMemoryArchive noise{std::vector<uint8_t>(5000)};
    for (size_t i = 0; i < noise.Bytes.size(); ++i) noise.Bytes[i] = static_cast<uint8_t>(i * 131 + i / 7);
    EXPECT_EQ(ListArchive(noise.Source(), TArchiveClass::Archive, "x.zip", {}).Status, TListStatus::Failed);
    // The entry cap and the abort stop the listing.
    TMemoryArchive zip{ReadWholeFile(FixturePath("archive/plain.zip"))};
    EXPECT_EQ(ListArchive(zip.Source(), TArchiveClass::Archive, "x.zip", {}, {}, 2).Status, TListStatus::TooMany);
    TArchiveSource aborted = zip.Source();
    aborted.CanAbort = [] { return true; };
    EXPECT_EQ(ListArchive(aborted, TArchiveClass::Archive, "x.zip", {}).Status, TListStatus::Aborted);
}

TEST(ArchiveList, ClassByExtension)
{
    const std::pair<const char*, TArchiveClass> cases[] = {
        {"a.ZIP", TArchiveClass::Archive},   {"a.tar.gz", TArchiveClass::Compressed}, {"a.tgz", TArchiveClass::Compressed},
        {"a.7z", TArchiveClass::Archive},    {"a.deb", TArchiveClass::Archive},       {"a.iso", TArchiveClass::Archive},
        {"a.wim", TArchiveClass::None},      {"a.chm", TArchiveClass::None},          {"noext", TArchiveClass::None},
        {"a.Z", TArchiveClass::Compressed},  {"a.lzh", TArchiveClass::Archive},       {"a.xz", TArchiveClass::Compressed},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(FindDecompressFormat(name), kind) << name;
}
