#pragma once
// The log list of a download, the scheduler and the site explorer: the columns time, date and
// information, coloured rows with a picture per line kind, full-row selection, and the log
// menu with "Clear" and "Auto scroll". It keeps the newest kMaxRows lines.
// UI thread only.

#include "common/FileTime.h"
#include "ui/ColouredList.h"

#include <cstdint>
#include <string>

class QMenu;

namespace torvik {

class LanguageTable;

// One log line as the lists show it (the log record of a download, task or listing).
struct LogRow {
    std::string Text;
    uint32_t Background = 0xFFFFFF; // 0x00BBGGRR
    uint32_t TextColour = 0;        // 0: the default colour
    FileTime Time = 0;              // local time
    uint32_t Image = 0;             // 0 .. 5
};

class LogList : public ColouredList {
    Q_OBJECT
  public:
    static constexpr size_t kMaxRows = 1000;
    static constexpr int kTimeWidth = 80;
    static constexpr int kDateWidth = 100;
    static constexpr int kInformationWidth = 400;

    explicit LogList(const LanguageTable& language, QWidget* parent = nullptr);

    // Column 0 the time (with seconds), column 1 the date, column 2 the text; the row's colours
    // and picture; scrolls to it while auto-scroll is on.
    void AddLogRow(const LogRow& row);
    void Clear();

    [[nodiscard]] bool AutoScroll() const { return autoScroll_; }
    void SetAutoScroll(bool on) { autoScroll_ = on; }

    // Column titles and menu texts from the language table.
    void Relabel();

    // The log menu with its states set; the caller shows it.
    [[nodiscard]] QMenu* CreateLogMenu(QWidget* parent);

    // The locale names used for the time and date columns ("" is the user's).
    void SetTimeLocale(std::string locale) { locale_ = std::move(locale); }

  signals:
    // "Clear" was chosen. When nobody listens the list clears itself; an owner that keeps the
    // records clears them and then calls Clear().
    void ClearRequested();

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void OnClearChosen();

    const LanguageTable& language_; // outlives every window
    bool autoScroll_ = true;
    std::string locale_;
};

} // namespace torvik
