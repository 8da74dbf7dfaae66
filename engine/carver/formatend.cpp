// Format-stated ends of carved files, read as the scan passes the file's bytes.

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <vector>

#include <zlib.h>

#include "engine/carver/e_uDeflateWalk.h"
#include "engine/carver/e_uFormatEnd.h"
#include "engine/carver/e_uJpegCheck.h"
#include "engine/carver/layout.h"
#include "foundation/uByteReader.h"
#include "foundation/uByteSearch.h"

namespace {

// MP3 files are told from noise by this many frames chained one after the other.
constexpr int32_t kMp3Frames = 8;
// Zero bytes allowed between an ID3 tag and the first frame.
constexpr int64_t kMp3Padding = 65536;
// A gzip stream is followed only while it inflates to less than this, and
// less than kInflateRatio times its compressed bytes (no endless bombs).
constexpr int64_t kInflateFloor = 256LL << 20;
constexpr int64_t kInflateRatio = 64;
// Output the stream is followed by between two of those checks.
constexpr uint32_t kInflateStep = 32768;
// TIFF: directories followed in one file, entries in one directory,
// offsets in one strip or tile list.
constexpr int32_t kTiffDirectories = 64;
constexpr uint32_t kTiffEntries = 4096;
constexpr uint32_t kTiffStrips = 65536;
// The bzip2 end-of-stream magic (the square root of pi), 48 bits.
constexpr uint64_t kBzip2End = 0x177245385090ULL;
// The bzip2 block magic (pi), 48 bits: one starts every block of a stream.
constexpr uint64_t kBzip2Block = 0x314159265359ULL;
// A gzip stream that inflated this much without a fault is one.
constexpr int64_t kGzipVerified = 32768;

bool IsChunkLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

#if defined(__x86_64__)
// The first FF in data[i, length - 1) not followed by 00 (a JPEG scan's
// stuffing), wide steps while a whole step and the byte after it lie in
// the piece; -1 when none, with i at the first place not tried.
__attribute__((target("avx512bw"))) int64_t ScanFfAvx512(const uint8_t* data, int64_t& i, int64_t length)
{
    const __m512i ff = _mm512_set1_epi8(char(0xFF));
    for (; i + 65 <= length; i += 64) {
        const uint64_t hits =
            _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(data + i), ff) &
            _mm512_test_epi8_mask(_mm512_loadu_si512(data + i + 1), _mm512_loadu_si512(data + i + 1));
        if (hits) return i + __builtin_ctzll(hits);
    }
    return -1;
}

__attribute__((target("avx2"))) int64_t ScanFfAvx2(const uint8_t* data, int64_t& i, int64_t length)
{
    const __m256i ff = _mm256_set1_epi8(char(0xFF)), zero = _mm256_setzero_si256();
    for (; i + 33 <= length; i += 32) {
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1));
        const uint32_t hits = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, ff))) &
                              ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(after, zero)));
        if (hits) return i + __builtin_ctz(hits);
    }
    return -1;
}
#endif

}  // namespace

int32_t Mp3FrameLength(std::span<const uint8_t> header)
{
    TMp3FrameHeader h;
    if (!DecodeMp3FrameHeader(header, h) || !h.Sync) return 0;
    const int version = h.Version;  // 0: 2.5, 2: 2, 3: 1
    const int layer = h.Layer;      // 1: III, 2: II, 3: I
    const int rateIndex = h.RateIndex, sampleIndex = h.SampleIndex, padding = h.Padding;
    if (version == 1 || layer == 0 || rateIndex == 0 || rateIndex == 15 || sampleIndex == 3) return 0;
    static const int16_t kRates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG 1, layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG 1, layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG 1, layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG 2 and 2.5, layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG 2 and 2.5, layers II, III
    };
    static const int32_t kSampleRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const int32_t kbps = kRates[table][rateIndex];
    const int32_t rate = kSampleRates[sampleIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    if (layer == 3) return (12 * kbps * 1000 / rate + padding) * 4;
    const int32_t perSecond = layer == 1 && !mpeg1 ? 72 : 144;
    return perSecond * kbps * 1000 / rate + padding;
}

// The length of the gzip member header at d; -1 when it is none or does not
// end within length bytes.
int64_t GzipHeaderLength(const uint8_t* d, int64_t length)
{
    TGzipHeader h;
    if (length < 0 || !DecodeGzipHeader({d, size_t(length)}, h) || h.Id1 != 0x1F || h.Id2 != 0x8B || h.Method != 8 ||
        (h.Flags & 0xE0) != 0)
        return -1;
    const uint8_t flags = h.Flags;
    int64_t p = GZIP_FIXED_HEADER_SIZE;
    if (flags & GZIP_FLAG_EXTRA) p += 2 + int64_t(h.ExtraLength);
    for (const uint8_t text : {GZIP_FLAG_NAME, GZIP_FLAG_COMMENT})
        if (flags & text) {
            const void* nul = p < length ? std::memchr(d + p, 0, size_t(length - p)) : nullptr;
            if (!nul) return -1;
            p = static_cast<const uint8_t*>(nul) - d + 1;
        }
    if (flags & GZIP_FLAG_HCRC) p += 2;
    return p < length ? p : -1;
}

