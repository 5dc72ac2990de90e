#include "ui/support/documents.hpp"

#include "core/package.hpp"
#include "core/value.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zavu::ui::testing {

namespace {

const std::string NAMESPACES =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";

std::vector<std::byte> package(std::string media_type, std::string content, std::optional<std::string> title) {
    std::vector<core::PackageEntry> entries;
    entries.push_back({"mimetype", std::move(media_type), true, false});
    entries.push_back({"content.xml", std::move(content), false, false});
    entries.push_back({"styles.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-styles" + NAMESPACES +
                           " office:version=\"1.2\"><office:styles/></office:document-styles>",
                       false, false});
    if (title)
        entries.push_back({"meta.xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-meta" + NAMESPACES +
                               " office:version=\"1.2\"><office:meta><dc:title>" + *title +
                               "</dc:title></office:meta></office:document-meta>",
                           false, false});
    auto bytes = core::write_archive(entries);
    if (!bytes) throw std::runtime_error(bytes.error().message());
    return *bytes;
}

}  // namespace

std::vector<std::byte> spreadsheet_package(std::string_view cell_text, std::optional<std::string> title) {
    std::string content = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content" + NAMESPACES +
                          " office:version=\"1.2\"><office:body><office:spreadsheet>"
                          "<table:table table:name=\"Sheet1\"><table:table-row><table:table-cell "
                          "office:value-type=\"string\"><text:p>" +
                          std::string(cell_text) +
                          "</text:p></table:table-cell></table:table-row></table:table>"
                          "</office:spreadsheet></office:body></office:document-content>";
    return package(std::string(core::SPREADSHEET_MEDIA_TYPE), std::move(content), std::move(title));
}

std::vector<std::byte> text_document_package() {
    return package("application/vnd.oasis.opendocument.text",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content" + NAMESPACES +
                       "><office:body><office:text><text:p>words</text:p></office:text></office:body>"
                       "</office:document-content>",
                   std::nullopt);
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::byte>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("could not write " + path.string());
}

std::vector<std::byte> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    return std::vector<std::byte>(data, data + text.size());
}

std::optional<std::string> first_cell_text(const std::filesystem::path& path) {
    const auto document = core::Document::open(read_bytes(path));
    if (!document || document->sheets.empty()) return std::nullopt;
    const core::CellAt cell = core::cell_at(document->content, document->sheets[0], 0, 0);
    if (!cell.element) return std::nullopt;
    return core::cell_paragraph_text(cell.element->children());
}

}  // namespace zavu::ui::testing
