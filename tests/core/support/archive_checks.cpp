/*
 * Parses a zip buffer with scan_zip and checks every record's local and central header fields
 * against the plain layout described in the header, reporting each failure through gtest under the
 * record's name.
 */
#include "core/support/archive_checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/support/zip_fixture.hpp"

namespace zavu::test {

void expect_plain_archive(std::span<const std::byte> bytes) {
    auto raw = scan_zip(bytes);
    ASSERT_TRUE(raw) << "not a plain archive";
    EXPECT_EQ(raw->archive_comment_length, 0);
    EXPECT_FALSE(raw->data_descriptor_signature_found);
    for (std::size_t i = 0; i < raw->records.size(); ++i) {
        const RawRecord& r = raw->records[i];
        SCOPED_TRACE(r.name);
        // 0x0021 is a DOS date of year offset 0, month 1, day 1.
        EXPECT_EQ(r.dos_date, 0x0021);
        EXPECT_EQ(r.dos_time, 0);
        EXPECT_EQ(r.central_dos_date, 0x0021);
        EXPECT_EQ(r.central_dos_time, 0);
        EXPECT_EQ(r.local_extra_length, 0);
        EXPECT_EQ(r.central_extra_length, 0);
        EXPECT_EQ(r.comment_length, 0);
        EXPECT_EQ(r.flags & 0x0008, 0) << "data descriptor flag";
        EXPECT_EQ(r.flags & 0x0001, 0) << "encryption flag";
        const bool non_ascii = std::any_of(r.name.begin(), r.name.end(), [](char c) { return (c & 0x80) != 0; });
        EXPECT_EQ((r.flags & 0x0800) != 0, non_ascii);
        // Encryption, data descriptor and UTF-8 bits must agree between both headers.
        EXPECT_EQ(r.central_flags & 0x0809, r.flags & 0x0809);
        EXPECT_EQ(r.local_crc, r.crc);
        EXPECT_EQ(r.local_size, r.size);
        EXPECT_EQ(r.local_compressed_size, r.compressed_size);
        // The high 16 bits hold the Unix mode; names ending in '/' are directories.
        EXPECT_EQ(r.external_attributes >> 16, r.name.ends_with('/') ? 040755u : 0100644u);
        if (r.name == "mimetype") {
            EXPECT_EQ(i, 0u);
            EXPECT_EQ(r.method, 0);
            EXPECT_EQ(r.local_offset, 0u);
        }
    }
}

}  // namespace zavu::test
