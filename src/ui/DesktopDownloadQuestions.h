#pragma once
// DesktopDownloadQuestions: the desktop's answers to what downloads and the download manager ask
// the user — the local file exists already (dialog 176), the size on the server changed (177),
// and whether the file of an unfinished download is deleted with it (178) — with the "Ask user"
// dialogs. A download asks on its own thread: the question is shown on the UI thread and the
// download's thread waits for the answer; the UI thread never waits. When the download is
// stopped meanwhile, its thread stops waiting, answers "stop" and the dialog closes.
//
// "Don't ask me again" is returned with the answer; the download stores the choice in its
// options and in the settings, the manager in its delete-file choice.
//
// Owner: the Downloads view, beside the download manager; it outlives every download. Thread
// contract: AskFileExists and AskSizeChanged on any thread; AskDeleteFile and the rest on the
// UI thread; ReportDeleteFailed on any thread.

#include "engine/DownloadQuestions.h"
#include "manager/RemovalQuestions.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace torvik {

class AskUserDialog;
class LanguageTable;

class DesktopDownloadQuestions final : public QObject,
                                       public DownloadQuestions,
                                       public RemovalQuestions {
    // No signals of its own (so no meta-object): the object is only the context of the calls it
    // posts to the UI thread.
  public:
    // How often a waiting download looks whether it was stopped.
    static constexpr std::chrono::milliseconds kStopPollInterval{100};

    // owner: the window the dialogs belong to (may be null). Made on the UI thread.
    DesktopDownloadQuestions(const LanguageTable& language, QWidget* owner);
    // Answers every open question with "stop" and closes its dialog.
    ~DesktopDownloadQuestions() override;

    void SetOwnerWindow(QWidget* owner) { owner_ = owner; }

    AlreadyExistAnswer AskFileExists(const Download& download,
                                     const std::string& fileName) override;
    SizeChangeAnswer AskSizeChanged(const Download& download, const std::string& url) override;

    DeleteFileReply AskDeleteFile(const std::string& text, const std::string& displayUrl) override;
    void ReportDeleteFailed(const std::string& fileName) override;

    // Stops every wait at once: the open questions are answered "stop" (the program closes).
    void CancelAll();
    // The questions waiting for an answer now.
    [[nodiscard]] size_t OpenQuestionCount() const;

  private:
    struct Pending;

    // Shows the dialog that make() builds on the UI thread and waits for its answer; gives up
    // (nothing) once stopped() turns true or CancelAll runs.
    std::optional<std::pair<int, bool>> Ask(std::function<AskUserDialog*(QWidget*)> make,
                                            const std::function<bool()>& stopped);
    void Forget(const std::shared_ptr<Pending>& pending);

    const LanguageTable& language_; // outlives the questions
    QPointer<QWidget> owner_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Pending>> pending_; // guarded by mutex_
    bool cancelled_ = false;                        // guarded by mutex_
};

} // namespace torvik
