// core/value.cpp. Sections: number grammar, shortest form, CellValue, reading cells.
#include "core/value.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zavu::core {

// ---- number grammar ----

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only A to Z in the first argument are folded, so the second must already be lower case; a length
// mismatch returns false before any character is compared.
bool equals_ascii_nocase(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Reads the unsigned part of the grammar. When the text does not match, returns false. On
// success, magnitude holds a rough decimal exponent of the value (the position of its first
// significant digit, exponent included), which decides whether an out-of-range result is an
// overflow or an underflow; zero_mantissa is true when all digits are zero.
bool match_unsigned(std::string_view s, std::int64_t& magnitude, bool& zero_mantissa) {
    std::size_t i = 0, n = s.size();
    std::int64_t int_digits = 0;
    std::int64_t first_significant = 0;  // decimal exponent of the first non-zero digit
    bool seen_significant = false;
    std::size_t digits = 0;
    // Leading zeros count toward digits but not toward int_digits, so "007" gives
    // first_significant 1, the same as "7".
    while (i < n && is_digit(s[i])) {
        if (!seen_significant && s[i] != '0') seen_significant = true;
        if (seen_significant) ++int_digits;
        ++digits;
        ++i;
    }
    // For "123", int_digits is 3, so first_significant is 3: the first digit stands just below
    // 10^3.
    if (seen_significant) first_significant = int_digits;
    if (i < n && s[i] == '.') {
        ++i;
        std::int64_t place = 0;
        while (i < n && is_digit(s[i])) {
            --place;
            // For "0.0012", the digit 1 is read at place -3, so first_significant becomes -2,
            // matching 1.2e-3.
            if (!seen_significant && s[i] != '0') {
                seen_significant = true;
                first_significant = place + 1;
            }
            ++digits;
            ++i;
        }
    }
    // Rejects "." and "e5", which have no digit; "0." passes, since a zero counts as a digit.
    if (digits == 0) return false;
    std::int64_t exponent = 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) {
            negative = s[i] == '-';
            ++i;
        }
        // A bare "1e" or "1e+" is rejected here; "1ex" is rejected later by the end-of-text check.
        if (i == n) return false;
        while (i < n && is_digit(s[i])) {
            // Further digits are read but no longer accumulated, which keeps the int64 from
            // overflowing; an exponent this large is already far out of range either way.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (negative) exponent = -exponent;
    }
    // Any trailing character, white space included, rejects the text.
    if (i != n) return false;
    zero_mantissa = !seen_significant;
    magnitude = first_significant + exponent;
    return true;
}

template <class T>
std::optional<T> parse_floating(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    std::string_view rest = text;
    // The sign is removed and applied afterwards by sign, since std::from_chars accepts no leading
    // '+'.
    if (rest.front() == '+' || rest.front() == '-') {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    auto sign = [&](T v) { return negative ? -v : v; };
    // These are checked after the sign is removed, so "-Inf" gives negative infinity and "-nan"
    // gives a NaN with its sign bit set.
    if (equals_ascii_nocase(rest, "inf") || equals_ascii_nocase(rest, "infinity"))
        return sign(std::numeric_limits<T>::infinity());
    if (equals_ascii_nocase(rest, "nan")) return sign(std::numeric_limits<T>::quiet_NaN());

    std::int64_t magnitude = 0;
    bool zero = false;
    // The grammar is checked first, so only the forms it accepts reach std::from_chars.
    if (!match_unsigned(rest, magnitude, zero)) return std::nullopt;
    // An all-zero mantissa returns at once, so "0e99999" is zero and never counts as out of range;
    // "-0" gives -0.0.
    if (zero) return sign(T(0));
    T value{};
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value,
                                     std::chars_format::general);
    // On overflow or underflow, magnitude decides: "1e400" has magnitude 401 and gives infinity,
    // while "1e-400" has magnitude -399 and gives zero.
    if (ec == std::errc::result_out_of_range)
        value = magnitude > 0 ? std::numeric_limits<T>::infinity() : T(0);
    else if (ec != std::errc{} || ptr != rest.data() + rest.size())
        return std::nullopt;
    return sign(value);
}

}  // namespace

std::optional<double> parse_number(std::string_view text) { return parse_floating<double>(text); }

std::optional<float> parse_number_f32(std::string_view text) { return parse_floating<float>(text); }

// ---- shortest form ----

std::string shortest_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Shortest round-trip digits come from the scientific form; the fixed form would print
    // the exact binary value of large numbers instead of the shortest digits.
    char buffer[64];
    // The scientific form of a double needs at most about 24 characters, well within the buffer.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));

    std::string out;
    // The sign is kept apart from the digits, so -0.0 comes out as "-0".
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    // For 1234.5 the form is "1.2345e+03": digits become "12345" and exponent 3, so point is 4 and
    // the result is "1234.5".
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exp_text = sci.substr(e + 1);
    // std::from_chars takes no leading '+', but it does take the '-' of a negative exponent.
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    // The first digit stands at 10^exponent; digits beyond the last significant one are zeros.
    int point = exponent + 1;  // digits before the decimal point
    int count = static_cast<int>(digits.size());
    // For 0.00123 ("1.23e-03") point is -2, which gives "0." then two zeros then "123".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

