// core/document.cpp: Document::open, metadata, and the sheet index with its lookups.
//
// Sections: open, metadata, index, lookups.

#include "core/document.hpp"

#include <algorithm>
#include <limits>

#include "core/xml/reader.hpp"

namespace zavu::core {

using xml::Namespace;
using xml::XmlElement;
using xml::XmlNode;

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > U64_MAX - a ? U64_MAX : a + b; }

}  // namespace

// ---------------------------------------------------------------------------------------
// open

std::expected<Document, DocumentError> Document::open(std::span<const std::byte> bytes) {
    auto package = open_package(bytes);
    if (!package) return std::unexpected(package.error());

    if (package->media_type && *package->media_type != SPREADSHEET_MEDIA_TYPE)
        return std::unexpected(
            DocumentError::WrongMediaType{*package->media_type, std::string(SPREADSHEET_MEDIA_TYPE)});

    const PackageEntry* content_entry = find_package_entry(package->entries, "content.xml");
    if (!content_entry) return std::unexpected(DocumentError::MissingPart{"content.xml"});
    auto content = xml::parse_xml(content_entry->data, "content.xml");
    if (!content) return std::unexpected(content.error());

    std::optional<XmlElement> styles;
    if (const PackageEntry* styles_entry = find_package_entry(package->entries, "styles.xml")) {
        auto parsed = xml::parse_xml(styles_entry->data, "styles.xml");
        if (!parsed) return std::unexpected(parsed.error());
        styles = std::move(*parsed);
    }

    StyleSet style_set = StyleSet::build(styles ? &*styles : nullptr, *content);

    Metadata metadata;
    if (const PackageEntry* meta_entry = find_package_entry(package->entries, "meta.xml")) {
        auto meta = xml::parse_xml(meta_entry->data, "meta.xml");
        if (!meta) return std::unexpected(meta.error());
        metadata = read_metadata(meta->children());
    }

    Document document{
        .content = std::move(*content),
        .styles = std::move(styles),
        .entries = std::move(package->entries),
        .media_type = std::move(package->media_type),
        .metadata = std::move(metadata),
        .style_set = std::move(style_set),
        .sheets = {},
    };
    document.rebuild_sheets();
    return document;
}

std::expected<std::vector<std::byte>, DocumentError> write_package(Document& document) {
    return write_package(document.content, document.styles ? &*document.styles : nullptr, document.entries);
}

void Document::rebuild_sheets() { sheets = build_sheets(*this); }

