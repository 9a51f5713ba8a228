#pragma once
// The desktop's side of start-up: message boxes for the start-up messages (and for the errors
// posted later from any thread, such as settings that could not be saved), the main window in
// the show mode start-up decided, and the requests of later starts (raise the window, offer
// URLs), which arrive on the instance listener's thread and are carried over to the UI thread
// with a queued call before they touch the window.
//
// It also ties the session to the program: the session manager's "save your data" and the end
// of the event loop run "Save all".
//
// Owner: main() (or a test), created on the UI thread before the Application and destroyed
// after it. Thread contract: UI thread, except OnInstanceMessage and PostError (any thread).

#include "app/Application.h"
#include "ui/CMainFrame.h"

#include <QObject>
#include <memory>
#include <vector>

namespace torvik {

class DesktopStartupUi : public QObject, public StartupUi {
    Q_OBJECT
  public:
    explicit DesktopStartupUi(MainFrameOptions options = {});
    ~DesktopStartupUi() override;

    // The application whose main window this makes; set before Startup.
    void SetApplication(Application* application) { application_ = application; }

    void ShowFatal(const std::string& text, const std::string& title) override;
    void ShowError(const std::string& text, const std::string& title) override;
    void PostError(const std::string& text, const std::string& title) override;
    bool CreateMainWindow(ShowMode mode) override;
    void OnInstanceMessage(const InstanceMessage& message) override;

    // Null before CreateMainWindow and after DestroyMainWindow.
    [[nodiscard]] CMainFrame* Frame() const { return frame_.get(); }
    // After the event loop: the window goes before the application shuts down.
    void DestroyMainWindow();

  signals:
    // The close sequence has run; main() ends the event loop.
    void ProgramEnded();

  private:
    void Deliver(const InstanceMessage& message);

    MainFrameOptions options_;
    Application* application_ = nullptr; // not owned; outlives the window
    std::unique_ptr<CMainFrame> frame_;
    std::vector<InstanceMessage> early_; // arrived before the window existed
};

} // namespace torvik
