/*
 * Lists a 7z archive from its header alone, without unpacking the files' data. Read checks the
 * signature header, loads the next header and unpacks it for as long as it is an encoded one.
 * ReadHeader then walks the records with a TCursor, and ReadFilesInfo pairs the files with the
 * stream sizes gathered in TStreamsInfo. A problem at any depth is thrown as TFailure and becomes
 * a status and message in Read. Headers packed with AES need a key, which DeriveAesKey computes
 * and remembers per thread.
 */
#include "engine/formats/sevenzip/sevenzip_header.h"

#include <lzma.h>
#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/sha2.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/uByteReader.h"
#include "foundation/uUnicode.h"

namespace sevenzip {

namespace {


// Property ids of the header.
enum : uint64_t {
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnPackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCRC = 0x0A,
    kFolder = 0x0B,
    kCodersUnPackSize = 0x0C,
    kNumUnPackStream = 0x0D,
    kEmptyStream = 0x0E,
    kEmptyFile = 0x0F,
    kName = 0x11,
    kWinAttributes = 0x15,
    kEncodedHeader = 0x17,
};

constexpr uint32_t FileAttributeDirectory = 0x10;
// With at most 4 coders of at most 4 streams each way, a folder has no more than 16 in and 16 out
// streams, which keeps the linear searches over bind pairs short.
constexpr int MaxCoders = 4;
constexpr uint64_t MaxCoderStreams = 4;
constexpr int MaxEncodedHeaderLevels = 4;
// The rounds double with each step: 24 means 2^24 = 16777216 hash rounds for one key.
constexpr int MaxAesCyclesPower = 24;

// What did not hold; caught once in ReadArchiveHeader.
struct TFailure {
    THeaderStatus Status;
    const char* What;
};

// The text is kept as a bare pointer while the exception travels, so pass string literals.
[[noreturn]] void Fail(THeaderStatus status, const char* what) { throw TFailure{status, what}; }
[[noreturn]] void Damaged(const char* what) { Fail(THeaderStatus::Damaged, what); }

uint32_t Crc32(std::span<const uint8_t> data)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t done = 0;
    while (done < data.size()) {
        // zlib takes the length as a uInt, which can be narrower than size_t, so long data goes in
        // slices of at most 1 GiB.
        const uInt n = static_cast<uInt>(std::min<size_t>(data.size() - done, 1u << 30));
        crc = crc32(crc, data.data() + done, n);
        done += n;
    }
    return static_cast<uint32_t>(crc);
}

// A cursor over header bytes: every read checked, a short read is damage.
class TCursor {
public:
    // Only views the bytes: they must outlive the cursor and the spans that Bytes hands out. FPos
    // does not pass the end, so Remaining cannot wrap below zero.
    explicit TCursor(std::span<const uint8_t> data) : FData(data) {}
    size_t Remaining() const { return FData.size() - FPos; }
    uint8_t Byte()
    {
        if (FPos >= FData.size()) Damaged("the header ends early");
        return FData[FPos++];
    }
    // 7z's variable-length number: the leading one bits of the first byte
    // count the bytes that follow, the rest of it is the top part.
    uint64_t Number()
    {
        // For example, 0x81 0x23: the top bit is set, so 0x23 becomes the low byte; the next bit
        // is clear, so the remaining bits of 0x81, which are 1, go above it, giving 0x123 = 291. A
        // first byte of 0xFF has no bits left over and takes eight full bytes.
        const uint8_t first = Byte();
        uint8_t mask = 0x80;
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            if ((first & mask) == 0) {
                const uint64_t high = first & (mask - 1u);
                return value | (high << (8 * i));
            }
            value |= uint64_t(Byte()) << (8 * i);
            mask >>= 1;
        }
        return value;
    }
    uint32_t UInt32()
    {
        if (!InBounds(FData.size(), int64_t(FPos), 4)) Damaged("the header ends early");
        const uint32_t v = static_cast<uint32_t>(LoadLe(FData, int64_t(FPos), 4));
        FPos += 4;
        return v;
    }
    std::span<const uint8_t> Bytes(uint64_t count)
    {
        // Compared as uint64_t before the cast to size_t, so a huge count from the header is
        // refused, not cut short.
        if (count > Remaining()) Damaged("a field runs past the header");
        const std::span<const uint8_t> part = FData.subspan(FPos, size_t(count));
        FPos += size_t(count);
        return part;
    }
    // A count of items that each take at least minBytes bytes of what follows.
    uint64_t Count(uint64_t minBytes, const char* what)
    {
        const uint64_t n = Number();
        // Divides instead of multiplying, since n * minBytes could overflow. The bound lets
        // callers reserve n items without a few bytes asking for a huge allocation.
        if (minBytes > 0 && n > Remaining() / minBytes) Damaged(what);
        return n;
    }
    // Passes over a record stored as a size followed by that many bytes. Records without such a
    // size have to be parsed to get past them.
    void SkipData() { Bytes(Number()); }

private:
    std::span<const uint8_t> FData;
    size_t FPos = 0;
};

