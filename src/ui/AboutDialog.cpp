/*
 * Builds the About box and the mail links that go with the program. Both mail links come from
 * MailUrl, which percent-encodes the subject, and LinkLabel turns a target into a blue label whose
 * clicks go to OpenUrl. The constructor reads its texts from the language table once and does not
 * keep the table, so an open box does not follow a language change.
 */
#include "ui/AboutDialog.h"

#include "ui/Icons.h"
#include "ui/Localize.h"
#include "ui/Shell.h"
#include "ui/UiText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace torvik {
namespace {

constexpr int kTitleString = 612;
constexpr int kRightsFirstString = 613;
constexpr int kRightsSecondString = 614;
constexpr int kThanksString = 615;
constexpr int kOkString = 94;

// The subject goes through QUrlQuery and FullyEncoded, so its spaces come out as %20 and the
// result can be handed on as one link.
QString MailUrl(const QString& address, const QString& subject) {
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), subject);
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

// Target and text are both escaped, because the label parses them as HTML. One arg call fills both
// places, so a %20 inside a mail link is not mistaken for a placeholder.
QLabel* LinkLabel(const QString& target, const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<a href=\"%1\" style=\"color:#0000ff\">%2</a>")
                       .arg(target.toHtmlEscaped(), text.toHtmlEscaped()));
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The label does not open links by itself; it only reports them here. With the label as
    // context, the connection ends when the label is destroyed.
    QObject::connect(label, &QLabel::linkActivated, label,
                     [](const QString& link) { OpenUrl(link); });
    return label;
}

} // namespace

QString VersionLine() {
    return QStringLiteral("Version %1 (build %2)")
        .arg(QString::fromLatin1(kProgramVersion))
        .arg(kBuildNumber);
}

QString SupportMailUrl() {
    return MailUrl(QString::fromLatin1(kSupportAddress),
                   QStringLiteral("Support [Torvik build %1]").arg(kBuildNumber));
}

QString RecommendMailUrl() {
    // A null address leaves the path empty, so the link runs straight from the scheme to the query
    // and the mail program asks for the recipient.
    return MailUrl(QString(), QStringLiteral("Torvik [%1]").arg(QString::fromLatin1(kHomePageUrl)));
}

AboutDialog::AboutDialog(QWidget* owner, const LanguageTable& language) : QDialog(owner) {
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowTitle(PlainText(language, kTitleString));

    auto* picture = new QLabel(this);
    picture->setPixmap(ProgramIcon("torvik").pixmap(32, 32));
    auto* name = new QLabel(QStringLiteral("<b>Torvik</b>"), this);
    auto* version = new QLabel(VersionLine(), this);
    auto* rights = new QLabel(PlainText(language, kRightsFirstString) + ' ' +
                                  PlainText(language, kRightsSecondString),
                              this);
    auto* thanks = new QLabel(PlainText(language, kThanksString), this);
    thanks->setWordWrap(true);
    // The home link shows its own target. The mail link shows the bare address, while its target
    // also carries the subject with the build number.
    QLabel* home =
        LinkLabel(QString::fromLatin1(kHomePageUrl), QString::fromLatin1(kHomePageUrl), this);
    QLabel* mail = LinkLabel(SupportMailUrl(), QString::fromLatin1(kSupportAddress), this);
    SetControlId(version, kVersionControl);
    SetControlId(rights, kRightsControl);
    SetControlId(thanks, kThanksControl);
    SetControlId(home, kHomePageControl);
    SetControlId(mail, kMailControl);

    auto* ok = new QPushButton(UiText(language, kOkString), this);
    // Enter presses OK from anywhere in the box; Escape closes it through QDialog.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(name);
    texts->addWidget(version);
    texts->addWidget(rights);
    texts->addWidget(thanks);
    texts->addWidget(home);
    texts->addWidget(mail);
    auto* top = new QHBoxLayout;
    // The icon keeps its size at the top, and the texts take the remaining width.
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
}

} // namespace torvik
