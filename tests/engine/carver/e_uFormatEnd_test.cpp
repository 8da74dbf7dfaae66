// Format-stated ends: the fixture's real files fed in pieces of every size
// end where they end, with noise behind them; hostile lengths and loops are
// refused.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/carver/e_uFormatEnd.h"
#include "foundation/uFunctions.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using TState = TFormatEnd::TState;

// Feeds bytes, the first sector at once (as the carver does) and then in
// pieces of `piece` bytes, until the format ends or fails.
TFormatEnd::TState FeedAll(TFormatEnd& end, TEndRule rule, const std::vector<uint8_t>& bytes, int64_t piece,
                       int64_t room = 1 << 30)
{
    end.Start(rule, room, [&](int64_t offset, uint8_t* out, int64_t n) {
        if (offset < 0 || offset + n > int64_t(bytes.size())) return false;
        std::memcpy(out, bytes.data() + offset, size_t(n));
        return true;
    });
    const int64_t size = int64_t(bytes.size());
    end.Feed(bytes.data(), std::min<int64_t>(512, size), 0);
    for (int64_t at = 512; at < size && end.State() == TState::Running; at += piece)
        end.Feed(bytes.data() + at, std::min<int64_t>(piece, size - at), at);
    return end.State();
}

TEST(FormatEnd, FixtureFilesEndWhereTheirFormatSays)
{
    const std::string image = FixturePath("carver.img");
    ASSERT_FALSE(image.empty());
    const TByteDynArray disk = ReadWholeFile(image);
    std::mt19937 random(7);
    int tried = 0;
    for (const auto& row : engine_test::ReadManifestFields("carver.manifest.tsv")) {
        const TEndRule rule = EndRuleOf(row[2]);
        if (rule == TEndRule::None || row[5] != "exact") continue;
        const int64_t first = std::stoll(row[0]) * 512, size = std::stoll(row[3]);
        ASSERT_LE(first + size, int64_t(disk.size())) << row[1];
        // The file, then noise (FF bytes, end marks' first bytes and all).
        std::vector<uint8_t> bytes(disk.begin() + first, disk.begin() + first + size);
        for (int k = 0; k < 4096; ++k) bytes.push_back(uint8_t(random()));
        bytes[size_t(size)] = 0x5A;  // not a line end that a PDF end mark would take
        for (const int64_t piece : {1, 7, 512, 4096, 1 << 20}) {
            TFormatEnd end;
            const TState state = FeedAll(end, rule, bytes, piece);
            if (rule == TEndRule::Pdf) {
                EXPECT_EQ(end.LastMark(), size) << row[1] << " in pieces of " << piece;
                continue;
            }
            ASSERT_EQ(state, TState::Ended) << row[1] << " in pieces of " << piece;
            EXPECT_EQ(end.End(), size) << row[1] << " in pieces of " << piece;
            EXPECT_EQ(end.Verified(), rule != TEndRule::Riff && rule != TEndRule::Bmp && rule != TEndRule::Zip)
                << row[1];
            EXPECT_FALSE(end.DataBroken()) << row[1] << " in pieces of " << piece;
        }
        ++tried;
    }
    EXPECT_GE(tried, 18);
}

// Pictures mtools wrote whole, and around a text file: from the start marker
// to the end marker the segments hold either way, the coded data only when
// the bytes between are the picture's own.
TEST(FormatEnd, JpegWhoseCodedDataBreaksIsTold)
{
    const std::string image = FixturePath("carver-fragments.img");
    ASSERT_FALSE(image.empty());
    const TByteDynArray disk = ReadWholeFile(image);
    int fragmented = 0, whole = 0;
    for (const auto& row : engine_test::ReadManifestFields("carver-fragments.manifest.tsv")) {
        ASSERT_GE(row.size(), 7u);
        // The clusters (one sector each) of the file's runs: the bytes from its first to its last.
        const int64_t first = std::stoll(row[0]);
        const std::string& runs = row[6];
        const int64_t firstCluster = std::stoll(runs), lastCluster = std::stoll(runs.substr(runs.rfind('-') + 1));
        const int64_t from = first * 512, to = (first + lastCluster - firstCluster + 1) * 512;
        ASSERT_LE(to, int64_t(disk.size())) << row[1];
        const std::vector<uint8_t> bytes(disk.begin() + from, disk.begin() + to);
        const bool split = row[5] == "fragmented";
        for (const int64_t piece : {1, 7, 512, 4096, 1 << 20}) {
            TFormatEnd end;
            ASSERT_EQ(FeedAll(end, TEndRule::Jpeg, bytes, piece), TState::Ended) << row[1] << " in pieces of " << piece;
            EXPECT_EQ(end.DataBroken(), split) << row[1] << " in pieces of " << piece;
            if (!split) EXPECT_EQ(end.End(), std::stoll(row[3])) << row[1];
        }
        ++(split ? fragmented : whole);
    }
    EXPECT_EQ(fragmented, 3);
    EXPECT_EQ(whole, 3);
}

