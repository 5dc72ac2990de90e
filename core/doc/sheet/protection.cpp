// core/doc/sheet/protection.cpp: which places a protected sheet keeps from changing.
//
// A sheet with table:protected="true" locks every cell whose cell style does not say
// style:cell-protect="none" (or "formula-hidden" alone). A cell without a style of its own
// takes its row's default cell style, then its column's, then "Default", as office suites
// read it; a style that says nothing locks, since the default cell style does.
#include <algorithm>
#include <limits>
#include <vector>

#include "core/document.hpp"

namespace zavu::core {

using xml::Namespace;
using xml::XmlElement;

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return b > U64_MAX - a ? U64_MAX : a + b; }

bool is_cell(const XmlElement& e) {
    return e.name().matches(Namespace::Table, "table-cell") || e.name().matches(Namespace::Table, "covered-table-cell");
}

// The verdicts of the columns' default cell styles over [left, right], counted once so that
// each row's unstyled runs are answered without walking their columns again.
class ColumnLocks {
public:
    ColumnLocks(const Sheet& sheet, const StyleSet& styles, std::uint64_t left, std::uint64_t right)
        : left_(left), beyond_(styles.resolve(StyleFamily::TableCell, "Default")->cell_protected.value_or(true)) {
        const std::uint64_t end = std::min<std::uint64_t>(add_saturating(right, 1), sheet.columns.size());
        indexed_end_ = std::max(end, left);
        locked_before_.push_back(0);
        for (std::uint64_t c = left; c < indexed_end_; ++c) {
            const auto& name = sheet.columns[c].default_cell_style;
            const bool locked = styles.resolve(StyleFamily::TableCell, name ? std::string_view(*name) : "Default")
                                    ->cell_protected.value_or(true);
            locked_before_.push_back(locked_before_.back() + (locked ? 1 : 0));
        }
    }

    // Whether a column of [first, last] (within [left, right]) locks.
    bool any(std::uint64_t first, std::uint64_t last) const {
        if (last >= indexed_end_ && beyond_) return true;
        if (first >= indexed_end_) return false;
        const std::uint64_t stop = std::min(last + 1, indexed_end_);
        return locked_before_[stop - left_] != locked_before_[first - left_];
    }

private:
    std::uint64_t left_;
    std::uint64_t indexed_end_ = 0;
    bool beyond_;  // past the indexed columns, where "Default" is the style
    std::vector<std::uint32_t> locked_before_;
};

}  // namespace

bool Document::block_locked(std::size_t sheet_index, std::uint64_t top, std::uint64_t left, std::uint64_t bottom,
                            std::uint64_t right) const {
    if (sheet_index >= sheets.size() || !sheets[sheet_index].locked || top > bottom || left > right) return false;
    const Sheet& sheet = sheets[sheet_index];
    const auto locks = [this](std::string_view style) {
        return style_set.resolve(StyleFamily::TableCell, style)->cell_protected.value_or(true);
    };
    const ColumnLocks columns(sheet, style_set, left, right);
    const XmlElement* table = table_element(content, sheet);

    const auto& spans = sheet.row_spans;
    auto span = std::upper_bound(spans.begin(), spans.end(), top,
                                 [](std::uint64_t r, const RowSpan& s) { return r < s.first_row; });
    if (span != spans.begin()) --span;
    std::uint64_t covered_to = top;  // rows before it have been answered
    for (; span != spans.end() && span->first_row <= bottom; ++span) {
        const std::uint64_t end = add_saturating(span->first_row, span->repeat);
        if (end <= top) continue;
        covered_to = std::max(covered_to, end);
        const XmlElement* row = table ? table->descendant(span->path.indices()) : nullptr;
        if (!row) return true;  // a row that cannot be read is left as it is
        const auto row_default = xml::attr_value(*row, Namespace::Table, "default-cell-style-name");
        const auto unstyled = [&](std::uint64_t first, std::uint64_t last) {
            return row_default ? locks(*row_default) : columns.any(first, last);
        };
        std::uint64_t start = 0;
        for (const auto& node : row->children()) {
            if (start > right) break;
            const XmlElement* cell = node.as_element();
            if (!cell || !is_cell(*cell)) continue;
            const std::uint64_t stop = add_saturating(start, repeat_count(*cell, "number-columns-repeated"));
            if (stop > left) {
                const auto style = xml::attr_value(*cell, Namespace::Table, "style-name");
                if (style ? locks(*style) : unstyled(std::max(start, left), std::min(stop - 1, right))) return true;
            }
            start = stop;
        }
        if (start <= right && unstyled(std::max(start, left), right)) return true;
    }
    // Rows past the last row element hold no cells: their columns' styles decide.
    return covered_to <= bottom && columns.any(left, right);
}

}  // namespace zavu::core