// count bits, the first in the top bit of the first byte.
std::vector<bool> BitVector(TCursor& in, uint64_t count)
{
    // Checked before the vector is allocated. For example, 10 bits need 2 bytes, and a first byte
    // of 0xA0 sets bits 0 and 2.
    if ((count + 7) / 8 > in.Remaining()) Damaged("a bit vector runs past the header");
    std::vector<bool> bits(static_cast<size_t>(count));
    uint8_t byte = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (i % 8 == 0) byte = in.Byte();
        bits[size_t(i)] = (byte & (0x80 >> (i % 8))) != 0;
    }
    return bits;
}

// "All are defined" or a bit vector.
std::vector<bool> DefinedVector(TCursor& in, uint64_t count)
{
    const uint8_t all = in.Byte();
    if (all) {
        // No bits are stored in this case, so nothing else ties count to the data; the limit keeps
        // the allocation in proportion. With 3 bytes left, up to 32 items are accepted.
        if (count > in.Remaining() * 8 + 8) Damaged("a count larger than its data");
        return std::vector<bool>(size_t(count), true);
    }
    return BitVector(in, count);
}

// Both vectors have one element per item; Crcs holds 0 where Defined is false.
struct TDigests {
    std::vector<bool> Defined;
    std::vector<uint32_t> Crcs;
};

TDigests Digests(TCursor& in, uint64_t count)
{
    TDigests d;
    d.Defined = DefinedVector(in, count);
    d.Crcs.assign(d.Defined.size(), 0);
    // Only defined items have a CRC in the data, so reading one for an undefined item would shift
    // everything after it.
    for (size_t i = 0; i < d.Defined.size(); ++i)
        if (d.Defined[i]) d.Crcs[i] = in.UInt32();
    return d;
}

struct TCoder {
    std::vector<uint8_t> Id;
    uint64_t NumInStreams = 1;   // packed side
    uint64_t NumOutStreams = 1;  // unpacked side
    std::vector<uint8_t> Props;
};

struct TBindPair {
    uint64_t InIndex = 0;
    uint64_t OutIndex = 0;
};

// Coders joined into one unpacking chain. In and out streams are numbered across all coders in
// order, and bind pairs, PackedStreams, UnpackSizes and MainOut use those numbers.
struct TFolder {
    std::vector<TCoder> Coders;
    std::vector<TBindPair> BindPairs;
    std::vector<uint64_t> PackedStreams;  // in-stream indexes fed by pack streams
    std::vector<uint64_t> UnpackSizes;    // one per out stream
    uint64_t MainOut = 0;                 // the out stream no bind pair takes
    bool CrcDefined = false;
    uint32_t Crc = 0;
    // Holds 0 until ReadUnpackInfo has read the sizes, which are stored after all the folders.
    uint64_t UnpackSize() const { return UnpackSizes[size_t(MainOut)]; }
};

struct TStreamsInfo {
    uint64_t PackPos = 0;
    std::vector<uint64_t> PackSizes;
    std::vector<TFolder> Folders;
    // ReadFilesInfo hands these out in order to the files that have data, so the order must stay
    // that of the folders and of the streams inside them.
    std::vector<uint64_t> StreamSizes;  // the unpacked streams in order (files with data)
};

