// The pieces every window uses: stored list layouts and pane sizes, the splitter, the log list,
// the ask-user dialogs, "Please wait", dialog texts and "What's This?", and the shell helpers.

#include "app/SettingsStore.h"
#include "support/TestSettingsStore.h"
#include "ui/AskUserDialog.h"
#include "ui/ColouredList.h"
#include "ui/Localize.h"
#include "ui/LogList.h"
#include "ui/Shell.h"
#include "ui/Splitter.h"
#include "ui/UiTestSupport.h"
#include "ui/UiText.h"
#include "ui/ViewState.h"
#include "ui/WaitDialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <future>

namespace torvik::test {
namespace {

// The shipped languages, English loaded.
struct ShippedLanguages {
    // Discover has to come first, since FindByName looks among the languages it found. The checks
    // are EXPECT because ASSERT returns from the function and cannot be used in a constructor.
    // With English loaded, the tests can compare texts such as "Please wait" literally.
    ShippedLanguages() {
        EXPECT_TRUE(Table.Discover(SourceLanguageFolder()));
        EXPECT_TRUE(Table.Load(Table.FindByName("English")));
    }
    LanguageTable Table;
};

// Packs 32-bit values as the settings store holds them in binary, lowest byte first: 90 becomes 5A
// 00 00 00, and three widths make 12 bytes. Writing the bytes by shifts makes the result
// independent of the machine's byte order.
std::string Words(std::initializer_list<uint32_t> words) {
    std::string bytes;
    for (const uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
    return bytes;
}

// The built-in layout the tests compare with: columns A, B, C at 50, 60 and 70. A rejected stored
// layout has to leave exactly these widths.
std::unique_ptr<ColouredList> ThreeColumnList() {
    auto list = std::make_unique<ColouredList>();
    list->SetColumns({{"A", 50}, {"B", 60}, {"C", 70}});
    return list;
}

// sectionSize takes the column, not its place on screen, so the result is in the order A, B, C
// even after columns were moved.
std::vector<int> Widths(const ColouredList& list) {
    return {list.header()->sectionSize(0), list.header()->sectionSize(1),
            list.header()->sectionSize(2)};
}

TEST(ListLayout, StoredWidthsWithoutTheOrderKeepTheBuiltInLayout) {
    TestStore store;
    // A layout is stored under two names, the list's name with W for the widths and with O for the
    // order. Only the W half is written here, so LoadLayout has to refuse it and change nothing.
    ASSERT_TRUE(store.Settings.SetBinary(kListViewsSection, "TestListW", Words({90, 91, 92})));
    auto list = ThreeColumnList();
    EXPECT_FALSE(list->LoadLayout(store.Settings, "TestList"));
    EXPECT_EQ(Widths(*list), (std::vector<int>{50, 60, 70}));
    EXPECT_EQ(list->header()->logicalIndex(0), 0);

    // An order alone does no more.
    ASSERT_TRUE(store.Settings.SetBinary(kListViewsSection, "OtherO", Words({2, 1, 0})));
    EXPECT_FALSE(list->LoadLayout(store.Settings, "Other"));
    EXPECT_EQ(list->header()->logicalIndex(0), 0);
}

TEST(ListLayout, OrderAndWidthsTogetherAreRestoredAndTextsFollowTheirColumns) {
    TestStore store;
    {
        auto list = ThreeColumnList();
        list->header()->moveSection(2, 0); // C, A, B
        // moveSection takes places on screen but resizeSection takes the column number, so this
        // widens B although it now stands last.
        list->header()->resizeSection(1, 111);
        list->SaveLayout(store.Settings, "TestList");
    }
    auto list = ThreeColumnList();
    // Cells are given in column order. Moving columns changes only where they are shown, which is
    // why column 2 of the model still holds "c" at the end.
    list->Model().AppendRow({{"a", "b", "c"}});
    ASSERT_TRUE(list->LoadLayout(store.Settings, "TestList"));
    // logicalIndex turns a place on screen into a column: places 0, 1, 2 hold columns 2, 0, 1,
    // which is C, A, B.
    EXPECT_EQ(list->header()->logicalIndex(0), 2);
    EXPECT_EQ(list->header()->logicalIndex(1), 0);
    EXPECT_EQ(list->header()->logicalIndex(2), 1);
    EXPECT_EQ(Widths(*list), (std::vector<int>{50, 111, 70}));
    EXPECT_EQ(list->Model().data(list->Model().index(0, 2), Qt::DisplayRole).toString(), "c");
}

TEST(ListLayout, ALayoutOfTheFirstColumnsLeavesTheLaterOnesAtTheEndAtTheirWidths) {
    TestStore store;
    // Stored for two columns only: the order puts B before A, while the widths go by column, so A
    // gets 80 and B gets 90. C is not mentioned and keeps its place at the end and its 70.
    store.Settings.SaveListView("Older", ListViewColumns{{1, 0}, {80, 90}});
    auto list = ThreeColumnList();
    ASSERT_TRUE(list->LoadLayout(store.Settings, "Older"));
    EXPECT_EQ(list->header()->logicalIndex(0), 1);
    EXPECT_EQ(list->header()->logicalIndex(1), 0);
    EXPECT_EQ(list->header()->logicalIndex(2), 2);
    EXPECT_EQ(Widths(*list), (std::vector<int>{80, 90, 70}));

    // An order that is no arrangement of its columns, or longer than the list, is not used.
    for (const ListViewColumns& bad :
         {ListViewColumns{{0, 0}, {80, 90}}, ListViewColumns{{0, 2}, {80, 90}},
          ListViewColumns{{0, 1, 2, 3}, {1, 2, 3, 4}}}) {
        // The three bad orders fail for different reasons: {0, 0} names a column twice, {0, 2}
        // goes beyond its own two columns, and the last has four columns for a list of three.
        store.Settings.SaveListView("Bad", bad);
        // A new list for each case, so that a change made by one bad layout cannot show up in the
        // check of the next.
        auto fresh = ThreeColumnList();
        EXPECT_FALSE(fresh->LoadLayout(store.Settings, "Bad"));
        EXPECT_EQ(Widths(*fresh), (std::vector<int>{50, 60, 70}));
    }
}

TEST(PaneSize, IsRestoredOnlyWhenWidthAndHeightAreBothStored) {
    TestStore store;
    QWidget pane;
    pane.resize(120, 80);
    EXPECT_FALSE(LoadWindowSize(pane, store.Settings, "Pane"));
    // Width and height are separate values, the pane's name with x and with y. With only the width
    // present the load is refused.
    ASSERT_TRUE(store.Settings.SetInt(kWindowsSection, "Panex", 300));
    EXPECT_FALSE(LoadWindowSize(pane, store.Settings, "Pane"));
    // Both values are present now, but a height of 0 counts as not stored; the pane has to keep
    // its 120 by 80.
    ASSERT_TRUE(store.Settings.SetInt(kWindowsSection, "Paney", 0));
    EXPECT_FALSE(LoadWindowSize(pane, store.Settings, "Pane"));
    EXPECT_EQ(pane.size(), QSize(120, 80));
    SaveWindowSize(QSize(310, 210), store.Settings, "Pane");
    EXPECT_TRUE(LoadWindowSize(pane, store.Settings, "Pane"));
    EXPECT_EQ(pane.size(), QSize(310, 210));
}

// Drags the splitter's bar by dx pixels with the left button held.
void DragBar(Splitter& splitter, int dx) {
    // Qt numbers a handle before the first pane too, and keeps that one hidden; the bar between
    // the first and the second pane is number 1.
    QSplitterHandle* handle = splitter.handle(1);
    const QPoint start(handle->width() / 2, handle->height() / 2);
    // Taken once, before the bar moves. The later positions are offsets from this fixed point, so
    // they do not shift along with the handle.
    const QPoint globalStart = handle->mapToGlobal(start);
    QMouseEvent press(QEvent::MouseButtonPress, start, globalStart, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // sendEvent delivers at once, so the sizes can be read as soon as DragBar returns.
    QApplication::sendEvent(handle, &press);
    // Four moves as a hand would make them: for dx = -1000 the offsets are -250, -500, -750 and
    // -1000.
    for (int step = 1; step <= 4; ++step) {
        const QPoint offset(dx * step / 4, 0);
        // A move event names no button as its cause but lists the left one as held; the release
        // below is the reverse.
        QMouseEvent move(QEvent::MouseMove, start + offset, globalStart + offset, Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
    }
    const QPoint end = start + QPoint(dx, 0);
    QMouseEvent release(QEvent::MouseButtonRelease, end, globalStart + QPoint(dx, 0),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &release);
}

TEST(SplitterTest, AMissingPositionRestoresTheMiddleAndADragStopsAtAPanesMinimum) {
    TestStore store;
    Splitter splitter(Qt::Horizontal, "TestSplitter");
    auto* left = new QWidget;
    auto* right = new QWidget;
    left->setMinimumWidth(40);
    right->setMinimumWidth(60);
    splitter.AddPane(left);
    splitter.AddPane(right);
    splitter.resize(405, 100);
    splitter.show();
    // The pane sizes are only meaningful once the window has been shown and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splitter));
    splitter.Restore(store.Settings);
    EXPECT_FLOAT_EQ(splitter.Position(), 0.5f);
    EXPECT_EQ(splitter.sizes().value(0), Splitter::FirstPaneSize(405, 0.5f));
    // Pins the number itself. The line above compares with FirstPaneSize and would also pass if
    // that function and the splitter were wrong in the same way.
    EXPECT_EQ(splitter.sizes().value(0), 201);

    // Far more than the width of 405, so the pane's minimum of 40 has to stop the bar. The pane is
    // neither collapsed nor hidden, which is why the position stays above 0.
    DragBar(splitter, -1000);
    EXPECT_EQ(splitter.sizes().value(0), 40);
    EXPECT_GT(splitter.Position(), 0.0f);
    DragBar(splitter, 2000);
    EXPECT_EQ(splitter.sizes().value(1), 60);
    EXPECT_LT(splitter.Position(), 1.0f);

    // The position is kept when the splitter grows.
    splitter.SetPosition(0.25f);
    splitter.resize(805, 100);
    // Lets pending layout work finish before the sizes are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(splitter.sizes().value(0), Splitter::FirstPaneSize(805, 0.25f));

    splitter.Store(store.Settings);
    // Only the name ties this splitter to the stored position. It has no panes, and Restore still
    // has to set the position.
    Splitter again(Qt::Horizontal, "TestSplitter");
    again.Restore(store.Settings);
    EXPECT_FLOAT_EQ(again.Position(), 0.25f);
}

TEST(LogListTest, KeepsTheNewestThousandLinesWithTimeDateAndColours) {
    ShippedLanguages languages;
    LogList log(languages.Table);
    // Fixes the format of time and date, so the literal "14:05:09" and "03/07/24" below do not
    // depend on the machine's own locale.
    log.SetTimeLocale("C");
    EXPECT_EQ(log.Model().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Time");
    EXPECT_EQ(log.header()->sectionSize(2), LogList::kInformationWidth);
    LocalFields fields;
    fields.Year = 2024;
    fields.Month = 3;
    fields.Day = 7;
    fields.Hour = 14;
    fields.Minute = 5;
    fields.Second = 9;
    const FileTime time = FromLocalFields(fields);
    for (int i = 0; i < 1005; ++i)
        log.AddLogRow({"line " + std::to_string(i), 0x0064F0F0, 0, time, 3});
    ASSERT_EQ(log.Model().RowCount(), 1000);
    const ColouredRow& first = log.Model().Row(0);
    EXPECT_EQ(first.Cells[2], "line 5");
    EXPECT_EQ(first.Cells[0], "14:05:09");
    EXPECT_EQ(first.Cells[1], "03/07/24");
    // The colour is stored with red in its lowest byte: 0x0064F0F0 gives red F0, green F0 and blue
    // 64.
    EXPECT_EQ(first.Background, QColor(0xF0, 0xF0, 0x64));
    // The row was added with a text colour of 0, which leaves the colour unset, so the list's
    // ordinary text colour applies.
    EXPECT_FALSE(first.Text.isValid());
    EXPECT_EQ(log.Model().Row(999).Cells[2], "line 1004");
    EXPECT_FALSE(log.Model().data(log.Model().index(0, 0), Qt::DecorationRole).isNull());
}

TEST(LogListTest, TheLogMenuClearsAndSwitchesAutoScroll) {
    ShippedLanguages languages;
    LogList log(languages.Table);
    // The menu is made without a parent, so the caller owns it.
    std::unique_ptr<QMenu> empty(log.CreateLogMenu(nullptr));
    EXPECT_EQ(empty->actions().value(0)->text(), "&Clear");
    EXPECT_FALSE(empty->actions().value(0)->isEnabled());
    EXPECT_TRUE(empty->actions().value(1)->isChecked());

    log.AddLogRow({"x", 0xFFFFFF, 0, LocalNow(), 0});
    // Whether Clear is enabled is settled when the menu is made, so a second menu is needed after
    // the first line was added.
    std::unique_ptr<QMenu> menu(log.CreateLogMenu(nullptr));
    ASSERT_TRUE(menu->actions().value(0)->isEnabled());
    // Auto-scroll starts checked, so one trigger switches it off.
    menu->actions().value(1)->trigger();
    EXPECT_FALSE(log.AutoScroll());
    menu->actions().value(0)->trigger();
    EXPECT_EQ(log.Model().RowCount(), 0);
}

TEST(AskUser, TheFileExistsQuestionDefaultsToRenameAndReturnsDontAskAgain) {
    ShippedLanguages languages;
    DialogDriver dialogs;
    // These flags start as the opposite of what is expected, so the test also fails if the handler
    // never gets to the dialog.
    bool resumeEnabled = true;
    bool stopEnabled = true;
    bool renameIsDefault = false;
    QString message;
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* ask = qobject_cast<AskUserDialog*>(&dialog);
        if (!ask)
            return false;
        EXPECT_EQ(ask->windowTitle(), "Please choose");
        message = Control<QLabel>(ask, AskUserDialog::kMessageControl)->text();
        resumeEnabled = ask->ButtonFor(3)->isEnabled();
        stopEnabled = ask->ButtonFor(4)->isEnabled();
        renameIsDefault = ask->ButtonFor(2)->isDefault();
        // The box has to be ticked before the click, because the click closes the dialog and
        // settles the answer.
        ask->DontAskBox()->setChecked(true);
        ask->ButtonFor(1)->click();
        return true;
    });
    const AskAnswer answer = AskFileExists(nullptr, languages.Table, "film.avi", false);
    // The choice is the number of the button that was clicked.
    EXPECT_EQ(answer.Choice, 1);
    EXPECT_TRUE(answer.DontAskAgain);
    EXPECT_FALSE(resumeEnabled);
    EXPECT_FALSE(stopEnabled);
    EXPECT_TRUE(renameIsDefault);
    EXPECT_TRUE(message.contains("\"film.avi\""));
}

TEST(AskUser, TheDeleteQuestionCanBeCancelledAndTheOthersCannot) {
    ShippedLanguages languages;
    DialogDriver dialogs;
    dialogs.OnDialog([](QDialog& dialog) {
        dialog.reject();
        return true;
    });
    const AskAnswer deleted = AskDeleteFile(nullptr, languages.Table, "http://127.0.0.1/a.zip");
    // 0 means cancelled and belongs to no button, so a caller can tell it from an answer. The size
    // question below turns the same reject into choice 3.
    EXPECT_EQ(deleted.Choice, 0);
    // Closed without an answer, the size question stops rather than guessing.
    dialogs.OnDialog([](QDialog& dialog) {
        dialog.reject();
        return true;
    });
    EXPECT_EQ(AskSizeChanged(nullptr, languages.Table, "http://127.0.0.1/a.zip").Choice, 3);
    dialogs.OnDialog([](QDialog& dialog) {
        qobject_cast<AskUserDialog*>(&dialog)->ButtonFor(2)->click();
        return true;
    });
    EXPECT_EQ(AskDeleteFile(nullptr, languages.Table, "http://127.0.0.1/a.zip").Choice, 2);
}

TEST(WaitDialogTest, CancelClosesTheDialogOnlyAfterTheRoutineAcknowledged) {
    ShippedLanguages languages;
    DialogDriver dialogs;
    // Holds the routine back after Cancel was clicked. The order is: click, routine sees the
    // cancel and waits, queued call finds the dialog still open and releases it, routine
    // acknowledges, dialog closes.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> acknowledged{false};
    bool openAfterCancel = false;
    bool buttonDisabled = false;
    bool acknowledgedWhenClosed = false;
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* wait = qobject_cast<WaitDialog*>(&dialog);
        if (!wait)
            return false;
        // Records, at the moment of closing, whether the routine had acknowledged by then; a check
        // after the dialog has returned could not tell which came first.
        QObject::connect(wait, &QDialog::finished, wait,
                         [&] { acknowledgedWhenClosed = acknowledged.load(); });
        EXPECT_EQ(wait->windowTitle(), "Please wait");
        wait->CancelButton()->click();
        // The button is disabled by the click itself, so a cancel cannot be asked for twice.
        buttonDisabled = !wait->CancelButton()->isEnabled();
        // Let the dialog's loop run while the routine holds on to its work.
        QMetaObject::invokeMethod(
            wait,
            [&, wait] {
                // Runs in a later turn of the dialog's event loop, so an early close would have
                // shown by then. Visibility has to be read before the release, since afterwards
                // the routine is free to let the dialog close.
                openAfterCancel = wait->isVisible();
                release.set_value();
            },
            Qt::QueuedConnection);
        return true;
    });
    const int result = RunWithWaitDialog(
        nullptr, languages.Table, "Collecting",
        [&](WaitContext& context) {
            // The limit of a minute turns a cancel that does not arrive into a failed check
            // instead of an endless wait.
            EXPECT_TRUE(context.WaitForCancel(std::chrono::seconds(60)));
            released.wait();
            // Set before AcknowledgeCancel, because the dialog may close as soon as that is called
            // and its finished handler reads this flag.
            acknowledged.store(true);
            context.AcknowledgeCancel();
        },
        true);
    EXPECT_EQ(result, kWaitCancelled);
    EXPECT_TRUE(buttonDisabled);
    EXPECT_TRUE(openAfterCancel);
    EXPECT_TRUE(acknowledgedWhenClosed);
}

TEST(WaitDialogTest, ARoutineThatFinishesClosesTheDialogWithFinished) {
    ShippedLanguages languages;
    DialogDriver dialogs;
    bool cancelEnabled = true;
    dialogs.OnDialog([&](QDialog& dialog) {
        // The handler closes nothing; the dialog goes away because the routine ends. Run with
        // false as its last argument, the dialog has its Cancel button disabled.
        cancelEnabled = qobject_cast<WaitDialog*>(&dialog)->CancelButton()->isEnabled();
        return true;
    });
    int worked = 0;
    const int result = RunWithWaitDialog(
        nullptr, languages.Table, "Collecting", [&](WaitContext&) { worked = 1; }, false);
    EXPECT_EQ(result, kWaitFinished);
    EXPECT_EQ(worked, 1);
    EXPECT_FALSE(cancelEnabled);
}

TEST(DialogTexts, LocalizeSetsEachControlAndWhatsThisFollowsTheLoadedLanguage) {
    ShippedLanguages languages;
    QDialog dialog;
    auto* label = new QLabel(&dialog);
    auto* check = new QCheckBox(&dialog);
    auto* group = new QGroupBox(&dialog);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(check);
    layout->addWidget(group);
    // LocalizeDialog and WhatsThisHelp both find the controls by these numbers, so they have to be
    // set first.
    SetControlId(label, 10);
    SetControlId(check, 11);
    SetControlId(group, 12);
    // Pairs of control number and text number. There is no control 99 in this dialog, so that pair
    // has to be passed over without harm.
    const ControlText texts[] = {{10, 357}, {11, 358}, {12, 356}, {99, 1}};
    // The last argument is the number of the text for the window title.
    LocalizeDialog(&dialog, languages.Table, texts, 9);
    EXPECT_EQ(label->text(), "Mode:");
    EXPECT_EQ(check->text(), "Maximum count of connections");
    EXPECT_EQ(group->title(), "Traffic usage modes");
    EXPECT_EQ(dialog.windowTitle(), "Downloader options");

    auto* help = new WhatsThisHelp(&dialog, languages.Table, {{11, 363}, {10, 362}});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Request takes a point on the screen and looks for the control under it, so the dialog has to
    // be shown. Here it finds control 11 and stores text 363.
    EXPECT_TRUE(help->Request(check->mapToGlobal(check->rect().center())));
    EXPECT_EQ(help->StoredControlId(), 11);
    EXPECT_EQ(help->StoredText().toStdString(), languages.Table.Text(363));
    // The group box has a number but no help text in the list, so the request is turned down.
    EXPECT_FALSE(help->Request(group->mapToGlobal(group->rect().center())));
    // Texts are fetched when asked, from the language loaded then.
    ASSERT_TRUE(languages.Table.Load(languages.Table.FindByName("Deutsch")));
    EXPECT_EQ(help->TextFor(11).toStdString(), languages.Table.Text(363));
    // Guards the comparison above, which two empty texts would also pass.
    EXPECT_NE(languages.Table.Text(363), "");
}

TEST(ShellHelpers, OpenUrlStartsXdgOpenWithTheUrlAsOneArgumentAndSaysWhenItFails) {
    QString program;
    QStringList arguments;
    // Replaces the starting of programs, so the test sees the command line and no browser opens.
    SetProgramStarter([&](const QString& p, const QStringList& a) {
        program = p;
        arguments = a;
        return true;
    });
    // The space is encoded as %20, while the semicolon and $(x) are passed on unchanged. They
    // reach the program as part of a single argument, with no shell to act on them.
    EXPECT_TRUE(OpenUrl("http://127.0.0.1/a b;$(x)"));
    EXPECT_EQ(program, "xdg-open");
    ASSERT_EQ(arguments.size(), 1);
    EXPECT_EQ(arguments[0], "http://127.0.0.1/a%20b;$(x)");
    EXPECT_TRUE(ShellOpen("-rf"));
    EXPECT_NE(arguments.value(0), "-rf"); // never read as an option

    DialogDriver dialogs;
    // A starter that reports failure: OpenUrl has to return false and show one message with the
    // address, so the user can still copy it.
    SetProgramStarter([](const QString&, const QStringList&) { return false; });
    EXPECT_FALSE(OpenUrl("https://127.0.0.1/"));
    // Puts an empty starter back, so that later tests do not run with the one made here.
    SetProgramStarter({});
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0].Title, kOpenUrlFailedTitle);
    EXPECT_EQ(dialogs.Messages()[0].Text, "https://127.0.0.1/");
}

TEST(ShellHelpers, TheHelpPagesAreFoundInTheSourceTree) {
    const std::vector<std::string> folders = HelpFolders("", "");
    const std::string page = FindHelpPage(folders, "index.html");
    EXPECT_EQ(page, std::string(TORVIK_SOURCE_DIR) + "/help/index.html");
    // A page that is in none of the folders gives an empty path, which callers have to check for.
    EXPECT_EQ(FindHelpPage(folders, "missing.html"), "");
}

} // namespace
} // namespace torvik::test
