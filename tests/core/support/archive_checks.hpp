// What every archive that write_archive builds must look like at the byte level.
#pragma once

#include <cstddef>
#include <span>

namespace zavu::test {

// Every entry dated 1980-01-01 00:00 in both headers, no extra fields, comments, encryption
// or data descriptors, CRC and sizes in the local header, the UTF-8 flag exactly for names
// with non-ASCII bytes, Unix modes 0100644 and 040755; "mimetype", when present, first and
// stored. Reports through gtest.
void expect_plain_archive(std::span<const std::byte> bytes);

}  // namespace zavu::test
