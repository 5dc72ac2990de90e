#include "core/xml/arena.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "core/huge_pages.hpp"

namespace zavu::core::xml::arena {

namespace {

// While a block is some thread's current block its count carries this bias, so that
// frees from other threads cannot bring it to zero; retiring the block removes the bias
// less the number of objects handed out.
constexpr std::int64_t BIAS = std::int64_t{1} << 48;

struct alignas(64) BlockHeader {
    std::atomic<std::int64_t> live;
};

constexpr std::size_t HEADER = sizeof(BlockHeader);

// Freed blocks are kept for reuse up to this many bytes (fresh pages cost a fault each).
constexpr std::size_t POOL_LIMIT = std::size_t{1} << 30;

struct Pool {
    std::mutex lock;
    std::vector<void*> free_blocks;
    std::atomic<std::size_t> in_use{0};
};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: blocks may be freed during static destruction
    return *p;
}

// Blocks are mapped in pairs on a huge page, so that where a page fault is dear (as in many
// virtual machines) a large tree costs one fault per 2 MiB instead of 512.
constexpr std::size_t PAIR = 2 * BLOCK_SIZE;
static_assert(PAIR == HUGE_PAGE);

thread_local int few_blocks = 0;  // FewBlocks alive on this thread

// One block, aligned to its size, on small pages.
void* map_single_block() {
    void* b = map_aligned(BLOCK_SIZE, BLOCK_SIZE);
    madvise(b, BLOCK_SIZE, MADV_NOHUGEPAGE);
    return b;
}

void* obtain_block() {
    Pool& p = pool();
    void* b = nullptr;
    {
        std::lock_guard<std::mutex> g(p.lock);
        if (!p.free_blocks.empty()) {
            b = p.free_blocks.back();
            p.free_blocks.pop_back();
        }
    }
    if (b == nullptr && few_blocks > 0) {
        b = map_single_block();
    } else if (b == nullptr) {
        b = map_huge_pages(PAIR);
        std::lock_guard<std::mutex> g(p.lock);
        p.free_blocks.push_back(static_cast<char*>(b) + BLOCK_SIZE);
    }
    p.in_use += BLOCK_SIZE;
    auto* h = new (b) BlockHeader;
    h->live.store(BIAS, std::memory_order_relaxed);
    return b;
}

void return_block(void* b) {
    Pool& p = pool();
    p.in_use -= BLOCK_SIZE;
    std::lock_guard<std::mutex> g(p.lock);
    if (p.free_blocks.size() * BLOCK_SIZE < POOL_LIMIT) {
        p.free_blocks.push_back(b);
    } else {
        munmap(b, BLOCK_SIZE);
    }
}

}  // namespace

void Current::retire() {
    if (block == nullptr) return;
    auto* h = reinterpret_cast<BlockHeader*>(block);
    if (h->live.fetch_sub(BIAS - handed_out, std::memory_order_acq_rel) == BIAS - handed_out) return_block(block);
    block = next = limit = nullptr;
    handed_out = 0;
}

thread_local Current current;

void* allocate_slow(std::size_t size) {
    size = (size + 7) & ~std::size_t{7};
#ifdef QELG_ARENA_MALLOC
    // Under the sanitizers every object is its own allocation, so that use after free and
    // leaks are seen.
    if (true) {
#else
    if (is_large(size)) {
#endif
        void* p = std::malloc(size);
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }
    Current& c = current;
    if (static_cast<std::size_t>(c.limit - c.next) < size) {
        c.retire();
        c.block = static_cast<char*>(obtain_block());
        c.next = c.block + HEADER;
        c.limit = c.block + BLOCK_SIZE;
    }
    char* p = c.next;
    c.next += size;
    ++c.handed_out;
    return p;
}

void release(void* p, bool large) {
#ifdef QELG_ARENA_MALLOC
    large = true;
#endif
    if (large) {
        std::free(p);
        return;
    }
    auto* h = reinterpret_cast<BlockHeader*>(reinterpret_cast<std::uintptr_t>(p) & ~(BLOCK_SIZE - 1));
    if (h->live.fetch_sub(1, std::memory_order_acq_rel) == 1) return_block(h);
}

void BatchRelease::flush() {
    if (count_ == 0) return;
    auto* h = static_cast<BlockHeader*>(block_);
    if (h->live.fetch_sub(count_, std::memory_order_acq_rel) == count_) return_block(h);
    count_ = 0;
    block_ = nullptr;
}

std::size_t block_bytes_in_use() { return pool().in_use.load(); }

FewBlocks::FewBlocks() { ++few_blocks; }
FewBlocks::~FewBlocks() { --few_blocks; }

}  // namespace zavu::core::xml::arena
