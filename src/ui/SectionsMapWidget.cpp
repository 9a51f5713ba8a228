/*
 * Draws the selected download's sections as a grid of coloured cells. SetSections keeps a copy of
 * the data, and each paint works the cells out afresh from it and the current widget size, so a
 * resize needs no extra bookkeeping.
 */
#include "ui/SectionsMapWidget.h"

#include "manager/SectionsMap.h"

#include <QPaintEvent>
#include <QPainter>

namespace torvik {

SectionsMapWidget::SectionsMapWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SectionsMap"));
    setAutoFillBackground(false);
}

void SectionsMapWidget::SetSections(int64_t totalSize, std::vector<SectionRecord> sections) {
    // Equal data schedules no repaint, so repeated calls with the same sections cost one
    // comparison.
    if (totalSize == totalSize_ && sections == sections_)
        return;
    totalSize_ = totalSize;
    sections_ = std::move(sections);
    update();
}

void SectionsMapWidget::Clear() {
    SetSections(kUnknownSize, {});
}

void SectionsMapWidget::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QColor done = QColor::fromRgb(kMapDoneColour);
    const QColor toCome = QColor::fromRgb(kMapToComeColour);
    for (const MapCell& cell : SectionsMapCells(width(), height(), totalSize_, sections_))
        painter.fillRect(cell.X, cell.Y, kMapCellWidth, kMapCellHeight, cell.Done ? done : toCome);
}

} // namespace torvik