TEndRule EndRuleOf(const std::string& ext)
{
    if (ext == ".wav" || ext == ".avi" || ext == ".ani" || ext == ".rmi") return TEndRule::Riff;
    if (ext == ".bmp") return TEndRule::Bmp;
    if (ext == ".tif" || ext == ".tiff") return TEndRule::Tiff;
    if (ext == ".png") return TEndRule::Png;
    if (ext == ".jpg") return TEndRule::Jpeg;
    if (ext == ".mp3") return TEndRule::Mp3;
    if (ext == ".gz") return TEndRule::Gzip;
    if (ext == ".bz") return TEndRule::Bzip2;
    if (ext == ".pdf") return TEndRule::Pdf;
    if (ext == ".rar") return TEndRule::Rar;
    if (ext == ".zip" || ext == ".odp" || ext == ".ods" || ext == ".odt" || ext == ".docx" || ext == ".xlsx" ||
        ext == ".pptx")
        return TEndRule::Zip;
    return TEndRule::None;
}

struct TFormatEnd::TInflate {
    TDeflateWalk Walk;
    bool Ready = false;
};

TFormatEnd::TFormatEnd() = default;
TFormatEnd::~TFormatEnd() = default;

void TFormatEnd::Start(TEndRule rule, int64_t room, TFileBytes randomBytes)
{
    rule_ = rule;
    state_ = rule == TEndRule::None ? TState::Off : TState::Running;
    room_ = room;
    fed_ = end_ = lastMark_ = next_ = 0;
    need_ = have_ = count_ = 0;
    mp3Kind_ = 0;
    rar5_ = false;
    verified_ = inScan_ = sawScan_ = pendingFF_ = dataBroken_ = false;
    bits_ = 0;
    bitsFed_ = 0;
    lastBlock_ = 0;
    blockLimit_ = 0;
    tailLength_ = 0;
    random_ = std::move(randomBytes);
    if (inflate_) inflate_->Ready = false;
    if (rule == TEndRule::Jpeg) {
        if (!jpegCheck_) jpegCheck_ = std::make_unique<TJpegDataCheck>();
        jpegCheck_->Reset();
    }
}

void TFormatEnd::Fail()
{
    state_ = TState::Failed;
    // Nothing is learnt of a picture whose segments broke: its decoder's memory goes.
    if (jpegCheck_) jpegCheck_->Reset();
}

void TFormatEnd::EndAt(int64_t end)
{
    if (end <= 0 || end > room_) return Fail();
    end_ = end;
    state_ = TState::Ended;
    if (rule_ == TEndRule::Jpeg && jpegCheck_) {
        jpegCheck_->Finish();
        dataBroken_ = jpegCheck_->Result() == TJpegDataCheck::TResult::Broken;
    }
}

void TFormatEnd::Feed(const uint8_t* data, int64_t length, int64_t at)
{
    if (state_ != TState::Running || length <= 0 || at + length <= fed_) return;
    if (at > fed_) return Fail();  // bytes of the file went by unseen
    const int64_t skip = fed_ - at;
    data += skip;
    length -= skip;
    at = fed_;
    if (at == 0) {
        StartHeader(data, length);
        if (state_ != TState::Running) return;
    }
    switch (rule_) {
    case TEndRule::Png:
    case TEndRule::Mp3:
        while (state_ == TState::Running && Gather(data, length, at)) Step();
        break;
    case TEndRule::Jpeg:
        // The whole piece: libjpeg stops at the end marker itself.
        if (jpegCheck_) jpegCheck_->Feed(data, length);
        while (state_ == TState::Running) {
            if (inScan_) {
                ScanJpeg(data, length, at);
                if (inScan_) break;
            } else if (Gather(data, length, at)) {
                Step();
            } else {
                break;
            }
        }
        break;
    case TEndRule::Gzip: InflateGzip(data, length, at); break;
    case TEndRule::Bzip2: ScanBzip2(data, length, at); break;
    case TEndRule::Pdf:
    case TEndRule::Zip: ScanMarks(data, length, at); break;
    case TEndRule::Rar: WalkRar(at + length); break;
    default: break;
    }
    fed_ = at + length;
    if (state_ == TState::Running && next_ > room_) Fail();
}

