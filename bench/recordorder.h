#pragma once

// The order in which a generator writes its records. Real exchange files do
// not come in the collectors' index order, so the benchmarks ask for a
// shuffled one (--shuffled); the demo and the tests keep the index order.
// The shuffle has a fixed seed and its own arithmetic: the same file on every
// machine and every run.

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace bench {

inline std::vector<std::size_t> recordOrder(std::size_t count, bool shuffled)
{
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t { 0 });
    if (!shuffled)
        return order;
    std::mt19937_64 random(0x5eed2026u);
    for (std::size_t i = count; i > 1; --i) // Fisher-Yates
        std::swap(order[i - 1], order[static_cast<std::size_t>(random() % i)]);
    return order;
}

} // namespace bench
