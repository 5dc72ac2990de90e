// core/xml/chunks.cpp: chunk tables of long child lists.
//
// Sections: tables and chunks, reading and writing one child, inserting, erasing.
#include "core/xml/chunks.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace zavu::core::xml::detail {

// ---------------------------------------------------------------------------------------
// Tables and chunks

namespace {

// Bytes of one chunk: its header, followed by room for CHUNK_NODES nodes, which nodes() points
// into.
constexpr std::size_t CHUNK_BYTES = sizeof(ChildChunk) + std::size_t{CHUNK_NODES} * sizeof(XmlNode);

std::size_t table_bytes(std::uint32_t capacity) {
    // After the header come `capacity` uint32 end offsets and `capacity` chunk pointers, so the
    // size grows with capacity even when fewer entries are in use.
    return sizeof(ChunkTable) + std::size_t{capacity} * (sizeof(std::uint32_t) + sizeof(ChildChunk*));
}

ChunkTable* table_alloc(std::uint32_t capacity) {
    // Capacity is rounded up to an even number of at least 4, so a request of 5 gets 6 and a
    // request of 1 gets 4; an even count also keeps the ends array a multiple of 8 bytes long.
    capacity = std::max<std::uint32_t>(4, (capacity + 1) & ~1u);
    auto* t = static_cast<ChunkTable*>(arena::allocate(table_bytes(capacity)));
    // Only count and capacity are set; ends and chunk pointers stay unset until a caller writes
    // entries below count.
    t->count = 0;
    t->capacity = capacity;
    return t;
}

// Room for `need` chunks; the entries move to the new table.
ChunkTable* table_reserve(ChunkTable* t, std::uint32_t need) {
    // A new table at least doubles the capacity, so a run of inserts copies the table only a
    // logarithmic number of times.
    if (need <= t->capacity) return t;
    ChunkTable* n = table_alloc(std::max(need, t->capacity * 2));
    n->count = t->count;
    std::memcpy(n->ends(), t->ends(), sizeof(std::uint32_t) * t->count);
    std::memcpy(n->chunks(), t->chunks(), sizeof(ChildChunk*) * t->count);
    // Only the old table's memory is freed; its chunk pointers now sit in n with their reference
    // counts unchanged, so no hold is lost or gained.
    arena::BatchRelease batch;
    table_free(t, batch);
    return n;
}

ChildChunk* chunk_alloc() {
    auto* c = static_cast<ChildChunk*>(arena::allocate(CHUNK_BYTES));
    // refs starts at 1 for the one table that will store the chunk.
    c->refs = 1;
    c->count = 0;
    return c;
}

void chunk_release(ChildChunk* c) {
    // Only the last holder destroys the nodes and frees the chunk; earlier holders just drop their
    // count.
    if (--c->refs != 0) return;
    XmlNode* k = c->nodes();
    for (std::uint32_t i = 0; i < c->count; ++i) k[i].~XmlNode();
    arena::BatchRelease batch;
    chunk_free(c, batch);
}

// Makes chunk ci the table's own, copying it when another table holds it too.
ChildChunk* unshare(ChunkTable* t, std::uint32_t ci) {
    // A reference into the table, so replacing c below also repoints the table's slot at the
    // private copy.
    ChildChunk*& c = t->chunks()[ci];
    if (c->refs == 1) return c;
    ChildChunk* n = chunk_alloc();
    const XmlNode* src = c->nodes();
    XmlNode* dst = n->nodes();
    // The nodes of a shared chunk are copy-constructed rather than moved as bytes, because the
    // other tables still own the originals.
    for (std::uint32_t i = 0; i < c->count; ++i) new (&dst[i]) XmlNode(src[i]);
    n->count = c->count;
    // This drops the table's hold on the old chunk, which stays alive for the tables that still
    // share it.
    --c->refs;
    c = n;
    return n;
}

void recount_ends(ChunkTable* t, std::uint32_t from) {
    // The running total starts at start(from), so entries before `from` must already be right;
    // chunk counts 3 and 5 after a start of 10 give ends 13 and 18.
    std::uint32_t end = t->start(from);
    for (std::uint32_t c = from; c < t->count; ++c) {
        end += t->chunks()[c]->count;
        t->ends()[c] = end;
    }
}

}  // namespace

