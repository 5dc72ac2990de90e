// core/xml/chunks.hpp: the chunked storage of long child lists (internal to core/xml).
//
// A table belongs to one element's storage; its chunks are shared between tables, each
// counting the tables that hold it. A chunk is written only while exactly one table holds
// it, so every change below first unshares the chunks it touches. Nodes are trivially
// relocatable (see RelocStack), so an exclusive chunk's nodes move as bytes.
#pragma once

#include <cstdint>

#include "core/xml/arena.hpp"
#include "core/xml/tree.hpp"

namespace zavu::core::xml::detail {

// A table for `n` nodes moved byte for byte from `nodes` (the caller forgets them), in full
// chunks.
ChunkTable* table_from_nodes(XmlNode* nodes, std::uint32_t n);
// A second table holding the same chunks.
ChunkTable* table_share(const ChunkTable* t);
// Drops the table and its hold on every chunk.
void table_release(ChunkTable* t);
// Frees the table alone, its chunks already dealt with.
void table_free(ChunkTable* t, arena::BatchRelease& batch);
void chunk_free(ChildChunk* c, arena::BatchRelease& batch);

// Child i, in a chunk of its own from now on.
XmlNode& table_child_mut(ChunkTable* t, std::uint32_t i);
// Moves the m nodes at `nodes` in before child `index` (index <= size); may reallocate the
// table.
ChunkTable* table_insert(ChunkTable* t, std::uint32_t index, XmlNode* nodes, std::uint32_t m);
// Removes children [first, last), which lie within the list; may reallocate the table.
ChunkTable* table_erase(ChunkTable* t, std::uint32_t first, std::uint32_t last);
inline std::uint32_t table_size(const ChunkTable* t) { return t->count == 0 ? 0 : t->ends()[t->count - 1]; }

}  // namespace zavu::core::xml::detail
