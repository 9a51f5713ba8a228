// The Downloads view and its dialogs, driven the way a user drives them: rows and their texts,
// the delete question, the property sheet, "Create download" and the group tree. The downloads
// here never connect anywhere (they are not started); the ones that run are in
// DownloadsEndToEndTest.cpp, and the view inside the main window (its commands, the defaults
// editor) in MainWindowDownloadsTest.cpp.

#include "DownloadsViewHarness.h"
#include "UiTestSupport.h"
#include "connectivity/SiteManager.h"
#include "engine/SectionTable.h"
#include "manager/GroupList.h"
#include "ui/AskUserDialog.h"
#include "ui/CDownloadPropertiesSheet.h"
#include "ui/ColouredList.h"
#include "ui/CommandIds.h"
#include "ui/CreateDownloadDialog.h"
#include "ui/CreateDownloadsDialog.h"
#include "ui/DownloadPropertiesPages.h"
#include "ui/GroupDialog.h"
#include "ui/SectionsMapWidget.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <fstream>

namespace torvik {
namespace {

using test::Control;
using test::DialogDriver;
using test::DownloadsViewHarness;

SectionRecord Section(int64_t start, int64_t end, int64_t position, uint32_t index = 0) {
    SectionRecord record;
    record.Index = index;
    record.Start = start;
    record.End = end;
    record.Position = position;
    record.State = SectionState::Stopped;
    return record;
}

// A download of the list that is never started: its URL points at the discard port.
EntryRef AddIdleEntry(DownloadsViewHarness& harness, const std::string& name,
                      const std::vector<SectionRecord>& sections = {},
                      const std::string& group = "Other") {
    EntryTemplate entry;
    entry.DownloadObject = std::make_unique<Download>(harness.View().Core().Context());
    EXPECT_EQ(entry.DownloadObject->SetUrl("http://127.0.0.1:9/" + name), InternetResult::Ok);
    DownloadOptions options = entry.DownloadObject->GetOptions();
    options.FileName = harness.DownloadFolder() + "/" + name + (sections.empty() ? "" : ".!!!");
    entry.DownloadObject->SetOptions(options);
    if (!sections.empty()) {
        EXPECT_TRUE(entry.DownloadObject->LoadSections(EncodeSectionTable(sections)));
    }
    entry.StartFlag = 0;
    entry.Group = group;
    entry.Comment = "note " + name;
    const uint32_t id = harness.Manager().AddEntry(std::move(entry));
    harness.View().SelectTreeItem(TreeItemKind::GroupsRoot);
    return harness.Manager().FindDownload(id);
}

bool ClickButton(QMessageBox& box, QMessageBox::StandardButton which) {
    if (QAbstractButton* button = box.button(which)) {
        button->click();
        return true;
    }
    return false;
}

class DownloadsViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        harness_.Open();
        ASSERT_TRUE(harness_.View().IsOpen());
    }

    DownloadsView& View() { return harness_.View(); }

    DownloadsViewHarness harness_;
};

