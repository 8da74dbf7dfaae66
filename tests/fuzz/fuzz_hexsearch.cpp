// The hex viewer's search over arbitrary data: every match it reports is the
// pattern inside the object, and a forward search of plain bytes reports
// exactly the matches a naive scan finds, across its chunk borders.
//
// Input: an options byte (bit 0 backward, bit 1 whole words, bit 2 case
// variants, bits 3-4 the sector size, bit 5 read ahead on two threads), the
// pattern's length, the pattern, then the data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/sectors/e_uHexSearch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const uint8_t options = data[0];
    const size_t length = std::min<size_t>(data[1] % 33 + 1, size - 2);
    const std::vector<uint8_t> needle(data + 2, data + 2 + length);
    const std::vector<uint8_t> object(data + 2 + length, data + size);
    static const int32_t kSectorSizes[] = {1, 16, 512, 4096};
    THexSearchPattern pattern = BytesPattern(needle);
    if (options & 4) {
        std::string text(needle.begin(), needle.end());
        if (!TextPattern(text, vEncANSI, false, false, options & 2, pattern)) pattern = BytesPattern(needle);
    }
    pattern.WholeWords = options & 2;
    THexSearchRequest r;
    r.Size = int64_t(object.size());
    r.SectorSize = kSectorSizes[(options >> 3) & 3];
    r.Backward = options & 1;
    r.ReadAhead = options & 32;
    r.Start = r.Backward ? r.Size - 1 : 0;
    r.Read = [&](int64_t offset, uint8_t* buffer, int64_t count) {
        if (offset < 0 || count < 0 || offset + count > int64_t(object.size())) std::abort();
        std::memcpy(buffer, object.data() + offset, size_t(count));
        return count;
    };
    std::vector<int64_t> found;
    r.OnMatch = [&](int64_t position, int64_t matched) {
        if (position < 0 || position + matched > int64_t(object.size())) std::abort();
        if (!MatchAt(std::span<const uint8_t>(object), position, pattern, true, true)) std::abort();
        found.push_back(position);
        return true;
    };
    RunHexSearch(pattern, r);
    if (!r.Backward && pattern.Plain() && !pattern.WholeWords) {
        std::vector<int64_t> naive;
        for (size_t p = 0; p + needle.size() <= object.size(); ++p)
            if (std::memcmp(object.data() + p, needle.data(), needle.size()) == 0) naive.push_back(int64_t(p));
        if (naive != found) std::abort();
    }
    return 0;
}