void table_free(ChunkTable* t, arena::BatchRelease& batch) {
    batch.release(t, arena::is_large(table_bytes(t->capacity)));
}

void chunk_free(ChildChunk* c, arena::BatchRelease& batch) { batch.release(c, arena::is_large(CHUNK_BYTES)); }

ChunkTable* table_from_nodes(XmlNode* nodes, std::uint32_t n) {
    // k is n / CHUNK_NODES rounded up, and every chunk is full except maybe the last: n = 2 *
    // CHUNK_NODES + 1 gives 3 chunks, the last holding 1 node.
    std::uint32_t k = (n + CHUNK_NODES - 1) / CHUNK_NODES;
    ChunkTable* t = table_alloc(k);
    for (std::uint32_t c = 0, done = 0; c < k; ++c) {
        ChildChunk* chunk = chunk_alloc();
        std::uint32_t m = std::min(CHUNK_NODES, n - done);
        // A byte copy relocates the nodes, so the source must never be destroyed afterwards.
        std::memcpy(static_cast<void*>(chunk->nodes()), nodes + done, sizeof(XmlNode) * m);
        chunk->count = m;
        done += m;
        t->chunks()[c] = chunk;
        t->ends()[c] = done;
    }
    t->count = k;
    return t;
}

ChunkTable* table_share(const ChunkTable* t) {
    // No nodes are copied: both tables point at the same chunks, each with one more reference, and
    // the first write through either table unshares the chunk it touches.
    ChunkTable* n = table_alloc(t->count);
    n->count = t->count;
    std::memcpy(n->ends(), t->ends(), sizeof(std::uint32_t) * t->count);
    for (std::uint32_t c = 0; c < t->count; ++c) {
        ChildChunk* chunk = t->chunks()[c];
        ++chunk->refs;
        n->chunks()[c] = chunk;
    }
    return n;
}

void table_release(ChunkTable* t) {
    // Each chunk loses one hold, so chunks still shared with another table survive.
    for (std::uint32_t c = 0; c < t->count; ++c) chunk_release(t->chunks()[c]);
    arena::BatchRelease batch;
    table_free(t, batch);
}

// ---------------------------------------------------------------------------------------
// Reading and writing one child

XmlNode& table_child_mut(ChunkTable* t, std::uint32_t i) {
    std::uint32_t ci = t->chunk_of(i);
    // The chunk is unshared before the reference is handed out, so a write through it never shows
    // in another table.
    return unshare(t, ci)->nodes()[i - t->start(ci)];
}

// ---------------------------------------------------------------------------------------
// Inserting

