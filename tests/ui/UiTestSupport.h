#pragma once
// What the window tests share: a desktop of their own (home, configuration, data and runtime
// folders in a temporary folder, and a language folder with the shipped files and any the test
// adds), the whole start-up with the real main window and its views, and a driver that answers
// modal dialogs through queued calls while they run. A program can be started again on the
// desktop of an earlier one, as the user starts it again after quitting.

#include "app/Application.h"
#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"
#include "ui/CMainFrame.h"
#include "ui/DesktopStartupUi.h"
#include "ui/DownloadsView.h"
#include "ui/Localize.h"
#include "ui/ModalDialogs.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QToolBar>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torvik::test {

inline std::string SourceLanguageFolder() {
    return std::string(TORVIK_SOURCE_DIR) + "/language";
}

// A language file with the name line name and count strings "<prefix> N".
inline std::string MakeLanguageText(const std::string& name, int count, const std::string& prefix) {
    std::string text = name + "\n";
    for (int i = 0; i < count; ++i) {
        // Strings the program formats keep their conversions.
        const std::optional<std::string_view> kinds = DeclaredKinds(i);
        std::string line = prefix + " " + std::to_string(i);
        if (kinds)
            for (const char kind : *kinds)
                line += kind == 's' ? " %s" : kind == 'f' ? " %g" : " %d";
        text += line + "\n";
    }
    return text;
}

// A temporary folder with the folders of a user's desktop; removed at the end.
class TestDesktopFolders {
  public:
    TestDesktopFolders() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "torvik-ui-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            root_ = pattern;
        for (const char* sub : {"home", "config", "data", "runtime", "language"})
            std::filesystem::create_directories(root_ + "/" + sub);
        std::filesystem::permissions(root_ + "/runtime", std::filesystem::perms::owner_all);
        for (const char* file : {"English.lng", "German.lng"})
            std::filesystem::copy_file(SourceLanguageFolder() + "/" + file,
                                       LanguageFolder() + "/" + file);
    }
    ~TestDesktopFolders() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TestDesktopFolders(const TestDesktopFolders&) = delete;
    TestDesktopFolders& operator=(const TestDesktopFolders&) = delete;

    const std::string& Root() const { return root_; }
    std::string ConfigFolder() const { return root_ + "/config"; }
    std::string LanguageFolder() const { return root_ + "/language"; }
    std::string AutostartEntry() const { return ConfigFolder() + "/autostart/torvik.desktop"; }

    void AddLanguageFile(const std::string& fileName, const std::string& text) const {
        std::ofstream(LanguageFolder() + "/" + fileName) << text;
    }

    EnvironmentLookup Environment() const {
        std::map<std::string, std::string> values = {
            {"HOME", root_ + "/home"},
            {"XDG_CONFIG_HOME", root_ + "/config"},
            {"XDG_DATA_HOME", root_ + "/data"},
            {"XDG_RUNTIME_DIR", root_ + "/runtime"},
            {"XDG_CACHE_HOME", root_ + "/home/.cache"},
        };
        return [values](const std::string& name) -> std::optional<std::string> {
            if (const auto found = values.find(name); found != values.end())
                return found->second;
            if (const char* value = std::getenv(name.c_str()))
                return std::string(value);
            return std::nullopt;
        };
    }

  private:
    std::string root_;
};

// Answers modal dialogs: each dialog that runs is handed to the handler (inside its own event
// loop, through a queued call). Message boxes are recorded and closed unless the handler takes
// them.
class DialogDriver {
  public:
    struct Message {
        QString Title;
        QString Text;
        QMessageBox::Icon Icon = QMessageBox::NoIcon;
    };
    // Returns true when it dealt with the dialog.
    using Handler = std::function<bool(QDialog& dialog)>;

    DialogDriver() {
        SetModalDialogObserver([this](QDialog& dialog) {
            QDialog* target = &dialog;
            QMetaObject::invokeMethod(
                target, [this, target] { Handle(*target); }, Qt::QueuedConnection);
        });
    }
    ~DialogDriver() { SetModalDialogObserver({}); }
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    void OnDialog(Handler handler) { handlers_.push_back(std::move(handler)); }
    const std::vector<Message>& Messages() const { return messages_; }
    int DialogCount() const { return dialogs_; }

