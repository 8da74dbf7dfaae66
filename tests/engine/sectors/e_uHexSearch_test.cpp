#include "engine/sectors/e_uHexSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// An object in memory read like a drive: every read delivers what lies inside the size.
// Reads may come from two threads, at most two at once: `inside` catches a third.
struct MemorySource {
    std::vector<uint8_t> data;
    std::vector<std::pair<int64_t, int64_t>> reads;
    std::mutex mutex;  // over `reads`
    std::atomic<int> inside{0};

    THexSearchRequest Request(int64_t start, bool backward = false, int32_t sectorSize = 512)
    {
        THexSearchRequest r;
        r.Size = int64_t(data.size());
        r.SectorSize = sectorSize;
        r.Start = start;
        r.Backward = backward;
        r.Read = [this](int64_t offset, uint8_t* buffer, int64_t count) {
            EXPECT_LT(inside.fetch_add(1), 2);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                reads.emplace_back(offset, count);
            }
            const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, int64_t(data.size()) - offset));
            std::memcpy(buffer, data.data() + offset, size_t(n));
            inside.fetch_sub(1);
            return n;
        };
        return r;
    }
};

std::vector<int64_t> AllMatches(const THexSearchPattern& pattern, THexSearchRequest request)
{
    std::vector<int64_t> found;
    request.OnMatch = [&](int64_t position, int64_t) {
        found.push_back(position);
        return true;
    };
    RunHexSearch(pattern, request);
    return found;
}

void Plant(std::vector<uint8_t>& data, int64_t at, const std::vector<uint8_t>& bytes)
{
    std::memcpy(data.data() + at, bytes.data(), bytes.size());
}

TEST(HexTextToBytes, BlanksAndPrefixAreIgnored)
{
    struct Case {
        const char* text;
        bool ok;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"41 42", true, {0x41, 0x42}},
        {"0x41", true, {0x41}},
        {"0X4142", true, {0x41, 0x42}},
        {" 4 1 4 2 ", true, {0x41, 0x42}},
        {"abc", true, {0x0A, 0xBC}},
        {"4G", false, {}},
        {"", false, {}},
        {"   ", false, {}},
        {"0x", false, {}},
        {"41-42", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        EXPECT_EQ(HexTextToBytes(c.text, bytes), c.ok) << c.text;
        EXPECT_EQ(bytes, c.bytes) << c.text;
    }
}

TEST(HexSearch, FindsMatchesAcrossChunkBordersAndAtTheEnd)
{
    MemorySource src;
    src.data.assign(1 << 20, 0x11);
    const std::vector<uint8_t> pat = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    const int64_t chunk = 512 * HEX_SEARCH_CHUNK_SECTORS;  // 64 KiB
    // Inside a chunk, spanning each border by every split, and in the last bytes of the object.
    std::vector<int64_t> planted = {100, chunk - 1, 2 * chunk - 2, 3 * chunk - 3, 4 * chunk - 4, 5 * chunk,
                                    int64_t(src.data.size()) - 5};
    for (int64_t at : planted) Plant(src.data, at, pat);
    EXPECT_EQ(AllMatches(BytesPattern(pat), src.Request(0)), planted);
    // The same when the next reads are made on a thread of their own.
    THexSearchRequest ahead = src.Request(0);
    ahead.ReadAhead = true;
    EXPECT_EQ(AllMatches(BytesPattern(pat), ahead), planted);

    // Backward from the end finds them all in reverse.
    std::vector<int64_t> reversed(planted.rbegin(), planted.rend());
    EXPECT_EQ(AllMatches(BytesPattern(pat), src.Request(int64_t(src.data.size()) - 1, true)), reversed);

    // Every read is at most four chunks of 128 sectors at a sector boundary, none past the end.
    for (const auto& [offset, count] : src.reads) {
        EXPECT_EQ(offset % 512, 0);
        EXPECT_LE(count, HEX_SEARCH_READ_CHUNKS * chunk);
        EXPECT_LE(offset + count, int64_t(src.data.size()));
    }
}