ChunkTable* table_insert(ChunkTable* t, std::uint32_t index, XmlNode* nodes, std::uint32_t m) {
    if (m == 0) return t;
    const std::uint32_t size = table_size(t);
    // The sum is taken in size_t so the check cannot itself overflow uint32.
    if (std::size_t{size} + m > (std::size_t{1} << 31)) throw std::length_error("too many children");
    // An empty table has no chunk to insert into, so the nodes are built into fresh chunks and
    // their entries copied into t, which keeps t when its capacity is enough.
    if (t->count == 0) {
        // An empty table: the nodes in full chunks of their own.
        auto* line = static_cast<XmlNode*>(::operator new(sizeof(XmlNode) * m));
        // table_from_nodes reads one contiguous array, so the nodes are first moved into `line`;
        // it is then freed without destructors because the nodes now live in the chunks.
        for (std::uint32_t j = 0; j < m; ++j) new (&line[j]) XmlNode(std::move(nodes[j]));
        ChunkTable* fresh = table_from_nodes(line, m);  // moves the nodes out as bytes
        ::operator delete(line);
        ChunkTable* n = table_reserve(t, fresh->count);
        n->count = fresh->count;
        std::memcpy(n->ends(), fresh->ends(), sizeof(std::uint32_t) * fresh->count);
        std::memcpy(n->chunks(), fresh->chunks(), sizeof(ChildChunk*) * fresh->count);
        arena::BatchRelease batch;
        table_free(fresh, batch);
        return n;
    }
    // Appending at index == size has no child there for chunk_of, so it goes to the end of the
    // last chunk.
    const std::uint32_t ci = index == size ? t->count - 1 : t->chunk_of(index);
    ChildChunk* c = unshare(t, ci);
    const std::uint32_t off = index - t->start(ci);
    XmlNode* k = c->nodes();
    // When the nodes fit, the tail is slid up m slots as bytes, the new nodes are moved into the
    // gap, and the ends of this chunk and every later one grow by m.
    if (c->count + m <= CHUNK_NODES) {
        std::memmove(static_cast<void*>(k + off + m), k + off, sizeof(XmlNode) * (c->count - off));
        for (std::uint32_t j = 0; j < m; ++j) new (&k[off + j]) XmlNode(std::move(nodes[j]));
        c->count += m;
        for (std::uint32_t j = ci; j < t->count; ++j) t->ends()[j] += m;
        return t;
    }

    // The chunk overflows: lay its nodes and the new ones out in order, then deal them out
    // to the chunk and new ones after it. Appending at the very end fills chunks; anywhere
    // else they are shared evenly, leaving room for further inserts nearby.
    const std::uint32_t total = c->count + m;
    // The chunk's own nodes are relocated into line as bytes, while the new nodes are
    // move-constructed between the two parts.
    auto* line = static_cast<XmlNode*>(::operator new(sizeof(XmlNode) * total));
    std::memcpy(static_cast<void*>(line), k, sizeof(XmlNode) * off);
    for (std::uint32_t j = 0; j < m; ++j) new (&line[off + j]) XmlNode(std::move(nodes[j]));
    std::memcpy(static_cast<void*>(line + off + m), k + off, sizeof(XmlNode) * (c->count - off));
    // pieces is total / CHUNK_NODES rounded up, so it is at least 2 here, since total exceeds
    // CHUNK_NODES.
    const std::uint32_t pieces = (total + CHUNK_NODES - 1) / CHUNK_NODES;
    const bool append = index == size;

    // table_reserve may return a new table, so the chunk pointer array is read only after this
    // call.
    t = table_reserve(t, t->count + pieces - 1);
    ChildChunk** chunks = t->chunks();
    // The chunks after ci shift right by pieces - 1 to make room for the new pieces.
    std::memmove(chunks + ci + pieces, chunks + ci + 1, sizeof(ChildChunk*) * (t->count - ci - 1));
    t->count += pieces - 1;
    for (std::uint32_t p = 0, done = 0; p < pieces; ++p) {
        // The first piece reuses c, which unshare already made exclusive to this table.
        ChildChunk* piece = p == 0 ? c : chunk_alloc();
        // When appending, every piece but the last is filled; otherwise piece p ends at total * (p
        // + 1) / pieces, so total 10 over 3 pieces gives 3, 3 and 4, and the 64-bit product cannot
        // overflow.
        std::uint32_t n = append ? std::min(CHUNK_NODES, total - done)
                                 : static_cast<std::uint32_t>(std::uint64_t{total} * (p + 1) / pieces) - done;
        std::memcpy(static_cast<void*>(piece->nodes()), line + done, sizeof(XmlNode) * n);
        piece->count = n;
        done += n;
        chunks[ci + p] = piece;
    }
    ::operator delete(line);
    // Ends are recomputed from ci on, because pieces - 1 chunks were added after it.
    recount_ends(t, ci);
    return t;
}

// ---------------------------------------------------------------------------------------
// Erasing

