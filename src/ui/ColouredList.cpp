/*
 * Keeps the rows of a coloured table in a deque and shows them in a flat tree view. Row changes
 * are announced through Qt's begin/end calls or dataChanged, so attached views keep their
 * selection and scroll position in step. A row limit, when set, is held by dropping rows from the
 * front. The view asks for texts, colours and pictures through data(), and widens its columns
 * whenever the model reports a changed title.
 */
#include "ui/ColouredList.h"

#include "ui/ViewState.h"

#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionHeader>
#include <algorithm>

namespace torvik {

// Unpacks from the low byte upwards and ignores the top byte: 0x000080FF gives red 255, green 128,
// blue 0.
QColor ColourFromStored(uint32_t bgr) {
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

// Black stored as 0 thus means "no colour of its own"; data() then returns an empty value and the
// view uses its palette.
QColor TextColourFromStored(uint32_t bgr) {
    return bgr == 0 ? QColor() : ColourFromStored(bgr);
}

ColouredListModel::ColouredListModel(QObject* parent) : QAbstractTableModel(parent) {}

void ColouredListModel::SetColumns(std::vector<ListColumn> columns) {
    beginResetModel();
    columns_ = std::move(columns);
    endResetModel();
}

void ColouredListModel::SetColumnTitle(int column, const QString& title) {
    if (column < 0 || column >= static_cast<int>(columns_.size()))
        return;
    columns_[static_cast<size_t>(column)].Title = title;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void ColouredListModel::SetImages(std::vector<QIcon> images) {
    images_ = std::move(images);
    // With no rows the last index would be row -1. Only column 0 is announced because pictures are
    // drawn there alone.
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(RowCount() - 1, 0), {Qt::DecorationRole});
}

void ColouredListModel::SetMaxRows(size_t maxRows) {
    maxRows_ = maxRows;
    if (maxRows_ > 0 && rows_.size() > maxRows_) {
        // With 1200 rows and a limit of 1000, drop is 200 and rows 0 to 199 go; beginRemoveRows
        // takes the last row inclusively.
        const int drop = static_cast<int>(rows_.size() - maxRows_);
        beginRemoveRows(QModelIndex(), 0, drop - 1);
        rows_.erase(rows_.begin(), rows_.begin() + drop);
        endRemoveRows();
    }
}

void ColouredListModel::AppendRow(ColouredRow row) {
    // Dropping first keeps the count within the limit at every notice. One row is enough, because
    // SetMaxRows and InsertRow leave no surplus behind.
    if (maxRows_ > 0 && rows_.size() >= maxRows_) {
        beginRemoveRows(QModelIndex(), 0, 0);
        rows_.pop_front();
        endRemoveRows();
    }
    // Taken after the drop: a full list of 1000 rows inserts at 999.
    const int at = RowCount();
    beginInsertRows(QModelIndex(), at, at);
    rows_.push_back(std::move(row));
    endInsertRows();
}

void ColouredListModel::InsertRow(int index, ColouredRow row) {
    // A negative index inserts at the front, one past the end appends.
    index = std::clamp(index, 0, RowCount());
    beginInsertRows(QModelIndex(), index, index);
    rows_.insert(rows_.begin() + index, std::move(row));
    endInsertRows();
    // The drop comes after the insertion so that index counts the rows as the caller saw them; in
    // a full list a row inserted at 5 ends up at 4.
    if (maxRows_ > 0 && rows_.size() > maxRows_) {
        beginRemoveRows(QModelIndex(), 0, 0);
        rows_.pop_front();
        endRemoveRows();
    }
}

void ColouredListModel::RemoveRow(int index) {
    if (index < 0 || index >= RowCount())
        return;
    beginRemoveRows(QModelIndex(), index, index);
    rows_.erase(rows_.begin() + index);
    endRemoveRows();
}

void ColouredListModel::SetRow(int index, ColouredRow row) {
    if (index < 0 || index >= RowCount())
        return;
    rows_[static_cast<size_t>(index)] = std::move(row);
    emit dataChanged(this->index(index, 0), this->index(index, columnCount() - 1));
}

void ColouredListModel::SetCell(int index, int column, const QString& text) {
    if (index < 0 || index >= RowCount() || column < 0)
        return;
    // A row may hold fewer cells than there are columns, so it grows on demand. Unchanged text
    // returns early and spares a repaint.
    std::vector<QString>& cells = rows_[static_cast<size_t>(index)].Cells;
    if (static_cast<size_t>(column) >= cells.size())
        cells.resize(static_cast<size_t>(column) + 1);
    if (cells[static_cast<size_t>(column)] == text)
        return;
    cells[static_cast<size_t>(column)] = text;
    const QModelIndex changed = this->index(index, column);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

void ColouredListModel::Clear() {
    if (rows_.empty())
        return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

// An index out of range throws std::out_of_range, a negative one too, since it becomes a huge
// size_t. The reference lasts only while the row stays in place.
const ColouredRow& ColouredListModel::Row(int index) const {
    return rows_.at(static_cast<size_t>(index));
}

// Cells have no children; answering 0 for a valid parent keeps the tree view flat.
int ColouredListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : RowCount();
}

int ColouredListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant ColouredListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= RowCount())
        return {};
    const ColouredRow& row = rows_[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        if (static_cast<size_t>(index.column()) < row.Cells.size())
            return row.Cells[static_cast<size_t>(index.column())];
        return {};
    case Qt::BackgroundRole:
        return row.Background.isValid() ? QVariant(row.Background) : QVariant();
    case Qt::ForegroundRole:
        return row.Text.isValid() ? QVariant(row.Text) : QVariant();
    case Qt::DecorationRole:
        // The picture number is checked here because rows and pictures are set independently of
        // each other.
        if (index.column() == 0 && row.Image >= 0 &&
            static_cast<size_t>(row.Image) < images_.size())
            return images_[static_cast<size_t>(row.Image)];
        return {};
    default:
        return {};
    }
}

QVariant ColouredListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::ToolTipRole) ||
        section < 0 || section >= static_cast<int>(columns_.size()))
        return {};
    return columns_[static_cast<size_t>(section)].Title;
}

