// Hand-built ZIP archives for tests, including the damaged kinds no ZIP writer makes, and a
// scanner of raw ZIP records for checking what a writer put into the headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zavu::test {

struct RawEntry {
    std::string name;                       // written as these bytes
    std::string data;                       // uncompressed
    std::uint16_t method = 8;               // 0 stored, 8 deflated, anything else written as is
    bool utf8_flag = false;                 // general purpose bit 11
    bool encrypted = false;                 // bit 0 (data left as it is)
    std::optional<std::uint32_t> crc;       // a wrong CRC, when set
    std::optional<std::uint32_t> size;      // a wrong uncompressed size, when set
    std::optional<std::uint32_t> compressed_size;  // a wrong compressed size, when set
    std::optional<std::string> packed;      // the compressed bytes, when not made from data
};

// A single-disk archive: local headers and data, central directory, end record.
std::string make_zip(const std::vector<RawEntry>& entries);

std::string deflate_raw(std::string_view data);

// One local header and its central-directory record, as found in the bytes.
struct RawRecord {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t size = 0;
    std::uint16_t local_extra_length = 0;
    std::uint32_t local_crc = 0;
    std::uint32_t local_compressed_size = 0;
    std::uint32_t local_size = 0;
    std::uint16_t central_extra_length = 0;
    std::uint16_t central_flags = 0;
    std::uint16_t central_dos_time = 0;
    std::uint16_t central_dos_date = 0;
    std::uint32_t external_attributes = 0;
    std::uint16_t comment_length = 0;
    std::uint64_t local_offset = 0;
};

struct RawArchive {
    std::vector<RawRecord> records;   // central-directory order
    std::uint16_t archive_comment_length = 0;
    bool data_descriptor_signature_found = false;  // any PK\7\8 between the entries
};

// Walks the end record, the central directory and each local header; nullopt when the bytes
// are not laid out as a plain archive.
std::optional<RawArchive> scan_zip(std::span<const std::byte> bytes);

inline std::span<const std::byte> as_bytes(std::string_view s) {
    return std::as_bytes(std::span(s.data(), s.size()));
}

}  // namespace zavu::test
