#pragma once
// The picture of a download's sections as a grid of small cells, without any window: the pane
// is divided into cells of 6×7 pixels on a grid of 8 across and 9 down, 2 pixels in from the
// left and top, numbered left to right and row by row. Each section covers the cells from its
// start to its end; the cells below its position are "done", the rest of its range is still to
// come. A download whose size is unknown or zero draws nothing.
//
// Thread contract: pure functions on values.

#include "engine/Section.h"

#include <cstdint>
#include <vector>

namespace torvik {

constexpr int kMapCellWidth = 6;
constexpr int kMapCellHeight = 7;
constexpr int kMapGridX = 8;
constexpr int kMapGridY = 9;
constexpr int kMapMargin = 2;
// RGB(0, 200, 255) as 0xRRGGBB.
constexpr uint32_t kMapDoneColour = 0x00C8FF;
constexpr uint32_t kMapToComeColour = 0xFFFFFF;

struct MapCell {
    int X = 0; // left edge in pixels
    int Y = 0; // top edge in pixels
    bool Done = false;
    bool operator==(const MapCell&) const = default;
};

// Columns, rows and cells of a pane of that size (0 when it is too small).
struct MapGrid {
    int Columns = 0;
    int Rows = 0;
    [[nodiscard]] int64_t Cells() const { return static_cast<int64_t>(Columns) * Rows; }
};
[[nodiscard]] MapGrid MapGridFor(int width, int height);

// The cells to draw for the sections of a download of totalSize bytes (kUnknownSize or 0:
// none), in section order.
[[nodiscard]] std::vector<MapCell> SectionsMapCells(int width, int height, int64_t totalSize,
                                                    const std::vector<SectionRecord>& sections);

} // namespace torvik
