// Small files that inflate to more than the process may hold, opened (and saved) in a child
// whose address space is capped: each is refused with its message or opens, and the child
// always ends by itself.
#include "ui/shell.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "ui/i18n.hpp"
#include "ui/support/little_memory.hpp"

namespace zavu::ui {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
// What the child may map beyond what it has when it starts; each bomb inflates to more. The
// bombs' sizes follow from it, so it sets how long the tests take.
constexpr std::uint64_t HEADROOM = 96 * MiB;

std::uint64_t mapped_now() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// A raw deflate stream with the fixed codes, written a bit at a time.
class FixedDeflate {
public:
    FixedDeflate() {
        bits(1, 1);  // the last block
        bits(1, 2);  // fixed codes
    }

    void literal(unsigned char c) {
        if (c < 144) code(0x30 + c, 8);
        else code(0x190 + c - 144, 9);
    }
    // 258 bytes copied from 1 back: length symbol 285, distance symbol 0.
    void longest_repeat() {
        code(0xC5, 8);
        code(0, 5);
    }
    std::string finish() {
        code(0, 7);  // end of block
        if (used_ > 0) out_ += static_cast<char>(pending_);
        return std::move(out_);
    }

private:
    void bits(unsigned value, int count) {
        for (int i = 0; i < count; ++i) {
            pending_ |= ((value >> i) & 1u) << used_;
            if (++used_ == 8) {
                out_ += static_cast<char>(pending_);
                pending_ = 0;
                used_ = 0;
            }
        }
    }
    // Huffman codes go out from their top bit.
    void code(unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i) bits((value >> i) & 1u, 1);
    }

    std::string out_;
    unsigned pending_ = 0;
    int used_ = 0;
};

// `prefix`, `count` copies of `byte` and `suffix`, deflated without ever being held.
core::PackedBytes repeated(std::string_view prefix, char byte, std::uint64_t count, std::string_view suffix) {
    FixedDeflate deflate;
    for (char c : prefix) deflate.literal(static_cast<unsigned char>(c));
    deflate.literal(static_cast<unsigned char>(byte));
    for (std::uint64_t i = 0; i < (count - 1) / 258; ++i) deflate.longest_repeat();
    for (std::uint64_t i = 0; i < (count - 1) % 258; ++i) deflate.literal(static_cast<unsigned char>(byte));
    for (char c : suffix) deflate.literal(static_cast<unsigned char>(c));

    const auto crc_of = [](uLong crc, std::string_view s) {
        return crc32(crc, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()));
    };
    const std::string chunk(MiB, byte);
    const uLong chunk_crc = crc_of(0, chunk);
    uLong crc = crc_of(0, prefix);
    std::uint64_t left = count;
    for (; left >= MiB; left -= MiB) crc = crc32_combine64(crc, chunk_crc, static_cast<z_off64_t>(MiB));
    crc = crc_of(crc_of(crc, std::string_view(chunk).substr(0, left)), suffix);
    return core::PackedBytes{deflate.finish(), prefix.size() + count + suffix.size(), static_cast<std::uint32_t>(crc)};
}

core::PackageEntry packed_entry(std::string name, core::PackedBytes packed) {
    return core::PackageEntry{std::move(name), "", false, false, std::move(packed)};
}

constexpr std::string_view CONTENT_START =
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>"
    "<table:table table:name=\"A\"><table:table-row><table:table-cell><text:p>";
constexpr std::string_view CONTENT_END =
    "</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet></office:body>"
    "</office:document-content>";

// A spreadsheet whose cell holds `text_bytes` bytes of text, and `pictures` pictures of
// `picture_bytes` bytes each.
std::vector<std::byte> bomb(std::uint64_t text_bytes, int pictures, std::uint64_t picture_bytes) {
    std::vector<core::PackageEntry> entries = {
        {"mimetype", std::string(core::SPREADSHEET_MEDIA_TYPE), true, false},
        packed_entry("content.xml", repeated(CONTENT_START, 'a', text_bytes, CONTENT_END)),
    };
    for (int i = 0; i < pictures; ++i)
        entries.push_back(packed_entry("Pictures/" + std::to_string(i) + ".png", repeated("", 'p', picture_bytes, "")));
    auto bytes = core::write_archive(entries);
    EXPECT_TRUE(bytes) << bytes.error().message();
    return bytes ? std::move(*bytes) : std::vector<std::byte>();
}

