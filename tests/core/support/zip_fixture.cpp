/*
 * Writes and reads ZIP archives byte by byte in little-endian order, so tests can build archives
 * with chosen faults and inspect the headers a writer produced. make_zip writes each entry's local
 * header and data and collects the matching central records in a second buffer. It appends that
 * buffer and the end record last, because the end record needs the directory's size and offset.
 * scan_zip works the other way: it finds the end record, follows its directory offset, and for
 * each central record also reads the local header it points to.
 */
#include "core/support/zip_fixture.hpp"

#include <libdeflate.h>

#include <cstring>

namespace zavu::test {

namespace {

// Low byte first: 0x1234 is pushed as 0x34, then 0x12.
void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

// The low half goes first, so all four bytes come out least significant first.
void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xffff));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// The caller must keep at + 1 inside the span, because nothing here checks the bounds.
std::uint16_t get16(std::span<const std::byte> b, std::size_t at) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[at]) | std::to_integer<unsigned>(b[at + 1]) << 8);
}

std::uint32_t get32(std::span<const std::byte> b, std::size_t at) {
    return get16(b, at) | static_cast<std::uint32_t>(get16(b, at + 2)) << 16;
}

}  // namespace

std::string deflate_raw(std::string_view data) {
    // Compression level 6 produces a raw deflate stream with no zlib or gzip wrapper, which is the
    // form ZIP method 8 stores.
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    // The buffer is sized to the worst-case bound for an input of this length, then shrunk to the
    // bytes actually written.
    std::string out(libdeflate_deflate_compress_bound(c, data.size()), '\0');
    out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

std::string make_zip(const std::vector<RawEntry>& entries) {
    std::string out;
    std::string central;
    for (const auto& e : entries) {
        // Explicit packed bytes win. Otherwise method 8 deflates the data and any other method
        // stores it unchanged, so an unknown method number gets plain bytes.
        const std::string packed = e.packed ? *e.packed : e.method == 8 ? deflate_raw(e.data) : e.data;
        // The CRC and size overrides let an entry claim values that disagree with its data. The
        // computed CRC always covers the uncompressed data.
        const std::uint32_t crc = e.crc ? *e.crc : libdeflate_crc32(0, e.data.data(), e.data.size());
        const std::uint32_t size = e.size ? *e.size : static_cast<std::uint32_t>(e.data.size());
        // Bit 11 marks UTF-8 names and bit 0 marks encryption. Only the flag is set; the data is
        // not encrypted.
        const std::uint16_t flags = static_cast<std::uint16_t>((e.utf8_flag ? 0x800 : 0) | (e.encrypted ? 1 : 0));
        // This offset is taken before the local header is written, so the central record can point
        // back at the header's first byte.
        const auto offset = static_cast<std::uint32_t>(out.size());

        // The fields that the local header and the central record share, from the version
        // needed to the extra-field length.
        const auto shared_fields = [&](std::string& to) {
            put16(to, 20);
            put16(to, flags);
            put16(to, e.method);
            put16(to, 0);
            // The time field is zero and the date field gets a fixed value, so the same entries
            // always yield identical bytes.
            put16(to, 0x21);
            put32(to, crc);
            // A compressed_size override changes only the recorded size; the bytes written are
            // still all of packed.
            put32(to, e.compressed_size ? *e.compressed_size : static_cast<std::uint32_t>(packed.size()));
            put32(to, size);
            put16(to, static_cast<std::uint16_t>(e.name.size()));
            put16(to, 0);
        };
        put32(out, 0x04034b50);
        shared_fields(out);
        out += e.name;
        out += packed;

        put32(central, 0x02014b50);
        // The central record has one more field, version made by, in front of the shared ones.
        put16(central, 20);
        shared_fields(central);
        put16(central, 0);  // comment length
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, 0);  // external attributes
        put32(central, offset);
        central += e.name;
    }
    // The directory follows the last entry's data, and its start offset and length go into the end
    // record.
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    // Both disk numbers are zero. The entry count is written twice (for this disk and in total),
    // and casts to 16 bits, so a count above 65535 wraps.
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(entries.size()));
    put16(out, static_cast<std::uint16_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);
    return out;
}

std::optional<RawArchive> scan_zip(std::span<const std::byte> b) {
    // 22 bytes is the size of an end record with no comment, the smallest archive possible.
    if (b.size() < 22) return std::nullopt;
    std::size_t end = b.size() - 22;
    // The search runs backwards from the last place an end record could start, which steps over
    // any trailing archive comment. The signature nearest the end wins, and none at all gives
    // nullopt.
    while (get32(b, end) != 0x06054b50) {
        if (end == 0) return std::nullopt;
        --end;
    }
    RawArchive archive;
    // Offset 10 holds the total entry count, and offset 16 holds the directory's start offset.
    const std::uint16_t count = get16(b, end + 10);
    std::size_t at = get32(b, end + 16);
    archive.archive_comment_length = get16(b, end + 20);
    for (std::uint16_t i = 0; i < count; ++i) {
        // Each central record has 46 fixed bytes before its name. A record that runs past the end
        // or lacks its signature rejects the whole archive.
        if (at + 46 > b.size() || get32(b, at) != 0x02014b50) return std::nullopt;
        RawRecord r;
        r.central_flags = get16(b, at + 8);
        r.method = get16(b, at + 10);
        r.central_dos_time = get16(b, at + 12);
        r.central_dos_date = get16(b, at + 14);
        r.crc = get32(b, at + 16);
        r.compressed_size = get32(b, at + 20);
        r.size = get32(b, at + 24);
        const std::uint16_t name_length = get16(b, at + 28);
        r.central_extra_length = get16(b, at + 30);
        r.comment_length = get16(b, at + 32);
        r.external_attributes = get32(b, at + 38);
        r.local_offset = get32(b, at + 42);
        r.name.assign(reinterpret_cast<const char*>(b.data()) + at + 46, name_length);
        // The next record starts after this one's name, extra field and comment.
        at += 46 + name_length + r.central_extra_length + r.comment_length;

        const std::size_t local = r.local_offset;
        // The local header has 30 fixed bytes and is checked the same way.
        if (local + 30 > b.size() || get32(b, local) != 0x04034b50) return std::nullopt;
        r.flags = get16(b, local + 6);
        r.dos_time = get16(b, local + 10);
        r.dos_date = get16(b, local + 12);
        r.local_crc = get32(b, local + 14);
        r.local_compressed_size = get32(b, local + 18);
        r.local_size = get32(b, local + 22);
        r.local_extra_length = get16(b, local + 28);
        // The data is taken to end after the local name and extra field plus the central record's
        // compressed size. A data descriptor signature found exactly there sets the archive-wide
        // flag.
        const std::size_t data_end =
            local + 30 + get16(b, local + 26) + r.local_extra_length + r.compressed_size;
        if (data_end + 4 <= b.size() && get32(b, data_end) == 0x08074b50) archive.data_descriptor_signature_found = true;
        archive.records.push_back(std::move(r));
    }
    return archive;
}

}  // namespace zavu::test