TEST(HexSearch, AgreesWithANaiveScan)
{
    // Data of four byte values, so that first and last bytes agree often; patterns of 1 to 40 bytes.
    MemorySource src;
    uint32_t seed = 12345;
    src.data.resize(300000);
    for (uint8_t& b : src.data) {
        seed = seed * 1103515245 + 12345;
        b = uint8_t((seed >> 16) & 3);
    }
    for (size_t length : {1, 2, 3, 7, 16, 33, 40}) {
        const std::vector<uint8_t> pat(src.data.begin() + 70000, src.data.begin() + 70000 + int64_t(length));
        std::vector<int64_t> naive;
        for (size_t p = 0; p + length <= src.data.size(); ++p)
            if (std::memcmp(src.data.data() + p, pat.data(), length) == 0) naive.push_back(int64_t(p));
        EXPECT_EQ(AllMatches(BytesPattern(pat), src.Request(0)), naive) << length;
        THexSearchRequest ahead = src.Request(int64_t(length) * 1000);
        ahead.ReadAhead = true;
        const std::vector<int64_t> later(std::lower_bound(naive.begin(), naive.end(), int64_t(length) * 1000), naive.end());
        EXPECT_EQ(AllMatches(BytesPattern(pat), ahead), later) << length;
        std::vector<int64_t> reversed(naive.rbegin(), naive.rend());
        EXPECT_EQ(AllMatches(BytesPattern(pat), src.Request(int64_t(src.data.size()), true)), reversed) << length;
    }
}

TEST(HexSearch, NoMatchPastTheObjectsEnd)
{
    // The pattern begins in the last bytes of the object and would end past it:
    // a reader that hands out more bytes than the object holds does not make a match.
    std::vector<uint8_t> device(4096, 0);
    Plant(device, 1022, {0xAA, 0xBB, 0xCC, 0xDD});
    THexSearchRequest r;
    r.Size = 1024;  // the object: two sectors
    r.SectorSize = 512;
    r.Read = [&](int64_t offset, uint8_t* buffer, int64_t count) {
        std::memcpy(buffer, device.data() + offset, size_t(count));
        return count;
    };
    const THexSearchResult result = RunHexSearch(BytesPattern({0xAA, 0xBB, 0xCC, 0xDD}), r);
    EXPECT_FALSE(result.Found);
    EXPECT_EQ(result.BytesRead, 1024);
    EXPECT_TRUE(RunHexSearch(BytesPattern({0xAA, 0xBB}), r).Found);
}

TEST(HexSearch, StartPositionsAndShortReads)
{
    MemorySource src;
    src.data.assign(3000, 0);
    Plant(src.data, 10, {1, 2, 3});
    Plant(src.data, 2000, {1, 2, 3});
    const THexSearchPattern p = BytesPattern({1, 2, 3});
    // Forward from a position inside a sector starts there, not at the sector's start.
    EXPECT_EQ(RunHexSearch(p, src.Request(11)).Position, 2000);
    EXPECT_EQ(RunHexSearch(p, src.Request(10)).Position, 10);
    // Backward: the last match that starts at or before the start.
    EXPECT_EQ(RunHexSearch(p, src.Request(1999, true)).Position, 10);
    EXPECT_EQ(RunHexSearch(p, src.Request(2000, true)).Position, 2000);
    EXPECT_FALSE(RunHexSearch(p, src.Request(9, true)).Found);
    EXPECT_FALSE(RunHexSearch(p, src.Request(-1, true)).Found);

    // A file whose data ends early: the short read ends the data, an empty one the search.
    THexSearchRequest r = src.Request(0);
    r.Size = 1 << 20;
    const THexSearchResult result = RunHexSearch(BytesPattern({9, 9}), r);
    EXPECT_FALSE(result.Found);
    EXPECT_EQ(result.BytesRead, 3000);

    // Nothing to search: no sector size, empty pattern, empty object.
    THexSearchRequest bad = src.Request(0, false, 0);
    EXPECT_FALSE(RunHexSearch(p, bad).Found);
    EXPECT_FALSE(RunHexSearch(THexSearchPattern(), src.Request(0)).Found);
    EXPECT_TRUE(src.reads.size() > 0);
}