// Copies the next field's bytes that lie in this piece; true once it is whole.
bool TFormatEnd::Gather(const uint8_t* data, int64_t length, int64_t at)
{
    const int64_t from = next_ + have_;
    if (from >= at + length) return false;
    if (from < at) {
        Fail();
        return false;
    }
    const int64_t n = std::min<int64_t>(need_ - have_, at + length - from);
    std::memcpy(field_ + have_, data + (from - at), size_t(n));
    have_ += int32_t(n);
    if (have_ < need_) return false;
    have_ = 0;
    return true;
}

void TFormatEnd::StartHeader(const uint8_t* d, int64_t length)
{
    const std::span<const uint8_t> bytes(d, size_t(std::max<int64_t>(length, 0)));
    switch (rule_) {
    case TEndRule::Riff: {
        TRiffHeader h;
        if (!DecodeRiffHeader(bytes, h)) return Fail();
        // The form's first chunk: a four-letter id and a size inside the file.
        const int64_t end = 8 + int64_t(h.Size);
        for (const uint8_t c : h.FirstChunkId)
            if (c < 0x20 || c > 0x7E) return Fail();
        if (end < RIFF_HEADER_SIZE || RIFF_HEADER_SIZE + int64_t(h.FirstChunkSize) > end) return Fail();
        return EndAt(end);
    }
    case TEndRule::Bmp: {
        TBmpHeader h;
        if (!DecodeBmpHeader(bytes, h)) return Fail();
        const int64_t size = h.FileSize, offBits = h.OffBits, dib = h.InfoSize;
        if (dib != 40 && dib != 52 && dib != 56 && dib != 108 && dib != 124) return Fail();
        const int64_t width = h.Width, height = h.Height;
        const uint32_t planes = h.Planes, bits = h.BitCount, compression = h.Compression;
        if (planes != 1 || width <= 0 || height == 0 || offBits < 14 + dib) return Fail();
        if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return Fail();
        // Uncompressed pixels fill whole rows of four-byte words; the file's
        // size field has 32 bits, so larger pixel arrays are damage.
        int64_t pixels = 0;
        if (compression == 0) {
            const int64_t row = (width * bits + 31) / 32 * 4;
            if (__builtin_mul_overflow(row, std::abs(height), &pixels) || pixels > (int64_t(1) << 32))
                return Fail();
        }
        if (size >= offBits + pixels) return EndAt(size);
        if (compression == 0) return EndAt(offBits + pixels);
        return Fail();
    }
    case TEndRule::Tiff: Tiff(); return;
    case TEndRule::Png:
        next_ = 8;
        need_ = 8;
        return;
    case TEndRule::Jpeg:
        next_ = 2;
        need_ = 4;
        return;
    case TEndRule::Mp3:
        need_ = 4;
        if (TId3Header h; DecodeId3Header(bytes, h) && h.Signature) {
            int64_t size = 0;
            for (const uint8_t c : h.Size) {
                if (c & 0x80) return Fail();
                size = size << 7 | c;
            }
            next_ = ID3_HEADER_SIZE + size + ((h.Flags & 0x10) ? ID3_HEADER_SIZE : 0);
        }
        return;
    case TEndRule::Gzip: {
        // The header (name, comment and extra field included) lies in the
        // first sector; the deflate stream follows, then eight bytes of
        // checksum and length.
        const int64_t p = GzipHeaderLength(d, length);
        if (p < 0) return Fail();
        next_ = p;
        if (!inflate_) inflate_ = std::make_unique<TInflate>();
        inflate_->Walk.Reset();
        inflate_->Ready = true;
        return;
    }
    case TEndRule::Bzip2: {
        static const uint8_t kBlock[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
        static const uint8_t kEmpty[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
        TBzip2Header h;
        if (!DecodeBzip2Header(bytes, h) || h.Version != 'h' || h.Level < '1' || h.Level > '9') return Fail();
        if (std::memcmp(h.BlockMagic, kEmpty, 6) == 0) return EndAt(14);
        if (std::memcmp(h.BlockMagic, kBlock, 6) != 0) return Fail();
        lastBlock_ = BZIP2_HEADER_SIZE;
        blockLimit_ = Bzip2BlockLimit(h.Level);
        return;
    }
    case TEndRule::Rar: {
        static const uint8_t kMark[RAR5_MARK_SIZE] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
        if (length < RAR5_MARK_SIZE || std::memcmp(d, kMark, 6) != 0) return Fail();
        rar5_ = d[6] == 0x01;
        if (!rar5_ && d[6] != 0x00) return Fail();
        if (rar5_ && d[7] != 0x00) return Fail();
        if (!random_) return Fail();
        next_ = rar5_ ? RAR5_MARK_SIZE : RAR4_MARK_SIZE;
        return;
    }
    default: return;
    }
}

// RAR: block after block, each head checked by its CRC, as far as the
// bytes the scan passed; the end-of-archive block ends the file.
void TFormatEnd::WalkRar(int64_t fedEnd)
{
    while (state_ == TState::Running && (rar5_ ? Rar5Block(fedEnd) : Rar4Block(fedEnd))) {
    }
}

bool TFormatEnd::Rar4Block(int64_t fedEnd)
{
    uint8_t fixed[RAR4_BLOCK_HEAD_SIZE + 4];
    if (next_ + int64_t(sizeof fixed) > fedEnd) return false;
    if (!random_(next_, fixed, sizeof fixed)) {
        Fail();
        return false;
    }
    TRar4BlockHead head;
    DecodeRar4BlockHead(fixed, 0, head);
    const bool added = head.Flags & RAR4_FLAG_ADD_SIZE;
    if (head.Type < RAR4_TYPE_FIRST || head.Type > RAR4_TYPE_END || head.HeadSize < RAR4_BLOCK_HEAD_SIZE + (added ? 4 : 0)) {
        Fail();
        return false;
    }
    std::vector<uint8_t> whole(head.HeadSize);
    if (next_ + head.HeadSize > room_ || !random_(next_, whole.data(), head.HeadSize) ||
        (crc32(0, whole.data() + 2, uInt(head.HeadSize - 2)) & 0xFFFF) != head.Crc) {
        Fail();
        return false;
    }
    verified_ = true;
    int64_t data = added ? int64_t(LoadLeAs<uint32_t>(whole, RAR4_BLOCK_HEAD_SIZE)) : 0;
    // A file's packed size past 4 GiB keeps its high half further in the head.
    if (head.Type == RAR4_TYPE_FILE && (head.Flags & RAR4_FLAG_LARGE) && head.HeadSize >= 36)
        data += int64_t(LoadLeAs<uint32_t>(whole, 32)) << 32;
    const int64_t end = next_ + head.HeadSize + data;
    if (head.Type == RAR4_TYPE_END) {
        EndAt(end);
        return false;
    }
    next_ = end;
    return true;
}

bool TFormatEnd::Rar5Block(int64_t fedEnd)
{
    // CRC32 and the head's size: at most 4 + 3 bytes for any head we take.
    uint8_t start[4 + 3];
    if (next_ + int64_t(sizeof start) > fedEnd) return false;
    if (!random_(next_, start, sizeof start)) {
        Fail();
        return false;
    }
    uint64_t size = 0;
    const int32_t sizeLength = DecodeRarVint(std::span<const uint8_t>(start).subspan(4), 0, size);
    if (sizeLength == 0 || size == 0 || size > 2 * 1024 * 1024) {
        Fail();
        return false;
    }
    const int64_t headLength = sizeLength + int64_t(size);
    std::vector<uint8_t> head(static_cast<size_t>(headLength));
    if (next_ + 4 + headLength > room_ || !random_(next_ + 4, head.data(), headLength) ||
        crc32(0, head.data(), uInt(headLength)) != LoadLeAs<uint32_t>(start, 0)) {
        Fail();
        return false;
    }
    verified_ = true;
    uint64_t type = 0, flags = 0, extra = 0, data = 0;
    int64_t p = sizeLength;
    bool fields = true;
    for (uint64_t* field : {&type, &flags, &extra, &data}) {
        if ((field == &extra && !(flags & RAR5_FLAG_EXTRA)) || (field == &data && !(flags & RAR5_FLAG_DATA))) continue;
        const int32_t n = DecodeRarVint(head, p, *field);
        fields = fields && n > 0;
        p += n;
    }
    if (!fields || data > uint64_t(room_)) {
        Fail();
        return false;
    }
    const int64_t end = next_ + 4 + headLength + int64_t(data);
    if (type == RAR5_TYPE_END) {
        EndAt(end);
        return false;
    }
    next_ = end;
    return true;
}

void TFormatEnd::Step()
{
    if (rule_ == TEndRule::Png) {
        TPngChunkHead chunk;
        DecodePngChunkHead(field_, chunk);
        const int64_t length = chunk.Length;
        for (const uint8_t c : chunk.Type)
            if (!IsChunkLetter(c)) return Fail();
        if (length > 0x7FFFFFFF) return Fail();
        if (count_ == 0 && (std::memcmp(chunk.Type, "IHDR", 4) != 0 || length != 13)) return Fail();
        ++count_;
        verified_ = true;
        next_ += 12 + length;
        if (std::memcmp(chunk.Type, "IEND", 4) == 0) EndAt(next_);
        return;
    }
    if (rule_ == TEndRule::Jpeg) {
        TJpegSegmentHead segment;
        DecodeJpegSegmentHead(field_, segment);
        if (segment.Lead != 0xFF) return Fail();
        const uint8_t m = segment.Marker;
        if (m == 0xFF) {
            next_ += 1;  // fill byte before a marker
        } else if (m == 0xD9) {
            if (!sawScan_) return Fail();
            // Pictures a multi-picture index names (a phone's gain map or
            // second view) follow the first picture's end.
            EndAt(std::max(next_ + 2, lastMark_));
        } else if (m == 0xD8 || m == 0x00) {
            Fail();
        } else if ((m >= 0xD0 && m <= 0xD7) || m == 0x01) {
            next_ += 2;
        } else {
            const int64_t length = segment.Length;
            if (length < 2) return Fail();
            if (m == 0xE2 && length >= 16) MultiPicture(next_ + 4, length - 2);
            next_ += 2 + length;
            ++count_;
            if (m == 0xDA) inScan_ = sawScan_ = verified_ = true;
        }
        return;
    }
    // MP3: one more frame of the first frame's kind, a closing ID3v1 tag, or the end.
    const int32_t length = Mp3FrameLength(field_);
    TMp3FrameHeader frame;
    DecodeMp3FrameHeader(field_, frame);
    const uint32_t kind = frame.Kind;
    if (length > 0 && (count_ == 0 || kind == mp3Kind_)) {
        if (count_ == 0) mp3Kind_ = kind;
        next_ += length;
        verified_ = verified_ || ++count_ >= kMp3Frames;
    } else if (count_ == 0 && field_[0] == 0 && next_ < kMp3Padding) {
        next_ += 1;
    } else if (!verified_) {
        Fail();
    } else if (std::memcmp(field_, "TAG", 3) == 0) {
        EndAt(next_ + 128);
    } else {
        EndAt(next_);
    }
}

// A multi-picture index (APP2 "MPF"): its entries give each picture's size
// and offset from the index's byte-order mark; the furthest end is kept.
void TFormatEnd::MultiPicture(int64_t at, int64_t length)
{
    if (!random_ || at + length > room_) return;
    uint8_t magic[4];
    if (!random_(at, magic, 4) || std::memcmp(magic, "MPF", 4) != 0) return;  // ICC profiles and others
    std::vector<uint8_t> b(static_cast<size_t>(length));
    if (!random_(at, b.data(), length)) return;
    // The index: a TIFF header, then one directory, from the byte-order mark on.
    const std::span<const uint8_t> h = std::span<const uint8_t>(b).subspan(4);
    const int64_t n = length - 4, base = at + 4;
    TTiffHeader header;
    if (!DecodeTiffHeader(h, header) || header.Magic != TIFF_MAGIC) return;
    const bool bigEndian = header.BigEndian;
    const int64_t ifd = header.FirstIfd;
    if (ifd < 8 || ifd + 2 > n) return;
    const int64_t count = LoadAs<uint16_t>(h, ifd, bigEndian);
    for (int64_t k = 0; k < count && ifd + 2 + TIFF_ENTRY_SIZE * (k + 1) <= n; ++k) {
        TTiffEntry e;
        if (!DecodeTiffEntry(h, ifd + 2 + TIFF_ENTRY_SIZE * k, bigEndian, e) || e.Tag != MPF_TAG_ENTRIES) continue;
        const int64_t bytes = e.Count, list = e.Value;
        if (list < 0 || bytes > n - list) return;
        for (int64_t j = 0; j + MPF_ENTRY_SIZE <= bytes; j += MPF_ENTRY_SIZE) {
            TMpfEntry entry;
            DecodeMpfEntry(h, list + j, bigEndian, entry);
            const int64_t size = entry.Size, offset = entry.Offset;
            if (offset == 0) continue;  // the first picture: this file's own
            if (base + offset + size <= room_) lastMark_ = std::max(lastMark_, base + offset + size);
        }
    }
}

void TFormatEnd::ScanJpeg(const uint8_t* data, int64_t length, int64_t at)
{
    int64_t i = std::max(next_, at) - at;
    if (pendingFF_ && i == 0 && length > 0) {
        pendingFF_ = false;
        const uint8_t b = data[0];
        if (b != 0 && (b < 0xD0 || b > 0xD7) && b != 0xFF) {
            // The marker began with the last byte of the piece before.
            inScan_ = false;
            next_ = at - 1;
            field_[0] = 0xFF;
            have_ = 1;
            need_ = 4;
            return;
        }
        if (b != 0xFF) i = 1;
    }
    while (i < length) {
        int64_t p = -1;
#if defined(__x86_64__)
        static const bool avx512 = __builtin_cpu_supports("avx512bw");
        static const bool avx2 = __builtin_cpu_supports("avx2");
        if (avx512)
            p = ScanFfAvx512(data, i, length);
        else if (avx2)
            p = ScanFfAvx2(data, i, length);
#endif
#if defined(__SSE2__)
        // Sixteen bytes at a time: an FF not followed by 00 (stuffing) is a candidate.
        const __m128i ff = _mm_set1_epi8(char(0xFF)), zero = _mm_setzero_si128();
        while (p < 0 && i + 17 <= length) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
            const unsigned hits = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(here, ff))) &
                                  ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(after, zero)));
            if (hits) {
                p = i + __builtin_ctz(hits);
                break;
            }
            i += 16;
        }
