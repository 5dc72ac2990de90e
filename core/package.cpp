// core/package.cpp: reading a package (open_package), its media type, set_package_entry.
//
// Entry data is read from libzip as raw compressed bytes. A part held as text is inflated in
// one call with libdeflate into a buffer of the size the central directory records; the buffer
// bounds what can be inflated, so a size that lies only makes the entry fail. Any other entry
// is inflated a stretch at a time with zlib, never past its recorded size, and only its
// compressed bytes are kept. Either way the CRC-32 is checked against the central directory.
// Errors carry libzip's own wording where libzip has one.

#include "core/package.hpp"

#include <libdeflate.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/huge_pages.hpp"
#include "core/xml/reader.hpp"
#include "core/xml/tree.hpp"

namespace zavu::core {

namespace {

// std::string::resize_and_overwrite skips zero-filling buffers that are overwritten at once.
// libstdc++ 12 hands the operation the allocated capacity rather than the size asked for, so
// the operations below use their own size.

// Deflate cannot expand by more than 258 bytes per two bits; anything claiming more is
// damaged, and refusing it early keeps a hostile claim from reserving memory.
constexpr std::uint64_t MAX_DEFLATE_RATIO = 1032;
constexpr std::uint64_t DEFLATE_SLACK = 1024;

std::string zip_code_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

DocumentError unreadable(std::string description) {
    return DocumentError::UnreadablePackage{std::move(description)};
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, FileCloser>;

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

std::string format_gib(std::uint64_t bytes) {
    if (bytes % (std::uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    return std::to_string(bytes) + " bytes";
}

// A size as a person reads it: "3.9 GiB", "512.0 MiB", "1000 bytes".
std::string format_size(std::uint64_t bytes) {
    char text[32];
    if (bytes >= std::uint64_t{1} << 30) std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
    else if (bytes >= std::uint64_t{1} << 20) std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    else std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    return text;
}

// Why libzip refused to hand out an entry's data; libzip's description for that entry.
std::string fopen_failure(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
    ZipFile file(zip_fopen_index(archive, index, flags));
    if (file) return zip_code_text(ZIP_ER_INTERNAL);
    return zip_error_strerror(zip_get_error(archive));
}

// A deflated entry's text as it inflates, for a PartReader, its compressed bytes read a
// stretch at a time; checked against the sizes and CRC the central directory records once
// it is read to the end.
class InflatingSource final : public xml::TextSource {
public:
    InflatingSource(zip_file_t* file, std::uint64_t comp_size, std::uint64_t size)
        : file_(file), comp_left_(comp_size), size_(size), input_(INPUT, '\0') {
        ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
    }
    // The same over compressed bytes in memory.
    InflatingSource(std::string_view packed, std::uint64_t size)
        : file_(nullptr), comp_left_(packed.size()), size_(size), packed_(packed) {
        ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
    }
    ~InflatingSource() override { inflateEnd(&z_); }
    InflatingSource(const InflatingSource&) = delete;
    InflatingSource& operator=(const InflatingSource&) = delete;

    std::size_t read(char* out, std::size_t room) override {
        while (ok_ && !ended_) {
            // Never more than the recorded size: one byte past it is room enough to find a lie.
            const std::uint64_t left = size_ - produced_;
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, left));
            char spare;
            const std::size_t n = inflate_into(want > 0 ? out : &spare, want > 0 ? want : 1);
            if (want == 0) {
                if (n > 0) ok_ = false;
                continue;
            }
            if (n > 0) {
                crc_ = static_cast<std::uint32_t>(libdeflate_crc32(crc_, out, n));
                produced_ += n;
                return n;
            }
        }
        return 0;
    }

    // Inflates what no one read and reads the compressed bytes to their end, then: the
    // entry's damage in the words an inflate of it whole gives, or nothing.
    std::optional<std::string> finish(std::uint32_t crc) {
        std::string scrap(std::size_t{1} << 16, '\0');
        while (read(scrap.data(), scrap.size()) > 0) {
        }
        while (!read_error_ && comp_left_ > 0) pull();
        if (read_error_) return read_error_;
        if (!ok_ || !ended_ || produced_ != size_) return zip_code_text(ZIP_ER_COMPRESSED_DATA);
        if (crc_ != crc) return zip_code_text(ZIP_ER_CRC);
        return std::nullopt;
    }

private:
    static constexpr std::size_t INPUT = std::size_t{64} << 10;

    // The next stretch of compressed bytes into input_; false when there is none.
    bool pull() {
        if (comp_left_ == 0 || read_error_) return false;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(comp_left_, INPUT));
        if (!file_) {
            z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed_.data() + packed_.size() - comp_left_));
            z_.avail_in = static_cast<uInt>(want);
            comp_left_ -= want;
            return true;
        }
        const zip_int64_t r = zip_fread(file_, input_.data(), want);
        if (r <= 0) {
            zip_error_t* error = zip_file_get_error(file_);
            read_error_ = zip_error_code_zip(error) == ZIP_ER_OK ? zip_code_text(ZIP_ER_EOF) : zip_error_strerror(error);
            return false;
        }
        comp_left_ -= static_cast<std::uint64_t>(r);
        z_.next_in = reinterpret_cast<Bytef*>(input_.data());
        z_.avail_in = static_cast<uInt>(r);
        return true;
    }

