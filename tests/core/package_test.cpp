/*
 * Tests for reading and writing zip packages. open_package turns archive bytes into entries, each
 * with a name, a stored flag, a directory flag and either inflated data or packed bytes, plus a
 * media type; it works under InflateLimits and can take an optional PartReader that reads chosen
 * entries as they inflate. The make_zip fixture builds the archives from RawEntry records, which
 * can carry a wrong CRC, size, method or raw packed stream. write_archive turns entries back into
 * bytes, and write_package writes content and optional styles trees into their entries and refuses
 * a result that would not read back. check_read_back is that read-back check on its own, and many
 * tests write and then reopen to compare.
 */
#include "core/package.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/support/archive_checks.hpp"
#include "core/support/zip_fixture.hpp"
#include "core/xml/reader.hpp"
#include "core/xml/writer.hpp"

namespace zavu::core {
namespace {

using test::as_bytes;
using test::make_zip;
using test::RawEntry;

// Returns the bare description carried by the two error kinds that have one. Any other kind
// becomes a marker holding the full message, so an EXPECT_EQ against a description fails and shows
// what came instead.
std::string unreadable_text(const DocumentError& error) {
    if (const auto* e = error.get_if<DocumentError::UnreadablePackage>()) return e->description;
    if (const auto* e = error.get_if<DocumentError::TooLarge>()) return e->description;
    return "(not UnreadablePackage: " + error.message() + ")";
}

// Gives "(opened)" on success, so one EXPECT_EQ covers both a success and each failure text.
// Default limits are the library's own, and a null reader means no entry is read as it inflates.
std::string open_failure(const std::string& bytes, InflateLimits limits = {}, PartReader* parts = nullptr) {
    auto package = open_package(as_bytes(bytes), limits, parts);
    if (package) return "(opened)";
    return unreadable_text(package.error());
}

// The entry's uncompressed bytes, however it is held.
std::string inflated(const PackageEntry& entry) {
    // On failure the expectation records the entry's name and error, and an empty string is
    // returned, so the caller's size or text comparison fails too rather than dereferencing an
    // empty result.
    auto data = entry_data(entry);
    EXPECT_TRUE(data) << entry.name << ": " << data.error().message();
    return data ? *data : std::string();
}

// Takes the text of the entry named "a" as it inflates, reading `first` bytes of it or all.
class TakesA final : public PartReader {
public:
    // SIZE_MAX means no cut: the loop runs until the source returns 0.
    explicit TakesA(std::size_t first = SIZE_MAX) : first_(first) {}
    std::string text;
    // Only "a" is claimed; every other entry is left to the open to hold.
    bool wants(std::string_view name) const override { return name == "a"; }
    // Each pass asks for min(7, first_ - text.size()) bytes, so text never grows past first_. With
    // first_ = 3 there is one read of up to 3 bytes and the loop ends. It returns true however
    // much it took; the damage tests show the open still fails on a bad entry that the reader
    // stopped reading early.
    bool read(std::string_view, xml::TextSource& source) override {
        // A small buffer makes a large entry arrive in many short reads.
        char buffer[7];
        while (text.size() < first_) {
            const std::size_t n = source.read(buffer, std::min(sizeof buffer, first_ - text.size()));
            if (n == 0) break;
            text.append(buffer, n);
        }
        return true;
    }

private:
    std::size_t first_;
};

// The bare description is libzip's wording for bytes that are not an archive. Empty input, one
// byte and plain XML all get the same words.
TEST(OpenPackage, RefusesWhatIsNoArchiveWithLibzipsWords) {
    EXPECT_EQ(open_failure(""), "Not a zip archive");
    EXPECT_EQ(open_failure("P"), "Not a zip archive");
    EXPECT_EQ(open_failure("<?xml version=\"1.0\"?><office:document/>"), "Not a zip archive");
    // message() is the full text: the description behind a fixed prefix.
    auto error = open_package(as_bytes(std::string())).error();
    EXPECT_EQ(error.message(), "not a readable package: Not a zip archive");
}

// An archive with zero entries still opens. With no mimetype entry there is no media type.
TEST(OpenPackage, EmptyArchiveOpensWithNoEntries) {
    auto package = open_package(as_bytes(make_zip({})));
    ASSERT_TRUE(package);
    EXPECT_TRUE(package->entries.empty());
    EXPECT_FALSE(package->media_type);
}

// Each expected tuple is the name, the inflated size, whether the entry was stored (method 0) and
// whether it is a directory. 46 is the length of the mimetype text. "Pictures/" is a directory
// through its trailing slash, and empty.txt is deflated although it holds nothing.
TEST(OpenPackage, KeepsCentralDirectoryOrderMethodsAndDirectories) {
    const std::string big(100000, 'x');
    auto package = open_package(as_bytes(make_zip({
        {.name = "mimetype", .data = "application/vnd.oasis.opendocument.spreadsheet", .method = 0},
        {.name = "content.xml", .data = big, .method = 8},
        {.name = "Pictures/", .data = "", .method = 0},
        {.name = "Thumbnails/thumbnail.png", .data = "\x89PNG", .method = 0},
        {.name = "empty.txt", .data = "", .method = 8},
    })));
    ASSERT_TRUE(package) << package.error().message();
    ASSERT_EQ(package->entries.size(), 5u);
    const std::vector<std::tuple<std::string, std::size_t, bool, bool>> expected = {
        {"mimetype", 46, true, false},   {"content.xml", big.size(), false, false},
        {"Pictures/", 0, true, true},    {"Thumbnails/thumbnail.png", 4, true, false},
        {"empty.txt", 0, false, false},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [name, size, stored, directory] = expected[i];
        const auto& entry = package->entries[i];
        EXPECT_EQ(entry.name, name);
        EXPECT_EQ(inflated(entry).size(), size) << name;
        EXPECT_EQ(entry.stored, stored) << name;
        EXPECT_EQ(entry.is_directory, directory) << name;
    }
    // content.xml is held inflated in data.
    EXPECT_EQ(package->entries[1].data, big);
    // Only what a reader reads is held inflated; the picture is held as the archive has it.
    EXPECT_EQ(package->entries[0].data, "application/vnd.oasis.opendocument.spreadsheet");
    // The stored picture's data stays empty. Its packed bytes are exactly the archive's bytes,
    // which for method 0 are the raw bytes.
    EXPECT_EQ(package->entries[3].data, "");
    ASSERT_TRUE(package->entries[3].packed);
    EXPECT_EQ(package->entries[3].packed->bytes, "\x89PNG");
}

// Two listings of "a" give one entry. It keeps the place of the first listing but takes its data
// and method from the last, so the entry is stored because the last copy used method 0.
TEST(OpenPackage, NameListedTwiceIsOneEntryAtFirstPlaceWithLastData) {
    auto package = open_package(as_bytes(make_zip({
        {.name = "a", .data = "first", .method = 8},
        {.name = "b", .data = "b", .method = 8},
        {.name = "a", .data = "second", .method = 0},
    })));
    ASSERT_TRUE(package) << package.error().message();
    ASSERT_EQ(package->entries.size(), 2u);
    EXPECT_EQ(package->entries[0].name, "a");
    EXPECT_EQ(inflated(package->entries[0]), "second");
    EXPECT_TRUE(package->entries[0].stored);
    EXPECT_EQ(package->entries[1].name, "b");
}

// Only the last listing of a name is read: an earlier one may be damaged or large, and counts
// toward no bound.
TEST(OpenPackage, OnlyTheLastListingOfANameIsReadAndChecked) {
    // One MiB is far past the 1000-byte bounds below. It matters only if the copy holding it is
    // read.
    const std::string mib(1 << 20, 'm');
    const RawEntry good{.name = "a", .data = "last", .method = 8};
    // Each case runs once: with failure null it must open with "last", otherwise it must fail with
    // that description.
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
        InflateLimits limits;
        const char* failure;  // null: opens with "last"
    };
    // The first four cases damage or inflate only the earlier copy and must open. The last puts a
    // wrong CRC on the last copy, which fails the open.
    const std::vector<Case> cases = {
        {"earlier copy with a wrong CRC", {{.name = "a", .data = "x", .method = 8, .crc = 1}, good}, {}, nullptr},
        {"earlier copy not deflate", {{.name = "a", .data = "x", .method = 8, .packed = std::string("\xff\xff")}, good},
         {}, nullptr},
        {"earlier copy beyond the entry bound", {{.name = "a", .data = mib, .method = 8}, good},
         {.entry_bytes = 1000, .total_bytes = 1000}, nullptr},
        {"earlier copy beyond the memory bound", {{.name = "a", .data = mib, .method = 8}, good},
         {.memory_bytes = 1000}, nullptr},
        {"last copy damaged", {good, {.name = "a", .data = "x", .method = 8, .crc = 1}}, {}, "CRC error"},
    };
    for (const auto& c : cases) {
        const std::string bytes = make_zip(c.entries);
        if (c.failure) {
            EXPECT_EQ(open_failure(bytes, c.limits), c.failure) << c.what;
            continue;
        }
        // Opened with the case's limits, so the bounded cases prove that the oversized earlier
        // copy was never counted.
        auto package = open_package(as_bytes(bytes), c.limits);
        ASSERT_TRUE(package) << c.what << ": " << package.error().message();
        ASSERT_EQ(package->entries.size(), 1u) << c.what;
        EXPECT_EQ(inflated(package->entries[0]), "last") << c.what;
    }
}

// Without the UTF-8 flag the name's bytes are mapped from code page 437 into UTF-8. With the flag
// they pass through unchanged.
TEST(OpenPackage, NamesWithoutTheUtf8FlagAreCodePage437) {
    auto package = open_package(as_bytes(make_zip({
        {.name = "\x84.txt", .data = "", .method = 0},
        {.name = "\xc3\xa4/", .data = "", .method = 0, .utf8_flag = true},
    })));
    ASSERT_TRUE(package);
    ASSERT_EQ(package->entries.size(), 2u);
    EXPECT_EQ(package->entries[0].name, "\xc3\xa4.txt");  // CP437 0x84 is U+00E4
    EXPECT_EQ(package->entries[1].name, "\xc3\xa4/");
}

// Each case's entry follows a good entry named "ok", so the failure comes from a later entry and
// not from the first one read.
TEST(OpenPackage, DamagedEntriesFailTheWholeOpen) {
    const std::string text = "hello hello hello hello";
    struct Case {
        const char* what;
        RawEntry entry;
        const char* description;
    };
    // The text is 23 bytes long. A deflated entry claiming 5 or 50 bytes fails as invalid
    // compressed data, while a stored entry claiming 50 is reported as an inconsistent archive. A
    // compressed size of 0xc0000000 runs past the end of the bytes.
    const std::vector<Case> cases = {
        {"wrong CRC, deflated", {.name = "a", .data = text, .method = 8, .crc = 1234}, "CRC error"},
        {"wrong CRC, stored", {.name = "a", .data = text, .method = 0, .crc = 1234}, "CRC error"},
        {"encrypted", {.name = "a", .data = text, .method = 0, .encrypted = true}, "No password provided"},
        {"bzip2", {.name = "a", .data = text, .method = 12}, "Compression method not supported"},
        {"garbage as deflate", {.name = "a", .data = text, .method = 8, .packed = std::string("\xff\xff\xff\xff")},
         "Compressed data invalid"},
        {"size claimed too small", {.name = "a", .data = text, .method = 8, .size = 5}, "Compressed data invalid"},
        {"size claimed too large", {.name = "a", .data = text, .method = 8, .size = 50}, "Compressed data invalid"},
        {"stored size differs", {.name = "a", .data = text, .method = 0, .size = 50}, "Zip archive inconsistent"},
        // A 4 GiB claim on a few bytes is refused before any memory is reserved for it.
        {"absurd claim", {.name = "a", .data = text, .method = 8, .size = 0xfffffff0u}, "Zip archive inconsistent"},
        {"compressed size past the end", {.name = "a", .data = text, .method = 8, .compressed_size = 0xc0000000u},
         "Premature end of file"},
    };
    for (const auto& c : cases) {
        auto bytes = make_zip({{.name = "ok", .data = "fine", .method = 8}, c.entry});
        EXPECT_EQ(open_failure(bytes), c.description) << c.what;
        // Read as it inflates, whether wholly or in part, the entry fails in the same words.
        for (std::size_t first : {SIZE_MAX, std::size_t{3}}) {
            // TakesA claims "a", the damaged entry. Each case therefore runs three ways: held by
            // the open, read wholly, and read only 3 bytes.
            TakesA parts(first);
            EXPECT_EQ(open_failure(bytes, {}, &parts), c.description) << c.what << ", read as it inflates";
        }
    }
}

// The 100000 bytes all reach the reader through its 7-byte reads. The entry it read is left empty,
// while "b", which it does not want, is still held.
TEST(OpenPackage, APartReadAsItInflatesLeavesItsEntryEmpty) {
    const std::string text(100000, 'z');
    const auto bytes = make_zip({{.name = "a", .data = text, .method = 8}, {.name = "b", .data = "kept", .method = 8}});
    TakesA parts;
    auto package = open_package(as_bytes(bytes), {}, &parts);
    ASSERT_TRUE(package);
    EXPECT_EQ(parts.text, text);
    EXPECT_EQ(package->entries[0].data, "");
    EXPECT_EQ(inflated(package->entries[1]), "kept");
}

// The cuts fall early in the bytes, 30 bytes before the end and 1 byte before the end. Only
// refusal is checked here, not the wording.
TEST(OpenPackage, TruncatedArchiveIsRefused) {
    const auto bytes = make_zip({{.name = "content.xml", .data = std::string(5000, 'a'), .method = 0}});
    for (std::size_t cut : {std::size_t{10}, std::size_t{100}, bytes.size() - 30, bytes.size() - 1})
        EXPECT_NE(open_failure(bytes.substr(0, cut)), "(opened)") << cut;
}

// Both entries inflate to exactly 1048576 bytes, 2097152 in all.
TEST(OpenPackage, InflatedBytesAreBoundedPerEntryAndInTotal) {
    const std::string mib(1 << 20, 'z');
    const auto bytes = make_zip({
        {.name = "one", .data = mib, .method = 8},
        {.name = "two", .data = mib, .method = 8},
    });
    // Bounds equal to the actual sizes pass, so an entry or the total fails only when it is more
    // than its bound.
    EXPECT_EQ(open_failure(bytes, {.entry_bytes = 1 << 20, .total_bytes = 2 << 20}), "(opened)");
    // One byte under the per-entry bound fails on the first entry, and the error names it.
    EXPECT_EQ(open_failure(bytes, {.entry_bytes = (1 << 20) - 1, .total_bytes = 4 << 20}),
              "one would inflate to more than 1048575 bytes");
    EXPECT_EQ(open_failure(bytes, {.entry_bytes = 1 << 20, .total_bytes = (2 << 20) - 1}),
              "the entries would inflate to more than 2097151 bytes in total");
    // The default total bound is 4 GiB.
    EXPECT_EQ(InflateLimits{}.total_bytes, std::uint64_t{4} << 30);
}

// What an open holds inflated is bounded by the memory given; entries held packed count
// toward the other bounds alone.
TEST(OpenPackage, PartsHeldInflatedAreBoundedByTheMemoryGiven) {
    // The memory bound counts only entries held inflated. The 2 MiB picture is held packed and
    // does not count toward it.
    const std::string mib(1 << 20, 'z');
    const auto bytes = make_zip({
        {.name = "mimetype", .data = "application/vnd.oasis.opendocument.spreadsheet", .method = 0},
        {.name = "content.xml", .data = mib, .method = 8},
        {.name = "Pictures/a.png", .data = mib + mib, .method = 8},
        {.name = "meta.xml", .data = mib, .method = 8},
    });
    // mimetype (46) + content.xml (1048576) + meta.xml (1048576) = 2097198 bytes held inflated.
    const std::uint64_t held = (2 << 20) + 46;
    EXPECT_EQ(open_failure(bytes, {.memory_bytes = held}), "(opened)");
    // At a 1 MiB bound the figures are shown in MiB.
    EXPECT_EQ(open_failure(bytes, {.memory_bytes = 1 << 20}),
              "the parts to read would inflate to 2.0 MiB, more than the 1.0 MiB this machine's memory allows");
    // One byte short, the figures appear in bytes. In MiB both would read 2.0.
    EXPECT_EQ(open_failure(bytes, {.memory_bytes = held - 1}),
              "the parts to read would inflate to 2097198 bytes, more than the 2097197 bytes this machine's memory "
              "allows");
    // The total bound counts every entry, the packed picture too: 46 + 4194304 bytes is more than
    // 4194303.
    EXPECT_EQ(open_failure(bytes, {.total_bytes = (4 << 20) - 1}),
              "the entries would inflate to more than 4194303 bytes in total");
}

// A picture is checked as it inflates and kept as the archive has it; its damage still fails
// the open, in the words of any other entry's.
TEST(OpenPackage, EntriesHeldPackedAreCheckedAndKeptAsTheyCame) {
    // The expected packed bytes come from the fixture's raw deflate of the same text, so the entry
    // keeps the archive's compressed stream byte for byte.
    const std::string text(300000, 'p');
    const std::string packed = test::deflate_raw(text);
    auto package = open_package(as_bytes(make_zip({
        {.name = "Pictures/a.png", .data = text, .method = 8},
        {.name = "Thumbnails/t.png", .data = text, .method = 0},
        {.name = "settings.xml", .data = "", .method = 8},
    })));
    ASSERT_TRUE(package) << package.error().message();
    ASSERT_EQ(package->entries.size(), 3u);
    // All three entries, including the empty deflated settings.xml, are held packed with empty
    // data.
    for (const auto& entry : package->entries) {
        EXPECT_EQ(entry.data, "") << entry.name;
        ASSERT_TRUE(entry.packed) << entry.name;
    }
    EXPECT_EQ(package->entries[0].packed->bytes, packed);
    // packed->size records the inflated length, 300000, not the compressed one.
    EXPECT_EQ(package->entries[0].packed->size, text.size());
    EXPECT_EQ(package->entries[1].packed->bytes, text);
    EXPECT_EQ(inflated(package->entries[0]), text);
    EXPECT_EQ(inflated(package->entries[1]), text);
    EXPECT_EQ(inflated(package->entries[2]), "");

    // A longer text than the stretch an entry is checked in, cut short or past its claim.
    const std::string long_text(3 << 20, 'q');
    // A 3 MiB claim one byte short or one byte long is caught as invalid compressed data. A wrong
    // CRC on the same text is caught as a CRC error.
    EXPECT_EQ(open_failure(make_zip({{.name = "p", .data = long_text, .method = 8, .size = (3 << 20) - 1}})),
              "Compressed data invalid");
    EXPECT_EQ(open_failure(make_zip({{.name = "p", .data = long_text, .method = 8, .size = (3 << 20) + 1}})),
              "Compressed data invalid");
    EXPECT_EQ(open_failure(make_zip({{.name = "p", .data = long_text, .method = 8, .crc = 7}})), "CRC error");
}

// White space, including Unicode spaces, is trimmed from both ends, but inner white space is kept
// as in "a b". Text that is empty, all white space or not valid UTF-8 gives no media type, and the
// open still succeeds.
TEST(OpenPackage, MediaTypeFromMimetype) {
    struct Case {
        std::string mimetype;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"application/vnd.oasis.opendocument.spreadsheet", "application/vnd.oasis.opendocument.spreadsheet"},
        {"application/vnd.oasis.opendocument.spreadsheet\n", "application/vnd.oasis.opendocument.spreadsheet"},
        {" \t\xc2\xa0text/plain\xe2\x80\x83\r\n", "text/plain"},  // NBSP and EM SPACE are white space
        {"a b", "a b"},
        {"", std::nullopt},
        {" \n ", std::nullopt},
        {"bad\xff", std::nullopt},  // not UTF-8
    };
    for (const auto& c : cases) {
        auto package = open_package(as_bytes(make_zip({{.name = "mimetype", .data = c.mimetype, .method = 0}})));
        ASSERT_TRUE(package);
        EXPECT_EQ(package->media_type, c.expected) << c.mimetype;
    }
}