TEST_F(DownloadsViewTest, RowsShowTheirDownloadAndReorderedColumnsKeepTheirTexts) {
    AddIdleEntry(harness_, "half.zip",
                 {Section(0, 1536000, 768000), Section(1536000, 3072000, 2304000, 1)});
    AddIdleEntry(harness_, "new.zip");
    ASSERT_EQ(View().RowCount(), 2);

    const std::vector<std::string> half = View().RowCells(0);
    // The final name, not the partial file's.
    const std::vector<std::string> expected = {"half.zip", "3000 Kb", "50% [1500Kb]",  "",
                                               "0/2",      "0b/s",    "note half.zip", "Stopped"};
    EXPECT_EQ(half, expected);
    EXPECT_EQ(View().RowImageOf(0), static_cast<int>(RowImage::Stopped));
    // Without sections: no size, amount or speed, and 0/0 sections.
    EXPECT_EQ(View().RowCells(1), (std::vector<std::string>{"new.zip", "", "", "", "0/0", "",
                                                            "note new.zip", "Stopped"}));

    QHeaderView* header = View().List()->header();
    header->moveSection(header->visualIndex(static_cast<int>(RowColumn::Size)), 5);
    EXPECT_EQ(header->visualIndex(static_cast<int>(RowColumn::Size)), 5);
    EXPECT_EQ(View().RowCells(0), expected);
    const QAbstractItemModel* model = View().List()->model();
    EXPECT_EQ(model->data(model->index(0, static_cast<int>(RowColumn::Size))).toString(),
              QStringLiteral("3000 Kb"));

    // The order is stored with the list and comes back at the next start.
    harness_.Close();
    harness_.Open();
    ASSERT_EQ(View().RowCount(), 2);
    EXPECT_EQ(View().List()->header()->visualIndex(static_cast<int>(RowColumn::Size)), 5);
    EXPECT_EQ(View().RowCells(0), expected);
}

TEST(DownloadsViewLayout, ALayoutStoredBeforeTheStatusColumnStillLoads) {
    DownloadsViewHarness harness;
    ListViewColumns stored;
    stored.Order = {6, 0, 1, 2, 3, 4, 5}; // the comment first
    stored.Widths = {210, 51, 101, 61, 59, 71, 90};
    harness.Settings().SaveListView("DownloadsList", stored);
    harness.Open();
    ASSERT_TRUE(harness.View().IsOpen());
    const QHeaderView* header = harness.View().List()->header();
    ASSERT_EQ(header->count(), kRowColumnCount);
    EXPECT_EQ(header->logicalIndex(0), static_cast<int>(RowColumn::Comment));
    EXPECT_EQ(header->logicalIndex(1), static_cast<int>(RowColumn::Name));
    EXPECT_EQ(header->logicalIndex(7), static_cast<int>(RowColumn::Status));
    EXPECT_EQ(header->sectionSize(static_cast<int>(RowColumn::Name)), 210);
    EXPECT_EQ(header->sectionSize(static_cast<int>(RowColumn::Status)),
              kInitialColumnWidths[static_cast<int>(RowColumn::Status)]);
    const QAbstractItemModel* model = harness.View().List()->model();
    EXPECT_EQ(model->headerData(static_cast<int>(RowColumn::Status), Qt::Horizontal).toString(),
              QStringLiteral("Status"));

    // Saved again, the layout holds every column and comes back whole.
    harness.Close();
    const std::optional<ListViewColumns> saved =
        harness.Settings().RestoreListView("DownloadsList");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->Order.size(), static_cast<size_t>(kRowColumnCount));
    harness.Open();
    EXPECT_EQ(harness.View().List()->header()->logicalIndex(0),
              static_cast<int>(RowColumn::Comment));
}

