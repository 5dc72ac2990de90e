/*
 * Builds a synthetic spreadsheet content.xml as one string and turns it into a Document for
 * benchmarks. generate_content_xml appends a fixed header and then a single table whose cells vary
 * by kind, chosen by a seeded linear congruential generator, so equal rows and cols always produce
 * the same text. The header declares styles co1, ro1, ta1, ce1 and ce2, which the generated rows
 * and cells name. generated_document chains generate_content_xml, parse_xml and
 * document_of_content, falling back to an empty Document if parsing fails.
 */
#include "support/content_xml.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/xml/reader.hpp"

namespace zavu::bench {

namespace {

// The header stops just inside office:spreadsheet, after table:calculation-settings, so the
// generator appends the table directly and closes the outer elements itself. The root's children
// are scripts, font-face-decls, automatic-styles and body, which places office:body at index 3 and
// the table at index 1, as GeneratedLayout records.
constexpr const char* HEADER =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" "
    "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" "
    "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\" "
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
    "xmlns:chart=\"urn:oasis:names:tc:opendocument:xmlns:chart:1.0\" "
    "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" "
    "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\" "
    "xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\" "
    "xmlns:field=\"urn:openoffice:names:experimental:ooo-ms-interop:xmlns:field:1.0\" "
    "office:version=\"1.3\">"
    "<office:scripts/>"
    "<office:font-face-decls><style:font-face style:name=\"Liberation Sans\" svg:font-family=\"&apos;Liberation "
    "Sans&apos;\" style:font-family-generic=\"swiss\" style:font-pitch=\"variable\"/></office:font-face-decls>"
    "<office:automatic-styles>"
    "<style:style style:name=\"co1\" style:family=\"table-column\"><style:table-column-properties "
    "fo:break-before=\"auto\" style:column-width=\"0.889in\"/></style:style>"
    "<style:style style:name=\"ro1\" style:family=\"table-row\"><style:table-row-properties "
    "style:row-height=\"0.178in\" fo:break-before=\"auto\" style:use-optimal-row-height=\"true\"/></style:style>"
    "<style:style style:name=\"ta1\" style:family=\"table\" style:master-page-name=\"Default\"><style:table-properties "
    "table:display=\"true\" style:writing-mode=\"lr-tb\"/></style:style>"
    "<number:percentage-style style:name=\"N11\"><number:number number:decimal-places=\"2\" "
    "number:min-decimal-places=\"2\" number:min-integer-digits=\"1\"/><number:text>%</number:text></number:percentage-style>"
    "<style:style style:name=\"ce1\" style:family=\"table-cell\" style:parent-style-name=\"Default\"><style:text-properties "
    "fo:font-weight=\"bold\"/></style:style>"
    "<style:style style:name=\"ce2\" style:family=\"table-cell\" style:parent-style-name=\"Default\" "
    "style:data-style-name=\"N11\"/>"
    "</office:automatic-styles>"
    "<office:body><office:spreadsheet><table:calculation-settings table:automatic-find-labels=\"false\"/>";

// There are exactly sixteen words, so rnd.next() % 16 can reach each one.
constexpr const char* WORDS[] = {"alpha", "beta", "gamma", "delta", "Omega", "phi", "kappa", "sigma",
                                 "Zeta",  "eta",  "theta", "iota",  "lambda", "mu", "nu",    "xi"};

// A 64-bit linear congruential step. Shifting right by 33 keeps the top 31 bits, whose period is
// longer than that of the low bits.
struct Random {
    std::uint64_t state;
    std::uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    }
};

// Leaves the start tag open so the caller can append attributes; paragraph writes the closing ">".
void cell_open(std::string& out, const char* style) {
    out += "<table:table-cell";
    if (style) {
        out += " table:style-name=\"";
        out += style;
        out += '"';
    }
}

// The text goes in unescaped. Every caller passes words, digits, dots, dashes or "%", none of
// which need escaping in XML.
void paragraph(std::string& out, const std::string& text) {
    out += "><text:p>";
    out += text;
    out += "</text:p></table:table-cell>";
}

}  // namespace

