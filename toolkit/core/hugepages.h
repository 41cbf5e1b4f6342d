#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace toolkit {

// Lets the kernel back a large region with huge pages: filling the buffer of
// a big exchange file, its tree or its store then costs a page fault per 2 MB
// instead of one per 4 KB, which is a good part of a load's or a write's
// time. Only the whole 2 MB stretches inside the region are advised; small
// regions are left alone.
inline void adviseHugePages([[maybe_unused]] void *data, [[maybe_unused]] std::size_t size)
{
#ifdef __linux__
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

} // namespace toolkit
