#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace toolkit {

// Lets the kernel back a large region with huge pages: filling the buffer of
// a big exchange file or its store then costs a page fault per 2 MB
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

// A run of bytes that grows at its end without copying what it holds: on
// Linux an anonymous mapping that the kernel moves (mremap) rather than a
// heap block that is copied, advised for huge pages once it is large. Room
// reserved and not written costs nothing, so a loader may reserve an upper
// bound of what it needs. The bytes move when the run grows past its room.
class GrowableRegion
{
public:
    GrowableRegion() = default;
    ~GrowableRegion() { release(); }
    GrowableRegion(const GrowableRegion &) = delete;
    GrowableRegion &operator=(const GrowableRegion &) = delete;
    GrowableRegion(GrowableRegion &&other) noexcept
        : m_data(std::exchange(other.m_data, nullptr))
        , m_size(std::exchange(other.m_size, 0))
        , m_capacity(std::exchange(other.m_capacity, 0))
    {
    }
    GrowableRegion &operator=(GrowableRegion &&other) noexcept
    {
        if (this != &other) {
            release();
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
            m_capacity = std::exchange(other.m_capacity, 0);
        }
        return *this;
    }

    unsigned char *data() { return m_data; }
    const unsigned char *data() const { return m_data; }
    std::size_t size() const { return m_size; }

    void reserve(std::size_t bytes)
    {
        if (bytes > m_capacity)
            regrow(bytes);
    }

    // Room for n more bytes at the end; returns where they start. Their
    // content is whatever the region held there before (zero when new).
    unsigned char *grow(std::size_t n)
    {
        if (m_size + n > m_capacity)
            regrow(std::max(m_size + n, m_capacity + m_capacity / 2));
        unsigned char *p = m_data + m_size;
        m_size += n;
        return p;
    }

    void shrinkTo(std::size_t size)
    {
        if (size < m_size)
            m_size = size;
    }

    // Every byte goes back to the system.
    void release()
    {
        if (!m_data)
            return;
#ifdef __linux__
        munmap(m_data, m_capacity);
#else
        std::free(m_data);
#endif
        m_data = nullptr;
        m_size = m_capacity = 0;
    }

private:
    void regrow(std::size_t wanted)
    {
        constexpr std::size_t page = 4096;
        const std::size_t capacity = (std::max<std::size_t>(wanted, 4 * page) + page - 1) & ~(page - 1);
#ifdef __linux__
        void *p = m_data ? mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE) : MAP_FAILED;
        if (p == MAP_FAILED) {
            // A new mapping, and the bytes copied, where the kernel cannot move the old one.
            p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            if (m_data) {
                std::memcpy(p, m_data, m_size);
                munmap(m_data, m_capacity);
            }
        }
        // The whole mapping, not only its 2 MB stretches: advice on a part
        // would split it into several areas, which the kernel cannot move as one.
        madvise(p, capacity, MADV_HUGEPAGE);
#else
        void *p = std::realloc(m_data, capacity);
        if (!p)
            throw std::bad_alloc();
#endif
        m_data = static_cast<unsigned char *>(p);
        m_capacity = capacity;
    }

    unsigned char *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

} // namespace toolkit
