// The downloader options, the network wizard and the program settings, driven through the
// main window's commands.

#include "app/SettingsStore.h"
#include "connectivity/NetworkPresets.h"
#include "manager/TrafficModes.h"
#include "ui/AllDownloadsPage.h"
#include "ui/CommandIds.h"
#include "ui/DownloaderOptionsSheet.h"
#include "ui/NetworkWizard.h"
#include "ui/ProgramSettingsSheet.h"
#include "ui/TrafficUsagePage.h"
#include "ui/UiTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace torvik::test {
namespace {

// The text as shown, with its numbers already filled in. The traffic limits and the autosave
// minutes are refused with the same words, so the tests of both pages share it.
constexpr const char* kRefusal289 = "Please enter a number greater than 0 and not less than 0.";

// Runs on the settings handed over by TestProgram and gives the sheet known limits to open with.
// The columns are connections in total, connections per server, and speed. The light mode's 20000
// is chosen to be shown scaled, while the heavy mode has no speed limit.
void StoreSampleModes(SettingsStore& settings) {
    TrafficModeTable table;
    table[kLightMode] = {1, 1, 20000};
    table[kMediumMode] = {4, 2, 4000};
    table[kHeavyMode] = {16, 4, kNoLimit};
    // The settings hold the table in its word form, so the tests below turn it back with FromWords
    // before they compare.
    settings.SetTrafficModes(TrafficModes::ToWords(table));
}

TEST(DownloaderOptions, OkWithZeroConnectionsIsRefusedWith289AndTheSheetStaysOpen) {
    TestProgram program({}, StoreSampleModes);
    DialogDriver dialogs;
    // These values are noted inside the handler and checked after the command, because the sheet
    // may no longer exist by then.
    bool openAfterRefusal = false;
    QString selectedAfterRefusal;
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* sheet = qobject_cast<DownloaderOptionsSheet*>(&dialog);
        if (!sheet)
            return false;
        EXPECT_EQ(sheet->windowTitle(), "Downloader options");
        EXPECT_EQ(sheet->Tabs()->tabText(0), "Traffic usage");
        EXPECT_EQ(sheet->Tabs()->tabText(1), "All downloads");
        auto* edit = Control<QLineEdit>(sheet, TrafficUsagePage::kConnectionsEditControl);
        auto* speed = Control<QLineEdit>(sheet, TrafficUsagePage::kSpeedEditControl);
        EXPECT_EQ(edit->text(), "1");
        // 20000 / 1024 = 19.53, shown with three digits as 19.5 in the next larger unit.
        EXPECT_EQ(speed->text(), "19.5");
        edit->setText("0");
        // The refusal shows its message box during this click, and the driver records it. The
        // handler then carries on with the same sheet, which must still be open.
        sheet->OkButton()->click();
        // A result of 0 alone would not do, since QDialog also uses 0 for a rejected dialog. Only
        // together with the visible window does it show that the sheet has not been closed.
        openAfterRefusal = sheet->isVisible() && sheet->result() == 0;
        // The refused text is selected, so typing replaces it. The selection has to be read before
        // setText changes the box.
        selectedAfterRefusal = edit->selectedText();
        edit->setText("3");
        // The unit box is left as it was filled for 19.5, so the typed number is multiplied by
        // 1024: 1.5 * 1024 = 1536.
        speed->setText("1.5");
        sheet->OkButton()->click();
        return true;
    });
    program.Frame().RunCommand(kCmdDownloaderOptions);

    // Exactly one message means that the second OK, with the corrected numbers, was accepted.
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0].Text, kRefusal289);
    EXPECT_EQ(dialogs.Messages()[0].Title, "Incorrect input");
    EXPECT_EQ(dialogs.Messages()[0].Icon, QMessageBox::Warning);
    EXPECT_TRUE(openAfterRefusal);
    EXPECT_EQ(selectedAfterRefusal, "0");
    const std::optional<TrafficModeWords> stored = program.Settings().TrafficModes();
    ASSERT_TRUE(stored.has_value());
    // The middle number was never touched and stays 1. The same mode is then expected in the frame
    // too, so OK must update both the store and the table in use.
    EXPECT_EQ(TrafficModes::FromWords(*stored)[kLightMode], (TrafficUsageMode{3, 1, 1536}));
    EXPECT_EQ(program.Frame().Modes().At(kLightMode), (TrafficUsageMode{3, 1, 1536}));
}