#endif
        if (p < 0) {
            const void* hit = std::memchr(data + i, 0xFF, size_t(length - i));
            if (!hit) break;
            p = static_cast<const uint8_t*>(hit) - data;
        }
        if (p + 1 >= length) {
            pendingFF_ = true;
            next_ = at + length;
            return;
        }
        const uint8_t b = data[p + 1];
        if (b == 0 || (b >= 0xD0 && b <= 0xD7)) {
            i = p + 2;
        } else if (b == 0xFF) {
            i = p + 1;
        } else {
            inScan_ = false;
            next_ = at + p;
            have_ = 0;
            need_ = 4;
            return;
        }
    }
    next_ = at + length;
}

void TFormatEnd::InflateGzip(const uint8_t* data, int64_t length, int64_t at)
{
    if (!inflate_ || !inflate_->Ready) return Fail();
    const int64_t skip = std::max<int64_t>(0, next_ - at);  // the header
    if (skip >= length) return;
    TDeflateWalk& walk = inflate_->Walk;
    const uint8_t* in = data + skip;
    size_t left = size_t(length - skip);
    for (;;) {
        // Steps of inflate's size: the bomb check falls where it always did.
        size_t used = 0;
        const TDeflateWalk::TStop stop = walk.Run(in, left, used, kInflateStep);
        in += used;
        left -= used;
        if (stop == TDeflateWalk::TStop::End) {
            verified_ = true;
            const int64_t end = at + length - int64_t(left) + 8;
            // Members one after the other (parallel compressors, appended
            // logs) are one file: the next member's header is read ahead.
            uint8_t head[1024];
            const int64_t ahead = std::min<int64_t>(sizeof head, room_ - end);
            const int64_t header = random_ && ahead >= 18 && random_(end, head, ahead) ? GzipHeaderLength(head, ahead) : -1;
            if (header < 0) {
                EndAt(end);
                break;
            }
            walk.Reset();
            next_ = end + header;
            const int64_t skip = next_ - at;
            if (skip >= length) return;
            in = data + skip;
            left = size_t(length - skip);
            continue;
        }
        if (stop == TDeflateWalk::TStop::Error) {
            Fail();
            break;
        }
        if (int64_t(walk.TotalOut()) > kInflateFloor + kInflateRatio * int64_t(walk.TotalIn())) {
            Fail();
            break;
        }
        if (int64_t(walk.TotalOut()) >= kGzipVerified) verified_ = true;
        if (stop == TDeflateWalk::TStop::Input) break;
    }
    if (state_ != TState::Running) inflate_->Ready = false;
}

