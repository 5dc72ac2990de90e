// ui/shell_find.hpp: the shell's side of find and replace: the bar's panel below the menu bar,
// the search that runs whenever the find text or the history changed, stepping through the
// matches, the replace requests and the find shortcuts.
//
// Included by ui/shell.hpp, whose ShellApp declares these operations.
#pragma once

#include "ui/find_bar.hpp"
#include "ui/shell.hpp"
#include "ui/shortcuts.hpp"

#include <algorithm>
#include <expected>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace zavu::ui {

template <DocumentView View>
void ShellApp<View>::find_bar_panel(gui::PanelLayout& panels, gui::Frame& frame) {
    if (!find_bar.open || !view.is_loaded()) {
        // A bar that closed itself is cleared on the frame after; `current`, the last search
        // and the replacement message stay for the next opening.
        if (find_bar.has_results) clear_find_results();
        return;
    }
    const auto shown = [this] { return std::tuple(find_bar.match_count, find_bar.current, find_bar.replace_status); };
    const auto drawn = shown();
    FindBarRequests requests;
    panels.top("##find_bar", [&] { requests = draw_find_bar(find_bar, frame); });
    if (!find_bar.open) return;
    search();
    if (requests.navigation) step_match(*requests.navigation);
    if (requests.replace) replace_matches(*requests.replace);
    // The bar was drawn before its search and requests ran: what they changed shows next frame.
    if (shown() != drawn) gui::request_redraw();
}

template <DocumentView View>
bool ShellApp<View>::find_bar_waits() const {
    if (find_bar.open && view.is_loaded()) return search_due(find_bar, history.revision);
    return find_bar.has_results;
}

template <DocumentView View>
void ShellApp<View>::run_find_shortcuts(gui::Frame& frame) {
    const FindShortcuts taken = take_find_shortcuts(frame);
    if (taken.find) open_for_find(find_bar);
    if (taken.replace) open_for_replace(find_bar);
    // Steps back through the results even while the bar is closed, until they are cleared.
    if (taken.previous) step_match(FindNavigation::Previous);
    if (taken.next) {
        if (find_bar.open) step_match(FindNavigation::Next);
        else open_for_find(find_bar);
    }
}

template <DocumentView View>
void ShellApp<View>::search() {
    FindBar& bar = find_bar;
    if (!search_due(bar, history.revision)) return;
    const bool same_text = bar.last_search && bar.last_search->first == bar.needle;
    bar.last_search.emplace(bar.needle, history.revision);
    // A replacement's message outlives the search that the replacement itself causes.
    if (!same_text) bar.replace_status.reset();
    bar.has_results = true;
    std::expected<MatchList, FindFailure> found = view.find(bar.needle);
    bar.search_failed = !found.has_value();
    const std::size_t count = found ? found->size() : 0;
    view.set_matches(found ? std::move(*found) : MatchList{});
    bar.match_count = count;
    if (same_text) {
        bar.current = count == 0 ? 0 : std::min(bar.current, count - 1);
    } else {
        // A new find text shows its first hit at once.
        bar.current = 0;
        if (count != 0) view.reveal_match(0);
    }
}

template <DocumentView View>
void ShellApp<View>::step_match(FindNavigation direction) {
    FindBar& bar = find_bar;
    if (bar.match_count == 0) return;
    if (direction == FindNavigation::Next) bar.current = (bar.current + 1) % bar.match_count;
    else bar.current = (bar.current + bar.match_count - 1) % bar.match_count;
    view.reveal_match(bar.current);
}

template <DocumentView View>
void ShellApp<View>::replace_matches(ReplaceRequest request) {
    FindBar& bar = find_bar;
    const std::string replacement = bar.replacement;
    // All hands the view its own list, which writing does not change.
    MatchList one;
    if (request == ReplaceRequest::One && view.selected_match && *view.selected_match < view.matches.size())
        one.push_back(view.matches[*view.selected_match]);
    std::expected<ReplaceCounts, FindFailure> outcome = ReplaceCounts{};
    if (view.is_loaded()) outcome = view.replace(request == ReplaceRequest::All ? view.matches : one, replacement, history);
    if (!outcome) {
        bar.replace_status = replace_failure_text(outcome.error());
        return;
    }
    const ReplaceCounts counts = *outcome;
    if (request == ReplaceRequest::One && counts.replaced > 0) {
        // The replacement may itself hold the find text: the next single Replace goes past
        // every such occurrence rather than into what it has just written. The search of the
        // next frame clamps both indices.
        const std::size_t created = find_matches(replacement, bar.needle).size();
        if (created > 0) {
            bar.current += created;
            if (view.selected_match) *view.selected_match += created;
        }
    }
    bar.replace_status = replace_status_text(counts.replaced, counts.left);
}

template <DocumentView View>
void ShellApp<View>::clear_find_results() {
    find_bar.has_results = false;
    find_bar.match_count = 0;
    view.set_matches({});
}

}  // namespace zavu::ui