TEST(DownloaderOptions, SwitchingTheModeBoxWithZeroShowsTheRefusalAndGoesBack) {
    TestProgram program({}, StoreSampleModes);
    DialogDriver dialogs;
    int modeAfterRefusal = -1;
    QString heavySpeed;
    bool heavySpeedEnabled = true;
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* sheet = qobject_cast<DownloaderOptionsSheet*>(&dialog);
        if (!sheet)
            return false;
        auto* modeBox = Control<QComboBox>(sheet, TrafficUsagePage::kModeBoxControl);
        auto* perServer = Control<QLineEdit>(sheet, TrafficUsagePage::kPerServerEditControl);
        // Index 0 is not changed yet, so this zero belongs to the light mode and is judged when
        // the box is switched away from it.
        perServer->setText("0");
        modeBox->setCurrentIndex(kMediumMode);
        // setCurrentIndex runs the change handler before it returns. The refusal has therefore
        // already put the box back, and reading it here shows the light mode instead of the medium
        // one.
        modeAfterRefusal = modeBox->currentIndex();
        perServer->setText("2");
        // With the valid 2 the switch goes through. The heavy mode has no speed limit, so its edit
        // shows a word in place of a number and is disabled.
        modeBox->setCurrentIndex(kHeavyMode);
        heavySpeed = Control<QLineEdit>(sheet, TrafficUsagePage::kSpeedEditControl)->text();
        heavySpeedEnabled =
            Control<QLineEdit>(sheet, TrafficUsagePage::kSpeedEditControl)->isEnabled();
        // The 2 was accepted when the mode changed, but only within the sheet. Cancelling drops
        // it, and the light mode is expected to have its old limit of 1 per server.
        sheet->CancelButton()->click();
        return true;
    });
    program.Frame().RunCommand(kCmdDownloaderOptions);

    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0].Text, kRefusal289);
    EXPECT_EQ(modeAfterRefusal, kLightMode);
    EXPECT_EQ(heavySpeed, "Unlimited");
    EXPECT_FALSE(heavySpeedEnabled);
    // Cancel applies nothing, but the manager's settings are written whatever closed the sheet.
    EXPECT_EQ(program.Frame().Modes().At(kLightMode), (TrafficUsageMode{1, 1, 20000}));
    // KindOf tells whether the key is present, not what it holds. The three keys of the second
    // page must have been written although the sheet was cancelled.
    EXPECT_TRUE(program.Settings().KindOf(kNetworkSection, "DDR").has_value());
    EXPECT_TRUE(program.Settings().KindOf(kNetworkSection, "Autosave").has_value());
    EXPECT_TRUE(program.Settings().KindOf(kNetworkSection, "AutoDelCompleted").has_value());
}