    std::size_t inflate_into(char* out, std::size_t room) {
        if (z_.avail_in == 0 && !pull() && read_error_) {
            ok_ = false;
            return 0;
        }
        z_.next_out = reinterpret_cast<Bytef*>(out);
        z_.avail_out = static_cast<uInt>(room);
        const int result = ::inflate(&z_, Z_NO_FLUSH);
        const std::size_t n = room - z_.avail_out;
        if (result == Z_STREAM_END) {
            ended_ = true;
        } else if (result != Z_OK && !(result == Z_BUF_ERROR && n > 0)) {
            ok_ = false;
        } else if (n == 0 && z_.avail_in == 0 && comp_left_ == 0) {
            ok_ = false;  // the data ends before its stream does
        }
        return n;
    }

    zip_file_t* file_;
    std::uint64_t comp_left_;
    std::uint64_t size_;
    std::string input_;
    std::string_view packed_;
    z_stream z_{};
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    bool ok_ = false;
    bool ended_ = false;
    std::optional<std::string> read_error_;
};

// What an open holds of an entry.
enum class Keep {
    Part,      // taken by the part reader as it inflates, or else inflated
    Text,      // inflated
    TextAndPacked,
    Packed,    // checked, and held as the archive has it
    Checked,   // checked only
};

Keep keep_of(std::string_view name, const PartReader* parts) {
    if (parts && parts->wants(name)) return Keep::Part;
    const bool keep_others = !parts || parts->keeps_other_entries();
    if (name == "content.xml" || name == "styles.xml") return Keep::Text;
    if (name == "mimetype") return Keep::Text;  // always written stored, so held inflated
    if (name == "meta.xml" || name == "META-INF/manifest.xml") return keep_others ? Keep::TextAndPacked : Keep::Text;
    return keep_others ? Keep::Packed : Keep::Checked;
}

bool held_inflated(Keep keep) { return keep == Keep::Part || keep == Keep::Text || keep == Keep::TextAndPacked; }

class EntryReader {
public:
    EntryReader(zip_t* archive, std::size_t archive_size, InflateLimits limits, PartReader* parts)
        : archive_(archive), archive_size_(archive_size), limits_(limits), parts_(parts) {}

