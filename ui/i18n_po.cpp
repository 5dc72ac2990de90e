/*
 * Parses the text of a gettext PO file line by line into entries of context, id, plural id,
 * translations and fuzzy flag. parse_po splits the input into numbered lines and feeds each to a
 * Parser, which tracks the entry being built and which of its strings a quoted continuation line
 * extends; a keyword that opens a new entry, a "#," flag line after a translation, or the end of
 * input completes the previous one. Each broken rule yields a PoError with its line number, and
 * describe() renders it as text.
 */
#include "ui/i18n_po.hpp"

#include <charconv>
#include <utility>

namespace zavu::ui {

namespace {

std::string_view trim(std::string_view s) {
    // Newlines are not in the set because lines arrive already split at '\n'; '\r' covers CRLF
    // files.
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one quoted C-style string that makes up all of `s`; the error text when it is not one.
std::expected<std::string, std::string> read_string(std::string_view s) {
    if (s.empty() || s.front() != '"') return std::unexpected("expected a quoted string");
    std::string out;
    std::size_t i = 1;
    for (;;) {
        if (i >= s.size()) return std::unexpected("unterminated string");
        const char c = s[i++];
        if (c == '"') break;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i >= s.size()) return std::unexpected("unterminated string");
        const char e = s[i++];
        switch (e) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case 'a': out.push_back('\a'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'v': out.push_back('\v'); break;
        case '\\': case '"': case '\'': case '?': out.push_back(e); break;
        case 'x': {
            int value = 0, digits = 0;
            // At most two hex digits are read: "\x414" gives the byte 0x41 followed by '4'.
            for (; i < s.size() && digits < 2 && hex_value(s[i]) >= 0; ++i, ++digits) value = value * 16 + hex_value(s[i]);
            if (digits == 0) return std::unexpected("\\x without hexadecimal digits");
            out.push_back(static_cast<char>(value));
            break;
        }
        default:
            if (is_octal(e)) {
                int value = e - '0';
                // Up to three octal digits in all, the first being e: "\101" gives the byte 65.
                for (int digits = 1; i < s.size() && digits < 3 && is_octal(s[i]); ++i, ++digits)
                    value = value * 8 + (s[i] - '0');
                out.push_back(static_cast<char>(value));
                break;
            }
            return std::unexpected(std::string("unknown escape \\") + e);
        }
    }
    // Only whitespace may follow the closing quote; a trailing comment is an error.
    if (!trim(s.substr(i)).empty()) return std::unexpected("text after the closing quote");
    return out;
}

// Which string of the entry a line that starts with a quote extends.
enum class Field { None, Context, Id, PluralId, Translation };

struct Parser {
    std::vector<PoEntry> entries;
    PoEntry entry;
    bool has_id = false;
    bool has_translation = false;
    // Set by a "#, fuzzy" line and handed to the next entry when its first keyword arrives.
    bool fuzzy_next = false;
    Field field = Field::None;
    std::size_t translation_index = 0;
    // The line of the entry's first keyword, reported by errors found when the entry is finished.
    std::size_t entry_line = 0;

    std::optional<PoError> finish_entry() {
        // Nothing started: no error and no entry, as when called again after an entry was
        // completed or at the end of an empty file.
        if (!has_id && !has_translation && !entry.context) return std::nullopt;
        // A lone msgctxt also lands here and is reported as msgstr without msgid.
        if (!has_id) return PoError{entry_line, "msgstr without msgid"};
        if (!has_translation) return PoError{entry_line, "msgid without msgstr"};
        entries.push_back(std::move(entry));
        entry = PoEntry{};
        has_id = has_translation = false;
        field = Field::None;
        return std::nullopt;
    }

    std::string* current() {
        switch (field) {
        // Context and PluralId are only set right after their optional was filled, so these
        // dereferences have a value.
        case Field::Context: return &*entry.context;
        case Field::Id: return &entry.id;
        case Field::PluralId: return &*entry.plural_id;
        case Field::Translation: return &entry.translations[translation_index];
        case Field::None: return nullptr;
        }
        return nullptr;
    }