TEST_F(DownloadsViewTest, DeletingAnUnfinishedDownloadAsksAboutItsFileAndCancelKeepsIt) {
    ASSERT_EQ(harness_.Settings().DDR(), 0);
    const EntryRef entry = AddIdleEntry(harness_, "keep.zip", {Section(0, 1000, 500)});
    const std::string file = entry->GetDownload().GetOptions().FileName;
    std::ofstream(file) << "partial";
    View().SelectRows({0});

    DialogDriver driver;
    std::vector<int> asked;
    driver.OnDialog([](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        return box && ClickButton(*box, QMessageBox::Yes);
    });
    driver.OnDialog([&asked](QDialog& dialog) {
        auto* ask = qobject_cast<AskUserDialog*>(&dialog);
        if (!ask)
            return false;
        asked.push_back(ask->DialogId());
        ask->reject(); // Cancel
        return true;
    });
    EXPECT_TRUE(View().OnCommand(kCmdDownloadsDelete));
    ASSERT_EQ(driver.Messages().size(), 1u);
    EXPECT_EQ(driver.Messages()[0].Text,
              QStringLiteral("Do you really want to delete the selected items?"));
    EXPECT_EQ(driver.Messages()[0].Title, QStringLiteral("Confirmation"));
    EXPECT_EQ(asked, std::vector<int>{kAskDeleteFileDialog});
    EXPECT_EQ(harness_.Manager().Count(), 1u);
    EXPECT_EQ(View().RowCount(), 1);
    EXPECT_TRUE(entry->IsListed());

    // "No" removes the download and keeps its file.
    driver.OnDialog([](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        return box && ClickButton(*box, QMessageBox::Yes);
    });
    driver.OnDialog([](QDialog& dialog) {
        auto* ask = qobject_cast<AskUserDialog*>(&dialog);
        if (!ask || !ask->ButtonFor(1))
            return false;
        ask->ButtonFor(1)->click();
        return true;
    });
    View().SelectRows({0});
    EXPECT_TRUE(View().OnCommand(kCmdDownloadsDelete));
    EXPECT_EQ(harness_.Manager().Count(), 0u);
    EXPECT_EQ(View().RowCount(), 0);
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(DownloadsViewTest, ListMenuFollowsTheSelectedRows) {
    AddIdleEntry(harness_, "a.zip");
    const auto enabled = [this](int command) {
        return (View().CommandState(command).value_or(0) & kCommandEnabled) != 0;
    };
    View().SelectRows({});
    EXPECT_TRUE(enabled(kCmdDownloadsCreate));
    EXPECT_FALSE(enabled(kCmdDownloadsStart));
    EXPECT_FALSE(enabled(kCmdDownloadsProperties));
    View().SelectRows({0});
    EXPECT_TRUE(enabled(kCmdDownloadsStart));
    EXPECT_FALSE(enabled(kCmdDownloadsStop));
    EXPECT_FALSE(enabled(kCmdDownloadsLaunchFile));
    EXPECT_TRUE(enabled(kCmdDownloadsProperties));
    EXPECT_FALSE(View().CommandState(kCmdDownloadsStartAutomatically).value_or(0) &
                 kCommandChecked);
    EXPECT_TRUE(View().OnCommand(kCmdDownloadsStartAutomatically));
    EXPECT_TRUE(View().CommandState(kCmdDownloadsStartAutomatically).value_or(0) & kCommandChecked);

    std::unique_ptr<QMenu> menu(View().CreateListMenu(nullptr));
    ASSERT_TRUE(menu->defaultAction());
    EXPECT_EQ(menu->defaultAction()->data().toInt(), kCmdDownloadsProperties);
}

TEST_F(DownloadsViewTest, ThePropertySheetShowsDisagreeingAttemptsMixedAndKeepsBoth) {
    const EntryRef three = AddIdleEntry(harness_, "three.zip");
    const EntryRef unlimited = AddIdleEntry(harness_, "unlimited.zip");
    DownloadOptions options = three->GetDownload().GetOptions();
    options.MaxAttempts = 3;
    three->GetDownload().SetOptions(options);
    ASSERT_EQ(unlimited->GetDownload().GetOptions().MaxAttempts, kUnlimited);
    View().SelectRows({0, 1});

    DialogDriver driver;
    Qt::CheckState attemptsState = Qt::Checked;
    QString attemptsText = QStringLiteral("?");
    QString title;
    driver.OnDialog([&](QDialog& dialog) {
        auto* sheet = qobject_cast<CDownloadPropertiesSheet*>(&dialog);
        if (!sheet)
            return false;
        title = sheet->windowTitle();
        attemptsState = Control<QCheckBox>(sheet->Page(PropertyPage::Connection),
                                           connection_page::kAttemptsCheck)
                            ->checkState();
        attemptsText =
            Control<QLineEdit>(sheet->Page(PropertyPage::Connection), connection_page::kAttemptsBox)
                ->text();
        sheet->accept();
        return true;
    });
    EXPECT_TRUE(View().OnCommand(kCmdDownloadsProperties));
    EXPECT_EQ(title, QStringLiteral("Download properties"));
    EXPECT_EQ(attemptsState, Qt::PartiallyChecked);
    EXPECT_EQ(attemptsText, QString());
    EXPECT_EQ(three->GetDownload().GetOptions().MaxAttempts, 3u);
    EXPECT_EQ(unlimited->GetDownload().GetOptions().MaxAttempts, kUnlimited);
}

class PropertySheetTest : public ::testing::Test {
  protected:
    static PropertyTarget Http() {
        PropertyTarget target;
        target.Options.RetriesTime = 5000;
        target.Options.MaxAttempts = kUnlimited;
        target.Options.TrafficRestriction = kUnlimited;
        target.Options.Timeout = 120000;
        target.Options.SectionMinSize = 102400;
        target.Options.MaxSections = 10;
        target.Options.AddExt = "!!!";
        target.Connection.Protocol = static_cast<uint32_t>(Protocol::Http);
        target.Connection.HostName = "example.org";
        target.Connection.Path = "/a.zip";
        target.Connection.InternetAccessType = 1;
        return target;
    }
    static PropertyTarget Ftp() {
        PropertyTarget target = Http();
        target.Connection.Protocol = static_cast<uint32_t>(Protocol::Ftp);
        return target;
    }

    test::TestStore store_;
    LanguageTable language_;

    void SetUp() override {
        ASSERT_TRUE(language_.Discover(std::string(TORVIK_SOURCE_DIR) + "/language"));
        ASSERT_TRUE(language_.Load(language_.FindByName("English")));
    }
};

TEST_F(PropertySheetTest, APauseOfZeroIsRefusedAndTheSheetStaysOnItsPage) {
    CDownloadPropertiesSheet sheet(65, language_);
    sheet.Init({Http()}, false);
    sheet.show();
    auto* pause =
        Control<QLineEdit>(sheet.Page(PropertyPage::Connection), connection_page::kPauseBox);
    ASSERT_TRUE(pause);
    EXPECT_EQ(pause->text(), QStringLiteral("5"));
    pause->clear();
    QTest::keyClicks(pause, QStringLiteral("0"));

    DialogDriver driver;
    sheet.accept();
    ASSERT_EQ(driver.Messages().size(), 1u);
    EXPECT_EQ(driver.Messages()[0].Text,
              QStringLiteral("Please enter a number greater than 0 and not less than 1."));
    EXPECT_EQ(driver.Messages()[0].Title, QStringLiteral("Incorrect input"));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.Tabs()->currentWidget(), sheet.Page(PropertyPage::Connection));
    EXPECT_EQ(pause->selectedText(), QStringLiteral("0"));

    pause->clear();
    QTest::keyClicks(pause, QStringLiteral("7"));
    sheet.accept();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    ASSERT_EQ(sheet.Result().Edits.size(), 1u);
    EXPECT_EQ(sheet.Result().Edits[0].Options.RetriesTime, 7000u);
}

