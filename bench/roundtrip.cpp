// bench/roundtrip.cpp: one open and save in a process of its own, as a person's would be:
// Document::open of FILE, write_package with its read-back check, the bytes written to OUT.
// bench/run's roundtrip benchmark measures the whole process around it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/document.hpp"
#include "core/huge_pages.hpp"

int main(int argc, char** argv) {
    zavu::core::keep_large_blocks_mapped();  // as the window does
    if (argc != 3) {
        std::fprintf(stderr, "usage: roundtrip FILE.ods OUT.ods\n");
        return 2;
    }
    std::vector<std::byte> bytes;
    {
        std::ifstream in(argv[1], std::ios::binary);
        std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes.assign(reinterpret_cast<const std::byte*>(raw.data()),
                     reinterpret_cast<const std::byte*>(raw.data()) + raw.size());
    }
    auto document = zavu::core::Document::open(bytes);
    if (!document) {
        std::fprintf(stderr, "%s\n", document.error().message().c_str());
        return 1;
    }
    std::vector<std::byte>().swap(bytes);  // the document holds nothing of them, as in the window
    auto written = zavu::core::write_package(*document);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().message().c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(written->data()), static_cast<std::streamsize>(written->size()));
    return out ? 0 : 1;
}