std::vector<uint8_t> Hex(const std::string& text)
{
    std::vector<uint8_t> out;
    for (size_t k = 0; k + 1 < text.size(); k += 2) out.push_back(uint8_t(std::stoi(text.substr(k, 2), nullptr, 16)));
    out.resize(std::max<size_t>(out.size(), 600), 0x5A);
    return out;
}

TEST(FormatEnd, HostileLengthsAndLoopsAreRefused)
{
    struct Case {
        const char* what;
        TEndRule rule;
        std::string hex;
    };
    const Case cases[] = {
        {"RIFF size past the drive", TEndRule::Riff, "52494646F0FFFF7F57415645666D742010000000"},
        {"RIFF first chunk larger than the form", TEndRule::Riff, "5249464664000000574156456D6D7420FF000000"},
        {"BMP with an unknown header size", TEndRule::Bmp, "424D36000000000000003600000029000000"},
        {"PNG chunk length past the drive", TEndRule::Png, "89504E470D0A1A0A0000000D49484452" + std::string(34, '0') +
                                                               "7FFFFFF049444154"},
        {"PNG without IHDR first", TEndRule::Png, "89504E470D0A1A0A0000000049454E44AE426082"},
        {"JPEG end before any scan", TEndRule::Jpeg, "FFD8FFE000104A46494600010100000100010000FFD9"},
        {"JPEG start inside a JPEG", TEndRule::Jpeg, "FFD8FFE000104A46494600010100000100010000FFD8"},
        {"TIFF directory that points at itself", TEndRule::Tiff,
         "49492A000800000001000001030001000000100000000800000000"},
        {"TIFF strip past the drive", TEndRule::Tiff,
         "49492A0008000000020011010400010000000000FF7F17010400010000001000000000000000"},
        {"gzip with reserved flags", TEndRule::Gzip, "1F8B08E00000000000FF"},
        {"bzip2 without a block", TEndRule::Bzip2, "425A683900000000000000"},
        {"MP3 ID3 size with its high bit set", TEndRule::Mp3, "494433030000000080000000"},
    };
    for (const Case& c : cases) {
        TFormatEnd end;
        EXPECT_EQ(FeedAll(end, c.rule, Hex(c.hex), 512, 65536), TState::Failed) << c.what;
    }
}

TEST(FormatEnd, StreamsOneAfterTheOtherAreOneFile)
{
    // Two bzip2 streams or gzip members back to back, as parallel compressors write them.
    const TByteDynArray disk = ReadWholeFile(FixturePath("carver.img"));
    for (const auto& row : engine_test::ReadManifestFields("carver.manifest.tsv")) {
        if (row[2] != ".bz" && row[2] != ".gz") continue;
        const int64_t first = std::stoll(row[0]) * 512, size = std::stoll(row[3]);
        std::vector<uint8_t> bytes(disk.begin() + first, disk.begin() + first + size);
        bytes.insert(bytes.end(), disk.begin() + first, disk.begin() + first + size);
        bytes.resize(bytes.size() + 1000, 0x11);
        TFormatEnd end;
        for (const int64_t piece : {7, 512}) {
            ASSERT_EQ(FeedAll(end, EndRuleOf(row[2]), bytes, piece), TState::Ended) << row[1];
            EXPECT_EQ(end.End(), 2 * size) << row[1] << " in pieces of " << piece;
        }
    }
}

