// bench/support/memory.hpp: the memory a benchmark holds, for the memory figures.
#pragma once

#include <cstddef>
#include <span>

namespace zavu::bench {

// Bytes held: malloc's (small chunks and mapped ones), the tree allocator's blocks and the
// large buffers mapped for indexes, which malloc does not see.
std::size_t allocated_bytes();

// What Document::open of `package` takes in a child process, so that earlier benchmarks leave
// no trace: the peak resident size during the open and the resident size with the document
// open, in bytes beyond what the child held before; negative when the child failed.
struct OpenMemory {
    double peak = -1;
    double after = -1;
};
OpenMemory open_memory(std::span<const std::byte> package);

}  // namespace zavu::bench
