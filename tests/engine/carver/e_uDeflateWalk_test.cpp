// The deflate walker beside zlib's inflate: on real gzip, ZIP and zlib
// streams, cut and damaged, fed in pieces of several sizes, it takes the same
// input and counts the same output at every step and gives the same verdict.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/carver/e_uDeflateWalk.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/DeflateTrace.h"

namespace {

struct TStream {
    std::string Name;
    // End positions are compared too, so the bytes behind the stream matter: a walker that read
    // past the final block would show here.
    std::vector<uint8_t> Bytes;  // the stream and whatever follows it in its file
};

// The deflate streams of a gzip file (its first member) or of a ZIP's
// deflated members, with the rest of the file behind each.
void StreamsOf(const std::string& name, const std::vector<uint8_t>& file, std::vector<TStream>& out)
{
    const size_t n = file.size();
    // A gzip file needs at least a 10-byte header and an 8-byte trailer, so 18 bytes or fewer
    // cannot hold any deflate data.
    if (n > 18 && file[0] == 0x1F && file[1] == 0x8B && file[2] == 8) {
        const uint8_t flags = file[3];
        size_t p = 10;
        // Flag 4 marks an extra field: a little-endian length of two bytes, then that many bytes.
        // It comes first among the optional fields, so it must be skipped before the texts.
        if ((flags & 4) && p + 2 <= n) p += 2 + size_t(file[p] | file[p + 1] << 8);
        // The name (8) and the comment (16) each end in a zero byte. The post-increment leaves p
        // just past that zero, or at n if there is none.
        for (const uint8_t text : {uint8_t(8), uint8_t(16)})
            if (flags & text)
                while (p < n && file[p++] != 0) {
                }
        if (flags & 2) p += 2;
        // The skips above can carry p beyond n on a short file; such a file adds no stream.
        if (p < n) out.push_back({name, {file.begin() + std::ptrdiff_t(p), file.end()}});
        return;
    }
    // Members can begin at any offset, so each one is tried. The fixed part of a local header is
    // 30 bytes, and the bound keeps reads up to p + 29 inside the file.
    for (size_t p = 0; p + 30 <= n; ++p) {
        if (std::memcmp(file.data() + p, "PK\3\4", 4) != 0 || (file[p + 8] | file[p + 9] << 8) != 8) continue;
        // The name length is at 26 and the extra field's at 28, and the data follows both: with p
        // = 0, a name of 9 bytes and an extra field of 28, it starts at 67.
        const size_t data = p + 30 + size_t(file[p + 26] | file[p + 27] << 8) + size_t(file[p + 28] | file[p + 29] << 8);
        if (data < n) out.push_back({name + "@" + std::to_string(p), {file.begin() + std::ptrdiff_t(data), file.end()}});
    }
}

// A fixture without a path is skipped silently; the test that uses this list checks that enough
// streams came out.
std::vector<TStream> FixtureStreams()
{
    std::vector<TStream> streams;
    for (const char* name : {"archive/plain.tar.gz", "archive/top.txt.gz", "archive/plain.zip",
                             "archive/no-folders.zip", "documents/book.xlsx", "documents/book.ods"}) {
        const std::string path = FixturePath(name);
        if (!path.empty()) StreamsOf(name, ReadWholeFile(path), streams);
    }
    const std::string image = FixturePath("carver.img");
    if (!image.empty()) {
        const std::vector<uint8_t> disk = ReadWholeFile(image);
        for (const auto& row : engine_test::ReadManifestFields("carver.manifest.tsv")) {
            if (row[2] != ".gz" && row[2] != ".zip") continue;
            // Column 0 is a sector number and column 3 a size in bytes: sector 4 starts at byte
            // 2048.
            const size_t first = size_t(std::stoll(row[0])) * 512, size = size_t(std::stoll(row[3]));
            if (first + size > disk.size()) continue;
            StreamsOf(row[1], {disk.begin() + std::ptrdiff_t(first), disk.begin() + std::ptrdiff_t(first + size)},
                      streams);
        }
    }
    return streams;
}

// zlib's raw deflate of data at a level and strategy.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data, int level, int strategy)
{
    z_stream z{};
    // Negative window bits select raw deflate with a 32 KiB window and no zlib header or trailer,
    // the form that gzip and ZIP carry.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    // deflateBound depends on the level and window just set, so it comes after the init. With this
    // much room a single Z_FINISH call can complete the stream.
    std::vector<uint8_t> out(deflateBound(&z, uLong(data.size())) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void ExpectSameSteps(const std::vector<uint8_t>& bytes, size_t piece, const std::string& what,
                     std::optional<TInflateTrace::TVerdict> expected = std::nullopt)
{
    const TInflateTrace zlib = TraceZlib(bytes.data(), bytes.size(), piece);
    const TInflateTrace walk = TraceWalk(bytes.data(), bytes.size(), piece);
    EXPECT_EQ(walk.Verdict, zlib.Verdict) << what << " in pieces of " << piece;
    EXPECT_EQ(walk.End, zlib.End) << what << " in pieces of " << piece;
    // The verdict and end can agree while the steps differ, so the first differing step is
    // searched for and reported instead of two long lists.
    if (walk.Steps != zlib.Steps) {
        size_t k = 0;
        while (k < walk.Steps.size() && k < zlib.Steps.size() && walk.Steps[k] == zlib.Steps[k]) ++k;
        // One trace may be a prefix of the other; then k is past the end of the shorter one, which
        // shows as "none".
        const auto at = [k](const TInflateTrace& t) {
            return k < t.Steps.size() ? std::to_string(t.Steps[k].first) + "/" + std::to_string(t.Steps[k].second)
                                      : std::string("none");
        };
        ADD_FAILURE() << what << " in pieces of " << piece << ": step " << k << " took/made " << at(walk)
                      << " beside " << at(zlib);
    }
    // Checking zlib's verdict is enough, as the walker's has already been compared with it.
    if (expected) {
        EXPECT_EQ(zlib.Verdict, *expected) << what;
    }
}

TEST(DeflateWalk, RealStreamsWholeCutAndDamagedStepAsInflate)
{
    const std::vector<TStream> streams = FixtureStreams();
    ASSERT_GE(streams.size(), 10u);
    // A fixed seed damages the same bits on each run, so a failure can be repeated.
    std::mt19937 random(72);
    for (const TStream& s : streams) {
        for (const size_t piece : {size_t(1), size_t(7), size_t(512), size_t(1) << 16}) {
            // Single-byte pieces mean one piece for each byte, so only streams up to 20000 bytes
            // go through them.
            if (piece == 1 && s.Bytes.size() > 20000) continue;
            ExpectSameSteps(s.Bytes, piece, s.Name, TInflateTrace::Ended);
        }
        // End is where zlib found the stream to finish, without the file's remaining bytes. Cuts
        // and flips are placed below it so that they hit the stream itself.
        const TInflateTrace whole = TraceZlib(s.Bytes.data(), s.Bytes.size(), 512);
        for (int k = 1; k < 8; ++k) {
            // Eighths of the stream: an End of 800 gives cuts at 100, 200 and so on to 700. All
            // fall short of the end, hence the verdict More.
            const std::vector<uint8_t> cut(s.Bytes.begin(), s.Bytes.begin() + std::ptrdiff_t(whole.End * k / 8));
            ExpectSameSteps(cut, 13, s.Name + " cut at " + std::to_string(cut.size()), TInflateTrace::More);
        }
        for (int k = 0; k < 24; ++k) {
            std::vector<uint8_t> damaged = s.Bytes;
            // The maximum with 1 avoids a modulo by zero if End is 0.
            const size_t at = size_t(random() % std::max<uint64_t>(whole.End, 1));
            damaged[at] ^= uint8_t(1 << (random() % 8));
            // No verdict is expected here: a flipped bit can still leave a stream that decodes, so
            // only agreement with zlib is required.
            for (const size_t piece : {size_t(13), size_t(512)})
                ExpectSameSteps(damaged, piece, s.Name + " with a bit of byte " + std::to_string(at) + " flipped");
        }
    }
}

TEST(DeflateWalk, EveryBlockKindAndLongOutputStepAsInflate)
{
    // Content: an ext4 image's first MiB (metadata and zeros), counting text
    // as the bench's gzip file holds, and zeros (matches of 258 bytes only).
    const std::string image = FixturePath("ext4.img");
    ASSERT_FALSE(image.empty());
    std::vector<uint8_t> disk = ReadWholeFile(image);
    disk.resize(std::min<size_t>(disk.size(), 1 << 20));
    std::string text;
    // This makes 348894 bytes, well over the 32 KiB window, so the window has to slide.
    for (int k = 1; k <= 60000; ++k) text += std::to_string(k) + "\n";
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> contents = {
        {"ext4 image", disk}, {"counting", {text.begin(), text.end()}}, {"zeros", std::vector<uint8_t>(4 << 20)}};
    struct Way {
        const char* name;
        int level, strategy;
    };
    // Level 0 yields stored blocks and Z_FIXED fixed codes, while the others may choose dynamic
    // ones. Huffman only emits no matches, and runs uses distance 1 alone.
    const Way ways[] = {{"stored", 0, Z_DEFAULT_STRATEGY}, {"fastest", 1, Z_DEFAULT_STRATEGY},
                        {"strongest", 9, Z_DEFAULT_STRATEGY}, {"filtered", 6, Z_FILTERED},
                        {"Huffman only", 6, Z_HUFFMAN_ONLY},  {"runs", 6, Z_RLE},
                        {"fixed codes", 6, Z_FIXED}};
    std::mt19937 random(1951);
    for (const auto& [content, data] : contents) {
        for (const Way& way : ways) {
            const std::vector<uint8_t> stream = Deflate(data, way.level, way.strategy);
            const std::string what = content + ", " + way.name;
            // 4093 is odd, so its piece boundaries drift against the 512-byte ones; the last size
            // gives the whole stream at once.
            for (const size_t piece : {size_t(512), size_t(4093), stream.size()})
                ExpectSameSteps(stream, piece, what, TInflateTrace::Ended);
            for (int k = 0; k < 4; ++k) {
                std::vector<uint8_t> damaged = stream;
                damaged[random() % damaged.size()] ^= uint8_t(1 << (random() % 8));
                ExpectSameSteps(damaged, 512, what + ", damaged");
            }
        }
    }
}

TEST(DeflateWalk, HandMadeBlocksGiveInflatesVerdict)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        TInflateTrace::TVerdict verdict;
    };
    // Bits are read from the lowest up: 0x03 is the final flag, then type 1, and 0x07 is the final
    // flag with type 3. In a stored block the second length must be the complement of the first,
    // as 0xFFFD is of 2. The 0x99 lies behind its stream and must not be taken.
    const Case cases[] = {
        {"empty fixed block", {0x03, 0x00}, TInflateTrace::Ended},
        {"empty stored block", {0x01, 0x00, 0x00, 0xFF, 0xFF}, TInflateTrace::Ended},
        {"stored block of two bytes", {0x01, 0x02, 0x00, 0xFD, 0xFF, 0x41, 0x42, 0x99}, TInflateTrace::Ended},
        {"stored lengths that disagree", {0x01, 0x02, 0x00, 0xFC, 0xFF, 0x41, 0x42}, TInflateTrace::Damaged},
        {"reserved block type", {0x07, 0x00}, TInflateTrace::Damaged},
        // Fixed codes: literal 'a', then a match of 3 at distance 2 (one byte out so far).
        {"distance before the stream's start", {0x4B, 0x04, 0x42, 0x00}, TInflateTrace::Damaged},
        {"a stored block, then a cut header", {0x00, 0x01, 0x00, 0xFE, 0xFF, 0x41, 0x04}, TInflateTrace::More},
        // Dynamic, with 31 distance codes.
        {"too many distance codes", {0x05, 0xFE, 0x03}, TInflateTrace::Damaged},
    };
    // Single-byte pieces split the headers at each byte boundary, while the full size tests the
    // same bytes without a break.
    for (const Case& c : cases)
        for (const size_t piece : {size_t(1), c.bytes.size()}) ExpectSameSteps(c.bytes, piece, c.what, c.verdict);
}

}  // namespace
