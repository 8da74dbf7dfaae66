/*
 * Turns hex or text input into a byte pattern and searches a sectored source for it, forwards or
 * backwards. A pattern is a row of units, each with one or more equally long spellings. With one
 * spelling per unit the forward passes look for a single byte string; otherwise a first-byte table
 * picks the candidates. RunHexSearch chooses the pass: windows shared by two threads, one loop
 * over read-ahead windows, or a backward loop over chunks. Each pass keeps edge bytes of one read
 * for the next, to test matches across the border. OnMatch and OnChunk run on the caller's thread
 * and can end the search.
 */
#include "engine/sectors/e_uHexSearch.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/sectors/e_uReadAhead.h"
#include "foundation/uByteSearch.h"

// Blanks are dropped before the digits are paired, so they do not separate bytes: "1 2" gives the
// single byte 12. An odd count gets a leading zero, so "0xABC" becomes 0A BC. Empty input, a lone
// "0x" or a character that is no hex digit gives false and an empty result.
bool HexTextToBytes(const std::string& text, std::vector<uint8_t>& result)
{
    result.clear();
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') digits += c;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
    if (digits.size() % 2) digits.insert(digits.begin(), '0');
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = value(digits[i]), lo = value(digits[i + 1]);
        if (hi < 0 || lo < 0) {
            result.clear();
            return false;
        }
        result.push_back(uint8_t(hi * 16 + lo));
    }
    return !result.empty();
}

// Measures only the first spelling of each unit, so all spellings of a unit must be equally long;
// TextPattern drops case variants of another size for this reason.
int64_t THexSearchPattern::Length() const
{
    int64_t n = 0;
    for (const auto& unit : Units)
        if (!unit.empty()) n += int64_t(unit.front().size());
    return n;
}

// Also true for a pattern without units; RunHexSearch turns away zero length before it asks.
bool THexSearchPattern::Plain() const
{
    return std::all_of(Units.begin(), Units.end(), [](const auto& unit) { return unit.size() == 1; });
}

// Takes the first spelling of each unit, so the bytes stand for the whole pattern only when
// Plain() holds.
std::vector<uint8_t> THexSearchPattern::PlainBytes() const
{
    std::vector<uint8_t> bytes;
    for (const auto& unit : Units)
        if (!unit.empty()) bytes.insert(bytes.end(), unit.front().begin(), unit.front().end());
    return bytes;
}

THexSearchPattern BytesPattern(const std::vector<uint8_t>& bytes)
{
    THexSearchPattern p;
    for (uint8_t b : bytes) p.Units.push_back({{b}});
    return p;
}

// Makes one unit per code point. A single character that the encoding cannot express fails the
// whole text and empties the result; empty text gives false as well.
bool TextPattern(const std::string& text, TATEncoding encoding, bool bigEndian, bool caseSensitive, bool wholeWords,
                 THexSearchPattern& result)
{
    result = {};
    result.WholeWords = wholeWords;
    result.CharSize = IsUnicodeEncoding(encoding) ? 2 : 1;
    result.BigEndian = bigEndian;
    for (char32_t c : Utf8ToCodePoints(text)) {
        // Spelling 0 is the character as typed, and its byte count sets the size of the unit.
        std::vector<std::vector<uint8_t>> unit(1);
        if (!EncodeCodePoint(encoding, c, bigEndian, unit[0])) {
            result = {};
            return false;
        }
        // A variant must be encodable, as long as spelling 0 and not in the unit yet. A character
        // that gains no variant keeps one spelling, so a text made only of such characters stays
        // Plain even when case is ignored.
        if (!caseSensitive)
            for (char32_t v : CaseVariants(c)) {
                std::vector<uint8_t> bytes;
                if (EncodeCodePoint(encoding, v, bigEndian, bytes) && bytes.size() == unit[0].size() &&
                    std::find(unit.begin(), unit.end(), bytes) == unit.end())
                    unit.push_back(std::move(bytes));
            }
        result.Units.push_back(std::move(unit));
    }
    return !result.Units.empty();
}

namespace {
// Characters that end a word: blanks, punctuation, controls.
bool IsWordSeparator(uint32_t c)
{
    // The underscore (5F) and everything above 7F count as part of a word, like digits and
    // letters: "foo" is no whole word in "foo_bar" but is one in "foo-bar".
    return c < 0x30 || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x5E) || c == 0x60 || (c >= 0x7B && c <= 0x7F);
}

