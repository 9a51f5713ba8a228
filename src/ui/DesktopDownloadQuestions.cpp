/*
 * Carries a download's question to the UI thread as a modal dialog and brings the answer back in a
 * shared Pending record. Ask lists the record in pending_, posts the dialog as a queued call and
 * waits on the record's condition variable until the call stores an answer or the wait is given
 * up. CancelAll marks the open records abandoned and makes later questions fail at once.
 * AskFileExists and AskSizeChanged turn the button number into an enum value, with a fallback when
 * no answer came. mutex_ guards the list and each record's Mutex its answer; the two are never
 * held together.
 */
#include "ui/DesktopDownloadQuestions.h"

#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"
#include "engine/Download.h"
#include "ui/AskUserDialog.h"
#include "ui/ModalDialogs.h"
#include "ui/UiText.h"

#include <QThread>
#include <algorithm>
#include <condition_variable>

namespace torvik {
namespace {

constexpr int kFileExistsMessage = 568;
constexpr int kSizeChangedMessage = 582;
// The same string numbers fill the choice lists of the Miscellaneous property page.
constexpr int kRewrite = 343, kRename = 344, kResume = 345, kStop = 51;
constexpr int kRestart = 346, kAdjust = 347;

} // namespace

// Held by shared_ptr because the asking thread and the posted call can finish in either order; the
// record lives until both have let go.
struct DesktopDownloadQuestions::Pending {
    std::mutex Mutex;
    std::condition_variable Answered;
    bool HasAnswer = false; // guarded by Mutex
    bool Abandoned = false; // guarded by Mutex: the asking thread gave up
    int Choice = 0;         // guarded by Mutex
    bool DontAskAgain = false;
    QPointer<AskUserDialog> Dialog; // UI thread only
};

DesktopDownloadQuestions::DesktopDownloadQuestions(const LanguageTable& language, QWidget* owner)
    : language_(language), owner_(owner) {}

DesktopDownloadQuestions::~DesktopDownloadQuestions() {
    CancelAll();
    // The downloads are gone before their questions; a thread that is still leaving Ask sees
    // the cancel within one poll.
    const auto deadline = std::chrono::steady_clock::now() + 10 * kStopPollInterval;
    // The limit is 10 polls of 100 ms, so one second. Threads still in Ask need this object's
    // mutex_ and pending_ until their Forget has run.
    while (OpenQuestionCount() > 0 && std::chrono::steady_clock::now() < deadline)
        QThread::msleep(5);
}

size_t DesktopDownloadQuestions::OpenQuestionCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void DesktopDownloadQuestions::CancelAll() {
    std::vector<std::shared_ptr<Pending>> open;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        // The copy lets mutex_ go before each record is locked, and keeps the records alive if Ask
        // forgets them meanwhile.
        open = pending_;
    }
    for (const std::shared_ptr<Pending>& pending : open) {
        {
            std::lock_guard lock(pending->Mutex);
            pending->Abandoned = true;
        }
        pending->Answered.notify_all();
        if (QThread::currentThread() == thread() && pending->Dialog)
            pending->Dialog->reject();
    }
}

void DesktopDownloadQuestions::Forget(const std::shared_ptr<Pending>& pending) {
    std::lock_guard lock(mutex_);
    pending_.erase(std::remove(pending_.begin(), pending_.end(), pending), pending_.end());
}

std::optional<std::pair<int, bool>>
DesktopDownloadQuestions::Ask(std::function<AskUserDialog*(QWidget*)> make,
                              const std::function<bool()>& stopped) {
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(mutex_);
        // Checked under the same lock as the insertion: CancelAll either finds the record in the
        // list or has already refused it here.
        if (cancelled_)
            return std::nullopt;
        pending_.push_back(pending);
    }

    // Posting and waiting here would block the very thread that has to show the dialog.
    if (QThread::currentThread() == thread()) {
        // Asked on the UI thread itself: show the question right here.
        std::unique_ptr<AskUserDialog> dialog(make(owner_));
        pending->Dialog = dialog.get();
        (void)RunModal(*dialog);
        const AskAnswer answer = dialog->Answer();
        Forget(pending);
        return std::make_pair(answer.Choice, answer.DontAskAgain);
    }

    QMetaObject::invokeMethod(
        this,
        [this, pending, make = std::move(make)] {
            {
                // The asker may have given up before this call got its turn; then no dialog
                // appears. The lock is not held while the dialog runs, so the asker can keep
                // polling.
                std::lock_guard lock(pending->Mutex);
                if (pending->Abandoned)
                    return;
            }
            std::unique_ptr<AskUserDialog> dialog(make(owner_));
            pending->Dialog = dialog.get();
            (void)RunModal(*dialog);
            const AskAnswer answer = dialog->Answer();
            {
                std::lock_guard lock(pending->Mutex);
                pending->HasAnswer = true;
                pending->Choice = answer.Choice;
                pending->DontAskAgain = answer.DontAskAgain;
            }
            pending->Answered.notify_all();
        },
        Qt::QueuedConnection);

    std::optional<std::pair<int, bool>> result;
    std::unique_lock lock(pending->Mutex);
    for (;;) {
        if (pending->Answered.wait_for(lock, kStopPollInterval,
                                       [&] { return pending->HasAnswer || pending->Abandoned; })) {
            if (pending->HasAnswer)
                result = std::make_pair(pending->Choice, pending->DontAskAgain);
            break;
        }
        // stopped() runs outside the lock, so it cannot hold up the UI thread while that stores an
        // answer.
        lock.unlock();
        const bool giveUp = stopped();
        lock.lock();
        // An answer that arrived during the unlocked moment wins over the stop: the next wait
        // returns at once and takes it.
        if (giveUp && !pending->HasAnswer) {
            pending->Abandoned = true;
            break;
        }
    }
    const bool answered = pending->HasAnswer;
    lock.unlock();
    if (!answered) {
        // Close the dialog if it is up; the answer it gives then is not used.
        QMetaObject::invokeMethod(
            this,
            [pending] {
                // Null when the dialog was never shown or is already destroyed.
                if (pending->Dialog)
                    pending->Dialog->reject();
            },
            Qt::QueuedConnection);
    }
    // Must stay the last use of this object, since the destructor stops waiting once the list is
    // empty.
    Forget(pending);
    return result;
}

