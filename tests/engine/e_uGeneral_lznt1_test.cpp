/*
 * Checks LZNT1 compression and decompression against hand-built chunks, generated data, damaged
 * streams and units written by an NTFS driver, and also the mapping of Windows version numbers to
 * codes. Streams come from CompressLZNT1 or are assembled chunk by chunk, and Decode runs them
 * through DecompressLZNT1Into, keeping the bytes produced together with the damage flag. Generated
 * input depends only on its length and seed, so expected output can be rebuilt instead of stored.
 * The compressor reports failure as an empty result, which a test has to rule out before it draws
 * conclusions from the packed size.
 */
#include "engine/e_uGeneral.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace {
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Takes the low 8 bits of each 32-bit draw. std::mt19937 yields the same sequence for a given seed
// on every platform, so a failing case can be repeated from its length and seed.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Builds lines that repeat enough to compress well without being a plain run: "entry 0 ... size
// 0", then "entry 37 ... size 1". The last line is cut at n, so a shorter text is a prefix of a
// longer one.
std::vector<uint8_t> Text(size_t n)
{
    std::string s;
    for (int i = 0; s.size() < n; ++i)
        s += "entry " + std::to_string(i * 37 % 1000) + " of the folder listing, size " + std::to_string(i * i) + "\n";
    s.resize(n);
    return Bytes(s);
}

struct Decoded {
    std::vector<uint8_t> bytes;
    bool damaged = false;
};

// The buffer starts as 0xEE, so a byte that is counted as produced but never written shows up as a
// mismatch. It is then cut to the returned count, which makes bytes.size() the decoded length; cap
// is the room the decoder gets.
Decoded Decode(const std::vector<uint8_t>& input, size_t cap = LZNT1_BLOCK_SIZE)
{
    Decoded d;
    d.bytes.assign(cap, 0xEE);
    d.bytes.resize(static_cast<size_t>(DecompressLZNT1Into(input, d.bytes, d.damaged)));
    return d;
}

// Stream headers: the chunk size minus 3 in bits 0-11, signature 3, bit 15 compressed.
void PutHeader(std::vector<uint8_t>& v, bool compressed, size_t bodyLen)
{
    // The size includes the two header bytes: an 11-byte body gives 11 + 2 - 3 = 10, so a stored
    // chunk gets 0x300A. The body must hold 1 to 4096 bytes, or the value spills out of its 12
    // bits.
    const unsigned h = (compressed ? 0x8000u : 0u) | 0x3000u | unsigned(bodyLen + 2 - 3);
    // Low byte first: 0x300A goes out as 0A 30.
    v.push_back(static_cast<uint8_t>(h));
    v.push_back(static_cast<uint8_t>(h >> 8));
}

std::vector<uint8_t> Chunk(bool compressed, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> v;
    PutHeader(v, compressed, body.size());
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

TEST(LZNT1, DecodesTheDocumentedExample)
{
    // The worked example of the format's public description: one compressed chunk
    // whose back-references reach past the bytes already written.
    const std::vector<uint8_t> packed = {
        0x38, 0xb0, 0x88, 0x46, 0x23, 0x20, 0x00, 0x20, 0x47, 0x20, 0x41, 0x00, 0x10, 0xa2, 0x47, 0x01,
        0xa0, 0x45, 0x20, 0x44, 0x00, 0x08, 0x45, 0x01, 0x50, 0x79, 0x00, 0xc0, 0x45, 0x20, 0x05, 0x24,
        0x13, 0x88, 0x05, 0xb4, 0x02, 0x4a, 0x44, 0xef, 0x03, 0x58, 0x02, 0x8c, 0x09, 0x16, 0x01, 0x48,
        0x45, 0x00, 0xbe, 0x00, 0x9e, 0x00, 0x04, 0x01, 0x18, 0x90, 0x00};
    const std::string text =
        "F# F# G A A G F# E D D E F# F# E E F# F# G A A G F# E D D E F# E D D E E F# D E F# G F# D E F# G F# E D E A "
        "F# F# G A A G F# E D D E F# E D D";
    std::vector<uint8_t> expected = Bytes(text);
    // The packed data ends its text with a zero byte, which the std::string does not count.
    expected.push_back(0);

    const Decoded d = Decode(packed);
    EXPECT_FALSE(d.damaged);
    EXPECT_EQ(d.bytes, expected);
    EXPECT_EQ(DecompressLZNT1(packed), expected);
}

TEST(LZNT1, RoundTrips)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        double maxRatio;  // compressed size / input size
    };
    // The lengths sit on both sides of the 4096-byte chunk, so a last chunk of a single byte is
    // covered. A full chunk of zeros can shrink to 6 bytes (header 2, flag byte 1, literal 1,
    // reference 2), so 64K needs about 96 bytes where the ratio 0.01 allows 655.
    const Case cases[] = {
        {"zeros 8", std::vector<uint8_t>(8, 0), 1.0},
        {"zeros 4095", std::vector<uint8_t>(4095, 0), 0.01},
        {"zeros 4096", std::vector<uint8_t>(4096, 0), 0.01},
        {"zeros 4097", std::vector<uint8_t>(4097, 0), 0.01},
        {"zeros 64K", std::vector<uint8_t>(65536, 0), 0.01},
        {"text 4095", Text(4095), 0.5},
        {"text 4097", Text(4097), 0.5},
        {"text 64K", Text(65536), 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TByteDynArray packed = CompressLZNT1(c.data);
        // Must come before the ratio check, which an empty result would pass.
        ASSERT_FALSE(packed.empty());
        EXPECT_LE(double(packed.size()), c.maxRatio * double(c.data.size()));
        const Decoded d = Decode(packed);
        EXPECT_FALSE(d.damaged);
        EXPECT_EQ(d.bytes, c.data);
    }
}