struct Ended {
    bool by_itself = false;  // exited with status 0, not killed or aborted
    std::string said;
};

// Runs `body` in a child that may map HEADROOM more than it has at its start, and takes what
// it says.
Ended in_capped_child(const std::function<std::string()>& body) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_ends[0]);
        const rlim_t cap = mapped_now() + HEADROOM;
        const rlimit limit{cap, cap};
        std::string said = setrlimit(RLIMIT_AS, &limit) == 0 ? body() : "setrlimit failed";
        for (std::size_t done = 0; done < said.size();) {
            const ssize_t n = write(pipe_ends[1], said.data() + done, said.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(pipe_ends[1]);
    Ended ended;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) ended.said.append(buffer, static_cast<std::size_t>(n));
    close(pipe_ends[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) ended.by_itself = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return ended;
}

TEST(OpenUnderMemoryCap, BombsAreRefusedWithAMessageOrHeldPacked) {
    if (!zavu::ui::testing::can_limit_memory()) GTEST_SKIP() << "the sanitizers' shadow memory needs the address space";
    install_catalog(std::nullopt);
    // Twice what the child may have, so that half of it is below the text whatever the child maps.
    const std::uint64_t beyond = 2 * (mapped_now() + HEADROOM);
    const auto content_bomb = bomb(beyond, 0, 0);
    const auto pictures_bomb = bomb(1000, 3, HEADROOM);

    struct Case {
        const char* what;
        std::function<std::string()> body;
        std::string starts, ends;
    };
    const std::vector<Case> cases = {
        {"text beyond the machine's bound",
         [&] {
             auto document = open_document("bomb.ods", content_bomb);
             return document ? std::string("opened") : document.error().message;
         },
         "bomb.ods could not be read: the parts to read would inflate to ",
         " this machine's memory allows"},
        // Without the bound the inflating text runs out of memory, which is an error too.
        {"text with no bound",
         [&] {
             auto document = core::Document::open(content_bomb);
             return document ? std::string("opened") : document.error().message();
         },
         "it needs more memory than this machine can give", ""},
        {"pictures, opened and saved",
         [&] {
             auto document = open_document("pictures.ods", pictures_bomb);
             if (!document) return document.error().message;
             const auto* picture = core::find_package_entry(document->entries, "Pictures/2.png");
             if (!picture || !picture->packed || !picture->data.empty()) return std::string("picture inflated");
             auto saved = core::write_package(*document);
             if (!saved) return saved.error().message();
             // The compressed bytes go back as they came, not deflated anew.
             const auto* packed = reinterpret_cast<const std::byte*>(picture->packed->bytes.data());
             const auto found = std::search(saved->begin(), saved->end(), packed, packed + picture->packed->bytes.size());
             return std::string(found != saved->end() ? "kept" : "deflated anew");
         },
         "kept", ""},
    };
    for (const Case& c : cases) {
        const Ended ended = in_capped_child(c.body);
        EXPECT_TRUE(ended.by_itself) << c.what << ": " << ended.said;
        EXPECT_TRUE(ended.said.starts_with(c.starts) && ended.said.ends_with(c.ends)) << c.what << ": " << ended.said;
    }
}

// `prefix`, `copies` MiB of `byte` and `suffix`, deflated by zlib as tightly as deflate goes:
// one MiB after a window of the same byte deflates to the same bytes wherever it stands, so
// its block is written once and repeated.
core::PackedBytes tightly_repeated(std::string_view prefix, char byte, std::uint64_t copies, std::string_view suffix) {
    const std::string chunk(MiB, byte);
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    const auto deflated = [&](std::string_view in, int flush) {
        std::string out(in.size() + 1024, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    // Each piece ends on a byte boundary (a sync flush), so that pieces can follow each other.
    std::string bytes = deflated(std::string(prefix) + chunk, Z_SYNC_FLUSH);
    const std::string middle = deflated(chunk, Z_SYNC_FLUSH);
    const std::string end = deflated(suffix, Z_FINISH);
    deflateEnd(&z);
    for (std::uint64_t i = 1; i < copies; ++i) bytes += middle;
    bytes += end;

    const auto crc_of = [](uLong crc, std::string_view s) {
        return crc32(crc, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()));
    };
    const uLong chunk_crc = crc_of(0, chunk);
    uLong crc = crc_of(0, prefix);
    for (std::uint64_t i = 0; i < copies; ++i) crc = crc32_combine64(crc, chunk_crc, static_cast<z_off64_t>(MiB));
    crc = crc_of(crc, suffix);
    return core::PackedBytes{std::move(bytes), prefix.size() + copies * MiB + suffix.size(),
                             static_cast<std::uint32_t>(crc)};
}

// A package of a few MB whose content.xml inflates to 3.9 GiB, opened where the address space
// ends at 6 GB: the bound refuses it from the sizes the archive declares, before anything is
// inflated, so the child never holds more than the package.
TEST(OpenUnderMemoryCap, AContentBombIsRefusedBeforeItInflates) {
    if (!zavu::ui::testing::can_limit_memory()) GTEST_SKIP() << "the sanitizers' shadow memory needs the address space";
    install_catalog(std::nullopt);
    const std::vector<core::PackageEntry> entries = {
        {"mimetype", std::string(core::SPREADSHEET_MEDIA_TYPE), true, false},
        packed_entry("content.xml", tightly_repeated(CONTENT_START, 'a', 3990, CONTENT_END)),
    };
    auto bytes = core::write_archive(entries);
    ASSERT_TRUE(bytes) << bytes.error().message();
    ASSERT_LT(bytes->size(), 5 * MiB);

    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_ends[0]);
        const rlimit limit{6'000'000'000, 6'000'000'000};
        std::string said = "setrlimit failed";
        if (setrlimit(RLIMIT_AS, &limit) == 0) {
            auto document = open_document("bomb.ods", *bytes);
            said = document ? "opened" : document.error().message;
        }
        if (write(pipe_ends[1], said.data(), said.size()) < 0) _exit(1);
        _exit(0);
    }
    close(pipe_ends[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    close(pipe_ends[0]);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_TRUE(said.starts_with("bomb.ods could not be read: the parts to read would inflate to 3.9 GiB, more than the "))
        << said;
    EXPECT_TRUE(said.ends_with(" this machine's memory allows")) << said;
    EXPECT_LT(usage.ru_maxrss, 100 * 1024) << "peak resident KiB";
}

TEST(OpenMessages, APasswordIsNamedInTheShippedLanguages) {
    std::ifstream in(std::string(QELG_SOURCE_DIR) + "/po/de.po", std::ios::binary);
    const std::string po((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto catalog = Catalog::parse(po);
    ASSERT_TRUE(catalog);
    std::ifstream file(std::string(QELG_CORPUS_DIR) + "/roo/encrypted-letmein.ods", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto span = std::as_bytes(std::span(bytes.data(), bytes.size()));

    install_catalog(std::nullopt);
    EXPECT_EQ(open_document("letmein.ods", span).error().message,
              "letmein.ods could not be opened: the file is protected by a password, which qelg cannot open");
    install_catalog(std::move(*catalog));
    EXPECT_EQ(open_document("letmein.ods", span).error().message,
              "letmein.ods konnte nicht ge\xC3\xB6" "ffnet werden: die Datei ist durch ein Passwort gesch\xC3\xBC" "tzt, "
              "und qelg kann sie nicht \xC3\xB6" "ffnen");
    install_catalog(std::nullopt);
}

}  // namespace
}  // namespace zavu::ui
