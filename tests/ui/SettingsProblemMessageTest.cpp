// Settings that cannot be saved, as the desktop tells the user.

#include "app/SettingsStore.h"
#include "ui/UiTestSupport.h"

#include <QCoreApplication>
#include <filesystem>
#include <thread>

namespace torvik::test {
namespace {

TEST(SettingsProblemMessage, AWriteFailureOnAnyThreadShowsOneBoxUntilAWriteSucceeds) {
    TestProgram program;
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    DialogDriver dialogs;
    SettingsStore& settings = program.Settings();
    settings.SetMaxSections(3);
    const std::string file = settings.FilePath();
    // The settings file replaced by a folder: every write fails alike.
    const auto breakFile = [&file] {
        std::filesystem::remove(file);
        std::filesystem::create_directory(file);
    };
    breakFile();
    std::thread writer([&settings] {
        settings.SetTimeout(1000);
        settings.SetTimeout(2000);
    });
    writer.join();
    EXPECT_TRUE(dialogs.Messages().empty()) << "not on the writer's thread";
    // Every call the writer posted has run once the queue is drained.
    QCoreApplication::processEvents();
    settings.SetTimeout(3000);
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    const DialogDriver::Message& shown = dialogs.Messages()[0];
    EXPECT_EQ(shown.Title, QStringLiteral("Settings"));
    EXPECT_EQ(shown.Icon, QMessageBox::Critical);
    EXPECT_TRUE(shown.Text.startsWith(QStringLiteral("Torvik could not save your settings. ")))
        << shown.Text.toStdString();
    EXPECT_TRUE(shown.Text.contains(QString::fromStdString(file))) << shown.Text.toStdString();

    std::filesystem::remove(file);
    settings.SetMaxSections(4); // a good write
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.Messages().size(), 1u);
    breakFile();
    settings.SetMaxSections(5);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.Messages().size(), 2u);
    std::filesystem::remove(file);
}

} // namespace
} // namespace torvik::test
