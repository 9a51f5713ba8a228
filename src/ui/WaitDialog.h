#pragma once
// "Please wait": runs a routine on a thread of its own behind a small modal dialog that shows a
// text and, when the call is cancellable, a Cancel button.
//
// The routine polls IsCancelRequested() (or waits in WaitForCancel); when it sees the request
// it discards its work, calls AcknowledgeCancel() and returns. Cancel disables the button and
// the dialog stays until the routine has acknowledged and returned: the dialog never closes
// under a routine that still works on the caller's data. The routine's end reaches the dialog
// as a queued call; the user-interface thread never waits for the routine.
//
// RunWithWaitDialog: UI thread. WaitContext: the routine's thread (IsCancelRequested also
// anywhere).

#include <QDialog>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QLabel;
class QPushButton;

namespace torvik {

class LanguageTable;

constexpr int kWaitFinished = 1;
constexpr int kWaitCancelled = 2;

class WaitContext {
  public:
    [[nodiscard]] bool IsCancelRequested() const { return cancel_.load(); }
    // Waits until a cancel is requested or the time is up; true when it was requested.
    bool WaitForCancel(std::chrono::milliseconds timeout);
    // The routine saw the request and dropped its work; it returns right after this.
    void AcknowledgeCancel();
    [[nodiscard]] bool IsAcknowledged() const { return acknowledged_.load(); }

    // For the dialog.
    void RequestCancel();

  private:
    std::atomic<bool> cancel_{false};
    std::atomic<bool> acknowledged_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
};

using WaitRoutine = std::function<void(WaitContext& context)>;

// Runs routine behind the dialog (title language string 585); kWaitFinished when it finished,
// kWaitCancelled when it was cancelled.
int RunWithWaitDialog(QWidget* owner, const LanguageTable& language, const QString& text,
                      WaitRoutine routine, bool cancellable);

class WaitDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kTitleString = 585;
    static constexpr int kTextControl = 1058;

    WaitDialog(QWidget* owner, const LanguageTable& language, const QString& text, bool cancellable,
               std::shared_ptr<WaitContext> context);

    [[nodiscard]] QPushButton* CancelButton() const { return cancel_; }
    // Called (queued) when the routine has returned.
    void OnRoutineEnded();

    // Escape, the close box and "close all dialogs" ask the routine to stop, like Cancel.
    void reject() override;

  private:
    void OnCancel();

    std::shared_ptr<WaitContext> context_;
    QPushButton* cancel_ = nullptr;
    bool cancellable_;
    bool ended_ = false;
};

} // namespace torvik