TEST(DownloaderOptions, TheAllDownloadsPageStoresItsValuesAndRefusesZeroMinutes) {
    TestProgram program;
    DialogDriver dialogs;
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* sheet = qobject_cast<DownloaderOptionsSheet*>(&dialog);
        if (!sheet)
            return false;
        sheet->Tabs()->setCurrentIndex(1);
        auto* minutes = Control<QLineEdit>(sheet, AllDownloadsPage::kAutosaveEditControl);
        // No settings are prepared for this test, so this is the default period of ten minutes.
        EXPECT_EQ(minutes->text(), "10");
        auto* choice = Control<QComboBox>(sheet, AllDownloadsPage::kDeleteBoxControl);
        EXPECT_EQ(choice->itemText(2), "Delete the file");
        // The zero is refused while the second page is in front, and the sheet must remain open
        // for the correction.
        minutes->setText("0");
        sheet->OkButton()->click();
        EXPECT_TRUE(sheet->isVisible());
        minutes->setText("5");
        // The position in the list is the stored value: index 2, the entry that deletes the file,
        // is found as DDR 2 afterwards.
        choice->setCurrentIndex(2);
        Control<QCheckBox>(sheet, AllDownloadsPage::kAutoDeleteControl)->setChecked(true);
        sheet->OkButton()->click();
        return true;
    });
    program.Frame().RunCommand(kCmdDownloaderOptions);
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0].Text, kRefusal289);
    // Minutes are stored as milliseconds: 5 * 60000 = 300000. The refused zero has left no trace.
    EXPECT_EQ(program.Settings().Autosave(), 300000);
    EXPECT_EQ(program.Settings().DDR(), 2);
    EXPECT_EQ(program.Settings().AutoDelCompleted(), 1);
}

TEST(NetworkWizard, FiftySixKFillsTheThreeModesAndSetsMaxSectionsAndNow) {
    TestProgram program;
    DialogDriver dialogs;
    int startRow = -1;
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* wizard = qobject_cast<NetworkWizard*>(&dialog);
        if (!wizard)
            return false;
        // Read before another entry is chosen, as this shows where the wizard starts from the
        // stored NOW.
        startRow = wizard->List()->currentRow();
        const QList<QListWidgetItem*> found =
            wizard->List()->findItems("56K Modem/ISDN", Qt::MatchExactly);
        EXPECT_EQ(found.size(), 1);
        // value(0) gives a null pointer for an empty list, where at(0) would stop the program. If
        // the entry is missing, the size check above reports it.
        wizard->List()->setCurrentItem(found.value(0));
        wizard->FinishButton()->click();
        return true;
    });
    // Set before the command, since the wizard takes its starting row from here. The 7 differs
    // from the 3 expected after Finish, so both reading and writing of NOW are visible.
    program.Settings().SetNOW(7);
    program.Frame().RunCommand(kCmdOptimizationWizard);

    EXPECT_EQ(startRow, 7);
    const TrafficModes& modes = program.Frame().Modes();
    EXPECT_EQ(modes.At(kLightMode), (TrafficUsageMode{1, 1, 800}));
    EXPECT_EQ(modes.At(kMediumMode), (TrafficUsageMode{4, 2, 3000}));
    EXPECT_EQ(modes.At(kHeavyMode), (TrafficUsageMode{16, 4, kNoLimit}));
    // Finish stores more than the three modes: MaxSections and NOW change in the same step.
    EXPECT_EQ(program.Settings().MaxSections(), 4);
    EXPECT_EQ(program.Settings().NOW(), 3);
    const std::optional<TrafficModeWords> stored = program.Settings().TrafficModes();
    ASSERT_TRUE(stored.has_value());
    // The stored words must decode to the very table the frame uses, so the next start would load
    // the same limits.
    EXPECT_EQ(TrafficModes::FromWords(*stored), modes.Table());
}

TEST(NetworkWizard, CancelLeavesNowAndTheModesAsTheyWere) {
    // The sample modes make the light limit of 20000 differ from the 800 that the 56K preset would
    // bring, so an unwanted change is easier to notice.
    TestProgram program({}, StoreSampleModes);
    DialogDriver dialogs;
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* wizard = qobject_cast<NetworkWizard*>(&dialog);
        if (!wizard)
            return false;
        // A row is selected before the dialog is rejected. This shows that choosing alone applies
        // nothing.
        wizard->List()->setCurrentRow(0);
        wizard->reject();
        return true;
    });
    // The values are taken just before the command and not written as constants, so the test does
    // not depend on the defaults.
    const int now = program.Settings().NOW();
    const int sections = program.Settings().MaxSections();
    const TrafficModeTable before = program.Frame().Modes().Table();
    program.Frame().RunCommand(kCmdOptimizationWizard);
    // Unchanged values would also be found if the wizard had never opened. The count rules that
    // out.
    EXPECT_EQ(dialogs.DialogCount(), 1);
    EXPECT_EQ(program.Settings().NOW(), now);
    EXPECT_EQ(program.Settings().MaxSections(), sections);
    EXPECT_EQ(program.Frame().Modes().Table(), before);
}