TFolder ReadFolder(TCursor& in)
{
    TFolder f;
    const uint64_t numCoders = in.Number();
    if (numCoders == 0 || numCoders > MaxCoders) Fail(THeaderStatus::Unsupported, "a folder of too many coders");
    uint64_t totalIn = 0, totalOut = 0;
    for (uint64_t i = 0; i < numCoders; ++i) {
        TCoder c;
        // The low four bits give the length of the method id, 0x10 says that stream counts follow
        // and 0x20 that properties follow. For example, 0x23 means a 3-byte id and then
        // properties, with one stream each way.
        const uint8_t flags = in.Byte();
        if (flags & 0x80) Fail(THeaderStatus::Unsupported, "alternative coder methods");
        const std::span<const uint8_t> id = in.Bytes(flags & 0x0F);
        c.Id.assign(id.begin(), id.end());
        if (flags & 0x10) {
            c.NumInStreams = in.Number();
            c.NumOutStreams = in.Number();
            if (c.NumInStreams == 0 || c.NumInStreams > MaxCoderStreams || c.NumOutStreams == 0 ||
                c.NumOutStreams > MaxCoderStreams)
                Damaged("a coder's stream count");
        }
        if (flags & 0x20) {
            const std::span<const uint8_t> props = in.Bytes(in.Number());
            c.Props.assign(props.begin(), props.end());
        }
        totalIn += c.NumInStreams;
        totalOut += c.NumOutStreams;
        f.Coders.push_back(std::move(c));
    }
    // All out streams but one feed another coder, so there is one bind pair fewer than out
    // streams. At least one coder with at least one out stream was read, so this cannot wrap. Two
    // simple coders give 2 in, 2 out, 1 bind pair and 1 packed stream.
    const uint64_t numBindPairs = totalOut - 1;
    if (totalIn < numBindPairs) Damaged("more bind pairs than in streams");
    for (uint64_t i = 0; i < numBindPairs; ++i) {
        TBindPair bp;
        bp.InIndex = in.Number();
        bp.OutIndex = in.Number();
        if (bp.InIndex >= totalIn || bp.OutIndex >= totalOut) Damaged("a bind pair outside the folder");
        f.BindPairs.push_back(bp);
    }
    const uint64_t numPacked = totalIn - numBindPairs;
    // A single packed stream has no index in the header: it is the in stream that no bind pair
    // feeds. With several, the indexes are stored and must be read to keep the cursor in place.
    if (numPacked == 1) {
        for (uint64_t i = 0; i < totalIn; ++i)
            if (std::none_of(f.BindPairs.begin(), f.BindPairs.end(), [i](const TBindPair& b) { return b.InIndex == i; })) {
                f.PackedStreams.push_back(i);
                break;
            }
        if (f.PackedStreams.empty()) Damaged("no packed stream in a folder");
    } else {
        for (uint64_t i = 0; i < numPacked; ++i) {
            const uint64_t index = in.Number();
            if (index >= totalIn) Damaged("a packed stream outside the folder");
            f.PackedStreams.push_back(index);
        }
    }
    // The number of pairs alone does not prove a single final output, because two pairs can name
    // the same one. With 3 out streams and both pairs taking number 1, numbers 0 and 2 stay free
    // and the folder is refused.
    uint64_t mains = 0;
    for (uint64_t o = 0; o < totalOut; ++o)
        if (std::none_of(f.BindPairs.begin(), f.BindPairs.end(), [o](const TBindPair& b) { return b.OutIndex == o; })) {
            f.MainOut = o;
            ++mains;
        }
    if (mains != 1) Damaged("a folder without one main output");
    // The size of this vector tells ReadUnpackInfo how many sizes to read for the folder.
    f.UnpackSizes.assign(size_t(totalOut), 0);
    return f;
}

void ReadPackInfo(TCursor& in, TStreamsInfo& s)
{
    s.PackPos = in.Number();
    // Each size takes at least one byte, so n cannot exceed the bytes left.
    const uint64_t n = in.Count(1, "more pack streams than header bytes");
    uint64_t id = in.Number();
    if (id == kSize) {
        s.PackSizes.reserve(size_t(n));
        for (uint64_t i = 0; i < n; ++i) s.PackSizes.push_back(in.Number());
        id = in.Number();
    } else {
        Damaged("pack streams without sizes");
    }
    while (id != kEnd) {
        // The CRCs are not used, but this record has no length in front, so it is parsed to move
        // the cursor past it.
        if (id == kCRC) Digests(in, n);
        else in.SkipData();
        id = in.Number();
    }
}

void ReadUnpackInfo(TCursor& in, TStreamsInfo& s)
{
    if (in.Number() != kFolder) Damaged("no folder list");
    // A folder takes at least two bytes: its coder count and one coder's flags.
    const uint64_t n = in.Count(2, "more folders than header bytes");
    if (in.Byte() != 0) Fail(THeaderStatus::Unsupported, "folders kept outside the header");
    s.Folders.reserve(size_t(n));
    for (uint64_t i = 0; i < n; ++i) s.Folders.push_back(ReadFolder(in));
    if (in.Number() != kCodersUnPackSize) Damaged("no unpacked sizes");
    // The sizes of all folders form one run, folder by folder and out stream by out stream.
    for (TFolder& f : s.Folders)
        for (uint64_t& size : f.UnpackSizes) size = in.Number();
    for (;;) {
        const uint64_t id = in.Number();
        if (id == kEnd) break;
        if (id == kCRC) {
            const TDigests d = Digests(in, n);
            for (size_t i = 0; i < s.Folders.size(); ++i) {
                s.Folders[i].CrcDefined = d.Defined[i];
                s.Folders[i].Crc = d.Crcs[i];
            }
        } else {
            in.SkipData();
        }
    }
}