// The most bytes a block of a stream of that level ('1'..'9': 100,000 bytes
// each) takes compressed, headroom for incompressible data included.
int64_t TFormatEnd::Bzip2BlockLimit(uint8_t level)
{
    const int64_t blockBytes = int64_t(level >= '1' && level <= '9' ? level - '0' : 9) * 100000;
    return blockBytes + blockBytes / 4 + 4096;
}

void TFormatEnd::ScanBzip2(const uint8_t* data, int64_t length, int64_t at)
{
    // The end magic sits at any bit position; the stream's CRC follows it,
    // then padding to the next byte. Per shift k the magic fixes the third
    // byte from the end of the last 64 bits; only bytes that may be it are
    // compared in full.
    static const std::array<uint8_t, 256> kShifts = [] {
        std::array<uint8_t, 256> shifts{};
        for (int k = 0; k < 8; ++k) shifts[((kBzip2End << k) >> 16) & 0xFF] |= uint8_t(1 << k);
        return shifts;
    }();
    static const std::array<uint8_t, 256> kBlockShifts = [] {
        std::array<uint8_t, 256> shifts{};
        for (int k = 0; k < 8; ++k) shifts[((kBzip2Block << k) >> 16) & 0xFF] |= uint8_t(1 << k);
        return shifts;
    }();
    uint64_t bits = bits_;
    for (int64_t i = 0; i < length; ++i) {
        bits = bits << 8 | data[i];
        if (at + i < next_ + 10) continue;  // the stream's header and first block's magic
        // Every block starts with its magic: a stream whose next block or end
        // does not come within a block's bytes broke there.
        if (const uint8_t block = kBlockShifts[(bits >> 16) & 0xFF]) {
            for (int k = 0; k < 8; ++k)
                if ((block >> k & 1) && ((bits >> k) & 0xFFFFFFFFFFFFULL) == kBzip2Block) {
                    lastBlock_ = at + i + 1;
                    verified_ = true;
                    break;
                }
        }
        if (at + i - lastBlock_ > blockLimit_) {
            bits_ = bits;
            return Fail();
        }
        const uint8_t shifts = kShifts[(bits >> 16) & 0xFF];
        if (shifts == 0) continue;
        for (int k = 0; k < 8; ++k)
            if ((shifts >> k & 1) && ((bits >> k) & 0xFFFFFFFFFFFFULL) == kBzip2End) {
                const int64_t end = ((at + i + 1) * 8 - k + 32 + 7) / 8;
                verified_ = true;
                // Parallel compressors write one stream after the other.
                uint8_t next[BZIP2_HEADER_SIZE];
                if (random_ && end + BZIP2_HEADER_SIZE <= room_ && random_(end, next, BZIP2_HEADER_SIZE) &&
                    IsBzip2StreamStart(next)) {
                    next_ = end;
                    lastBlock_ = end + BZIP2_HEADER_SIZE;
                    blockLimit_ = Bzip2BlockLimit(next[3]);
                    break;
                }
                bits_ = bits;
                return EndAt(end);
            }
    }
    bits_ = bits;
}

