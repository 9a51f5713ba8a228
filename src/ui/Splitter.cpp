#include "ui/Splitter.h"

#include "app/SettingsStore.h"

#include <QResizeEvent>
#include <QShowEvent>
#include <algorithm>
#include <cmath>

namespace torvik {

Splitter::Splitter(Qt::Orientation orientation, std::string name, QWidget* parent)
    : QSplitter(orientation, parent), name_(std::move(name)) {
    setHandleWidth(kBarThickness);
    // A pane never collapses: a drag stops at its minimum size.
    setChildrenCollapsible(false);
    setOpaqueResize(true);
    connect(this, &QSplitter::splitterMoved, this, [this] { OnBarMoved(); });
}

void Splitter::AddPane(QWidget* pane) {
    // A pane's own larger minimum is kept; only a smaller one is raised.
    if (orientation() == Qt::Horizontal)
        pane->setMinimumWidth(std::max(pane->minimumWidth(), kMinimumPaneSize));
    else
        pane->setMinimumHeight(std::max(pane->minimumHeight(), kMinimumPaneSize));
    addWidget(pane);
    ApplyPosition();
}

void Splitter::SetPosition(float position) {
    // Clamping would let a NaN through, so it is replaced first.
    if (!std::isfinite(position))
        position = kDefaultPosition;
    position_ = std::clamp(position, 0.0f, 1.0f);
    ApplyPosition();
}

void Splitter::Restore(const SettingsStore& settings) {
    SetPosition(settings.RestoreSplitter(name_));
}

void Splitter::Store(SettingsStore& settings) const {
    settings.SaveSplitter(name_, position_);
}

// Size 205 at 0.5 gives 102.5 + 0.5 = 103, less 2 for half the bar: 101. The second pane then gets
// 200 - 101 = 99.
int Splitter::FirstPaneSize(int splitterSize, float position) {
    return static_cast<int>(std::trunc(splitterSize * static_cast<double>(position) + 0.5)) -
           kBarThickness / 2;
}

int Splitter::SplitterSize() const {
    return orientation() == Qt::Horizontal ? width() : height();
}

void Splitter::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    ApplyPosition();
}

void Splitter::showEvent(QShowEvent* event) {
    QSplitter::showEvent(event);
    ApplyPosition();
}

void Splitter::ApplyPosition() {
    if (count() != 2 || SplitterSize() <= kBarThickness)
        return;
    const int total = SplitterSize() - handleWidth();
    const int first = std::clamp(FirstPaneSize(SplitterSize(), position_), 0, total);
    applying_ = true;
    // QSplitter keeps each pane at its minimum size, so an extreme position stops there.
    setSizes({first, total - first});
    applying_ = false;
}

void Splitter::OnBarMoved() {
    if (applying_ || count() != 2 || SplitterSize() <= 0)
        return;
    // The bar's middle, in whole pixels.
    const int middle = sizes().value(0) + kBarThickness / 2;
    const float position = static_cast<float>(middle) / static_cast<float>(SplitterSize());
    position_ = std::clamp(position, 0.0f, 1.0f);
}

} // namespace torvik
