#include "ui/DesktopStartupUi.h"

#include "ui/ModalDialogs.h"
#include "ui/UiText.h"

#include <QGuiApplication>
#include <QSessionManager>

namespace torvik {

DesktopStartupUi::DesktopStartupUi(MainFrameOptions options) : options_(std::move(options)) {}

DesktopStartupUi::~DesktopStartupUi() {
    DestroyMainWindow();
}

void DesktopStartupUi::ShowFatal(const std::string& text, const std::string& title) {
    ShowMessage(nullptr, MessageIcon::Error, ToQString(title), ToQString(text));
}

void DesktopStartupUi::ShowError(const std::string& text, const std::string& title) {
    // Before the window exists frame_ is null and the box has no owner.
    ShowMessage(frame_.get(), MessageIcon::Error, ToQString(title), ToQString(text));
}

void DesktopStartupUi::PostError(const std::string& text, const std::string& title) {
    // Never from the caller's thread: a box there would stop a writer of the settings, and
    // widgets live on the UI thread only.
    QMetaObject::invokeMethod(
        this, [this, text, title] { ShowError(text, title); }, Qt::QueuedConnection);
}

bool DesktopStartupUi::CreateMainWindow(ShowMode mode) {
    if (!application_)
        return false;
    frame_ = std::make_unique<CMainFrame>(*application_, options_);
    CMainFrame* frame = frame_.get();
    connect(frame, &CMainFrame::ProgramEnded, this, &DesktopStartupUi::ProgramEnded);
    // The session ends (log-out, shut-down): everything is saved while there is time.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, frame, [frame](QSessionManager&) {
        if (!frame->IsProgramClosed())
            frame->SaveAll();
    });
    // frame is the context object here and above, so both connections end with it and its raw
    // pointer is not used later.
    connect(qGuiApp, &QCoreApplication::aboutToQuit, frame, [frame] {
        if (!frame->IsProgramClosed())
            frame->SaveAll();
    });
    frame->ShowInMode(mode);
    // In order of arrival, once the window is shown.
    for (const InstanceMessage& message : early_)
        frame->HandleInstanceMessage(message);
    early_.clear();
    return true;
}

void DesktopStartupUi::OnInstanceMessage(const InstanceMessage& message) {
    // The listener's thread: the window is reached through the UI thread's queue only.
    QMetaObject::invokeMethod(
        this, [this, message] { Deliver(message); }, Qt::QueuedConnection);
}

void DesktopStartupUi::Deliver(const InstanceMessage& message) {
    if (frame_)
        frame_->HandleInstanceMessage(message);
    else
        early_.push_back(message);
}

// Messages delivered after this collect in early_ again.
void DesktopStartupUi::DestroyMainWindow() {
    frame_.reset();
}

} // namespace torvik
