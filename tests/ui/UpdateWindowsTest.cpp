// The update dialog and the "Update" settings page in the main window: a copy of Torvik that
// belongs to the system's package manager learns of a new version but is offered no update,
// and the page keeps only update folders that are URLs, stored with their trailing "/".

#include "UiTestSupport.h"
#include "app/LanguageTable.h"
#include "support/TestHttpServer.h"
#include "support/UpdateSigning.h"
#include "ui/CommandIds.h"
#include "ui/ProgramSettingsSheet.h"
#include "ui/UpdateDialog.h"
#include "ui/UpdateSettingsPage.h"
#include "update/UpdateChecker.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace torvik::test {
namespace {

// Holds what the tests share: a TLS server for the update files, a signing key, a scratch folder
// and the checker. The checker exists only after Start() has run. Members are destroyed in reverse
// order, so the checker goes before the folder and the server it was set up with.
class UpdateWindowsTest : public ::testing::Test {
  protected:
    // The table is loaded once for the suite and shared through a static pointer, so a test must
    // not load another language into it.
    static void SetUpTestSuite() {
        TestCertificates::TrustTestCa();
        language_ = new LanguageTable;
        ASSERT_TRUE(language_->Discover(std::string(TORVIK_SOURCE_DIR) + "/language"));
        ASSERT_TRUE(language_->Load(language_->FindByName("English")));
    }
    static void TearDownTestSuite() {
        delete language_;
        language_ = nullptr;
    }

    // The program with an update checker for a program in programFolder.
    std::unique_ptr<TestProgram> Start(const std::string& programFolder) {
        MainFrameOptions options;
        // The checker does not exist yet when the options are filled. The hook therefore looks
        // checker_ up at each call instead of keeping a pointer now.
        options.Updates = [this] { return checker_.get(); };
        return std::make_unique<TestProgram>(
            std::move(options), [this, programFolder](SettingsStore& settings) {
                // URL, key and automatic flag are in the store before the checker is built on it
                // and Load() runs.
                settings.SetUpdateUrl(server_.TlsUrl("/up/"));
                settings.SetUpdatePublicKey(key_.PublicKeyBase64());
                // Begins at 0, so a true IsAuto() at the end of the page test must come from the
                // ticked box.
                settings.SetUpdateAuto(0);
                UpdateCheckerSetup setup;
                setup.Context.Settings = &settings;
                setup.Context.Language = language_;
                setup.WorkingFolder = work_.Path();
                setup.ProgramFolder = programFolder;
                setup.UpdaterPath = "/nonexistent/updater";
                checker_ = std::make_unique<UpdateChecker>(std::move(setup));
                checker_->Load();
            });
    }

    static LanguageTable* language_;
    UpdateSigningKey key_;
    TestHttpServer server_{TestHttpServer::Options{.Tls = true}};
    TempFolder work_{"torvik-update-ui"};
    std::unique_ptr<UpdateChecker> checker_;
};

LanguageTable* UpdateWindowsTest::language_ = nullptr;

TEST_F(UpdateWindowsTest, AProgramOfThePackageManagerHearsOfTheNewVersionButIsOfferedNoUpdate) {
    const std::string list =
        "[97]\nVersion=1.4\nFullSize=5 MB\nFullSHA256=" + std::string(64, 'a') +
        "\n[Common]\nDownloadPath=" + server_.TlsUrl("/files/") + "\n";
    // These routes lie under "/up/", the folder Start() stores as the update URL. The signature is
    // made over the very string that is served, so change the list before this point, not after.
    server_.SetRoute("/up/proupd.lst", TestRoute::Text(list));
    server_.SetRoute("/up/proupd.lst.sig", TestRoute::Text(key_.Sign(list)));
    // The program folder is what makes this copy the package manager's; the other test passes a
    // scratch folder and sees no install note.
    auto program = Start("/usr/bin");
    program->Frame().RunCommand(kCmdCheckUpdateNow);
    // Looked up right after the command, without waiting, so the command must create the dialog
    // before it returns and must not block on it.
    auto* dialog = program->Frame().findChild<UpdateDialog*>(QStringLiteral("UpdateDialog"));
    ASSERT_NE(dialog, nullptr);
    // The list and its signature come over the network; the macro keeps the event loop turning
    // until the version shows or 30 seconds pass.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->StatusLabel()->text().contains(QStringLiteral("1.4")), 30000);
    EXPECT_TRUE(dialog->StatusLabel()->text().contains(QStringLiteral("package manager")));
    EXPECT_TRUE(
        dialog->StatusLabel()->text().contains(QString::fromStdString(server_.TlsUrl("/files/"))));
    EXPECT_FALSE(dialog->UpdateButton()->isVisible());
    EXPECT_FALSE(dialog->UpdateButton()->isEnabled());
    EXPECT_FALSE(dialog->FullChoice()->isVisible());
    // The menu command stored the time of this check.
    EXPECT_TRUE(program->Frame().App().Settings().LastCheck().has_value());
    dialog->reject();
}

TEST_F(UpdateWindowsTest, TheUpdatePageStoresAFolderWithItsSlashAndRefusesWhatIsNoUrl) {
    auto program = Start(work_.Path());
    DialogDriver dialogs;
    bool refusedAndKept = false;
    // The handler has to be in place before the command below, which returns only when the sheet
    // has been dealt with. Returning false leaves a dialog to the driver, as for the message box
    // the refusal raises.
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* sheet = qobject_cast<ProgramSettingsSheet*>(&dialog);
        if (!sheet)
            return false;
        UpdateSettingsPage* page = nullptr;
        for (int i = 0; i < sheet->PageCount() && !page; ++i)
            page = qobject_cast<UpdateSettingsPage*>(sheet->PageAt(i));
        EXPECT_NE(page, nullptr);
        if (!page)
            return false;
        // isVisibleTo() asks whether the note would show if the page did. Plain isVisible() would
        // be false for anything on a tab that is not in front, and prove nothing.
        EXPECT_FALSE(page->InstallNote()->isVisibleTo(page));
        sheet->Tabs()->setCurrentWidget(page);
        page->UrlEdit()->setText(QStringLiteral("not a url"));
        // QLineEdit raises textEdited only for typing, not for setText(), so the page is marked as
        // changed by hand.
        page->SetModified();
        sheet->OkButton()->click();
        // A refusal leaves the sheet open with the bad text selected, ready to be typed over.
        refusedAndKept = sheet->isVisible() && page->UrlEdit()->selectedText() == "not a url";
        page->UrlEdit()->setText(QStringLiteral("https://updates.example/torvik"));
        page->AutoBox()->setChecked(true);
        sheet->OkButton()->click();
        return true;
    });
    program->Frame().RunCommand(kCmdProgramSettings);
    EXPECT_TRUE(refusedAndKept);
    ASSERT_FALSE(dialogs.Messages().empty());
    EXPECT_EQ(dialogs.Messages().front().Text, QString::fromStdString(language_->Text(255)));
    // Typed as ".../torvik", stored as ".../torvik/".
    EXPECT_EQ(checker_->Url(), "https://updates.example/torvik/");
    EXPECT_TRUE(checker_->IsAuto());
}

} // namespace
} // namespace torvik::test
