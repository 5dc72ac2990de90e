// Formula rewriting: any text rewrites or refuses, and inserting a band then deleting it
// again gives back the canonical form of every formula whose insert was not refused.
//
// Input: byte 0 chooses the axis, the sheets and the size of the start index; bytes 1-2 give
// the start and the count; the rest is the formula.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/doc/refs.hpp"

namespace {

using zavu::core::Axis;
using zavu::core::ReferenceShift;
using zavu::core::RestructureRefusal;
using zavu::core::RewriteResult;

void require(bool ok) {
    if (!ok) std::abort();
}

constexpr std::string_view SHEETS[] = {"Sheet1", "It's", "My Sheet", "a.b"};

// Both rewrites of one text: as a formula and as one bare reference.
template <typename Rewrite>
void check_round_trip(std::string_view text, std::optional<std::string_view> default_sheet,
                      const ReferenceShift& insert, Rewrite rewrite) {
    ReferenceShift nothing = insert;
    nothing.count = 0;
    ReferenceShift remove = insert;
    remove.deletes = true;

    RewriteResult canonical = rewrite(text, default_sheet, nothing);
    if (canonical) {
        RewriteResult again = rewrite(*canonical, default_sheet, nothing);
        require(again && *again == *canonical);
    }

    RewriteResult inserted = rewrite(text, default_sheet, insert);
    if (!inserted) {
        require(inserted.error().kind == RestructureRefusal::CannotMove);
        return;
    }
    require(canonical.has_value());
    RewriteResult removed = rewrite(*inserted, default_sheet, remove);
    require(removed && *removed == *canonical);

    // Deleting a band may refuse, but never with anything other than the two reference refusals.
    RewriteResult deleted = rewrite(text, default_sheet, remove);
    require(deleted || deleted.error().kind == RestructureRefusal::CannotMove ||
            deleted.error().kind == RestructureRefusal::WouldDelete);
}

// A reference without a sheet, read against the default sheet, moves as the same reference
// with that sheet written out in front of it. Texts of the characters that cell parts use,
// each part starting with its "." (a second "." would make what stands before it a sheet).
void check_own_sheet_form(std::string_view text, const ReferenceShift& shift) {
    if (text.empty() || text.front() != '.') return;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && i > 0 && text[i - 1] != ':') return;
        if (!(c == '.' || c == '$' || c == ':' || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return;
    }
    std::string sheet = "'";
    for (char c : shift.sheet) sheet += c == '\'' ? std::string("''") : std::string(1, c);
    sheet += "'";
    const RewriteResult short_form = zavu::core::rewrite_reference(text, shift.sheet, shift);
    const RewriteResult long_form = zavu::core::rewrite_reference(sheet + std::string(text), std::nullopt, shift);
    require(short_form.has_value() == long_form.has_value());
    if (short_form) require(sheet + *short_form == *long_form);
    else require(short_form.error().kind == long_form.error().kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint8_t flags = data[0];
    ReferenceShift insert;
    insert.axis = (flags & 1) ? Axis::Columns : Axis::Rows;
    insert.sheet = std::string(SHEETS[(flags >> 1) & 3]);
    std::optional<std::string_view> default_sheet;
    switch ((flags >> 3) & 3) {
    case 0: break;
    case 1: default_sheet = insert.sheet; break;
    case 2: default_sheet = "Other"; break;
    case 3: default_sheet = ""; break;
    }
    // Now and then a start near the top of the 64-bit range, to reach the overflow guards.
    insert.start = (flags & 0x20) ? std::numeric_limits<std::uint64_t>::max() - data[1] : data[1];
    insert.count = (flags & 0x40) ? std::numeric_limits<std::uint64_t>::max() - data[2] : data[2] % 32 + 1;

    std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
    check_round_trip(text, default_sheet, insert, zavu::core::rewrite_formula);
    check_round_trip(text, default_sheet, insert, zavu::core::rewrite_reference);
    check_own_sheet_form(text, insert);
    ReferenceShift remove = insert;
    remove.deletes = true;
    check_own_sheet_form(text, remove);
    return 0;
}
