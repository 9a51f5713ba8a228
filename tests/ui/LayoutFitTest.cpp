// Every text of the main window and of its sheets fits where it stands, in German (the longest
// of the shipped languages) at the window's default size: labels, buttons, check boxes, list
// headers, tabs, the groups tree and the views bar show their whole text, or cut it with "..."
// and carry the whole text as a tool tip. Sizes read with the locale's decimal separator.
// Offscreen; the same checks run for the English texts.

#include "UiTestSupport.h"
#include "app/TextFormats.h"
#include "ui/CChildView.h"
#include "ui/CDownloadPropertiesSheet.h"
#include "ui/ColouredList.h"
#include "ui/CommandIds.h"
#include "ui/CreateDownloadDialog.h"
#include "ui/NetworkWizard.h"
#include "ui/ViewsBar.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace torvik::test {
namespace {

// Measures widgets after they are laid out and compares the width a text needs with the width it
// has. ClippedTexts walks the visible widgets below a root, with Shown giving a text as it is
// painted, and returns one message for each text that does not fit; the tests expect an empty
// list. The LayoutFit test runs once for each language and must switch the language and let the
// window settle before it measures. Dialogs are measured inside DialogDriver handlers while they
// are open, and the results are checked after the command returns. The last test covers number
// texts, whose separator is state shared by the whole process.
QString Shown(QString text) {
    // "&" marks an accelerator ("&&" is a real one).
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    // The order matters: the real ampersands are parked as character 1 first, so this removes only
    // the accelerator marks. "Save && &Exit" becomes "Save & Exit".
    text.remove('&');
    text.replace(QChar(1), QChar('&'));
    return text;
}

// Looks for the single ellipsis character U+2026; three separate dots do not count. A cut text
// without a tool tip is still reported.
bool ElidedWithTip(const QWidget& widget, const QString& text) {
    return text.endsWith(QChar(0x2026)) && !widget.toolTip().isEmpty();
}

// Class and object name together let a failure message point to one widget.
QString Name(const QWidget& widget) {
    return QStringLiteral("%1 \"%2\"").arg(widget.metaObject()->className(), widget.objectName());
}

// Every text below root (shown now) that does not fit its room.
QStringList ClippedTexts(QWidget& root) {
    QStringList clipped;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        // isVisibleTo leaves out what is hidden below root, such as the tab pages that are not
        // current, so the caller has to turn the pages. Wrapped labels can continue on another
        // line, and the width of rich text cannot be had from its source characters.
        if (!label->isVisibleTo(&root) || label->text().isEmpty() || label->wordWrap() ||
            label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text()))
            continue;
        // A QLabel treats "&" as an accelerator mark only when it has a buddy; without one the
        // character is painted and needs its room.
        const QString text = label->buddy() ? Shown(label->text()) : label->text();
        const int need = label->fontMetrics().horizontalAdvance(text);
        // contentsRect already leaves out the frame, but the margin still comes off on both sides:
        // a contents width of 100 with a margin of 4 leaves 92.
        const int room = label->contentsRect().width() - 2 * label->margin();
        if (need > room && !ElidedWithTip(*label, text))
            clipped << QStringLiteral("%1: %2 needs %3, has %4")
                           .arg(Name(*label), text)
                           .arg(need)
                           .arg(room);
    }
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&root) || button->text().isEmpty())
            continue;
        // Other buttons, tool buttons among them, are not measured.
        if (!qobject_cast<QPushButton*>(button) && !qobject_cast<QCheckBox*>(button) &&
            !qobject_cast<QRadioButton*>(button))
            continue;
        // The size hint covers the frame, the check mark and the icon as well as the text, so it
        // is compared with the button's full width.
        const int need = button->sizeHint().width();
        if (need > button->width() && !ElidedWithTip(*button, button->text()))
            clipped << QStringLiteral("%1: %2 needs %3, has %4")
                           .arg(Name(*button), Shown(button->text()))
                           .arg(need)
                           .arg(button->width());
    }
    for (QGroupBox* group : root.findChildren<QGroupBox*>()) {
        if (!group->isVisibleTo(&root) || group->title().isEmpty())
            continue;
        // The title needs 16 pixels beyond its text: one of 100 pixels passes in a group 116 wide
        // and is reported at 115.
        const int need = group->fontMetrics().horizontalAdvance(Shown(group->title())) + 16;
        if (need > group->width())
            clipped << QStringLiteral("%1: %2 needs %3, has %4")
                           .arg(Name(*group), group->title())
                           .arg(need)
                           .arg(group->width());
    }
    for (QTabWidget* tabs : root.findChildren<QTabWidget*>()) {
        if (!tabs->isVisibleTo(&root))
            continue;
        QTabBar* bar = tabs->tabBar();
        // Tabs that do not fit run past the edge of the bar, so each rectangle must lie wholly
        // inside it. The message gives the tab's right edge and the bar's width.
        for (int i = 0; i < bar->count(); ++i)
            if (!bar->rect().contains(bar->tabRect(i)))
                clipped << QStringLiteral("tab %1 of %2 is not whole in view (%3 in %4)")
                               .arg(Shown(bar->tabText(i)), Name(*tabs))
                               .arg(QString::number(bar->tabRect(i).right()),
                                    QString::number(bar->width()));
    }
    for (ColouredList* list : root.findChildren<ColouredList*>()) {
        if (!list->isVisibleTo(&root))
            continue;
        QHeaderView* header = list->header();
        // Without stretching, the last column could end before the list does, so this is reported
        // even when all titles fit.
        if (!header->stretchLastSection())
            clipped << QStringLiteral("%1: the last column does not stretch").arg(Name(*list));
        for (int c = 0; c < header->count(); ++c) {
            // A hidden section has size 0 and would always be reported as too narrow.
            if (header->isSectionHidden(c))
                continue;
            if (header->sectionSize(c) < list->TitleWidth(c))
                clipped << QStringLiteral("%1: column %2 \"%3\" needs %4, has %5")
                               .arg(Name(*list))
                               .arg(c)
                               .arg(list->model()->headerData(c, Qt::Horizontal).toString())
                               .arg(list->TitleWidth(c))
                               .arg(header->sectionSize(c));
        }
    }
    // The size hint is asked for through QAbstractItemView because QTreeView makes that function
    // protected, while it is public in the base class.
    for (QTreeWidget* tree : root.findChildren<QTreeWidget*>()) {
        if (!tree->isVisibleTo(&root))
            continue;
        // The widest item as its delegate draws it, indentation and picture included.
        const int need = static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(0);
        if (need > tree->viewport()->width())
            clipped << QStringLiteral("%1: its items need %2, it has %3")
                           .arg(Name(*tree))
                           .arg(need)
                           .arg(tree->viewport()->width());
    }
    // A shortened name counts as clipped here even with a tool tip, unlike labels and buttons.
    // NameWidth goes into the message to show how much room is wanted.
    for (ViewsBar* bar : root.findChildren<ViewsBar*>()) {
        if (!bar->isVisibleTo(&root))
            continue;
        for (int i = 0; i < bar->ItemCount(); ++i)
            if (bar->ShownName(i).endsWith(QChar(0x2026)))
                clipped << QStringLiteral("views bar: \"%1\" needs %2, has %3")
                               .arg(bar->ShownName(i))
                               .arg(bar->NameWidth(i))
                               .arg(bar->width());
    }
    return clipped;
}

