// ui/shell_files.hpp: the shell's open and save flow: the file dialogs, reading a file into the
// view, and writing the open document safely over its file.
//
// Included by ui/shell.hpp, whose ShellApp declares these operations.
#pragma once

#include "core/document.hpp"
#include "ui/disk_file.hpp"
#include "ui/file_dialog.hpp"
#include "ui/file_names.hpp"
#include "ui/fonts.hpp"
#include "ui/i18n.hpp"
#include "ui/shell.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zavu::ui {

// The open dialog's request: the translated kind name and the one extension.
FileDialogRequest open_dialog_request(std::string_view kind_name, std::string_view extension);
// The save dialog's request: as for opening, and with a current file its name and its folder
// (no folder for a bare name or a path without a parent).
FileDialogRequest save_dialog_request(std::string_view kind_name, std::string_view extension,
                                      const std::optional<std::filesystem::path>& current);

// How many bytes an open may hold inflated: half of what this process could have, the smaller
// of the machine's memory and the address-space limit.
std::uint64_t memory_for_parts();

// The core's reason, translated where it is a fixed text.
std::string document_error_text(const core::DocumentError& error);

// Why a file's bytes gave no Document: the banner's text, and whether the file merely does not
// fit into memory. Such a file is refused like one that cannot be read, so the open document
// stays; any other refusal means the bytes are no spreadsheet.
struct OpenRefusal {
    std::string message;
    bool keeps_document = false;
};

// The Document in a file's bytes, or the refusal: "{file} could not be opened: {reason}" with the
// path's file name (or nothing) and the core's reason, or "{file} could not be read: {reason}"
// when it would not fit. An open that would inflate more than memory_for_parts() is refused.
std::expected<core::Document, OpenRefusal> open_document(const std::filesystem::path& path,
                                                         std::span<const std::byte> bytes);

// What the banner says about a document that opened but cannot be saved as it is: the cell or
// part holding a character that XML cannot carry. None for every other document.
std::optional<std::string> open_warning(const core::Document& document);

// Writes the document's package (read back and checked by the core) over `target`; on failure
// the reason: the core's text, or the failing file operation's. `stamp` as for replace_file.
std::expected<void, std::string> save_document(core::Document& document, const std::filesystem::path& target,
                                               std::optional<FileStamp>* stamp = nullptr);

// The banner's text when neither the portal nor zenity can show a file dialog.
std::string no_file_dialog_text();

// Something is at the path, a link that leads nowhere included.
bool something_at(const std::filesystem::path& path);

// The view's part of an open: build the Document, set up its fonts, install it, and give what
// open_warning says of it; or the message.
template <DocumentView View>
std::expected<std::optional<std::string>, OpenRefusal> load_document(View& view, gui::GuiContext& context,
                                                                     const std::filesystem::path& path,
                                                                     std::span<const std::byte> bytes) {
    auto document = open_document(path, bytes);
    if (!document) return std::unexpected(std::move(document.error()));
    // Built before anything is handed over, so that a failed allocation changes nothing.
    auto fonts = document_font_registry(*document);
    auto warning = open_warning(*document);
    // Installed when the next frame begins, so the Document's first frame has its faces.
    context.set_fonts(std::move(fonts));
    view.install(std::move(*document));
    return warning;
}

template <DocumentView View>
void ShellApp<View>::open_dialog(gui::GuiContext& context) {
    const auto file = show_file_dialog(FileDialogKind::Open, open_dialog_request(kind_name, extension));
    if (!file) {
        error_banner = no_file_dialog_text();
        return;
    }
    if (!*file) return;
    open_path(context, **file);
}