std::optional<EditRefusal> Document::cell_edit_block(std::size_t sheet, std::uint64_t row,
                                                     std::uint64_t column) const {
    if (sheet >= sheets.size()) return EditRefusal::NoSuchCell;
    const CellAt at = cell_at(content, sheets[sheet], row, column);
    if (at.kind == CellKind::None) return std::nullopt;
    if (at.kind == CellKind::Covered) return EditRefusal::Covered;
    if (xml::attr_value(*at.element, Namespace::Table, "formula")) return EditRefusal::Formula;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// metadata

Metadata read_metadata(xml::ChildRange root_children) {
    Metadata metadata;
    const XmlElement* meta = nullptr;
    for (const auto& node : root_children) {
        const XmlElement* element = node.as_element();
        if (element && element->name().matches(Namespace::Office, "meta")) {
            meta = element;
            break;
        }
    }
    if (!meta) return metadata;

    struct Field {
        Namespace::Id ns;
        std::string_view local;
        std::optional<std::string> Metadata::*field;
    };
    static const Field FIELDS[] = {
        {Namespace::Dc, "title", &Metadata::title},
        {Namespace::Dc, "subject", &Metadata::subject},
        {Namespace::Dc, "description", &Metadata::description},
        {Namespace::Meta, "initial-creator", &Metadata::initial_creator},
        {Namespace::Dc, "creator", &Metadata::creator},
        {Namespace::Meta, "creation-date", &Metadata::creation_date},
        {Namespace::Dc, "date", &Metadata::date},
        {Namespace::Meta, "generator", &Metadata::generator},
        {Namespace::Dc, "language", &Metadata::language},
    };

    for (const auto& node : meta->children()) {
        const XmlElement* element = node.as_element();
        if (!element) continue;
        const auto& name = element->name();
        if (name.matches(Namespace::Meta, "keyword")) {
            std::string text = xml::text_content(*element);
            if (!text.empty()) metadata.keywords.push_back(std::move(text));
            continue;
        }
        for (const auto& f : FIELDS) {
            if (!name.matches(f.ns, f.local)) continue;
            std::string text = xml::text_content(*element);
            if (!text.empty()) metadata.*f.field = std::move(text);
            break;
        }
    }
    return metadata;
}

// ---------------------------------------------------------------------------------------
// index

RowPath::RowPath(std::span<const std::size_t> indices) {
    if (indices.size() <= 1) {
        size_ = indices.size();
        if (size_ == 1) first_ = indices[0];
    } else {
        rest_.assign(indices.begin(), indices.end());
    }
}

bool RowPath::operator==(const RowPath& o) const {
    const auto a = indices();
    const auto b = o.indices();
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

namespace {

// Lookups of known names compare the namespace's id first; a temporary namespace per call
// shows up when the index runs over millions of cells.
bool is_name(const xml::QName& name, Namespace::Id ns, std::string_view local) {
    const auto& n = name.ns();
    return n && n->id() == ns && name.local() == local;
}

const xml::OptNamespace TABLE_NS = Namespace::Table;

bool is_row_container(const xml::QName& name) {
    static constexpr std::string_view CONTAINERS[] = {
        "table-rows", "table-row-group", "table-header-rows",
        "table-columns", "table-column-group", "table-header-columns",
    };
    for (auto local : CONTAINERS)
        if (name.local() == local) return true;
    return false;
}

std::optional<CellKind> cell_kind(const xml::QName& name) {
    const auto& n = name.ns();
    if (!n || n->id() != Namespace::Table) return std::nullopt;
    if (name.local() == "table-cell") return CellKind::Cell;
    if (name.local() == "covered-table-cell") return CellKind::Covered;
    return std::nullopt;
}

// One pass over a cell's attributes: how many columns it covers and whether it is used
// (a value type, a formula, or a paragraph).
struct CellScan {
    std::uint64_t repeat = 1;
    bool used = false;
};

CellScan scan_cell(const XmlElement& cell) {
    CellScan scan;
    bool repeated = false;
    for (const auto& attribute : cell.attributes()) {
        const auto& name = attribute.name();
        if (is_name(name, Namespace::Table, "number-columns-repeated"))
            repeated = true;
        else if (is_name(name, Namespace::Office, "value-type") || is_name(name, Namespace::Table, "formula"))
            scan.used = true;
    }
    if (repeated) scan.repeat = repeat_count(cell, "number-columns-repeated");
    if (!scan.used) {
        for (const auto& node : cell.children()) {
            const XmlElement* child = node.as_element();
            if (child && is_name(child->name(), Namespace::Text, "p")) {
                scan.used = true;
                break;
            }
        }
    }
    return scan;
}

}  // namespace

std::uint64_t repeat_count(const XmlElement& element, std::string_view local) {
    const auto count = xml::attr_unsigned(element, TABLE_NS, local);
    return count && *count > 0 ? *count : 1;
}

namespace {

// The walk of one table, kept iteratively because row groups may nest as deep as the reader
// allows.
class TableIndexer {
public:
    TableIndexer(const StyleSet& style_set, Sheet& sheet) : style_set_(style_set), sheet_(sheet) {}

    void run(const XmlElement& table) {
        struct Frame {
            const XmlElement* container;
            std::size_t next;
        };
        std::vector<Frame> stack{{&table, 0}};
        std::vector<std::size_t> path;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const auto children = frame.container->children();
            if (frame.next >= children.size()) {
                stack.pop_back();
                if (!path.empty()) path.pop_back();
                continue;
            }
            const std::size_t i = frame.next++;
            const XmlElement* element = children[i].as_element();
            if (!element) continue;
            const auto& name = element->name();
            if (!name.ns() || name.ns()->id() != Namespace::Table) continue;
            if (name.local() == "table-row") {
                path.push_back(i);
                add_row(*element, path);
                path.pop_back();
            } else if (name.local() == "table-column") {
                add_columns(*element);
            } else if (is_row_container(name)) {
                path.push_back(i);
                stack.push_back({element, 0});
            }
        }
    }

private:
    void add_row(const XmlElement& row, std::span<const std::size_t> path) {
        if (next_row_ == U64_MAX) return;  // only a hostile file gets here
        const std::uint64_t repeat = std::min(repeat_count(row, "number-rows-repeated"), U64_MAX - next_row_);

        std::uint64_t column = 0;
        std::uint64_t used_end = 0;
        for (const auto& node : row.children()) {
            const XmlElement* cell = node.as_element();
            if (!cell || !cell_kind(cell->name())) continue;
            const CellScan scan = scan_cell(*cell);
            column = saturating_add(column, scan.repeat);
            if (scan.used) used_end = column;
        }
        if (used_end > 0) {
            sheet_.used_rows = next_row_ + repeat;
            sheet_.used_columns = std::max(sheet_.used_columns, used_end);
        }
        sheet_.row_spans.push_back(RowSpan{RowPath(path), next_row_, repeat});
        next_row_ += repeat;
    }

    void add_columns(const XmlElement& column) {
        if (sheet_.columns.size() >= MAX_INDEXED_COLUMNS) return;
        const std::uint64_t count = std::min<std::uint64_t>(repeat_count(column, "number-columns-repeated"),
                                                            MAX_INDEXED_COLUMNS - sheet_.columns.size());
        ColumnInfo info;
        if (auto style = xml::attr_value(column, Namespace::Table, "default-cell-style-name"))
            info.default_cell_style = std::string(*style);
        if (auto style = xml::attr_value(column, Namespace::Table, "style-name"))
            info.width_pt = style_set_.resolve(StyleFamily::TableColumn, *style)->column_width;
        const auto visibility = xml::attr_value(column, Namespace::Table, "visibility");
        info.shown = !visibility || *visibility == "visible";
        sheet_.columns.insert(sheet_.columns.end(), static_cast<std::size_t>(count), info);
    }

    const StyleSet& style_set_;
    Sheet& sheet_;
    std::uint64_t next_row_ = 0;
};

}  // namespace

void index_table(const XmlElement& table, const StyleSet& style_set, Sheet& sheet) {
    TableIndexer(style_set, sheet).run(table);
}

namespace {

// Office suites hide a sheet through its table style rather than an attribute of the table.
bool hidden_by_style(const XmlElement& table, const StyleSet& style_set) {
    const auto style = xml::attr_value(table, Namespace::Table, "style-name");
    if (!style) return false;
    const auto resolved = style_set.resolve(StyleFamily::Table, *style);
    return resolved && resolved->table_display == false;
}

}  // namespace

std::vector<Sheet> build_sheets(const Document& document) {
    std::vector<Sheet> sheets;
    const XmlElement* spreadsheet = spreadsheet_element(document.content);
    if (!spreadsheet) return sheets;
    const auto children = spreadsheet->children();
    for (std::size_t i = 0; i < children.size(); ++i) {
        const XmlElement* table = children[i].as_element();
        if (!table || !table->name().matches(Namespace::Table, "table")) continue;
        Sheet sheet;
        sheet.table_index = i;
        index_table(*table, document.style_set, sheet);
        if (auto name = xml::attr_value(*table, Namespace::Table, "name")) sheet.name = std::string(*name);
        const auto display = xml::attr_value(*table, Namespace::Table, "display");
        sheet.shown = !(display && *display == "false") && !hidden_by_style(*table, document.style_set);
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

// ---------------------------------------------------------------------------------------
// lookups

const XmlElement* spreadsheet_element(const XmlElement& content) {
    const XmlElement* body = content.find_child(Namespace::Office, "body");
    return body ? body->find_child(Namespace::Office, "spreadsheet") : nullptr;
}

const XmlElement* table_element(const XmlElement& content, const Sheet& sheet) {
    const XmlElement* spreadsheet = spreadsheet_element(content);
    if (!spreadsheet || sheet.table_index >= spreadsheet->child_count()) return nullptr;
    return spreadsheet->child(sheet.table_index).as_element();
}

const RowSpan* find_row_span(const Sheet& sheet, std::uint64_t row) {
    const auto& spans = sheet.row_spans;
    auto after = std::upper_bound(spans.begin(), spans.end(), row,
                                  [](std::uint64_t r, const RowSpan& span) { return r < span.first_row; });
    if (after == spans.begin()) return nullptr;
    const RowSpan& span = *(after - 1);
    return row - span.first_row < span.repeat ? &span : nullptr;
}

const XmlElement* row_element(const XmlElement& content, const Sheet& sheet, std::uint64_t row) {
    const XmlElement* table = table_element(content, sheet);
    const RowSpan* span = table ? find_row_span(sheet, row) : nullptr;
    return span ? table->descendant(span->path.indices()) : nullptr;
}

XmlElement* row_element_mut(XmlElement& content, const Sheet& sheet, std::uint64_t row) {
    // Look first, so that a miss unshares nothing.
    if (!row_element(content, sheet, row)) return nullptr;
    const RowSpan* span = find_row_span(sheet, row);
    XmlElement* body = content.find_child_mut(Namespace::Office, "body");
    XmlElement* spreadsheet = body->find_child_mut(Namespace::Office, "spreadsheet");
    XmlElement* table = spreadsheet->child_element_mut(sheet.table_index);
    return table->descendant_mut(span->path.indices());
}

CellAt cell_in_row(const XmlElement& row, std::uint64_t column) {
    const auto children = row.children();
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const XmlElement* cell = children[i].as_element();
        const auto kind = cell ? cell_kind(cell->name()) : std::nullopt;
        if (!kind) continue;
        const std::uint64_t end = saturating_add(start, repeat_count(*cell, "number-columns-repeated"));
        if (column < end) return CellAt{cell, *kind, i, start};
        start = end;
    }
    return {};
}

CellAt cell_at(const XmlElement& content, const Sheet& sheet, std::uint64_t row, std::uint64_t column) {
    const XmlElement* row_el = row_element(content, sheet, row);
    return row_el ? cell_in_row(*row_el, column) : CellAt{};
}

}  // namespace zavu::core