namespace {

// Chunks c and c + 1 become one when they fit in one.
bool merge_pair(ChunkTable* t, std::uint32_t c) {
    // No merge happens past the last chunk or when the two counts together exceed CHUNK_NODES.
    if (c + 1 >= t->count) return false;
    ChildChunk* next = t->chunks()[c + 1];
    if (t->chunks()[c]->count + next->count > CHUNK_NODES) return false;
    ChildChunk* into = unshare(t, c);
    XmlNode* dst = into->nodes() + into->count;
    const std::uint32_t moved = next->count;
    // An exclusive next chunk gives up its nodes as bytes and its memory is freed without
    // destructors; a shared one is copied and merely loses this table's hold.
    if (next->refs == 1) {
        std::memcpy(static_cast<void*>(dst), next->nodes(), sizeof(XmlNode) * moved);
        arena::BatchRelease batch;
        chunk_free(next, batch);
    } else {
        for (std::uint32_t i = 0; i < moved; ++i) new (&dst[i]) XmlNode(next->nodes()[i]);
        --next->refs;
    }
    into->count += moved;
    // The pointers after next close the gap it leaves.
    std::memmove(t->chunks() + c + 1, t->chunks() + c + 2, sizeof(ChildChunk*) * (t->count - c - 2));
    --t->count;
    return true;
}

}  // namespace

ChunkTable* table_erase(ChunkTable* t, std::uint32_t first, std::uint32_t last) {
    if (first >= last) return t;
    // c1 and c2 are the chunks holding the first and the last erased child; a is the offset in c1,
    // and b is the exclusive end in c2.
    const std::uint32_t c1 = t->chunk_of(first);
    const std::uint32_t c2 = t->chunk_of(last - 1);
    const std::uint32_t a = first - t->start(c1);
    const std::uint32_t b = last - t->start(c2);  // within chunk c2
    // Chunks lying wholly inside the range lose this table's hold here, and their pointers are
    // skipped in the compaction below.
    for (std::uint32_t c = c1 + 1; c < c2; ++c) chunk_release(t->chunks()[c]);
    // cut destroys the nodes in [from, to) and slides the rest of the chunk down as bytes.
    auto cut = [](ChildChunk* c, std::uint32_t from, std::uint32_t to) {
        XmlNode* k = c->nodes();
        for (std::uint32_t i = from; i < to; ++i) k[i].~XmlNode();
        std::memmove(static_cast<void*>(k + from), k + to, sizeof(XmlNode) * (c->count - to));
        c->count -= to - from;
    };
    if (c1 == c2) {
        cut(unshare(t, c1), a, b);
    } else {
        ChildChunk* head = unshare(t, c1);
        cut(head, a, head->count);
        cut(unshare(t, c2), 0, b);
    }

    // Drop the chunks that emptied or went, then join the chunks at the seam if they are small.
    ChildChunk** chunks = t->chunks();
    std::uint32_t write = c1;
    for (std::uint32_t c = c1; c < t->count; ++c) {
        // A chunk goes if it lay strictly between c1 and c2 (already released) or if it is now
        // empty.
        bool gone = (c > c1 && c < c2) || chunks[c]->count == 0;
        if (c == c1 || c == c2) {
            // An emptied c1 or c2 is exclusive after unshare and has had its nodes destroyed by
            // cut, so freeing its memory is all that is left.
            if (chunks[c]->count == 0) {
                arena::BatchRelease batch;
                chunk_free(chunks[c], batch);
            }
        }
        if (!gone) chunks[write++] = chunks[c];
    }
    t->count = write;
    // The chunks on both sides of the erased range may now be small: the pair ending at c1 is
    // tried first, then c1 with its successor, and ends are rebuilt from the seam.
    std::uint32_t seam = c1 > 0 ? c1 - 1 : 0;
    if (!merge_pair(t, seam) && seam != c1) merge_pair(t, c1);
    recount_ends(t, seam);
    return t;
}

}  // namespace zavu::core::xml::detail