TEST_F(PropertySheetTest, AProxyTypedForHttpSplitsItsPortAndReachesTheHttpDownloadsOnly) {
    CDownloadPropertiesSheet sheet(65, language_);
    sheet.Init({Http(), Ftp()}, false);
    sheet.show();
    sheet.Tabs()->setCurrentWidget(sheet.Page(PropertyPage::Proxy));
    auto* manual = Control<QRadioButton>(sheet.Page(PropertyPage::Proxy), proxy_page::kManualRadio);
    auto* address = Control<QLineEdit>(sheet.Page(PropertyPage::Proxy), proxy_page::kAddressBox);
    auto* port = Control<QLineEdit>(sheet.Page(PropertyPage::Proxy), proxy_page::kPortBox);
    auto* protocols =
        Control<QComboBox>(sheet.Page(PropertyPage::Proxy), proxy_page::kProtocolList);
    ASSERT_TRUE(manual && address && port && protocols);
    EXPECT_EQ(protocols->count(), 2);
    EXPECT_EQ(protocols->itemText(0), QStringLiteral("HTTP"));
    EXPECT_FALSE(address->isEnabled());
    manual->click();
    EXPECT_TRUE(address->isEnabled());
    QTest::keyClicks(address, QStringLiteral("host:3128"));
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_EQ(address->text(), QStringLiteral("host"));
    EXPECT_EQ(port->text(), QStringLiteral("3128"));

    sheet.accept();
    ASSERT_EQ(sheet.result(), QDialog::Accepted);
    const std::vector<TargetEdits>& edits = sheet.Result().Edits;
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_TRUE(edits[0].Has(ConnectionField::ProxyName));
    EXPECT_EQ(edits[0].Connection.ProxyName, "host:3128");
    EXPECT_FALSE(edits[1].Has(ConnectionField::ProxyName));
    EXPECT_EQ(edits[1].Connection.InternetAccessType, 2u);
}

