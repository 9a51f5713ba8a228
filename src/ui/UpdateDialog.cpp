#include "ui/UpdateDialog.h"

#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"
#include "app/TextFormats.h"
#include "ui/ModalDialogs.h"
#include "ui/UiText.h"
#include "update/UpdateChecker.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

namespace torvik {
namespace {

// Numbers of language strings, looked up through PlainText, UiText or FormatText.
constexpr int kTitle = 401;
constexpr int kCancel = 95;
constexpr int kHelp = 18;
constexpr int kUpdate = 586;
constexpr int kDescription = 587;
constexpr int kUpdateUsing = 588;
constexpr int kSpeed = 147;
constexpr int kTimeLeft = 145;
constexpr int kSize = 143;
constexpr int kConnecting = 541;
constexpr int kGettingList = 589;
constexpr int kUpToDate = 590;
constexpr int kDownloadingUpdate = 591;
constexpr int kAvailable = 592;
constexpr int kFullChoice = 593;
constexpr int kNoIncremental = 594;
constexpr int kIncrementalChoice = 595;
constexpr int kInstallQuestion = 596;
constexpr int kInstallTitle = 597;
constexpr int kUpdaterFailed = 598;
constexpr int kDone = 181;
constexpr int kErrorTitle = 136;

constexpr std::string_view kSystemInstallKey = "update.systemInstall";
// ShowOffer fills %s with the offer's download path or, if that is empty, the checker's address.
constexpr std::string_view kSystemInstallText =
    "This copy of Torvik was installed by the system's package manager: update it there. "
    "The new version is at %s";

} // namespace

UpdateDialog::UpdateDialog(const LanguageTable& language, UpdateChecker& checker,
                           EndProgram endProgram, std::function<void()> openHelp, QWidget* parent)
    : QDialog(parent), language_(language), checker_(checker), endProgram_(std::move(endProgram)),
      openHelp_(std::move(openHelp)) {
    setWindowTitle(PlainText(language, kTitle));
    // Closing only hides the dialog. The object stays until its owner deletes it, so a later call
    // through the owner's pointer still finds it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status_);

    usingLabel_ = new QLabel(PlainText(language, kUpdateUsing), this);
    full_ = new QRadioButton(this);
    incremental_ = new QRadioButton(this);
    auto* choices = new QButtonGroup(this);
    choices->addButton(incremental_);
    choices->addButton(full_);
    layout->addWidget(usingLabel_);
    layout->addWidget(incremental_);
    layout->addWidget(full_);

    progress_ = new QProgressBar(this);
    // The bar counts in per cent; Tick and OnEvent set values from 0 to 100.
    progress_->setRange(0, 100);
    size_ = new QLabel(this);
    speed_ = new QLabel(this);
    timeLeft_ = new QLabel(this);
    layout->addWidget(progress_);
    auto* figures = new QHBoxLayout;
    figures->addWidget(size_);
    figures->addWidget(speed_);
    figures->addWidget(timeLeft_);
    layout->addLayout(figures);

    auto* buttons = new QHBoxLayout;
    update_ = new QPushButton(UiText(language, kUpdate), this);
    description_ = new QPushButton(PlainText(language, kDescription), this);
    cancel_ = new QPushButton(PlainText(language, kCancel), this);
    help_ = new QPushButton(UiText(language, kHelp), this);
    buttons->addWidget(update_);
    buttons->addWidget(description_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(help_);
    layout->addLayout(buttons);
    update_->setWhatsThis(PlainText(language, 599));
    description_->setWhatsThis(PlainText(language, 600));
    full_->setWhatsThis(PlainText(language, 601));
    incremental_->setWhatsThis(PlainText(language, 602));
    progress_->setWhatsThis(PlainText(language, 603));
    cancel_->setWhatsThis(PlainText(language, 604));
    help_->setWhatsThis(PlainText(language, 605));

    connect(update_, &QPushButton::clicked, this, [this] { StartInstallerDownload(); });
    connect(description_, &QPushButton::clicked, this, [this] { ShowDescription(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    // openHelp_ may be empty; the button then does nothing.
    connect(help_, &QPushButton::clicked, this, [this] {
        if (openHelp_)
            openHelp_();
    });
    // Only sets the period. The timer starts with the first transfer event and stops when the file
    // arrives or the download fails.
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    setMinimumWidth(440);
}

UpdateDialog::~UpdateDialog() {
    Detach();
}

// Gives up the checker's event callback, once. The flag keeps a dialog that never began, or has
// already let go, from clearing a callback that belongs to another dialog.
void UpdateDialog::Detach() {
    if (!attached_)
        return;
    attached_ = false;
    checker_.SetEventCallback({});
}

void UpdateDialog::Begin() {
    attached_ = true;
    // The checker calls on its own threads; the dialog may be gone by the time the call
    // arrives here.
    QPointer<UpdateDialog> self(this);
    checker_.SetEventCallback([self](UpdateEvent event) {
        // The call is posted to qApp and not to the dialog, which may be destroyed while a checker
        // thread is posting. self is tested on the UI thread, where the dialog is also deleted, so
        // it cannot vanish between the test and OnEvent.
        QMetaObject::invokeMethod(
            qApp,
            [self, event] {
                if (self)
                    self->OnEvent(event);
            },
            Qt::QueuedConnection);
    });
    // With the checker already at work no second check is started; the offer it holds is shown
    // instead.
    if (checker_.IsBusy()) {
        ShowOffer();
        return;
    }
    // Both buttons wait for an offer; ShowOffer decides which of them to enable.
    update_->setEnabled(false);
    description_->setEnabled(false);
    ShowProgressControls(true);
    checker_.CheckForUpdates();
}

// The dialog has two faces: the progress figures, or the choice between full and incremental.
// Showing one hides the other.
void UpdateDialog::ShowProgressControls(bool shown) {
    progress_->setVisible(shown);
    size_->setVisible(shown);
    speed_->setVisible(shown);
    timeLeft_->setVisible(shown);
    usingLabel_->setVisible(!shown);
    full_->setVisible(!shown);
    incremental_->setVisible(!shown);
}

void UpdateDialog::OnEvent(UpdateEvent event) {
    switch (event) {
    case UpdateEvent::DownloadStarts:
        status_->setText(PlainText(language_, kConnecting));
        break;
    case UpdateEvent::ListTransferring:
    case UpdateEvent::InstallerTransferring:
        checker_.RetryWithoutLimit();
        if (!timer_.isActive())
            timer_.start();
        status_->setText(PlainText(
            language_, event == UpdateEvent::ListTransferring ? kGettingList : kDownloadingUpdate));
        progress_->setVisible(true);
        break;
    case UpdateEvent::ListArrived:
        timer_.stop();
        progress_->setValue(100);
        break;
    case UpdateEvent::InstallerArrived:
        status_->setText(PlainText(language_, kDone));
        timer_.stop();
        progress_->setValue(100);
        emit EventHandled(static_cast<int>(event));
        AskToInstall();
        return;
    case UpdateEvent::DownloadFailed:
        status_->setText(ToQString(checker_.Problem()));
        timer_.stop();
        break;
    case UpdateEvent::NewerBuild:
        ShowOffer();
        break;
    case UpdateEvent::NoNewerBuild:
        status_->setText(PlainText(language_, kUpToDate));
        break;
    case UpdateEvent::TransferProblem:
        break;
    }
    emit EventHandled(static_cast<int>(event));
}

void UpdateDialog::ShowOffer() {
    const UpdateList offer = checker_.Offer();
    const bool canInstall = checker_.CanInstall();
    update_->setEnabled(canInstall);
    update_->setVisible(canInstall);
    description_->setEnabled(!offer.WhatsNew.empty());
    QString status =
        ToQString(FormatText(language_, kAvailable, {offer.Version, offer.NewestBuild}));
    if (!canInstall) {
        const std::string where = offer.DownloadPath.empty() ? checker_.Url() : offer.DownloadPath;
        status += QStringLiteral("\n") +
                  ToQString(FormatString(language_.Named(kSystemInstallKey, kSystemInstallText),
                                         {where}));
    }
    status_->setText(status);
    full_->setText(ToQString(FormatText(language_, kFullChoice, {offer.Version, offer.FullSize})));
    if (!offer.IncrementalSize.empty()) {
        incremental_->setText(ToQString(
            FormatText(language_, kIncrementalChoice, {offer.Version, offer.IncrementalSize})));
        incremental_->setEnabled(true);
        incremental_->setChecked(true);
    } else {
        incremental_->setText(ToQString(FormatText(language_, kNoIncremental, {offer.Version})));
        incremental_->setEnabled(false);
        full_->setChecked(true);
    }
    ShowProgressControls(false);
    usingLabel_->setVisible(canInstall);
    full_->setVisible(canInstall);
    incremental_->setVisible(canInstall);
    show();
    raise();
    activateWindow();
}

void UpdateDialog::StartInstallerDownload() {
    if (!checker_.CanInstall())
        return;
    // Prevents a second click from starting the download again.
    update_->setEnabled(false);
    ShowProgressControls(true);
    // The finished list download left the bar at 100.
    progress_->setValue(0);
    // True asks for the full installer, false for the incremental one.
    checker_.DownloadInstaller(full_->isChecked());
}

void UpdateDialog::Tick() {
    const UpdateChecker::Progress figures = checker_.CurrentProgress();
    // Until the size is known there is nothing to show, and the division below needs it above 0.
    if (figures.Size <= 0)
        return;
    // Keeps the bar within 0 to 100 even if the figures do not match. With Size 2000 and Remaining
    // 500, 500 * 100 / 2000 = 25 and the bar shows 75. The division cuts, so less than one per
    // cent left already shows 100.
    const int64_t remaining = std::clamp<int64_t>(figures.Remaining, 0, figures.Size);
    progress_->setValue(100 - static_cast<int>(remaining * 100 / figures.Size));
    size_->setText(PlainText(language_, kSize) + QStringLiteral(": ") +
                   ToQString(SizeText(static_cast<uint64_t>(figures.Size))));
    speed_->setText(PlainText(language_, kSpeed) + QStringLiteral(": ") +
                    ToQString(SpeedText(static_cast<uint64_t>(figures.Speed))));
    // 500 bytes left at a speed of 100 give 5 seconds. At speed 0 the label is emptied, which also
    // avoids dividing by zero.
    timeLeft_->setText(
        figures.Speed > 0
            ? PlainText(language_, kTimeLeft) + QStringLiteral(": ") +
                  ToQString(FormatDuration(static_cast<uint64_t>(remaining / figures.Speed)))
            : QString());
}

void UpdateDialog::AskToInstall() {
    const int answer =
        ShowMessage(this, MessageIcon::Question, PlainText(language_, kInstallTitle),
                    PlainText(language_, kInstallQuestion), QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        checker_.RememberInstaller();
        accept();
        return;
    }
    if (!checker_.LaunchUpdater()) {
        ShowMessage(this, MessageIcon::Error, PlainText(language_, kErrorTitle),
                    PlainText(language_, kUpdaterFailed));
        accept();
        return;
    }
    accept();
    if (endProgram_)
        endProgram_();
}

void UpdateDialog::ShowDescription() {
    QString text;
    for (const std::string& line : checker_.Offer().WhatsNew)
        text += ToQString(line) + QStringLiteral("\n");
    ShowMessage(this, MessageIcon::Information, PlainText(language_, kDescription), text);
}

// The Cancel button, the Escape key and closing the window all come through here. The callback is
// removed before Cancel, so events raised by the cancelling are not sent to a dialog that is
// closing.
void UpdateDialog::reject() {
    Detach();
    checker_.Cancel();
    QDialog::reject();
}

} // namespace torvik
