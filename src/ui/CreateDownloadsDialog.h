#pragma once
// The "Create downloads" dialog (dialog 181) on CreateDownloadsModel: the files and folders the
// site explorer selected, each with a tick, "Select content" and "Unselect content" for the
// items below a folder, and the group, folder, priority and start mode for all of them. OK
// refuses an empty folder (language string 125). The caller hands the accepted model to the
// manager; unticked files are never added.
// UI thread only.

#include "manager/CreateDownloadsModel.h"

#include <QDialog>
#include <vector>

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTreeWidget;
class QTreeWidgetItem;

namespace torvik {

class HistoryList;
class LanguageTable;

class CreateDownloadsDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 181;
    static constexpr int kTree = 1109;
    static constexpr int kTreeLabel = 1110;
    static constexpr int kSelectContent = 1089;
    static constexpr int kUnselectContent = 1090;
    static constexpr int kGroupList = 1009;
    static constexpr int kFolderBox = 1010;
    static constexpr int kNewGroupButton = 1012;
    static constexpr int kFolderButton = 1013;
    static constexpr int kAutomaticallyRadio = 1015;
    static constexpr int kManuallyRadio = 1016;
    static constexpr int kScheduleRadio = 1017;
    static constexpr int kScheduleButton = 1003;
    static constexpr int kPrioritySlider = 1019;
    static constexpr int kPriorityLabel = 1020;
    static constexpr int kGroupLabel = 1105;
    static constexpr int kFolderLabel = 1106;
    static constexpr int kStartFrame = 1130;
    static constexpr int kPriorityTitle = 1131;

    CreateDownloadsDialog(CreateDownloadsModel& model, GroupList& groups,
                          const LanguageTable& language, HistoryList& folderHistory,
                          QWidget* owner = nullptr);

    [[nodiscard]] QTreeWidget* Tree() const { return tree_; }
    [[nodiscard]] QComboBox* FolderBox() const { return folder_; }

    void accept() override;

  private:
    void ShowChoices();
    void ShowTicks();
    void UpdateContentButtons();
    void UpdatePriorityLabel();

    CreateDownloadsModel& model_;
    GroupList& groups_;
    const LanguageTable& language_;
    HistoryList& folderHistory_;
    bool showing_ = false;
    QTreeWidget* tree_;
    std::vector<QTreeWidgetItem*> items_; // by model item
    QPushButton* select_;
    QPushButton* unselect_;
    QComboBox* group_;
    QComboBox* folder_;
    QSlider* priority_;
    QLabel* priorityLabel_;
    QButtonGroup* start_;
};

} // namespace torvik