void ReadSubStreamsInfo(TCursor& in, TStreamsInfo& s, size_t maxEntries)
{
    // Without a count record each folder holds one stream.
    std::vector<uint64_t> counts(s.Folders.size(), 1);
    uint64_t id = in.Number();
    if (id == kNumUnPackStream) {
        uint64_t total = 0;
        for (uint64_t& c : counts) {
            c = in.Number();
            // Each count is checked before it is added, so the sum cannot wrap ahead of the second
            // comparison.
            if (c > maxEntries || (total += c) > maxEntries) Fail(THeaderStatus::TooLarge, "too many streams");
        }
        id = in.Number();
    }
    // Replaces the one-stream-per-folder sizes that ReadStreamsInfo filled in beforehand.
    s.StreamSizes.clear();
    for (size_t f = 0; f < s.Folders.size(); ++f) {
        const uint64_t c = counts[f];
        // A folder without streams adds no size; leaving here also keeps c - 1 below from
        // wrapping.
        if (c == 0) continue;
        const uint64_t folderSize = s.Folders[f].UnpackSize();
        uint64_t sum = 0;
        if (c > 1) {
            // All sizes but the last are stored, a byte at least each.
            if (id != kSize || c - 1 > in.Remaining()) Damaged("stream sizes missing");
            for (uint64_t j = 1; j < c; ++j) {
                const uint64_t size = in.Number();
                // Comparing with what is left keeps sum within folderSize. In a folder of 100
                // bytes with three streams, stored sizes 30 and 50 leave 20 for the last one.
                if (size > folderSize - sum) Damaged("streams larger than their folder");
                sum += size;
                s.StreamSizes.push_back(size);
            }
        }
        s.StreamSizes.push_back(folderSize - sum);
    }
    // The sizes of all folders follow a single kSize id, so id stays unchanged through the loop
    // and the next one is read only here.
    if (id == kSize) id = in.Number();
    // A one-stream folder with its own CRC already has its stream's digest, so the record leaves
    // it out. Folders of 3 streams and of 1 stream with a CRC give 3 digests; a wrong number here
    // would put the cursor in the wrong place.
    uint64_t digests = 0;
    for (size_t f = 0; f < s.Folders.size(); ++f)
        if (counts[f] != 1 || !s.Folders[f].CrcDefined) digests += counts[f];
    while (id != kEnd) {
        if (id == kCRC) Digests(in, digests);
        else in.SkipData();
        id = in.Number();
    }
}

// Reads the records in their fixed order of pack, unpack and substreams. Each may be absent, but
// one out of order is taken as damage at the final check.
TStreamsInfo ReadStreamsInfo(TCursor& in, size_t maxEntries)
{
    TStreamsInfo s;
    uint64_t id = in.Number();
    if (id == kPackInfo) {
        ReadPackInfo(in, s);
        id = in.Number();
    }
    if (id == kUnPackInfo) {
        ReadUnpackInfo(in, s);
        id = in.Number();
    }
    // Without substream records every folder is one stream.
    for (const TFolder& f : s.Folders) s.StreamSizes.push_back(f.UnpackSize());
    if (id == kSubStreamsInfo) {
        ReadSubStreamsInfo(in, s, maxEntries);
        id = in.Number();
    }
    if (id != kEnd) Damaged("unknown streams record");
    return s;
}

