#include "ui/file_names.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace zavu::ui {

namespace {

// The path with a trailing "/" and trailing "." components removed, except a first component.
std::string_view trimmed(std::string_view s) {
    for (;;) {
        while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
        if (s.size() >= 2 && s.ends_with("/.")) {
            s.remove_suffix(1);
            continue;
        }
        return s;
    }
}

struct LastComponent {
    std::size_t start = 0;   // where it begins in the trimmed path
    std::string_view name;   // empty for the root and the empty path
};

LastComponent last_component(std::string_view whole) {
    const std::string_view s = trimmed(whole);
    if (s == "/") return {0, {}};
    const std::size_t slash = s.rfind('/');
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    return {start, s.substr(start)};
}

bool is_ordinary(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        if (c < 0) text += "\uFFFD";  // one replacement per maximal invalid subpart
        else text.append(bytes.substr(start, i - start));
    }
    return text;
}

std::optional<std::string> file_name_bytes(const std::filesystem::path& path) {
    const LastComponent last = last_component(path.native());
    if (!is_ordinary(last.name)) return std::nullopt;
    return std::string(last.name);
}

std::string display_file_name(const std::filesystem::path& path) {
    if (auto name = file_name_bytes(path)) return lossy_utf8(*name);
    return lossy_utf8(path.native());
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path) {
    const LastComponent last = last_component(path.native());
    if (last.name.empty()) return std::nullopt;
    std::string_view folder = std::string_view(path.native()).substr(0, last.start);
    if (folder.empty()) return std::filesystem::path();
    folder = trimmed(folder);
    return std::filesystem::path(std::string(folder));
}

std::filesystem::path with_default_extension(const std::filesystem::path& path, std::string_view extension) {
    const LastComponent last = last_component(path.native());
    if (!is_ordinary(last.name)) return path;
    const std::size_t dot = last.name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) return path;
    std::string result = path.native().substr(0, last.start + last.name.size());
    result += '.';
    result += extension;
    return std::filesystem::path(std::move(result));
}

std::filesystem::path temporary_path(const std::filesystem::path& target, std::size_t longest_name) {
    constexpr std::string_view PART = ".part";
    std::string name = display_file_name(target);
    if (name.size() + PART.size() > longest_name) {
        // The digits tell apart long names that share their first bytes, invalid ones included,
        // and stay the same from save to save, so that a leftover is found and replaced.
        std::uint32_t hash = 2166136261u;  // FNV-1a
        for (const unsigned char c : file_name_bytes(target).value_or(target.native())) hash = (hash ^ c) * 16777619u;
        static constexpr char HEX[] = "0123456789abcdef";
        std::string suffix = "~";
        for (int shift = 28; shift >= 0; shift -= 4) suffix += HEX[(hash >> shift) & 0xF];
        std::size_t keep = longest_name > suffix.size() + PART.size() ? longest_name - suffix.size() - PART.size() : 0;
        keep = std::min(keep, name.size());
        // Whole characters only: the display name is UTF-8 and stays so.
        while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        name.resize(keep);
        name += suffix;
    }
    name += PART;
    const LastComponent last = last_component(target.native());
    if (is_ordinary(last.name)) return std::filesystem::path(target.native().substr(0, last.start) + name);
    // No file name to replace ("/", ".."): the name goes below the path.
    std::string result = target.native();
    if (!result.empty() && result.back() != '/') result += '/';
    return std::filesystem::path(result + name);
}

}  // namespace zavu::ui