std::string generate_content_xml(std::size_t rows, std::size_t cols) {
    std::string out;
    // For example, 1000 rows of 10 columns reserve 1,008,192 bytes.
    out.reserve(rows * cols * 100 + 8192);
    out += HEADER;
    out += "<table:table table:name=\"Sheet1\" table:style-name=\"ta1\"><table:table-column table:style-name=\"co1\" "
           "table:number-columns-repeated=\"";
    out += std::to_string(cols);
    out += "\" table:default-cell-style-name=\"Default\"/>";
    // A fixed seed of 42 makes every call produce the same sequence, and therefore the same text.
    Random rnd{42};
    for (std::size_t r = 0; r < rows; ++r) {
        out += "<table:table-row table:style-name=\"ro1\">";
        std::size_t c = 0;
        while (c < cols) {
            // Column 0 is always kind 0, so every row starts with its row number, which kind-6
            // formulas read as [.A n]. Other columns take kinds 0 to 11, and kinds 10 and 11 fall
            // to the default small integer.
            std::uint32_t kind = c == 0 ? 0 : rnd.next() % 12;
            std::string v;
            switch (kind) {
                case 0:  // a row number
                    v = std::to_string(r + 1);
                    cell_open(out, nullptr);
                    out += " office:value-type=\"float\" office:value=\"" + v + "\" calcext:value-type=\"float\"";
                    paragraph(out, v);
                    break;
                case 1:
                case 2: {
                    v = std::string(WORDS[rnd.next() % 16]);
                    // Kind 2 gives a pair of words, such as "gamma xi".
                    if (kind == 2) v += std::string(" ") + WORDS[rnd.next() % 16];
                    cell_open(out, nullptr);
                    out += " office:value-type=\"string\" calcext:value-type=\"string\"";
                    paragraph(out, v);
                    break;
                }
                case 3: {  // a float with decimals, styled
                    auto n = rnd.next() % 100000;
                    // The value splits into whole part and remainder around the dot: n = 12345
                    // yields "123.45".
                    v = std::to_string(n / 100) + "." + std::to_string(n % 100);
                    cell_open(out, "ce1");
                    out += " office:value-type=\"float\" office:value=\"" + v + "\" calcext:value-type=\"float\"";
                    paragraph(out, v);
                    break;
                }
                case 4: {  // a percentage
                    auto n = rnd.next() % 1000;
                    cell_open(out, "ce2");
                    out += " office:value-type=\"percentage\" office:value=\"0." + std::to_string(n) +
                           "\" calcext:value-type=\"percentage\"";
                    // n = 250 stores office:value 0.250 and displays 250 / 10 = 25, then 250 % 10
                    // = 0, plus "0%", giving "25.00%".
                    paragraph(out, std::to_string(n / 10) + "." + std::to_string(n % 10) + "0%");
                    break;
                }
                case 5: {  // a date
                    char d[16];
                    // The year runs 2000–2029, the month 1–12 and the day 1–28, so each date
                    // exists in every month. The ten characters plus the terminator fit d's 16
                    // bytes.
                    std::snprintf(d, sizeof d, "20%02u-%02u-%02u", rnd.next() % 30, 1 + rnd.next() % 12,
                                  1 + rnd.next() % 28);
                    cell_open(out, nullptr);
                    out += " office:value-type=\"date\" office:date-value=\"";
                    out += d;
                    out += "\" calcext:value-type=\"date\"";
                    paragraph(out, d);
                    break;
                }
                case 6: {  // a formula over the first column
                    // Column A holds r + 1, so the cached value (r + 1) * 2 equals the formula's
                    // result: row index 4 writes [.A5]*2 with value 10.
                    auto n = std::to_string((r + 1) * 2);
                    cell_open(out, nullptr);
                    out += " table:formula=\"of:=[.A" + std::to_string(r + 1) +
                           "]*2\" office:value-type=\"float\" office:value=\"" + n + "\" calcext:value-type=\"float\"";
                    paragraph(out, n);
                    break;
                }
                case 7: {  // a boolean
                    bool b = rnd.next() % 2;
                    cell_open(out, nullptr);
                    out += std::string(" office:value-type=\"boolean\" office:boolean-value=\"") +
                           (b ? "true" : "false") + "\" calcext:value-type=\"boolean\"";
                    paragraph(out, b ? "TRUE" : "FALSE");
                    break;
                }
                case 8:
                case 9: {  // a run of empty cells
                    // The run is 1 to 3 cells, capped by the columns left, so a row never exceeds
                    // cols: with cols = 10 and c = 9, n is 1. The continue skips ++c because c has
                    // already advanced by n.
                    std::size_t n = std::min<std::size_t>(cols - c, 1 + rnd.next() % 3);
                    if (n == 1) {
                        // A single empty cell carries no repeat attribute.
                        out += "<table:table-cell/>";
                    } else {
                        out += "<table:table-cell table:number-columns-repeated=\"" + std::to_string(n) + "\"/>";
                    }
                    c += n;
                    continue;
                }
                default: {  // a small integer
                    v = std::to_string(rnd.next() % 1000);
                    cell_open(out, nullptr);
                    out += " office:value-type=\"float\" office:value=\"" + v + "\" calcext:value-type=\"float\"";
                    paragraph(out, v);
                    break;
                }
            }
            ++c;
        }
        out += "</table:table-row>";
    }
    // Closes the table, adds empty named expressions, then closes the elements that HEADER opened.
    out += "</table:table><table:named-expressions/></office:spreadsheet></office:body></office:document-content>";
    return out;
}

// The content is taken by value and moved in. The style set is built from the document's own copy
// before rebuild_sheets indexes the sheets.
core::Document document_of_content(core::xml::XmlElement content) {
    core::Document document;
    document.content = std::move(content);
    document.style_set = core::StyleSet::build(nullptr, document.content);
    document.rebuild_sheets();
    return document;
}

core::Document generated_document(std::size_t rows, std::size_t cols) {
    auto parsed = core::xml::parse_xml(generate_content_xml(rows, cols), "content.xml");
    // If the generated text fails to parse, this returns a default-constructed Document rather
    // than an error.
    return parsed ? document_of_content(std::move(*parsed)) : core::Document{};
}

}  // namespace zavu::bench
