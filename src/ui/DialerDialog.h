#pragma once
// The dial-up dialog: the entry list, the progress lines, "Connect automatically", "Connect"
// and "Cancel". Opened by hand it lists the phonebook and dials the chosen entry until it
// connects or the user cancels; opened by a scheduled dial it dials the task's entry with the
// task's limits. The Dialer engine does the work; its notices arrive here queued. When a dial
// ends the dialog closes with 1 (connected) or 2, and the scheduler hears of the outcome.
// UI thread only.

#include "connectivity/DialUp.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;

namespace torvik {

class LanguageTable;
class SettingsStore;

class DialerDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kCaptionString = 208;
    static constexpr int kNoEntriesString = 216;

    // finished(result): told once when a dial ended with 1 or 2 (not after a cancel).
    DialerDialog(DialUpService& service, const LanguageTable& language, SettingsStore& settings,
                 std::optional<DialParams> params, std::function<void(int)> finished,
                 QWidget* parent = nullptr);
    ~DialerDialog() override;

    // Runs the dialog modally: 1 connected, 2 otherwise.
    int Run();

    [[nodiscard]] QListWidget* Progress() const { return progress_; }
    [[nodiscard]] QPushButton* ConnectButton() const { return connect_; }

  protected:
    void reject() override;

  private:
    void OnFinished(int result);
    void SetIdle(bool idle);

    DialUpService& service_;
    const LanguageTable& language_;
    SettingsStore& settings_;
    std::optional<DialParams> params_;
    std::function<void(int)> finished_;
    std::unique_ptr<Dialer> dialer_;
    QComboBox* entries_ = nullptr;
    QListWidget* progress_ = nullptr;
    QCheckBox* auto_ = nullptr;
    QPushButton* connect_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool ended_ = false;
};

} // namespace torvik