  private:
    void Handle(QDialog& dialog) {
        ++dialogs_;
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            messages_.push_back({box->windowTitle(), box->text(), box->icon()});
            if (!handlers_.empty() && handlers_.front()(dialog)) {
                handlers_.erase(handlers_.begin());
                return;
            }
            box->done(0);
            return;
        }
        if (handlers_.empty()) {
            dialog.reject();
            return;
        }
        Handler handler = handlers_.front();
        handlers_.erase(handlers_.begin());
        if (!handler(dialog))
            dialog.reject();
    }

    std::vector<Handler> handlers_;
    std::vector<Message> messages_;
    int dialogs_ = 0;
};

// The program started on a test desktop, with its main window.
class TestProgram {
  public:
    // prepare runs on the settings before the main window is made.
    explicit TestProgram(MainFrameOptions frameOptions = {},
                         std::function<void(SettingsStore&)> prepare = {},
                         std::function<void(const TestDesktopFolders&)> prepareFolders = {})
        : TestProgram(std::make_shared<TestDesktopFolders>(), std::move(frameOptions),
                      std::move(prepare), std::move(prepareFolders)) {}
    // A start on the desktop of an earlier program (which must have ended: the instance lock).
    explicit TestProgram(std::shared_ptr<TestDesktopFolders> folders,
                         MainFrameOptions frameOptions = {},
                         std::function<void(SettingsStore&)> prepare = {},
                         std::function<void(const TestDesktopFolders&)> prepareFolders = {})
        : folders_(std::move(folders)) {
        if (prepareFolders)
            prepareFolders(*folders_);
        ApplicationOptions options;
        options.Environment = folders_->Environment();
        const std::string languages = folders_->LanguageFolder();
        options.LanguageSearch = [languages](const std::string&) {
            return std::vector<std::string>{languages};
        };
        frameOptions.Environment = folders_->Environment();
        ui_ = std::make_unique<DesktopStartupUi>(std::move(frameOptions));
        application_ = std::make_unique<Application>(std::move(options), *ui_);
        ui_->SetApplication(application_.get());
        if (prepare)
            prepare(application_->Settings());
        result_ = application_->Startup();
    }
    ~TestProgram() {
        if (CMainFrame* frame = ui_->Frame())
            if (!frame->IsProgramClosed())
                (void)frame->CloseProgram(true);
        ui_->DestroyMainWindow();
        application_->Shutdown();
        application_.reset();
        ui_.reset();
    }
    TestProgram(const TestProgram&) = delete;
    TestProgram& operator=(const TestProgram&) = delete;

    const StartupResult& Result() const { return result_; }
    CMainFrame& Frame() const { return *ui_->Frame(); }
    bool HasFrame() const { return ui_->Frame() != nullptr; }
    Application& App() const { return *application_; }
    SettingsStore& Settings() const { return application_->Settings(); }
    const TestDesktopFolders& Folders() const { return *folders_; }
    // For a later start on the same desktop.
    const std::shared_ptr<TestDesktopFolders>& SharedFolders() const { return folders_; }
    // The main window's Downloads view.
    DownloadsView& Downloads() const {
        return dynamic_cast<DownloadsView&>(Frame().View(kDownloadsView));
    }

    // Shows the window and makes it the active one, so that shortcuts reach it.
    bool Activate() const;

  private:
    std::shared_ptr<TestDesktopFolders> folders_; // goes last: the program's files live there
    std::unique_ptr<DesktopStartupUi> ui_;
    std::unique_ptr<Application> application_;
    StartupResult result_;
};

// The main toolbar's button for command (the active view's buttons included), or null.
inline QAction* ToolBarAction(const CMainFrame& frame, int command) {
    for (QAction* action : frame.MainToolBar()->actions())
        if (!action->isSeparator() && action->data().toInt() == command)
            return action;
    return nullptr;
}

// The first widget below root with that control id, as type T.
template <typename T> T* Control(QWidget* root, int controlId) {
    return qobject_cast<T*>(FindControl(root, controlId));
}

} // namespace torvik::test