// PDF: the last %%EOF and its line end. ZIP: the first end-of-central-
// directory record whose directory ends right before it.
void TFormatEnd::ScanMarks(const uint8_t* data, int64_t length, int64_t at)
{
    // The bytes across the seam with the piece before, then this piece.
    uint8_t seam[64];
    const int32_t front = int32_t(std::min<int64_t>(length, 32));
    std::memcpy(seam, tail_, size_t(tailLength_));
    std::memcpy(seam + tailLength_, data, size_t(front));
    const int32_t seamLength = tailLength_ + front;
    const int64_t seamAt = at - tailLength_;

    if (rule_ == TEndRule::Pdf) {
        static const uint8_t kMark[5] = {'%', '%', 'E', 'O', 'F'};
        const auto markEnd = [&](const uint8_t* bytes, int64_t count, int64_t p, int64_t base) {
            int64_t e = p + 5;
            if (e < count && bytes[e] == '\r') ++e;
            if (e < count && bytes[e] == '\n') ++e;
            return base + e;
        };
        const int64_t p = length >= 5 ? FindLastBytes(data, 0, length - 5, kMark, 5) : -1;
        if (p >= 0) {
            lastMark_ = markEnd(data, length, p, at);
        } else {
            const int64_t q = seamLength >= 5 ? FindLastBytes(seam, 0, seamLength - 5, kMark, 5) : -1;
            if (q >= 0) lastMark_ = std::max(lastMark_, markEnd(seam, seamLength, q, seamAt));
        }
    } else {
        static const uint8_t kRecord[4] = {0x50, 0x4B, 0x05, 0x06};
        // The record's end when its directory ends right before it; -1 otherwise.
        const auto endOf = [&](std::span<const uint8_t> bytes, int64_t q, int64_t fileOffset) -> int64_t {
            TZipEndRecord r;
            if (!DecodeZipEndRecord(bytes, q, r)) return -1;
            // ZIP64: the record before it holds the values.
            if (r.DirectoryOffset != 0xFFFFFFFFu && int64_t(r.DirectoryOffset) + r.DirectorySize != fileOffset) return -1;
            return fileOffset + ZIP_END_RECORD_SIZE + r.CommentLength;
        };
        const std::span<const uint8_t> seamBytes(seam, size_t(seamLength)), dataBytes(data, size_t(length));
        // Records starting in the tail (they run across the seam) first.
        for (int64_t q = 0; q < tailLength_ && q + ZIP_END_RECORD_SIZE <= seamLength; ++q) {
            q = FindBytes(seam, q, std::min<int64_t>(tailLength_ - 1, seamLength - ZIP_END_RECORD_SIZE), kRecord, 4);
            if (q < 0) break;
            if (const int64_t end = endOf(seamBytes, q, seamAt + q); end >= 0) return EndAt(end);
        }
        for (int64_t q = 0; q + ZIP_END_RECORD_SIZE <= length; ++q) {
            q = FindBytes(data, q, length - ZIP_END_RECORD_SIZE, kRecord, 4);
            if (q < 0) break;
            if (const int64_t end = endOf(dataBytes, q, at + q); end >= 0) return EndAt(end);
        }
    }
    // Keep the last 31 bytes for the next seam.
    const int32_t keep = 31;
    if (length >= keep) {
        std::memcpy(tail_, data + length - keep, keep);
        tailLength_ = keep;
    } else {
        const int32_t old = std::min<int32_t>(tailLength_, keep - int32_t(length));
        std::memmove(tail_, tail_ + tailLength_ - old, size_t(old));
        std::memcpy(tail_ + old, data, size_t(length));
        tailLength_ = old + int32_t(length);
    }
}

