// core/package_write.cpp: building a package for a save (write_archive, write_package) and
// the read-back check.
//
// Deflated entries are compressed here with libdeflate and handed to libzip already
// compressed, through a source whose stat names the method, sizes and CRC, so libzip copies
// them as they are. libzip writes into a seekable in-memory buffer, so it rewrites each local
// header after the data and needs no data descriptors.

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <system_error>

#include "core/huge_pages.hpp"
#include "core/package.hpp"
#include "core/xml/reader.hpp"
#include "core/xml/tree.hpp"
#include "core/xml/writer.hpp"

namespace zavu::core {

namespace {

constexpr int COMPRESSION_LEVEL = 6;
constexpr std::uint64_t ENTRY_LIMIT = std::uint64_t{1} << 32;  // no ZIP64 per entry
constexpr zip_uint16_t DOS_DATE_1980_01_01 = 0x0021;
constexpr zip_uint16_t DOS_TIME_MIDNIGHT = 0;
constexpr zip_uint32_t FILE_MODE = 0100644;
constexpr zip_uint32_t DIRECTORY_MODE = 040755;
constexpr std::string_view XML_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

DocumentError unreadable(std::string description) {
    return DocumentError::UnreadablePackage{std::move(description)};
}

// One entry's bytes as libzip should copy them: either stored, or already deflated.
struct EntrySource {
    EntrySource() {
        zip_stat_init(&stat);
        zip_error_init(&error);
    }
    ~EntrySource() { zip_error_fini(&error); }
    EntrySource(const EntrySource&) = delete;
    EntrySource& operator=(const EntrySource&) = delete;

