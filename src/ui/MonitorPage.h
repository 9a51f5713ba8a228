#pragma once
// The "Monitor" page of the downloader options (dialog 190): which sources are watched (the web
// browser through the browser bridge, the clipboard), which extensions are caught or ignored,
// the ALT key rule, and the state of the browser bridge with a button that registers it.
// The page edits a copy; Apply refuses an empty extension list and hands the rest back.
// UI thread only.

#include "ui/PropertySheet.h"

#include <functional>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace torvik {

class LanguageTable;

struct MonitorValues {
    bool Browser = true; // "IE"
    bool Clipboard = false;
    bool IgnoreListed = true;
    std::string Extensions;
    bool AltMustBeDown = false;
};

struct MonitorPageHooks {
    std::function<void(const MonitorValues&)> Apply;
    // One line each: where the bridge is registered, and when a browser was last heard.
    std::function<QString()> BridgeState;
    // Registers the bridge; the report to show.
    std::function<QString()> InstallBridge;
};

class MonitorPage : public SheetPage {
    Q_OBJECT
  public:
    static constexpr int kTitleString = 377;
    static constexpr int kEmptyExtensionsString = 384;
    static constexpr int kSourcesGroupControl = 1160;
    static constexpr int kBrowserControl = 1161;
    static constexpr int kClipboardControl = 1162;
    static constexpr int kFilesGroupControl = 1163;
    static constexpr int kMonitorListedControl = 1164;
    static constexpr int kIgnoreListedControl = 1165;
    static constexpr int kExtensionsControl = 1166;
    static constexpr int kExtensionsNoteControl = 1167;
    static constexpr int kAltGroupControl = 1168;
    static constexpr int kAltUpControl = 1169;
    static constexpr int kAltDownControl = 1170;
    static constexpr int kBridgeStateControl = 1171;
    static constexpr int kInstallBridgeControl = 1172;

    MonitorPage(const LanguageTable& language, const MonitorValues& values, MonitorPageHooks hooks,
                QWidget* parent = nullptr);

    int TitleString() const override { return kTitleString; }
    bool Apply() override;
    void Relabel() override;

    [[nodiscard]] MonitorValues TypedValues() const;
    void RefreshBridgeState();

  private:
    const LanguageTable& language_;
    MonitorPageHooks hooks_;
    QCheckBox* browser_ = nullptr;
    QCheckBox* clipboard_ = nullptr;
    QRadioButton* monitorListed_ = nullptr;
    QRadioButton* ignoreListed_ = nullptr;
    QLineEdit* extensions_ = nullptr;
    QRadioButton* altUp_ = nullptr;
    QRadioButton* altDown_ = nullptr;
    QLabel* bridgeState_ = nullptr;
    QPushButton* installBridge_ = nullptr;
};

} // namespace torvik