TEST(ProgramSettings, TheAutostartBoxCreatesAndRemovesTheAutostartEntry) {
    TestProgram program;
    const std::string entry = program.Folders().AutostartEntry();
    // The entry must be absent at first, or the later check could not show that ticking the box
    // creates it.
    ASSERT_FALSE(std::filesystem::exists(entry));
    DialogDriver dialogs;
    // Opens the settings sheet, sets the autostart box to the given state and confirms. The state
    // is copied into the handler, so the handler does not depend on a parameter that ends with
    // this call.
    const auto tick = [&](bool on) {
        dialogs.OnDialog([&, on](QDialog& dialog) {
            auto* sheet = qobject_cast<ProgramSettingsSheet*>(&dialog);
            if (!sheet)
                return false;
            EXPECT_EQ(sheet->windowTitle(), "Program general settings");
            QCheckBox* box = sheet->GeneralPage()->AutostartBox();
            // The box must open in the opposite state. On the second call this shows that the
            // sheet reads back what the first one left behind.
            EXPECT_EQ(box->isChecked(), !on);
            box->setChecked(on);
            sheet->OkButton()->click();
            return true;
        });
        program.Frame().RunCommand(kCmdProgramSettings);
    };

    tick(true);
    ASSERT_TRUE(std::filesystem::exists(entry));
    std::ifstream file(entry);
    // Reads the entire file; the empty braces stand for the end iterator. The inner parentheses
    // keep the line from being parsed as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(text.find("-autorun"), std::string::npos);
    tick(false);
    EXPECT_FALSE(std::filesystem::exists(entry));
    // Neither change may bring up a message box, which would point to a failure reported to the
    // user.
    EXPECT_TRUE(dialogs.Messages().empty());
}

TEST(ProgramSettings, TheWindowSwitchesAreStoredAfterTheSheetCloses) {
    TestProgram program;
    DialogDriver dialogs;
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* sheet = qobject_cast<ProgramSettingsSheet*>(&dialog);
        if (!sheet)
            return false;
        GeneralSettingsPage* page = sheet->GeneralPage();
        // Both switches are on by default, so clearing them and ticking the third one changes all
        // three.
        EXPECT_TRUE(page->MinToTrayBox()->isChecked());
        EXPECT_TRUE(page->CloseAsMinimizeBox()->isChecked());
        page->MinToTrayBox()->setChecked(false);
        page->CloseAsMinimizeBox()->setChecked(false);
        page->StartMinimizedBox()->setChecked(true);
        // Editing enables Apply, but the test leaves it alone: OK has to carry the changes by
        // itself.
        EXPECT_TRUE(sheet->ApplyButton()->isEnabled());
        sheet->OkButton()->click();
        return true;
    });
    program.Frame().RunCommand(kCmdProgramSettings);
    // The first two switches are checked in the running frame and again in the settings, because
    // the window must follow them at once and also after the next start.
    EXPECT_FALSE(program.Frame().MinToTray());
    EXPECT_FALSE(program.Frame().CloseAsMinimize());
    EXPECT_EQ(program.Settings().MinToTray(), 0);
    EXPECT_EQ(program.Settings().CloseAsMinimize(), 0);
    EXPECT_EQ(program.Settings().StartMinimized(), 1);
}

} // namespace
} // namespace torvik::test
