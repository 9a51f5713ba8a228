/*
 * Draws a column of items, a picture above a name, and turns clicks and the Up and Down keys into
 * ViewChosen signals. The bar does not change its own active item on a click or key: whoever
 * receives ViewChosen has to call SetActive. The mouse handlers keep hot_ and pressed_, and
 * paintEvent derives the frame and the sunken look from them. Hit testing and painting both take
 * the picture's place from ImageRect, so the two agree.
 */
#include "ui/ViewsBar.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

namespace torvik {
namespace {

const QColor kBarBackground(170, 170, 150);
const QColor kActiveName(255, 255, 255);
const QColor kOtherName(235, 235, 235);
constexpr int kNamePixelSize = 12; // a cell height of 15 pixels
constexpr int kNameMargin = 6;

} // namespace

ViewsBar::ViewsBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ViewsBar"));
    // Without tracking, move events come only while a button is held, and the frame would not
    // follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer erases the background before painting, so paintEvent has to fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ViewsBar::SetItems(std::vector<QIcon> images, std::vector<QString> names) {
    images_ = std::move(images);
    names_ = std::move(names);
    // paintEvent indexes images_ by the name's index, so both lists must have the same length; a
    // missing picture becomes a null icon.
    images_.resize(names_.size());
    updateGeometry();
    update();
}

void ViewsBar::SetNames(std::vector<QString> names) {
    names_ = std::move(names);
    images_.resize(names_.size());
    updateGeometry();
    update();
}

QFont ViewsBar::NameFont() const {
    QFont font = this->font();
    font.setPixelSize(kNamePixelSize);
    return font;
}

int ViewsBar::NameWidth(int index) const {
    return QFontMetrics(NameFont()).horizontalAdvance(names_.at(static_cast<size_t>(index)));
}

// With a width of 88 the room is 88 - 12 = 76 pixels: a name of 76 shows whole, one of 77 is
// elided.
QString ViewsBar::ShownName(int index) const {
    const int room = width() - 2 * kNameMargin;
    if (NameWidth(index) <= room)
        return names_.at(static_cast<size_t>(index));
    return QFontMetrics(NameFont())
        .elidedText(names_.at(static_cast<size_t>(index)), Qt::ElideRight,
                    std::max(0, width() - 2 * kNameMargin));
}

bool ViewsBar::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // A name cut to the bar's width shows whole in its tip.
        const auto* help = static_cast<QHelpEvent*>(event);
        const int index = help->pos().y() / kItemHeight;
        const bool cut = index >= 0 && index < ItemCount() &&
                         ShownName(index) != names_[static_cast<size_t>(index)];
        if (cut)
            QToolTip::showText(help->globalPos(), names_[static_cast<size_t>(index)], this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

// Emits nothing, so a ViewChosen handler can call it without starting a loop.
void ViewsBar::SetActive(int index) {
    if (index == active_)
        return;
    active_ = index;
    update();
}

// At a width of 88, item 2 has its picture at x = (88 - 32) / 2 = 28 and y = 2 * 64 + 5 = 133.
QRect ViewsBar::ImageRect(int index) const {
    const int left = (width() - kImageSize) / 2;
    return QRect(left, index * kItemHeight + kImageTop, kImageSize, kImageSize);
}

QSize ViewsBar::sizeHint() const {
    // Wide enough for the longest name of the language shown.
    int width = 88;
    // A name 100 pixels wide asks for 100 + 12 + 1 = 113, which leaves ShownName 101 pixels of
    // room, so it is not cut.
    for (int i = 0; i < ItemCount(); ++i)
        width = std::max(width, NameWidth(i) + 2 * kNameMargin + 1);
    return QSize(width, std::max(1, ItemCount()) * kItemHeight);
}

QSize ViewsBar::minimumSizeHint() const {
    // Never narrower than its names (the splitter cannot squeeze them).
    return QSize(sizeHint().width(), 0);
}

// The target is the picture plus the frame margin, 38 by 38 pixels; a point on the name or between
// items gives -1.
int ViewsBar::ImageAt(const QPoint& point) const {
    for (int i = 0; i < ItemCount(); ++i)
        if (ImageRect(i)
                .adjusted(-kFrameMargin, -kFrameMargin, kFrameMargin, kFrameMargin)
                .contains(point))
            return i;
    return -1;
}

void ViewsBar::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), kBarBackground);
    painter.setFont(NameFont());
    for (int i = 0; i < ItemCount(); ++i) {
        QRect image = ImageRect(i);
        // Dragging off the pressed picture changes hot_ and lifts it again; coming back sinks it,
        // because pressed_ is kept until the release.
        const bool sunken = pressed_ == i && hot_ == i;
        if (hot_ == i) {
            const QRect frame =
                image.adjusted(-kFrameMargin, -kFrameMargin, kFrameMargin - 1, kFrameMargin - 1);
            const QColor light = palette().color(QPalette::Light);
            const QColor dark = palette().color(QPalette::Dark);
            painter.setPen(sunken ? dark : light);
            painter.drawLine(frame.topLeft(), frame.topRight());
            painter.drawLine(frame.topLeft(), frame.bottomLeft());
            painter.setPen(sunken ? light : dark);
            painter.drawLine(frame.bottomLeft(), frame.bottomRight());
            painter.drawLine(frame.topRight(), frame.bottomRight());
        }
        // The frame was computed before this shift, so only the picture moves.
        if (sunken)
            image.translate(1, 1);
        images_[static_cast<size_t>(i)].paint(&painter, image);
        painter.setPen(i == active_ ? kActiveName : kOtherName);
        const QRect nameRect(0, i * kItemHeight + kNameTop, width(), kItemHeight - kNameTop);
        painter.drawText(nameRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                         ShownName(i));
    }
    if (hasFocus() && active_ >= 0) {
        // A one-pixel pen draws one pixel past the rectangle's width and height, so subtracting 3
        // leaves a one-pixel gap on all sides.
        const QRect item(1, active_ * kItemHeight + 1, width() - 3, kItemHeight - 3);
        painter.setPen(QPen(kOtherName, 1, Qt::DotLine));
        painter.drawRect(item);
    }
}

void ViewsBar::mouseMoveEvent(QMouseEvent* event) {
    const int over = ImageAt(event->position().toPoint());
    if (over != hot_) {
        hot_ = over;
        update();
    }
}

void ViewsBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressed_ = ImageAt(event->position().toPoint());
    // Shows the picture sunken at once, without waiting for a mouse move.
    hot_ = pressed_;
    update();
}

void ViewsBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const int over = ImageAt(event->position().toPoint());
    const int pressed = pressed_;
    // Cleared before the signal, so a handler finds the bar already released.
    pressed_ = -1;
    update();
    if (pressed >= 0 && over == pressed)
        emit ViewChosen(pressed);
}

void ViewsBar::leaveEvent(QEvent* event) {
    hot_ = -1;
    update();
    QWidget::leaveEvent(event);
}

// At either end of the list the key goes on to the base class. With nothing active (-1), Down
// chooses item 0 and Up chooses nothing.
void ViewsBar::keyPressEvent(QKeyEvent* event) {
    if (ItemCount() == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Up && active_ > 0) {
        emit ViewChosen(active_ - 1);
        return;
    }
    if (event->key() == Qt::Key_Down && active_ + 1 < ItemCount()) {
        emit ViewChosen(active_ + 1);
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace torvik