uint32_t CharAt(std::span<const uint8_t> buf, int64_t i, const THexSearchPattern& p)
{
    // The two-byte case also reads i + 1, so a whole character must fit in the buffer; MatchAt
    // checks that before each call. The bytes 41 00 give 0041 in little-endian order and 4100 in
    // big-endian order.
    if (p.CharSize == 2)
        return p.BigEndian ? (uint32_t(buf[size_t(i)]) << 8 | buf[size_t(i + 1)])
                           : (uint32_t(buf[size_t(i + 1)]) << 8 | buf[size_t(i)]);
    return buf[size_t(i)];
}

// Has no bounds check of its own: MatchAt has made sure that Length() bytes follow index. The
// units choose their spellings independently, so mixed case matches too.
bool BytesMatch(std::span<const uint8_t> buf, int64_t index, const THexSearchPattern& pattern)
{
    int64_t at = index;
    for (const auto& unit : pattern.Units) {
        const size_t n = unit.front().size();
        bool any = false;
        for (const auto& alt : unit)
            if (std::memcmp(buf.data() + at, alt.data(), n) == 0) {
                any = true;
                break;
            }
        if (!any) return false;
        at += int64_t(n);
    }
    return true;
}

// First start in [from, to] where the pattern matches; -1 when none.
int64_t FindForward(std::span<const uint8_t> buf, int64_t from, int64_t to, const THexSearchPattern& pattern,
                    const std::vector<uint8_t>& plain, bool startsHere, bool endsHere)
{
    const int64_t length = pattern.Length();
    if (!plain.empty()) {
        // Here MatchAt is called only for the word borders. A hit it refuses moves the search on
        // by one byte, not by the length, because the next hit may overlap it.
        int64_t at = from;
        while (at <= to) {
            const int64_t p = FindBytes(buf.data(), at, to, plain.data(), length);
            if (p < 0) return -1;
            if (!pattern.WholeWords || MatchAt(buf, p, pattern, startsHere, endsHere)) return p;
            at = p + 1;
        }
        return -1;
    }
    // Positions whose byte begins no spelling of the first unit are skipped without a call to
    // MatchAt. The pattern must have at least one unit.
    bool first[256] = {};
    for (const auto& alt : pattern.Units.front()) first[alt.front()] = true;
    for (int64_t p = from; p <= to; ++p)
        if (first[buf[size_t(p)]] && MatchAt(buf, p, pattern, startsHere, endsHere)) return p;
    return -1;
}

int64_t FindBackward(std::span<const uint8_t> buf, int64_t from, int64_t to, const THexSearchPattern& pattern,
                     bool startsHere, bool endsHere)
{
    // Here from is the highest start and to the lowest, both included, so the match nearest below
    // from comes first. Plain patterns are searched this way too.
    bool first[256] = {};
    for (const auto& alt : pattern.Units.front()) first[alt.front()] = true;
    for (int64_t p = from; p >= to; --p)
        if (first[buf[size_t(p)]] && MatchAt(buf, p, pattern, startsHere, endsHere)) return p;
    return -1;
}

// A match: counted in the result; the search goes on only when the caller asks for it.
bool ReportMatch(THexSearchResult& result, const THexSearchRequest& request, int64_t position, int64_t length)
{
    result.Found = true;
    result.Position = position;
    result.Length = length;
    ++result.Matches;
    // Without OnMatch this is false, so the first match ends the search and stays in the result.
    // With it, Position and Length hold the latest match and Matches the count.
    return request.OnMatch && request.OnMatch(position, length);
}

// Windows taken by the two threads ahead of the first one not yet reported:
// enough for one thread to go on while the other waits for a processor.
constexpr int64_t kWindowsInFlight = 32;

// What a thread found in the window it read.
struct TWindowFound {
    // Set and tested under the mutex: it hands the other fields from the thread that filled them
    // to the caller's thread.
    bool Done = false;
    bool Failed = false;  // Read threw
    int64_t Got = 0;
    std::vector<int64_t> Matches;     // those that lie inside the window with their context
    std::vector<uint8_t> Head, Tail;  // its first and last bytes, for the matches across its borders
};

