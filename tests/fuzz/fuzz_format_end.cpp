// Format-stated ends over arbitrary bytes: the first byte picks the format
// and the piece size, the rest is the file fed piece by piece, with random
// reads served from the same bytes. The end, when one is found, lies inside
// the room given. The same bytes are also read as a ZIP package's directory.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <string>

#include "engine/carver/e_uFormatEnd.h"
#include "engine/carver/e_uZipKind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const TEndRule kRules[] = {TEndRule::Riff, TEndRule::Bmp,  TEndRule::Tiff,  TEndRule::Png,
                                      TEndRule::Jpeg, TEndRule::Mp3,  TEndRule::Gzip,  TEndRule::Bzip2,
                                      TEndRule::Pdf,  TEndRule::Zip,  TEndRule::Rar};
    const TEndRule rule = kRules[(data[0] & 15) % 11];
    const int64_t piece = (data[0] >> 4) == 0 ? 1 : int64_t(data[0] >> 4) * 61;
    const uint8_t* file = data + 1;
    const int64_t length = int64_t(size - 1);
    const int64_t room = length + 4096;
    TFormatEnd end;
    end.Start(rule, room, [&](int64_t offset, uint8_t* out, int64_t n) {
        if (offset < 0 || n < 0 || offset > length || n > length - offset) return false;
        std::memcpy(out, file + offset, size_t(n));
        return true;
    });
    for (int64_t at = 0; at < length && end.State() == TFormatEnd::TState::Running; at += piece)
        end.Feed(file + at, std::min(piece, length - at), at);
    if (end.State() == TFormatEnd::TState::Ended && (end.End() <= 0 || end.End() > room)) std::abort();
    if (end.LastMark() < 0 || end.LastMark() > room) std::abort();
    // A ZIP package's kind from its central directory, read from the same bytes.
    const std::string kind = ZipPackageKind(
        [&](int64_t offset, uint8_t* out, int64_t n) {
            if (offset < 0 || n < 0 || offset > length || n > length - offset) return false;
            std::memcpy(out, file + offset, size_t(n));
            return true;
        },
        length);
    if (!kind.empty() && kind[0] != '.') std::abort();
    return 0;
}
