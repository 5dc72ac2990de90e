// bench/support/memory.hpp: the memory a benchmark holds, for the memory figures.
#pragma once

#include <cstddef>

namespace zavu::bench {

// Bytes held: malloc's (small chunks and mapped ones), the tree allocator's blocks and the
// large buffers mapped for indexes, which malloc does not see.
std::size_t allocated_bytes();

}  // namespace zavu::bench
