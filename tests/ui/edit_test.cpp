/*
 * Tests UndoHistory, which keeps whole copies of the content tree: push_snapshot stores the tree
 * before each edit, and undo_move and redo_move replace the current tree with the one on top of
 * the undo or redo list. Session mimics the view by snapshotting and then setting the one cell to
 * the running edit count, so every step's tree shows a distinct number. The tests follow the saved
 * depth, the undo-list size at the last save, as pushes, undo, redo and the 100-step UNDO_LIMIT
 * move it, keep it or drop it, and the revision counter, bumped once per stack change.
 */
#include "ui/edit.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/xml/reader.hpp"

namespace zavu::ui {
namespace {

using core::xml::XmlElement;

// A content root whose one cell holds `text`: enough to tell the trees of each step apart.
XmlElement content_with(const std::string& text) {
    // The six zero indices used below follow this nesting: body, spreadsheet, table, row, cell,
    // paragraph.
    auto root = core::xml::parse_xml(
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>"
        "<table:table><table:table-row><table:table-cell><text:p>" +
            text + "</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet>"
                   "</office:body></office:document-content>",
        "content.xml");
    EXPECT_TRUE(root);
    return *root;
}

// The cell's paragraph text of a tree made by content_with.
std::string cell_text(const XmlElement& root) {
    const XmlElement* p = root.descendant({0, 0, 0, 0, 0, 0});
    // A marker instead of a crash when the path misses, so a broken tree shows up as a failed
    // comparison.
    return p ? core::xml::text_content(*p) : "<no cell>";
}

// The open document and its history, changed the way the view changes it: snapshot first,
// then the edit through the tree's mutable access.
struct Session {
    // Starts at 0, so after n edits the cell reads n and every restored step can be told apart by
    // its number.
    XmlElement content = content_with("0");
    UndoHistory history = UndoHistory::make();
    int edits = 0;

