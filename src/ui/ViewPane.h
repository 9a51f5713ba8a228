#pragma once
// What one view of the main window (Downloads, Scheduler, Site explorer, Sites) supplies: its
// name for the views bar and its title for the view host's caption (language strings), its
// picture, the window it shows, its toolbar buttons and View-menu items, and its commands. A
// view is also a pane of the close sequence and of "Save all" (Pane: CanClose, Shutdown, Save).
//
// What the main window asks of a view, and when:
//   may the program close?           -> CanClose()
//   the program closes now           -> Shutdown()
//   state of one of its commands     -> CommandState()   (kCommandEnabled, kCommandChecked)
//   the language has changed         -> OnLanguageChanged()
// Commands reach the active view first (OnCommand); only those it does not take go on to the
// main window.
//
// Owned by the main window, which creates every view at start and destroys them after the
// close sequence, each while its window still exists; a view may still call the main window
// from its destructor (to remove its command handlers). UI thread only.

#include "app/Application.h"

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace torvik {

class ViewPane : public Pane {
  public:
    struct ToolButton {
        int Command;
        int TipString;    // language string of the tool tip
        std::string Icon; // a ProgramIcon name
    };
    struct MenuItem {
        int TextString; // language string of the View-menu item
    };

    ~ViewPane() override = default;

    [[nodiscard]] virtual int NameString() const = 0;
    [[nodiscard]] virtual int TitleString() const = 0;
    [[nodiscard]] virtual std::string IconName() const = 0;

    // Makes the view's window inside host; called once, right after the view is made.
    virtual QWidget* CreateViewWindow(QWidget* host) = 0;

    [[nodiscard]] virtual std::vector<ToolButton> ToolButtons() const { return {}; }
    [[nodiscard]] virtual std::vector<MenuItem> ViewMenuItems() const { return {}; }
    // The check mark of View-menu item index.
    [[nodiscard]] virtual bool IsViewMenuItemChecked(size_t /*index*/) const { return false; }
    virtual void OnViewMenuItem(size_t /*index*/) {}

    // kCommandEnabled | kCommandChecked bits for one of the view's commands; nothing when the
    // command is not the view's.
    [[nodiscard]] virtual std::optional<int> CommandState(int /*command*/) const {
        return std::nullopt;
    }
    // True when the view handled the command.
    virtual bool OnCommand(int /*command*/) { return false; }

    // Every text again from the language table.
    virtual void OnLanguageChanged() {}
    // The view became the active one, or stopped being it.
    virtual void OnActivated(bool /*active*/) {}

    bool CanClose() override { return true; }
    void Shutdown() override {}
    bool Save() override { return true; }
};

} // namespace torvik
