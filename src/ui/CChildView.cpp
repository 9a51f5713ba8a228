/*
 * Lays the views bar and the view host out in a splitter and keeps the bar's width in barWidth_,
 * which dragging, widening and restoring all update. Showing and storing read that width back, so
 * a hidden bar returns, and is saved, at the size it last had.
 */
#include "ui/CChildView.h"

#include "ui/ViewHost.h"
#include "ui/ViewState.h"
#include "ui/ViewsBar.h"

#include <QHBoxLayout>
#include <QSplitter>
#include <algorithm>

namespace torvik {

CChildView::CChildView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CChildView"));
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(5);
    bar_ = new ViewsBar(splitter_);
    host_ = new ViewHost(splitter_);
    splitter_->addWidget(bar_);
    splitter_->addWidget(host_);
    // Extra width goes to the view, never to the bar.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({barWidth_, 800});
    connect(splitter_, &QSplitter::splitterMoved, this, [this] {
        if (bar_->isVisible())
            barWidth_ = bar_->width();
    });
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter_);
}

void CChildView::SetBarVisible(bool visible) {
    bar_->setVisible(visible);
    // Sizes are given again on showing; the view gets what is left, at least 1 pixel.
    if (visible)
        splitter_->setSizes({barWidth_, std::max(1, width() - barWidth_)});
}

void CChildView::WidenBarTo(int width) {
    // This only widens: from 88, a request for 80 changes nothing and 120 takes effect.
    if (width <= barWidth_)
        return;
    barWidth_ = width;
    if (bar_->isVisible() || !bar_->isHidden())
        splitter_->setSizes({barWidth_, std::max(1, splitter_->width() - barWidth_)});
}

bool CChildView::IsBarVisible() const {
    return !bar_->isHidden();
}

void CChildView::RestoreBarSize(const SettingsStore& settings) {
    const std::optional<QSize> size = StoredWindowSize(settings, kBarPaneName);
    if (!size)
        return;
    // A stored width below the bar's minimum hint is raised to it: 40 stored with a hint of 70
    // gives 70.
    barWidth_ = std::max(bar_->minimumSizeHint().width(), size->width());
    splitter_->setSizes({barWidth_, std::max(1, width() - barWidth_)});
}

void CChildView::StoreBarSize(SettingsStore& settings) const {
    const int width = bar_->isHidden() ? barWidth_ : bar_->width();
    SaveWindowSize(QSize(width, std::max(1, bar_->height())), settings, kBarPaneName);
}

} // namespace torvik
