/*
 * Checks how a download's byte ranges are laid out as a grid of small cells and which cells count
 * as done. MapGridFor turns a pixel size into columns and rows; SectionsMapCells fills that grid
 * and marks cells from the Position of each section.
 */
#include "manager/SectionsMap.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

SectionRecord Section(int64_t start, int64_t end, int64_t position) {
    SectionRecord record;
    record.Start = start;
    record.End = end;
    record.Position = position;
    return record;
}

TEST(SectionsMapTest, TheGridHasCellsOfEightByNinePixelsInsideTheMargin) {
    // 80 / 8 gives 10 columns and 27 / 9 gives 3 rows. The spare 7 and 8 pixels of the next case
    // are too few for another column or row.
    EXPECT_EQ(MapGridFor(2 + 8 * 10, 2 + 9 * 3).Cells(), 30);
    EXPECT_EQ(MapGridFor(2 + 8 * 10 + 7, 2 + 9 * 3 + 8).Cells(), 30);
    EXPECT_EQ(MapGridFor(1, 100).Cells(), 0);
}

TEST(SectionsMapTest, CellsBelowThePositionAreDoneAndTheRestOfTheRangeIsToCome) {
    // 10 columns × 2 rows = 20 cells for 2000 bytes: 100 bytes per cell.
    const int width = 2 + 8 * 10;
    const int height = 2 + 9 * 2;
    const std::vector<MapCell> cells =
        SectionsMapCells(width, height, 2000, {Section(0, 1000, 350), Section(1000, 2000, 1000)});
    ASSERT_EQ(cells.size(), 20u);
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(cells[k].X, 2 + k * 8);
        EXPECT_EQ(cells[k].Y, 2);
        EXPECT_EQ(cells[k].Done, k < 4) << k; // cell 3 holds byte 300..399, partly done
    }
    // The second section's Position equals its Start, so none of its cells is done. Y is the
    // margin of 2 plus one row of 9.
    for (int k = 10; k < 20; ++k) {
        EXPECT_EQ(cells[k].X, 2 + (k - 10) * 8);
        EXPECT_EQ(cells[k].Y, 11);
        EXPECT_FALSE(cells[k].Done) << k;
    }
}

TEST(SectionsMapTest, AnUnknownOrEmptySizeDrawsNothing) {
    const std::vector<SectionRecord> sections{Section(0, kUnknownSize, 500)};
    EXPECT_TRUE(SectionsMapCells(200, 200, kUnknownSize, sections).empty());
    EXPECT_TRUE(SectionsMapCells(200, 200, 0, {Section(0, 0, 0)}).empty());
    EXPECT_TRUE(SectionsMapCells(0, 0, 1000, {Section(0, 1000, 500)}).empty());
}

TEST(SectionsMapTest, SizesAbove4GiBMapWithoutOverflow) {
    const int64_t size = 6000000000;
    const std::vector<MapCell> cells = SectionsMapCells(
        2 + 8 * 10, 2 + 9, size, {Section(0, size / 2, size / 4), Section(size / 2, size, size)});
    ASSERT_EQ(cells.size(), 10u);
    // Each cell covers 600000000 bytes and the first section has reached 1500000000, so cell 2 is
    // partly done and cell 3 starts beyond it.
    EXPECT_TRUE(cells[0].Done);
    EXPECT_TRUE(cells[2].Done);
    EXPECT_FALSE(cells[3].Done);
    EXPECT_TRUE(cells[9].Done);
}

} // namespace
} // namespace torvik
