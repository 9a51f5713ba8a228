#pragma once
// "Program general settings" (command 32840, title language string 23): the "General" page
// (dialog 192) with the automatic start at log-in, the start minimised, minimising to the tray,
// the close button that minimises and the desktop notices of finished downloads; then any page
// other parts add (the update settings).
//
// The automatic start lives only in the desktop's autostart entry: the box shows whether the
// entry exists and the entry is written only when the box was changed; when that fails the box
// goes back and the user is told.
// UI thread only.

#include "platform/Paths.h"
#include "ui/DownloaderOptionsSheet.h"
#include "ui/PropertySheet.h"

#include <functional>
#include <string>
#include <vector>

class QCheckBox;

namespace torvik {

class SettingsStore;

// The frame's two switches.
struct WindowBehaviour {
    bool CloseAsMinimize = true;
    bool MinToTray = true;
};

class GeneralSettingsPage : public SheetPage {
    Q_OBJECT
  public:
    static constexpr int kAutostartControl = 1201;
    static constexpr int kStartMinimizedControl = 1202;
    static constexpr int kMinToTrayControl = 1203;
    static constexpr int kCloseAsMinimizeControl = 1204;
    static constexpr int kNotificationsControl = 1205;
    static constexpr int kTitleString = 258;

    // The autostart entry is looked up and written with environment and programPath.
    GeneralSettingsPage(const LanguageTable& language, SettingsStore& settings,
                        WindowBehaviour behaviour, EnvironmentLookup environment,
                        std::string programPath, std::function<void(WindowBehaviour)> apply,
                        QWidget* parent = nullptr);

    int TitleString() const override { return kTitleString; }
    bool Apply() override;
    void Relabel() override;

    [[nodiscard]] QCheckBox* AutostartBox() const { return autostart_; }
    [[nodiscard]] QCheckBox* StartMinimizedBox() const { return startMinimized_; }
    [[nodiscard]] QCheckBox* MinToTrayBox() const { return minToTray_; }
    [[nodiscard]] QCheckBox* CloseAsMinimizeBox() const { return closeAsMinimize_; }
    [[nodiscard]] QCheckBox* NotificationsBox() const { return notifications_; }

  private:
    const LanguageTable& language_; // outlives every window
    SettingsStore& settings_;       // outlives every window
    EnvironmentLookup environment_;
    std::string programPath_;
    std::function<void(WindowBehaviour)> apply_;
    bool autostartShown_ = false; // what the entry was when last shown or written
    QCheckBox* autostart_;
    QCheckBox* startMinimized_;
    QCheckBox* minToTray_;
    QCheckBox* closeAsMinimize_;
    QCheckBox* notifications_;
};

class ProgramSettingsSheet : public PropertySheet {
    Q_OBJECT
  public:
    static constexpr int kTitleString = 23;

    ProgramSettingsSheet(QWidget* owner, const LanguageTable& language, SettingsStore& settings,
                         WindowBehaviour behaviour, EnvironmentLookup environment,
                         std::string programPath, std::function<void(WindowBehaviour)> apply,
                         const std::vector<SheetPageFactory>& morePages = {});

    [[nodiscard]] GeneralSettingsPage* GeneralPage() const { return general_; }

  private:
    GeneralSettingsPage* general_;
};

} // namespace torvik