TEST_F(PropertySheetTest, TheTemporaryExtensionIsDisabledOnceASelectedDownloadStarted) {
    PropertyTarget started = Http();
    started.HasSections = true;
    for (const bool anyStarted : {false, true}) {
        SCOPED_TRACE(anyStarted);
        CDownloadPropertiesSheet sheet(65, language_);
        sheet.Init(anyStarted ? std::vector<PropertyTarget>{Http(), started}
                              : std::vector<PropertyTarget>{Http(), Http()},
                   false);
        EXPECT_EQ(Control<QCheckBox>(sheet.Page(PropertyPage::Misc), misc_page::kAddExtCheck)
                      ->isEnabled(),
                  !anyStarted);
        EXPECT_EQ(
            Control<QLineEdit>(sheet.Page(PropertyPage::Misc), misc_page::kAddExtBox)->isEnabled(),
            !anyStarted);
    }
}

TEST_F(PropertySheetTest, AMixedBoxBecomesUncheckedOnItsFirstClick) {
    PropertyTarget noCookies = Http();
    noCookies.Connection.UseCookie = 0;
    PropertyTarget cookies = Http();
    cookies.Connection.UseCookie = 1;
    CDownloadPropertiesSheet sheet(65, language_);
    sheet.Init({noCookies, cookies}, false);
    sheet.show();
    sheet.Tabs()->setCurrentWidget(sheet.Page(PropertyPage::Protocol));
    auto* cookie =
        Control<QCheckBox>(sheet.Page(PropertyPage::Protocol), protocol_page::kCookieCheck);
    ASSERT_EQ(cookie->checkState(), Qt::PartiallyChecked);
    cookie->click();
    EXPECT_EQ(cookie->checkState(), Qt::Unchecked);
    cookie->click();
    EXPECT_EQ(cookie->checkState(), Qt::Checked);
    cookie->click();
    EXPECT_EQ(cookie->checkState(), Qt::Unchecked);
    sheet.accept();
    EXPECT_EQ(sheet.Result().Edits[1].Connection.UseCookie, 0u);
    EXPECT_TRUE(sheet.Result().Edits[1].Has(ConnectionField::UseCookie));
}

// ---- "Create download" -----------------------------------------------------------------------

class CreateDownloadTest : public DownloadsViewTest {
  protected:
    // Runs "Create download" for url; look gets the open dialog.
    bool Create(const std::string& url, const std::function<void(CreateDownloadDialog&)>& look) {
        DialogDriver driver;
        driver.OnDialog([&look](QDialog& dialog) {
            auto* create = qobject_cast<CreateDownloadDialog*>(&dialog);
            if (!create)
                return false;
            look(*create);
            if (create->isVisible())
                create->reject();
            return true;
        });
        const bool added = View().CreateDownload(url, false);
        messages_ = driver.Messages();
        return added;
    }

    std::vector<DialogDriver::Message> messages_;
};