// The forward pass on two threads: the caller's and a helper each take the
// next window, read it and search it, the two reads at once where the source
// allows; the caller's thread reports the windows in order, a match across
// the border of two windows from their saved edges. `edge` (length + 2 x
// context - 1) is at most half a window.
THexSearchResult ForwardOnTwoThreads(const THexSearchPattern& pattern, const THexSearchRequest& request,
                                     const std::vector<uint8_t>& plain, int64_t readSize)
{
    THexSearchResult result;
    const int64_t length = pattern.Length();
    const int64_t ss = request.SectorSize;
    const int64_t size = request.Size;
    const int64_t chunk = ss * HEX_SEARCH_CHUNK_SECTORS;
    const int64_t context = pattern.WholeWords ? pattern.CharSize : 0;
    // The bytes to keep on each side of a border. With length 4 and a context of 1 it is 5: the
    // last start a window can test alone is 5 bytes before its end, and the next one, 4 before the
    // end, still needs the byte in front of it.
    const int64_t edge = length + 2 * context - 1;
    const int64_t sectors = size / ss + (size % ss ? 1 : 0);
    const int64_t start = std::max<int64_t>(request.Start, 0);
    if (start > size - length) return result;
    // Reads begin on a sector border, early enough to hold the character before Start. With
    // 512-byte sectors, Start 1024 and a context of 1, the first read is at 512.
    const int64_t firstRead = (std::max<int64_t>(start - context, 0) / ss) * ss;
    const int64_t windows = (size - firstRead + readSize - 1) / readSize;
    // Without OnMatch the first match ends the search.
    const bool firstOnly = !request.OnMatch;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TWindowFound> ring(static_cast<size_t>(kWindowsInFlight));  // window k in ring[k % kWindowsInFlight]
    int64_t taken = 0;       // the next window to take
    int64_t reported = 0;    // the first window not yet reported
    int64_t last = windows;  // no window from here on is taken: the data ended before
    bool stop = false;

    auto slot = [&ring](int64_t k) -> TWindowFound& { return ring[size_t(k % kWindowsInFlight)]; };
    auto wantAt = [&](int64_t k) { return std::min(readSize, size - (firstRead + k * readSize)); };
    // Windows k and k + 32 share a slot, so the limit keeps a window from being taken while its
    // slot holds one not yet reported: window 32 waits for window 0.
    auto mayTake = [&] { return !stop && taken < last && taken < reported + kWindowsInFlight; };

    // Takes the next window, reads it and searches it; false when no window
    // may be taken now.
    auto step = [&](std::vector<uint8_t>& buffer) -> bool {
        int64_t k = -1;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // Only the claim is made under the lock. The read and the search run outside it, so
            // request.Read must bear calls from both threads at once.
            if (mayTake()) k = taken++;
        }
        if (k < 0) return false;
        // The slot is this thread's until Done.
        TWindowFound& found = slot(k);
        found.Failed = false;
        found.Matches.clear();
        found.Head.clear();
        found.Tail.clear();
        const int64_t at = firstRead + k * readSize;
        const int64_t want = wantAt(k);
        try {
            found.Got = std::clamp<int64_t>(request.Read(at, buffer.data(), want), 0, want);
        } catch (...) {
            // An exception that left the helper's thread function would terminate the process, so
            // it becomes a flag that the reporting thread sees when it reaches this window.
            found.Got = 0;
            found.Failed = true;
        }
        const int64_t got = found.Got;
        try {
            if (got > 0) {
                // A short read counts as the end of the data, even before request.Size.
                const bool ends = got < want || at + got >= size;
                const int64_t lo = std::max(start, at == 0 ? 0 : at + context);
                // Unless the data ends here, the character after the match must lie in the window
                // too. With 1000 bytes at position 0, length 4 and a context of 1, the last start
                // is 995: the match takes 995 to 998 and 999 is the character after it.
                const int64_t hi = at + got - length - (ends ? 0 : context);
                const std::span<const uint8_t> span(buffer.data(), size_t(got));
                for (int64_t from = lo; from <= hi;) {
                    const int64_t p = FindForward(span, from - at, hi - at, pattern, plain, at == 0, ends);
                    if (p < 0) break;
                    found.Matches.push_back(at + p);
                    if (firstOnly) break;
                    // Going on one byte later keeps overlapping matches: "AA" in "AAA" is found at
                    // 0 and at 1.
                    from = at + p + 1;
                }
                found.Head.assign(buffer.data(), buffer.data() + std::min(got, edge));
                // When the data does not end here the window is a full readSize, and edge is at
                // most half of that, so got - edge is not negative.
                if (!ends) found.Tail.assign(buffer.data() + (got - edge), buffer.data() + got);
            }
        } catch (...) {
            found.Failed = true;
        }
        const std::lock_guard<std::mutex> lock(mutex);
        found.Done = true;
        // The other thread may already have set a lower end, hence the minimum. Windows taken
        // beyond it are still finished, but the report returns before it reaches them.
        if (found.Failed || got < want) last = std::min(last, k + 1);
        changed.notify_all();
        return true;
    };

    std::thread helper;
    try {
        helper = std::thread([&] {
            std::vector<uint8_t> buffer(static_cast<size_t>(readSize));
            for (;;) {
                if (step(buffer)) continue;
                std::unique_lock<std::mutex> lock(mutex);
                // With the ring full the helper sleeps here until a window is reported, the pass
                // stops, or no window is left to take.
                changed.wait(lock, [&] { return stop || taken >= last || mayTake(); });
                if (stop || taken >= last) return;
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the caller's thread takes every window itself.
    }
    // The helper ends with the pass, also when OnMatch or OnChunk throws.
    struct TJoin {
        std::mutex& Mutex;
        std::condition_variable& Changed;
        bool& Stop;
        std::thread& Thread;
        // The helper uses locals of this function by reference, so it must be joined before they
        // go; destroying a std::thread that is still joinable would also terminate the process.
        ~TJoin()
        {
            {
                const std::lock_guard<std::mutex> lock(Mutex);
                Stop = true;
            }
            Changed.notify_all();
            if (Thread.joinable()) Thread.join();
        }
    } join{mutex, changed, stop, helper};

    auto report = [&](int64_t position) { return ReportMatch(result, request, position, length); };

    std::vector<uint8_t> buffer(static_cast<size_t>(readSize));
    std::vector<uint8_t> tail;  // the last bytes of the window reported before
    std::vector<uint8_t> border;
    // Declared after join and so destroyed before it: on a return or an exception the mutex is
    // released first. The other way round, the destructor of join would wait for a lock its own
    // thread holds.
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (reported < taken && slot(reported).Done) {
            const int64_t k = reported;
            TWindowFound& found = slot(k);
            // The callbacks run without the lock, so the helper can go on meanwhile. It cannot
            // reuse this slot until reported moves on.
            lock.unlock();
            // Matches found in a failed window are dropped; those of earlier windows stay counted.
            if (found.Failed || found.Got <= 0) return result;
            const int64_t at = firstRead + k * readSize;
            const int64_t want = wantAt(k);
            const int64_t got = found.Got;
            const int64_t end = at + got;
            const bool ends = got < want || end >= size;
            result.BytesRead += got;
            if (k > 0 && edge > 0) {
                // The starts that neither window could test alone.
                border.assign(tail.begin(), tail.end());
                border.insert(border.end(), found.Head.begin(), found.Head.end());
                const int64_t borderStart = at - int64_t(tail.size());
                // The end of the border buffer is the end of the data only when Head holds the
                // whole last window. Otherwise a word end at the cut would be taken on trust.
                const bool borderEnds = ends && int64_t(found.Head.size()) == got;
                // With length 4 and a context of 1, the window before tested starts up to at - 5
                // and this one begins at at + 1. The border covers at - 4 to at, so no start is
                // tested twice or left out.
                int64_t from = std::max(start, at - length - context + 1);
                const int64_t to = std::min(at + context - 1, end - length - (ends ? 0 : context));
                const std::span<const uint8_t> span(border.data(), border.size());
                while (from <= to) {
                    const int64_t p = FindForward(span, from - borderStart, to - borderStart, pattern, plain,
                                                  borderStart == 0, borderEnds);
                    if (p < 0) break;
                    // Border matches start below those in found.Matches, so reporting them first
                    // keeps the positions ascending.
                    if (!report(borderStart + p)) return result;
                    from = borderStart + p + 1;
                }
            }
            for (int64_t position : found.Matches)
                if (!report(position)) return result;
            if (ends) return result;
            // Progress is given as the first sector of the chunk that holds the window's last
            // byte.
            const int64_t chunkSector = (at + std::max<int64_t>(want - 1, 0)) / chunk * chunk / ss;
            if (request.OnChunk && !request.OnChunk(chunkSector, sectors)) {
                result.Stopped = true;
                return result;
            }
            // Tail must leave the slot before reported is raised, since the slot may be refilled
            // from then on.
            tail.swap(found.Tail);
            lock.lock();
            found.Done = false;
            ++reported;
            changed.notify_all();
            continue;
        }
        if (mayTake()) {
            lock.unlock();
            // step locks the mutex itself, so it must not be held here. The helper may have taken
            // the window in between; step then returns false and the loop looks again.
            step(buffer);
            lock.lock();
            continue;
        }
        // Cannot happen while the pass runs: the window that ends the data ends it.
        if (reported >= last) return result;
        // The state was checked under this same lock, so a window finished in the meantime still
        // wakes the wait. The loop checks everything again after waking.
        changed.wait(lock);
    }
}
}  // namespace

