#pragma once
// The task sheet: the what page (the action and its arguments), the when page (once, weekly,
// periodic or on an event) and the advanced page (confirmation). Scheduling downloads shows only
// the when and advanced pages. The rules are TaskSheetModel's; the sheet edits a copy of the
// task and hands it back when confirmed — the Scheduler view commits it.
// UI thread only.

#include "scheduler/TaskSheetModel.h"

#include <QDialog>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTimeEdit;

namespace torvik {

class LanguageTable;

class CScheduleSheet : public QDialog {
    Q_OBJECT
  public:
    enum class Kind { NewTask, Properties, ScheduleDownloads };
    static constexpr int kNewTitle = 48;
    static constexpr int kPropertiesTitle = 49;
    static constexpr int kScheduleTitle = 47;

    struct DownloadRow {
        uint32_t Id;
        std::string Url;
    };

    // downloads: the downloads that are not complete, in list order; entries: the phonebook.
    CScheduleSheet(const LanguageTable& language, Kind kind, ScheduleTask task,
                   std::vector<DownloadRow> downloads, std::vector<std::string> entries,
                   QWidget* parent = nullptr);

    [[nodiscard]] const ScheduleTask& Task() const { return task_; }
    [[nodiscard]] bool WhenChanged() const { return whenChanged_; }

    // For tests and the What's This tables.
    [[nodiscard]] QTabWidget* Tabs() const { return tabs_; }
    [[nodiscard]] QComboBox* ActionList() const { return action_; }
    [[nodiscard]] QListWidget* TaskDownloads() const { return upper_; }
    [[nodiscard]] QListWidget* OtherDownloads() const { return lower_; }
    [[nodiscard]] QTimeEdit* TimePicker() const { return time_; }
    [[nodiscard]] QDateEdit* DatePicker() const { return date_; }

    void accept() override;

  private:
    QWidget* BuildWhatPage();
    QWidget* BuildWhenPage();
    QWidget* BuildAdvancedPage();
    void ShowAction(int index);
    void MoveRows(QListWidget* from, QListWidget* to);
    [[nodiscard]] WhatFields ReadWhat() const;
    [[nodiscard]] WhenFields ReadWhen() const;
    bool Refuse(const SheetRefusal& refusal, QWidget* field, int page);

    const LanguageTable& language_;
    const Kind kind_;
    ScheduleTask task_;
    std::vector<DownloadRow> downloads_;
    std::vector<std::string> entries_;
    bool whenChanged_ = false;
    bool noEntriesShown_ = false;

    QTabWidget* tabs_ = nullptr;
    // What.
    QComboBox* action_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QLineEdit* program_ = nullptr;
    QLineEdit* arguments_ = nullptr;
    QListWidget* upper_ = nullptr;
    QListWidget* lower_ = nullptr;
    QComboBox* dialEntry_ = nullptr;
    QCheckBox* attemptsBox_ = nullptr;
    QSpinBox* attempts_ = nullptr;
    QCheckBox* pauseBox_ = nullptr;
    QSpinBox* pause_ = nullptr;
    QCheckBox* speedBox_ = nullptr;
    QComboBox* speed_ = nullptr;
    QCheckBox* tryAgain_ = nullptr;
    QCheckBox* noMoreThanBox_ = nullptr;
    QSpinBox* noMoreThan_ = nullptr;
    QCheckBox* allConnections_ = nullptr;
    QComboBox* hangUpEntry_ = nullptr;
    QComboBox* mode_ = nullptr;
    QComboBox* shutdownKind_ = nullptr;
    QCheckBox* force_ = nullptr;
    // When.
    std::array<QRadioButton*, 4> whenKind_{};
    QTimeEdit* time_ = nullptr;
    QDateEdit* date_ = nullptr;
    std::array<QCheckBox*, 7> days_{};
    QSpinBox* number_ = nullptr;
    QComboBox* unit_ = nullptr;
    QComboBox* event_ = nullptr;
    QSpinBox* minutes_ = nullptr;
    QSpinBox* lowSpeed_ = nullptr;
    // Advanced.
    QCheckBox* confirm_ = nullptr;
    QCheckBox* wait_ = nullptr;
    QSpinBox* seconds_ = nullptr;
};

} // namespace torvik
