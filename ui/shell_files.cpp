/*
 * Turns paths and bytes into what the shell shows and writes. It builds file dialog requests, caps
 * how much an open may inflate, and turns the core's open result into a Document or into a banner
 * refusal. It also writes the warning for a document that opened but cannot be saved, and saves by
 * building the package in memory before replace_file touches the target.
 */
#include "ui/shell.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace zavu::ui {

FileDialogRequest open_dialog_request(std::string_view kind_name, std::string_view extension) {
    FileDialogRequest request;
    request.filter_name = std::string(tr(kind_name));
    request.extensions = {std::string(extension)};
    return request;
}

FileDialogRequest save_dialog_request(std::string_view kind_name, std::string_view extension,
                                      const std::optional<std::filesystem::path>& current) {
    FileDialogRequest request = open_dialog_request(kind_name, extension);
    // Without a current file the save dialog gets only the filter, with no proposed name or start
    // folder.
    if (!current) return request;
    request.proposed_name = display_file_name(*current);
    // An empty parent (a bare name) is skipped, so the dialog keeps its own start folder.
    if (auto folder = parent_folder(*current); folder && !folder->empty()) request.start_folder = std::move(*folder);
    return request;
}

std::uint64_t memory_for_parts() {
    // UINT64_MAX stands for "unknown" until one of the two sources gives a figure.
    std::uint64_t memory = UINT64_MAX;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    rlimit limit{};
    // Example: 16 GiB of physical memory and an 8 GiB address-space limit keep 8 GiB, and 4 GiB is
    // returned.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        memory = std::min<std::uint64_t>(memory, limit.rlim_cur);
    // When neither source gave a figure, the open stays unbounded rather than being halved.
    return memory == UINT64_MAX ? memory : memory / 2;
}

std::string document_error_text(const core::DocumentError& error) {
    std::string text = error.message();
    if (error.has_fixed_text()) return std::string(tr(text));
    return text;
}

std::expected<core::Document, OpenRefusal> open_document(const std::filesystem::path& path,
                                                         std::span<const std::byte> bytes) {
    auto document = core::Document::open(bytes, core::InflateLimits{.memory_bytes = memory_for_parts()});
    if (document) return std::move(*document);
    const core::DocumentError& error = document.error();
    // Both kinds are refusals that keep the open document; every other error clears it in
    // open_path.
    const bool too_large = error.get_if<core::DocumentError::TooLarge>() || error.get_if<core::DocumentError::OutOfMemory>();
    const auto name = file_name_bytes(path);
    const std::string file = name ? lossy_utf8(*name) : std::string();
    const std::string reason = document_error_text(error);
    if (too_large)
        return std::unexpected(OpenRefusal{tr("{file} could not be read: {reason}", {{"file", file}, {"reason", reason}}), true});
    return std::unexpected(OpenRefusal{tr("{file} could not be opened: {reason}", {{"file", file}, {"reason", reason}})});
}

std::optional<std::string> open_warning(const core::Document& document) {
    if (!document.unwritable) return std::nullopt;
    const core::UnwritableAtOpen& found = *document.unwritable;
    char code[16];
    // The code point is shown as at least four hex digits, e.g. 0xE9 becomes "U+00E9".
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(found.character));
    // A cell address is named in preference to the part.
    if (found.cell)
        return tr("Cell {cell} holds the character {character}, which an OpenDocument file cannot carry: it can be "
                  "read, but not saved.",
                  {{"cell", *found.cell}, {"character", code}});
    return tr("{part} holds the character {character}, which an OpenDocument file cannot carry: it can be read, but "
              "not saved.",
              {{"part", found.part}, {"character", code}});
}

std::expected<void, std::string> save_document(core::Document& document, const std::filesystem::path& target,
                                               std::optional<FileStamp>* stamp) {
    auto bytes = core::write_package(document);
    if (!bytes) return std::unexpected(document_error_text(bytes.error()));  // nothing was created on disk
    return replace_file(target, *bytes, stamp);
}

std::string no_file_dialog_text() {
    return std::string(tr("No file dialog is available: install zenity or use a desktop with a file-chooser portal."));
}

bool something_at(const std::filesystem::path& path) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts; a failed lookup counts as
    // nothing there.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace zavu::ui