bool MatchAt(std::span<const uint8_t> buf, int64_t index, const THexSearchPattern& pattern, bool dataStartsHere,
             bool dataEndsHere)
{
    const int64_t length = pattern.Length();
    if (pattern.Empty() || index < 0 || index + length > int64_t(buf.size())) return false;
    if (!BytesMatch(buf, index, pattern)) return false;
    if (!pattern.WholeWords) return true;
    const int64_t cs = pattern.CharSize;
    // With no room for a character in front, the match passes only if the buffer begins where the
    // data does; elsewhere the character is unknown and the match is refused. The end below
    // follows the same rule.
    if (index >= cs) {
        if (!IsWordSeparator(CharAt(buf, index - cs, pattern))) return false;
    } else if (!dataStartsHere) {
        return false;
    }
    if (index + length + cs <= int64_t(buf.size())) {
        if (!IsWordSeparator(CharAt(buf, index + length, pattern))) return false;
    } else if (!dataEndsHere) {
        return false;
    }
    return true;
}

THexSearchResult RunHexSearch(const THexSearchPattern& pattern, const THexSearchRequest& request)
{
    THexSearchResult result;
    const int64_t length = pattern.Length();
    const int64_t ss = request.SectorSize;
    int64_t size = request.Size;
    // A positive length also means that the pattern has a first unit, which the searches use
    // unchecked. The limit on the sector size bounds the buffers, which are multiples of it.
    if (length <= 0 || size <= 0 || ss <= 0 || ss > (int64_t(1) << 20) || !request.Read) return result;
    const int64_t chunk = ss * HEX_SEARCH_CHUNK_SECTORS;
    const int64_t context = pattern.WholeWords ? pattern.CharSize : 0;
    const int64_t sectors = size / ss + (size % ss ? 1 : 0);
    // Left empty for a pattern with several spellings, which sends FindForward to its first-byte
    // table.
    const std::vector<uint8_t> plain = pattern.Plain() ? pattern.PlainBytes() : std::vector<uint8_t>();
    const int64_t readSize = request.Backward ? chunk : chunk * HEX_SEARCH_READ_CHUNKS;
    // Room in front of a read for the bytes carried over from the one before.
    const int64_t headroom = length + 2 * context + 8;
    std::vector<uint8_t> buf(size_t(readSize + headroom));

    auto report = [&](int64_t position) { return ReportMatch(result, request, position, length); };

    // The two-thread pass needs windows of at least twice the edge; longer patterns go through the
    // carry loop below.
    if (!request.Backward && request.ReadAhead && 2 * (length + 2 * context - 1) <= readSize)
        return ForwardOnTwoThreads(pattern, request, plain, readSize);
    if (!request.Backward) {
        int64_t next = std::max<int64_t>(request.Start, 0);
        if (next > size - length) return result;
        const int64_t firstRead = (std::max<int64_t>(next - context, 0) / ss) * ss;
        // A copy, because size shrinks on a short read while the reading function goes on using
        // the length it began with.
        const int64_t total = size;
        // Reads of readSize bytes from firstRead on, each put behind the headroom.
        TReadAhead ahead((total - firstRead + readSize - 1) / readSize, size_t(readSize), size_t(headroom),
                         [&request, firstRead, readSize, total](int64_t k, uint8_t* out, TReadReport*) -> int64_t {
                             const int64_t at = firstRead + k * readSize;
                             const int64_t want = std::min(readSize, total - at);
                             return std::min(request.Read(at, out, want), want);
                         },
                         request.ReadAhead ? 2 : 0);
        // The bytes kept from the last read, copied in front of the next one.
        std::vector<uint8_t> carry;
        carry.reserve(size_t(headroom));
        TReadAhead::TWindow window;
        for (;;) {
            if (!ahead.Next(buf, window) || window.Failed) return result;
            const int64_t readPos = firstRead + window.Index * readSize;
            const int64_t want = std::min(readSize, size - readPos);
            const int64_t chunkSector = (readPos + std::max<int64_t>(want - 1, 0)) / chunk * chunk / ss;
            const int64_t got = std::min(window.Got, want);
            if (got <= 0) return result;
            const int64_t kept = int64_t(carry.size());
            if (kept > headroom) return result;
            // The carried bytes go directly in front of the new ones, so both form one run: with 5
            // bytes kept, data begins 5 before the headroom ends and bufStart is readPos - 5.
            uint8_t* const data = buf.data() + (headroom - kept);
            if (kept > 0) std::memcpy(data, carry.data(), carry.size());
            const int64_t bufStart = readPos - kept;
            const int64_t bufLen = kept + got;
            result.BytesRead += got;
            // A short read moves the end of the data here, which makes atEnd true and this window
            // the last.
            if (got < want) size = readPos + got;
            const bool atEnd = readPos + got >= size;
            const int64_t bufEnd = bufStart + bufLen;
            const int64_t last = bufEnd - length - (atEnd ? 0 : context);
            const std::span<const uint8_t> span(data, size_t(bufLen));
            while (next <= last) {
                const int64_t p = FindForward(span, next - bufStart, last - bufStart, pattern, plain, bufStart == 0, atEnd);
                if (p < 0) {
                    // The starts up to last are done. Those after it need bytes of the next read
                    // and are tested there with the carry.
                    next = last + 1;
                    break;
                }
                if (!report(bufStart + p)) return result;
                next = bufStart + p + 1;
            }
            if (atEnd) return result;
            if (request.OnChunk && !request.OnChunk(chunkSector, sectors)) {
                result.Stopped = true;
                return result;
            }
            // At most length + 2 x context - 1 bytes: next is past last.
            const int64_t keep = std::clamp(next - context, bufStart, bufEnd);
            // With length 4 and a context of 1, next is usually bufEnd - 4, so the last 5 bytes
            // are kept: one for the character in front and four of the possible match.
            carry.assign(data + (keep - bufStart), data + bufLen);
        }
    }

    // The highest start that still fits: with size 100 and length 4 it is 96. A negative Start, or
    // data shorter than the pattern, finds nothing.
    int64_t next = std::min(request.Start, size - length);
    if (next < 0) return result;
    int64_t chunkStart = (next / chunk) * chunk;
    std::vector<uint8_t> carry;
    bool first = true;
    for (;;) {
        int64_t n = std::min(chunk, size - chunkStart);
        const int64_t got = std::min(request.Read(chunkStart, buf.data(), n), n);
        if (got <= 0) return result;
        result.BytesRead += got;
        if (got < n) {
            if (first) {
                // Only the chunk read first can show that the data ends early; the highest start
                // is then lowered to fit.
                size = chunkStart + got;
                n = got;
                next = std::min(next, size - length);
            } else {
                // The gap is filled with zeros so that the carry still lands at offset n, where
                // its positions belong.
                std::memset(buf.data() + got, 0, size_t(n - got));
            }
        }
        first = false;
        // Going backwards the carry is the beginning of the later chunk, so it is put behind this
        // one.
        if (!carry.empty()) std::memcpy(buf.data() + n, carry.data(), carry.size());
        const int64_t bufStart = chunkStart;
        const int64_t bufLen = n + int64_t(carry.size());
        const int64_t bufEnd = bufStart + bufLen;
        const bool atEnd = bufEnd >= size;
        const int64_t hi = std::min(next, bufEnd - length - (atEnd ? 0 : context));
        // Except in the first chunk of the data, the lowest starts lack the character before them
        // and are left to the next round, where the carry brings their bytes back.
        const int64_t lo = chunkStart == 0 ? 0 : bufStart + context;
        const std::span<const uint8_t> span(buf.data(), size_t(bufLen));
        int64_t from = hi;
        while (from >= lo) {
            const int64_t p = FindBackward(span, from - bufStart, lo - bufStart, pattern, bufStart == 0, atEnd);
            if (p < 0) break;
            if (!report(bufStart + p)) return result;
            from = bufStart + p - 1;
        }
        next = lo - 1;
        if (chunkStart == 0) return result;
        if (request.OnChunk && !request.OnChunk(chunkStart / ss, sectors)) {
            result.Stopped = true;
            return result;
        }
        // With length 4 and a context of 1 this keeps 5 bytes: a match at bufStart takes 4 of
        // them, and the fifth is the character after it.
        carry.assign(buf.begin(), buf.begin() + std::min<int64_t>(bufLen, 2 * context + length - 1));
        chunkStart -= chunk;
    }
}