// ---- CellValue ----

CellValue CellValue::parse_input(std::string_view typed) {
    // Only the tests use the trimmed text; Text keeps what was typed, surrounding space included.
    std::string_view trimmed = trim_white_space(typed);
    if (trimmed.empty()) return Empty{};
    if (equals_ascii_nocase(trimmed, "true")) return Boolean{true};
    if (equals_ascii_nocase(trimmed, "false")) return Boolean{false};
    // Non-finite readings such as "inf" or "1e400" fall through to Text.
    if (auto number = parse_number(trimmed); number && std::isfinite(*number)) return Float{*number};
    return Text{std::string(typed)};
}

std::string CellValue::display_text() const {
    struct Visitor {
        std::string operator()(const Empty&) const { return {}; }
        std::string operator()(const Float& v) const { return shortest_number(v.value); }
        std::string operator()(const Percentage& v) const {
            // The stored fraction is scaled to per cent, so 0.125 is shown as "12.5%".
            return shortest_number(v.value * 100.0) + "%";
        }
        // The currency code is left out; only the amount is shown.
        std::string operator()(const Currency& v) const { return shortest_number(v.amount); }
        std::string operator()(const Date& v) const { return v.text; }
        std::string operator()(const Time& v) const { return v.text; }
        std::string operator()(const Boolean& v) const { return v.value ? "TRUE" : "FALSE"; }
        std::string operator()(const Text& v) const { return v.text; }
    };
    return std::visit(Visitor{}, data);
}

// ---- reading cells ----

std::string cell_paragraph_text(xml::ChildRange children) {
    std::string text;
    // Non-element nodes and elements other than text:p are skipped.
    for (const xml::XmlNode& node : children) {
        const xml::XmlElement* e = node.as_element();
        if (!e || !e->name().matches(xml::Namespace::Text, "p")) continue;
        // The line feed goes in only once some text exists, so empty paragraphs before the first
        // text leave nothing.
        if (!text.empty()) text += '\n';
        xml::text_content(*e, text);
    }
    return text;
}

CellValue read_cell_value(const xml::XmlElement& cell) {
    using xml::Namespace;
    using V = CellValue;
    auto office = [&](std::string_view local) { return xml::attr_value(cell, Namespace::Office, local); };
    // Gives none when the attribute is missing or fails the number grammar; "inf" still reads here
    // as an infinity.
    auto number = [&](std::string_view local) -> std::optional<double> {
        auto text = office(local);
        return text ? parse_number(*text) : std::nullopt;
    };
    auto paragraphs = [&] { return cell_paragraph_text(cell.children()); };

    auto type = office("value-type");
    // A missing or unrecognised value-type falls through to the paragraph text below.
    if (type) {
        if (*type == "float") {
            if (auto v = number("value")) return V::Float{*v};
            // A float without a readable value is Empty even when the cell has paragraph text.
            return V::Empty{};
        }
        if (*type == "percentage") {
            if (auto v = number("value")) return V::Percentage{*v};
            return V::Empty{};
        }
        if (*type == "currency") {
            auto amount = number("value");
            if (!amount) return V::Empty{};
            std::optional<std::string> code;
            if (auto c = office("currency")) code = std::string(*c);
            return V::Currency{std::move(code), *amount};
        }
        if (*type == "date") {
            if (auto v = office("date-value")) return V::Date{std::string(*v)};
            return V::Empty{};
        }
        if (*type == "time") {
            if (auto v = office("time-value")) return V::Time{std::string(*v)};
            return V::Empty{};
        }
        if (*type == "boolean") {
            auto v = office("boolean-value");
            if (!v) return V::Empty{};
            // Unlike parse_input, only exact lower-case "true" and "false" are accepted, after
            // trimming.
            std::string_view trimmed = trim_white_space(*v);
            if (trimmed == "true") return V::Boolean{true};
            if (trimmed == "false") return V::Boolean{false};
            return V::Empty{};
        }
        if (*type == "string") {
            // string-value wins over the paragraphs; without it a string cell is always Text, even
            // when the text is empty, never Empty.
            if (auto v = office("string-value")) return V::Text{std::string(*v)};
            return V::Text{paragraphs()};
        }
    }
    std::string text = paragraphs();
    // A cell with no paragraph text reads as Empty rather than an empty Text.
    if (text.empty()) return V::Empty{};
    return V::Text{std::move(text)};
}

}  // namespace zavu::core