AlreadyExistAnswer DesktopDownloadQuestions::AskFileExists(const Download& download,
                                                           const std::string& fileName) {
    // At completion the data is all there: only rewriting the other file or a new name remain.
    const bool allowResumeAndStop = !download.IsComplete();
    const QString message = ToQString(FormatText(language_, kFileExistsMessage, {fileName}));
    const LanguageTable& language = language_;
    // message is captured by value because the posted call can outlive this method; language is
    // captured by reference because the table outlives the questions.
    const auto answer = Ask(
        [&language, message, allowResumeAndStop](QWidget* owner) {
            return new AskUserDialog(owner, language, kAskFileExistsDialog, message,
                                     {{kRewrite, 1, 570},
                                      {kRename, 2, 571},
                                      {kResume, 3, 572, allowResumeAndStop},
                                      {kStop, 4, 573, allowResumeAndStop}},
                                     2, false);
        },
        [&download] { return download.IsStopRequested(); });
    AlreadyExistAnswer result;
    // Without a usable answer an unfinished download stops, but a complete one takes a new name,
    // as stopping is not offered then.
    result.Choice = allowResumeAndStop ? AlreadyExistChoice::Stop : AlreadyExistChoice::Rename;
    // The cast relies on the enum numbering its values like the buttons above. Choice 3 becomes
    // the enum value 3; a number outside 1 to 4 keeps the fallback and the default DontAskAgain.
    if (answer && answer->first >= 1 && answer->first <= 4) {
        result.Choice = static_cast<AlreadyExistChoice>(answer->first);
        result.DontAskAgain = answer->second;
    }
    return result;
}

SizeChangeAnswer DesktopDownloadQuestions::AskSizeChanged(const Download& download,
                                                          const std::string& url) {
    const QString message = ToQString(FormatText(language_, kSizeChangedMessage, {url}));
    const LanguageTable& language = language_;
    const auto answer = Ask(
        [&language, message](QWidget* owner) {
            return new AskUserDialog(owner, language, kAskSizeChangedDialog, message,
                                     {{kRestart, 1, 583}, {kAdjust, 2, 584}, {kStop, 3, 573}}, 1,
                                     false);
        },
        [&download] { return download.IsStopRequested(); });
    SizeChangeAnswer result;
    result.Choice = SizeChangeChoice::Stop;
    if (answer && answer->first >= 1 && answer->first <= 3) {
        result.Choice = static_cast<SizeChangeChoice>(answer->first);
        result.DontAskAgain = answer->second;
    }
    return result;
}

DeleteFileReply DesktopDownloadQuestions::AskDeleteFile(const std::string& /*text*/,
                                                        const std::string& displayUrl) {
    // The qualified name is needed: inside the class, AskDeleteFile alone would mean this method.
    const AskAnswer answer = ::torvik::AskDeleteFile(owner_, language_, displayUrl);
    DeleteFileReply reply;
    reply.DontAskAgain = answer.DontAskAgain;
    switch (answer.Choice) {
    case 2:
        reply.Answer = DeleteFileAnswer::Yes;
        break;
    case 1:
        reply.Answer = DeleteFileAnswer::No;
        break;
    // Anything but 1 and 2 cancels, and the tick is dropped so that a cancel is not remembered as
    // a choice.
    default:
        reply.Answer = DeleteFileAnswer::Cancel;
        reply.DontAskAgain = false;
        break;
    }
    return reply;
}

void DesktopDownloadQuestions::ReportDeleteFailed(const std::string& fileName) {
    const QString text =
        PlainText(language_, kDeleteFileFailedString) + QStringLiteral("\n") + ToQString(fileName);
    const QString title = PlainText(language_, kErrorTitleString);
    QMetaObject::invokeMethod(
        this, [this, text, title] { ShowMessage(owner_, MessageIcon::Error, title, text); },
        Qt::QueuedConnection);
}

} // namespace torvik
