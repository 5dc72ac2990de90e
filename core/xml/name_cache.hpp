// core/xml/name_cache.hpp: the reader's raw-name cache (internal to core/xml).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/xml/tree.hpp"

namespace zavu::core::xml {

// Raw name to QName, for the scope as it stands: open addressing with linear probing.
// Entries of an older scope generation count as empty, so a scope change clears the
// table at no cost.
class NameCache {
public:
    NameCache() {
        // The slot count is a power of two, so `& mask_` replaces a modulo; grow doubles it, which
        // keeps it one.
        slots_.resize(256);
        mask_ = slots_.size() - 1;
    }

    // The cached name, or nullptr.
    [[gnu::always_inline]] const QName* find(std::string_view raw, std::uint32_t generation, const char* end) {
        // Taking a new generation makes every slot look empty, because each slot's generation now
        // differs; used_ restarts from zero.
        if (generation != generation_) {
            generation_ = generation;
            used_ = 0;
        }
        std::size_t mask = mask_;
        // The probe stops at the first slot that is not of this generation; insert keeps the table
        // at most half full, so such a slot always exists.
        for (std::size_t i = hash(raw, end) & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.generation != generation_) return nullptr;
            if (same(s, raw, end)) return &s.name;
        }
    }

    // Whether the cache holds as many names of the scope `generation` as it keeps; they are
    // few in any real document.
    bool full(std::uint32_t generation) const { return generation == generation_ && used_ >= MAX_NAMES; }

    // This relies on find having just been called for the same scope: the entry is stored under
    // the generation that find set.
    const QName& insert(std::string_view raw, QName name, const char* end) {
        // The table grows before it would pass half full, so with 256 slots the 129th insert
        // doubles it to 512.
        if (2 * (used_ + 1) > slots_.size()) grow();
        ++used_;
        return place(raw, std::move(name), end).name;
    }

private:
    static constexpr std::size_t MAX_NAMES = std::size_t{1} << 12;

    struct Slot {
        alignas(16) char bytes[32] = {};  // the raw name, zero-padded, when it fits
        std::uint32_t length = 0;
        std::uint32_t generation = 0;
        QName name;
        std::unique_ptr<std::string> long_raw;  // a longer raw name
    };

    static std::size_t hash(std::string_view raw, const char* end) {
        std::uint64_t a = 0, b = 0;
        std::size_t n = raw.size();
        // Long names mix their first and last 8 bytes; for shorter ones `a` holds exactly the
        // name's bytes, zero-extended, whether it was read as 8 bytes and masked (when the buffer
        // allows) or byte by byte, so both paths hash the same.
        if (n >= 8) {
            std::memcpy(&a, raw.data(), 8);
            std::memcpy(&b, raw.data() + n - 8, 8);
        } else if (n == 0) {
            a = 0;
        } else if (end - raw.data() >= 8) {
            std::memcpy(&a, raw.data(), 8);
            a &= ~std::uint64_t{0} >> (64 - 8 * n);
        } else {
            std::memcpy(&a, raw.data(), n);
        }
        std::uint64_t h = (a ^ (b * 0xC2B2AE3D27D4EB4Full) ^ n) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 32;
        h *= 0xFF51AFD7ED558CCDull;
        // Only the top 24 bits of the mixed product are kept.
        return static_cast<std::size_t>(h >> 40);
    }

    static bool same(const Slot& s, std::string_view raw, const char* end) {
        if (s.length != raw.size()) return false;
        // Names over 32 bytes are held in long_raw and compared as strings.
        if (raw.size() > 32) return *s.long_raw == raw;
#if defined(__SSE2__)
        // The vector path loads 32 bytes from raw.data(), so it runs only when that many bytes are
        // readable before end; the loads are masked to the name's length before being compared
        // with the slot's zero-padded bytes.
        if (end - raw.data() >= 32) {
            alignas(16) static constexpr unsigned char MASKS[64] = {
                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            const auto* m = reinterpret_cast<const __m128i*>(MASKS + 32 - raw.size());
            const auto* p = reinterpret_cast<const __m128i*>(raw.data());
            const auto* b = reinterpret_cast<const __m128i*>(s.bytes);
            __m128i eq = _mm_cmpeq_epi8(_mm_and_si128(_mm_loadu_si128(p), _mm_loadu_si128(m)), _mm_load_si128(b));
            // The second 16-byte half is compared only for names longer than 16 bytes.
            if (raw.size() > 16) {
                __m128i x1 = _mm_and_si128(_mm_loadu_si128(p + 1), _mm_loadu_si128(m + 1));
                eq = _mm_and_si128(eq, _mm_cmpeq_epi8(x1, _mm_load_si128(b + 1)));
            }
            return _mm_movemask_epi8(eq) == 0xFFFF;
        }
#else
        (void)end;
#endif
        // The fallback compares exactly raw.size() bytes.
        return std::memcmp(s.bytes, raw.data(), raw.size()) == 0;
    }

    Slot& place(std::string_view raw, QName name, const char* end) {
        std::size_t mask = slots_.size() - 1;
        // Linear probing reaches the first slot not used in this generation; a stale slot is
        // overwritten in place.
        std::size_t i = hash(raw, end) & mask;
        while (slots_[i].generation == generation_) i = (i + 1) & mask;
        Slot& s = slots_[i];
        s.generation = generation_;
        s.length = static_cast<std::uint32_t>(raw.size());
        s.name = std::move(name);
        // The padding is zeroed because the vector compare in `same` checks all of a half,
        // including the bytes past the name.
        std::memset(s.bytes, 0, sizeof s.bytes);
        if (raw.size() <= 32) {
            std::memcpy(s.bytes, raw.data(), raw.size());
        } else {
            s.long_raw = std::make_unique<std::string>(raw);
        }
        return s;
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (Slot& s : old) {
            if (s.generation != generation_) continue;
            // Live entries are placed again under the doubled mask; passing the name's own end
            // makes hash read only the name's bytes, which gives the same value as the first
            // insertion.
            std::string_view raw = s.length > 32 ? std::string_view(*s.long_raw) : std::string_view(s.bytes, s.length);
            place(raw, std::move(s.name), raw.data() + raw.size());
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_;
    std::uint32_t generation_ = 0;
    std::size_t used_ = 0;
};

}  // namespace zavu::core::xml
