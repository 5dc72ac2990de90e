// core/doc/name_roles.cpp
#include "core/doc/name_roles.hpp"

#include <string_view>

namespace zavu::core {

namespace {

using xml::Namespace;

// One local name of the table namespace and the role it gets.
struct Entry {
    std::string_view local;
    NameRole role;
};

// Searched in order, and only for names in the table namespace; a local name not listed there is
// Other.
constexpr Entry TABLE_NAMES[] = {
    {"table", NameRole::Table},
    {"table-row", NameRole::TableRow},
    {"table-column", NameRole::TableColumn},
    {"table-rows", NameRole::RowContainer},
    {"table-row-group", NameRole::RowContainer},
    {"table-header-rows", NameRole::RowContainer},
    {"table-columns", NameRole::ColumnContainer},
    {"table-column-group", NameRole::ColumnContainer},
    {"table-header-columns", NameRole::ColumnContainer},
    {"table-cell", NameRole::TableCell},
    {"covered-table-cell", NameRole::CoveredCell},
    {"named-range", NameRole::NamedRange},
    {"named-expression", NameRole::NamedExpression},
    {"number-rows-repeated", NameRole::RowsRepeated},
    {"number-columns-repeated", NameRole::ColumnsRepeated},
    {"number-rows-spanned", NameRole::RowsSpanned},
    {"number-columns-spanned", NameRole::ColumnsSpanned},
    {"number-matrix-rows-spanned", NameRole::MatrixRowsSpanned},
    {"number-matrix-columns-spanned", NameRole::MatrixColumnsSpanned},
    {"scenario-ranges", NameRole::AddressHolder},
    {"formula", NameRole::Formula},
    {"print-ranges", NameRole::Blocking},
    {"end-cell-address", NameRole::Blocking},
    {"style-name", NameRole::StyleName},
};

// In any namespace.
constexpr std::string_view MAY_BLOCK_ANYWHERE[] = {
    "consolidation", "data-pilot-tables", "database-ranges", "conditional-formats", "content-validations",
};

// The form namespace is not one the tree knows by number.
constexpr std::string_view FORM_URI = "urn:oasis:names:tc:opendocument:xmlns:form:1.0";

// Past this many numbers the table would cost more than it saves; such names are worked out
// each time.
constexpr std::uint32_t MAX_REMEMBERED = 1u << 20;

}  // namespace

NameRole name_role(const xml::QName& name) {
    const std::string_view local = name.local();
    // These local names are checked before the namespace, so they give MayBlock in any namespace
    // and in none.
    for (std::string_view anywhere : MAY_BLOCK_ANYWHERE)
        if (local == anywhere) return NameRole::MayBlock;
    const xml::OptNamespace& ns = name.ns();
    // A name without a namespace is Other unless it matched the list above.
    if (!ns) return NameRole::Other;
    switch (ns->id()) {
    case Namespace::Table:
        for (const Entry& e : TABLE_NAMES)
            if (local == e.local) return e.role;
        return NameRole::Other;
    case Namespace::Text: return local == "p" ? NameRole::Paragraph : NameRole::Other;
    case Namespace::Office: return local == "value-type" ? NameRole::ValueType : NameRole::Other;
    case Namespace::Draw:
        return local == "object" || local == "object-ole" ? NameRole::MayBlock : NameRole::Other;
    case Namespace::Xlink: return local == "href" ? NameRole::Link : NameRole::Other;
    case Namespace::Other:
        // The form namespace has no number of its own, so it is told apart by comparing its URI
        // text.
        return ns->uri() == FORM_URI && (local == "linked-cell" || local == "source-cell-range")
                   ? NameRole::AddressHolder
                   : NameRole::Other;
    default: return NameRole::Other;
    }
}

NameRole NameRoles::remember(const xml::QName& name, std::uint32_t id) {
    // The role is worked out every time a number is not stored, so numbers past the limit still
    // get the right answer, just not cached.
    const NameRole role = name_role(name);
    if (id < MAX_REMEMBERED) {  // a mortal name's number has its top bit set, so it never gets here
        // Growing fills the new slots with UNSET, which no role reaches, so they count as unknown.
        // For example, id 5 on a table of size 2 grows it to 6 and leaves slots 2 to 4 unset.
        if (id >= roles_.size()) roles_.resize(id + 1, UNSET);
        roles_[id] = static_cast<std::uint8_t>(role);
    }
    return role;
}

}  // namespace zavu::core
