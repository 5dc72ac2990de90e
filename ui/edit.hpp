// ui/edit.hpp: the undo history of the open document.
//
// Every undoable change first pushes a snapshot of the content tree as it was; undo and redo
// swap whole trees. A snapshot is a clone_element of the root, which shares storage until
// either side changes (see the mutation model in core/xml/tree.hpp), so it costs O(1) to
// take and only the path that an edit touches is ever copied.
//
// Order matters for callers: take the snapshot first, then ask the tree for mutable access.
// A mutable reference obtained before the snapshot would write into storage that the
// snapshot now shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/xml/tree.hpp"

namespace zavu::ui {

// The most snapshots the undo list keeps; the oldest falls off beyond it.
inline constexpr std::size_t UNDO_LIMIT = 100;

// One undo or redo step: the content.xml root as it was. Nothing else of the document is
// kept, since no undoable change touches styles, metadata or other package entries.
struct UndoSnapshot {
    core::xml::XmlElement content;
};

struct UndoHistory {
    // The undo depth at which the document equals its file; none once that state cannot be
    // reached again. May exceed the undo depth after undoing past the save.
    std::optional<std::size_t> saved = 0;
    std::vector<UndoSnapshot> undo;  // oldest first; the state before the latest change last
    std::vector<UndoSnapshot> redo;  // oldest first; the most recently undone state last
    // Rises by one with every push, clear, undo and redo; the find bar searches again when
    // it differs from the one it last searched at.
    std::uint64_t revision = 0;

    // Empty and clean (saved depth 0), revision 0.
    static UndoHistory make() { return {}; }

    std::size_t depth() const { return undo.size(); }
    bool is_clean() const { return saved && *saved == undo.size(); }

    // Records one change. Drops the redo steps (and the saved depth, when it lay among
    // them), then drops the oldest step beyond UNDO_LIMIT.
    void push(UndoSnapshot snapshot);
    // push of a copy of `content_root`; call immediately before a change that will write.
    void push_snapshot(const core::xml::XmlElement& content_root);
    // Both lists emptied, saved depth 0, revision + 1: a document just opened or closed.
    void clear();
    // After a successful save: the current depth is the file's state. Revision unchanged.
    void mark_saved() { saved = undo.size(); }

    // The history's part of undo: the newest undo step replaces `content`, whose current
    // tree goes onto the redo list (no limit, the saved depth untouched). False, and nothing
    // changed, when there is no undo step. The caller rebuilds whatever it derived from
    // the tree (the sheet index, the view's caches).
    bool undo_move(core::xml::XmlElement& content);
    // The mirror image: the newest redo step replaces `content`, which goes onto the undo
    // list without the limit and without emptying the redo list.
    bool redo_move(core::xml::XmlElement& content);
};

}  // namespace zavu::ui