TEST_F(CreateDownloadTest, AUrlWithALoginIsShownWithoutItAndTheLoginGoesToItsFields) {
    bool seen = false;
    EXPECT_FALSE(Create("http://ann:secret@127.0.0.1:9/clip.AVI", [&](CreateDownloadDialog& d) {
        seen = true;
        EXPECT_EQ(d.UrlBox()->currentText(), QStringLiteral("http://127.0.0.1:9/clip.AVI"));
        EXPECT_TRUE(d.LoginBox()->isChecked());
        EXPECT_TRUE(d.UserBox()->isEnabled());
        EXPECT_EQ(d.UserBox()->text(), QStringLiteral("ann"));
        EXPECT_EQ(d.PasswordBox()->text(), QStringLiteral("secret"));
        EXPECT_EQ(d.GroupBox()->currentText(), QStringLiteral("Video"));
        EXPECT_EQ(d.FolderBox()->currentText(),
                  QString::fromStdString(harness_.DownloadFolder() + "/Video/"));
    }));
    EXPECT_TRUE(seen);
    EXPECT_EQ(harness_.Manager().Count(), 0u);
}

TEST_F(CreateDownloadTest, ASitesDefaultGroupAppliesOnlyUntilTheUserPicksAGroup) {
    SiteRecord site;
    site.Name = "127.0.0.1";
    site.DefaultGroup = "Music";
    View().Core().Sites().AddSite(site);
    EXPECT_FALSE(Create("http://127.0.0.1:9/clip.avi", [](CreateDownloadDialog& d) {
        EXPECT_EQ(d.GroupBox()->currentText(), QStringLiteral("Music"));
        const int software = d.GroupBox()->findText(QStringLiteral("Software"));
        ASSERT_GE(software, 0);
        d.GroupBox()->setCurrentIndex(software);
        emit d.GroupBox()->activated(software);
        d.UrlBox()->setEditText(QStringLiteral("http://127.0.0.1:9/other.avi"));
        EXPECT_EQ(d.GroupBox()->currentText(), QStringLiteral("Software"));
    }));
}

TEST_F(CreateDownloadTest, AFolderUrlIsRefusedAndTheDialogStaysOpen) {
    bool stillOpen = false;
    EXPECT_FALSE(Create("http://127.0.0.1:9/dir/", [&](CreateDownloadDialog& d) {
        d.accept();
        stillOpen = d.isVisible();
    }));
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].Text, QStringLiteral("The URL is not correct or does not name a file."));
    EXPECT_EQ(harness_.Manager().Count(), 0u);
}

TEST_F(CreateDownloadTest, ATypedChecksumGoesWithTheDownloadAndAMalformedOneIsRefused) {
    const QString hex =
        QStringLiteral("2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    bool refusedAndOpen = false;
    EXPECT_TRUE(Create("http://127.0.0.1:9/pub/tool.exe", [&](CreateDownloadDialog& d) {
        d.StartButton(StartMode::Manually)->click();
        QTest::keyClicks(d.ChecksumBox(), QStringLiteral("sha256=") + hex.left(60));
        d.accept();
        refusedAndOpen = d.isVisible();
        d.ChecksumBox()->clear();
        QTest::keyClicks(d.ChecksumBox(), QStringLiteral("sha256=") + hex);
        d.accept();
    }));
    EXPECT_TRUE(refusedAndOpen);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].Text, QString::fromUtf8(kChecksumRefusedText.English.data(),
                                                   kChecksumRefusedText.English.size()));
    ASSERT_EQ(harness_.Manager().Count(), 1u);
    EXPECT_EQ(ChecksumText(harness_.Manager().EntryAt(0)->GetDownload().TypedChecksum()),
              "sha256=" + hex.toStdString());
}