    const char* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    zip_stat_t stat;
    zip_error_t error;
};

zip_int64_t entry_source_callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<EntrySource*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        source->position = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const std::size_t n = std::min<std::size_t>(length, source->size - source->position);
        if (n > 0) std::memcpy(data, source->data + source->position, n);
        source->position += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
        if (!st) return -1;
        *st = source->stat;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
        delete source;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

struct ArchiveDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

std::string archive_error(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

class ArchiveWriter {
public:
    std::expected<void, DocumentError> begin() {
        zip_error_t error;
        zip_error_init(&error);
        buffer_.reset(zip_source_buffer_create(nullptr, 0, 0, &error));
        if (buffer_) archive_.reset(zip_open_from_source(buffer_.get(), ZIP_TRUNCATE, &error));
        if (!archive_) {
            std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            return std::unexpected(unreadable(std::move(text)));
        }
        zip_error_fini(&error);
        // The archive owns one reference to the buffer; keep ours to read the result.
        zip_source_keep(buffer_.get());
        return {};
    }

    // A directory is written like a file without data, so it keeps its method too.
    std::expected<void, DocumentError> add(const PackageEntry& entry, bool stored) {
        zip_t* archive = archive_.get();
        std::string name = entry.name;
        if (entry.is_directory && !name.ends_with('/')) name += '/';
        const std::string_view data = entry.is_directory ? std::string_view() : std::string_view(entry.data);
        if (data.size() >= ENTRY_LIMIT) return std::unexpected(too_large(name));
        const std::string_view payload = stored ? data : compress(data);
        if (payload.size() >= ENTRY_LIMIT) return std::unexpected(too_large(name));

        auto state = std::make_unique<EntrySource>();
        state->data = payload.data();
        state->size = payload.size();
        state->stat.valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        state->stat.size = data.size();
        state->stat.encryption_method = ZIP_EM_NONE;
        state->stat.comp_method = stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        if (!stored) {
            // Sizes and CRC given, libzip copies the deflated bytes as they are.
            state->stat.comp_size = payload.size();
            state->stat.crc = libdeflate_crc32(0, data.data(), data.size());
            state->stat.valid |= ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
        }
        zip_source_t* source = zip_source_function(archive, entry_source_callback, state.get());
        if (!source) return std::unexpected(unreadable(archive_error(archive)));
        state.release();  // the source frees it

        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return std::unexpected(unreadable(archive_error(archive)));
        }
        const auto i = static_cast<zip_uint64_t>(index);
        const zip_uint32_t mode = entry.is_directory ? DIRECTORY_MODE : FILE_MODE;
        if (zip_set_file_compression(archive, i, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_dostime(archive, i, DOS_TIME_MIDNIGHT, DOS_DATE_1980_01_01, 0) != 0 ||
            zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, mode << 16) != 0)
            return std::unexpected(unreadable(archive_error(archive)));
        return {};
    }

    std::expected<std::vector<std::byte>, DocumentError> finish() {
        if (zip_close(archive_.get()) != 0) return std::unexpected(unreadable(archive_error(archive_.get())));
        archive_.release();  // zip_close freed it

        zip_source_t* buffer = buffer_.get();
        zip_stat_t st;
        std::vector<std::byte> bytes;
        if (zip_source_stat(buffer, &st) != 0 || zip_source_open(buffer) != 0)
            return std::unexpected(unreadable(zip_error_strerror(zip_source_error(buffer))));
        bytes.reserve(st.size);
        prefer_huge_pages_for(bytes);
        bytes.resize(st.size);
        std::size_t got = 0;
        while (got < bytes.size()) {
            const zip_int64_t r = zip_source_read(buffer, bytes.data() + got, bytes.size() - got);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        zip_source_close(buffer);
        if (got != bytes.size()) return std::unexpected(unreadable(zip_error_strerror(zip_source_error(buffer))));
        return bytes;
    }

private:
    static DocumentError too_large(const std::string& name) {
        return unreadable(name + " is 4 GiB or larger, which a package cannot hold without ZIP64");
    }

    std::string_view compress(std::string_view data) {
        if (!compressor_) compressor_.reset(libdeflate_alloc_compressor(COMPRESSION_LEVEL));
        std::string& packed = packed_.emplace_back();
        // The operation gets the capacity, not the size asked for, in libstdc++ 12.
        const std::size_t bound = libdeflate_deflate_compress_bound(compressor_.get(), data.size());
        packed.resize_and_overwrite(bound, [&](char* out, std::size_t) {
            prefer_huge_pages(out, bound);
            return libdeflate_deflate_compress(compressor_.get(), data.data(), data.size(), out, bound);
        });
        // The bound is about the input's size; keep only what the output needs.
        packed.shrink_to_fit();
        return packed;
    }

    // Declared first so it is freed last: the archive holds a reference to it.
    std::unique_ptr<zip_source_t, SourceFree> buffer_;
    std::unique_ptr<zip_t, ArchiveDiscard> archive_;
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor_;
    // Compressed data must stay put until zip_close has copied it.
    std::deque<std::string> packed_;
};

// `previous`: the part's stale bytes, whose size is a good guess of the new size, so a large
// part grows without being copied again and again. Their storage takes the new bytes when it
// has that room (it has after one save): its pages are mapped already, so a large part costs
// no page faults to write.
std::string serialise(const xml::XmlElement& root, PackageEntry* previous) {
    std::string out;
    if (previous) {
        const std::size_t guess = previous->data.size() + previous->data.size() / 16;
        if (previous->data.capacity() >= guess) {
            out = std::move(previous->data);
            out.clear();
        } else {
            out.reserve(guess);
            prefer_huge_pages_for(out);
        }
    }
    out.reserve(4096);
    out.append(XML_DECLARATION);
    xml::write_element(out, root);
    return out;
}

std::expected<void, DocumentError> parse_and_compare(std::string_view text, std::string_view name,
                                                     const xml::XmlElement& expected) {
    auto tree = xml::parse_xml(text, name);
    if (!tree) return std::unexpected(tree.error());
    if (!xml::elements_equal(*tree, expected))
        return std::unexpected(DocumentError::ReadBackMismatch{std::string(name)});
    return {};
}

// A part's written text with the outcome of parsing it and comparing the tree: when the part
// reads back as exactly that text, the outcome is the read-back's own.
struct CheckedText {
    std::string_view text;
    std::expected<void, DocumentError> outcome;
};

std::expected<void, DocumentError> compare_part(const Package& package, std::string_view name,
                                                const xml::XmlElement& expected, const CheckedText* checked) {
    const PackageEntry* found = find_package_entry(package.entries, name);
    if (!found) {
        if (name == "content.xml") return std::unexpected(DocumentError::MissingPart{std::string(name)});
        return std::unexpected(DocumentError::ReadBackMismatch{std::string(name)});
    }
    if (checked && found->data == checked->text) return checked->outcome;
    return parse_and_compare(found->data, name, expected);
}

std::expected<void, DocumentError> check_parts(std::span<const std::byte> bytes, const xml::XmlElement& content,
                                               const xml::XmlElement* styles, const CheckedText* content_checked,
                                               const CheckedText* styles_checked) {
    auto package = open_package(bytes);
    if (!package) return std::unexpected(package.error());
    if (auto same = compare_part(*package, "content.xml", content, content_checked); !same) return same;
    if (styles) {
        if (auto same = compare_part(*package, "styles.xml", *styles, styles_checked); !same) return same;
    }
    return {};
}

}  // namespace

std::expected<std::vector<std::byte>, DocumentError> write_archive(const std::vector<PackageEntry>& entries) {
    ArchiveWriter writer;
    if (auto begun = writer.begin(); !begun) return std::unexpected(begun.error());

    if (const PackageEntry* mimetype = find_package_entry(entries, "mimetype")) {
        if (auto added = writer.add(*mimetype, true); !added) return std::unexpected(added.error());
    }
    for (const auto& entry : entries) {
        if (entry.name == "mimetype") continue;
        if (auto added = writer.add(entry, entry.stored); !added) return std::unexpected(added.error());
    }
    return writer.finish();
}

std::expected<void, DocumentError> check_read_back(std::span<const std::byte> bytes, const xml::XmlElement& content,
                                                   const xml::XmlElement* styles) {
    return check_parts(bytes, content, styles, nullptr, nullptr);
}

std::expected<std::vector<std::byte>, DocumentError> write_package(const xml::XmlElement& content,
                                                                   const xml::XmlElement* styles,
                                                                   std::vector<PackageEntry>& entries) {
    set_package_entry(entries, "content.xml", serialise(content, find_package_entry(entries, "content.xml")));
    if (styles) set_package_entry(entries, "styles.xml", serialise(*styles, find_package_entry(entries, "styles.xml")));

    // Compressing a large part takes longer than parsing it, so the written texts are parsed
    // and compared on a second thread meanwhile. The read-back then only has to find that
    // each part inflates to the very text that was parsed; any part that does not is parsed
    // from what was read back, as the check asks.
    const std::string_view content_text = find_package_entry(entries, "content.xml")->data;
    const std::string_view styles_text = styles ? std::string_view(find_package_entry(entries, "styles.xml")->data) : "";
    struct Early {
        CheckedText content, styles;
    };
    const auto check_early = [&] {
        Early early{{content_text, parse_and_compare(content_text, "content.xml", content)}, {styles_text, {}}};
        if (styles) early.styles.outcome = parse_and_compare(styles_text, "styles.xml", *styles);
        return early;
    };
    std::future<Early> pending;
    try {
        pending = std::async(std::launch::async, check_early);
    } catch (const std::system_error&) {
        // No thread to be had: the read-back parses on its own.
    }

    auto bytes = write_archive(entries);
    if (!bytes) return std::unexpected(bytes.error());
    std::optional<Early> early;
    if (pending.valid()) early = pending.get();
    const auto checked = check_parts(*bytes, content, styles, early ? &early->content : nullptr,
                                     early && styles ? &early->styles : nullptr);
    if (!checked) return std::unexpected(checked.error());
    return bytes;
}

}  // namespace zavu::core
