/*
 * Turns the byte ranges of a download's sections into pixel positions of cells in a pane.
 * MapGridFor works out how many columns and rows fit, and SectionsMapCells scales the section
 * offsets to that number of cells and emits them section by section.
 */
#include "manager/SectionsMap.h"

#include <algorithm>
#include <cmath>

namespace torvik {

MapGrid MapGridFor(int width, int height) {
    MapGrid grid;
    // A pane no wider than the margin keeps 0 columns. A width of 100 gives (100 - 2) / 8 = 12.
    if (width > kMapMargin)
        grid.Columns = (width - kMapMargin) / kMapGridX;
    if (height > kMapMargin)
        grid.Rows = (height - kMapMargin) / kMapGridY;
    return grid;
}

std::vector<MapCell> SectionsMapCells(int width, int height, int64_t totalSize,
                                      const std::vector<SectionRecord>& sections) {
    std::vector<MapCell> cells;
    const MapGrid grid = MapGridFor(width, height);
    const int64_t count = grid.Cells();
    if (totalSize <= 0 || count <= 0)
        return cells;
    const double size = static_cast<double>(totalSize);
    const auto cellOf = [&](int64_t value) {
        const double clamped = std::clamp(static_cast<double>(value), 0.0, size);
        return clamped / size * static_cast<double>(count);
    };
    for (const SectionRecord& section : sections) {
        if (section.End == kUnknownSize)
            continue;
        const double first = cellOf(section.Start);
        const double end = cellOf(section.End);
        const double position = cellOf(section.Position);
        // A cell belongs to the section that holds its left edge, so neighbours share none. With
        // 1000 bytes on 10 cells, bytes 0 to 250 end at 2.5 and take cells 0 to 2; the next
        // section starts at cell 3.
        for (int64_t k = static_cast<int64_t>(std::ceil(first)); k < count; ++k) {
            const double cell = static_cast<double>(k);
            if (!(cell < end))
                break;
            MapCell out;
            out.X = kMapMargin + static_cast<int>(k % grid.Columns) * kMapGridX;
            out.Y = kMapMargin + static_cast<int>(k / grid.Columns) * kMapGridY;
            out.Done = cell < position;
            cells.push_back(out);
        }
    }
    return cells;
}

} // namespace torvik