TEST_F(CreateDownloadTest, ManualAddsAStoppedDownloadNamedAfterItsUrl) {
    EXPECT_TRUE(Create("http://127.0.0.1:9/pub/tool.exe", [](CreateDownloadDialog& d) {
        d.StartButton(StartMode::Manually)->click();
        d.SaveAsBox()->clear();
        d.accept();
    }));
    ASSERT_EQ(harness_.Manager().Count(), 1u);
    const EntryRef entry = harness_.Manager().EntryAt(0);
    EXPECT_EQ(entry->StartFlag(), 0u);
    EXPECT_EQ(entry->Group(), "Software");
    EXPECT_FALSE(entry->GetDownload().IsWorkerActive());
    // An empty "Save as": the folder alone, the file is named after the URL when it starts.
    EXPECT_EQ(entry->GetDownload().GetOptions().FileName, harness_.DownloadFolder() + "/Software/");
    ASSERT_EQ(View().RowCount(), 1);
    EXPECT_EQ(View().RowCells(0)[0], "tool.exe");
    EXPECT_EQ(View().RowImageOf(0), static_cast<int>(RowImage::Stopped));
    // The URL history got the URL.
    EXPECT_EQ(harness_.Histories().UrlHistory.Item(0), "http://127.0.0.1:9/pub/tool.exe");
}

TEST_F(DownloadsViewTest, CreateDownloadsAddsOnlyTheTickedFilesOfTheTree) {
    DownloadsCore& core = View().Core();
    NewDownloadServices services;
    services.Context = &core.Context();
    services.Groups = &core.Groups();
    services.Sites = &core.Sites();
    services.Histories = &core.Histories();
    services.Settings = &core.Settings();
    services.Language = &core.Language();
    const std::vector<SelectionNode> tree = {
        {"pub/", {{"a.zip", {}}, {"b.zip", {}}}},
        {"c.zip", {}},
    };
    CreateDownloadsModel model(services, "http://127.0.0.1:9/", tree, LocalNow());
    CreateDownloadsDialog dialog(model, core.Groups(), core.Language(),
                                 core.Histories().FolderHistory);
    dialog.show();
    QTreeWidget* items = dialog.Tree();
    ASSERT_EQ(items->topLevelItemCount(), 2);
    QTreeWidgetItem* folder = items->topLevelItem(0);
    ASSERT_EQ(folder->childCount(), 2);
    EXPECT_EQ(folder->child(0)->checkState(0), Qt::Checked);
    auto* unselect = Control<QPushButton>(&dialog, CreateDownloadsDialog::kUnselectContent);
    items->setCurrentItem(items->topLevelItem(1));
    EXPECT_FALSE(unselect->isEnabled()); // a file has no content
    items->setCurrentItem(folder);
    ASSERT_TRUE(unselect->isEnabled());
    unselect->click();
    EXPECT_EQ(folder->child(0)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(folder->child(1)->checkState(0), Qt::Unchecked);
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    const std::vector<uint32_t> ids = model.AddTo(harness_.Manager());
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(harness_.Manager().FindDownload(ids[0])->GetDownload().DisplayUrl(),
              "http://127.0.0.1:9/c.zip");
}

// ---- Groups tree -----------------------------------------------------------------------------

TEST_F(DownloadsViewTest, TheTreeFiltersTheListAndAGroupCanBeMadeFromIt) {
    AddIdleEntry(harness_, "a.avi", {}, "Video");
    AddIdleEntry(harness_, "b.mp3", {}, "Music");
    AddIdleEntry(harness_, "c.txt", {}, "Other");
    QTreeWidget* tree = View().Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* groups = tree->topLevelItem(0);
    EXPECT_EQ(groups->text(0), QStringLiteral("Groups"));
    ASSERT_EQ(groups->childCount(), 4);
    EXPECT_EQ(groups->child(3)->text(0), QStringLiteral("Other"));
    EXPECT_TRUE(groups->child(3)->font(0).bold());
    QTreeWidgetItem* states = tree->topLevelItem(1);
    ASSERT_EQ(states->childCount(), 4);
    EXPECT_EQ(states->child(2)->text(0), QStringLiteral("Stopped"));

    EXPECT_TRUE(View().SelectTreeItem(TreeItemKind::Group, "video"));
    ASSERT_EQ(View().RowCount(), 1);
    EXPECT_EQ(View().RowCells(0)[0], "a.avi");
    EXPECT_TRUE(View().SelectTreeItem(TreeItemKind::OtherGroup));
    ASSERT_EQ(View().RowCount(), 1);
    EXPECT_EQ(View().RowCells(0)[0], "c.txt");
    EXPECT_TRUE(View().SelectTreeItem(TreeItemKind::Stopped));
    EXPECT_EQ(View().RowCount(), 3);
    EXPECT_TRUE(View().SelectTreeItem(TreeItemKind::Completed));
    EXPECT_EQ(View().RowCount(), 0);
    EXPECT_FALSE(View().CommandState(kCmdGroupStartAll).value_or(0) & kCommandEnabled);

    DialogDriver driver;
    driver.OnDialog([](QDialog& dialog) {
        auto* group = qobject_cast<GroupDialog*>(&dialog);
        if (!group)
            return false;
        auto* name = Control<QLineEdit>(group, GroupDialog::kNameBox);
        QTest::keyClicks(name, QStringLiteral("Images"));
        group->accept();
        return true;
    });
    EXPECT_TRUE(View().OnCommand(kCmdGroupCreate));
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 5);
    EXPECT_GE(View().Core().Groups().FindByName("Images"), 0);
    EXPECT_EQ(harness_.Histories().FolderHistory.Item(0), harness_.DownloadFolder() + "/Images/");
}

