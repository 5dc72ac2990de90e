#include "ui/edit.hpp"

#include <utility>

namespace zavu::ui {

void UndoHistory::push(UndoSnapshot snapshot) {
    // The saved state lies among the redo steps, which are about to go.
    if (saved && *saved > undo.size()) saved.reset();
    redo.clear();
    ++revision;
    undo.push_back(std::move(snapshot));
    if (undo.size() > UNDO_LIMIT) {
        undo.erase(undo.begin());
        // Every remaining step sits one lower; the state at depth 0 is gone for good.
        if (saved && *saved == 0)
            saved.reset();
        else if (saved)
            --*saved;
    }
}

void UndoHistory::push_snapshot(const core::xml::XmlElement& content_root) {
    push(UndoSnapshot{core::xml::clone_element(content_root)});
}

void UndoHistory::clear() {
    undo.clear();
    redo.clear();
    saved = 0;
    ++revision;
}

namespace {

// Moving the current tree onto the other list is the copy the swap needs: the tree is
// replaced right after, so nobody else can observe the two sharing anything.
bool swap_step(std::vector<UndoSnapshot>& from, std::vector<UndoSnapshot>& to, std::uint64_t& revision,
               core::xml::XmlElement& content) {
    if (from.empty()) return false;
    UndoSnapshot step = std::move(from.back());
    from.pop_back();
    ++revision;
    to.push_back(UndoSnapshot{std::move(content)});
    content = std::move(step.content);
    return true;
}

}  // namespace

bool UndoHistory::undo_move(core::xml::XmlElement& content) { return swap_step(undo, redo, revision, content); }

bool UndoHistory::redo_move(core::xml::XmlElement& content) { return swap_step(redo, undo, revision, content); }

}  // namespace zavu::ui
