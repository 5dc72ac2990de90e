#include "support/memory.hpp"

#include <malloc.h>

#include "core/huge_pages.hpp"
#include "core/xml/arena.hpp"

namespace zavu::bench {

std::size_t allocated_bytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd + core::xml::arena::block_bytes_in_use() + core::large_bytes_in_use();
}

}  // namespace zavu::bench