TEST(LZNT1, IncompressibleInputDoesNotFit)
{
    // Stored chunks carry a header each, so they never fit in the input's size.
    for (size_t n : {size_t(1), size_t(3), size_t(4096), size_t(4097), size_t(65536)}) {
        // One byte would become 3, and 65536 bytes would become 16 chunks with 32 bytes of headers
        // on top.
        EXPECT_TRUE(CompressLZNT1(RandomBytes(n, uint32_t(n))).empty()) << n << " bytes";
    }
}

TEST(LZNT1, MixedBlockKeepsChunkBoundaries)
{
    // Compressible and incompressible chunks side by side, and a match that
    // would be longest when crossing a chunk boundary.
    std::vector<uint8_t> data = Concat({Text(6000), RandomBytes(9000, 7), Text(6000), std::vector<uint8_t>(9000, 0xAA)});
    // The parts add up to 30000 bytes; the run of 0xAA is stretched to fill the block, which makes
    // exactly 16 chunks.
    data.resize(LZNT1_BLOCK_SIZE, 0xAA);
    const TByteDynArray packed = CompressLZNT1(data);
    ASSERT_LT(packed.size(), data.size());

    // Walk the chunk headers: one per 4096 input bytes, exactly covering the output.
    size_t p = 0;
    int chunks = 0;
    bool sawStored = false;
    while (p + 2 <= packed.size()) {
        const unsigned h = packed[p] | (packed[p + 1] << 8);
        // A zero header written as an end mark would fail here and raise the chunk count, so a
        // full block must end without one.
        EXPECT_EQ(h & 0x7000u, 0x3000u);
        sawStored |= !(h & 0x8000u);
        p += (h & 0xFFFu) + 3;
        ++chunks;
    }
    // A last chunk that claims too much leaves p beyond the end, and a stray trailing byte leaves
    // it short.
    EXPECT_EQ(p, packed.size());
    EXPECT_EQ(chunks, 16);
    EXPECT_TRUE(sawStored);

    const Decoded d = Decode(packed);
    EXPECT_FALSE(d.damaged);
    EXPECT_EQ(d.bytes, data);
}

TEST(LZNT1, EmptyInputIsAFailure)
{
    EXPECT_TRUE(CompressLZNT1({}).empty());
    EXPECT_TRUE(DecompressLZNT1({}).empty());
    EXPECT_TRUE(DecompressLZNT1(std::vector<uint8_t>{0, 0, 0x12, 0xB0}).empty());  // ends at once
    // A sound stream with a cap of 0 also gives an empty result, so the caller cannot tell lack of
    // room from a bad stream.
    EXPECT_TRUE(DecompressLZNT1(CompressLZNT1(Text(100)), 0).empty());
}

TEST(LZNT1, StreamEndsAtZeroHeaderAndShortChunksArePadded)
{
    const std::vector<uint8_t> a = Bytes("first chunk"), b = Bytes("second");
    const std::vector<uint8_t> stream = Concat({Chunk(false, a), Chunk(false, b), {0, 0}, RandomBytes(50, 9)});
    const Decoded d = Decode(stream);
    EXPECT_FALSE(d.damaged);
    std::vector<uint8_t> expected = a;
    // Only a chunk with another one after it is padded: "first chunk" grows from 11 bytes to 4096
    // while "second" keeps its 6, 4102 in all. The random bytes behind the zero header must
    // neither add output nor count as damage.
    expected.resize(4096, 0);
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(d.bytes, expected);
}

