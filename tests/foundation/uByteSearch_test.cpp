// The byte search, forwards and backwards, against a plain position-by-position
// search: needles of many lengths planted at every place around the 16-, 32-
// and 64-byte steps, in buffers of noise where first and last bytes also
// occur alone.
#include "foundation/uByteSearch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

int64_t Plain(const std::vector<uint8_t>& hay, int64_t from, int64_t to, const std::vector<uint8_t>& needle,
              bool last)
{
    int64_t found = -1;
    for (int64_t p = from; p <= to; ++p)
        if (std::memcmp(hay.data() + p, needle.data(), needle.size()) == 0) {
            found = p;
            if (!last) break;
        }
    return found;
}

TEST(ByteSearch, AgreesWithAPlainSearch)
{
    std::mt19937 rng(19);
    int64_t checked = 0;
    for (const size_t length : {1u, 2u, 3u, 4u, 12u, 33u}) {
        std::vector<uint8_t> needle(static_cast<size_t>(length));
        for (uint8_t& b : needle) b = uint8_t(rng() % 4);  // a small alphabet: near misses everywhere
        for (const int64_t size : {int64_t(length), int64_t(40), int64_t(130), int64_t(512)}) {
            for (int64_t place = -1; place + int64_t(length) <= size; ++place) {
                std::vector<uint8_t> hay(static_cast<size_t>(size));
                for (uint8_t& b : hay) b = uint8_t(rng() % 5);
                if (place >= 0) std::memcpy(hay.data() + place, needle.data(), length);
                const int64_t to = size - int64_t(length);
                // Whole buffer, and a window that starts and ends inside it.
                for (const auto& [from, upTo] : {std::pair{int64_t(0), to}, std::pair{std::min<int64_t>(3, to), to - 5}}) {
                    ASSERT_EQ(FindBytes(hay.data(), from, upTo, needle.data(), int64_t(length)),
                              Plain(hay, from, upTo, needle, false))
                        << "length " << length << " size " << size << " at " << place << " from " << from;
                    ASSERT_EQ(FindLastBytes(hay.data(), from, upTo, needle.data(), int64_t(length)),
                              Plain(hay, from, upTo, needle, true))
                        << "length " << length << " size " << size << " at " << place << " from " << from;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 2000);
    const uint8_t one = 7;
    EXPECT_EQ(FindLastBytes(&one, 0, -1, &one, 1), -1) << "an empty range";
    EXPECT_EQ(FindBytes(&one, 0, 0, &one, 0), -1) << "an empty needle";
}

}  // namespace