TEST(HexSearch, TextCaseAndEncodings)
{
    MemorySource src;
    src.data.assign(200000, 0x20);
    // "Größe" in Windows-1252, upper case; "Daten" in UTF-16LE straddling the second chunk border.
    const std::vector<uint8_t> ansi = {'G', 'R', 0xD6, 0xDF, 'E'};
    Plant(src.data, 5000, ansi);
    const std::vector<uint8_t> utf16 = {'D', 0, 'A', 0, 'T', 0, 'E', 0, 'N', 0};
    const int64_t border = 2 * 512 * HEX_SEARCH_CHUNK_SECTORS;
    Plant(src.data, border - 3, utf16);

    THexSearchPattern p;
    ASSERT_TRUE(TextPattern("größe", vEncANSI, false, false, false, p));
    EXPECT_EQ(RunHexSearch(p, src.Request(0)).Position, 5000);
    ASSERT_TRUE(TextPattern("größe", vEncANSI, false, true, false, p));
    EXPECT_FALSE(RunHexSearch(p, src.Request(0)).Found);

    ASSERT_TRUE(TextPattern("daten", vEncUnicodeLE, false, false, false, p));
    EXPECT_EQ(p.CharSize, 2);
    EXPECT_EQ(p.Length(), 10);
    EXPECT_EQ(RunHexSearch(p, src.Request(0)).Position, border - 3);
    ASSERT_TRUE(TextPattern("DATEN", vEncUnicodeBE, true, true, false, p));
    EXPECT_FALSE(RunHexSearch(p, src.Request(0)).Found);

    // A character the code page cannot hold makes no pattern.
    EXPECT_FALSE(TextPattern("\u4E2D", vEncANSI, false, true, false, p));
}

TEST(HexSearch, WholeWords)
{
    MemorySource src;
    const std::string text = "cat concat cat_x cat. (cat)";
    src.data.assign(text.begin(), text.end());
    THexSearchPattern p;
    ASSERT_TRUE(TextPattern("cat", vEncANSI, false, true, true, p));
    EXPECT_EQ(AllMatches(p, src.Request(0)), (std::vector<int64_t>{0, 17, 23}));
    ASSERT_TRUE(TextPattern("cat", vEncANSI, false, true, false, p));
    EXPECT_EQ(AllMatches(p, src.Request(0)).size(), 5u);
}

TEST(HexSearch, StopEndsTheSearchBetweenChunks)
{
    for (bool ahead : {false, true}) {
        MemorySource src;
        src.data.assign(12 << 20, 0);
        // In the reads after the stop: read ahead or not, never reported.
        Plant(src.data, 900000, {7, 7, 7});
        THexSearchRequest r = src.Request(0);
        r.ReadAhead = ahead;
        int chunks = 0;
        r.OnChunk = [&](int64_t sector, int64_t sectors) {
            EXPECT_EQ(sectors, 24576);
            // The last chunk of each read of four.
            EXPECT_EQ(sector, (int64_t(chunks) * HEX_SEARCH_READ_CHUNKS + HEX_SEARCH_READ_CHUNKS - 1) * HEX_SEARCH_CHUNK_SECTORS);
            return ++chunks < 2;
        };
        const THexSearchResult result = RunHexSearch(BytesPattern({7, 7, 7}), r);
        EXPECT_TRUE(result.Stopped) << ahead;
        EXPECT_FALSE(result.Found) << ahead;
        EXPECT_EQ(chunks, 2) << ahead;
        // Read ahead: at most 32 reads past the last one reported.
        EXPECT_GE(src.reads.size(), 2u) << ahead;
        EXPECT_LE(src.reads.size(), ahead ? 34u : 2u) << ahead;
        EXPECT_EQ(result.BytesRead, 2 * HEX_SEARCH_READ_CHUNKS * 512 * HEX_SEARCH_CHUNK_SECTORS) << ahead;
    }
}

