// The deflate walker beside zlib's inflate on arbitrary bytes: the first
// byte picks the piece size and the room for output of each step; both must
// take the same input, count the same output and give the same verdict.
#include <cstdlib>

#include "tests/support/DeflateTrace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const size_t kPieces[] = {1, 7, 61, 512, 4096, 1 << 20};
    const size_t piece = kPieces[(data[0] & 15) % 6];
    const uint32_t room = (data[0] >> 4) == 0 ? 32768 : uint32_t(data[0] >> 4) * 37;
    const TInflateTrace zlib = TraceZlib(data + 1, size - 1, piece, room);
    const TInflateTrace walk = TraceWalk(data + 1, size - 1, piece, room);
    if (!(zlib == walk)) std::abort();
    return 0;
}
