// core/huge_pages.hpp: asking the kernel to back large buffers with huge pages.
//
// A document's trees, indexes and package buffers run to hundreds of megabytes, written
// once into fresh memory. Where a page fault is dear, as in many virtual machines, the
// faults of 4 KiB pages cost more than the writing; one fault per 2 MiB costs next to
// nothing. The advice must come before the memory is first written.
#pragma once

#include <cstddef>
#include <vector>

namespace zavu::core {

// The size of the huge pages asked for, and the alignment they need.
inline constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// Asks for huge pages in every whole huge page inside [data, data + bytes). Only advice:
// where the kernel has none to give, or the range holds no whole huge page, nothing changes.
void prefer_huge_pages(void* data, std::size_t bytes);

// Fresh memory of `size` bytes (a multiple of `alignment`, a power of two), aligned to it;
// freed with munmap. Throws std::bad_alloc.
void* map_aligned(std::size_t size, std::size_t alignment);
// The same aligned to a huge page and asked to be backed by huge pages.
void* map_huge_pages(std::size_t size);

// prefer_huge_pages for the storage of a container, when it is large enough to matter.
template <class Container>
void prefer_huge_pages_for(Container& c) {
    const std::size_t bytes = c.capacity() * sizeof(*c.data());
    if (bytes >= 2 * HUGE_PAGE) prefer_huge_pages(static_cast<void*>(c.data()), bytes);
}

// Storage for a buffer that may run to megabytes and is made again on every edit (a sheet's
// index): from this size on it is mapped on huge pages, and when freed it is kept a while for
// the next such buffer, whose pages are then backed already.
inline constexpr std::size_t LARGE_MIN = std::size_t{1} << 20;
void* allocate_large(std::size_t bytes);
// `bytes`: as allocated.
void release_large(void* data, std::size_t bytes) noexcept;
// Hands kept buffers back to the system, the oldest first, until at most `bytes` are kept: a
// save, which needs none, then does not hold the last edit's spare index beside its own memory.
void trim_kept_large(std::size_t bytes) noexcept;
// Bytes of the mapped large buffers handed out and not yet released.
std::size_t large_bytes_in_use();

// Fixes malloc's thresholds, once, at the start of a process that opens large documents.
// glibc raises its mapping threshold to the size of any mapped block freed, up to 32 MiB,
// so after one open the file's bytes, a save's archive and its deflate buffers come from the
// heap and, once freed, stay resident beside the document. Fixed, every block from 128 KiB
// on is mapped of its own and handed back to the system when freed.
void keep_large_blocks_mapped() noexcept;

template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocate_large(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { release_large(p, n * sizeof(T)); }
    friend bool operator==(const LargeAllocator&, const LargeAllocator&) { return true; }
};

template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace zavu::core
