#pragma once
// The three questions a download or the download manager asks the user, each with a
// "Don't ask me again" box whose state comes back with the choice:
//   176  the local file already exists: Rewrite 1, Rename 2 (default), Resume 3, Stop 4;
//   177  the size on the server changed: Restart 1 (default), Adjust 2, Stop 3;
//   178  an unfinished download is deleted, delete its file too: Yes 2 (default), No 1, or
//        cancelled.
// Every control has "What's This?" help.
// UI thread only (DesktopDownloadQuestions brings a worker's question here).

#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;

namespace torvik {

class LanguageTable;

constexpr int kAskFileExistsDialog = 176;
constexpr int kAskSizeChangedDialog = 177;
constexpr int kAskDeleteFileDialog = 178;

struct AskAnswer {
    int Choice = 0; // the button's result; 0: the dialog was cancelled (only 178 allows it)
    bool DontAskAgain = false;
};

// File exists (176). Without allowResumeAndStop, "Resume" and "Stop" are disabled.
[[nodiscard]] AskAnswer AskFileExists(QWidget* owner, const LanguageTable& language,
                                      const std::string& fileName, bool allowResumeAndStop = true);
// Size changed (177).
[[nodiscard]] AskAnswer AskSizeChanged(QWidget* owner, const LanguageTable& language,
                                       const std::string& url);
// Delete the file of an unfinished download (178).
[[nodiscard]] AskAnswer AskDeleteFile(QWidget* owner, const LanguageTable& language,
                                      const std::string& url);

// The dialog behind the three questions.
class AskUserDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kMessageControl = 3000;
    static constexpr int kDontAskControl = 3001;
    static constexpr int kFirstButtonControl = 3002; // + button index

    struct Button {
        int TextString;
        int Result;
        int HelpString;
        bool Enabled = true;
    };

    AskUserDialog(QWidget* owner, const LanguageTable& language, int dialogId,
                  const QString& message, const std::vector<Button>& buttons, int defaultResult,
                  bool cancellable, int cancelHelpString = 0);

    [[nodiscard]] int DialogId() const { return dialogId_; }
    [[nodiscard]] AskAnswer Answer() const;
    // The button with that result (for tests and keyboard handling); null when none.
    [[nodiscard]] QPushButton* ButtonFor(int result) const;
    [[nodiscard]] QCheckBox* DontAskBox() const { return dontAsk_; }

    void reject() override;

  private:
    int dialogId_;
    bool cancellable_;
    int choice_ = 0;
    QCheckBox* dontAsk_ = nullptr;
    std::vector<std::pair<int, QPushButton*>> buttons_;
};

} // namespace torvik
