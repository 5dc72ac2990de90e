#include "core/huge_pages.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace zavu::core {

void prefer_huge_pages(void* data, std::size_t bytes) {
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t end = (start + bytes) & ~(HUGE_PAGE - 1);
    if (end <= first) return;
    madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void* map_aligned(std::size_t size, std::size_t alignment) {
    // Over-map and trim.
    const std::size_t span = size + alignment;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + alignment - 1) & ~(alignment - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t tail = start + span - (aligned + size);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
    return reinterpret_cast<void*>(aligned);
}

void* map_huge_pages(std::size_t size) {
    void* data = map_aligned(size, HUGE_PAGE);
    prefer_huge_pages(data, size);
    return data;
}

namespace {

// Freed large buffers kept for reuse, up to this many bytes and buffers in all.
constexpr std::size_t KEEP_LIMIT = std::size_t{128} << 20;
constexpr std::size_t KEEP_COUNT = 32;

#if defined(__SANITIZE_ADDRESS__)
// Under the sanitizer every buffer is its own allocation, so that use after free is seen.
constexpr bool MAPPED = false;
#else
constexpr bool MAPPED = true;
#endif

struct LargeMaps {
    LargeMaps() { kept.reserve(KEEP_COUNT); }  // so that keeping one never allocates
    std::mutex lock;
    std::unordered_map<void*, std::size_t> live;  // mapped size of each buffer handed out
    std::vector<std::pair<void*, std::size_t>> kept;  // oldest first
    std::size_t kept_bytes = 0;
    std::size_t live_bytes = 0;
};

// Unmaps the oldest kept buffer.
void drop_oldest(LargeMaps& maps) {
    munmap(maps.kept.front().first, maps.kept.front().second);
    maps.kept_bytes -= maps.kept.front().second;
    maps.kept.erase(maps.kept.begin());
}

LargeMaps& large_maps() {
    static LargeMaps* maps = new LargeMaps;  // never destroyed: static indexes may free late
    return *maps;
}

}  // namespace

void* allocate_large(std::size_t bytes) {
    if (!MAPPED || bytes < LARGE_MIN) return ::operator new(bytes);
    const std::size_t size = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    LargeMaps& maps = large_maps();
    std::lock_guard<std::mutex> g(maps.lock);
    // The smallest kept buffer that fits, unless it is more than twice what is asked for.
    std::size_t best = maps.kept.size();
    for (std::size_t i = 0; i < maps.kept.size(); ++i) {
        const std::size_t have = maps.kept[i].second;
        if (have >= size && have <= 2 * size && (best == maps.kept.size() || have < maps.kept[best].second)) best = i;
    }
    void* data;
    std::size_t mapped;
    if (best < maps.kept.size()) {
        std::tie(data, mapped) = maps.kept[best];
        maps.kept.erase(maps.kept.begin() + static_cast<std::ptrdiff_t>(best));
        maps.kept_bytes -= mapped;
    } else {
        data = map_huge_pages(size);
        mapped = size;
    }
    maps.live.emplace(data, mapped);
    maps.live_bytes += mapped;
    return data;
}

void release_large(void* data, std::size_t bytes) noexcept {
    if (data == nullptr) return;
    if (!MAPPED || bytes < LARGE_MIN) {
        ::operator delete(data);
        return;
    }
    LargeMaps& maps = large_maps();
    std::lock_guard<std::mutex> g(maps.lock);
    const auto it = maps.live.find(data);
    if (it == maps.live.end()) return;  // not ours; cannot happen
    const std::size_t mapped = it->second;
    maps.live.erase(it);
    maps.live_bytes -= mapped;
    if (mapped > KEEP_LIMIT) {
        munmap(data, mapped);
        return;
    }
    // The oldest go first, until this one fits.
    while (!maps.kept.empty() && (maps.kept.size() == KEEP_COUNT || maps.kept_bytes + mapped > KEEP_LIMIT))
        drop_oldest(maps);
    maps.kept.emplace_back(data, mapped);
    maps.kept_bytes += mapped;
}

void trim_kept_large(std::size_t bytes) noexcept {
    LargeMaps& maps = large_maps();
    std::lock_guard<std::mutex> g(maps.lock);
    while (!maps.kept.empty() && maps.kept_bytes > bytes) drop_oldest(maps);
}

void keep_large_blocks_mapped() noexcept {
    // Setting either threshold ends glibc's adjustment of both.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

std::size_t large_bytes_in_use() {
    LargeMaps& maps = large_maps();
    std::lock_guard<std::mutex> g(maps.lock);
    return maps.live_bytes;
}

}  // namespace zavu::core
