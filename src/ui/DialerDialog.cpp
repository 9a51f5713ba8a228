/*
 * Links the dial-up controls to a Dialer and runs them as a modal dialog. The constructor builds
 * the controls and the Dialer, whose callbacks post lines, idle changes and the result to the UI
 * thread. Run fills the entry list and opens the Dialer before it enters the modal loop. The
 * dialog then ends through reject or OnFinished, and ended_ makes the first of them win.
 */
#include "ui/DialerDialog.h"

#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "ui/ModalDialogs.h"
#include "ui/UiText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

namespace torvik {

DialerDialog::DialerDialog(DialUpService& service, const LanguageTable& language,
                           SettingsStore& settings, std::optional<DialParams> params,
                           std::function<void(int)> finished, QWidget* parent)
    : QDialog(parent), service_(service), language_(language), settings_(settings),
      params_(std::move(params)), finished_(std::move(finished)) {
    setObjectName(QStringLiteral("DialerDialog"));
    setWindowTitle(PlainText(language, kCaptionString));
    auto* label = new QLabel(UiText(language, 209), this);
    entries_ = new QComboBox(this);
    entries_->setObjectName(QStringLiteral("DialerEntries"));
    entries_->setWhatsThis(PlainText(language, 212));
    label->setBuddy(entries_);
    progress_ = new QListWidget(this);
    progress_->setObjectName(QStringLiteral("DialerProgress"));
    auto_ = new QCheckBox(UiText(language, 210), this);
    auto_->setWhatsThis(PlainText(language, 213));
    connect_ = new QPushButton(UiText(language, 211), this);
    connect_->setObjectName(QStringLiteral("DialerConnect"));
    connect_->setWhatsThis(PlainText(language, 214));
    cancel_ = new QPushButton(UiText(language, 95), this);
    cancel_->setWhatsThis(PlainText(language, 215));
    auto* layout = new QGridLayout(this);
    layout->addWidget(label, 0, 0);
    layout->addWidget(entries_, 0, 1, 1, 2);
    layout->addWidget(progress_, 1, 0, 1, 3);
    layout->addWidget(auto_, 2, 0);
    layout->addWidget(connect_, 2, 1);
    layout->addWidget(cancel_, 2, 2);
    resize(360, 260);

    // The engine's notices come on its threads: each is queued to this dialog.
    QPointer<DialerDialog> self(this);
    Dialer::Callbacks callbacks;
    // The line is converted before posting because the reference need not outlast the callback.
    // self is tested again in the posted call, as the dialog may be gone by then.
    callbacks.Line = [self](const std::string& line) {
        QMetaObject::invokeMethod(
            self,
            [self, text = ToQString(line)] {
                if (!self)
                    return;
                self->progress_->addItem(text);
                self->progress_->scrollToBottom();
            },
            Qt::QueuedConnection);
    };
    callbacks.Finished = [self](int result) {
        QMetaObject::invokeMethod(
            self,
            [self, result] {
                if (self)
                    self->OnFinished(result);
            },
            Qt::QueuedConnection);
    };
    callbacks.Idle = [self](bool idle) {
        QMetaObject::invokeMethod(
            self,
            [self, idle] {
                if (self)
                    self->SetIdle(idle);
            },
            Qt::QueuedConnection);
    };
    // params_ is copied, not moved, because Run still tests it.
    dialer_ = std::make_unique<Dialer>(service_, language_, params_, std::move(callbacks));
    connect(connect_, &QPushButton::clicked, this, [this] {
        const std::string entry = ToStdString(entries_->currentText());
        settings_.SetLastEntry(entry);
        dialer_->StartDialing(entry);
    });
    // toggled also fires when Run ticks the box, which writes 1 to the settings again.
    connect(auto_, &QCheckBox::toggled, this,
            [this](bool on) { settings_.SetDialAuto(on ? 1 : 0); });
    connect(cancel_, &QPushButton::clicked, this, &DialerDialog::reject);
}

DialerDialog::~DialerDialog() = default;

void DialerDialog::SetIdle(bool idle) {
    connect_->setEnabled(idle);
    entries_->setEnabled(idle);
}

int DialerDialog::Run() {
    // With given parameters the list holds just that entry, and SetIdle(false) keeps the user from
    // changing it or pressing Connect.
    if (params_) {
        entries_->addItem(ToQString(params_->Entry));
        if (!dialer_->Open())
            return 2; // another dial is in progress
        SetIdle(false);
        return RunModal(*this) == 1 ? 1 : 2;
    }
    DialUpDirectory directory(service_);
    // A failed listing and an empty phonebook end the same way, before the Dialer is opened.
    if (!directory.ListEntries() || directory.Entries().empty()) {
        ShowMessage(parentWidget(), MessageIcon::Error, PlainText(language_, 136),
                    PlainText(language_, kNoEntriesString));
        return 2;
    }
    if (!dialer_->Open())
        return 2;
    for (const std::string& entry : directory.Entries())
        entries_->addItem(ToQString(entry));
    const auto& list = directory.Entries();
    // With entries A, B, C and B used last, the index is 1; an entry that no longer exists falls
    // back to 0.
    const auto last = std::find(list.begin(), list.end(), settings_.LastEntry());
    entries_->setCurrentIndex(last == list.end() ? 0 : static_cast<int>(last - list.begin()));
    if (settings_.DialAuto() != 0) {
        auto_->setChecked(true);
        // A zero timer fires once the event loop runs, so the automatic click comes after RunModal
        // has started.
        QTimer::singleShot(0, connect_, &QPushButton::click);
    }
    return RunModal(*this) == 1 ? 1 : 2;
}

// Escape and the window's close button arrive here too. When Cancel returns false the dialog stays
// open; after a successful cancel finished_ is not called.
void DialerDialog::reject() {
    if (ended_)
        return;
    if (dialer_->Cancel()) {
        ended_ = true;
        done(2);
    }
}

void DialerDialog::OnFinished(int result) {
    if (ended_)
        return;
    // Set before the callback, so a reject raised from inside finished_ does nothing and done runs
    // once.
    ended_ = true;
    if (finished_)
        finished_(result);
    done(result);
}

} // namespace torvik
