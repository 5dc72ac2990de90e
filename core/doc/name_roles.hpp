// core/doc/name_roles.hpp: what an element or attribute name means to the sheet walks.
//
// The index, the restructure and the reference walk look at every element and attribute of
// a large sheet, and comparing namespaces and local names as text dominated them. Names are
// interned, so the answer for a name is worked out once and then found by the name's number.
#pragma once

#include <cstdint>
#include <vector>

#include "core/xml/storage.hpp"
#include "core/xml/tree.hpp"

namespace zavu::core {

// Matched by namespace and local name; every name not listed is Other.
enum class NameRole : std::uint8_t {
    Other,
    // Elements of the table namespace.
    Table,
    TableRow,
    TableColumn,
    RowContainer,     // table-rows, table-row-group, table-header-rows
    ColumnContainer,  // table-columns, table-column-group, table-header-columns
    TableCell,
    CoveredCell,
    NamedRange,
    NamedExpression,
    // text:p
    Paragraph,
    // Elements that may stop a restructure: a consolidation or one of the four feature
    // containers in any namespace, draw:object, draw:object-ole (blocking_feature_of decides).
    MayBlock,
    // Attributes of the table namespace, and office:value-type.
    RowsRepeated,
    ColumnsRepeated,
    RowsSpanned,
    ColumnsSpanned,
    MatrixRowsSpanned,     // an array formula's range
    MatrixColumnsSpanned,
    Formula,
    Blocking,  // table:print-ranges, table:end-cell-address
    // Attributes that hold cell addresses outside formulas: table:scenario-ranges,
    // form:linked-cell and form:source-cell-range.
    AddressHolder,
    Link,  // xlink:href, which holds an address when it points into the document ("#...")
    StyleName,
    ValueType,
};

// The role of a name, from its parts.
NameRole name_role(const xml::QName& name);

// name_role memoised by the name's number. Numbers of names that may die are never kept, so
// one object may live as long as it is needed; it is not shared between threads.
class NameRoles {
public:
    NameRole of(const xml::QName& name) {
        const std::uint32_t id = xml::TreeAccess::name_id(name);
        if (id < roles_.size() && roles_[id] != UNSET) return static_cast<NameRole>(roles_[id]);
        return remember(name, id);
    }

private:
    static constexpr std::uint8_t UNSET = 0xFF;
    NameRole remember(const xml::QName& name, std::uint32_t id);
    std::vector<std::uint8_t> roles_;
};

}  // namespace zavu::core
