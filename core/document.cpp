// core/document.cpp: Document::open, metadata, and the sheet index with its lookups.
//
// Sections: open, metadata, index, lookups.

#include "core/document.hpp"

#include <algorithm>
#include <limits>

#include "core/doc/name_roles.hpp"
#include "core/doc/refs.hpp"
#include "core/doc/sheet/row_index.hpp"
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

namespace {

// content.xml and styles.xml are parsed as they inflate, so that no part's whole text is held
// beside its tree. A part this could not read is inflated whole and parsed as before.
class TreeParts final : public PartReader {
public:
    // Each with what XML cannot carry in it, a save then being refused.
    std::optional<XmlElement> content, styles;
    std::optional<xml::Unwritable> content_unwritable, styles_unwritable;

    bool wants(std::string_view name) const override { return name == "content.xml" || name == "styles.xml"; }
    bool read(std::string_view name, xml::TextSource& text) override {
        const bool is_content = name == "content.xml";
        std::optional<XmlElement>& tree = is_content ? content : styles;
        tree = xml::parse_xml_pieces(text, is_content ? &content_unwritable : &styles_unwritable);
        return tree.has_value();
    }
};

// The part's tree, read as it inflated or else parsed from its entry, whose text is then let go.
std::expected<XmlElement, DocumentError> part_tree(std::optional<XmlElement>& read, PackageEntry& entry,
                                                   std::optional<xml::Unwritable>& unwritable) {
    if (read) return std::move(*read);
    auto parsed = xml::parse_xml(entry.data, entry.name, &unwritable);
    if (parsed) entry.data = std::string();
    return parsed;
}

// A cell's name as people read it: the sheet's name, quoted unless it is a plain word, a dot,
// the column's letters and the row's number.
std::string cell_name(std::string_view sheet, std::uint64_t row, std::uint64_t column) {
    const bool plain = !sheet.empty() && std::all_of(sheet.begin(), sheet.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    std::string prefix;
    if (plain) {
        prefix = sheet;
    } else {
        prefix = "'";
        for (char c : sheet) prefix.append(c == '\'' ? "''" : std::string_view(&c, 1));
        prefix += "'";
    }
    prefix += '.';
    return format_reference_part(CellRef{.prefix = std::move(prefix), .sheet = std::string(sheet),
                                         .column = RefCoord{column, false}, .row = RefCoord{row, false}});
}

// The first cell, sheet by sheet and row by row, that holds what XML cannot carry, and the
// character; none when no cell holds one.
std::optional<std::pair<std::string, char32_t>> cell_holding_unwritable(const Document& document) {
    for (const Sheet& sheet : document.sheets) {
        const XmlElement* table = table_element(document.content, sheet);
        if (!table) continue;
        for (const RowSpan& span : sheet.row_spans) {
            const XmlElement* row = table->descendant(span.path.indices());
            if (!row) continue;
            std::uint64_t column = 0;
            for (const XmlNode& child : row->children()) {
                const XmlElement* cell = child.as_element();
                if (!cell || !(cell->name().matches(Namespace::Table, "table-cell") ||
                               cell->name().matches(Namespace::Table, "covered-table-cell")))
                    continue;
                if (const auto c = xml::unwritable_in(*cell))
                    return std::pair{cell_name(sheet.name, span.first_row, column), *c};
                column = saturating_add(column, repeat_count(*cell, "number-columns-repeated"));
            }
        }
    }
    return std::nullopt;
}

// Whether the manifest gives any entry encryption data: such a part is no text to us, and a
// save would write it back in the clear beside a manifest that says otherwise.
bool marks_encryption(const PackageEntry* manifest) {
    if (!manifest) return false;
    auto root = xml::parse_xml(manifest->data, manifest->name);
    if (!root) return false;
    for (const auto& child : root->children()) {
        const XmlElement* entry = child.as_element();
        if (entry && entry->name().matches(Namespace::Manifest, "file-entry") &&
            entry->find_child(Namespace::Manifest, "encryption-data"))
            return true;
    }
    return false;
}

std::expected<Document, DocumentError> open_document(std::span<const std::byte> bytes, InflateLimits limits) {
    TreeParts parts;
    auto package = open_package(bytes, limits, &parts);
    if (!package) return std::unexpected(package.error());

    if (package->media_type && *package->media_type != SPREADSHEET_MEDIA_TYPE)
        return std::unexpected(
            DocumentError::WrongMediaType{*package->media_type, std::string(SPREADSHEET_MEDIA_TYPE)});
    if (marks_encryption(find_package_entry(package->entries, "META-INF/manifest.xml")))
        return std::unexpected(DocumentError::PasswordProtected{});

    PackageEntry* content_entry = find_package_entry(package->entries, "content.xml");
    if (!content_entry) return std::unexpected(DocumentError::MissingPart{"content.xml"});
    auto content = part_tree(parts.content, *content_entry, parts.content_unwritable);
    if (!content) return std::unexpected(content.error());

    std::optional<XmlElement> styles;
    if (PackageEntry* styles_entry = find_package_entry(package->entries, "styles.xml")) {
        auto parsed = part_tree(parts.styles, *styles_entry, parts.styles_unwritable);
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
    // Read now; a save writes them back from their packed bytes.
    for (PackageEntry& entry : package->entries)
        if (entry.packed) std::string().swap(entry.data);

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
    // Said at the open, before any work: a save would be refused. The text's look is only a
    // hint, since what lies outside the root element is not kept: the tree is asked.
    if (parts.content_unwritable) {
        if (auto cell = cell_holding_unwritable(document))
            document.unwritable = UnwritableAtOpen{"content.xml", cell->second, std::move(cell->first)};
        else if (const auto c = xml::unwritable_in(document.content))
            document.unwritable = UnwritableAtOpen{"content.xml", *c, std::nullopt};
    }
    if (parts.styles_unwritable && !document.unwritable) {
        if (const auto c = xml::unwritable_in(*document.styles))
            document.unwritable = UnwritableAtOpen{"styles.xml", *c, std::nullopt};
    }
    return document;
}

}  // namespace

std::expected<Document, DocumentError> Document::open(std::span<const std::byte> bytes, InflateLimits limits) {
    return without_allocation_failure([&] { return open_document(bytes, limits); });
}

std::expected<std::vector<std::byte>, DocumentError> write_package(Document& document) {
    return write_package(document.content, document.styles ? &*document.styles : nullptr, document.entries);
}


std::optional<EditRefusal> Document::cell_edit_block(std::size_t sheet, std::uint64_t row,
                                                     std::uint64_t column) const {
    if (sheet >= sheets.size()) return EditRefusal::NoSuchCell;
    if (block_locked(sheet, row, column, row, column)) return EditRefusal::Protected;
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
    // An index as large as LONG is never a child's, but is kept all the same.
    if (indices.size() == 1 && !(indices[0] & LONG)) {
        word_ = indices[0];
    } else if (!indices.empty()) {
        auto* block = new std::size_t[indices.size() + 1];
        block[0] = indices.size();
        std::copy(indices.begin(), indices.end(), block + 1);
        word_ = reinterpret_cast<std::size_t>(block) | LONG;
    }
}

bool RowPath::operator==(const RowPath& o) const {
    const auto a = indices();
    const auto b = o.indices();
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

namespace {

std::optional<CellKind> cell_kind(const xml::QName& name) {
    const auto& n = name.ns();
    if (!n || n->id() != Namespace::Table) return std::nullopt;
    if (name.local() == "table-cell") return CellKind::Cell;
    if (name.local() == "covered-table-cell") return CellKind::Covered;
    return std::nullopt;
}

const xml::OptNamespace TABLE_NS = Namespace::Table;

}  // namespace

std::uint64_t repeat_count(const XmlElement& element, std::string_view local) {
    const auto count = xml::attr_unsigned(element, TABLE_NS, local);
    return count && *count > 0 ? *count : 1;
}

bool same_index(const Sheet& a, const Sheet& b) {
    if (a.name != b.name || a.columns != b.columns || a.used_rows != b.used_rows ||
        a.used_columns != b.used_columns || a.table_index != b.table_index || a.shown != b.shown || a.locked != b.locked ||
        a.row_spans.size() != b.row_spans.size())
        return false;
    for (std::size_t i = 0; i < a.row_spans.size(); ++i) {
        const RowSpan& x = a.row_spans[i];
        const RowSpan& y = b.row_spans[i];
        if (x.first_row != y.first_row || x.repeat != y.repeat || !(x.path == y.path) || x.height_pt != y.height_pt)
            return false;
    }
    return true;
}

namespace {

// The walk of one table. A row element that the finder knows is taken from what was kept
// for its storage, without reading it.
class TableIndexer {
public:
    // `expected_rows`: how many row elements there probably are, to allocate once.
    TableIndexer(const StyleSet& style_set, Sheet& sheet, RowFinder* finder, NameRoles& roles,
                 std::size_t expected_rows)
        : style_set_(style_set), sheet_(sheet), finder_(finder), roles_(roles), memo_(std::make_shared<RowMemo>()) {
        sheet_.row_spans.reserve(expected_rows);
        memo_->entries.reserve(expected_rows);
    }
    // `previous`: the memo of the index being replaced for this sheet, whose rows mostly come
    // again and whose packing is then kept.
    void start_from(const RowMemo* previous) {
        if (!previous) return;
        previous_ = previous;
        memo_->start_from(*previous);
    }

    void run(const XmlElement& table) {
        memo_->table = table;
        TableWalk walk(table);
        while (const XmlElement* element = walk.next()) {
            if (finder_) {
                if (const RowFacts* found = finder_->find(*element, roles_)) {
                    add_row(walk.path(), *element, *found, finder_->found_packed(previous_));
                    continue;
                }
            }
            switch (roles_.of(element->name())) {
            case NameRole::TableRow: add_row(walk.path(), *element, summarize_row(*element, roles_, &style_set_)); break;
            case NameRole::TableColumn: add_columns(*element); break;
            case NameRole::RowContainer:
            case NameRole::ColumnContainer: walk.descend(); break;
            default: break;
            }
        }
        sheet_.row_memo = std::move(memo_);
    }

private:
    // `packed`: the facts as the previous memo packed them, when it did.
    void add_row(std::span<const std::size_t> path, const XmlElement& row, const RowFacts& facts,
                 const PackedRowFacts* packed = nullptr) {
        if (next_row_ == U64_MAX) return;  // only a hostile file gets here
        const std::uint64_t repeat = std::min(facts.repeat, U64_MAX - next_row_);
        if (facts.used_end > 0) {
            sheet_.used_rows = next_row_ + repeat;
            sheet_.used_columns = std::max(sheet_.used_columns, facts.used_end);
        }
        // Both lists are written a row at a time into memory that is rarely still cached;
        // asking for their lines some rows ahead keeps the writes from waiting on each.
        auto& spans = sheet_.row_spans;
        auto& entries = memo_->entries;
        if (spans.size() + WRITE_AHEAD < spans.capacity()) __builtin_prefetch(spans.data() + spans.size() + WRITE_AHEAD, 1);
        if (entries.size() + WRITE_AHEAD < entries.capacity())
            __builtin_prefetch(entries.data() + entries.size() + WRITE_AHEAD, 1);
        spans.push_back(RowSpan{RowPath(path), next_row_, repeat, facts.height_pt});
        next_row_ += repeat;
        if (facts.spanned) memo_->spanned.push_back(entries.size());
        if (packed) memo_->push_packed(row.storage_identity(), *packed);
        else memo_->push_back(row.storage_identity(), facts);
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

    static constexpr std::size_t WRITE_AHEAD = 16;

    const StyleSet& style_set_;
    Sheet& sheet_;
    RowFinder* finder_;
    NameRoles& roles_;
    std::shared_ptr<RowMemo> memo_;
    const RowMemo* previous_ = nullptr;
    std::uint64_t next_row_ = 0;
};

// Office suites hide a sheet through its table style rather than an attribute of the table.
bool hidden_by_style(const XmlElement& table, const StyleSet& style_set) {
    const auto style = xml::attr_value(table, Namespace::Table, "style-name");
    if (!style) return false;
    const auto resolved = style_set.resolve(StyleFamily::Table, *style);
    return resolved && resolved->table_display == false;
}

// `previous_rows`: how many row elements each sheet of the index being replaced had.
std::vector<Sheet> index_sheets(const XmlElement& content, const StyleSet& style_set, RowFinder* finder,
                                std::span<const std::size_t> previous_rows) {
    std::vector<Sheet> sheets;
    const XmlElement* spreadsheet = spreadsheet_element(content);
    if (!spreadsheet) return sheets;
    NameRoles roles;
    const auto children = spreadsheet->children();
    for (std::size_t i = 0; i < children.size(); ++i) {
        const XmlElement* table = children[i].as_element();
        if (!table || roles.of(table->name()) != NameRole::Table) continue;
        Sheet sheet;
        sheet.table_index = i;
        if (finder) finder->start_sheet(sheets.size());
        // A small margin, since an edit adds a few row elements. Without an index before
        // this one, the table's own children: most tables hold their rows directly.
        const std::size_t k = sheets.size();
        const std::size_t expected =
            k < previous_rows.size() ? previous_rows[k] + 4 : table->child_count();
        TableIndexer indexer(style_set, sheet, finder, roles, expected);
        if (finder) indexer.start_from(finder->memo(k));
        indexer.run(*table);
        if (auto name = xml::attr_value(*table, Namespace::Table, "name")) sheet.name = std::string(*name);
        const auto display = xml::attr_value(*table, Namespace::Table, "display");
        sheet.shown = !(display && *display == "false") && !hidden_by_style(*table, style_set);
        sheet.locked = xml::attr_value(*table, Namespace::Table, "protected") == "true";
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

}  // namespace

void index_table(const XmlElement& table, const StyleSet& style_set, Sheet& sheet) {
    NameRoles roles;
    TableIndexer(style_set, sheet, nullptr, roles, 0).run(table);
}

namespace {

std::vector<std::size_t> row_counts(std::span<const Sheet> sheets) {
    std::vector<std::size_t> counts;
    counts.reserve(sheets.size());
    for (const Sheet& sheet : sheets) counts.push_back(sheet.row_spans.size());
    return counts;
}

}  // namespace

std::vector<Sheet> build_sheets(const Document& document) {
    RowFinder finder(memos_of(document.sheets), {});
    return index_sheets(document.content, document.style_set, &finder, row_counts(document.sheets));
}

void Document::rebuild_sheets() { rebuild_sheets({}); }

void Document::rebuild_sheets(LargeVector<KnownRow> known) {
    // The old memos, with the tables they hold, live until the new index is made. The old
    // spans are let go first: the new ones then take their pages, which are backed already,
    // and a sheet's spans are never held twice.
    std::vector<Sheet> old = std::move(sheets);
    const std::vector<std::size_t> counts = row_counts(old);
    for (Sheet& sheet : old) LargeVector<RowSpan>().swap(sheet.row_spans);
    RowFinder finder(memos_of(old), known);
    sheets = index_sheets(content, style_set, &finder, counts);
}

bool Document::refresh_rows(std::size_t sheet_index, std::span<const std::uint64_t> rows) {
    if (sheet_index >= sheets.size()) return false;
    Sheet& sheet = sheets[sheet_index];
    // A memo shared with a copy of the index must stay as that copy knows it.
    if (!sheet.row_memo || sheet.row_memo.use_count() != 1) return false;
    RowMemo& memo = *sheet.row_memo;
    const XmlElement* table = table_element(content, sheet);
    if (!table || memo.entries.size() != sheet.row_spans.size()) return false;
    struct Fresh {
        std::size_t k;
        const XmlElement* row;
        RowFacts facts;
    };
    // Everything is read before anything is written, so that a refusal changes nothing.
    std::vector<Fresh> fresh;
    fresh.reserve(rows.size());
    NameRoles roles;
    for (const std::uint64_t row : rows) {
        const RowSpan* span = find_row_span(sheet, row);
        const XmlElement* element = span ? table->descendant(span->path.indices()) : nullptr;
        if (!element) return false;
        const auto k = static_cast<std::size_t>(span - sheet.row_spans.data());
        RowFacts facts = summarize_row(*element, roles, &style_set);
        const RowFacts was = memo.facts(k);
        if (facts.repeat != was.repeat || facts.height_pt != was.height_pt || facts.spanned != was.spanned ||
            facts.used_end < was.used_end)
            return false;
        fresh.push_back(Fresh{k, element, facts});
    }
    for (const Fresh& f : fresh) {
        memo.set(f.k, f.row->storage_identity(), f.facts);
        if (f.facts.used_end == 0) continue;
        const RowSpan& span = sheet.row_spans[f.k];
        sheet.used_rows = std::max(sheet.used_rows, span.first_row + span.repeat);
        sheet.used_columns = std::max(sheet.used_columns, f.facts.used_end);
    }
    // The new table holds the storage of the rows just read, and shares that of every other.
    memo.table = *table;
    return true;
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

const RowSpan* find_row_span(std::span<const RowSpan> spans, std::uint64_t row) {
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