ColouredList::ColouredList(QWidget* parent)
    : QTreeView(parent), model_(new ColouredListModel(this)) {
    setModel(model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true); // keeps long logs fast
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setIconSize(QSize(16, 15));
    header()->setSectionsMovable(true);
    // The last column takes the width that is left.
    header()->setStretchLastSection(true);
    header()->setTextElideMode(Qt::ElideRight);
    // Titles of another language may need more room than the built-in widths.
    connect(model_, &QAbstractItemModel::headerDataChanged, this, [this] { FitColumnTitles(); });
}

void ColouredList::SetColumns(std::vector<ListColumn> columns) {
    // The titles move into the model, but the widths are needed after its reset, when the header
    // has its new sections.
    const std::vector<ListColumn> kept = columns;
    model_->SetColumns(std::move(columns));
    for (size_t i = 0; i < kept.size(); ++i)
        header()->resizeSection(static_cast<int>(i), kept[i].Width);
    // A model reset does not emit headerDataChanged, so the fitting has to be called here.
    FitColumnTitles();
}

int ColouredList::TitleWidth(int column) const {
    const QString title = model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    QStyleOptionHeader option;
    option.initFrom(header());
    option.text = title;
    option.section = column;
    // The header's own style measures the title, so its margins are included in the width.
    return header()
        ->style()
        ->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header())
        .width();
}

void ColouredList::FitColumnTitles() {
    QHeaderView& view = *header();
    for (int c = 0; c < model_->columnCount(); ++c) {
        // A hidden section reports size 0 and would look too narrow, and resizing it would replace
        // the width it returns to when shown.
        if (view.isSectionHidden(c))
            continue;
        const int needed = TitleWidth(c);
        if (view.sectionSize(c) < needed)
            view.resizeSection(c, needed);
    }
}

void ColouredList::SaveLayout(SettingsStore& settings, std::string_view name) const {
    SaveListLayout(*header(), settings, name);
}

// Call it after SetColumns, which would overwrite the restored widths.
bool ColouredList::LoadLayout(const SettingsStore& settings, std::string_view name) {
    return LoadListLayout(*header(), settings, name);
}

} // namespace torvik