    std::optional<PoError> line(std::string_view text, std::size_t number) {
        text = trim(text);
        if (text.empty()) return std::nullopt;
        if (text.front() == '#') {
            if (text.starts_with("#,")) {
                // Flags belong to the entry that follows; a finished entry ends here.
                if (has_translation)
                    if (auto error = finish_entry()) return error;
                // Splits the flag list at commas; only fuzzy is kept, e.g. from "#, fuzzy,
                // c-format".
                for (std::string_view flags = text.substr(2); !flags.empty();) {
                    const std::size_t comma = flags.find(',');
                    if (trim(flags.substr(0, comma)) == "fuzzy") fuzzy_next = true;
                    flags = comma == std::string_view::npos ? std::string_view{} : flags.substr(comma + 1);
                }
            }
            return std::nullopt;  // other comments, obsolete entries ("#~") included
        }
        if (text.front() == '"') {
            // A quoted line continues the last keyword's string: msgid "" followed by "Hello"
            // gives the id "Hello".
            std::string* target = current();
            if (!target) return PoError{number, "string outside an entry"};
            auto s = read_string(text);
            if (!s) return PoError{number, s.error()};
            *target += *s;
            return std::nullopt;
        }
        // A quote also ends the keyword, so msgid"x" without a space parses.
        const std::size_t space = text.find_first_of(" \t\"");
        const std::string_view keyword = text.substr(0, space);
        const std::string_view rest = space == std::string_view::npos ? std::string_view{} : trim(text.substr(space));
        auto value = read_string(rest);
        if (!value) return PoError{number, std::string(keyword) + ": " + value.error()};

        const bool starts_entry = keyword == "msgctxt" || keyword == "msgid";
        // A msgctxt or msgid after a msgstr, or a second msgid, closes the previous entry first.
        if (starts_entry && (has_translation || (keyword == "msgid" && has_id))) {
            if (auto error = finish_entry()) return error;
        }
        // Only the first keyword of an entry records its line and takes the pending fuzzy flag, so
        // msgctxt followed by msgid counts once.
        if (starts_entry && !has_id && !entry.context) {
            entry_line = number;
            entry.fuzzy = std::exchange(fuzzy_next, false);
        }
        if (keyword == "msgctxt") {
            if (has_id) return PoError{number, "msgctxt after msgid"};
            if (entry.context) return PoError{number, "a second msgctxt"};
            entry.context = std::move(*value);
            field = Field::Context;
        } else if (keyword == "msgid") {
            entry.id = std::move(*value);
            has_id = true;
            field = Field::Id;
        } else if (keyword == "msgid_plural") {
            if (!has_id || has_translation) return PoError{number, "msgid_plural out of place"};
            entry.plural_id = std::move(*value);
            field = Field::PluralId;
        } else if (keyword == "msgstr" || keyword.starts_with("msgstr[")) {
            if (!has_id) return PoError{number, "msgstr without msgid"};
            std::size_t index = 0;
            if (keyword != "msgstr") {
                // For "msgstr[12]" the digits are keyword.substr(7, 2), "12"; the check on ']'
                // keeps "msgstr[1x" from passing.
                const std::string_view digits = keyword.substr(7, keyword.size() - 8);
                const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
                if (ec != std::errc{} || end != digits.data() + digits.size() || !keyword.ends_with("]"))
                    return PoError{number, "malformed " + std::string(keyword)};
            }
            // Forms must come as 0, 1, 2 and so on; a plain msgstr counts as form 0.
            if (index != entry.translations.size()) return PoError{number, "msgstr forms out of order"};
            entry.translations.push_back(std::move(*value));
            translation_index = index;
            has_translation = true;
            field = Field::Translation;
        } else {
            return PoError{number, "unknown keyword " + std::string(keyword)};
        }
        return std::nullopt;
    }
};

}  // namespace

std::expected<std::vector<PoEntry>, PoError> parse_po(std::string_view text) {
    // A UTF-8 byte order mark at the start is skipped.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Parser parser;
    std::size_t number = 0;
    // number == 0 lets empty input pass through line() once; a final '\n' ends the loop without an
    // extra empty line.
    while (!text.empty() || number == 0) {
        ++number;
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (auto error = parser.line(line, number)) return std::unexpected(std::move(*error));
        if (text.empty()) break;
    }
    // The last entry has no following keyword, so it is closed here.
    if (auto error = parser.finish_entry()) return std::unexpected(std::move(*error));
    return std::move(parser.entries);
}

std::string describe(const PoError& error) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, error.line).ptr;
    return "line " + std::string(digits, end) + ": " + error.message;
}

}  // namespace zavu::ui