    void edit() {
        // Snapshot before the change: the stored tree is the state that undo must bring back.
        history.push_snapshot(content);
        XmlElement* p = content.descendant_mut({0, 0, 0, 0, 0, 0});
        ASSERT_NE(p, nullptr);
        p->child_mut(0).set_text(std::to_string(++edits));
    }
    void edits_n(int n) {
        for (int i = 0; i < n; ++i) edit();
    }
    // Both return false when their list is empty, which the while loops below use to stop.
    bool undo() { return history.undo_move(content); }
    bool redo() { return history.redo_move(content); }
    std::string text() const { return cell_text(content); }
};

TEST(UndoHistory, NewAndClearedHistoriesAreClean) {
    UndoHistory fresh = UndoHistory::make();
    EXPECT_TRUE(fresh.is_clean());
    EXPECT_EQ(fresh.saved, 0u);
    EXPECT_EQ(fresh.revision, 0u);

    Session s;
    s.edits_n(3);
    s.undo();
    // Resetting saved first shows that clear() puts it back to depth 0 even when it was absent.
    s.history.saved.reset();
    s.history.clear();
    EXPECT_TRUE(s.history.is_clean());
    EXPECT_EQ(s.history.saved, 0u);
    EXPECT_TRUE(s.history.undo.empty());
    EXPECT_TRUE(s.history.redo.empty());
}

TEST(UndoHistory, UndoAndRedoRestoreEachStepsTree) {
    Session s;
    s.edits_n(3);
    EXPECT_EQ(s.text(), "3");
    for (const char* expected : {"2", "1", "0"}) {
        ASSERT_TRUE(s.undo());
        EXPECT_EQ(s.text(), expected);
    }
    EXPECT_FALSE(s.undo());
    EXPECT_EQ(s.text(), "0");
    for (const char* expected : {"1", "2", "3"}) {
        ASSERT_TRUE(s.redo());
        EXPECT_EQ(s.text(), expected);
    }
    EXPECT_FALSE(s.redo());
    EXPECT_EQ(s.history.undo.size(), 3u);
}

TEST(UndoHistory, SnapshotIsUntouchedByTheEditAfterIt) {
    Session s;
    s.edit();
    ASSERT_EQ(s.history.undo.size(), 1u);
    // The snapshot is its own copy: editing content leaves undo[0] at 0, and the later scribble
    // leaves redo[0] at 1.
    EXPECT_EQ(cell_text(s.history.undo[0].content), "0");
    EXPECT_EQ(s.text(), "1");
    // An edit after undo must not reach the redo step either.
    s.undo();
    XmlElement* p = s.content.descendant_mut({0, 0, 0, 0, 0, 0});
    p->child_mut(0).set_text("scribble");
    EXPECT_EQ(cell_text(s.history.redo[0].content), "1");
}

TEST(UndoHistory, SavedDepthIsCleanAgainAfterUndoAndRedo) {
    Session s;
    s.edits_n(3);
    // Saved at depth 3: only undo and redo back to three undo steps count as clean.
    s.history.mark_saved();
    EXPECT_TRUE(s.history.is_clean());
    s.undo();
    s.undo();
    EXPECT_FALSE(s.history.is_clean());
    s.redo();
    EXPECT_FALSE(s.history.is_clean());
    s.redo();
    EXPECT_TRUE(s.history.is_clean());
    EXPECT_EQ(s.text(), "3");
}

TEST(UndoHistory, PushAfterUndoingPastTheSaveForgetsIt) {
    Session s;
    s.edits_n(3);
    s.history.mark_saved();
    s.undo();
    s.undo();
    // After two undos the depth is 1, below the saved 3; this push discards the redo steps holding
    // the saved tree, so saved becomes empty.
    s.edit();
    EXPECT_TRUE(s.history.redo.empty());
    EXPECT_FALSE(s.history.saved);
    // No walk over the remaining steps reaches a clean state.
    while (s.undo()) EXPECT_FALSE(s.history.is_clean());
    while (s.redo()) EXPECT_FALSE(s.history.is_clean());
    // Only a save or a clear does.
    s.history.mark_saved();
    EXPECT_TRUE(s.history.is_clean());
}

TEST(UndoHistory, PushAtOrBelowTheSavedDepthKeepsIt) {
    Session s;
    s.edits_n(2);
    s.history.mark_saved();
    // This push happens at depth 2, equal to saved, so the saved state stays reachable with one
    // undo.
    s.edit();
    EXPECT_FALSE(s.history.is_clean());
    s.undo();
    EXPECT_TRUE(s.history.is_clean());
    EXPECT_EQ(s.text(), "2");
}

TEST(UndoHistory, TheLimitDropsTheOldestStepAndTheSavedDepthZero) {
    Session s;
    // With the limit at 100, the 101st push drops the tree showing 0; saved depth 0 named that
    // tree, so it is cleared, and 100 undos end at 1.
    s.edits_n(101);
    EXPECT_EQ(s.history.undo.size(), UNDO_LIMIT);
    EXPECT_EQ(cell_text(s.history.undo.front().content), "1");
    EXPECT_FALSE(s.history.saved);
    int undone = 0;
    while (s.undo()) {
        ++undone;
        EXPECT_FALSE(s.history.is_clean());
    }
    EXPECT_EQ(undone, 100);
    EXPECT_EQ(s.text(), "1");
}

TEST(UndoHistory, TheLimitMovesASavedDepthDownWithItsStep) {
    Session s;
    s.edits_n(5);
    s.history.mark_saved();
    // Saved at depth 5; dropping the oldest step shifts every depth down by one, so saved becomes
    // 4 and four steps back shows 5.
    s.edits_n(96);  // 101 steps: the first falls off
    EXPECT_EQ(s.history.undo.size(), UNDO_LIMIT);
    EXPECT_EQ(s.history.saved, 4u);
    while (s.history.undo.size() > 4) s.undo();
    EXPECT_TRUE(s.history.is_clean());
    EXPECT_EQ(s.text(), "5");
}

TEST(UndoHistory, BothListsTogetherStayWithinTheLimit) {
    Session s;
    s.edits_n(100);
    for (int i = 0; i < 40; ++i) s.undo();
    // 60 undo steps and 40 redo steps make 100; the next push clears the 40 and adds one, giving
    // 61.
    EXPECT_EQ(s.history.undo.size() + s.history.redo.size(), UNDO_LIMIT);
    s.edit();
    EXPECT_EQ(s.history.undo.size(), 61u);
    EXPECT_TRUE(s.history.redo.empty());
}

TEST(UndoHistory, RevisionCountsEveryChangeOfTheStacks) {
    Session s;
    auto rev = [&] { return s.history.revision; };
    s.edit();
    EXPECT_EQ(rev(), 1u);
    s.undo();
    EXPECT_EQ(rev(), 2u);
    s.redo();
    EXPECT_EQ(rev(), 3u);
    s.history.mark_saved();
    // Marking saved and an empty redo leave the revision alone.
    EXPECT_EQ(rev(), 3u);
    s.redo();  // nothing to redo
    EXPECT_EQ(rev(), 3u);
    s.history.clear();
    EXPECT_EQ(rev(), 4u);
    s.undo();  // nothing to undo
    EXPECT_EQ(rev(), 4u);
    s.edits_n(101);  // the push that drops a step still counts once
    // From 4, 101 pushes give 105: one count per push, even for the push that also drops a step.
    EXPECT_EQ(rev(), 105u);
}

}  // namespace
}  // namespace zavu::ui