TEST(OpenPackage, MediaTypeFromManifestWhenMimetypeGivesNone) {
    // The wrapper binds two prefixes, manifest and m, to the same namespace.
    const auto manifest = [](std::string_view entries) {
        return "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
               "xmlns:m=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">" +
               std::string(entries) + "</manifest:manifest>";
    };
    // The root entry "/" uses the m prefix and is still found, so matching follows the namespace
    // and not the prefix.
    const std::string spreadsheet =
        manifest("<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
                 "<m:file-entry m:full-path=\"/\" m:media-type=\"application/x-sheet\"/>");
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
        std::optional<std::string> expected;
    };
    // The manifest is used only when mimetype is missing or blank. Only the first "/" entry
    // counts, so an empty media type there gives none even with a later "x/y". "./" is not the
    // root, and an unparsable manifest gives none without failing the open.
    const std::vector<Case> cases = {
        {"no mimetype", {{.name = "META-INF/manifest.xml", .data = spreadsheet}}, "application/x-sheet"},
        {"blank mimetype",
         {{.name = "mimetype", .data = " ", .method = 0}, {.name = "META-INF/manifest.xml", .data = spreadsheet}},
         "application/x-sheet"},
        {"mimetype wins",
         {{.name = "mimetype", .data = "a/b", .method = 0}, {.name = "META-INF/manifest.xml", .data = spreadsheet}},
         "a/b"},
        {"only the first / entry counts",
         {{.name = "META-INF/manifest.xml",
           .data = manifest("<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"\"/>"
                            "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"x/y\"/>")}},
         std::nullopt},
        {"no / entry",
         {{.name = "META-INF/manifest.xml",
           .data = manifest("<manifest:file-entry manifest:full-path=\"./\" manifest:media-type=\"x/y\"/>")}},
         std::nullopt},
        {"unparsable manifest", {{.name = "META-INF/manifest.xml", .data = "<manifest:manifest"}}, std::nullopt},
        {"neither", {{.name = "content.xml", .data = "<a/>"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto package = open_package(as_bytes(make_zip(c.entries)));
        ASSERT_TRUE(package) << c.what;
        EXPECT_EQ(package->media_type, c.expected) << c.what;
    }
}

// Aggregates list name, data, stored and is_directory in that order.
TEST(SetPackageEntry, ReplacesFirstOrAppendsCompressed) {
    std::vector<PackageEntry> entries = {
        {"content.xml", "old", true, false},
        {"content.xml", "other", false, false},
    };
    // Only the first entry with the name is replaced, and it keeps its stored flag. The second
    // "content.xml" is left untouched.
    set_package_entry(entries, "content.xml", "new");
    EXPECT_EQ(entries[0].data, "new");
    EXPECT_TRUE(entries[0].stored);
    EXPECT_EQ(entries[1].data, "other");
    // An unknown name is appended as a compressed file.
    set_package_entry(entries, "styles.xml", "s");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].name, "styles.xml");
    EXPECT_EQ(entries[2].data, "s");
    EXPECT_FALSE(entries[2].stored);
    EXPECT_FALSE(entries[2].is_directory);
}

