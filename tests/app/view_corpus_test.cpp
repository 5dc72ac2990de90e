// Every corpus file that opens is drawn on each of its sheets at the smallest, the normal and
// the largest zoom, with the cursor sent to the far end of the grid: no crash, and a grid whose
// extent is that of the sheet (capped for hostile repeat counts).
#include <gtest/gtest.h>

#include <filesystem>

#include "app/support/view_fixture.hpp"

namespace qelg {
namespace {

using namespace qelg::test;

TEST(ViewCorpus, EverySheetOfEveryOpenableFileDrawsAtEveryZoom) {
    const std::filesystem::path corpus = QELG_CORPUS_DIR;
    ASSERT_TRUE(std::filesystem::is_directory(corpus));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".ods" || ext == ".ots" || ext == ".fods"))
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    // One window for all: the zoom changes least often, so the font sizes are rasterised once.
    Harness h;
    std::size_t drawn = 0;
    for (float zoom : {1.0f, 0.4f, 4.0f}) {
        h.shell->zoom = zoom;
        for (const std::string& path : files) {
            auto document = open_file(path);
            if (!document) continue;
            SCOPED_TRACE(path + " at zoom " + std::to_string(zoom));
            const std::size_t sheets = document->sheets.size();
            h.install(std::move(*document));
            for (std::size_t s = 0; s < sheets; ++s) {
                h.view().current_sheet = s;
                h.view().cursor = h.view().anchor = CellPosition{0, 0};
                h.view().scroll_to_cursor = true;
                h.frames(2);
                ASSERT_TRUE(h.view().geometry);
                const auto& sheet = h.view().document->sheets[s];
                EXPECT_EQ(h.view().geometry->rows(), std::min(sheet.used_rows + EXTRA_GRID_LINES, MAX_GRID_ROWS));
                // The far corner, scrolled to.
                h.view().cursor = CellPosition{h.view().geometry->rows() - 1, h.view().geometry->columns() - 1};
                h.view().scroll_to_cursor = true;
                h.frames(2);
            }
            ++drawn;
        }
    }
    EXPECT_GT(drawn, 300u);
}

}  // namespace
}  // namespace qelg
