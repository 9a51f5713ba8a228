/*
 * Shows a centred title and name in place of a view and keeps its View-menu items working.
 * PlaceholderViewInfo supplies the strings, buttons and flags; the menu methods share one index
 * into its MenuItems and read or flip the matching flag in the settings.
 */
#include "ui/PlaceholderView.h"

#include "app/SettingsStore.h"
#include "ui/UiText.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace torvik {

PlaceholderView::PlaceholderView(PlaceholderViewInfo info, const LanguageTable& language,
                                 SettingsStore& settings)
    : info_(std::move(info)), language_(language), settings_(settings) {}

// The host owns the window through Qt parenting. label_ must be set before OnLanguageChanged,
// which fills in the text.
QWidget* PlaceholderView::CreateViewWindow(QWidget* host) {
    auto* window = new QWidget(host);
    window->setObjectName(QStringLiteral("PlaceholderView%1").arg(info_.NameString));
    label_ = new QLabel(window);
    label_->setAlignment(Qt::AlignCenter);
    label_->setTextFormat(Qt::RichText);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(label_);
    OnLanguageChanged();
    return window;
}

// Keeps the order of info_.MenuItems, because the index passed to the two methods below refers to
// it.
std::vector<ViewPane::MenuItem> PlaceholderView::ViewMenuItems() const {
    std::vector<MenuItem> items;
    for (const auto& [text, flag] : info_.MenuItems)
        items.push_back({text});
    return items;
}

bool PlaceholderView::IsViewMenuItemChecked(size_t index) const {
    if (index >= info_.MenuItems.size())
        return false;
    // A flag that was never stored counts as 1, so the item starts out checked.
    return settings_.GetInt(kViewSection, info_.MenuItems[index].second, 1) != 0;
}

// Any nonzero flag becomes 0 and 0 becomes 1. The default must match the one used for the check
// mark: with no stored flag, the first click then writes 0 and clears the mark.
void PlaceholderView::OnViewMenuItem(size_t index) {
    if (index >= info_.MenuItems.size())
        return;
    const std::string& flag = info_.MenuItems[index].second;
    const int shown = settings_.GetInt(kViewSection, flag, 1);
    (void)settings_.SetInt(kViewSection, flag, shown ? 0 : 1);
}

void PlaceholderView::OnLanguageChanged() {
    // The language can change before the window is created; there is no label to fill then.
    if (!label_)
        return;
    // The label renders rich text, so both strings are escaped; otherwise a < or & in a
    // translation would be read as markup.
    label_->setText(QStringLiteral("<h2>%1</h2><p>%2</p>")
                        .arg(PlainText(language_, info_.TitleString).toHtmlEscaped(),
                             PlainText(language_, info_.NameString).toHtmlEscaped()));
}

} // namespace torvik
