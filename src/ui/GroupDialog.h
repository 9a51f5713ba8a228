#pragma once
// The group dialog: a new group, or the properties of an existing one — its name, its folder
// (which follows the name while the user types it, as long as it did so when the dialog opened),
// the extensions that choose it and the priority its downloads start with. The undeletable group
// keeps its name. OK refuses an empty name, a name that is taken and an empty folder (title
// language string 123, warning icon, the offending box focused); otherwise it stores the group
// and adds its folder to the folder history.
// UI thread only.

#include "manager/GroupFormModel.h"

#include <QDialog>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class QToolButton;

namespace torvik {

class HistoryList;
class LanguageTable;

class GroupDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 144;
    static constexpr int kNameBox = 1105;
    static constexpr int kFolderBox = 1110;
    static constexpr int kBrowseButton = 1013;
    static constexpr int kExtensionsBox = 1111;
    static constexpr int kPrioritySlider = 1019;
    static constexpr int kPriorityLabel = 1020;
    static constexpr int kNameLabel = 1201;
    static constexpr int kFolderLabel = 1202;
    static constexpr int kExtensionsLabel = 1203;
    static constexpr int kPriorityTitle = 1204;
    static constexpr int kExtensionsHint = 1205;
    static constexpr int kOkButton = 1;
    static constexpr int kCancelButton = 2;

    // index: the group to edit; none for a new group. groups and folderHistory outlive the
    // dialog.
    GroupDialog(GroupList& groups, const LanguageTable& language, HistoryList& folderHistory,
                std::optional<size_t> index, QWidget* owner = nullptr);

    // After OK: the group as stored.
    [[nodiscard]] const std::optional<DownloadGroup>& StoredGroup() const { return stored_; }
    [[nodiscard]] GroupFormModel& Model() { return model_; }

    void accept() override;

  private:
    static GroupFormModel MakeModel(GroupList& groups, const LanguageTable& language,
                                    std::optional<size_t> index);
    void Browse();
    void UpdatePriorityLabel();

    GroupList& groups_;
    const LanguageTable& language_;
    HistoryList& folderHistory_;
    GroupFormModel model_;
    std::optional<DownloadGroup> stored_;
    QLineEdit* name_;
    QComboBox* folder_;
    QLineEdit* extensions_;
    QSlider* priority_;
    QLabel* priorityLabel_;
    QToolButton* browse_;
};

} // namespace torvik
