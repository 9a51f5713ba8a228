#pragma once
// The site properties sheet: one page (title language string 258) with the site's name (an
// editable list offering the explorer's address history), its login, its connection limit,
// its default group and its FTP passive mode. The rules of SiteForm decide what is stored and
// what is refused (caption 123, the focus on the field concerned).
// UI thread only.

#include "connectivity/SiteForm.h"
#include "ui/PropertySheet.h"

#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QSpinBox;

namespace torvik {

class GroupList;
class HistoryList;
class LanguageTable;

class CSitesPage : public SheetPage {
    Q_OBJECT
  public:
    static constexpr int kTitleString = 258;

    CSitesPage(SiteForm& form, const SiteFormValues& values, const SiteManager& sites,
               std::optional<std::string> ownName, SiteRecord base, GroupList& groups,
               const LanguageTable& language, const HistoryList& addresses,
               HistoryList& folderHistory, QWidget* parent = nullptr);

    int TitleString() const override { return kTitleString; }
    bool Validate() override;
    bool Apply() override;
    void Relabel() override;

    [[nodiscard]] const SiteRecord& Result() const { return result_; }
    // The page's button made a new group (the caller saves the group list).
    [[nodiscard]] bool GroupCreated() const { return groupCreated_; }
    [[nodiscard]] QComboBox* NameBox() const { return name_; }
    [[nodiscard]] QGroupBox* LoginBox() const { return login_; }
    [[nodiscard]] QLineEdit* UserEdit() const { return user_; }
    [[nodiscard]] QLineEdit* PasswordEdit() const { return password_; }

  private:
    SiteFormValues Read() const;
    void Show(const SiteFormValues& values);
    bool Check(bool store);

    void CreateGroup();

    SiteForm& form_;
    GroupList& groupList_;
    HistoryList& folderHistory_;
    bool groupCreated_ = false;
    const SiteManager& sites_;
    std::optional<std::string> ownName_;
    SiteRecord base_;
    SiteRecord result_;
    const LanguageTable& language_;
    QComboBox* name_;
    QGroupBox* login_;
    QLineEdit* user_;
    QLineEdit* password_;
    QCheckBox* limit_;
    QSpinBox* connections_;
    QCheckBox* group_;
    QComboBox* groups_;
    QCheckBox* passive_;
};

// Shows the sheet for a new site (record none: title 53) or for a site (title 54); the stored
// record on OK. A group made with the sheet's button is saved with the group list.
[[nodiscard]] std::optional<SiteRecord>
RunSiteSheet(QWidget* owner, const SiteManager& sites, const std::optional<SiteRecord>& record,
             GroupList& groups, int lastGroup, const LanguageTable& language,
             const HistoryList& addresses, HistoryList& folderHistory);

} // namespace torvik