// The parameter is a language name as the language table knows it.
class LayoutFit : public ::testing::TestWithParam<const char*> {};

// Checks the main window first, then the property sheet, the wizard and the create dialog, all in
// one program run. The sheet needs a download to show, so one is added on the way.
TEST_P(LayoutFit, TheMainWindowAndTheSixTabSheetShowTheirWholeTexts) {
    TestProgram program;
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    CMainFrame& frame = program.Frame();
    LanguageTable& language = program.App().Language();
    const int index = language.FindByName(GetParam());
    // A name that is not in the table must stop the test here, before the index is used to switch.
    ASSERT_GE(index, 0);
    ASSERT_TRUE(frame.SwitchLanguage(index));
    ASSERT_TRUE(program.Activate());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // Layout requests are posted events, so they have to be handled before the widths belong to
    // the new texts.
    QCoreApplication::processEvents();

    QStringList clipped = ClippedTexts(frame);
    EXPECT_TRUE(clipped.isEmpty()) << clipped.join('\n').toStdString();

    // A download's property sheet has all six pages; each page in turn.
    DialogDriver dialogs;
    dialogs.OnDialog([](QDialog& dialog) {
        auto* create = qobject_cast<CreateDownloadDialog*>(&dialog);
        if (!create)
            return false;
        // A manual start keeps the new download from contacting its address; the test only needs
        // its row.
        create->StartButton(StartMode::Manually)->click();
        Control<QAbstractButton>(create, CreateDownloadDialog::kOkButton)->click();
        return true;
    });
    DownloadsView& view = program.Downloads();
    // AddUrls opens the create dialog, which the handler above answers, so that handler has to be
    // registered first.
    ASSERT_TRUE(view.AddUrls({"http://127.0.0.1:9/Zusammenfassung-2024.pdf"}));
    ASSERT_EQ(view.RowCount(), 1);
    view.SelectRows({0});
    int tabs = 0;
    QStringList sheetClipped;
    int refusalBoxes = 0; // "File not found" and "Access denied" in the sheet's language
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* sheet = qobject_cast<CDownloadPropertiesSheet*>(&dialog);
        if (!sheet)
            return false;
        // If the sheet is never exposed, tabs stays 0 and the check for six pages fails, so an
        // empty list cannot pass for a good result.
        if (!QTest::qWaitForWindowExposed(sheet))
            return false;
        // findChildren also finds widgets on pages that are not current, so the boxes can be
        // counted before any page is turned. The texts come from the table after the switch, so
        // they are compared in the language under test.
        for (const QAbstractButton* box : sheet->findChildren<QAbstractButton*>())
            if (box->text() == QString::fromStdString(language.Text(161)) ||
                box->text() == QString::fromStdString(language.Text(157)))
                ++refusalBoxes;
        tabs = sheet->Tabs()->count();
        for (int i = 0; i < tabs; ++i) {
            // Only the current page counts as visible to ClippedTexts, and its layout may settle
            // only after the events are handled.
            sheet->Tabs()->setCurrentIndex(i);
            QCoreApplication::processEvents();
            sheetClipped << ClippedTexts(*sheet);
        }
        // Closing the sheet lets RunCommand return to the checks below.
        sheet->reject();
        return true;
    });
    frame.RunCommand(kCmdDownloadsProperties);
    EXPECT_EQ(tabs, 6);
    EXPECT_EQ(refusalBoxes, 2);
    // Whatever stands outside the pages is measured again with every page, so one clipped text
    // there would be listed six times.
    sheetClipped.removeDuplicates();
    EXPECT_TRUE(sheetClipped.isEmpty()) << sheetClipped.join('\n').toStdString();

    // The wizard's title is whole in its frame.
    QStringList wizardClipped;
    // Starts at 0 so that the check for more than 0 proves the wizard was measured. An empty list
    // alone would look the same if the wizard had never opened.
    int titleNeed = 0;
    int wizardWidth = 0;
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* wizard = qobject_cast<NetworkWizard*>(&dialog);
        if (!wizard || !QTest::qWaitForWindowExposed(wizard))
            return false;
        wizardClipped = ClippedTexts(*wizard);
        titleNeed = WholeTitleWidth(*wizard);
        wizardWidth = wizard->width();
        wizard->reject();
        return true;
    });
    frame.RunCommand(kCmdOptimizationWizard);
    EXPECT_TRUE(wizardClipped.isEmpty()) << wizardClipped.join('\n').toStdString();
    EXPECT_GT(titleNeed, 0);
    EXPECT_GE(wizardWidth, titleNeed);

    // "Create download", and the scheduled start's dialog opened from it with its whole title.
    QStringList createClipped;
    QStringList scheduleClipped;
    int scheduleNeed = 0;
    int scheduleWidth = 0;
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* create = qobject_cast<CreateDownloadDialog*>(&dialog);
        if (!create || !QTest::qWaitForWindowExposed(create))
            return false;
        // Measured before the click, because the click opens the schedule dialog on top of this
        // one.
        createClipped = ClippedTexts(*create);
        Control<QAbstractButton>(create, CreateDownloadDialog::kScheduleButton)->click();
        return false; // cancelled after the schedule dialog
    });
    dialogs.OnDialog([&](QDialog& dialog) {
        if (!QTest::qWaitForWindowExposed(&dialog))
            return false;
        scheduleClipped = ClippedTexts(dialog);
        scheduleNeed = WholeTitleWidth(dialog);
        scheduleWidth = dialog.width();
        return false;
    });
    frame.RunCommand(kCmdCreateDownload);
    EXPECT_TRUE(createClipped.isEmpty()) << createClipped.join('\n').toStdString();
    EXPECT_TRUE(scheduleClipped.isEmpty()) << scheduleClipped.join('\n').toStdString();
    EXPECT_GT(scheduleNeed, 0);
    EXPECT_GE(scheduleWidth, scheduleNeed);
}