TEST(LZNT1, MalformedStreamsStopAtTheFault)
{
    const std::vector<uint8_t> text = Text(8192);
    const TByteDynArray packed = CompressLZNT1(text);
    // The low 12 bits plus 3 give the whole chunk, header included, so a cut at firstChunk + 2
    // leaves just the second chunk's header.
    const size_t firstChunk = ((packed[0] | (packed[1] << 8)) & 0xFFFu) + 3;
    const std::vector<uint8_t> zeros = CompressLZNT1(std::vector<uint8_t>(8192, 0));

    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        size_t cap;
        std::vector<uint8_t> expected;  // what the valid part decodes to
    };
    const std::vector<uint8_t> abc = Bytes("abc");
    // Padding waits for the next chunk's header to be accepted. After "abc", the header 0x3FFF
    // claims 4096 stored bytes, so 4093 zeros and the two bytes present come out; a bad signature
    // or a lone byte leaves "abc" unpadded.
    const Case cases[] = {
        {"second chunk cut short", std::vector<uint8_t>(packed.begin(), packed.begin() + firstChunk + 2),
         65536, std::vector<uint8_t>(text.begin(), text.begin() + 4096)},
        {"size beyond the input", Concat({Chunk(false, abc), {0xFF, 0x3F, 'x', 'y'}}), 65536,
         Concat({abc, std::vector<uint8_t>(4093, 0), Bytes("xy")})},
        {"bad signature", Concat({Chunk(false, abc), {0x02, 0x80, 'd', 'e', 'f'}}), 65536, abc},
        // First token a reference: nothing before it to copy from.
        {"reference at chunk start", Chunk(true, {0x01, 0x00, 0x00}), 65536, {}},
        // Two literals, then offset 3 (12/4 split: offset field 2 in the top bits).
        {"reference before the chunk", Chunk(true, {0x04, 'a', 'b', 0x00, 0x20}), 65536, Bytes("ab")},
        // One literal, then a reference of the longest length (4098) at offset 1.
        {"chunk output over 4096", Chunk(true, {0x02, 'z', 0xFF, 0x0F}), 65536, std::vector<uint8_t>(4096, 'z')},
        {"reference cut in half", Chunk(true, {0x02, 'q', 0x05}), 65536, Bytes("q")},
        {"cap within a chunk", zeros, 5000, std::vector<uint8_t>(5000, 0)},
        {"cap at a chunk end", zeros, 4096, std::vector<uint8_t>(4096, 0)},
        {"lone trailing byte", Concat({Chunk(false, abc), {0x07}}), 65536, abc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = Decode(c.input, c.cap);
        // Running out of room counts as damage too, even when the cap of 4096 falls exactly on a
        // chunk end, because the second chunk is still waiting.
        EXPECT_TRUE(d.damaged);
        EXPECT_EQ(d.bytes, c.expected);
    }
}

TEST(LZNT1, CapOfTheBlockRoutine)
{
    // Seventeen chunks: the block routine keeps the first 64 KiB only.
    const std::vector<uint8_t> data = Text(65536 + 4096);
    const TByteDynArray packed = CompressLZNT1(data);
    const TByteDynArray out = DecompressLZNT1(packed);
    ASSERT_EQ(out.size(), size_t(LZNT1_BLOCK_SIZE));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    // Without a second argument the cap is one block, so getting all 69632 bytes back takes an
    // explicit cap.
    EXPECT_EQ(DecompressLZNT1(packed, int64_t(data.size())), data);
}

TEST(LZNT1, GarbageNeverEscapesTheBuffers)
{
    // Random and mutated streams under the sanitizers: every result stays in
    // the cap, and nothing is written past the bytes reported.
    std::mt19937 rng(20240611);
    const std::vector<uint8_t> seed = CompressLZNT1(Concat({Text(20000), RandomBytes(3000, 11), Text(9000)}));
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> input;
        if (round % 2 == 0) {
            input = RandomBytes(rng() % 300, static_cast<uint32_t>(rng()));
            // Every fourth round forces the second byte to 0xB0..0xBF, the high header byte of a
            // compressed chunk with signature 3, so the decoder gets past the header into the
            // tokens. The modulo keeps the index valid for a one-byte input.
            if (!input.empty() && round % 4 == 0) input[1 % input.size()] = 0xB0 | (rng() & 0x0F);
        } else {
            input = seed;
            // Flips up to four single bits of a sound stream; the resize then cuts it anywhere
            // from nothing to its full length.
            for (int k = 0; k < 4; ++k) input[rng() % input.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            input.resize(rng() % (input.size() + 1));
        }
        // Caps from 1 to 40000 fall on both sides of the 32000 bytes the intact seed stands for.
        const size_t cap = 1 + rng() % 40000;
        std::vector<uint8_t> out(cap, 0xEE);
        bool damaged = false;
        const int64_t produced = DecompressLZNT1Into(input, out, damaged);
        ASSERT_GE(produced, 0);
        ASSERT_LE(produced, int64_t(cap));
        ASSERT_TRUE(std::all_of(out.begin() + produced, out.end(), [](uint8_t b) { return b == 0xEE; }));
    }
}