template <DocumentView View>
void ShellApp<View>::open_path(gui::GuiContext& context, const std::filesystem::path& file) {
    auto refuse_read = [&](std::string_view reason) {
        // The open document, its path and its history stay as they were.
        error_banner = tr("{file} could not be read: {reason}", {{"file", display_file_name(file)}, {"reason", reason}});
    };
    FileStamp stamp;
    auto bytes = read_file(file, readable_file_limit(), &stamp);
    if (!bytes) return refuse_read(bytes.error());
    std::expected<std::optional<std::string>, OpenRefusal> loaded;
    try {
        loaded = load_document(view, context, file, *bytes);
    } catch (const std::bad_alloc&) {
        // The Document is built whole before anything of the view changes: a file that does not
        // fit into memory once inflated is refused like one that cannot be read.
        return refuse_read(tr("too large to open"));
    }
    if (!loaded) {
        error_banner = std::move(loaded.error().message);
        if (loaded.error().keeps_document) return;
        view.reset();
        path.reset();
        disk_stamp.reset();
        history.clear();
        return;
    }
    path = file;
    disk_stamp = stamp;
    error_banner = std::move(*loaded);
    just_opened = true;
    history.clear();
    edit_mode = settings.open_in_edit_mode;
}

template <DocumentView View>
bool ShellApp<View>::save_as_dialog() {
    const auto chosen = show_file_dialog(FileDialogKind::Save, save_dialog_request(kind_name, extension, path));
    if (!chosen) {
        error_banner = no_file_dialog_text();
        return false;
    }
    if (!*chosen) return false;
    const std::filesystem::path target = with_default_extension(**chosen, extension);
    // The dialog confirmed the name it gave, not the one with the extension added.
    if (target != **chosen && view.document && something_at(target) && !is_document_file(target)) {
        save_question = SaveQuestion{.kind = SaveQuestionKind::ReplaceOther, .target = target, .becomes_path = true};
        return false;
    }
    return save_to(target, true);
}

template <DocumentView View>
bool ShellApp<View>::is_document_file(const std::filesystem::path& target) const {
    std::error_code error;
    return path && std::filesystem::equivalent(target, *path, error);
}

template <DocumentView View>
bool ShellApp<View>::save_to(const std::filesystem::path& target, bool becomes_path) {
    if (!view.document) return false;
    // A file that is gone is written as it would be without the check.
    if (disk_stamp && is_document_file(target)) {
        if (const auto now = file_stamp(target); now && *now != *disk_stamp) {
            save_question = SaveQuestion{.kind = SaveQuestionKind::ChangedOnDisk, .target = target,
                                         .becomes_path = becomes_path};
            return false;
        }
    }
    return write_to(target, becomes_path);
}

template <DocumentView View>
bool ShellApp<View>::write_to(const std::filesystem::path& target, bool becomes_path) {
    if (!view.document) return false;
    std::expected<void, std::string> saved;
    std::optional<FileStamp> written;
    try {
        saved = save_document(*view.document, target, &written);
    } catch (const std::bad_alloc&) {
        // The package is built in memory before the disk is touched; a temporary file that was
        // already made is removed on the way out.
        saved = std::unexpected(document_error_text(core::DocumentError::OutOfMemory{}));
    }
    // Once the new file is in place it is the document's, even when the save still failed after.
    if (written && is_document_file(target)) disk_stamp = written;
    if (!saved) {
        error_banner = tr("{file} could not be saved: {reason}",
                          {{"file", display_file_name(target)}, {"reason", saved.error()}});
        return false;
    }
    history.mark_saved();
    error_banner.reset();
    if (becomes_path) {
        path = target;
        disk_stamp = written;
    }
    return true;
}

template <DocumentView View>
bool ShellApp<View>::save() {
    if (path) return save_to(std::filesystem::path(*path));
    return save_as_dialog();
}

template <DocumentView View>
void ShellApp<View>::reload(gui::GuiContext& context) {
    if (path) open_path(context, std::filesystem::path(*path));
}

template <DocumentView View>
void ShellApp<View>::close_document() {
    view.reset();
    path.reset();
    disk_stamp.reset();
    error_banner.reset();
    history.clear();
}

}  // namespace zavu::ui
