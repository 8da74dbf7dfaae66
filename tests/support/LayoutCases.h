// A table of on-disk structure decoders and the one bounds check each makes:
// a structure decodes wherever it lies in a buffer, and one cut a byte short
// of its fixed part, or asked for past the buffer's end, is refused.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

namespace layout_cases {

using TBytes = std::vector<uint8_t>;

struct TCase {
    const char* what;
    int64_t fixedSize;
    std::function<void(TBytes&)> sign;  // the least that makes the structure one
    std::function<bool(std::span<const uint8_t>, int64_t)> decode;
};

inline void PutText(TBytes& b, size_t at, const char* text) { std::memcpy(b.data() + at, text, std::strlen(text)); }

inline void ExpectEachDecodesWholeOnly(std::span<const TCase> cases)
{
    for (const TCase& c : cases) {
        TBytes b(size_t(c.fixedSize), 0);
        c.sign(b);
        EXPECT_TRUE(c.decode(b, 0)) << c.what;
        EXPECT_FALSE(c.decode(std::span(b).first(b.size() - 1), 0)) << c.what << ": cut short";
        TBytes shifted(3, 0xA5);
        shifted.insert(shifted.end(), b.begin(), b.end());
        EXPECT_TRUE(c.decode(shifted, 3)) << c.what << ": at an offset";
        EXPECT_FALSE(c.decode(shifted, int64_t(shifted.size()) + 1)) << c.what << ": past the end";
    }
}

}  // namespace layout_cases
