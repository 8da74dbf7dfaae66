// The RTF reader on arbitrary bytes: never past its caps, text always UTF-8-sized.
#include <cstdint>
#include <cstdlib>

#include "engine/formats/rtf/e_uRtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TRtfDocument d = ReadRtf(std::span<const uint8_t>(data, size));
    size_t total = 0;
    for (const TRtfRun& r : d.Runs) {
        if (r.Text.empty() || r.HalfPoints < 2 || r.HalfPoints > 3276) std::abort();
        total += r.Text.size();
    }
    if (total > RtfMaxTextBytes + 4) std::abort();
    if (d.Status == TRtfStatus::NotRtf && !d.Runs.empty()) std::abort();
    return 0;
}