// Each name makes its own run of the test with its own TestProgram.
INSTANTIATE_TEST_SUITE_P(Languages, LayoutFit, ::testing::Values("English", "Deutsch"));

TEST(LocaleNumbers, SizesAndSpeedsUseTheDecimalSeparatorTheProgramWasGiven) {
    // 30000000 / 1048576 is 28.61, shown as 28.6, and 10000 / 1024 is 9.766, shown as 9,77: three
    // digits in both. 9999 still reads in bytes and 10000 is the first of the pair in Kb. A size
    // has a space before its unit, a speed has none.
    const struct {
        char separator;
        uint64_t bytes;
        const char* size;
        const char* speed;
    } cases[] = {{'.', 30000000, "28.6 Mb", "28.6Mb/s"},
                 {',', 30000000, "28,6 Mb", "28,6Mb/s"},
                 {',', 9999, "9999 b", "9999b/s"},
                 {',', 10000, "9,77 Kb", "9,77Kb/s"}};
    for (const auto& c : cases) {
        // Names the failing case by its expected size, since all cases share the same two checks.
        SCOPED_TRACE(c.size);
        SetDecimalSeparator(c.separator);
        EXPECT_EQ(SizeText(c.bytes), c.size);
        EXPECT_EQ(SpeedText(c.bytes), c.speed);
    }
    // The separator outlives this test, so it is set back to the point for tests that run later in
    // the same process.
    SetDecimalSeparator('.');
}

} // namespace
} // namespace torvik::test
