// ui/i18n.hpp: message lookup through the installed catalogue, placeholder filling, and the
// interface language from the environment.
#pragma once

#include "ui/i18n_po.hpp"

#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zavu::ui {

// One language's translations, keyed by the English message id.
class Catalog {
public:
    static std::expected<Catalog, PoError> parse(std::string_view po_text);

    // The translation of `id` when the catalogue has an entry for it (without a context) that is
    // neither empty nor fuzzy.
    std::optional<std::string_view> translation(std::string_view id) const;

    // A field of the header ("Language", "Content-Type", ...).
    std::optional<std::string_view> header(std::string_view name) const;

private:
    struct Entry {
        std::string text;
        bool fuzzy = false;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
    std::vector<std::pair<std::string, std::string>> header_;
};

// The process-wide catalogue. Installed once by the program entry before any other thread exists;
// only read afterwards. std::nullopt removes it (tests).
void install_catalog(std::optional<Catalog> catalog);
const Catalog* installed_catalog();

// The interface text for an English message id: its translation, else the id itself. The result
// refers to the catalogue or to `id`.
std::string_view tr(std::string_view id);

struct Placeholder {
    std::string_view name;  // without braces
    std::string_view value;
};

// Replaces every "{name}" of `text` whose name is given by its value, in one pass (values are not
// scanned again); other braces stay as they are.
std::string fill(std::string_view text, std::initializer_list<Placeholder> values);

// Looks `id` up, then fills its placeholders.
std::string tr(std::string_view id, std::initializer_list<Placeholder> values);

// The interface language, normalised (for example "de-de"), from the first of LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG that is set and not empty; none when that one names no language ("C",
// "POSIX", or nothing once normalised) or when none is set.
using EnvLookup = std::function<const char*(const char*)>;
std::optional<std::string> detect_language(const EnvLookup& env);
std::optional<std::string> detect_language();  // from the process environment

// "de" itself or any "de-…".
bool is_german(std::string_view language);

}  // namespace zavu::ui