// With the read ahead the two threads' reads run at once: the first read
// waits inside for the second, and the matches still come in order.
TEST(HexSearch, ReadAheadReadsTwoAtOnce)
{
    MemorySource src;
    src.data.assign(4 << 20, 0);
    const std::vector<int64_t> planted = {100, (1 << 20) - 1, 3 << 20};
    for (int64_t at : planted) Plant(src.data, at, {9, 8});
    THexSearchRequest r = src.Request(0);
    r.ReadAhead = true;
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0, most = 0;
    r.Read = [&, read = r.Read](int64_t offset, uint8_t* buffer, int64_t count) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            most = std::max(most, ++inside);
            changed.notify_all();
            if (offset == 0) changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= 2; });
        }
        const int64_t n = read(offset, buffer, count);
        const std::lock_guard<std::mutex> lock(mutex);
        --inside;
        return n;
    };
    EXPECT_EQ(AllMatches(BytesPattern({9, 8}), r), planted);
    EXPECT_EQ(most, 2);
}

// Everything a forward search reports: matches, chunks, the result.
struct TForwardRun {
    std::vector<int64_t> matches;
    std::vector<int64_t> chunks;
    THexSearchResult result;
};

TForwardRun RunForward(const THexSearchPattern& pattern, THexSearchRequest request, bool ahead, bool all = true)
{
    TForwardRun run;
    request.ReadAhead = ahead;
    if (all)
        request.OnMatch = [&](int64_t position, int64_t) {
            run.matches.push_back(position);
            return true;
        };
    request.OnChunk = [&](int64_t sector, int64_t) {
        run.chunks.push_back(sector);
        return true;
    };
    run.result = RunHexSearch(pattern, request);
    return run;
}

void ExpectSameRun(const TForwardRun& ahead, const TForwardRun& inline_, const std::string& what)
{
    EXPECT_EQ(ahead.matches, inline_.matches) << what;
    EXPECT_EQ(ahead.chunks, inline_.chunks) << what;
    EXPECT_EQ(ahead.result.Found, inline_.result.Found) << what;
    EXPECT_EQ(ahead.result.Position, inline_.result.Position) << what;
    EXPECT_EQ(ahead.result.Matches, inline_.result.Matches) << what;
    EXPECT_EQ(ahead.result.BytesRead, inline_.result.BytesRead) << what;
}

