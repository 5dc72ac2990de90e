#include "ui/shell.hpp"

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
    if (!current) return request;
    request.proposed_name = display_file_name(*current);
    if (auto folder = parent_folder(*current); folder && !folder->empty()) request.start_folder = std::move(*folder);
    return request;
}

std::expected<core::Document, std::string> open_document(const std::filesystem::path& path,
                                                         std::span<const std::byte> bytes) {
    auto document = core::Document::open(bytes);
    if (document) return std::move(*document);
    const auto name = file_name_bytes(path);
    return std::unexpected(tr("{file} could not be opened: {reason}",
                              {{"file", name ? lossy_utf8(*name) : std::string()},
                               {"reason", document.error().message()}}));
}

std::expected<void, std::string> save_document(core::Document& document, const std::filesystem::path& target) {
    auto bytes = core::write_package(document);
    if (!bytes) return std::unexpected(bytes.error().message());  // nothing was created on disk
    return replace_file(target, *bytes);
}

}  // namespace zavu::ui
