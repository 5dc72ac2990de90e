// core/value.hpp: the typed value of a table cell, and the number grammar and shortest
// number form that cell values and style grammars share.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/xml/tree.hpp"
#include "core/xml/white_space.hpp"

namespace zavu::core {

using xml::trim_white_space;
using xml::white_space_at;

// The floating-point grammar of office:value: optional sign, digits with at most one point
// (at least one digit), optional exponent; or inf, infinity, nan in any case. No surrounding
// space. Correctly rounded; a magnitude too large gives an infinity, too small a zero.
std::optional<double> parse_number(std::string_view text);
std::optional<float> parse_number_f32(std::string_view text);

// The fewest significant digits that read back to the same value, in positional notation
// (never an exponent), no point for integral values; "NaN", "inf", "-inf"; "-0" for -0.0.
std::string shortest_number(double value);

struct CellValue {
    struct Empty {
        bool operator==(const Empty&) const = default;
    };
    struct Float {
        double value;
        bool operator==(const Float&) const = default;
    };
    // The fraction: 0.5 is fifty per cent.
    struct Percentage {
        double value;
        bool operator==(const Percentage&) const = default;
    };
    struct Currency {
        std::optional<std::string> code;
        double amount;
        bool operator==(const Currency&) const = default;
    };
    // Dates and times are carried verbatim, never interpreted.
    struct Date {
        std::string text;
        bool operator==(const Date&) const = default;
    };
    struct Time {
        std::string text;
        bool operator==(const Time&) const = default;
    };
    struct Boolean {
        bool value;
        bool operator==(const Boolean&) const = default;
    };
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };

    using Data = std::variant<Empty, Float, Percentage, Currency, Date, Time, Boolean, Text>;
    Data data;

    template <class T>
    static constexpr bool is_alternative =
        std::is_same_v<T, Empty> || std::is_same_v<T, Float> || std::is_same_v<T, Percentage> ||
        std::is_same_v<T, Currency> || std::is_same_v<T, Date> || std::is_same_v<T, Time> ||
        std::is_same_v<T, Boolean> || std::is_same_v<T, Text>;

    CellValue() = default;
    template <class Alternative>
        requires is_alternative<std::remove_cvref_t<Alternative>>
    CellValue(Alternative&& alternative) : data(std::forward<Alternative>(alternative)) {}

    template <class Alternative>
    bool is() const {
        return std::holds_alternative<Alternative>(data);
    }
    template <class Alternative>
    const Alternative* get_if() const {
        return std::get_if<Alternative>(&data);
    }

    // What a user typed or pasted: trimmed empty text is Empty, true/false in any ASCII case
    // Boolean, a finite number Float; anything else Text of the input unchanged.
    static CellValue parse_input(std::string_view typed);

    // The text that stands for the value, as written into a cell's paragraphs.
    std::string display_text() const;

    bool operator==(const CellValue&) const = default;
};

// The value of a table:table-cell by its office:value-type and value attributes.
CellValue read_cell_value(const xml::XmlElement& cell);

// The cell's text:p paragraphs joined by line feeds; leading empty paragraphs leave no trace.
std::string cell_paragraph_text(xml::ChildRange children);

}  // namespace zavu::core