    std::expected<void, DocumentError> read(zip_uint64_t index, const zip_stat_t& st, Keep keep, PackageEntry& entry) {
        const std::string_view name = entry.name;
        if (st.encryption_method != ZIP_EM_NONE) return std::unexpected(unreadable(fopen_failure(archive_, index, 0)));
        if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
            return std::unexpected(unreadable(zip_code_text(ZIP_ER_COMPNOTSUPP)));

        const std::uint64_t size = st.size;
        if (size > limits_.entry_bytes)
            return std::unexpected(unreadable(std::string(name) + " would inflate to more than " +
                                              format_gib(limits_.entry_bytes)));
        if (size > limits_.total_bytes - inflated_)
            return std::unexpected(unreadable("the entries would inflate to more than " +
                                              format_gib(limits_.total_bytes) + " in total"));
        if (st.comp_method == ZIP_CM_STORE ? st.comp_size != size
                                            : size > st.comp_size * MAX_DEFLATE_RATIO + DEFLATE_SLACK)
            return std::unexpected(unreadable(zip_code_text(ZIP_ER_INCONS)));

        // Compressed bytes lie inside the archive; a larger claim must not size a buffer.
        if (st.comp_size > archive_size_) return std::unexpected(unreadable(zip_code_text(ZIP_ER_EOF)));
        if (keep == Keep::Part && st.comp_method == ZIP_CM_DEFLATE) {
            ZipFile file(zip_fopen_index(archive_, index, ZIP_FL_COMPRESSED));
            if (!file) return std::unexpected(unreadable(zip_error_strerror(zip_get_error(archive_))));
            InflatingSource text(file.get(), st.comp_size, size);
            const bool taken = parts_->read(name, text);
            if (auto damage = text.finish(st.crc)) return std::unexpected(unreadable(std::move(*damage)));
            if (taken) {
                inflated_ += size;
                return {};
            }
        }
        auto raw = read_raw(index, st.comp_size);
        if (!raw) return std::unexpected(raw.error());
        inflated_ += size;

        if (!held_inflated(keep)) {
            // Inflated a stretch at a time, to be checked; only the compressed bytes stay.
            if (st.comp_method == ZIP_CM_STORE) {
                if (libdeflate_crc32(0, raw->data(), raw->size()) != st.crc)
                    return std::unexpected(unreadable(zip_code_text(ZIP_ER_CRC)));
            } else {
                InflatingSource text(*raw, size);
                if (auto damage = text.finish(st.crc)) return std::unexpected(unreadable(std::move(*damage)));
            }
            if (keep == Keep::Packed) entry.packed = PackedBytes{std::move(*raw), size, st.crc};
            return {};
        }

        std::string data;
        if (st.comp_method == ZIP_CM_STORE) {
            data = keep == Keep::TextAndPacked ? *raw : std::move(*raw);
        } else {
            bool ok = true;
            data.resize_and_overwrite(size, [&](char* out, std::size_t) {
                const std::size_t n = size;
                prefer_huge_pages(out, n);
                std::size_t produced = 0;
                const auto result = libdeflate_deflate_decompress(decompressor(), raw->data(), raw->size(),
                                                                  out, n, &produced);
                ok = result == LIBDEFLATE_SUCCESS && produced == n;
                return ok ? n : 0;
            });
            if (!ok) return std::unexpected(unreadable(zip_code_text(ZIP_ER_COMPRESSED_DATA)));
        }
        if (libdeflate_crc32(0, data.data(), data.size()) != st.crc)
            return std::unexpected(unreadable(zip_code_text(ZIP_ER_CRC)));
        if (keep == Keep::TextAndPacked) entry.packed = PackedBytes{std::move(*raw), size, st.crc};
        entry.data = std::move(data);
        return {};
    }

private:
    std::expected<std::string, DocumentError> read_raw(zip_uint64_t index, std::uint64_t comp_size) {
        ZipFile file(zip_fopen_index(archive_, index, ZIP_FL_COMPRESSED));
        if (!file) return std::unexpected(unreadable(zip_error_strerror(zip_get_error(archive_))));
        std::string raw;
        bool ok = true;
        raw.resize_and_overwrite(comp_size, [&](char* out, std::size_t) {
            const std::size_t n = comp_size;
            prefer_huge_pages(out, n);
            std::size_t got = 0;
            while (got < n) {
                const zip_int64_t r = zip_fread(file.get(), out + got, n - got);
                if (r <= 0) {
                    ok = false;
                    break;
                }
                got += static_cast<std::size_t>(r);
            }
            return got;
        });
        if (!ok) {
            zip_error_t* error = zip_file_get_error(file.get());
            if (zip_error_code_zip(error) == ZIP_ER_OK) return std::unexpected(unreadable(zip_code_text(ZIP_ER_EOF)));
            return std::unexpected(unreadable(zip_error_strerror(error)));
        }
        return raw;
    }

    libdeflate_decompressor* decompressor() {
        if (!decompressor_) decompressor_.reset(libdeflate_alloc_decompressor());
        return decompressor_.get();
    }

    zip_t* archive_;
    std::size_t archive_size_;
    InflateLimits limits_;
    PartReader* parts_;
    std::uint64_t inflated_ = 0;
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor_;
};

// The bytes of "mimetype" give the media type when they are valid UTF-8 and not blank.
std::optional<std::string> media_type_from_mimetype(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    std::int32_t first = -1;
    std::int32_t end = 0;
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return std::nullopt;
        if (!u_isUWhiteSpace(c)) {
            if (first < 0) first = start;
            end = i;
        }
    }
    if (first < 0) return std::nullopt;
    return std::string(bytes.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first)));
}

std::optional<std::string> media_type_from_manifest(std::string_view bytes) {
    auto root = xml::parse_xml(bytes, "META-INF/manifest.xml");
    if (!root) return std::nullopt;
    for (const auto& child : root->children()) {
        const xml::XmlElement* element = child.as_element();
        if (!element || !element->name().matches(xml::Namespace::Manifest, "file-entry")) continue;
        const auto path = xml::attr_value(*element, xml::Namespace::Manifest, "full-path");
        if (!path || *path != "/") continue;
        const auto type = xml::attr_value(*element, xml::Namespace::Manifest, "media-type");
        if (type && !type->empty()) return std::string(*type);
        return std::nullopt;
    }
    return std::nullopt;
}

