#pragma once
// The "Update" page of the program settings sheet: the update folder's URL and automatic
// checking. A copy of Torvik that the system's package manager installed says so here.
// UI thread only.

#include "ui/PropertySheet.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace torvik {

class UpdateChecker;

class UpdateSettingsPage : public SheetPage {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 193;
    static constexpr int kTitleString = 401;

    UpdateSettingsPage(const LanguageTable& language, UpdateChecker& checker,
                       QWidget* parent = nullptr);

    int TitleString() const override { return kTitleString; }
    bool Validate() override;
    bool Apply() override;

    [[nodiscard]] QLineEdit* UrlEdit() const { return url_; }
    [[nodiscard]] QCheckBox* AutoBox() const { return auto_; }
    [[nodiscard]] QLabel* InstallNote() const { return note_; }

  private:
    const LanguageTable& language_; // outlives every window
    UpdateChecker& checker_;        // outlives every window
    QLineEdit* url_;
    QCheckBox* auto_;
    QLabel* note_;
};

// The URL as stored: with a "/" at its end unless it ends in "/" or "\".
[[nodiscard]] std::string UpdateFolderUrl(std::string text);
// Whether the text names an update folder: a URL that parses and has a host.
[[nodiscard]] bool IsUpdateFolderUrl(const std::string& text);

} // namespace torvik
