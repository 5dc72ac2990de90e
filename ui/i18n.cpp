/*
 * Turns a PO catalogue into a map from message id to translation plus a list of header fields,
 * keeps one catalogue for the whole process, and answers tr() from it, falling back to the id
 * itself. fill() substitutes named placeholders in the looked-up text, and detect_language()
 * derives a lowercase, hyphenated language tag from the locale variables.
 */
#include "ui/i18n.hpp"

#include <cstdlib>

namespace zavu::ui {

namespace {

std::optional<Catalog>& process_catalog() {
    // A function-local static, so the catalogue exists before its first use whatever order statics
    // of other files are built in.
    static std::optional<Catalog> catalog;
    return catalog;
}

std::string_view trim_whitespace(std::string_view s) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::expected<Catalog, PoError> Catalog::parse(std::string_view po_text) {
    auto entries = parse_po(po_text);
    if (!entries) return std::unexpected(std::move(entries.error()));
    Catalog catalog;
    for (PoEntry& entry : *entries) {
        // Entries with a context are never looked up by a plain id.
        if (entry.context) continue;
        // Only the first form is kept, so plural entries translate as their first msgstr; an entry
        // with no form gives an empty text, which translation() treats as missing.
        std::string text = entry.translations.empty() ? std::string() : std::move(entry.translations.front());
        // The entry with an empty id is the header: each "Name: value" line becomes a trimmed
        // pair, e.g. "Language: de" gives ("Language", "de"); lines without a colon are skipped.
        if (entry.id.empty()) {
            for (std::string_view rest = text; !rest.empty();) {
                const std::size_t end = rest.find('\n');
                const std::string_view line = rest.substr(0, end);
                rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
                const std::size_t colon = line.find(':');
                if (colon == std::string_view::npos) continue;
                catalog.header_.emplace_back(std::string(trim_whitespace(line.substr(0, colon))),
                                             std::string(trim_whitespace(line.substr(colon + 1))));
            }
            continue;
        }
        // A later entry with the same id replaces an earlier one.
        catalog.entries_.insert_or_assign(std::move(entry.id), Entry{std::move(text), entry.fuzzy});
    }
    return catalog;
}

std::optional<std::string_view> Catalog::translation(std::string_view id) const {
    const auto it = entries_.find(id);
    // Fuzzy and empty translations count as absent, so tr() shows the English id for them.
    if (it == entries_.end() || it->second.fuzzy || it->second.text.empty()) return std::nullopt;
    return it->second.text;
}

std::optional<std::string_view> Catalog::header(std::string_view name) const {
    // Linear search; the first field of a name wins when the header repeats it.
    for (const auto& [key, value] : header_)
        if (key == name) return value;
    return std::nullopt;
}

void install_catalog(std::optional<Catalog> catalog) { process_catalog() = std::move(catalog); }

const Catalog* installed_catalog() {
    const auto& catalog = process_catalog();
    return catalog ? &*catalog : nullptr;
}

std::string_view tr(std::string_view id) {
    if (const Catalog* catalog = installed_catalog())
        if (auto text = catalog->translation(id)) return *text;
    return id;
}

// Finds each '{' and the next '}': with name=Ann, "Hi {name} {x}" becomes "Hi Ann {x}". An
// unmatched '{' is copied alone and scanning resumes after it, so "{{name}" gives "{Ann".
std::string fill(std::string_view text, std::initializer_list<Placeholder> values) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t open = text.find('{');
        if (open == std::string_view::npos) break;
        out.append(text.substr(0, open));
        text.remove_prefix(open);
        const std::size_t close = text.find('}');
        const Placeholder* match = nullptr;
        if (close != std::string_view::npos) {
            const std::string_view name = text.substr(1, close - 1);
            for (const Placeholder& p : values)
                if (p.name == name) match = &p;
        }
        if (match) {
            out.append(match->value);
            text.remove_prefix(close + 1);
        } else {
            out.push_back('{');
            text.remove_prefix(1);
        }
    }
    out.append(text);
    return out;
}

std::string tr(std::string_view id, std::initializer_list<Placeholder> values) { return fill(tr(id), values); }

std::optional<std::string> detect_language(const EnvLookup& env) {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = env(name);
        if (!value || !*value) continue;
        // The first set variable decides, even when it names no language.
        std::string_view v(value);
        // Only the first item of a colon list counts, then codeset and modifier are cut:
        // "de_DE.UTF-8:en" becomes "de_DE", and below "de-de".
        v = v.substr(0, v.find(':'));
        v = v.substr(0, v.find_first_of(".@"));
        v = trim_whitespace(v);
        std::string language;
        for (char c : v) language.push_back(c == '_' ? '-' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
        if (language.empty() || language == "c" || language == "posix") return std::nullopt;
        return language;
    }
    return std::nullopt;
}

std::optional<std::string> detect_language() {
    return detect_language([](const char* name) -> const char* { return std::getenv(name); });
}

bool is_german(std::string_view language) { return language == "de" || language.starts_with("de-"); }

}  // namespace zavu::ui