TEST(HexSearch, ReadAheadOnTwoThreadsReportsWhatOneThreadDoes)
{
    // Words of a, b and blanks: plain, case-variant and whole-word patterns
    // match often, across many borders of reads (1- and 16-byte sectors make
    // reads of 512 bytes and 8 KiB, each thread reading every other one).
    MemorySource src;
    uint32_t seed = 777;
    src.data.resize(50000);
    const uint8_t letters[] = {'a', 'b', 'A', 'B', ' ', 0};
    for (uint8_t& b : src.data) {
        seed = seed * 1103515245 + 12345;
        b = letters[(seed >> 16) % 6];
    }
    const std::string longer = "abbaabbaabbaabba";
    for (int64_t at : {512 * 37 - 15, 8192 - 7, 8192 * 5 - 1, 45000})
        Plant(src.data, at, std::vector<uint8_t>(longer.begin(), longer.end()));
    struct Case {
        const char* text;
        TATEncoding encoding;
        bool caseSensitive, wholeWords;
    };
    const Case cases[] = {
        {"ab", vEncANSI, true, false},         {"bAa", vEncANSI, false, false}, {"ab", vEncANSI, false, true},
        {"a", vEncANSI, true, true},           {"ba ab", vEncANSI, true, false}, {"b", vEncUnicodeLE, false, true},
        {"abbaabbaabbaabba", vEncANSI, false, false},
    };
    for (const Case& c : cases)
        for (int32_t sectorSize : {1, 16, 512})
            for (int64_t start : {0, 1, 30001}) {
                THexSearchPattern p;
                ASSERT_TRUE(TextPattern(c.text, c.encoding, false, c.caseSensitive, c.wholeWords, p));
                const std::string what = std::string(c.text) + " sector " + std::to_string(sectorSize) + " start " +
                                         std::to_string(start);
                const TForwardRun one = RunForward(p, src.Request(start, false, sectorSize), false);
                EXPECT_FALSE(one.matches.empty()) << what;
                ExpectSameRun(RunForward(p, src.Request(start, false, sectorSize), true), one, what);
                // Without OnMatch the first match ends the search.
                ExpectSameRun(RunForward(p, src.Request(start, false, sectorSize), true, false),
                              RunForward(p, src.Request(start, false, sectorSize), false, false), what + " first");
            }
    // Sizes that end a byte or two past the border of two reads, a whole word in the last bytes.
    const std::vector<uint8_t> words = src.data;
    for (int64_t size : {50000, 8192 * 3 + 1, 8192 * 3 + 2, 512 * 9 + 1, 1000, 7})
        for (int32_t sectorSize : {1, 16}) {
            src.data = words;
            Plant(src.data, size - 3, {' ', 'a', 'b'});
            THexSearchRequest r = src.Request(0, false, sectorSize);
            r.Size = size;
            THexSearchPattern p;
            ASSERT_TRUE(TextPattern("ab", vEncANSI, false, true, true, p));
            const TForwardRun one = RunForward(p, r, false);
            ASSERT_FALSE(one.matches.empty());
            EXPECT_EQ(one.matches.back(), size - 2);
            ExpectSameRun(RunForward(p, r, true), one, "word at the end of " + std::to_string(size));
        }
    // Matches made of one byte value over zeros, and sizes that end inside a sector.
    src.data.assign(100000, 0);
    for (int64_t size : {100000, 99999, 1000, 512, 7})
        for (size_t length : {1, 2, 5}) {
            THexSearchRequest r = src.Request(0, false, 16);
            r.Size = size;
            const THexSearchPattern p = BytesPattern(std::vector<uint8_t>(length, 0));
            const TForwardRun one = RunForward(p, r, false);
            EXPECT_EQ(int64_t(one.matches.size()), std::max<int64_t>(0, size - int64_t(length) + 1));
            ExpectSameRun(RunForward(p, r, true), one, "zeros " + std::to_string(size) + " " + std::to_string(length));
        }
}

TEST(HexSearch, ReadAheadEndsWhereAReadFails)
{
    // A read that comes short, comes empty or throws, in either thread's read:
    // the data ends there as on one thread, and nothing past it is reported.
    MemorySource src;
    src.data.assign(64 * 1024, 0x20);
    for (int64_t at = 100; at + 3 < int64_t(src.data.size()); at += 997) Plant(src.data, at, {'x', 'y', 'z'});
    const int64_t window = 16 * HEX_SEARCH_CHUNK_SECTORS * HEX_SEARCH_READ_CHUNKS;  // 8 KiB
    enum Fault { kShort, kEmpty, kThrow };
    for (Fault fault : {kShort, kEmpty, kThrow})
        for (int64_t failing : {1, 2, 3, 6}) {
            const int64_t failAt = failing * window;
            THexSearchRequest r = src.Request(0, false, 16);
            const auto read = r.Read;
            r.Read = [&, read](int64_t offset, uint8_t* buffer, int64_t count) -> int64_t {
                if (offset != failAt) return read(offset, buffer, count);
                if (fault == kThrow) throw std::runtime_error("unreadable");
                // Short: the pattern at 5*997+100 ... is cut by the end of the data.
                return fault == kShort ? read(offset, buffer, 1000 + failing) : 0;
            };
            const std::string what = std::to_string(int(fault)) + " in read " + std::to_string(failing);
            const THexSearchPattern p = BytesPattern({'x', 'y', 'z'});
            const TForwardRun one = RunForward(p, r, false);
            const int64_t end = failAt + (fault == kShort ? 1000 + failing : 0);
            EXPECT_EQ(one.result.BytesRead, fault == kShort ? end : failAt) << what;
            ASSERT_FALSE(one.matches.empty()) << what;
            EXPECT_LE(one.matches.back() + 3, end) << what;
            EXPECT_GT(one.matches.back() + 997 + 3, end) << what;
            ExpectSameRun(RunForward(p, r, true), one, what);
        }
}

}  // namespace
