#pragma once
// The "Create download" dialog (dialog 136) on CreateDownloadModel: the URL box with the URL
// history, the login, the group (chosen by the file's extension or the site until the user
// picks one), the folder with the folder history, the file name, the comment, the priority and
// the start mode (automatically, manually, or at a scheduled time). "Advanced" opens the
// property sheet for the new download alone. OK refuses a URL that names no file (255), a login
// without a user name (256) and an empty folder (125), each with the offending box focused.
//
// The dialog edits the model only; the caller hands the accepted model to the manager.
// UI thread only.

#include "manager/CreateDownloadModel.h"

#include <QDialog>
#include <functional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;

namespace torvik {

class HistoryList;
class LanguageTable;
class SettingsStore;

// A small dialog for the time of a scheduled start; the scheduler's own task sheet takes its
// place once it exists. Returns the confirmed start, or nothing when cancelled.
using ScheduleEditor =
    std::function<std::optional<ScheduledStart>(QWidget* owner, const ScheduledStart& start)>;
[[nodiscard]] std::optional<ScheduledStart>
EditScheduledStart(QWidget* owner, const LanguageTable& language, const ScheduledStart& start);

class CreateDownloadDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 136;
    static constexpr int kUrlBox = 1001;
    static constexpr int kScheduleButton = 1003;
    static constexpr int kLoginCheck = 1006;
    static constexpr int kUserBox = 1007;
    static constexpr int kPasswordBox = 1008;
    static constexpr int kGroupList = 1009;
    static constexpr int kFolderBox = 1010;
    static constexpr int kSaveAsBox = 1011;
    static constexpr int kNewGroupButton = 1012;
    static constexpr int kFolderButton = 1013;
    static constexpr int kCommentBox = 1014;
    static constexpr int kAutomaticallyRadio = 1015;
    static constexpr int kManuallyRadio = 1016;
    static constexpr int kScheduleRadio = 1017;
    static constexpr int kPrioritySlider = 1019;
    static constexpr int kPriorityLabel = 1020;
    static constexpr int kUserLabel = 1021;
    static constexpr int kPasswordLabel = 1022;
    static constexpr int kUrlLabel = 1100;
    static constexpr int kGroupLabel = 1105;
    static constexpr int kFolderLabel = 1106;
    static constexpr int kSaveAsLabel = 1107;
    static constexpr int kCommentLabel = 1108;
    // Control ids of our own, above those of the original layout.
    static constexpr int kChecksumBox = 1200;
    static constexpr int kChecksumLabel = 1201;
    static constexpr int kStartFrame = 1130;
    static constexpr int kPriorityTitle = 1131;
    static constexpr int kOkButton = 1;
    static constexpr int kCancelButton = 2;
    static constexpr int kAdvancedButton = 3;

    // Everything outlives the dialog. groups: for the new-group button.
    CreateDownloadDialog(CreateDownloadModel& model, GroupList& groups,
                         const LanguageTable& language, SettingsStore& settings,
                         HistoryList& folderHistory, QWidget* owner = nullptr);

    // Replaces the scheduled start's editor (tests).
    void SetScheduleEditor(ScheduleEditor editor) { scheduleEditor_ = std::move(editor); }

    [[nodiscard]] QComboBox* UrlBox() const { return url_; }
    [[nodiscard]] QComboBox* GroupBox() const { return group_; }
    [[nodiscard]] QComboBox* FolderBox() const { return folder_; }
    [[nodiscard]] QLineEdit* SaveAsBox() const { return saveAs_; }
    [[nodiscard]] QCheckBox* LoginBox() const { return login_; }
    [[nodiscard]] QLineEdit* UserBox() const { return user_; }
    [[nodiscard]] QLineEdit* PasswordBox() const { return password_; }
    [[nodiscard]] QLineEdit* ChecksumBox() const { return checksum_; }
    [[nodiscard]] QAbstractButton* StartButton(StartMode mode) const;

    void accept() override;

  private:
    void ShowChoices();
    void ShowLogin();
    void ShowStartMode();
    void UpdatePriorityLabel();
    void Refuse(const InputRefusal& refusal);
    void NewGroup();
    void PickFolder();
    void EditSchedule();
    void Advanced();

    CreateDownloadModel& model_;
    GroupList& groups_;
    const LanguageTable& language_;
    SettingsStore& settings_;
    HistoryList& folderHistory_;
    ScheduleEditor scheduleEditor_;
    bool showing_ = false;

    QComboBox* url_;
    QCheckBox* login_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLabel* userLabel_;
    QLabel* passwordLabel_;
    QComboBox* group_;
    QComboBox* folder_;
    QLineEdit* saveAs_;
    QLineEdit* comment_;
    QLabel* commentLabel_;
    QLineEdit* checksum_;
    QSlider* priority_;
    QLabel* priorityLabel_;
    QButtonGroup* start_;
};

} // namespace torvik
