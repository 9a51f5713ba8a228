/*
 * Keeps the caller in a modal dialog while its routine runs on a worker thread. Both threads share
 * one WaitContext: Cancel, Escape and the close box only raise its flag, and the routine decides
 * when to stop. Its end comes back as a queued OnRoutineEnded, which picks the result code and
 * closes the dialog; then the worker is joined.
 */
#include "ui/WaitDialog.h"

#include "ui/CommandIds.h"
#include "ui/Localize.h"
#include "ui/ModalDialogs.h"
#include "ui/UiText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <thread>

namespace torvik {
namespace {

constexpr int kCancelString = 95;

} // namespace

bool WaitContext::WaitForCancel(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The flag is tested before the first sleep, so an earlier request returns true at once, and a
    // wake-up without a request goes on waiting.
    return changed_.wait_for(lock, timeout, [this] { return cancel_.load(); });
}

void WaitContext::AcknowledgeCancel() {
    acknowledged_.store(true);
}

void WaitContext::RequestCancel() {
    {
        // The flag is atomic, yet set under the mutex: otherwise it could change between a
        // waiter's test and its sleep, and the notification would be missed until the timeout.
        std::lock_guard lock(mutex_);
        cancel_.store(true);
    }
    changed_.notify_all();
}

WaitDialog::WaitDialog(QWidget* owner, const LanguageTable& language, const QString& text,
                       bool cancellable, std::shared_ptr<WaitContext> context)
    : QDialog(owner), context_(std::move(context)), cancellable_(cancellable) {
    setObjectName(QStringLiteral("WaitDialog"));
    setWindowTitle(PlainText(language, kTitleString));
    setWindowFlag(Qt::WindowCloseButtonHint, cancellable);
    auto* label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    SetControlId(label, kTextControl);
    cancel_ = new QPushButton(UiText(language, kCancelString), this);
    SetControlId(cancel_, kCmdCancel);
    cancel_->setEnabled(cancellable);
    connect(cancel_, &QPushButton::clicked, this, [this] { OnCancel(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(buttons);
    setMinimumWidth(320);
}

void WaitDialog::OnCancel() {
    // Escape arrives here through reject() even when the dialog is not cancellable.
    if (!cancellable_ || ended_)
        return;
    context_->RequestCancel();
    cancel_->setEnabled(false);
}

void WaitDialog::reject() {
    // Only the routine's end closes the dialog.
    OnCancel();
}

void WaitDialog::OnRoutineEnded() {
    ended_ = true;
    // Closes through done(), since reject() is overridden to ask for a cancel only.
    done(context_->IsCancelRequested() ? kWaitCancelled : kWaitFinished);
}

int RunWithWaitDialog(QWidget* owner, const LanguageTable& language, const QString& text,
                      WaitRoutine routine, bool cancellable) {
    auto context = std::make_shared<WaitContext>();
    WaitDialog dialog(owner, language, text, cancellable, context);
    WaitDialog* target = &dialog;
    // A routine that returns before the modal loop runs loses nothing: its queued call waits for
    // that loop.
    std::thread worker([routine = std::move(routine), context, target]() mutable {
        routine(*context);
        routine = nullptr; // the routine's captures go before the dialog hears of the end
        // Nothing but this call closes the dialog, so it is still there to receive it.
        QMetaObject::invokeMethod(
            target, [target] { target->OnRoutineEnded(); }, Qt::QueuedConnection);
    });
    const int result = RunModal(dialog);
    // The routine has returned and announced it; only the thread's own exit remains.
    worker.join();
    return result;
}

} // namespace torvik
