// Pasted text written as a block into a small document of runs, merged and formula cells, as a
// paste does: the first two bytes choose the sheet and the top-left place (some near the sheet's
// last row and column), the rest is the clipboard's text. A refusal changes nothing; a write
// saves, reads back as the same document, holds the pasted values in their places and leaves
// every other place as it was, and its undo step gives back the document as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/view/clipboard.hpp"
#include "app/view/grid.hpp"
#include "core/document.hpp"
#include "core/package.hpp"
#include "core/value.hpp"
#include "core/xml/utf8.hpp"
#include "ui/edit.hpp"

using namespace zavu::core;

namespace {

// A failed check names its line, since the abort's stack has the checks inlined.
void require(bool ok, std::source_location where = std::source_location::current()) {
    if (ok) return;
    std::fprintf(stderr, "check failed: %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
    std::abort();
}

constexpr std::string_view CONTENT =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<office:document-content"
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" office:version=\"1.3\">"
    "<office:body><office:spreadsheet>"
    "<table:table table:name=\"S\">"
    "<table:table-column table:number-columns-repeated=\"6\"/>"
    "<table:table-row>"
    "<table:table-cell office:value-type=\"string\"><text:p>a  b</text:p></table:table-cell>"
    "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"float\" office:value=\"1.5\">"
    "<text:p>1.5</text:p></table:table-cell>"
    "<table:table-cell table:formula=\"of:=1+1\" office:value-type=\"float\" office:value=\"2\"><text:p>2</text:p>"
    "</table:table-cell>"
    "<table:table-cell table:number-columns-repeated=\"3\"/>"
    "</table:table-row>"
    "<table:table-row table:number-rows-repeated=\"2\">"
    "<table:table-cell table:number-columns-spanned=\"2\" office:value-type=\"string\"><text:p>m</text:p>"
    "</table:table-cell><table:covered-table-cell/>"
    "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"><text:p>TRUE</text:p>"
    "</table:table-cell>"
    "<table:table-cell office:value-type=\"percentage\" office:value=\"0.25\"><text:p>25 %</text:p>"
    "</table:table-cell>"
    "</table:table-row>"
    "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell table:number-columns-repeated=\"6\"/>"
    "</table:table-row>"
    "<table:table-row><table:table-cell/><table:table-cell office:value-type=\"string\"><text:p>z</text:p>"
    "</table:table-cell></table:table-row>"
    "</table:table>"
    "<table:table table:name=\"T\"/>"
    "</office:spreadsheet></office:body></office:document-content>";

const std::vector<std::byte>& generated_package() {
    static const std::vector<std::byte> bytes = [] {
        std::vector<PackageEntry> entries;
        entries.push_back({"mimetype", std::string(SPREADSHEET_MEDIA_TYPE), true, false});
        entries.push_back({"content.xml", std::string(CONTENT), false, false});
        auto archive = write_archive(entries);
        require(archive.has_value());
        return *archive;
    }();
    return bytes;
}

// A place's value, empty without a cell element; a covered place reads as a mark of its own.
CellValue value_at(const Document& document, std::size_t sheet, std::uint64_t row, std::uint64_t column) {
    const CellAt at = cell_at(document.content, document.sheets[sheet], row, column);
    if (!at.element) return CellValue{};
    if (at.kind == CellKind::Covered) return CellValue::Text{"(covered)"};
    return read_cell_value(*at.element);
}

// What a place holds after the pasted `value` was written there: a text loses the characters
// XML cannot carry (nothing left is no value) and, as its paragraph is written, its CRs.
CellValue written_value(const CellValue& value) {
    if (const auto* text = value.get_if<CellValue::Text>()) {
        std::string kept = xml::without_unwritable(text->text);
        if (kept.empty()) return CellValue{};
        std::erase(kept, '\r');
        return CellValue::Text{std::move(kept)};
    }
    return value;
}

// Where a choice byte puts the block: one of the first eight places, or, with the high bit,
// one of the last eight before `limit`.
std::uint64_t place(std::uint8_t choice, std::uint64_t limit) {
    const std::uint64_t offset = choice & 7u;
    return (choice & 0x80u) ? limit - 8 + offset : offset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t sheet = (data[0] >> 3) & 1u;
    const std::uint64_t top = place(data[0], qelg::MAX_GRID_ROWS);
    const std::uint64_t left = place(data[1], qelg::MAX_GRID_COLUMNS);
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    // The paste itself takes no empty text and no text that is not UTF-8.
    if (text.empty() || !xml::utf8_error(text).empty()) return 0;

    const qelg::CellBlock block = qelg::read_pasted_block(text);
    require(!block.rows.empty());
    std::size_t widest = 0;
    for (const auto& row : block.rows) {
        require(!row.empty());
        widest = std::max(widest, row.size());
    }
    // Past the sheet's end the paste refuses before any write.
    if (top + block.rows.size() > qelg::MAX_GRID_ROWS || left + widest > qelg::MAX_GRID_COLUMNS) return 0;

    static const Document original = [] {
        auto opened = Document::open(generated_package());
        require(opened.has_value());
        return std::move(*opened);
    }();
    auto opened = Document::open(generated_package());
    require(opened.has_value());
    Document& document = *opened;
    const xml::XmlElement before = xml::clone_element(document.content);

    zavu::ui::UndoHistory history;
    const auto written = qelg::write_cell_block(document, sheet, top, left, block, false, history);
    if (!written || !*written) {
        require(elements_equal(document.content, before));
        require(history.depth() == 0);
        return 0;
    }
    require(history.depth() == 1);

    auto saved = write_package(document);
    require(saved.has_value());
    auto reopened = Document::open(*saved);
    require(reopened.has_value());
    require(elements_equal(reopened->content, document.content));
    require(reopened->sheets.size() == document.sheets.size());
    for (std::size_t s = 0; s < document.sheets.size(); ++s) require(same_index(reopened->sheets[s], document.sheets[s]));

    for (std::size_t i = 0; i < block.rows.size(); ++i) {
        for (std::size_t j = 0; j < block.rows[i].size(); ++j) {
            const CellValue expected = written_value(block.rows[i][j]);
            require(value_at(*reopened, sheet, top + i, left + j) == expected);
        }
    }
    // Every other place of the generated sheets, and a margin past them, is as it was.
    for (std::size_t s = 0; s < original.sheets.size(); ++s) {
        for (std::uint64_t r = 0; r < original.sheets[s].used_rows + 2; ++r) {
            for (std::uint64_t c = 0; c < original.sheets[s].used_columns + 2; ++c) {
                const bool pasted = s == sheet && r >= top && r - top < block.rows.size() &&
                                    c >= left && c - left < block.rows[r - top].size();
                if (!pasted) require(value_at(*reopened, s, r, c) == value_at(original, s, r, c));
            }
        }
    }

    require(history.undo_move(document.content));
    require(elements_equal(document.content, before));
    return 0;
}
