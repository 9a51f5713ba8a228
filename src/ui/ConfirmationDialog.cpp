/*
 * Asks a yes/no question that can answer itself with yes after a count-down. The constructor
 * builds the widgets and starts the timer; each timeout runs Tick, which lowers left_, renews the
 * button through ShowLeft and accepts the dialog at zero. Both buttons end it through QDialog's
 * accept and reject, so the caller reads the usual dialog result.
 */
#include "ui/ConfirmationDialog.h"

#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"
#include "ui/UiText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace torvik {

// A countdown of 0xFFFFFFFF turns counting off. The language table is kept by reference and must
// outlive the dialog, because ShowLeft reads it on later ticks.
ConfirmationDialog::ConfirmationDialog(const LanguageTable& language, const QString& text,
                                       uint32_t countdown, QWidget* parent, int tickMs)
    : QDialog(parent), language_(language), left_(countdown), counting_(countdown != 0xFFFFFFFFu) {
    setObjectName(QStringLiteral("ConfirmationDialog"));
    setWindowTitle(PlainText(language, kCaptionString));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("ConfirmationText"));
    label->setWordWrap(true);
    yes_ = new QPushButton(this);
    yes_->setObjectName(QStringLiteral("ConfirmationYes"));
    yes_->setWhatsThis(QStringLiteral("Perform operation"));
    yes_->setDefault(true);
    no_ = new QPushButton(UiText(language, kNoString), this);
    no_->setObjectName(QStringLiteral("ConfirmationNo"));
    no_->setWhatsThis(QStringLiteral("Cancel operation"));
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(label, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(yes_);
    buttons->addWidget(no_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    connect(yes_, &QPushButton::clicked, this, &QDialog::accept);
    connect(no_, &QPushButton::clicked, this, &QDialog::reject);
    // The yes button was created without text and gets its first label here.
    ShowLeft();
    timer_.setInterval(tickMs);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    // Time runs from construction, not from the moment the dialog is shown.
    if (counting_)
        timer_.start();
}

void ConfirmationDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    raise();
    activateWindow();
}

void ConfirmationDialog::ShowLeft() {
    if (!counting_) {
        yes_->setText(UiText(language_, kYesString));
        return;
    }
    yes_->setText(ToQString(FormatString(
        "%s (%d)", {language_.TextWithoutAmpersands(kYesString), static_cast<long long>(left_)})));
}

void ConfirmationDialog::Tick() {
    // left_ is unsigned, so a countdown of 0 must not be lowered: it would wrap round. It is
    // accepted at the first tick instead. A countdown of 3 shows 3, 2, 1 and is accepted at the
    // third tick.
    if (left_ > 0)
        --left_;
    ShowLeft();
    // Nobody answered in time: the task runs.
    if (left_ == 0) {
        timer_.stop();
        accept();
    }
}

} // namespace torvik
