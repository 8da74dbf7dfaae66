// The steps of zlib's raw inflate and of TDeflateWalk over the same input in
// the same pieces, each call given the same room for output: the totals of
// input taken and output made at every return, and the verdict at the end.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/carver/e_uDeflateWalk.h"

struct TInflateTrace {
    enum TVerdict { More, Ended, Damaged };
    std::vector<std::pair<uint64_t, uint64_t>> Steps;  // (in, out) after each return; repeats dropped
    TVerdict Verdict = More;
    uint64_t End = 0;  // the stream's length when Ended
    bool operator==(const TInflateTrace&) const = default;

    void Note(uint64_t in, uint64_t out)
    {
        if (Steps.empty() || Steps.back() != std::pair{in, out}) Steps.emplace_back(in, out);
    }
};

inline TInflateTrace TraceZlib(const uint8_t* data, size_t size, size_t piece, uint32_t room = 32768)
{
    TInflateTrace t;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return t;
    std::vector<uint8_t> out(room);
    for (size_t at = 0; at < size && t.Verdict == TInflateTrace::More; at += piece) {
        z.next_in = const_cast<Bytef*>(data + at);
        z.avail_in = uInt(std::min(piece, size - at));
        for (;;) {
            z.next_out = out.data();
            z.avail_out = room;
            const int r = inflate(&z, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                t.Verdict = TInflateTrace::Ended;
                t.End = uint64_t(z.next_in - data);
                break;
            }
            if (r != Z_OK && r != Z_BUF_ERROR) {
                t.Verdict = TInflateTrace::Damaged;
                break;
            }
            t.Note(z.total_in, z.total_out);
            if (z.avail_out != 0) break;
        }
    }
    inflateEnd(&z);
    return t;
}

inline TInflateTrace TraceWalk(const uint8_t* data, size_t size, size_t piece, uint32_t room = 32768)
{
    TInflateTrace t;
    TDeflateWalk walk;
    for (size_t at = 0; at < size && t.Verdict == TInflateTrace::More; at += piece) {
        const uint8_t* in = data + at;
        size_t left = std::min(piece, size - at);
        for (;;) {
            size_t used = 0;
            const TDeflateWalk::TStop stop = walk.Run(in, left, used, room);
            in += used;
            left -= used;
            if (stop == TDeflateWalk::TStop::End) {
                t.Verdict = TInflateTrace::Ended;
                t.End = uint64_t(in - data);
                break;
            }
            if (stop == TDeflateWalk::TStop::Error) {
                t.Verdict = TInflateTrace::Damaged;
                break;
            }
            t.Note(walk.TotalIn(), walk.TotalOut());
            if (stop == TDeflateWalk::TStop::Input) break;
        }
    }
    return t;
}
