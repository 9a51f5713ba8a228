/*
 * Shows the options of one or more downloads as tab pages built over one DownloadPropertiesModel.
 * Init creates the model and then the pages; before it, the sheet has only its buttons and title,
 * and OK merely closes it as cancelled. OK runs the model's Apply once: a refusal leads the user
 * to the page and control at fault, while success stores the outcome in result_ for the caller to
 * fetch.
 */
#include "ui/CDownloadPropertiesSheet.h"

#include "app/LanguageTable.h"
#include "ui/DownloadPropertiesPages.h"
#include "ui/Localize.h"
#include "ui/ModalDialogs.h"
#include "ui/UiText.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace torvik {
namespace {
constexpr int kOkString = 94;
constexpr int kCancelString = 95;
} // namespace

CDownloadPropertiesSheet::CDownloadPropertiesSheet(const QString& title,
                                                   const LanguageTable& language, QWidget* owner)
    : QDialog(owner), language_(language), title_(title) {
    setObjectName(QStringLiteral("CDownloadPropertiesSheet"));
    tabs_ = new QTabWidget(this);
    // All six tabs stay in view: the sheet is as wide as its tabs need.
    tabs_->setUsesScrollButtons(false);
    tabs_->setElideMode(Qt::ElideNone);
    tabs_->tabBar()->setExpanding(false);
    ok_ = new QPushButton(this);
    cancel_ = new QPushButton(this);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &CDownloadPropertiesSheet::accept);
    connect(cancel_, &QPushButton::clicked, this, &CDownloadPropertiesSheet::reject);
    // Adding the first tab in Build also changes the current page, so Leave can run on pages the
    // user has not opened yet. Leave's answer is ignored here, and the user is free to move on.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int) {
        // Leaving a page checks it; the Proxy page keeps the shown protocol's fields.
        for (DownloadPropertiesPage* page : pages_)
            if (page != tabs_->currentWidget())
                (void)page->Leave();
    });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addLayout(buttons);
    // No pages exist yet, so this call sets just the window title and the two buttons.
    Relabel();
}

CDownloadPropertiesSheet::CDownloadPropertiesSheet(int titleString, const LanguageTable& language,
                                                   QWidget* owner)
    : CDownloadPropertiesSheet(PlainText(language, titleString), language, owner) {
    // The delegated constructor ran with titleString_ at 0 and used the text as given. With the
    // number kept, a later Relabel fetches the title again in the new language.
    titleString_ = titleString;
    Relabel();
}

CDownloadPropertiesSheet::~CDownloadPropertiesSheet() = default;

void CDownloadPropertiesSheet::Init(std::vector<PropertyTarget> targets, bool withGeneralPage,
                                    std::vector<std::string> groupNames) {
    model_ = std::make_unique<DownloadPropertiesModel>(std::move(targets), language_,
                                                       withGeneralPage, std::move(groupNames));
    Build();
}

void CDownloadPropertiesSheet::Build() {
    for (DownloadPropertiesPage* page : pages_)
        delete page;
    pages_.clear();
    tabs_->clear();
    if (model_->HasGeneralPage())
        pages_.push_back(new CDownloadProperties_GeneralPage(*model_, language_));
    // The order of these pushes is the order of the tabs. Relabel relies on it, using a page's
    // index in pages_ as its tab index.
    pages_.push_back(new CDownloadProperties_AuthorizationPage(*model_, language_));
    pages_.push_back(new CDownloadProperties_ConnectionPage(*model_, language_));
    pages_.push_back(new CDownloadProperties_ProtocolPage(*model_, language_));
    pages_.push_back(new CDownloadProperties_ProxyPage(*model_, language_));
    pages_.push_back(new CDownloadProperties_MiscPage(*model_, language_));
    for (DownloadPropertiesPage* page : pages_)
        tabs_->addTab(page, PlainText(language_, page->TitleString()));
}

DownloadPropertiesPage* CDownloadPropertiesSheet::Page(PropertyPage kind) const {
    for (DownloadPropertiesPage* page : pages_)
        if (page->Kind() == kind)
            return page;
    // Null for a page that was not built, such as General when Init got withGeneralPage false;
    // callers must check.
    return nullptr;
}

void CDownloadPropertiesSheet::accept() {
    if (!model_) {
        QDialog::reject();
        return;
    }
    PropertiesApplyResult result = model_->Apply();
    if (result.Refusal) {
        const PropertyRefusal& refusal = *result.Refusal;
        DownloadPropertiesPage* page = Page(refusal.Page);
        // The page comes up before the message, so the user sees the field the message speaks of.
        if (page)
            tabs_->setCurrentWidget(page);
        ShowMessage(this, MessageIcon::Warning, PlainText(language_, refusal.TitleString),
                    ToQString(refusal.Message));
        if (page) {
            if (QWidget* control = FindControl(page, refusal.ControlId)) {
                if (auto* edit = qobject_cast<QLineEdit*>(control))
                    edit->selectAll();
                control->setFocus(Qt::OtherFocusReason);
            }
        }
        return;
    }
    for (const std::string& report : result.Reports)
        ShowMessage(this, MessageIcon::Error, PlainText(language_, kPropertyReportTitle),
                    ToQString(report));
    // Stored only on success: after a refusal Result() still gives what it held before.
    result_ = std::move(result);
    QDialog::accept();
}

void CDownloadPropertiesSheet::Relabel() {
    // Zero means the caller gave a finished title, which a language change leaves as it is.
    if (titleString_ != 0)
        title_ = PlainText(language_, titleString_);
    setWindowTitle(title_);
    ok_->setText(UiText(language_, kOkString));
    cancel_->setText(UiText(language_, kCancelString));
    for (int i = 0; i < static_cast<int>(pages_.size()); ++i) {
        tabs_->setTabText(i, PlainText(language_, pages_[static_cast<size_t>(i)]->TitleString()));
        pages_[static_cast<size_t>(i)]->Relabel();
    }
}

} // namespace torvik
