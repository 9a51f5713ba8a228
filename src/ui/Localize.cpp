/*
 * Ties widgets to numeric control ids kept in a dynamic property, and uses those ids to set
 * language texts and to offer context help. Ids must be assigned before LocalizeDialog or
 * WhatsThisHelp runs, since both find their controls by searching the widget tree. The help object
 * filters events of the dialog and its listed controls: a context menu request first stores a
 * topic and then shows it if chosen, while What's This events look up their text directly. Two
 * further functions keep a window wide enough for its title.
 */
#include "ui/Localize.h"

#include "app/LanguageTable.h"
#include "ui/UiText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QVariant>
#include <QWhatsThis>
#include <QWidget>
#include <algorithm>

namespace torvik {

void SetControlId(QWidget* control, int controlId) {
    if (control)
        control->setProperty(kControlIdProperty, controlId);
}

int ControlIdOf(const QWidget* control) {
    if (!control)
        return 0;
    const QVariant id = control->property(kControlIdProperty);
    // 0 stands for "no id", so it cannot serve as a control's own id.
    return id.isValid() ? id.toInt() : 0;
}

QWidget* FindControl(QWidget* root, int controlId) {
    // Without the check for 0, a search for it would match the first widget that has no id.
    if (!root || controlId == 0)
        return nullptr;
    if (ControlIdOf(root) == controlId)
        return root;
    // The search covers all levels below the root, not just direct children. If an id occurs
    // twice, the first match wins, with the root itself tried before its children.
    const QList<QWidget*> children = root->findChildren<QWidget*>();
    for (QWidget* child : children)
        if (ControlIdOf(child) == controlId)
            return child;
    return nullptr;
}

void SetControlText(QWidget* control, const QString& text) {
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(control))
        group->setTitle(text);
    else if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(text);
    else if (control)
        control->setWindowTitle(text);
}

void LocalizeDialog(QWidget* dialog, const LanguageTable& language,
                    std::span<const ControlText> pairs, int titleString) {
    // Ids without a control are skipped, so a table may list controls that a dialog does not have.
    for (const ControlText& pair : pairs)
        if (QWidget* control = FindControl(dialog, pair.ControlId))
            SetControlText(control, UiText(language, pair.StringNumber));
    // Title string 0 leaves the window title alone.
    if (titleString != 0 && dialog)
        dialog->setWindowTitle(PlainText(language, titleString));
}

WhatsThisHelp::WhatsThisHelp(QWidget* dialog, const LanguageTable& language,
                             std::vector<HelpTopic> table)
    : QObject(dialog), dialog_(dialog), language_(language), table_(std::move(table)) {
    dialog_->installEventFilter(this);
    AttachToControls();
}

void WhatsThisHelp::AttachToControls() {
    for (const HelpTopic& topic : table_)
        if (QWidget* control = FindControl(dialog_, topic.ControlId))
            if (control != dialog_)
                control->installEventFilter(this);
}

bool WhatsThisHelp::Request(const QPoint& globalPoint) {
    // Gives the control's rectangle in screen coordinates, with right and bottom just past the
    // last pixel: left 10 and width 80 give right 90. A missing or hidden control has no
    // rectangle.
    const auto geometry = [this](int controlId) -> std::optional<ScreenRect> {
        QWidget* control = FindControl(dialog_, controlId);
        if (!control || !control->isVisible())
            return std::nullopt;
        const QPoint topLeft = control->mapToGlobal(QPoint(0, 0));
        return ScreenRect{topLeft.x(), topLeft.y(), topLeft.x() + control->width(),
                          topLeft.y() + control->height()};
    };
    return help_.Request(language_, table_, globalPoint.x(), globalPoint.y(), geometry);
}

QString WhatsThisHelp::StoredText() const {
    return ToQString(help_.Text());
}

void WhatsThisHelp::ShowStoredTopic() {
    // Relies on an earlier Request having stored a topic; without one nothing is shown.
    if (!help_.HasTopic())
        return;
    QWhatsThis::showText(QPoint(help_.X(), help_.Y()), StoredText(), dialog_);
}

QString WhatsThisHelp::TextFor(int controlId) const {
    for (const HelpTopic& topic : table_)
        if (topic.ControlId == controlId)
            return UiText(language_, topic.StringNumber);
    // The empty text tells eventFilter that the control has no help.
    return {};
}

bool WhatsThisHelp::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ContextMenu: {
        // Controls with a menu of their own (text boxes) keep it; for all others the dialog
        // offers "What's This?".
        if (watched != dialog_ && qobject_cast<QLineEdit*>(watched))
            return false;
        const auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        // With no topic at this point the event goes on to its normal handling.
        if (!Request(menuEvent->globalPos()))
            return false;
        QMenu menu(dialog_);
        QAction* whatsThis = menu.addAction(QString::fromLatin1(kMenuText));
        whatsThis->setData(ContextHelp::kWhatsThisCommand);
        // exec waits for the user and returns null when the menu is dismissed, so the help then
        // stays closed. The event still counts as handled, which keeps it from opening another
        // menu further up.
        if (menu.exec(menuEvent->globalPos()) == whatsThis)
            ShowStoredTopic();
        return true;
    }
    case QEvent::QueryWhatsThis:
    case QEvent::WhatsThis: {
        auto* control = qobject_cast<QWidget*>(watched);
        const QString text = control ? TextFor(ControlIdOf(control)) : QString();
        if (text.isEmpty())
            return false;
        // QueryWhatsThis only asks whether help exists, so accepting it is the whole answer; the
        // text is shown for WhatsThis alone.
        if (event->type() == QEvent::WhatsThis)
            QWhatsThis::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, control);
        event->accept();
        return true;
    }
    default:
        return false;
    }
}

int WholeTitleWidth(const QWidget& window) {
    // Room for the icon and the frame's three buttons beside the text.
    constexpr int kFrameButtonsWidth = 120;
    const QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    // A title 200 pixels wide gives 320.
    return QFontMetrics(titleFont).horizontalAdvance(window.windowTitle()) + kFrameButtonsWidth;
}

void KeepTitleWhole(QWidget* window) {
    // An existing larger minimum is kept: for a needed width of 320, a minimum of 300 rises to 320
    // and one of 400 stays. The title is measured now, so it must be set first, and a longer one
    // needs another call.
    if (window)
        window->setMinimumWidth(std::max(window->minimumWidth(), WholeTitleWidth(*window)));
}

} // namespace torvik
