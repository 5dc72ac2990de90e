// ui/i18n_po.hpp: a reader of GNU gettext PO catalogues (UTF-8 text).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavu::ui {

struct PoEntry {
    std::optional<std::string> context;  // msgctxt
    std::string id;                      // msgid
    std::optional<std::string> plural_id;
    std::vector<std::string> translations;  // msgstr, or msgstr[0], msgstr[1], ...
    bool fuzzy = false;
};

struct PoError {
    std::size_t line = 0;  // 1-based
    std::string message;
};

// Entries in file order, the header (the entry with the empty id) included. Obsolete entries ("#~")
// and comments are skipped; strings are joined and unescaped.
std::expected<std::vector<PoEntry>, PoError> parse_po(std::string_view text);

std::string describe(const PoError& error);

}  // namespace zavu::ui
