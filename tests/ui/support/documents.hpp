// tests/ui/support/documents.hpp: small packages made in memory, files on disk, and a document
// view that only holds what the shell installs.
#pragma once

#include "core/document.hpp"
#include "ui/edit.hpp"
#include "ui/find_match.hpp"
#include "ui/gui/frame.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zavu::ui::testing {

// A one-sheet spreadsheet whose A1 holds `cell_text`. With `title`, meta.xml carries it.
std::vector<std::byte> spreadsheet_package(std::string_view cell_text = "hello",
                                           std::optional<std::string> title = std::nullopt);
// A package of a text document: opens as a package, but is not a spreadsheet.
std::vector<std::byte> text_document_package();

void write_bytes(const std::filesystem::path& path, const std::vector<std::byte>& bytes);
std::vector<std::byte> read_bytes(const std::filesystem::path& path);

// The text of A1 of the first sheet in a package on disk, or none when it does not open.
std::optional<std::string> first_cell_text(const std::filesystem::path& path);

// The find operations of a view that finds nothing; the shell's find tests use the sheet view.
struct FindsNothing {
    std::optional<std::size_t> selected_match;
    MatchList matches;

    std::expected<MatchList, FindFailure> find(std::string_view) const { return MatchList{}; }
    void set_matches(MatchList list) {
        matches = std::move(list);
        if (matches.empty()) selected_match.reset();
    }
    void reveal_match(std::size_t index) {
        if (index < matches.size()) selected_match = index;
    }
    std::expected<ReplaceCounts, FindFailure> replace(const MatchList&, std::string_view, UndoHistory&) {
        return ReplaceCounts{};
    }
};

// A view that keeps the Document it is given and draws nothing.
struct HoldingView : FindsNothing {
    std::optional<core::Document> document;
    int installs = 0;
    int resets = 0;

    bool is_loaded() const { return document.has_value(); }
    std::optional<std::string_view> title() const {
        if (!document || !document->metadata.title) return std::nullopt;
        return std::string_view(*document->metadata.title);
    }
    bool side_panel() { return false; }
    void ui(UndoHistory&, bool, float) {}
    void install(core::Document opened) {
        document = std::move(opened);
        ++installs;
    }
    void reset() {
        document.reset();
        ++resets;
    }
    void refresh_after_restore() {}
    std::string_view menu_label() const { return "Sheet"; }
    void menu(bool) {}
    bool is_editing() const { return false; }
    bool edit_changed() const { return false; }
    bool commit_edit(UndoHistory&) { return true; }
    void discard_edit() {}
    void resume_edit() {}
    std::optional<std::size_t> edit_start_event(const gui::Frame&) const { return std::nullopt; }
    void view_menu_items() {}
};

}  // namespace zavu::ui::testing
