// core/xml/arena.hpp: the allocator behind tree storage (internal to core/xml).
//
// Trees are millions of small objects that are mostly built at once (a parse) and freed at
// once (a document or snapshot dropped). Small objects are bump-allocated from 1 MiB
// blocks, each counting its live objects; a block goes back to a pool when its last
// object is freed, so freeing an object is one counter decrement and no per-object header
// is needed. Large objects go to malloc. Any thread may allocate (each has its own current
// block) and objects may be freed on another thread than the one that made them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavu::core::xml::arena {

inline constexpr std::size_t BLOCK_SIZE = std::size_t{1} << 20;
// Larger requests go to malloc; the size passed to free() decides which way back.
inline constexpr std::size_t SMALL_MAX = 32 * 1024;

void* allocate_slow(std::size_t size);
inline bool is_large(std::size_t size) { return size > SMALL_MAX; }
// `large`: is_large of the size it was allocated with.
void release(void* p, bool large);

// The calling thread's current block.
struct Current {
    char* block = nullptr;
    char* next = nullptr;
    char* limit = nullptr;
    long handed_out = 0;
    void retire();
    ~Current() { retire(); }
};
extern thread_local Current current;

#if defined(__SANITIZE_ADDRESS__)
#define QELG_ARENA_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QELG_ARENA_MALLOC 1
#endif
#endif

// 8-byte aligned; size > 0.
inline void* allocate(std::size_t size) {
#ifndef QELG_ARENA_MALLOC
    size = (size + 7) & ~std::size_t{7};
    Current& c = current;
    if (size <= SMALL_MAX && static_cast<std::size_t>(c.limit - c.next) >= size) {
        char* p = c.next;
        c.next += size;
        ++c.handed_out;
        return p;
    }
#endif
    return allocate_slow(size);
}

// Releases many objects with one count update per run of objects from the same block, as
// when a tree that was built at once is freed.
class BatchRelease {
public:
    BatchRelease() = default;
    BatchRelease(const BatchRelease&) = delete;
    BatchRelease& operator=(const BatchRelease&) = delete;
    ~BatchRelease() { flush(); }
    void release(void* p, bool large) {
#ifdef QELG_ARENA_MALLOC
        large = true;
#endif
        if (large) {
            arena::release(p, true);
            return;
        }
        void* block = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~(BLOCK_SIZE - 1));
        if (block != block_) {
            flush();
            block_ = block;
        }
        ++count_;
    }
    void flush();

private:
    void* block_ = nullptr;
    long count_ = 0;
};

// Bytes of blocks that hold or may hold live objects (not those pooled for reuse).
std::size_t block_bytes_in_use();

// While one lives on a thread, a block that thread needs anew is mapped alone on small pages,
// where otherwise two are mapped on one huge page: for work that holds a block or two at a
// time (the read-back's comparison), to which a second block would cost 1 MiB unused.
class FewBlocks {
public:
    FewBlocks();
    ~FewBlocks();
    FewBlocks(const FewBlocks&) = delete;
    FewBlocks& operator=(const FewBlocks&) = delete;
};

}  // namespace zavu::core::xml::arena