TEST_F(DownloadsViewTest, DeletingAGroupRemovesItsDownloadsFirst) {
    AddIdleEntry(harness_, "a.avi", {}, "Video");
    AddIdleEntry(harness_, "b.mp3", {}, "Music");
    ASSERT_TRUE(View().SelectTreeItem(TreeItemKind::Group, "Video"));
    DialogDriver driver;
    driver.OnDialog([](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        return box && ClickButton(*box, QMessageBox::Yes);
    });
    driver.OnDialog([](QDialog& dialog) {
        auto* ask = qobject_cast<AskUserDialog*>(&dialog);
        if (!ask || !ask->ButtonFor(1))
            return false;
        ask->ButtonFor(1)->click(); // keep the file
        return true;
    });
    EXPECT_TRUE(View().OnCommand(kCmdGroupDelete));
    ASSERT_EQ(driver.Messages().size(), 1u);
    EXPECT_EQ(driver.Messages()[0].Text,
              QStringLiteral("Do you really want to delete the selected items?\nAll downloads of "
                             "this group will be removed from the list as well."));
    EXPECT_EQ(View().Core().Groups().FindByName("Video"), -1);
    EXPECT_EQ(harness_.Manager().Count(), 1u);
    EXPECT_EQ(View().SelectedTreeKind(), TreeItemKind::GroupsRoot);
    EXPECT_EQ(View().RowCount(), 1);
}

TEST_F(DownloadsViewTest, TheSectionsMapDrawsNothingWithoutAKnownSize) {
    SectionsMapWidget map;
    map.resize(2 + 8 * 20, 2 + 9 * 4);
    const auto doneCells = [&map] {
        const QImage image = map.grab().toImage();
        int done = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == QColor(0, 200, 255))
                    ++done;
        return done;
    };
    map.SetSections(kUnknownSize, {Section(0, kUnknownSize, 5000)});
    EXPECT_EQ(doneCells(), 0);
    map.SetSections(0, {Section(0, 0, 0)});
    EXPECT_EQ(doneCells(), 0);
    map.SetSections(8000, {Section(0, 8000, 4000)});
    // Half of the 80 cells are done, 6 × 7 pixels each.
    EXPECT_EQ(doneCells(), 40 * 6 * 7);
}

} // namespace
} // namespace torvik
