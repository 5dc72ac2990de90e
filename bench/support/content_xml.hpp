// bench/support/content_xml.hpp: generated inputs in LibreOffice's style, for benchmarks.
#pragma once

#include <cstddef>
#include <string>

#include "core/document.hpp"
#include "core/xml/tree.hpp"

namespace zavu::bench {

// A content.xml of one sheet with `rows` rows of `cols` cells, written the way LibreOffice
// writes it (no white space, its namespace declarations and automatic styles): floats,
// strings, currencies, dates, percentages, booleans, a formula column, styled cells and
// runs of empty repeated cells; about 100 bytes of XML per cell. Deterministic.
std::string generate_content_xml(std::size_t rows, std::size_t cols);

// A document around a content tree, as Document::open would hold it without the package: its
// styles and its sheet index built.
core::Document document_of_content(core::xml::XmlElement content);

// document_of_content of generate_content_xml; an empty document should it not parse.
core::Document generated_document(std::size_t rows, std::size_t cols);

// Path of cell (row, col) from the root for descendant_mut: office:body, office:spreadsheet,
// table:table, then the row and the cell child indices (rows start after the columns).
// Valid only for documents made by generate_content_xml.
struct GeneratedLayout {
    std::size_t body = 3;         // child index of office:body in the root
    std::size_t spreadsheet = 0;  // in office:body
    std::size_t table = 1;        // in office:spreadsheet, after table:calculation-settings
    std::size_t first_row = 1;    // in table:table, after the table:table-column
};

}  // namespace zavu::bench
