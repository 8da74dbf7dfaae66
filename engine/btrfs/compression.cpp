// Compressed Btrfs extents: zlib, zstd and LZO in its Btrfs framing, each
// decoded into a buffer bounded by the caller's limit.
#include <lzo/lzo1x.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>

#include "engine/btrfs/e_uBtrfs.h"
#include "engine/e_uGeneral.h"

namespace {
constexpr int64_t kPage = 4096;

std::vector<uint8_t> Inflate(std::span<const uint8_t> in, int64_t limit)
{
    std::vector<uint8_t> out(static_cast<size_t>(limit));
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const int64_t written = static_cast<int64_t>(out.size()) - z.avail_out;
    inflateEnd(&z);
    // A stream cut short still gives what it decoded.
    if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) return {};
    out.resize(static_cast<size_t>(written));
    return out;
}

std::vector<uint8_t> Unzstd(std::span<const uint8_t> in, int64_t limit)
{
    std::vector<uint8_t> out(static_cast<size_t>(limit));
    ZSTD_DStream* z = ZSTD_createDStream();
    if (!z) return {};
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    while (output.pos < output.size) {
        const size_t rc = ZSTD_decompressStream(z, &output, &input);
        if (ZSTD_isError(rc) || rc == 0) break;
        if (input.pos == input.size && output.pos < output.size) break;
    }
    ZSTD_freeDStream(z);
    out.resize(output.pos);
    return out;
}
}  // namespace

int64_t DecompressBtrfsLZO(std::span<const uint8_t> in, std::span<uint8_t> out)
{
    static const bool ready = lzo_init() == LZO_E_OK;
    if (!ready) return 0;
    const int64_t size = static_cast<int64_t>(in.size());
    const int64_t total = BtrfsLZOLength(in, 0);
    if (size < 8 || total < 8 || total > size) return 0;
    int64_t p = 4, written = 0;
    const int64_t limit = static_cast<int64_t>(out.size());
    while (p + 4 <= total && written < limit) {
        // A segment header never straddles a page: the rest of the page is padding.
        if (kPage - p % kPage < 4) p += kPage - p % kPage;
        if (p + 4 > total) break;
        int64_t length = BtrfsLZOLength(in, p);
        if (length == 0) {
            // Padding where none was expected: the next header is on the next page.
            const int64_t next = (p / kPage + 1) * kPage;
            if (next + 4 > total) break;
            p = next;
            length = BtrfsLZOLength(in, p);
        }
        p += 4;
        if (length <= 0 || p + length > total) break;
        // The whole segment, end marker included; its output is at most what is left.
        lzo_uint produced = static_cast<lzo_uint>(limit - written);
        const int rc = lzo1x_decompress_safe(in.data() + p, static_cast<lzo_uint>(length), out.data() + written,
                                             &produced, nullptr);
        if (rc != LZO_E_OK && rc != LZO_E_INPUT_NOT_CONSUMED && rc != LZO_E_OUTPUT_OVERRUN) break;
        written += static_cast<int64_t>(std::min<lzo_uint>(produced, static_cast<lzo_uint>(limit - written)));
        if (rc == LZO_E_OUTPUT_OVERRUN || produced == 0) break;
        p += length;
    }
    return written;
}

std::vector<uint8_t> DecompressBtrfsExtent(uint8_t compression, std::span<const uint8_t> in, int64_t limit)
{
    limit = std::min(limit, kBtrfsMaxDecoded);
    if (limit <= 0 || in.empty()) return {};
    switch (compression) {
    case 1: return Inflate(in, limit);
    case 2: {
        std::vector<uint8_t> out(static_cast<size_t>(limit));
        out.resize(static_cast<size_t>(DecompressBtrfsLZO(in, out)));
        return out;
    }
    case 3: return Unzstd(in, limit);
    default: return {};
    }
}