std::expected<Package, DocumentError> read_package(std::span<const std::byte> bytes, InflateLimits limits,
                                                   PartReader* parts) {
    // libzip takes an empty buffer for an empty archive; zero bytes are no archive at all.
    if (bytes.empty()) return std::unexpected(unreadable(zip_code_text(ZIP_ER_NOZIP)));

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(unreadable(std::move(text)));
    }
    Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        zip_source_free(source);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(unreadable(std::move(text)));
    }
    zip_error_fini(&error);

    // A name listed again is one entry in its first place, read from its last listing alone:
    // the earlier listings are neither read nor checked.
    const auto count = static_cast<zip_uint64_t>(std::max<zip_int64_t>(zip_get_num_entries(archive.get(), 0), 0));
    std::vector<zip_stat_t> stats(count);
    std::vector<std::size_t> slot_of(count);  // each listing's place among the entries
    std::vector<zip_uint64_t> last;          // by place: the listing that is read
    std::unordered_map<std::string_view, std::size_t> places;
    for (zip_uint64_t i = 0; i < count; ++i) {
        zip_stat_t& st = stats[i];
        if (zip_stat_index(archive.get(), i, ZIP_FL_ENC_STRICT, &st) != 0 || !st.name)
            return std::unexpected(unreadable(zip_error_strerror(zip_get_error(archive.get()))));
        const auto [it, inserted] = places.try_emplace(std::string_view(st.name), last.size());
        if (inserted) last.push_back(i);
        else last[it->second] = i;
        slot_of[i] = it->second;
    }

    std::uint64_t held = 0;
    for (const zip_uint64_t i : last) {
        const std::string_view name = stats[i].name;
        if (name.ends_with('/') || !held_inflated(keep_of(name, parts))) continue;
        held = stats[i].size > UINT64_MAX - held ? UINT64_MAX : held + stats[i].size;
    }
    if (held > limits.memory_bytes) {
        std::string need = format_size(held), have = format_size(limits.memory_bytes);
        if (need == have) need = std::to_string(held) + " bytes", have = std::to_string(limits.memory_bytes) + " bytes";
        return std::unexpected(DocumentError::TooLarge{"the parts to read would inflate to " + need + ", more than the " +
                                                       have + " this machine's memory allows"});
    }

    Package package;
    package.entries.resize(last.size());
    EntryReader reader(archive.get(), bytes.size(), limits, parts);
    for (zip_uint64_t i = 0; i < count; ++i) {
        const std::size_t slot = slot_of[i];
        if (last[slot] != i) continue;
        const zip_stat_t& st = stats[i];
        PackageEntry& entry = package.entries[slot];
        entry.name = st.name;
        entry.stored = st.comp_method == ZIP_CM_STORE;
        entry.is_directory = entry.name.ends_with('/');
        if (!entry.is_directory) {
            if (auto read = reader.read(i, st, keep_of(entry.name, parts), entry); !read)
                return std::unexpected(read.error());
        }
    }

    if (const auto* mimetype = find_package_entry(package.entries, "mimetype"))
        package.media_type = media_type_from_mimetype(mimetype->data);
    if (!package.media_type) {
        if (const auto* manifest = find_package_entry(package.entries, "META-INF/manifest.xml"))
            package.media_type = media_type_from_manifest(manifest->data);
    }
    return package;
}

}  // namespace

std::expected<Package, DocumentError> open_package(std::span<const std::byte> bytes, InflateLimits limits,
                                                   PartReader* parts) {
    return without_allocation_failure([&] { return read_package(bytes, limits, parts); });
}

std::expected<std::string, DocumentError> entry_data(const PackageEntry& entry) {
    if (!entry.packed || !entry.data.empty() || entry.packed->size == 0) return entry.data;
    const PackedBytes& packed = *entry.packed;
    if (entry.stored) return packed.bytes;
    return without_allocation_failure([&]() -> std::expected<std::string, DocumentError> {
        std::string data(packed.size, '\0');
        InflatingSource text(packed.bytes, packed.size);
        std::size_t got = 0;
        while (got < data.size()) {
            // zlib counts its room in 32 bits.
            const std::size_t room = std::min<std::size_t>(data.size() - got, std::size_t{1} << 30);
            const std::size_t n = text.read(data.data() + got, room);
            if (n == 0) break;
            got += n;
        }
        if (auto damage = text.finish(packed.crc)) return std::unexpected(unreadable(std::move(*damage)));
        return data;
    });
}

const PackageEntry* find_package_entry(const std::vector<PackageEntry>& entries, std::string_view name) {
    for (const auto& entry : entries)
        if (entry.name == name) return &entry;
    return nullptr;
}

PackageEntry* find_package_entry(std::vector<PackageEntry>& entries, std::string_view name) {
    return const_cast<PackageEntry*>(find_package_entry(std::as_const(entries), name));
}

void set_package_entry(std::vector<PackageEntry>& entries, std::string_view name, std::string data) {
    if (PackageEntry* entry = find_package_entry(entries, name)) {
        entry->data = std::move(data);
        entry->packed.reset();
        return;
    }
    entries.push_back(PackageEntry{std::string(name), std::move(data), false, false, std::nullopt});
}

}  // namespace zavu::core