// A mix to write: a deflated part, a directory, a stored picture with a non-ASCII name, a mimetype
// that is neither first nor stored, an empty file and a manifest.
std::vector<PackageEntry> sample_entries() {
    return {
        {"content.xml", std::string(20000, 'c'), false, false},
        {"Pictures/", "", true, true},
        {"Pictures/p\xc3\xa4.png", "\x89PNG\r\n", true, false},
        {"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false, false},
        {"empty", "", false, false},
        {"META-INF/manifest.xml", "<manifest/>", false, false},
    };
}

// write_archive moves mimetype to the front and stores it although its entry says compressed.
// Every other entry keeps its order and stored flag, and the media type reads back.
TEST(WriteArchive, MimetypeFirstAndStoredOthersKeepOrderAndMethod) {
    auto bytes = write_archive(sample_entries());
    ASSERT_TRUE(bytes) << bytes.error().message();
    auto package = open_package(*bytes);
    ASSERT_TRUE(package) << package.error().message();
    const std::vector<std::pair<std::string, bool>> expected = {
        {"mimetype", true}, {"content.xml", false}, {"Pictures/", true},
        {"Pictures/p\xc3\xa4.png", true}, {"empty", false}, {"META-INF/manifest.xml", false},
    };
    ASSERT_EQ(package->entries.size(), expected.size());
    const auto original = sample_entries();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(package->entries[i].name, expected[i].first);
        EXPECT_EQ(package->entries[i].stored, expected[i].second) << expected[i].first;
        // Originals are found by name because the written order differs from sample_entries.
        for (const auto& o : original) {
            if (o.name == expected[i].first) {
                EXPECT_EQ(inflated(package->entries[i]), o.data) << o.name;
            }
        }
    }
    EXPECT_TRUE(package->entries[2].is_directory);
    EXPECT_EQ(package->media_type, "application/vnd.oasis.opendocument.spreadsheet");
}

