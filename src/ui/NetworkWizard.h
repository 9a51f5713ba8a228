#pragma once
// The network optimization wizard (command 32807, caption language string 404): the user picks
// the kind of Internet connection from the ten connection types, starting at the one last
// applied ("NOW"). Finish stores the choice in "NOW" and closes; the main window then applies
// the preset to the traffic usage modes. Cancel changes nothing.
// UI thread only.

#include <QDialog>

class QListWidget;
class QPushButton;

namespace torvik {

class LanguageTable;
class SettingsStore;

class NetworkWizard : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kListControl = 1070;
    static constexpr int kFinishControl = 1;
    static constexpr int kCancelControl = 2;
    static constexpr int kFirstTextControl = 1071; // three texts: 1071 .. 1073

    NetworkWizard(QWidget* owner, const LanguageTable& language, SettingsStore& settings);

    // The connection type chosen by Finish; -1 before.
    [[nodiscard]] int ChosenIndex() const { return chosen_; }
    [[nodiscard]] QListWidget* List() const { return list_; }
    [[nodiscard]] QPushButton* FinishButton() const { return finish_; }

  private:
    void OnFinish();

    SettingsStore& settings_; // outlives every window
    QListWidget* list_;
    QPushButton* finish_;
    int chosen_ = -1;
};

} // namespace torvik
