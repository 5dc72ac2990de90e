// core/package.hpp: the ZIP package, held in memory: the parts read as text, every other entry
// as the archive has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document_error.hpp"

namespace zavu::core {

namespace xml {
class XmlElement;
class TextSource;
}

// An entry's bytes as the archive held them. An entry that no save changes is kept this way
// rather than inflated, and goes back as it came: same bytes, same method.
struct PackedBytes {
    std::string bytes;         // deflated; for a stored entry, the data itself
    std::uint64_t size = 0;    // inflated
    std::uint32_t crc = 0;     // of the inflated bytes
};

struct PackageEntry {
    std::string name;           // as recorded, decoded to UTF-8; a directory's name ends with "/"
    // Uncompressed, where held: what open_package reads itself, or bytes set since. Empty for
    // a directory, for a part read as it inflated and for an entry kept packed only.
    std::string data;
    bool stored = false;        // written back uncompressed
    bool is_directory = false;
    std::optional<PackedBytes> packed;  // as read, while unchanged; a save writes these
};

struct Package {
    std::vector<PackageEntry> entries;      // central-directory order, names unique
    std::optional<std::string> media_type;
};

// How many bytes an open may inflate. A small hostile archive can claim or hold gigabytes;
// the first two bounds sit far above any real document, and tests lower them. Every entry
// counts toward them, although only the parts read are held inflated: `memory_bytes` bounds
// those, and the caller sets it from the machine's memory.
struct InflateLimits {
    std::uint64_t entry_bytes = std::uint64_t{4} << 30;
    std::uint64_t total_bytes = std::uint64_t{4} << 30;
    std::uint64_t memory_bytes = UINT64_MAX;
};

// Takes the text of the parts it wants as they inflate, instead of their entries keeping it.
class PartReader {
public:
    virtual ~PartReader() = default;
    virtual bool wants(std::string_view name) const = 0;
    // False when it did not take the text: the entry then holds it, inflated whole. Whatever
    // it read, the rest is still inflated and checked.
    virtual bool read(std::string_view name, xml::TextSource& text) = 0;
    // False when the other entries need only be checked, not kept (a save's read-back).
    virtual bool keeps_other_entries() const { return true; }
};

// Every entry is checked against its recorded size and CRC; of a name listed again only the
// last listing is read. What is held: the text of "mimetype", "meta.xml",
// "META-INF/manifest.xml", content.xml and styles.xml, and the packed bytes of every other
// entry and of meta.xml and the manifest. `parts`: takes the deflated entries it wants as they
// inflate, in their place among the entries, so that an entry's damage still fails the open
// where it would have; an entry it took holds nothing.
std::expected<Package, DocumentError> open_package(std::span<const std::byte> bytes,
                                                   InflateLimits limits = {}, PartReader* parts = nullptr);

// The entry's uncompressed bytes: its data, or its packed bytes inflated.
std::expected<std::string, DocumentError> entry_data(const PackageEntry& entry);

// The first entry named exactly `name`, or null.
const PackageEntry* find_package_entry(const std::vector<PackageEntry>& entries, std::string_view name);
PackageEntry* find_package_entry(std::vector<PackageEntry>& entries, std::string_view name);

// The first entry named `name` gets `data` (and lets its packed bytes go); without one a
// compressed entry is appended.
void set_package_entry(std::vector<PackageEntry>& entries, std::string_view name, std::string data);

// Builds the archive alone: "mimetype" first and stored, every entry dated 1980-01-01 00:00,
// no extra fields, no data descriptors. No read-back check; write_package adds that.
std::expected<std::vector<std::byte>, DocumentError> write_archive(const std::vector<PackageEntry>& entries);

// The save's check that `bytes` read back as the trees that were written: content.xml (and
// styles.xml when `styles` is given) must parse to trees equal to these.
std::expected<void, DocumentError> check_read_back(std::span<const std::byte> bytes,
                                                   const xml::XmlElement& content,
                                                   const xml::XmlElement* styles);

// A save: writes the trees as the content.xml and styles.xml entries (added when missing;
// their data stays empty, the archive alone holds the text, deflated as it is written), builds
// the archive and checks that it reads back. `styles` is null for a document without
// styles.xml. Document has an overload taking the whole document.
std::expected<std::vector<std::byte>, DocumentError> write_package(const xml::XmlElement& content,
                                                                   const xml::XmlElement* styles,
                                                                   std::vector<PackageEntry>& entries);

}  // namespace zavu::core
