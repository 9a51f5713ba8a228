#pragma once
// The update dialog: shows the update check's progress, the offer of a newer build (the full or
// the incremental installer), what is new, and asks to install a fetched installer. Modeless,
// one at a time; the checker's events arrive on its threads and are re-posted to this one.
// Where the program belongs to the system's package manager, the offer says where the new
// version is and "Update" is not offered.
//
// UI thread only. Owned by the UpdateController.

#include <QDialog>
#include <QTimer>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace torvik {

class LanguageTable;
class UpdateChecker;
enum class UpdateEvent : int;

class UpdateDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 196;
    // Called after Yes to the install question once the updater runs: the program must end.
    using EndProgram = std::function<void()>;

    UpdateDialog(const LanguageTable& language, UpdateChecker& checker, EndProgram endProgram,
                 std::function<void()> openHelp, QWidget* parent = nullptr);
    ~UpdateDialog() override;

    // Cancel, Escape or closing: stops the check and closes.
    void reject() override;

    // Starts a check unless one is busy (then the offer shows at once).
    void Begin();

    [[nodiscard]] QPushButton* UpdateButton() const { return update_; }
    [[nodiscard]] QPushButton* DescriptionButton() const { return description_; }
    [[nodiscard]] QLabel* StatusLabel() const { return status_; }
    [[nodiscard]] QRadioButton* FullChoice() const { return full_; }
    [[nodiscard]] QRadioButton* IncrementalChoice() const { return incremental_; }

  signals:
    // After the event has been handled on the UI thread (for tests and scripts).
    void EventHandled(int event);

  private:
    void OnEvent(UpdateEvent event);
    void ShowOffer();
    void ShowProgressControls(bool shown);
    void Tick();
    void AskToInstall();
    void ShowDescription();
    void StartInstallerDownload();
    void Detach();

    const LanguageTable& language_; // outlives every window
    UpdateChecker& checker_;        // outlives the dialog
    EndProgram endProgram_;
    std::function<void()> openHelp_;
    QTimer timer_;
    QLabel* status_;
    QLabel* usingLabel_;
    QRadioButton* full_;
    QRadioButton* incremental_;
    QProgressBar* progress_;
    QLabel* size_;
    QLabel* speed_;
    QLabel* timeLeft_;
    QPushButton* update_;
    QPushButton* description_;
    QPushButton* cancel_;
    QPushButton* help_;
    bool attached_ = false;
};

} // namespace torvik
