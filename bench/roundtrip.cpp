// bench/roundtrip.cpp: one open and save in a process of its own, as a person's would be:
// Document::open of FILE, write_package with its read-back check, the bytes written to OUT.
// bench/run's roundtrip benchmark measures the whole process around it.
#include <cstdio>
#include <fstream>
#include <vector>

#include "core/document.hpp"
#include "core/huge_pages.hpp"

int main(int argc, char** argv) {
    zavu::core::keep_large_blocks_mapped();  // as the window does
    if (argc != 3) {
        std::fprintf(stderr, "usage: roundtrip FILE.ods OUT.ods\n");
        return 2;
    }
    // Read into one buffer of the file's size, as the window's read_file does: a buffer grown
    // and copied on the way would cost the process fresh pages that the window never touches.
    std::vector<std::byte> bytes;
    {
        std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
        if (!in) {
            std::fprintf(stderr, "%s cannot be read\n", argv[1]);
            return 1;
        }
        bytes.resize(static_cast<std::size_t>(in.tellg()));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!in) {
            std::fprintf(stderr, "%s cannot be read\n", argv[1]);
            return 1;
        }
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