void TFormatEnd::Tiff()
{
    if (!random_) return Fail();
    uint8_t head[TIFF_HEADER_SIZE];
    if (!random_(0, head, TIFF_HEADER_SIZE)) return Fail();
    TTiffHeader header;
    DecodeTiffHeader(head, header);
    const bool bigEndian = header.BigEndian;
    if (header.Magic != TIFF_MAGIC) return Fail();
    static const int kTypeSize[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    int64_t end = TIFF_HEADER_SIZE;
    std::vector<int64_t> pending{int64_t(header.FirstIfd)};
    std::set<int64_t> seen;
    std::vector<uint8_t> entries, list;
    // Reads a list of SHORT or LONG values, inline or at its offset.
    const auto values = [&](const TTiffEntry& entry, std::vector<int64_t>& out) {
        const uint32_t type = entry.Type, count = entry.Count;
        if ((type != 3 && type != 4 && type != 13) || count > kTiffStrips) return false;
        const int64_t bytes = int64_t(count) * kTypeSize[type];
        list.resize(size_t(bytes));
        if (bytes > 4 && (entry.Value + bytes > room_ || !random_(entry.Value, list.data(), bytes))) return false;
        if (bytes > 0 && bytes <= 4) std::memcpy(list.data(), entries.data() + entry.ValueAt, size_t(bytes));
        out.resize(count);
        for (uint32_t k = 0; k < count; ++k)
            out[k] = type == 3 ? LoadAs<uint16_t>(list, 2 * int64_t(k), bigEndian)
                               : LoadAs<uint32_t>(list, 4 * int64_t(k), bigEndian);
        return true;
    };
    std::vector<int64_t> offsets, counts;
    while (!pending.empty()) {
        const int64_t ifd = pending.back();
        pending.pop_back();
        if (ifd == 0) continue;
        if (ifd < 8 || ifd & 1 || !seen.insert(ifd).second) return Fail();
        if (int32_t(seen.size()) > kTiffDirectories || ifd + 2 > room_) return Fail();
        uint8_t n2[2];
        if (!random_(ifd, n2, 2)) return Fail();
        uint16_t entryCount = 0;
        DecodeTiffEntryCount(n2, 0, bigEndian, entryCount);
        const uint32_t n = entryCount;
        if (n == 0 || n > kTiffEntries || ifd + 6 + TIFF_ENTRY_SIZE * int64_t(n) > room_) return Fail();
        entries.resize(TIFF_ENTRY_SIZE * size_t(n) + 4);
        if (!random_(ifd + 2, entries.data(), int64_t(entries.size()))) return Fail();
        end = std::max(end, ifd + 6 + TIFF_ENTRY_SIZE * int64_t(n));
        // The next directory's offset follows the entries.
        pending.push_back(LoadAs<uint32_t>(entries, TIFF_ENTRY_SIZE * int64_t(n), bigEndian));
        const TTiffEntry *stripOffsets = nullptr, *stripCounts = nullptr, *tileOffsets = nullptr,
                         *tileCounts = nullptr;
        std::vector<TTiffEntry> decoded(n);
        int64_t jpegAt = -1, jpegLength = -1;
        for (uint32_t k = 0; k < n; ++k) {
            TTiffEntry& e = decoded[k];
            DecodeTiffEntry(entries, TIFF_ENTRY_SIZE * int64_t(k), bigEndian, e);
            const uint32_t tag = e.Tag, type = e.Type, count = e.Count;
            if (type == 0 || type > 13) continue;  // unknown types are skipped, as readers do
            const int64_t bytes = int64_t(count) * kTypeSize[type];
            if (bytes > 4) {
                const int64_t valueEnd = int64_t(e.Value) + bytes;
                if (valueEnd > room_) return Fail();
                end = std::max(end, valueEnd);
            }
            if (tag == 273) stripOffsets = &e;
            if (tag == 279) stripCounts = &e;
            if (tag == 324) tileOffsets = &e;
            if (tag == 325) tileCounts = &e;
            if (tag == 513 && count == 1) jpegAt = e.Value;
            if (tag == 514 && count == 1) jpegLength = e.Value;
            if ((tag == 330 || tag == 34665 || tag == 34853) && (type == 4 || type == 13)) {
                std::vector<int64_t> more;
                if (count > uint32_t(kTiffDirectories) || !values(e, more)) return Fail();
                pending.insert(pending.end(), more.begin(), more.end());
            }
        }
    const auto pieces = [&](const TTiffEntry* offs, const TTiffEntry* lens) {
            if (!offs && !lens) return true;
            if (!offs || !lens || !values(*offs, offsets) || !values(*lens, counts) || offsets.size() != counts.size())
                return false;
            for (size_t k = 0; k < offsets.size(); ++k) {
                const int64_t pieceEnd = offsets[k] + counts[k];
                if (pieceEnd > room_) return false;
                end = std::max(end, pieceEnd);
            }
            return true;
        };
        if (!pieces(stripOffsets, stripCounts) || !pieces(tileOffsets, tileCounts)) return Fail();
        if (jpegAt >= 0 && jpegLength >= 0) {
            if (jpegAt + jpegLength > room_) return Fail();
            end = std::max(end, jpegAt + jpegLength);
        }
    }
    verified_ = true;
    EndAt(end);
}
