// core/huge_pages.hpp: asking the kernel to back large buffers with huge pages.
//
// A document's trees, indexes and package buffers run to hundreds of megabytes, written
// once into fresh memory. Where a page fault is dear, as in many virtual machines, the
// faults of 4 KiB pages cost more than the writing; one fault per 2 MiB costs next to
// nothing. The advice must come before the memory is first written.
#pragma once

#include <cstddef>

namespace zavu::core {

// The size of the huge pages asked for, and the alignment they need.
inline constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// Asks for huge pages in every whole huge page inside [data, data + bytes). Only advice:
// where the kernel has none to give, or the range holds no whole huge page, nothing changes.
void prefer_huge_pages(void* data, std::size_t bytes);

// The same for the storage of a container, when it is large enough to matter.
template <class Container>
void prefer_huge_pages_for(Container& c) {
    const std::size_t bytes = c.capacity() * sizeof(*c.data());
    if (bytes >= 2 * HUGE_PAGE) prefer_huge_pages(static_cast<void*>(c.data()), bytes);
}

}  // namespace zavu::core