std::vector<TSevenZipEntry> ReadFilesInfo(TCursor& in, const TStreamsInfo& streams, size_t maxEntries)
{
    const uint64_t numFiles = in.Number();
    if (numFiles > maxEntries) Fail(THeaderStatus::TooLarge, "too many entries");
    // A file without data records takes one of the streams.
    if (numFiles > std::max<uint64_t>(streams.StreamSizes.size(), in.Remaining())) Damaged("more files than records");
    // emptyStream keeps one flag per file even when its record is absent; then every file is
    // expected to have data.
    std::vector<bool> emptyStream(size_t(numFiles), false), emptyFile, attributeDefined;
    std::vector<uint32_t> attributes;
    std::vector<std::string> names;
    uint64_t numEmpty = 0;
    for (;;) {
        const uint64_t type = in.Number();
        if (type == kEnd) break;
        // Each property gets its own cursor over just its bytes. A property that is skipped or
        // read in part leaves the outer cursor at the next one, and a read past its end is damage
        // even when more header follows.
        TCursor data(in.Bytes(in.Number()));
        switch (type) {
        case kEmptyStream:
            emptyStream = BitVector(data, numFiles);
            // The empty-file bits cover only the entries without a stream, so their number must be
            // known before that record is read. Older bits are dropped because they belonged to
            // another count.
            numEmpty = uint64_t(std::count(emptyStream.begin(), emptyStream.end(), true));
            emptyFile.clear();
            break;
        case kEmptyFile:
            emptyFile = BitVector(data, numEmpty);
            break;
        case kName: {
            if (data.Byte() != 0) Fail(THeaderStatus::Unsupported, "names kept outside the header");
            const std::span<const uint8_t> bytes = data.Bytes(data.Remaining());
            names.clear();
            size_t start = 0;
            // Steps by whole UTF-16 units, so zero bytes from two neighbouring units are not taken
            // for a terminator. In 41 00 00 00 the pair at 0 is a letter and the pair at 2 ends
            // the name.
            for (size_t i = 0; i + 1 < bytes.size() && names.size() < numFiles; i += 2) {
                if (bytes[i] == 0 && bytes[i + 1] == 0) {
                    names.push_back(Utf16LEBytesToUtf8(bytes.subspan(start, i - start)));
                    start = i + 2;
                }
            }
            if (names.size() != numFiles) Damaged("names do not match the file count");
            break;
        }
        case kWinAttributes: {
            attributeDefined = DefinedVector(data, numFiles);
            if (data.Byte() != 0) Fail(THeaderStatus::Unsupported, "attributes kept outside the header");
            // Indexed by file like attributeDefined; undefined files keep 0 and have no value in
            // the data.
            attributes.assign(attributeDefined.size(), 0);
            for (size_t i = 0; i < attributeDefined.size(); ++i)
                if (attributeDefined[i]) attributes[i] = data.UInt32();
            break;
        }
        default:
            break;  // times, anti items, padding: not shown
        }
    }
    std::vector<TSevenZipEntry> entries;
    entries.reserve(size_t(numFiles));
    size_t stream = 0, empty = 0;
    for (size_t i = 0; i < size_t(numFiles); ++i) {
        TSevenZipEntry e;
        if (i < names.size()) e.Name = std::move(names[i]);
        const bool dirAttribute = i < attributeDefined.size() && attributeDefined[i] &&
                                  (attributes[i] & FileAttributeDirectory) != 0;
        if (!emptyStream[i]) {
            if (stream >= streams.StreamSizes.size()) Damaged("more files with data than streams");
            // Files with data take the streams strictly in order, so this index moves only for
            // them. Streams left over at the end are not an error.
            const uint64_t size = streams.StreamSizes[stream++];
            if (size > uint64_t(INT64_MAX)) Damaged("a size out of range");
            e.Size = int64_t(size);
        } else {
            // The bits are indexed by position among the entries without a stream, not among all
            // files. Given one file with data and then two empty entries with bits 0 and 1, the
            // first empty one is a folder of size -1 and the second a file of size 0. A missing
            // bit means a folder, and the directory attribute makes a folder of a marked file.
            const bool isEmptyFile = empty < emptyFile.size() && emptyFile[empty];
            ++empty;
            e.IsFolder = !isEmptyFile || dirAttribute;
            e.Size = e.IsFolder ? -1 : 0;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<TSevenZipEntry> ReadHeader(std::span<const uint8_t> header, size_t maxEntries)
{
    TCursor in(header);
    if (in.Number() != kHeader) Damaged("no header record");
    uint64_t id = in.Number();
    // Archive properties are id and sized data pairs up to kEnd; they are passed over unread.
    if (id == kArchiveProperties) {
        while (in.Number() != kEnd) in.SkipData();
        id = in.Number();
    }
    if (id == kAdditionalStreamsInfo) {
        // Read only to move the cursor past it; the result is dropped.
        ReadStreamsInfo(in, maxEntries);
        id = in.Number();
    }
    TStreamsInfo streams;
    if (id == kMainStreamsInfo) {
        streams = ReadStreamsInfo(in, maxEntries);
        id = in.Number();
    }
    std::vector<TSevenZipEntry> entries;
    if (id == kFilesInfo) {
        entries = ReadFilesInfo(in, streams, maxEntries);
        id = in.Number();
    }
    if (id != kEnd) Damaged("unknown header record");
    return entries;
}

// ---- Coders of a packed header ----

bool IsCoder(const TCoder& c, std::initializer_list<uint8_t> id)
{
    // The lengths are compared first because std::equal reads as many bytes from c.Id as id has.
    return c.Id.size() == id.size() && std::equal(id.begin(), id.end(), c.Id.begin());
}
bool IsAes(const TCoder& c) { return IsCoder(c, {0x06, 0xF1, 0x07, 0x01}); }

// Unpacks one raw LZMA or LZMA2 stream to exactly outSize bytes. Decoding stops once the output is
// full, so no end marker is needed and spare input is ignored; running out of input earlier is
// damage.
std::vector<uint8_t> DecodeLzma(const TCoder& c, std::span<const uint8_t> in, uint64_t outSize, bool lzma2,
                                const std::function<bool()>& canAbort)
{
    lzma_filter filters[2] = {};
    filters[0].id = lzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1;
    filters[1].id = LZMA_VLI_UNKNOWN;
    if (c.Props.size() != (lzma2 ? 1u : 5u) ||
        lzma_properties_decode(&filters[0], nullptr, c.Props.data(), c.Props.size()) != LZMA_OK)
        Damaged("LZMA properties");
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // No match reaches farther back than the output: a larger dictionary is never needed.
    const uint64_t dict = std::max<uint64_t>(LZMA_DICT_SIZE_MIN, (outSize + 4095) & ~uint64_t(4095));
    // Keeps a large dictionary named in the properties from costing memory that a short output
    // cannot use. For outSize 10000 the limit is 12288, the next multiple of 4096.
    options->dict_size = static_cast<uint32_t>(std::min<uint64_t>(options->dict_size, dict));
    lzma_stream strm = LZMA_STREAM_INIT;
    const lzma_ret init = lzma_raw_decoder(&strm, filters);
    // lzma_properties_decode allocated the options with malloc, as it got no allocator. The
    // initialized decoder no longer needs them, so they are freed before the result is checked.
    free(filters[0].options);
    if (init != LZMA_OK) Damaged("LZMA decoder");
    std::vector<uint8_t> out(static_cast<size_t>(outSize));
    strm.next_in = in.data();
    strm.avail_in = in.size();
    strm.next_out = out.data();
    bool ok = outSize == 0, aborted = false;
    constexpr size_t Step = size_t(1) << 20;
    while (!ok) {
        if (canAbort && canAbort()) {
            aborted = true;
            break;
        }
        const size_t before = strm.total_out;
        // Gives out at most 1 MiB of output room per turn, so canAbort is asked between pieces. A
        // turn that adds no output ends the loop, so it cannot spin on exhausted input.
        strm.avail_out = std::min<size_t>(Step, out.size() - before);
        const lzma_ret r = lzma_code(&strm, LZMA_FINISH);
        if (strm.total_out == out.size()) ok = true;
        else if (r != LZMA_OK || strm.total_out == before) break;
    }
    lzma_end(&strm);
    if (aborted) Fail(THeaderStatus::Aborted, "stopped");
    if (!ok) Damaged("the LZMA data does not unpack");
    return out;
}

std::vector<uint8_t> DecodeAes(const TCoder& c, std::span<const uint8_t> in, uint64_t outSize,
                               const THeaderOptions& options)
{
    // Properties: the cycles power and the salt and IV sizes, then salt and IV.
    TCursor props(c.Props);
    const uint8_t first = props.Byte();
    const int power = first & 0x3F;
    size_t saltSize = 0, ivSize = 0;
    // For example, 0x53 0x07 gives power 19, no salt and an IV of 1 + 7 = 8 bytes. Either size is
    // at most 1 + 15 = 16.
    if (first & 0xC0) {
        const uint8_t second = props.Byte();
        saltSize = ((first >> 7) & 1u) + (second >> 4);
        ivSize = ((first >> 6) & 1u) + (second & 0x0Fu);
    }
    const std::span<const uint8_t> salt = props.Bytes(saltSize);
    const std::span<const uint8_t> ivBytes = props.Bytes(ivSize);
    if (options.Password.empty()) Fail(THeaderStatus::NeedPassword, "the header is encrypted");
    if (power != 0x3F && power > std::min(options.MaxCyclesPower, MaxAesCyclesPower))
        Fail(THeaderStatus::Unsupported, "too many key cycles");
    std::array<uint8_t, 32> key{};
    // The power was checked above, so false can only mean that canAbort stopped the rounds.
    if (!DeriveAesKey(salt, options.Password, power, options.CanAbort, key)) Fail(THeaderStatus::Aborted, "stopped");
    // A shorter IV is filled up with zeros. The local copy is needed because cbc_decrypt changes
    // the IV as it goes.
    uint8_t iv[AES_BLOCK_SIZE] = {};
    std::copy(ivBytes.begin(), ivBytes.end(), iv);
    // cbc_decrypt takes whole blocks only, so a partial block at the end is left out. The output
    // may also hold padding, which the final resize cuts off.
    const size_t blocks = in.size() / AES_BLOCK_SIZE * AES_BLOCK_SIZE;
    if (blocks < outSize) Fail(THeaderStatus::WrongPassword, "the encrypted data is shorter than its output");
    std::vector<uint8_t> out(blocks);
    aes256_ctx ctx;
    aes256_set_decrypt_key(&ctx, key.data());
    cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes256_decrypt), AES_BLOCK_SIZE, iv, blocks, out.data(),
                in.data());
    out.resize(size_t(outSize));
    return out;
}

// One folder of simple coders, each feeding the next, from its one pack stream.
std::vector<uint8_t> DecodeFolder(const TFolder& f, std::span<const uint8_t> packed, const THeaderOptions& options)
{
    for (const TCoder& c : f.Coders)
        if (c.NumInStreams != 1 || c.NumOutStreams != 1) Fail(THeaderStatus::Unsupported, "a coder of several streams");
    if (f.PackedStreams.size() != 1) Fail(THeaderStatus::Unsupported, "a folder of several pack streams");
    for (uint64_t size : f.UnpackSizes)
        if (size > uint64_t(options.MaxHeaderSize)) Fail(THeaderStatus::TooLarge, "the header unpacks too large");
    // With one in and one out stream per coder, a stream's number is also its coder's index, so
    // the packed stream names the coder to start with.
    size_t coder = size_t(f.PackedStreams[0]);
    std::vector<uint8_t> data(packed.begin(), packed.end());
    // Bind pairs from the header may form a ring; the number of coders bounds the walk.
    for (size_t step = 0; step < f.Coders.size(); ++step) {
        const TCoder& c = f.Coders[coder];
        const uint64_t outSize = f.UnpackSizes[coder];
        if (IsAes(c)) data = DecodeAes(c, data, outSize, options);
        else if (IsCoder(c, {0x03, 0x01, 0x01})) data = DecodeLzma(c, data, outSize, false, options.CanAbort);
        else if (IsCoder(c, {0x21})) data = DecodeLzma(c, data, outSize, true, options.CanAbort);
        else if (IsCoder(c, {0x00})) {
            if (data.size() < outSize) Damaged("a stored stream shorter than its size");
            data.resize(size_t(outSize));
        } else {
            Fail(THeaderStatus::Unsupported, "a packing method not read here");
        }
        // The pair that takes this coder's output names the coder it feeds. With packed stream 1
        // and a pair of in 0 and out 1, coder 1 runs first, then coder 0, whose output no pair
        // takes and which is the result.
        const auto next = std::find_if(f.BindPairs.begin(), f.BindPairs.end(),
                                       [coder](const TBindPair& b) { return b.OutIndex == coder; });
        if (next == f.BindPairs.end()) {
            if (coder != f.MainOut) Damaged("a coder chain that ends elsewhere");
            return data;
        }
        coder = size_t(next->InIndex);
    }
    Damaged("a coder chain that does not end");
}

bool ReadExact(const TReadAt& readAt, int64_t offset, std::span<uint8_t> out)
{
    size_t done = 0;
    while (done < out.size()) {
        // readAt may return fewer bytes than asked, so the rest is asked for again; zero or a
        // negative number ends the read as failed.
        const int64_t n = readAt(offset + int64_t(done), out.data() + done, int64_t(out.size() - done));
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The unpacked header of an encoded one (the bytes after its kEncodedHeader id).
std::vector<uint8_t> UnpackHeader(TCursor& in, const TReadAt& readAt, int64_t size, const THeaderOptions& options,
                                  bool& encrypted)
{
    const TStreamsInfo s = ReadStreamsInfo(in, options.MaxEntries);
    if (s.Folders.empty() || s.PackSizes.empty()) Damaged("an encoded header without data");
    const TFolder& f = s.Folders[0];
    // Set before decoding starts, so the caller learns of the encryption even when the password is
    // missing or wrong.
    encrypted = encrypted || std::any_of(f.Coders.begin(), f.Coders.end(), IsAes);
    const uint64_t packSize = s.PackSizes[0];
    if (packSize > uint64_t(options.MaxHeaderSize)) Fail(THeaderStatus::TooLarge, "the packed header is too large");
    // PackPos is compared while unsigned, so the casts cannot turn it negative. It counts from the
    // end of the signature header, hence the 32 bytes added.
    if (s.PackPos > uint64_t(size) || int64_t(s.PackPos) > size - SignatureHeaderSize ||
        !InBounds(uint64_t(size), SignatureHeaderSize + int64_t(s.PackPos), int64_t(packSize)))
        Damaged("the packed header lies outside the file");
    std::vector<uint8_t> packed(static_cast<size_t>(packSize));
    if (!ReadExact(readAt, SignatureHeaderSize + int64_t(s.PackPos), packed)) Damaged("the packed header cannot be read");
    std::vector<uint8_t> header;
    try {
        header = DecodeFolder(f, packed, options);
        // Checked inside the try, so a mismatch in an encrypted header is reported as a wrong
        // password too.
        if (f.CrcDefined && Crc32(header) != f.Crc) Damaged("the unpacked header's CRC does not match");
    } catch (const TFailure& failure) {
        // Garbage out of AES is what a wrong password gives.
        if (encrypted && failure.Status == THeaderStatus::Damaged)
            Fail(THeaderStatus::WrongPassword, "the header does not unpack with this password");
        throw;
    }
    return header;
}

THeaderResult Read(const TReadAt& readAt, int64_t size, const THeaderOptions& options)
{
    THeaderResult result;
    uint8_t start[SignatureHeaderSize];
    // Data that is too short or unreadable gives the result as constructed, and so does a missing
    // signature below. Only a matching signature with a bad start header counts as damage.
    if (size < SignatureHeaderSize || !ReadExact(readAt, 0, start)) return result;
    TSignatureHeader sh;
    if (!DecodeSignatureHeader(start, sh)) {
        if (HasSignature(start)) {
            result.Status = THeaderStatus::Damaged;
            result.Error = "the start header's CRC does not match";
        }
        return result;
    }
    try {
        if (sh.NextHeaderSize == 0) {
            result.Status = THeaderStatus::Listed;  // an empty archive
            return result;
        }
        if (sh.NextHeaderSize > uint64_t(options.MaxHeaderSize)) Fail(THeaderStatus::TooLarge, "the header is too large");
        if (sh.NextHeaderOffset > uint64_t(size) ||
            !InBounds(uint64_t(size), SignatureHeaderSize + int64_t(sh.NextHeaderOffset), int64_t(sh.NextHeaderSize)))
            Damaged("the header lies outside the file");
        std::vector<uint8_t> header(static_cast<size_t>(sh.NextHeaderSize));
        if (!ReadExact(readAt, SignatureHeaderSize + int64_t(sh.NextHeaderOffset), header))
            Damaged("the header cannot be read");
        if (Crc32(header) != sh.NextHeaderCrc) Damaged("the header's CRC does not match");
        bool packed = false;
        // An unpacked header may itself be an encoded one. Levels 0 to 3 are unpacked, and a fifth
        // encoded header in a row is refused.
        for (int level = 0;; ++level) {
            TCursor in(header);
            if (in.Number() != kEncodedHeader) break;
            if (level >= MaxEncodedHeaderLevels) Damaged("headers packed too deep");
            packed = true;
            // The cursor still views the old bytes, but they are replaced only after UnpackHeader
            // has returned, and the next turn makes a new cursor.
            header = UnpackHeader(in, readAt, size, options, result.Encrypted);
        }
        // A folder CRC is optional, so a wrong password can get through unpacking and show up only
        // as records that make no sense.
        try {
            result.Entries = ReadHeader(header, options.MaxEntries);
        } catch (const TFailure& failure) {
            if (result.Encrypted && failure.Status == THeaderStatus::Damaged)
                Fail(THeaderStatus::WrongPassword, "the header does not unpack with this password");
            throw;
        }
        // Entries are filled in either way; the status tells whether the header had to be
        // unpacked.
        result.Status = packed ? THeaderStatus::Listed : THeaderStatus::PlainHeader;
    } catch (const TFailure& failure) {
        result.Status = failure.Status;
        result.Error = failure.What;
        result.Entries.clear();
    } catch (const std::bad_alloc&) {
        result.Status = THeaderStatus::TooLarge;
        result.Error = "out of memory";
        result.Entries.clear();
    }
    return result;
}

// The key of the last derivation: a second look at the same archive (the
// thumbnail, then the preview) does not run the rounds again.
struct TKeyMemo {
    std::vector<uint8_t> Salt;
    std::string Password;
    int Power = -1;
    std::array<uint8_t, 32> Key{};
};
// One per thread, so no lock is needed. The initial power of -1 matches no request, since negative
// powers are refused before the comparison.
thread_local TKeyMemo LastKey;

}  // namespace

bool DeriveAesKey(std::span<const uint8_t> salt, const std::string& password, int power,
                  const std::function<bool()>& canAbort, std::array<uint8_t, 32>& key)
{
    // The password is hashed as UTF-16 units, low byte first, right after the salt.
    const std::u16string units = Utf8ToUtf16(password);
    std::vector<uint8_t> round(salt.begin(), salt.end());
    for (char16_t u : units) {
        round.push_back(static_cast<uint8_t>(u & 0xFF));
        round.push_back(static_cast<uint8_t>(u >> 8));
    }
    if (power == 0x3F) {
        // No rounds: salt and password are the key, cut or padded to 32 bytes.
        key.fill(0);
        std::copy_n(round.begin(), std::min(round.size(), key.size()), key.begin());
        return true;
    }
    if (power < 0 || power > MaxAesCyclesPower) return false;
    if (LastKey.Power == power && LastKey.Password == password &&
        std::equal(salt.begin(), salt.end(), LastKey.Salt.begin(), LastKey.Salt.end())) {
        key = LastKey.Key;
        return true;
    }
    // Each round hashes salt, password and an 8-byte round number. Without salt, a password of 2
    // units makes 4 + 8 = 12 bytes per round.
    const size_t counterAt = round.size();
    round.resize(counterAt + 8, 0);
    sha256_ctx sha;
    sha256_init(&sha);
    const uint64_t rounds = uint64_t(1) << power;
    for (uint64_t i = 0; i < rounds; ++i) {
        // Asked once per 65536 rounds, so a power of 16 or less runs through without asking.
        // Stopping here leaves the remembered key as it was.
        if ((i & 0xFFFF) == 0 && i != 0 && canAbort && canAbort()) return false;
        // Writes the round number low byte first: round 258 becomes 02 01 and six zero bytes.
        for (int b = 0; b < 8; ++b) round[counterAt + size_t(b)] = static_cast<uint8_t>(i >> (8 * b));
        sha256_update(&sha, round.size(), round.data());
    }
    sha256_digest(&sha, SHA256_DIGEST_SIZE, key.data());
    LastKey.Salt.assign(salt.begin(), salt.end());
    LastKey.Password = password;
    LastKey.Power = power;
    LastKey.Key = key;
    return true;
}

THeaderResult ReadArchiveHeader(const TReadAt& readAt, int64_t size, const THeaderOptions& options)
{
    if (!readAt || size < 0) return {};
    return Read(readAt, size, options);
}

THeaderResult ReadArchiveHeader(std::span<const uint8_t> archive, const THeaderOptions& options)
{
    // Captures only the view, so the archive's bytes must stay valid during the call. Reads at the
    // end return 0, which ReadExact takes as a failure.
    const TReadAt readAt = [archive](int64_t offset, uint8_t* data, int64_t count) -> int64_t {
        if (offset < 0 || count < 0 || uint64_t(offset) > archive.size()) return -1;
        const size_t n = std::min<size_t>(size_t(count), archive.size() - size_t(offset));
        if (n) std::memcpy(data, archive.data() + offset, n);
        return int64_t(n);
    };
    return Read(readAt, int64_t(archive.size()), options);
}

}  // namespace sevenzip
