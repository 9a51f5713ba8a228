#pragma once
// A view that shows only its title and name: it stands in the view host for a view whose real
// window is not part of the program yet, with the toolbar buttons (disabled) and View-menu items
// the real view will have. Its View-menu items switch their "Settings\View" flags.
// UI thread only.

#include "ui/ViewPane.h"

#include <string>
#include <utility>
#include <vector>

class QLabel;

namespace torvik {

class LanguageTable;
class SettingsStore;

struct PlaceholderViewInfo {
    int NameString = 0;
    int TitleString = 0;
    std::string Icon;
    std::vector<ViewPane::ToolButton> Buttons;
    // View-menu item: its language string and the "Settings\View" flag it shows (default 1).
    std::vector<std::pair<int, std::string>> MenuItems;
};

class PlaceholderView : public ViewPane {
  public:
    PlaceholderView(PlaceholderViewInfo info, const LanguageTable& language,
                    SettingsStore& settings);

    int NameString() const override { return info_.NameString; }
    int TitleString() const override { return info_.TitleString; }
    std::string IconName() const override { return info_.Icon; }
    QWidget* CreateViewWindow(QWidget* host) override;
    std::vector<ToolButton> ToolButtons() const override { return info_.Buttons; }
    std::vector<MenuItem> ViewMenuItems() const override;
    bool IsViewMenuItemChecked(size_t index) const override;
    void OnViewMenuItem(size_t index) override;
    void OnLanguageChanged() override;

  private:
    PlaceholderViewInfo info_;
    const LanguageTable& language_; // outlives the views
    SettingsStore& settings_;       // outlives the views
    QLabel* label_ = nullptr;       // owned by the view's window
};

} // namespace torvik
