#pragma once
// A report-style list whose rows each carry a background colour, a text colour and a small
// picture: the lists of downloads, tasks, sites and listings and every log. Its column order
// and widths can be stored under the list's name and restored.
//
// The rows live in ColouredListModel (appending and dropping the oldest row are cheap, so a log
// of a thousand lines keeps up with a busy download); ColouredList is the view on it.
// UI thread only.

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QTreeView>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

namespace torvik {

class SettingsStore;

// A colour stored as 0x00BBGGRR (red in the low byte).
[[nodiscard]] QColor ColourFromStored(uint32_t bgr);
// A text colour: 0 is the list's default colour (an invalid QColor).
[[nodiscard]] QColor TextColourFromStored(uint32_t bgr);

struct ColouredRow {
    std::vector<QString> Cells;
    QColor Background; // invalid: the list's own
    QColor Text;       // invalid: the list's own
    int Image = -1;    // index into the list's pictures; -1: none
};

struct ListColumn {
    QString Title;
    int Width = 100;
};

class ColouredListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit ColouredListModel(QObject* parent = nullptr);

    void SetColumns(std::vector<ListColumn> columns);
    void SetColumnTitle(int column, const QString& title);
    [[nodiscard]] const std::vector<ListColumn>& Columns() const { return columns_; }
    void SetImages(std::vector<QIcon> images);

    // The most rows kept; appending beyond it drops the oldest. 0: no limit.
    void SetMaxRows(size_t maxRows);
    [[nodiscard]] size_t MaxRows() const { return maxRows_; }

    void AppendRow(ColouredRow row);
    void InsertRow(int index, ColouredRow row);
    void RemoveRow(int index);
    void SetRow(int index, ColouredRow row);
    void SetCell(int index, int column, const QString& text);
    void Clear();
    [[nodiscard]] int RowCount() const { return static_cast<int>(rows_.size()); }
    [[nodiscard]] const ColouredRow& Row(int index) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    std::vector<ListColumn> columns_;
    std::vector<QIcon> images_;
    std::deque<ColouredRow> rows_;
    size_t maxRows_ = 0;
};

class ColouredList : public QTreeView {
    Q_OBJECT
  public:
    explicit ColouredList(QWidget* parent = nullptr);

    [[nodiscard]] ColouredListModel& Model() { return *model_; }
    // Widens every column whose title would be cut, and says how wide a title needs.
    void FitColumnTitles();
    [[nodiscard]] int TitleWidth(int column) const;
    [[nodiscard]] const ColouredListModel& Model() const { return *model_; }

    // The built-in columns; their widths apply until a stored layout replaces them.
    void SetColumns(std::vector<ListColumn> columns);

    void SaveLayout(SettingsStore& settings, std::string_view name) const;
    // True when a stored layout was applied (only when order and widths are both stored).
    bool LoadLayout(const SettingsStore& settings, std::string_view name);

  private:
    ColouredListModel* model_;
};

} // namespace torvik