// A gzip file of `mib` MiB of zeros (zlib's deflate, as gzip writes it).
std::vector<uint8_t> GzipOfZeros(int mib)
{
    std::vector<uint8_t> out = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF};
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const std::vector<uint8_t> zeros(1 << 20);
    std::vector<uint8_t> chunk(1 << 16);
    uLong crc = crc32(0, nullptr, 0);
    for (int k = 0; k <= mib; ++k) {
        const bool last = k == mib;
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = last ? 0 : uInt(zeros.size());
        if (!last) crc = crc32(crc, zeros.data(), uInt(zeros.size()));
        do {
            z.next_out = chunk.data();
            z.avail_out = uInt(chunk.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.insert(out.end(), chunk.data(), z.next_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    const uint32_t size = uint32_t(uint64_t(mib) << 20);
    for (const uint32_t v : {uint32_t(crc), size})
        for (int b = 0; b < 4; ++b) out.push_back(uint8_t(v >> (8 * b)));
    return out;
}

TEST(FormatEnd, GzipFollowedUntilItInflatesLikeABomb)
{
    // A stream is followed while it inflates to less than 256 MiB and 64
    // times its own bytes: zeros pass the ratio a little after the floor.
    const std::vector<uint8_t> below = GzipOfZeros(200), above = GzipOfZeros(400);
    for (const int64_t piece : {512, 1 << 20}) {
        TFormatEnd end;
        ASSERT_EQ(FeedAll(end, TEndRule::Gzip, below, piece), TState::Ended) << piece;
        EXPECT_EQ(end.End(), int64_t(below.size()));
        EXPECT_EQ(FeedAll(end, TEndRule::Gzip, above, piece), TState::Failed) << piece;
    }
}

TEST(FormatEnd, Mp3FramesChainUntilTheirKindChanges)
{
    // MPEG 1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes, 418 with padding.
    const uint8_t frame[4] = {0xFF, 0xFB, 0x90, 0x64}, padded[4] = {0xFF, 0xFB, 0x92, 0x64};
    EXPECT_EQ(Mp3FrameLength(frame), 417);
    EXPECT_EQ(Mp3FrameLength(padded), 418);
    std::vector<uint8_t> bytes;
    for (int k = 0; k < 12; ++k) {
        std::vector<uint8_t> f(417, 0x55);
        std::memcpy(f.data(), frame, 4);
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    // A frame of another sample rate (48 kHz) is the next file's.
    std::vector<uint8_t> other(400, 0x55);
    other[0] = 0xFF, other[1] = 0xFB, other[2] = 0x94, other[3] = 0x64;
    bytes.insert(bytes.end(), other.begin(), other.end());
    TFormatEnd end;
    ASSERT_EQ(FeedAll(end, TEndRule::Mp3, bytes, 512), TState::Ended);
    EXPECT_EQ(end.End(), 12 * 417);
    EXPECT_TRUE(end.Verified());
    // Five frames then noise: not enough to tell an MP3.
    bytes.resize(5 * 417);
    bytes.resize(4000, 0x11);
    EXPECT_EQ(FeedAll(end, TEndRule::Mp3, bytes, 512), TState::Failed);
    EXPECT_FALSE(end.Verified());
}

TEST(FormatEnd, TiffEndsAtItsLastStripInEitherByteOrder)
{
    // One directory: two strips at 100 and 300, their offsets (LONG) stored
    // after the directory, their lengths (SHORT) inline in the entry.
    for (const bool big : {false, true}) {
        std::vector<uint8_t> b(337, 0);
        const auto put = [&](size_t at, uint32_t v, int n) {
            for (int k = 0; k < n; ++k) b[at + size_t(k)] = uint8_t(v >> 8 * (big ? n - 1 - k : k));
        };
        b[0] = b[1] = big ? 'M' : 'I';
        put(2, 42, 2);
        put(4, 8, 4);
        put(8, 2, 2);  // entries
        put(10, 273, 2), put(12, 4, 2), put(14, 2, 4), put(18, 38, 4);  // strip offsets at 38
        put(22, 279, 2), put(24, 3, 2), put(26, 2, 4), put(30, 10, 2), put(32, 37, 2);
        put(34, 0, 4);  // no next directory
        put(38, 100, 4), put(42, 300, 4);
        b.resize(b.size() + 700, 0x11);
        TFormatEnd end;
        ASSERT_EQ(FeedAll(end, TEndRule::Tiff, b, 512), TState::Ended) << big;
        EXPECT_EQ(end.End(), 337) << big;
        EXPECT_TRUE(end.Verified()) << big;
    }
}

}  // namespace