// The support helper checks the plain form that the test's name describes. The raw scan then
// confirms six records: mimetype at offset 0 with method 0, and the next record deflated.
TEST(WriteArchive, HeadersCarryFixedDateNoExtrasNoDescriptors) {
    auto bytes = write_archive(sample_entries());
    ASSERT_TRUE(bytes);
    test::expect_plain_archive(*bytes);
    auto raw = test::scan_zip(*bytes);
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->records.size(), 6u);
    EXPECT_EQ(raw->records[0].name, "mimetype");
    EXPECT_EQ(raw->records[0].method, 0);
    EXPECT_EQ(raw->records[0].local_offset, 0u);
    EXPECT_EQ(raw->records[1].method, 8);
}

TEST(WriteArchive, UnzipAcceptsTheResult) {
    // The test is skipped rather than failed where no unzip command is found.
    if (std::system("command -v unzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "unzip is not installed";
    auto bytes = write_archive(sample_entries());
    ASSERT_TRUE(bytes);
    // The process id in the file name keeps concurrent runs from sharing one file.
    const auto path = std::filesystem::temp_directory_path() / ("qelg_package_test_" + std::to_string(getpid()) + ".zip");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
    // unzip -tq tests every entry. The path is quoted for the shell.
    const int status = std::system(("unzip -tq '" + path.string() + "' >/dev/null").c_str());
    // The file is removed before the expectation, so a failing status still leaves no file behind.
    std::filesystem::remove(path);
    EXPECT_EQ(status, 0);
}

// Two entries with the same name are refused with libzip's words, returned as a description
// through unreadable_text.
TEST(WriteArchive, DuplicateNameIsRefused) {
    auto bytes = write_archive({{"a", "1", false, false}, {"a", "2", true, false}});
    ASSERT_FALSE(bytes);
    EXPECT_EQ(unreadable_text(bytes.error()), "File already exists");
}

TEST(WriteArchive, DirectoryWithoutTrailingSlashGetsOne) {
    // The directory flag makes write_archive append the slash that marks a directory.
    auto bytes = write_archive({{"dir", "", false, true}});
    ASSERT_TRUE(bytes);
    auto package = open_package(*bytes);
    ASSERT_TRUE(package);
    ASSERT_EQ(package->entries.size(), 1u);
    EXPECT_EQ(package->entries[0].name, "dir/");
    EXPECT_TRUE(package->entries[0].is_directory);
}

// On a parse failure the expectation is recorded and an empty element is returned, so the test
// goes on.
xml::XmlElement parse(std::string_view text) {
    auto tree = xml::parse_xml(text, "test");
    EXPECT_TRUE(tree) << tree.error().message();
    return tree ? *tree : xml::XmlElement();
}

TEST(WritePackage, WritesTheTreesBehindTheDeclarationAndReadsThemBack) {
    // The CRLF inside the text comes back as a lone LF in the written part, CDATA is kept, and
    // <y></y> stays distinct from <x/>.
    const xml::XmlElement content = parse("<c a=\"1\">\r\n<x/><y></y><![CDATA[z]]></c>");
    const xml::XmlElement styles = parse("<s/>");
    std::vector<PackageEntry> entries = {
        {"mimetype", "application/vnd.oasis.opendocument.spreadsheet", true, false},
        {"content.xml", "stale", true, false},
        {"other", "kept", false, false},
    };
    // write_package writes the trees into their entries, the existing content.xml in place and
    // styles.xml appended, and leaves their data empty.
    auto bytes = write_package(content, &styles, entries);
    ASSERT_TRUE(bytes) << bytes.error().message();
    // The parts' entries hold no text; the archive does.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].data, "");
    // The existing content.xml keeps its stored flag, while the new styles.xml is compressed.
    EXPECT_TRUE(entries[1].stored);
    EXPECT_EQ(entries[3].name, "styles.xml");
    EXPECT_EQ(entries[3].data, "");
    EXPECT_FALSE(entries[3].stored);

    auto package = open_package(*bytes);
    ASSERT_TRUE(package);
    ASSERT_EQ(package->entries.size(), 4u);
    // Each written part is the XML declaration and a newline, followed by the tree.
    EXPECT_EQ(package->entries[1].data, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<c a=\"1\">\n<x/><y></y><![CDATA[z]]></c>");
    EXPECT_TRUE(package->entries[1].stored);
    EXPECT_EQ(package->entries[3].data, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<s/>");
    EXPECT_FALSE(package->entries[3].stored);
    EXPECT_EQ(inflated(package->entries[2]), "kept");
    EXPECT_FALSE(package->entries[2].stored);
}

// A part is deflated a piece at a time: a part that shrinks keeps nothing of the longer text
// before it, one of many pieces (and a text longer than a piece) loses nothing.
TEST(WritePackage, SavesAfterSavesWriteExactlyTheNewBytes) {
    // entries lives across all saves, so each save starts from the entries the previous one left.
    // The sizes go large, tiny, many rows, 3 MiB and large again.
    std::vector<PackageEntry> entries;
    const std::string big = "<c>" + std::string(200000, 'x') + "</c>";
    std::string rows = "<c>";
    for (int i = 0; i < 60000; ++i) rows += "<r n=\"" + std::to_string(i) + "\">text " + std::to_string(i * 7) + "</r>";
    rows += "</c>";
    const std::string long_text = "<c>" + std::string(3 << 20, 'y') + "</c>";
    for (const std::string& text : {big, std::string("<c/>"), rows, long_text, big}) {
        const xml::XmlElement content = parse(text);
        auto bytes = write_package(content, nullptr, entries);
        ASSERT_TRUE(bytes) << bytes.error().message();
        auto package = open_package(*bytes);
        ASSERT_TRUE(package);
        // A whole-text comparison catches both leftover bytes from a longer earlier save and lost
        // pieces.
        EXPECT_EQ(package->entries[0].data, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + text);
    }
}

// The parts are checked while the archive is built; the part reported is still the first
// that would not read back.
TEST(WritePackage, ATreeThatWouldNotReadBackIsReportedByItsPart) {
    // A carriage return in a CDATA section comes back as a line feed.
    const auto broken = [](std::string_view text) {
        xml::XmlElement tree = parse(text);
        // The CDATA is appended as the tree's last child, so the difference lies at the very end.
        tree.push_child(xml::XmlNode::make_cdata("a\rb"));
        return tree;
    };
    struct Case {
        const char* what;
        xml::XmlElement content, styles;
        std::string fails;  // empty: the save goes through
    };
    // When both parts fail, content.xml is the one named.
    const Case cases[] = {
        {"both read back", parse("<c/>"), parse("<s/>"), ""},
        {"content does not", broken("<c/>"), parse("<s/>"), "content.xml"},
        {"styles do not", parse("<c/>"), broken("<s/>"), "styles.xml"},
        {"neither does", broken("<c/>"), broken("<s/>"), "content.xml"},
    };
    for (const Case& c : cases) {
        std::vector<PackageEntry> entries;
        auto bytes = write_package(c.content, &c.styles, entries);
        if (c.fails.empty()) {
            EXPECT_TRUE(bytes) << c.what << ": " << bytes.error().message();
            continue;
        }
        ASSERT_FALSE(bytes) << c.what;
        // The refusal names the part and gives a fixed text.
        EXPECT_EQ(bytes.error().message(), c.fails + " would not read back as it was written, so the document was not "
                                                     "saved; please report this")
            << c.what;
    }
}

// A part of many windows whose very last event would not read back: the read-back, which
// compares as it reads, still refuses it, naming the first part that fails.
TEST(WritePackage, ALargePartDifferingInItsLastEventIsRefused) {
    std::string rows = "<c>";
    for (int i = 0; i < 80000; ++i) rows += "<r n=\"" + std::to_string(i) + "\"><v>" + std::to_string(i * 3) + "</v></r>";
    rows += "</c>";
    const xml::XmlElement large = parse(rows);
    xml::XmlElement trailing_texts = large;  // a carriage return in CDATA comes back as a line feed
    trailing_texts.push_child(xml::XmlNode::make_cdata("a\rb"));
    // Gives "saved" or the error message, so each case is one comparison.
    const auto refusal = [](const xml::XmlElement& content, const xml::XmlElement& styles) -> std::string {
        std::vector<PackageEntry> entries;
        auto bytes = write_package(content, &styles, entries);
        return bytes ? "saved" : bytes.error().message();
    };
    const std::string refused = " would not read back as it was written, so the document was not saved; please report this";
    // The same large tree as both parts must save, so only the appended CDATA makes the later
    // cases fail.
    EXPECT_EQ(refusal(large, large), "saved");
    EXPECT_EQ(refusal(trailing_texts, large), "content.xml" + refused);
    EXPECT_EQ(refusal(large, trailing_texts), "styles.xml" + refused);
}

TEST(WritePackage, WithoutStylesTreeNoStylesEntryIsAdded) {
    std::vector<PackageEntry> entries;
    auto bytes = write_package(parse("<c/>"), nullptr, entries);
    ASSERT_TRUE(bytes);
    // With null styles the entries gain only content.xml.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "content.xml");
}

TEST(CheckReadBack, ReportsEachWayTheBytesDiffer) {
    const xml::XmlElement content = parse("<c><x/></c>");
    const xml::XmlElement styles = parse("<s/>");
    // The write is dereferenced without a check: every case's entries have distinct names.
    const auto archive = [](std::vector<PackageEntry> entries) { return *write_archive(entries); };
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    struct Case {
        const char* what;
        std::vector<std::byte> bytes;
        bool with_styles;
        std::string message;
    };
    // Content written without the declaration is not what these cases fail on. In "styles missing"
    // it lacks the declaration, yet the failure names styles.xml.
    const std::vector<Case> cases = {
        {"identical", archive({{"content.xml", declaration + "<c><x/></c>", false, false}}), false, ""},
        {"empty-element tag differs", archive({{"content.xml", "<c><x></x></c>", false, false}}), false,
         "content.xml would not read back as it was written, so the document was not saved; please report this"},
        {"no content", archive({{"styles.xml", "<s/>", false, false}}), false, "the package has no content.xml"},
        {"content does not parse", archive({{"content.xml", "<c>", false, false}}), false,
         "content.xml is not well-formed XML: "},
        {"styles missing", archive({{"content.xml", "<c><x/></c>", false, false}}), true,
         "styles.xml would not read back as it was written, so the document was not saved; please report this"},
        {"styles differ", archive({{"content.xml", "<c><x/></c>", false, false}, {"styles.xml", "<t/>", false, false}}),
         true, "styles.xml would not read back as it was written, so the document was not saved; please report this"},
        {"not an archive", std::vector<std::byte>(3, std::byte{'x'}), false, "not a readable package: "},
    };
    for (const auto& c : cases) {
        // A null styles pointer means styles.xml is not checked at all.
        auto checked = check_read_back(c.bytes, content, c.with_styles ? &styles : nullptr);
        if (c.message.empty()) {
            EXPECT_TRUE(checked) << c.what << ": " << checked.error().message();
        } else {
            ASSERT_FALSE(checked) << c.what;
            // The expectation is a prefix because parse and package errors carry details after the
            // fixed text.
            EXPECT_TRUE(checked.error().message().starts_with(c.message)) << c.what << ": " << checked.error().message();
        }
    }
}

}  // namespace
}  // namespace zavu::core
