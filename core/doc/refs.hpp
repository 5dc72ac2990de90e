// core/doc/refs.hpp: moving cell references when rows or columns of a sheet come or go.
//
// References are in the OpenFormula notation: in brackets inside formulas ([.A1],
// [$Sheet1.$A$1:.$B$2]) and bare in range-address attributes ($Sheet1.$A$1:.$B$2).
// A reference on the restructured sheet is always written back in canonical form; one on
// another sheet is left byte for byte; one that cannot be read or would lose its target
// refuses the whole restructure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/doc/sheet/restructure_refusal.hpp"

namespace zavu::core {

namespace xml {
class XmlElement;
class ChildRange;
}

enum class Axis : std::uint8_t { Rows = 0, Columns = 1 };

// The size of a sheet as spreadsheet applications read it: what lies past it is lost.
inline constexpr std::uint64_t SHEET_ROWS = 1048576;
inline constexpr std::uint64_t SHEET_COLUMNS = 16384;

// What a restructure hands over to reference rewriting.
struct ReferenceShift {
    std::string sheet;  // the restructured sheet's table:name
    Axis axis = Axis::Rows;
    std::uint64_t start = 0;  // 0-based
    std::uint64_t count = 0;
    bool deletes = false;  // the band b .. b+count-1 is deleted; else count are inserted before b
};

// One coordinate of a reference part: 0-based, with its "$".
struct RefCoord {
    std::uint64_t index = 0;
    bool absolute = false;
    bool operator==(const RefCoord&) const = default;
};

// One part of a reference. A column without a row names whole columns, a row without a
// column whole rows.
struct CellRef {
    std::string prefix;                // up to and including the ".", exactly as written
    std::optional<std::string> sheet;  // quoting removed; none when the part begins with "."
    std::optional<RefCoord> column;
    std::optional<RefCoord> row;
    bool operator==(const CellRef&) const = default;
};

// The one or two parts of one reference, written with ":" between them.
struct CellRange {
    CellRef first;
    std::optional<CellRef> second;
    bool operator==(const CellRange&) const = default;
};

// What moving the coordinates of a reference came to. OutOfRange: a coordinate would grow
// past what can be written back, so the reference cannot be moved faithfully.
enum class CoordShift : std::uint8_t { Moved, WouldDelete, OutOfRange };

using RewriteResult = std::expected<std::string, RestructureRefusal>;

// What shift_references does with an element, as a caller that already knows parts of the
// tree answers before the walk looks at the element.
struct WalkChoice {
    enum Kind : std::uint8_t {
        Visit,     // look at the element, and ask again for each element below it
        Skip,      // nothing in the element or below it would be rewritten or refused
        VisitAll,  // look at it and at what lies below it without asking, then call left()
    };
    static constexpr std::uint64_t ALL = ~std::uint64_t{0};

    Kind kind = Visit;
    // VisitAll only: unless ALL, just the element and its child elements at these indices
    // (all below 64) are looked at, nothing below those.
    std::uint64_t children = ALL;
    // Skip only: so many of the siblings that follow are skipped as well, without asking.
    std::size_t then_skip = 0;
};

class WalkGuide {
public:
    // `default_sheet`: the one that the element's parent gives; `siblings`: the parent's
    // children, the element at `index` among them (empty for the walk's root), for a guide
    // that fetches ahead. A refusal ends the walk.
    virtual std::expected<WalkChoice, RestructureRefusal> enter(const xml::XmlElement& element,
                                                                std::optional<std::string_view> default_sheet,
                                                                const xml::ChildRange& siblings, std::size_t index) = 0;
    // After an element entered with VisitAll: the element as it now stands in the walked
    // tree, and whether anything in it was rewritten.
    virtual void left(const xml::XmlElement& element, bool rewritten) = 0;

protected:
    ~WalkGuide() = default;
};

// Rewrites, in place, the formulas (table:formula on any element), named ranges and named
// expressions of the element and everything below it. A table:table gives its name as the
// default sheet to what lies inside it. Returns the first refusal; what was rewritten
// before it stays rewritten, so run it on a copy that a refusal throws away. Elements whose
// references keep their text are not written to, so a copy-on-write tree stays shared there.
std::expected<void, RestructureRefusal> shift_references(xml::XmlElement& element,
                                                         std::optional<std::string_view> default_sheet,
                                                         const ReferenceShift& shift, WalkGuide* guide = nullptr);

// What the references of some formulas come to for any later shift, gathered formula by
// formula: whether each of them reads and is written as a rewrite would write it back, and
// how far they reach. Lets a caller see that a shift changes none of them.
struct ReferenceBounds {
    // Every reference reads by itself (at most a default sheet missing), names one sheet, and
    // is written in canonical form; an invalid "#REF!" reference counts as clean.
    bool clean = true;
    bool any = false;        // some formula holds a reference
    bool sheetless = false;  // some reference needs the default sheet
    std::uint64_t row_end = 0;     // one past the largest row number named
    std::uint64_t column_end = 0;  // one past the largest column number named
};

void add_formula_references(std::string_view formula, ReferenceBounds& bounds);

// The text between the brackets of each reference of the formula outside string literals,
// in order, appended to `out`; false when a "[" is left unclosed.
bool formula_references(std::string_view formula, std::vector<std::string_view>& out);

// Rewrites every reference in the formula; string literals are copied untouched.
RewriteResult rewrite_formula(std::string_view formula, std::optional<std::string_view> default_sheet,
                              const ReferenceShift& shift);

// Rewrites one reference given without brackets.
RewriteResult rewrite_reference(std::string_view text, std::optional<std::string_view> default_sheet,
                                const ReferenceShift& shift);

// Cuts at every ":" outside single quotes; always at least one part, empty parts included.
std::vector<std::string_view> split_reference_parts(std::string_view text);

// None when the text is not a reference part (sheet part, ".", cell part).
std::optional<CellRef> parse_reference_part(std::string_view text);

// Moves the coordinates on the shift's axis in place. Nothing is changed unless the answer
// is CoordShift::Moved.
CoordShift shift_reference_coords(CellRange& range, const ReferenceShift& shift);

// The prefix as parsed, then the column letters in upper case and the row number, each
// after its "$" when absolute.
std::string format_reference_part(const CellRef& part);
std::string join_reference_parts(const CellRange& range);

RestructureRefusal would_delete_result(std::string_view text);

// The addresses of a scenario's table:scenario-ranges, which office suites read on the
// scenario's own table whatever sheet they name. None unless every address reads, gives a
// column and a row in each part, and names `table` (a second part may leave its sheet out).
std::optional<std::vector<CellRange>> read_scenario_ranges(std::string_view value, std::string_view table);

}  // namespace zavu::core
