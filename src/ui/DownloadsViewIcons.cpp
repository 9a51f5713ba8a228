/*
 * Paints the row and tree pictures of the Downloads view in code, each on a transparent 16 by 16
 * pixmap. Both public functions only choose a colour and a glyph and leave the painting to Draw.
 * The completed, running, stopped and scheduled pictures use the same colour and glyph in both, so
 * a change to one needs the same change in the other. Nothing is cached: each call paints again.
 */
#include "ui/DownloadsViewIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

namespace torvik {
namespace {

// The coordinates in Draw are written out for this size and do not scale with it.
constexpr int kSize = 16;

enum class Glyph { None, Square, Check, Clock, Arrow, Dots, Pause, Folder };

QIcon Draw(QColor fill, Glyph glyph) {
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor white(255, 255, 255);
    // A folder is a whole picture of its own, so it returns before the disc below is painted.
    if (glyph == Glyph::Folder) {
        painter.setPen(fill.darker(150));
        painter.setBrush(fill);
        QPainterPath path;
        path.moveTo(1.5, 4.5);
        path.lineTo(6.5, 4.5);
        path.lineTo(8, 6);
        path.lineTo(14.5, 6);
        path.lineTo(14.5, 13.5);
        path.lineTo(1.5, 13.5);
        path.closeSubpath();
        painter.drawPath(path);
        return QIcon(pixmap);
    }
    painter.setPen(fill.darker(140));
    painter.setBrush(fill);
    // The disc runs from 1.5 to 14.5, which leaves room for its outline inside the 16 pixels.
    painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    painter.setPen(QPen(white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(white);
    switch (glyph) {
    case Glyph::None:
    case Glyph::Folder:
        break;
    case Glyph::Square:
        painter.drawRect(QRectF(5.5, 5.5, 5, 5));
        break;
    case Glyph::Check:
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(7, 10.5), QPointF(11.5, 5.5)}));
        break;
    case Glyph::Clock:
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(QPolygonF({QPointF(8, 4.5), QPointF(8, 8), QPointF(10.5, 9.5)}));
        break;
    case Glyph::Arrow:
        // y grows downwards, so the tip at y = 11 makes the arrow point down; the shaft meets the
        // head at y = 7.
        painter.drawPolygon(QPolygonF({QPointF(5, 7), QPointF(11, 7), QPointF(8, 11)}));
        painter.drawLine(QPointF(8, 4), QPointF(8, 7));
        break;
    case Glyph::Dots:
        for (double x : {5.0, 8.0, 11.0})
            painter.drawEllipse(QPointF(x, 8), 0.8, 0.8);
        break;
    case Glyph::Pause:
        painter.drawLine(QPointF(6.5, 5), QPointF(6.5, 11));
        painter.drawLine(QPointF(9.5, 5), QPointF(9.5, 11));
        break;
    }
    return QIcon(pixmap);
}

} // namespace

// A picture's place in this vector is its row image number, so the order must stay as it is.
std::vector<QIcon> DownloadRowIcons() {
    return {
        Draw(QColor(200, 60, 60), Glyph::Square),  // stopped
        Draw(QColor(40, 160, 70), Glyph::Check),   // complete
        Draw(QColor(130, 90, 190), Glyph::Clock),  // scheduled
        Draw(QColor(30, 120, 220), Glyph::Arrow),  // transferring
        Draw(QColor(230, 170, 30), Glyph::Dots),   // connecting
        Draw(QColor(120, 120, 120), Glyph::Pause), // queued
    };
}

QIcon DownloadsTreeIcon(TreeIcon icon) {
    switch (icon) {
    case TreeIcon::Root:
        return Draw(QColor(170, 170, 150), Glyph::Folder);
    case TreeIcon::Group:
        return Draw(QColor(240, 200, 90), Glyph::Folder);
    case TreeIcon::Completed:
        return Draw(QColor(40, 160, 70), Glyph::Check);
    case TreeIcon::Running:
        return Draw(QColor(30, 120, 220), Glyph::Arrow);
    case TreeIcon::Stopped:
        return Draw(QColor(200, 60, 60), Glyph::Square);
    case TreeIcon::Scheduled:
        return Draw(QColor(130, 90, 190), Glyph::Clock);
    }
    // Reached only by a value outside the enumeration, which gets a null icon.
    return {};
}

} // namespace torvik
