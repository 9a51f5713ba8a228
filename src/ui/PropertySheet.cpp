/*
 * Keeps a tabbed dialog's pages, its buttons and the settings store in step. A tab change is
 * reported after the tab widget has switched, so the page last accepted is remembered in
 * shownPage_ and brought back when it refuses to be left. OK and Apply share ApplyAll, which
 * validates the page in view and then applies the pages in tab order. Pages report edits through
 * ModifiedChanged, and the state of the Apply button is then worked out again from all of them.
 */
#include "ui/PropertySheet.h"

#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "ui/FormCheck.h"
#include "ui/ModalDialogs.h"
#include "ui/UiText.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <optional>

namespace torvik {
namespace {

constexpr int kOkString = 94;
constexpr int kCancelString = 95;
constexpr int kApplyString = 96;

} // namespace

void ShowFormRefusal(QWidget* owner, const LanguageTable& language, const FormCheck& check,
                     QWidget* field) {
    if (check.Ok)
        return;
    const std::string text = check.Formatted
                                 ? FormatText(language, check.MessageString, {check.FormatNumber})
                                 : language.Text(check.MessageString);
    ShowMessage(owner, MessageIcon::Warning, PlainText(language, kRefusalTitleString),
                ToQString(text));
    if (!field)
        return;
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        edit->selectAll();
    field->setFocus(Qt::OtherFocusReason);
}

void SheetPage::SetModified(bool modified) {
    // Only a real change emits, so a page may call this on every edit without the sheet working
    // out the Apply button each time.
    if (modified_ == modified)
        return;
    modified_ = modified;
    emit ModifiedChanged(modified);
}

PropertySheet::PropertySheet(QWidget* owner, const LanguageTable& language, int titleString)
    : QDialog(owner), language_(language), titleString_(titleString) {
    tabs_ = new QTabWidget(this);
    // Every page's tab stays in view: the sheet is as wide as its tabs need.
    tabs_->setUsesScrollButtons(false);
    tabs_->setElideMode(Qt::ElideNone);
    ok_ = new QPushButton(this);
    cancel_ = new QPushButton(this);
    apply_ = new QPushButton(this);
    ok_->setDefault(true);
    apply_->setEnabled(false);
    connect(ok_, &QPushButton::clicked, this, &PropertySheet::accept);
    connect(cancel_, &QPushButton::clicked, this, &PropertySheet::reject);
    connect(apply_, &QPushButton::clicked, this, [this] { (void)ApplyAll(); });
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { OnTabChanged(index); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    buttons->addWidget(apply_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addLayout(buttons);
    Relabel();
}

void PropertySheet::AddPage(SheetPage* page) {
    // Stored before addTab, because adding the first tab makes it current and emits
    // currentChanged, and OnTabChanged looks pages up by index. pages_ and the tabs must keep the
    // same order.
    pages_.push_back(page);
    tabs_->addTab(page, PlainText(language_, page->TitleString()));
    connect(page, &SheetPage::ModifiedChanged, this, [this] { UpdateApplyButton(); });
    if (shownPage_ < 0)
        shownPage_ = tabs_->currentIndex();
}

SheetPage* PropertySheet::PageAt(int index) const {
    if (index < 0 || index >= PageCount())
        return nullptr;
    return pages_[static_cast<size_t>(index)];
}

void PropertySheet::OnTabChanged(int index) {
    if (switchingBack_)
        return;
    SheetPage* leaving = PageAt(shownPage_);
    if (leaving && leaving != PageAt(index) && !leaving->Validate()) {
        // setCurrentIndex emits currentChanged again, and the flag makes that nested call return
        // at once. When page 0 refuses a move to 2, the tabs go 0, 2, 0 and shownPage_ stays 0.
        switchingBack_ = true;
        tabs_->setCurrentIndex(shownPage_);
        switchingBack_ = false;
        return;
    }
    shownPage_ = index;
}

bool PropertySheet::ApplyAll() {
    SheetPage* shown = PageAt(tabs_->currentIndex());
    if (shown && !shown->Validate())
        return false;
    // Declared outside the loop so that it spans the Apply of all pages; it ends on return, also
    // on the return after a refusal.
    std::optional<SettingsStore::Batch> batch;
    if (settings_ != nullptr)
        batch.emplace(*settings_);
    for (int i = 0; i < PageCount(); ++i) {
        SheetPage* page = PageAt(i);
        if (!page->Apply()) {
            // Pages before i are applied and unmarked and stay so. With three pages and a refusal
            // at index 1, page 0 is done and page 2 is not tried.
            tabs_->setCurrentIndex(i);
            return false;
        }
        page->SetModified(false);
    }
    UpdateApplyButton();
    return true;
}

void PropertySheet::accept() {
    if (ApplyAll())
        QDialog::accept();
}

void PropertySheet::Relabel() {
    setWindowTitle(PlainText(language_, titleString_));
    ok_->setText(UiText(language_, kOkString));
    cancel_->setText(UiText(language_, kCancelString));
    apply_->setText(UiText(language_, kApplyString));
    for (int i = 0; i < PageCount(); ++i) {
        tabs_->setTabText(i, PlainText(language_, PageAt(i)->TitleString()));
        PageAt(i)->Relabel();
    }
}

void PropertySheet::UpdateApplyButton() {
    bool modified = false;
    for (const SheetPage* page : pages_)
        modified = modified || page->IsModified();
    apply_->setEnabled(modified);
}

} // namespace torvik
