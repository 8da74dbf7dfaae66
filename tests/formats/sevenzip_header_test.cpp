#include "engine/formats/sevenzip/sevenzip_header.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <tuple>

#include "tests/support/Fixtures.h"

using namespace sevenzip;

namespace {

using TListing = std::map<std::string, std::pair<bool, int64_t>>;

// "path" -> (folder, size) of `7z l -slt`'s listing beside the fixture.
TListing SevenZipListing(const std::string& fixture)
{
    TListing listing;
    std::ifstream in(std::string(TARNWICK_FIXTURE_DIR) + "/archive/" + fixture + ".slt.txt");
    EXPECT_TRUE(in.good()) << fixture;
    std::string line, path;
    int64_t size = 0;
    while (std::getline(in, line)) {
        if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
        else if (line.rfind("Size = ", 0) == 0) size = std::stoll(line.substr(7));
        else if (line.rfind("Attributes = ", 0) == 0) {
            const bool folder = line.size() > 13 && line[13] == 'D';
            listing[path] = {folder, folder ? -1 : size};
        }
    }
    return listing;
}

TListing Listing(const THeaderResult& r)
{
    TListing listing;
    for (const TSevenZipEntry& e : r.Entries) listing[e.Name] = {e.IsFolder, e.Size};
    return listing;
}

std::vector<uint8_t> Secret() { return ReadWholeFile(FixturePath("archive/secret.7z")); }
// The same archive keyed again at 2^4 rounds (tools/fixtures/make-sevenzip-seed.py).
std::vector<uint8_t> LowCycles()
{
    return ReadWholeFile(std::string(TARNWICK_FIXTURE_DIR) + "/../fuzz/corpus/fuzz_sevenzip_header/secret-low-cycles.7z");
}

THeaderResult Read(const std::vector<uint8_t>& bytes, const std::string& password, int maxPower = 24)
{
    THeaderOptions options;
    options.Password = password;
    options.MaxCyclesPower = maxPower;
    return ReadArchiveHeader(bytes, options);
}

}  // namespace

// 7z a -p -mhe=on: the right password lists what 7z l lists; a wrong or a
// missing one lists nothing and says which.
TEST(SevenZipHeader, EncryptedHeaderListsWithThePasswordOnly)
{
    const std::vector<uint8_t> secret = Secret();
    ASSERT_FALSE(secret.empty());
    const THeaderResult right = Read(secret, "Secret");
    ASSERT_EQ(right.Status, THeaderStatus::Listed) << right.Error;
    EXPECT_TRUE(right.Encrypted);
    EXPECT_EQ(Listing(right), SevenZipListing("secret.7z"));
    EXPECT_EQ(right.Entries.size(), 6u);

    const struct {
        std::string Password;
        THeaderStatus Status;
    } cases[] = {{"", THeaderStatus::NeedPassword}, {"secret", THeaderStatus::WrongPassword},
                 {"Secret ", THeaderStatus::WrongPassword}, {"Sécret", THeaderStatus::WrongPassword}};
    for (const auto& c : cases) {
        const THeaderResult r = Read(secret, c.Password);
        EXPECT_EQ(r.Status, c.Status) << c.Password << ": " << r.Error;
        EXPECT_TRUE(r.Encrypted);
        EXPECT_TRUE(r.Entries.empty());
    }
    // A header keyed with more rounds than allowed is refused, not ground through.
    EXPECT_EQ(Read(secret, "Secret", 18).Status, THeaderStatus::Unsupported);
    // The stop ends the key rounds (a password not met before: no remembered key).
    THeaderOptions stopped;
    stopped.Password = "another one";
    int asked = 0;
    stopped.CanAbort = [&] { return ++asked > 2; };
    EXPECT_EQ(ReadArchiveHeader(secret, stopped).Status, THeaderStatus::Aborted);

    // A plain 7z (LZMA-packed header, no password) lists too.
    const THeaderResult plain = Read(ReadWholeFile(FixturePath("archive/plain.7z")), "");
    ASSERT_EQ(plain.Status, THeaderStatus::Listed) << plain.Error;
    EXPECT_FALSE(plain.Encrypted);
    EXPECT_EQ(Listing(plain), SevenZipListing("secret.7z")) << "the same tree";
}

// Cut anywhere, or any bit flipped: refused with nothing listed, or (a flip
// in data the header does not cover) the same listing. Never a wrong one.
TEST(SevenZipHeader, TruncatedAndFlippedArchivesAreRefusedCleanly)
{
    const std::vector<uint8_t> archive = LowCycles();
    ASSERT_FALSE(archive.empty());
    const THeaderResult whole = Read(archive, "Secret");
    ASSERT_EQ(whole.Status, THeaderStatus::Listed) << whole.Error;
    const TListing expected = Listing(whole);
    ASSERT_EQ(expected, SevenZipListing("secret.7z"));

    for (size_t cut : {size_t(0), size_t(6), size_t(31), size_t(32), archive.size() / 2, archive.size() - 1}) {
        const std::vector<uint8_t> part(archive.begin(), archive.begin() + ptrdiff_t(cut));
        const THeaderResult r = Read(part, "Secret");
        EXPECT_NE(r.Status, THeaderStatus::Listed) << cut;
        EXPECT_TRUE(r.Entries.empty()) << cut;
    }
    std::map<THeaderStatus, int> outcomes;
    for (size_t i = 0; i < archive.size(); ++i)
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<uint8_t> flipped = archive;
            flipped[i] ^= uint8_t(1u << bit);
            const THeaderResult r = Read(flipped, "Secret");
            ++outcomes[r.Status];
            if (r.Status == THeaderStatus::Listed) EXPECT_EQ(Listing(r), expected) << i << ":" << bit;
            else EXPECT_TRUE(r.Entries.empty()) << i << ":" << bit;
        }
    EXPECT_GT(outcomes[THeaderStatus::Damaged], 0);
    EXPECT_GT(outcomes[THeaderStatus::NotSevenZip], 0);
    EXPECT_GT(outcomes[THeaderStatus::WrongPassword], 0) << "flips in the encrypted header";
}

TEST(SevenZipHeader, SignatureHeaderFields)
{
    const std::vector<uint8_t> secret = Secret();
    TSignatureHeader h;
    ASSERT_TRUE(DecodeSignatureHeader(secret, h));
    EXPECT_EQ(h.MajorVersion, 0);
    EXPECT_EQ(SignatureHeaderSize + int64_t(h.NextHeaderOffset + h.NextHeaderSize), int64_t(secret.size()));
    EXPECT_FALSE(DecodeSignatureHeader(std::span(secret).first(31), h));
    // Caps: a header above the size cap is not read.
    THeaderOptions small;
    small.Password = "Secret";
    small.MaxHeaderSize = 16;
    EXPECT_EQ(ReadArchiveHeader(secret, small).Status, THeaderStatus::TooLarge);
}
