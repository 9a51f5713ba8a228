/*
 * Puts a painted caption band above a stack of view windows that shows one window at a time.
 * ViewHost lays out the two and passes titles on to the caption, which holds the text and repaints
 * when it changes. A window has to be added to the stack before it can be shown.
 */
#include "ui/ViewHost.h"

#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace torvik {
namespace {

const QColor kCaptionBackground(170, 170, 150);
constexpr int kTitlePixelSize = 16; // a cell height of 20 pixels

} // namespace

ViewCaption::ViewCaption(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ViewCaption"));
    setFixedHeight(kHeight);
    // paintEvent fills the whole rectangle, so Qt need not erase the background first. Any pixel
    // paintEvent stopped covering would keep stale content.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ViewCaption::SetTitle(const QString& title) {
    title_ = title;
    update();
}

QSize ViewCaption::sizeHint() const {
    return QSize(200, kHeight);
}

void ViewCaption::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), kCaptionBackground);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(kTitlePixelSize);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // One row shorter than the band: the title is centred in rows 0 to 23 and the line below takes
    // row 24.
    const QRect text(kTextLeft, 0, width() - kTextLeft, height() - 1);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title_);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, height() - 1, width() - 1, height() - 1);
}

ViewHost::ViewHost(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ViewHost"));
    caption_ = new ViewCaption(this);
    stack_ = new QStackedWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(caption_);
    layout->addWidget(stack_, 1);
}

void ViewHost::AddViewWindow(QWidget* window) {
    stack_->addWidget(window);
}

void ViewHost::ShowViewWindow(QWidget* window, const QString& title) {
    // With a null window only the title changes, and the stack keeps showing what it showed.
    if (window)
        stack_->setCurrentWidget(window);
    caption_->SetTitle(title);
}

void ViewHost::SetTitle(const QString& title) {
    caption_->SetTitle(title);
}

QString ViewHost::Title() const {
    return caption_->Title();
}

QWidget* ViewHost::CurrentWindow() const {
    return stack_->currentWidget();
}

QWidget* ViewHost::WindowParent() const {
    return stack_;
}

} // namespace torvik
