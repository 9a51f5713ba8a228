#pragma once
// The question a scheduled task asks before it runs: a question icon, the text, "Yes" and "No".
// With a count-down the yes button shows the seconds left and the dialog answers yes itself
// when they run out; with kAllOnes it waits for the user. It stays on top of all windows and
// comes to the front when it opens, also while the program is in the background.
// UI thread only.

#include <QDialog>
#include <QTimer>
#include <cstdint>

class QPushButton;

namespace torvik {

class LanguageTable;

class ConfirmationDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kYesString = 574;
    static constexpr int kNoString = 575;
    static constexpr int kCaptionString = 141;

    // tickMs: the length of one second of the count-down (tests shorten it).
    ConfirmationDialog(const LanguageTable& language, const QString& text, uint32_t countdown,
                       QWidget* parent = nullptr, int tickMs = 1000);

    [[nodiscard]] uint32_t SecondsLeft() const { return left_; }
    [[nodiscard]] QPushButton* YesButton() const { return yes_; }
    [[nodiscard]] QPushButton* NoButton() const { return no_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void Tick();
    void ShowLeft();

    const LanguageTable& language_;
    uint32_t left_;
    bool counting_;
    QTimer timer_;
    QPushButton* yes_ = nullptr;
    QPushButton* no_ = nullptr;
};

} // namespace torvik
