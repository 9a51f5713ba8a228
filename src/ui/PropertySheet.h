#pragma once
// A property sheet: pages on tabs with OK, Cancel and Apply. Leaving a page validates it (a
// refusal keeps the page, which has told the user why and focused the field); OK and Apply
// validate the shown page and then apply every page; Apply is enabled while a page has
// changes that are not applied. A sheet told the settings store writes what all its pages
// change on one OK or Apply in a single write.
// UI thread only.

#include <QDialog>
#include <QWidget>
#include <vector>

class QPushButton;
class QTabWidget;

namespace torvik {

class LanguageTable;
class SettingsStore;
struct FormCheck;

// Shows a form model's refusal (title language string 123, warning icon), then selects the
// whole text of the offending field and focuses it.
void ShowFormRefusal(QWidget* owner, const LanguageTable& language, const FormCheck& check,
                     QWidget* field);

class SheetPage : public QWidget {
    Q_OBJECT
  public:
    explicit SheetPage(QWidget* parent = nullptr) : QWidget(parent) {}

    // The tab title's language string.
    [[nodiscard]] virtual int TitleString() const = 0;
    // Leaving the page; false keeps it.
    virtual bool Validate() { return true; }
    // OK or Apply: keep what the page edits; false keeps the sheet open on this page.
    virtual bool Apply() { return true; }
    // Texts from the language table.
    virtual void Relabel() {}

    void SetModified(bool modified = true);
    [[nodiscard]] bool IsModified() const { return modified_; }

  signals:
    void ModifiedChanged(bool modified);

  private:
    bool modified_ = false;
};

class PropertySheet : public QDialog {
    Q_OBJECT
  public:
    PropertySheet(QWidget* owner, const LanguageTable& language, int titleString);

    // The sheet takes ownership.
    void AddPage(SheetPage* page);
    [[nodiscard]] int PageCount() const { return static_cast<int>(pages_.size()); }
    [[nodiscard]] SheetPage* PageAt(int index) const;
    [[nodiscard]] QTabWidget* Tabs() const { return tabs_; }
    [[nodiscard]] QPushButton* OkButton() const { return ok_; }
    [[nodiscard]] QPushButton* ApplyButton() const { return apply_; }
    [[nodiscard]] QPushButton* CancelButton() const { return cancel_; }

    // OK and Apply write the settings the pages change in one batch; settings outlives the sheet.
    void WriteSettingsTogether(SettingsStore& settings) { settings_ = &settings; }

    // Validates the shown page, then applies every page; true when all of it went through.
    bool ApplyAll();
    void Relabel();

    void accept() override;

  private:
    void OnTabChanged(int index);
    void UpdateApplyButton();

    const LanguageTable& language_;     // outlives every window
    SettingsStore* settings_ = nullptr; // not owned; null: each page's settings as they come
    int titleString_;
    QTabWidget* tabs_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QPushButton* apply_;
    std::vector<SheetPage*> pages_; // children of tabs_
    int shownPage_ = -1;
    bool switchingBack_ = false;
};

} // namespace torvik
