#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/huge_pages.hpp"

namespace zavu::core {
namespace {

// Buffers of many sizes, below and above the size that is mapped, freed and made again in an
// order that hands kept buffers to other sizes: each keeps what was written into it, none
// shares storage with another, and all of them are given back.
TEST(LargeVector, BuffersKeepTheirContentsAcrossReuse) {
    const std::size_t baseline = large_bytes_in_use();
    const std::size_t sizes[] = {10, LARGE_MIN / 8 - 1, LARGE_MIN / 8, 3 * HUGE_PAGE / 8, 5 * HUGE_PAGE / 8 + 1,
                                 2 * HUGE_PAGE / 8, 12 * HUGE_PAGE / 8};
    std::vector<LargeVector<std::uint64_t>> live;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            LargeVector<std::uint64_t>& v = live.emplace_back();
            v.reserve(sizes[(i + static_cast<std::size_t>(round)) % std::size(sizes)]);
            for (std::size_t k = 0; k < v.capacity(); ++k) v.push_back(k * 31 + live.size());
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % alignof(std::uint64_t), 0u);
        }
        // Every other one goes, so the next round is given what they held.
        for (std::size_t i = live.size(); i-- > 0;)
            if (i % 2 == 1) live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
        for (std::size_t i = 0; i < live.size(); ++i) {
            for (std::size_t j = i + 1; j < live.size(); ++j) {
                const auto* a = live[i].data();
                const auto* b = live[j].data();
                EXPECT_TRUE(a + live[i].capacity() <= b || b + live[j].capacity() <= a) << i << " and " << j;
            }
        }
    }
    for (const auto& v : live) {
        // A vector's values name its place in `live` when it was made, which erasing changed.
        const std::uint64_t tag = v[0];
        for (std::size_t k = 0; k < v.size(); ++k) ASSERT_EQ(v[k], k * 31 + tag);
    }
    live.clear();
    EXPECT_EQ(large_bytes_in_use(), baseline);
}

}  // namespace
}  // namespace zavu::core
