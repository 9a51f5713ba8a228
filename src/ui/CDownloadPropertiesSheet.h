#pragma once
// CDownloadPropertiesSheet: the dialog in which the user edits the options of one download or of
// several at once (and, for list entries, their URL, file name, group, comment and priority):
// the pages General (when asked for), Authorization, Connection, Protocol, Proxy and
// Miscellaneous in one row of tabs, with OK and Cancel. The caller gives the title and the
// downloads; after OK it writes Result() into its downloads (CommitEdits), so the sheet itself
// never touches a running download.
//
// OK checks every page in tab order; a refusal shows its message (title language string 123,
// warning icon), brings its page up with the control focused, and keeps the sheet open. Changes
// that are not allowed and skipped are reported (title 136, stop icon) before the sheet closes.
// UI thread only.

#include "manager/DownloadPropertiesModel.h"

#include <QDialog>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPushButton;
class QTabWidget;

namespace torvik {

class DownloadPropertiesPage;
class LanguageTable;

class CDownloadPropertiesSheet : public QDialog {
    Q_OBJECT
  public:
    CDownloadPropertiesSheet(const QString& title, const LanguageTable& language,
                             QWidget* owner = nullptr);
    // The title from language string titleString.
    CDownloadPropertiesSheet(int titleString, const LanguageTable& language,
                             QWidget* owner = nullptr);
    ~CDownloadPropertiesSheet() override;

    // The downloads to edit; with the General page for list entries (groupNames: the stored
    // names of every group in list order).
    void Init(std::vector<PropertyTarget> targets, bool withGeneralPage,
              std::vector<std::string> groupNames = {});

    [[nodiscard]] DownloadPropertiesModel& Model() { return *model_; }
    [[nodiscard]] QTabWidget* Tabs() const { return tabs_; }
    [[nodiscard]] QPushButton* OkButton() const { return ok_; }
    [[nodiscard]] DownloadPropertiesPage* Page(PropertyPage kind) const;
    // After OK: the fields to write into each download, in the order of the targets.
    [[nodiscard]] const PropertiesApplyResult& Result() const { return result_; }

    void accept() override;
    void Relabel();

  private:
    void Build();

    const LanguageTable& language_; // outlives every window
    QString title_;
    int titleString_ = 0;
    std::unique_ptr<DownloadPropertiesModel> model_;
    std::vector<DownloadPropertiesPage*> pages_; // children of tabs_
    QTabWidget* tabs_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    PropertiesApplyResult result_;
};

} // namespace torvik
