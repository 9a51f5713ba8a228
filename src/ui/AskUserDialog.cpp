/*
 * Shows a modal question with a row of answer buttons and a check box, and returns the pressed
 * button's number together with the state of the box. The three Ask functions format a message,
 * list their buttons as text, result and help numbers, and build the dialog on the stack. Run then
 * waits for it to close and takes the answer from choice_, which a button click or reject() has
 * filled in. Answer() reads a widget of the dialog, so it has to run while the dialog still
 * exists.
 */
#include "ui/AskUserDialog.h"

#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"
#include "ui/Localize.h"
#include "ui/ModalDialogs.h"
#include "ui/UiText.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace torvik {
namespace {

constexpr int kTitleString = 565;
constexpr int kDontAskString = 566;
constexpr int kDontAskHelp = 569;
constexpr int kFileExistsMessage = 568;
constexpr int kSizeChangedMessage = 582;
constexpr int kDeleteQuestionFirst = 576;
constexpr int kDeleteQuestionSecond = 577;
constexpr int kRewrite = 343, kRename = 344, kResume = 345, kStop = 51;
constexpr int kRestart = 346, kAdjust = 347;
constexpr int kYes = 574, kNo = 575, kCancel = 95;

AskAnswer Run(AskUserDialog& dialog) {
    (void)RunModal(dialog);
    // The modal result only tells accepted from rejected, so it is dropped; choice_ knows which
    // button was pressed, and reject() may have filled it in too.
    return dialog.Answer();
}

} // namespace

AskUserDialog::AskUserDialog(QWidget* owner, const LanguageTable& language, int dialogId,
                             const QString& message, const std::vector<Button>& buttons,
                             int defaultResult, bool cancellable, int cancelHelpString)
    : QDialog(owner), dialogId_(dialogId), cancellable_(cancellable) {
    setWindowTitle(PlainText(language, kTitleString));
    setObjectName(QStringLiteral("AskUserDialog%1").arg(dialogId));

    auto* icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()
                        ->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this)
                        .pixmap(iconSize, iconSize));
    auto* text = new QLabel(message, this);
    // Plain text keeps the label from reading a file name or URL as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    SetControlId(text, kMessageControl);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(text, 1);

    std::vector<HelpTopic> help;
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Ids follow the order of the list and Cancel takes the next free one: with two buttons they
    // get 3002 and 3003, and Cancel gets 3004.
    int controlId = kFirstButtonControl;
    for (const Button& button : buttons) {
        auto* push = new QPushButton(UiText(language, button.TextString), this);
        push->setEnabled(button.Enabled);
        // Push buttons in a dialog are auto default unless told otherwise, and the default would
        // then move with the focus. Turned off, defaultResult alone decides.
        push->setAutoDefault(false);
        SetControlId(push, controlId);
        help.push_back({controlId, button.HelpString});
        ++controlId;
        const int result = button.Result;
        connect(push, &QPushButton::clicked, this, [this, result] {
            choice_ = result;
            accept();
        });
        if (result == defaultResult) {
            push->setDefault(true);
            push->setFocus();
        }
        buttons_.emplace_back(result, push);
        row->addWidget(push);
    }
    // Cancel stays out of buttons_, so ButtonFor() does not find it, and its click goes through
    // reject(), which leaves choice_ at 0 in a cancellable dialog.
    if (cancellable_) {
        auto* cancel = new QPushButton(UiText(language, kCancel), this);
        cancel->setAutoDefault(false);
        SetControlId(cancel, controlId);
        help.push_back({controlId, cancelHelpString ? cancelHelpString : kCancel});
        connect(cancel, &QPushButton::clicked, this, &AskUserDialog::reject);
        row->addWidget(cancel);
    }

    dontAsk_ = new QCheckBox(UiText(language, kDontAskString), this);
    SetControlId(dontAsk_, kDontAskControl);
    help.push_back({kDontAskControl, kDontAskHelp});

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(dontAsk_);
    layout->addLayout(row);

    new WhatsThisHelp(this, language, std::move(help));
    // Null when no button carries defaultResult; the focus is then left to Qt.
    if (QPushButton* preferred = ButtonFor(defaultResult))
        preferred->setFocus();
}

AskAnswer AskUserDialog::Answer() const {
    return {choice_, dontAsk_ && dontAsk_->isChecked()};
}

QPushButton* AskUserDialog::ButtonFor(int result) const {
    for (const auto& [buttonResult, button] : buttons_)
        if (buttonResult == result)
            return button;
    return nullptr;
}

void AskUserDialog::reject() {
    // Escape, the close box and "close all dialogs" count as Cancel where the dialog has one;
    // elsewhere they choose the safest answer the caller allowed.
    if (!cancellable_ && choice_ == 0) {
        // Disabled buttons are passed over: with all four buttons of dialog 176 enabled the loop
        // ends on Stop, 4; with Resume and Stop disabled it ends on Rename, 2.
        int safest = 0;
        for (const auto& [result, button] : buttons_)
            if (button->isEnabled())
                safest = result; // the last enabled button: "Stop"
        choice_ = safest;
    }
    QDialog::reject();
}

AskAnswer AskFileExists(QWidget* owner, const LanguageTable& language, const std::string& fileName,
                        bool allowResumeAndStop) {
    const QString message = ToQString(FormatText(language, kFileExistsMessage, {fileName}));
    AskUserDialog dialog(owner, language, kAskFileExistsDialog, message,
                         {{kRewrite, 1, 570},
                          {kRename, 2, 571},
                          {kResume, 3, 572, allowResumeAndStop},
                          {kStop, 4, 573, allowResumeAndStop}},
                         2, false);
    return Run(dialog);
}

AskAnswer AskSizeChanged(QWidget* owner, const LanguageTable& language, const std::string& url) {
    const QString message = ToQString(FormatText(language, kSizeChangedMessage, {url}));
    AskUserDialog dialog(owner, language, kAskSizeChangedDialog, message,
                         {{kRestart, 1, 583}, {kAdjust, 2, 584}, {kStop, 3, 573}}, 1, false);
    return Run(dialog);
}

// The results run against the order on screen: Yes is 2 and No is 1, while Cancel, Escape and the
// close box leave 0, so a caller must not take 0 for No. The text numbers of Yes and No serve as
// their help numbers too.
AskAnswer AskDeleteFile(QWidget* owner, const LanguageTable& language, const std::string& url) {
    const QString message = PlainText(language, kDeleteQuestionFirst) + QStringLiteral("\n \"") +
                            ToQString(url) + QStringLiteral("\"\n") +
                            PlainText(language, kDeleteQuestionSecond);
    AskUserDialog dialog(owner, language, kAskDeleteFileDialog, message,
                         {{kYes, 2, kYes}, {kNo, 1, kNo}}, 2, true, kCancel);
    return Run(dialog);
}

} // namespace torvik