// Compression units written by the ntfs-3g driver (tools/fixtures/make-lznt1-sample.sh).
TEST(LZNT1, DecodesUnitsWrittenByAnNtfsDriver)
{
    const std::string plainPath = FixturePath("lznt1-ntfs-plain.bin");
    const std::string unitsPath = FixturePath("lznt1-ntfs-units.bin");
    const std::string listPath = FixturePath("lznt1-ntfs-units.txt");
    ASSERT_FALSE(plainPath.empty());
    ASSERT_FALSE(unitsPath.empty());
    ASSERT_FALSE(listPath.empty());
    const std::vector<uint8_t> plain = ReadWholeFile(plainPath);
    const std::vector<uint8_t> units = ReadWholeFile(unitsPath);
    ASSERT_FALSE(plain.empty());

    std::ifstream list(listPath);
    std::string line;
    int compressed = 0;
    while (std::getline(list, line)) {
        std::istringstream in(line);
        size_t index = 0, offset = 0, length = 0;
        std::string kind;
        // Offset and length locate the packed unit in the units file, while the index locates its
        // plaintext: unit 2 starts at 2 * 65536 = 131072.
        ASSERT_TRUE(in >> index >> kind >> offset >> length) << line;
        if (kind != "compressed") continue;
        ++compressed;
        SCOPED_TRACE("unit " + std::to_string(index));
        ASSERT_LE(offset + length, units.size());
        const size_t start = index * LZNT1_BLOCK_SIZE;
        ASSERT_LT(start, plain.size());
        const size_t expectedLen = std::min<size_t>(LZNT1_BLOCK_SIZE, plain.size() - start);

        const std::vector<uint8_t> unit(units.begin() + offset, units.begin() + offset + length);
        const Decoded d = Decode(unit);
        EXPECT_FALSE(d.damaged);
        // Has to stop the test on failure, since the comparison below reads expectedLen bytes from
        // the decoded data.
        ASSERT_GE(d.bytes.size(), expectedLen);
        EXPECT_TRUE(std::equal(plain.begin() + start, plain.begin() + start + expectedLen, d.bytes.begin()));
        // Past the end of the file the unit can only hold zeros.
        EXPECT_TRUE(std::all_of(d.bytes.begin() + expectedLen, d.bytes.end(), [](uint8_t b) { return b == 0; }));

        // Our own coder reproduces the same unit from the plaintext.
        const std::vector<uint8_t> slice(plain.begin() + start, plain.begin() + start + expectedLen);
        // Compares plaintext after a round trip; the packed bytes are not compared with the
        // driver's.
        EXPECT_EQ(DecompressLZNT1(CompressLZNT1(slice)), slice);
    }
    // Without this, a list naming no compressed units would pass with nothing checked.
    EXPECT_GE(compressed, 4);
}

TEST(WindowsVersion, CodeOfEachVersion)
{
    struct Case {
        uint32_t major, minor, platform;
        uint8_t code;
    };
    // The platform number decides between equal versions: 4.0 is code 1 on platform 1 but 5 on
    // platform 2. Code 0 means unknown, and 13 collects the later versions that have no code of
    // their own.
    const Case cases[] = {
        {0, 0, 2, 0}, {2, 5, 2, 0},                 // unknown
        {4, 0, 1, 1},                               // 95
        {4, 10, 1, 2},                              // 98
        {4, 90, 1, 3},                              // ME
        {4, 3, 1, 0}, {4, 3, 2, 0},                 // no such 4.x
        {3, 51, 2, 4},                              // NT 3.x
        {4, 0, 2, 5},                               // NT 4
        {5, 0, 2, 6}, {5, 1, 2, 7}, {5, 2, 2, 8},   // 2000, XP, Server 2003
        {5, 3, 2, 0},
        {6, 0, 2, 9}, {6, 1, 2, 10}, {6, 2, 2, 11}, // Vista, 7, 8
        {6, 3, 2, 13}, {6, 4, 2, 13},               // 8.1 and later 6.x
        {10, 0, 2, 12},                             // 10 and 11
        {7, 0, 2, 13}, {9, 9, 2, 13}, {11, 0, 2, 13},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetWindowsVersionCode(c.major, c.minor, c.platform), c.code)
            << c.major << "." << c.minor << " platform " << c.platform;

    InitWindowsVersion();
    EXPECT_EQ(WindowsVersion, 12);
}
}  // namespace
