/*
 * Shows log records as coloured rows with time, date and text cells. The constructor sets up
 * columns, pictures and the row limit in the model inherited through ColouredList, and AddLogRow
 * converts each record into a row for it. The context menu is built anew for each request from the
 * current state, and its actions come back to this object to clear the rows or switch scrolling.
 */
#include "ui/LogList.h"

#include "app/TextFormats.h"
#include "ui/CommandIds.h"
#include "ui/Icons.h"
#include "ui/UiText.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMetaMethod>

namespace torvik {
namespace {

constexpr int kTimeTitle = 151;
constexpr int kDateTitle = 152;
constexpr int kInformationTitle = 153;
constexpr int kClearText = 154;
constexpr int kAutoScrollText = 155;
// Matches the indexes LogImageIcon knows, 0 to 5. LogRow::Image selects from the list filled with
// this count, so the two must change together.
constexpr unsigned kLogImageCount = 6;

} // namespace

LogList::LogList(const LanguageTable& language, QWidget* parent)
    : ColouredList(parent), language_(language) {
    SetColumns({{PlainText(language_, kTimeTitle), kTimeWidth},
                {PlainText(language_, kDateTitle), kDateWidth},
                {PlainText(language_, kInformationTitle), kInformationWidth}});
    std::vector<QIcon> images;
    for (unsigned i = 0; i < kLogImageCount; ++i)
        images.push_back(LogImageIcon(i));
    Model().SetImages(std::move(images));
    Model().SetMaxRows(kMaxRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

void LogList::AddLogRow(const LogRow& row) {
    ColouredRow coloured;
    coloured.Cells = {ToQString(FormatTime(row.Time, true, locale_)),
                      ToQString(FormatDate(row.Time, locale_)), ToQString(row.Text)};
    coloured.Background = ColourFromStored(row.Background);
    coloured.Text = TextColourFromStored(row.TextColour);
    coloured.Image = static_cast<int>(row.Image);
    Model().AppendRow(std::move(coloured));
    // Runs after the append, so the list scrolls as far as the new row.
    if (autoScroll_)
        scrollToBottom();
}

void LogList::Clear() {
    Model().Clear();
}

// Changes the headings alone; rows keep their formatted time and date. The menu needs no update
// because CreateLogMenu reads its texts each time.
void LogList::Relabel() {
    Model().SetColumnTitle(0, PlainText(language_, kTimeTitle));
    Model().SetColumnTitle(1, PlainText(language_, kDateTitle));
    Model().SetColumnTitle(2, PlainText(language_, kInformationTitle));
}

QMenu* LogList::CreateLogMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    QAction* clear = menu->addAction(UiText(language_, kClearText));
    clear->setData(kCmdLogClear);
    clear->setEnabled(Model().RowCount() > 0);
    connect(clear, &QAction::triggered, this, [this] { OnClearChosen(); });
    QAction* autoScroll = menu->addAction(UiText(language_, kAutoScrollText));
    autoScroll->setData(kCmdLogAutoScroll);
    autoScroll->setCheckable(true);
    // Set before toggled is connected, so preparing the check mark does not call the handler.
    autoScroll->setChecked(autoScroll_);
    connect(autoScroll, &QAction::toggled, this, [this](bool on) { autoScroll_ = on; });
    return menu;
}

void LogList::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = CreateLogMenu(this);
    menu->exec(event->globalPos());
    // The menu is a child of the list and would otherwise stay until the list is destroyed, one
    // more for each right-click.
    delete menu;
}

void LogList::OnClearChosen() {
    // With a listener connected the rows stay until that owner calls Clear, which keeps its
    // records and the list in step.
    if (isSignalConnected(QMetaMethod::fromSignal(&LogList::ClearRequested)))
        emit ClearRequested();
    else
        Clear();
}

} // namespace torvik
