/*
 * Exercises SettingsStore against real files, threads and child processes, with a temporary folder
 * for each test that also holds the password key. Many tests write through one store and read back
 * through a second one on the same path, so that the check goes by the file and not by memory. A
 * table of settings drives the checks of defaults and setters; further tests cover binary layouts,
 * damaged text, failed or interrupted writes, locking, batches and passwords. Small helper classes
 * set up the conditions for these: a file size limit, a lock held by another process and a count
 * of file replacements.
 */
#include "app/SettingsStore.h"

#include "common/AtomicFile.h"
#include "platform/KeyFileKeySource.h"
#include "platform/SecretProtector.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

namespace torvik {
namespace {

// Owns a new directory and removes the whole tree when it goes out of scope. Copying is disabled
// because two owners would remove the same path.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "torvik-settings-XXXXXX").string();
        // mkdtemp replaces the six X characters in the buffer itself, so it needs the writable
        // string, and path_ takes the name only after the call has succeeded.
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempFolder() {
        // With an error code a failed removal is reported as a value; an exception leaving a
        // destructor would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A file that cannot be read gives the same empty string as an empty file, so a caller that needs
// to tell them apart has to check for existence itself.
std::string ReadText(const std::string& path) {
    const FileReadResult read = ReadWholeFile(path);
    return read.Ok ? read.Data : std::string();
}

// Gives bare names without the folder. The set makes comparisons independent of the order in which
// the directory lists its entries, and a missing folder gives an empty set.
std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.insert(entry.path().filename().string());
    return names;
}

// Each test works on a settings file in its own folder, with passwords protected by a key file
// there too (never the user's keyring).
class SettingsStoreTest : public ::testing::Test {
  protected:
    std::string File() const { return temp_ / "config/settings"; }
    std::string Folder() const { return temp_ / "config"; }
    // Builds a new protector on each call, over the same key folder and lock file. Two stores
    // therefore share no protector object, and a password written by one can be read by the other
    // only through what is on disk.
    std::shared_ptr<SecretProtector> Protector() const {
        return std::make_shared<AesSecretProtector>(
            std::vector<std::shared_ptr<SecretKeySource>>{
                std::make_shared<KeyFileKeySource>(temp_ / "keys")},
            temp_ / "keys/secret.key.lock");
    }
    // Every call makes a separate store on the same path. Opening a second one is how the tests
    // check what really reached the file, since it knows nothing of the first one's memory.
    std::unique_ptr<SettingsStore> Open() const {
        return std::make_unique<SettingsStore>(File(), Protector());
    }
    // Puts text in place without going through a store, so the folder has to be made here first. A
    // failed ASSERT leaves only this helper, not the test that called it.
    void WriteFile(const std::string& text) const {
        std::filesystem::create_directories(Folder());
        ASSERT_TRUE(WriteFileAtomically(File(), text).Ok);
    }

    // As a fixture member it outlives the stores that are local to a test body, so the folder is
    // still there while they are destroyed.
    TempFolder temp_;
};

// ---- Defaults and the typed accessors --------------------------------------------------------

using Value = std::variant<int, std::string>;

// Wraps a typed getter and setter so that integer and string settings fit in one loop. The
// alternative held by Default tells which kind a row is, and Set must be given a Value of that
// same kind, because std::get throws on the other one.
struct SettingRow {
    const char* Section;
    const char* Name;
    Value Default;
    std::function<Value(const SettingsStore&)> Get;
    std::function<void(SettingsStore&, const Value&)> Set;
    bool Protected = false;
};

// The accessor name is pasted behind Set, so MaxSections yields the calls MaxSections() and
// SetMaxSections(). A setting whose two names do not follow this pattern cannot use these macros.
#define INT_ROW(section, name, def, Accessor)                                                      \
    SettingRow {                                                                                   \
        section, name, Value(def), [](const SettingsStore& s) { return Value(s.Accessor()); },     \
            [](SettingsStore& s, const Value& v) { s.Set##Accessor(std::get<int>(v)); }            \
    }
#define STRING_ROW(section, name, def, Accessor)                                                   \
    SettingRow {                                                                                   \
        section, name, Value(std::string(def)),                                                    \
            [](const SettingsStore& s) { return Value(s.Accessor()); },                            \
            [](SettingsStore& s, const Value& v) { s.Set##Accessor(std::get<std::string>(v)); }    \
    }
// Takes no default, because a password that was never set reads as empty. The final true marks the
// row so that the setter test also looks at the stored form.
#define SECRET_ROW(section, name, Accessor)                                                        \
    SettingRow {                                                                                   \
        section, name, Value(std::string()),                                                       \
            [](const SettingsStore& s) { return Value(s.Accessor()); },                            \
            [](SettingsStore& s, const Value& v) { s.Set##Accessor(std::get<std::string>(v)); },   \
            true                                                                                   \
    }

// Every setting of the store with its section, value name and default, as the program documents
// them; the accessors are checked against this table, not against their own code.
const std::vector<SettingRow>& AllSettings() {
    // Built on first use and shared after that. The setter test numbers the rows by their position
    // in two separate passes, so the order must stay the same for the whole run.
    static const std::vector<SettingRow> rows = {
        STRING_ROW("", "Path", "", Path),

        INT_ROW("Settings", "ActivePlugin", 0, ActivePlugin),
        INT_ROW("Settings", "LastGrp", 2147483647, LastGrp),
        INT_ROW("Settings", "RetreiveInfoWhileGettingList", 0, RetreiveInfoWhileGettingList),
        INT_ROW("Settings", "HFE_FPM", 0, HFEFPM),

        INT_ROW("Settings\\Network", "InternetAccessType", 1, InternetAccessType),
        STRING_ROW("Settings\\Network", "UserName", "", UserName),
        SECRET_ROW("Settings\\Network", "UserPassword", UserPassword),
        STRING_ROW("Settings\\Network", "Referer", "", Referer),
        INT_ROW("Settings\\Network", "UseHttp1.1", 1, UseHttp11),
        INT_ROW("Settings\\Network", "PassiveMode", 0, PassiveMode),
        INT_ROW("Settings\\Network", "TransferType", 2, TransferType),
        STRING_ROW("Settings\\Network", "ASCIIExts", "txt htm html shtml", ASCIIExts),
        INT_ROW("Settings\\Network", "RetriesTime", 5000, RetriesTime),
        INT_ROW("Settings\\Network", "SectionMinSize", 102400, SectionMinSize),
        INT_ROW("Settings\\Network", "MaxSections", 10, MaxSections),
        INT_ROW("Settings\\Network", "TrafficRestriction", -1, TrafficRestriction),
        INT_ROW("Settings\\Network", "MaxAttempts", -1, MaxAttempts),
        INT_ROW("Settings\\Network", "IgnoreRestrictions", 0, IgnoreRestrictions),
        INT_ROW("Settings\\Network", "RestartSpeedLow", 0, RestartSpeedLow),
        STRING_ROW("Settings\\Network", "Agent", "Torvik/95", Agent),
        INT_ROW("Settings\\Network", "ReserveDiskSpace", 0, ReserveDiskSpace),
        INT_ROW("Settings\\Network", "Timeout", 120000, Timeout),
        STRING_ROW("Settings\\Network", "HttpProxy_Name", "", HttpProxyName),
        STRING_ROW("Settings\\Network", "HttpProxy_UserName", "", HttpProxyUserName),
        SECRET_ROW("Settings\\Network", "HttpProxy_Password", HttpProxyPassword),
        STRING_ROW("Settings\\Network", "HttpsProxy_Name", "", HttpsProxyName),
        STRING_ROW("Settings\\Network", "HttpsProxy_UserName", "", HttpsProxyUserName),
        SECRET_ROW("Settings\\Network", "HttpsProxy_Password", HttpsProxyPassword),
        STRING_ROW("Settings\\Network", "FtpProxy_Name", "", FtpProxyName),
        STRING_ROW("Settings\\Network", "FtpProxy_UserName", "", FtpProxyUserName),
        SECRET_ROW("Settings\\Network", "FtpProxy_Password", FtpProxyPassword),
        INT_ROW("Settings\\Network", "UseCookie", 1, UseCookie),
        INT_ROW("Settings\\Network", "OnNotFound", 0, OnNotFound),
        INT_ROW("Settings\\Network", "OnAccDenied", 0, OnAccDenied),
        INT_ROW("Settings\\Network", "OnAlreadyExist", 2, OnAlreadyExist),
        INT_ROW("Settings\\Network", "OnSizeChange", 3, OnSizeChange),
        STRING_ROW("Settings\\Network", "AddExt", "!!!", AddExt),
        INT_ROW("Settings\\Network", "DontRestartIfNoResume", 0, DontRestartIfNoResume),
        INT_ROW("Settings\\Network", "CurrentTUM", 2, CurrentTUM),
        INT_ROW("Settings\\Network", "DDR", 0, DDR),
        INT_ROW("Settings\\Network", "AutoDelCompleted", 0, AutoDelCompleted),
        INT_ROW("Settings\\Network", "Autosave", 600000, Autosave),
        INT_ROW("Settings\\Network", "NOW", 0, NOW),

        INT_ROW("Settings\\Monitor", "IE", 1, IE),
        INT_ROW("Settings\\Monitor", "Clipboard", 0, Clipboard),
        STRING_ROW("Settings\\Monitor", "Extensions",
                   "asp aspx php php3 htm html shtml stm shtm cgi chtml js java class jar ram m3u "
                   "mp3url map pac phtml css gif bmp jpg pcx pl",
                   Extensions),
        INT_ROW("Settings\\Monitor", "IgnoreExtensions", 1, IgnoreExtensions),
        INT_ROW("Settings\\Monitor", "ALTShouldPressed", 0, ALTShouldPressed),

        INT_ROW("Settings\\Update", "Auto", 1, UpdateAuto),
        STRING_ROW("Settings\\Update", "URL", "https://update.torvik.example/", UpdateUrl),
        STRING_ROW("Settings\\Update", "UpdateFile", "", UpdateFile),

        INT_ROW("Settings\\General", "StartMinimized", 0, StartMinimized),
        INT_ROW("Settings\\General", "CloseAsMinimize", 1, CloseAsMinimize),
        INT_ROW("Settings\\General", "MinToTray", 1, MinToTray),

        INT_ROW("Settings\\View", "SWBar", 1, SWBar),
        INT_ROW("Settings\\View", "AllGroups", 1, AllGroups),
        INT_ROW("Settings\\View", "DLInfo", 1, DLInfo),
        INT_ROW("Settings\\View", "SchedulerLog", 1, SchedulerLog),
        INT_ROW("Settings\\View", "HFELog", 1, HFELog),
        INT_ROW("Settings\\View", "Toolbar", 1, Toolbar),
        INT_ROW("Settings\\View", "StatusBar", 1, StatusBar),
        STRING_ROW("Settings\\View", "Language", "English", Language),

        STRING_ROW("Settings\\Dial", "LastEntry", "", LastEntry),
        INT_ROW("Settings\\Dial", "Auto", 0, DialAuto),
    };
    return rows;
}

// Only used to label failures. A value in the root section shows as a backslash followed by its
// name, for example "\Path".
std::string RowName(const SettingRow& row) {
    return std::string(row.Section) + "\\" + row.Name;
}

TEST_F(SettingsStoreTest, AnEmptyStoreGivesEveryDefaultAndWritesNothing) {
    auto store = Open();
    for (const SettingRow& row : AllSettings())
        EXPECT_EQ(row.Get(*store), row.Default) << RowName(row);
    // These two are binary values without a default, so they are not in the table and have to
    // report absence through an empty optional.
    EXPECT_FALSE(store->TrafficModes().has_value());
    EXPECT_FALSE(store->LastCheck().has_value());
    EXPECT_EQ(store->LoadProblem(), "");
    // Getters never write defaults: not even the folder exists.
    EXPECT_FALSE(std::filesystem::exists(Folder()));
}

TEST_F(SettingsStoreTest, EachSetterWritesItsOwnValueNameInItsOwnSection) {
    {
        auto store = Open();
        int n = 0;
        for (const SettingRow& row : AllSettings()) {
            // The row's position makes each value distinct: the first row, Path, gets "value 1"
            // and the second, ActivePlugin, gets 1002. If two setters shared a value name, the
            // later one would overwrite the earlier, and the earlier row would fail when read
            // back.
            ++n;
            if (std::holds_alternative<int>(row.Default))
                row.Set(*store, Value(1000 + n));
            else
                row.Set(*store, Value("value " + std::to_string(n)));
        }
    }
    auto store = Open(); // a new store: the values come from the file
    int n = 0;
    for (const SettingRow& row : AllSettings()) {
        ++n;
        if (std::holds_alternative<int>(row.Default)) {
            // Reads by the section and name in the table, past the typed getter. A getter and
            // setter that agreed on the same wrong name would pass the next check but fail this
            // one. The fallback -7 is a number no row writes.
            EXPECT_EQ(store->GetInt(row.Section, row.Name, -7), 1000 + n) << RowName(row);
            EXPECT_EQ(row.Get(*store), Value(1000 + n)) << RowName(row);
            continue;
        }
        const std::string expected = "value " + std::to_string(n);
        EXPECT_EQ(row.Get(*store), Value(expected)) << RowName(row);
        if (row.Protected) {
            EXPECT_EQ(store->GetSecret(row.Section, row.Name), expected) << RowName(row);
            // The plain string getter shows what is stored, which must begin with the marker,
            // while GetSecret and the typed getter both give the password back in clear.
            EXPECT_TRUE(store->GetString(row.Section, row.Name).starts_with(kProtectedMarker))
                << RowName(row);
        } else {
            EXPECT_EQ(store->GetString(row.Section, row.Name), expected) << RowName(row);
        }
    }
}

TEST_F(SettingsStoreTest, AnAgentStartingWithTheProgramNameReadsAsTodaysAgent) {
    // The replacement is a case-sensitive prefix match made on reading: "TorvikPro 1.0
    // (compatible)" is replaced too, while "torvik/1" and "My Torvik" are not. A stored empty
    // agent stays empty and does not turn into the default.
    auto store = Open();
    const struct {
        const char* stored;
        const char* read;
    } cases[] = {
        {"Torvik/90", "Torvik/95"},
        {"Torvik", "Torvik/95"},
        {"TorvikPro 1.0 (compatible)", "Torvik/95"},
        {"Mozilla/5.0 (X11; Linux x86_64)", "Mozilla/5.0 (X11; Linux x86_64)"},
        {"torvik/1", "torvik/1"},
        {"My Torvik", "My Torvik"},
        {"", ""},
    };
    for (const auto& c : cases) {
        store->SetAgent(c.stored);
        EXPECT_EQ(store->Agent(), c.read) << c.stored;
        EXPECT_EQ(store->GetString("Settings\\Network", "Agent"), c.stored); // stored as given
    }
}

TEST_F(SettingsStoreTest, AValueOfAnotherKindReadsAsMissing) {
    auto store = Open();
    // The text "20" is not converted to a number. The integer getter finds a string there and
    // answers with the default 10, just as if the value were missing.
    ASSERT_TRUE(store->SetString("Settings\\Network", "MaxSections", "20"));
    EXPECT_EQ(store->MaxSections(), 10);
    ASSERT_TRUE(store->SetInt("Settings\\View", "Language", 3));
    EXPECT_EQ(store->Language(), "English");
    EXPECT_FALSE(store->GetBinary("Settings\\View", "Language").has_value());
    // The mismatch changes nothing in the store: the integer is still there and still reports its
    // own kind.
    EXPECT_EQ(store->KindOf("Settings\\View", "Language"), ValueKind::Int);
}

TEST_F(SettingsStoreTest, SectionAndValueNamesIgnoreCaseAndKeepTheirFirstSpelling) {
    auto store = Open();
    ASSERT_TRUE(store->SetInt("settings\\NETWORK", "maxsections", 4));
    EXPECT_EQ(store->MaxSections(), 4);
    store->SetMaxSections(5);
    // SetMaxSections found the existing entry despite the different case and changed it in place,
    // so there is one name, still spelled as it was first written.
    EXPECT_EQ(store->ValueNames("Settings\\Network"), std::vector<std::string>{"maxsections"});
    // Leading, doubled and trailing backslashes are ignored, so this odd path names the same
    // section as "Settings\Network".
    EXPECT_EQ(store->GetInt("\\Settings\\\\Network\\", "MAXSECTIONS", 0), 5);
}

// ---- Binary accessors --------------------------------------------------------------------------

TEST_F(SettingsStoreTest, TrafficModesAreAcceptedOnlyWithExactly36Bytes) {
    auto store = Open();
    // Nine words of four bytes make the 36 bytes. The last word has all its bits set, to show that
    // the value survives as an unsigned number.
    const TrafficModeWords words = {1, 2, 3, 4, 5, 6, 7, 8, 0xFFFFFFFFu};
    store->SetTrafficModes(words);
    EXPECT_EQ(store->GetBinary("Settings\\Network", "TUM")->size(), 36u);
    EXPECT_EQ(store->TrafficModes(), words);

    // Covers no bytes, one too few, one too many and exactly twice the length. A longer block must
    // be refused as well, not cut down to its first 36 bytes.
    for (const size_t length : {0u, 35u, 37u, 72u}) {
        ASSERT_TRUE(store->SetBinary("Settings\\Network", "TUM", std::string(length, '\x01')));
        EXPECT_FALSE(store->TrafficModes().has_value()) << length;
    }
    std::string exact(36, '\0');
    // Byte 0 is the lowest byte of the first word, which gives 7. Byte 35 is the highest byte of
    // the ninth word, which starts at byte 32, so 0x80 there gives 0x80000000.
    exact[0] = 7;
    exact[35] = '\x80';
    ASSERT_TRUE(store->SetBinary("Settings\\Network", "TUM", exact));
    const std::optional<TrafficModeWords> read = store->TrafficModes();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ((*read)[0], 7u);
    EXPECT_EQ((*read)[8], 0x80000000u); // little-endian words
}

TEST_F(SettingsStoreTest, TheLastCheckTimeIsSixteenBytesOfSixteenBitFields) {
    auto store = Open();
    // Eight fields of two bytes each make 16 bytes. Every field has a different value, so a
    // swapped pair would show when the record is compared.
    const SystemTimeRecord time{2026, 12, 5, 18, 14, 55, 7, 250};
    store->SetLastCheck(time);
    const std::optional<std::string> bytes = store->GetBinary("Settings\\Update", "LastCheck");
    ASSERT_TRUE(bytes.has_value());
    ASSERT_EQ(bytes->size(), 16u);
    // 2026 is 0x07EA, so the low byte 0xEA comes first and 0x07 second. This pins the byte order
    // in the file, which a round trip alone would not show.
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[0]), 2026 & 0xFF);
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[1]), 2026 >> 8);
    EXPECT_EQ(Open()->LastCheck(), time);
    for (const size_t length : {15u, 17u}) {
        ASSERT_TRUE(store->SetBinary("Settings\\Update", "LastCheck", std::string(length, '\x02')));
        EXPECT_FALSE(store->LastCheck().has_value()) << length;
    }
}

TEST_F(SettingsStoreTest, WindowPlacementRoundTripsAndAWrongLengthCountsAsMissing) {
    auto store = Open();
    EXPECT_FALSE(store->RestoreWindowPlacement("MainFrm").has_value());
    WindowPlacement placement;
    placement.Flags = 2;
    placement.ShowCommand = WindowPlacement::kShowMaximized;
    // The negative coordinates check that signs survive the trip through raw bytes.
    placement.MinX = -32000;
    placement.MinY = -32000;
    placement.MaxX = -1;
    placement.MaxY = -8;
    placement.NormalLeft = 100;
    placement.NormalTop = 50;
    placement.NormalRight = 1380;
    placement.NormalBottom = 850;
    store->SaveWindowPlacement("MainFrm", placement);
    // The ten fields set above take 40 bytes, and the length stored in front of them takes four
    // more.
    EXPECT_EQ(store->GetBinary("Settings\\View\\Windows", "MainFrm")->size(), 44u);
    EXPECT_EQ(Open()->RestoreWindowPlacement("MainFrm"), placement);

    const std::string good = *store->GetBinary("Settings\\View\\Windows", "MainFrm");
    std::string badLengthField = good;
    badLengthField[0] = 40;
    // Tries 40 bytes, 48 bytes, and a block of the right 44 bytes whose first byte has been
    // changed to 40. The last one shows that a fitting size alone is not enough: the block's own
    // length field has to agree.
    for (const std::string& stored :
         {good.substr(0, 40), good + std::string(4, '\0'), badLengthField}) {
        ASSERT_TRUE(store->SetBinary("Settings\\View\\Windows", "MainFrm", stored));
        EXPECT_FALSE(store->RestoreWindowPlacement("MainFrm").has_value()) << stored.size();
    }
}

TEST_F(SettingsStoreTest, PaneSizesRestoreOnlyWhenBothAreNonZero) {
    auto store = Open();
    EXPECT_FALSE(store->RestorePaneSize("SWBar").has_value());
    store->SavePaneSize("SWBar", {240, 600});
    // A pane size is kept as two plain integers, under the pane's name with "x" and "y" added.
    EXPECT_EQ(store->GetInt("Settings\\View\\Windows", "SWBarx", 0), 240);
    EXPECT_EQ(store->GetInt("Settings\\View\\Windows", "SWBary", 0), 600);
    EXPECT_EQ(store->RestorePaneSize("SWBar"), (PaneSize{240, 600}));
    // One zero is enough to refuse the pair, even though the other number is usable. Deleting one
    // of the two values further down has the same effect.
    store->SavePaneSize("DownloadsGroups", {0, 300});
    EXPECT_FALSE(store->RestorePaneSize("DownloadsGroups").has_value());
    ASSERT_TRUE(store->DeleteValue("Settings\\View\\Windows", "SWBary"));
    EXPECT_FALSE(store->RestorePaneSize("SWBar").has_value());
}

TEST_F(SettingsStoreTest, SplittersRestoreTheirRatioOrOneHalf) {
    auto store = Open();
    // Comparing floats exactly is fine here, since 0.5 and 0.25 have exact binary forms and the
    // ratio is stored as its four raw bytes.
    EXPECT_EQ(store->RestoreSplitter("Downloads_DL_LOG"), 0.5f);
    store->SaveSplitter("Downloads_DL_LOG", 0.25f);
    EXPECT_EQ(store->GetBinary("Settings\\View\\Splitters", "Downloads_DL_LOG")->size(), 4u);
    EXPECT_EQ(Open()->RestoreSplitter("Downloads_DL_LOG"), 0.25f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // None of these can be a share of a window. The getter must answer one half for them; a NaN in
    // particular fails every ordinary comparison, so a careless range check could let it through.
    for (const float unusable : {nan, infinity, 2.0f, -0.5f}) {
        store->SaveSplitter("HFE_FL_L", unusable);
        EXPECT_EQ(store->RestoreSplitter("HFE_FL_L"), 0.5f) << unusable;
    }
    ASSERT_TRUE(store->SetBinary("Settings\\View\\Splitters", "Scheduler_T_L", "\x01\x02\x03"));
    EXPECT_EQ(store->RestoreSplitter("Scheduler_T_L"), 0.5f);
}

TEST_F(SettingsStoreTest, ListViewsRestoreOnlyAMatchingOrderAndWidthPair) {
    auto store = Open();
    // Turns each number into four bytes, lowest first, so that the test can store blocks
    // SaveListView would not produce. 0x00010064 becomes the bytes 64 00 01 00.
    const auto block = [](std::vector<uint32_t> values) {
        std::string bytes;
        for (const uint32_t v : values)
            for (int i = 0; i < 4; ++i)
                bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return bytes;
    };
    const char* kSection = "Settings\\View\\ListViews";

    // Only the order stored: the list keeps its default columns.
    ASSERT_TRUE(store->SetBinary(kSection, "DownloadsListO", block({2, 0, 1})));
    EXPECT_FALSE(store->RestoreListView("DownloadsList").has_value());

    // Only the low 16 bits of a width count: 0x00010064 gives 0x0064, which is 100, and 0xFFFF0000
    // gives 0. The upper bits must not make the pair invalid.
    ASSERT_TRUE(store->SetBinary(kSection, "DownloadsListW", block({0x00010064, 80, 0xFFFF0000})));
    const std::optional<ListViewColumns> columns = store->RestoreListView("DownloadsList");
    ASSERT_TRUE(columns.has_value());
    EXPECT_EQ(columns->Order, (std::vector<int32_t>{2, 0, 1}));
    EXPECT_EQ(columns->Widths, (std::vector<int32_t>{100, 80, 0})); // the low 16 bits

    // An order is accepted only if it names each column from 0 up to the count exactly once and
    // has as many entries as there are widths. 0xFFFFFFFF reads as -1 in a signed column number,
    // and the extra "\x01" makes nine bytes where eight would be two integers.
    const struct {
        const char* what;
        std::string order;
        std::string widths;
    } refused[] = {
        {"different counts", block({0, 1}), block({10, 20, 30})},
        {"a column twice", block({0, 0, 1}), block({10, 20, 30})},
        {"a column that does not exist", block({0, 1, 3}), block({10, 20, 30})},
        {"a negative column", block({0, 1, 0xFFFFFFFFu}), block({10, 20, 30})},
        {"a partial integer", block({0, 1}) + "\x01", block({10, 20})},
        {"no columns", "", ""},
    };
    for (const auto& c : refused) {
        // Both halves are overwritten in every round, so a refusal can come only from the current
        // row and not from a remnant of the one before.
        ASSERT_TRUE(store->SetBinary(kSection, "SitesListO", c.order));
        ASSERT_TRUE(store->SetBinary(kSection, "SitesListW", c.widths));
        EXPECT_FALSE(store->RestoreListView("SitesList").has_value()) << c.what;
    }

    store->SaveListView("HFEFileList", {{1, 0}, {120, 64}});
    EXPECT_EQ(Open()->RestoreListView("HFEFileList"), (ListViewColumns{{1, 0}, {120, 64}}));
}

// ---- The file ----------------------------------------------------------------------------------

TEST_F(SettingsStoreTest, AnyBytesRoundTripInNamesStringsAndBinaries) {
    // Holds each byte value once, including the zero byte, quotes, backslash and line breaks, so
    // neither strings nor binaries may depend on a terminator or on valid UTF-8.
    std::string allBytes;
    for (int b = 0; b < 256; ++b)
        allBytes.push_back(static_cast<char>(b));
    // This section name contains the characters that have a meaning in the file format, such as
    // brackets, colon, equals sign and comment marks, plus a control character and a trailing
    // space.
    const std::string awkwardSection = "Settings\\Groups\\ [Video]%: =\"#;\x01 ";
    // The list includes the empty name and names with outer spaces. "%41" must come back as it is
    // and not as "A". The last literal is split in two because a hex escape takes in every hex
    // digit that follows it, and "c1" would become part of it.
    const std::vector<std::string> names = {
        "",
        " lead",
        "trail ",
        "a:b=c",
        "[x]",
        "#hash",
        ";semi",
        "%41",
        "q\"uote",
        "back\\slash",
        "tab\there",
        "new\nline",
        "caf\xc3\xa9",
        "bad\xff\xfe utf8",
        "\xc2\x85"
        "c1",
    };
    {
        auto store = Open();
        ASSERT_TRUE(store->SetBinary("Settings", "AllBytes", allBytes));
        ASSERT_TRUE(store->SetString("Settings", "AllBytesText", allBytes));
        // The literals are split for the same reason: the "e" after \x9f is itself a hex digit.
        ASSERT_TRUE(store->SetString("Settings", "Utf8",
                                     "Gr\xc3\xbc\xc3\x9f"
                                     "e \xe2\x82\xac \xf0\x9f\x98\x80"));
        ASSERT_TRUE(store->SetBinary("Settings", "Empty", ""));
        for (size_t i = 0; i < names.size(); ++i)
            ASSERT_TRUE(store->SetInt(awkwardSection, names[i], static_cast<int>(i)));
        ASSERT_TRUE(store->SetInt("Settings", "Min", std::numeric_limits<int>::min()));
        ASSERT_TRUE(store->SetInt("Settings", "Max", std::numeric_limits<int>::max()));
    }
    auto store = Open();
    EXPECT_EQ(store->LoadProblem(), "");
    EXPECT_EQ(store->GetBinary("Settings", "AllBytes"), allBytes);
    EXPECT_EQ(store->GetString("Settings", "AllBytesText"), allBytes);
    EXPECT_EQ(store->GetString("Settings", "Utf8"), "Gr\xc3\xbc\xc3\x9f"
                                                    "e \xe2\x82\xac \xf0\x9f\x98\x80");
    // An empty binary is a value that exists. The optional must hold an empty string, which is
    // different from the empty optional given for a missing value.
    EXPECT_EQ(store->GetBinary("Settings", "Empty"), std::string());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(store->GetInt(awkwardSection, names[i], -1), static_cast<int>(i)) << i;
    // Names come back in the order in which they were first written, so the vectors can be
    // compared directly.
    EXPECT_EQ(store->ValueNames(awkwardSection), names);
    EXPECT_EQ(store->GetInt("Settings", "Min", 0), std::numeric_limits<int>::min());
    EXPECT_EQ(store->GetInt("Settings", "Max", 0), std::numeric_limits<int>::max());

    // Readable text: every line is printable, and the common sections look as they are named.
    const std::string text = ReadText(File());
    // The cast matters because char may be signed: bytes from 0x80 up would then be negative and
    // fail the comparison, although UTF-8 text in the file is allowed.
    for (const char c : text)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
    EXPECT_NE(text.find("\n[Settings]\n"), std::string::npos);
}

TEST_F(SettingsStoreTest, ReadsAHandWrittenFile) {
    // The text mixes what a person's editor may produce: indented headers, trailing blanks, both
    // kinds of line end, both comment marks, empty lines, and hex digits in either case. The
    // header "[]" stands for the root section, where Path lives.
    WriteFile("# hand-made\n"
              "[]\n"
              "Path:str=\"/srv/torvik\"\n"
              "\n"
              "  [Settings\\Network]  \r\n"
              "MaxSections:int=16\r\n"
              "  Agent:str=\"Fetcher/1.0\"   \n"
              "; a comment\n"
              "TrafficRestriction:int=4294967295\n"
              "TUM:bin=0A000000FFFFFFFFffffffff0a000000ffffffffffffffff0a000000ffffffffffffffff\n");
    auto store = Open();
    EXPECT_EQ(store->LoadProblem(), "");
    EXPECT_EQ(store->Path(), "/srv/torvik");
    EXPECT_EQ(store->MaxSections(), 16);
    EXPECT_EQ(store->Agent(), "Fetcher/1.0");
    // 4294967295 is 0xFFFFFFFF, which as a signed 32-bit number is -1. The unsigned spelling is
    // therefore accepted and not treated as too large.
    EXPECT_EQ(store->TrafficRestriction(), -1);
    ASSERT_TRUE(store->TrafficModes().has_value());
    // The 72 hex digits are 36 bytes, and the first four, 0A 00 00 00, read lowest byte first as
    // 10.
    EXPECT_EQ((*store->TrafficModes())[0], 10u);
}

TEST_F(SettingsStoreTest, SeesChangesMadeToTheFileFromOutside) {
    auto store = Open();
    store->SetMaxSections(3);
    auto other = Open();
    other->SetMaxSections(7); // another store (or process) rewrites the file
    // There is no call to reload: the getter itself has to notice that the file has changed since
    // it was last read.
    EXPECT_EQ(store->MaxSections(), 7);
    // An editor that rewrites the file in place.
    {
        // Truncating and writing in place changes the existing file instead of renaming a new one
        // over it, so the store has to notice this kind of change as well. The inner block closes
        // the stream, which flushes it before the next read.
        std::ofstream edit(File(), std::ios::trunc);
        edit << "[Settings\\Network]\nMaxSections:int=12\nTimeout:int=1000\n";
    }
    EXPECT_EQ(store->MaxSections(), 12);
    EXPECT_EQ(store->Timeout(), 1000);
    std::filesystem::remove(File());
    // With the file gone the store must not go on answering from memory; it falls back to the
    // default 10.
    EXPECT_EQ(store->MaxSections(), 10);
}

TEST_F(SettingsStoreTest, AReadScopeLooksAtTheFileOnceAndSeesItsOwnChanges) {
    auto store = Open();
    store->SetMaxSections(3);
    auto other = Open(); // another program's store on the same file
    {
        // Until the end of the block the getters of this store on this thread answer from one look
        // at the file, so values that belong together cannot come from two versions of it.
        const SettingsStore::ReadScope reads(*store);
        EXPECT_EQ(store->MaxSections(), 3);
        other->SetMaxSections(7);
        other->SetTimeout(1000);
        // What the file held at the scope's first read, for every value.
        EXPECT_EQ(store->MaxSections(), 3);
        // Timeout had not been read in the scope before the other store changed it, yet it still
        // gives the default. The scope holds the whole file as it was, not just the values already
        // asked for.
        EXPECT_EQ(store->Timeout(), 120000);
        // A scope of another store on this thread leaves this one's alone.
        const SettingsStore::ReadScope otherReads(*other);
        EXPECT_EQ(store->MaxSections(), 3);
        // A write inside the scope is visible to the scope's own reads at once, although changes
        // from outside stay hidden.
        store->SetAgent("Fetcher/2.0");
        EXPECT_EQ(store->Agent(), "Fetcher/2.0");
    }
    // The write made inside the scope did not put the old view back into the file: the other
    // store's 7 and 1000 are still there, next to the new agent.
    EXPECT_EQ(store->MaxSections(), 7);
    EXPECT_EQ(store->Timeout(), 1000);
    EXPECT_EQ(other->Agent(), "Fetcher/2.0");
}

TEST_F(SettingsStoreTest, SectionsListTheirSubsectionsAndGoWithEverythingBelowThem) {
    auto store = Open();
    EXPECT_FALSE(store->SectionExists("Settings\\Groups"));
    // Ok says that the section exists after the call, CreatedNow that this call made it. Asking
    // again in another spelling finds the same section, so only the second flag changes.
    const SectionCreation first = store->CreateSection("Settings\\Groups");
    EXPECT_TRUE(first.Ok);
    EXPECT_TRUE(first.CreatedNow);
    EXPECT_TRUE(Open()->SectionExists("Settings\\Groups")); // an empty section is kept
    const SectionCreation again = store->CreateSection("settings\\groups");
    EXPECT_TRUE(again.Ok);
    EXPECT_FALSE(again.CreatedNow);

    for (const char* group : {"Video", "Music", "Software", "Other"}) {
        const std::string section = std::string("Settings\\Groups\\") + group;
        ASSERT_TRUE(
            store->SetString(section, "OutFolder", std::string("/home/u/Downloads/") + group));
        ASSERT_TRUE(store->SetInt(section, "Priority", 2));
    }
    // Adds a level below Video, to show that the list of subsections names direct children only
    // and that deleting a section reaches further down.
    ASSERT_TRUE(store->SetInt("Settings\\Groups\\Video\\Deeper", "X", 1));
    EXPECT_EQ(store->SubsectionNames("Settings\\Groups"),
              (std::vector<std::string>{"Video", "Music", "Software", "Other"}));
    EXPECT_EQ(store->SubsectionNames("Settings"), std::vector<std::string>{"Groups"});
    EXPECT_EQ(store->ValueNames("Settings\\Groups\\Music"),
              (std::vector<std::string>{"OutFolder", "Priority"}));
    // A section that only exists through one below it.
    ASSERT_TRUE(store->SetInt("A\\B\\C", "V", 1));
    // Nothing was ever stored in A\B itself. It counts as existing because a section below it
    // does, and the root lists "A" for the same reason.
    EXPECT_TRUE(store->SectionExists("A\\B"));
    EXPECT_EQ(store->SubsectionNames(""), (std::vector<std::string>{"Settings", "A"}));

    ASSERT_TRUE(store->DeleteSection("Settings\\Groups\\VIDEO"));
    EXPECT_FALSE(store->SectionExists("Settings\\Groups\\Video\\Deeper"));
    EXPECT_EQ(Open()->SubsectionNames("Settings\\Groups"),
              (std::vector<std::string>{"Music", "Software", "Other"}));
    // The empty name is the root. Deleting it would take every setting along, so the call is
    // refused.
    EXPECT_FALSE(store->DeleteSection(""));
    ASSERT_TRUE(store->DeleteValue("Settings\\Groups\\Music", "Priority"));
    // Deleting a value that is not there counts as success, because the wanted state is already
    // reached.
    ASSERT_TRUE(store->DeleteValue("Settings\\Groups\\Music", "NeverWas"));
    EXPECT_EQ(Open()->ValueNames("Settings\\Groups\\Music"), std::vector<std::string>{"OutFolder"});
}

// ---- Damage ------------------------------------------------------------------------------------

// A file as the store writes it, with values before and after the line the cases damage.
std::string HealthyFile(int& damagedLine, const std::string& damaged) {
    // The order matters to the callers: two values come before the damaged line, Timeout follows
    // it in the same section, and a new section begins after that.
    const std::vector<std::string> lines = {
        "# settings", "[Settings\\Network]", "MaxSections:int=16", "Agent:str=\"Fetcher/2\"",
        damaged,      "Timeout:int=3000",    "[Settings\\View]",   "Language:str=\"Deutsch\"",
    };
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == damaged)
            damagedLine = static_cast<int>(i) + 1;
        text += lines[i] + "\n";
    }
    return text;
}

TEST_F(SettingsStoreTest, ADamagedFileKeepsWhatCouldBeReadAndSaysSo) {
    // The garbage line needs its explicit length of 13 because it contains a zero byte that would
    // end a plain literal. After a damaged header the store cannot tell which section the
    // following values belong to, so they are dropped until the next header; damage to a value
    // line costs only that line.
    const struct {
        const char* what;
        std::string line;  // replaces a healthy "Referer" line
        bool keepsTimeout; // the value after the damage in the same section
    } cases[] = {
        {"garbage bytes", std::string("\x01\xfe\xff\x00\x7f garbage", 13), true},
        {"a bad escape", "Referer:str=\"http://x\\q\"", true},
        {"a bad hex escape", "Referer:str=\"\\xZZ\"", true},
        {"an unknown kind", "Referer:float=1.5", true},
        {"an integer too large", "Referer:int=99999999999", true},
        {"odd hex digits", "Referer:bin=abc", true},
        {"text after the string", "Referer:str=\"a\" b", true},
        {"no kind", "Referer=5", true},
        {"a huge line", "Referer:str=\"" + std::string(6 * 1024 * 1024, 'x') + "\"", true},
        {"a damaged section header", "[Settings\\Net\x01work]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int damagedLine = 0;
        const std::string text = HealthyFile(damagedLine, c.line);
        WriteFile(text);
        auto store = Open();
        const std::string problem = store->LoadProblem();
        EXPECT_NE(problem.find("line " + std::to_string(damagedLine)), std::string::npos)
            << problem;
        EXPECT_NE(problem.find(File() + ".damaged"), std::string::npos) << problem;
        // Opening the store and asking for its problem must already have made the copy, byte for
        // byte, since the first save replaces the damaged original.
        EXPECT_EQ(ReadText(File() + ".damaged"), text); // kept before anything overwrites it
        EXPECT_EQ(store->MaxSections(), 16);
        EXPECT_EQ(store->Agent(), "Fetcher/2");
        // The damaged value reads as its default. Nothing is salvaged from a line that is only
        // partly readable.
        EXPECT_EQ(store->Referer(), "");
        EXPECT_EQ(store->Timeout(), c.keepsTimeout ? 3000 : 120000);
        EXPECT_EQ(store->Language(), "Deutsch"); // the next section is read again

        // The first save writes a clean file with what was kept.
        store->SetUseCookie(0);
        // A new store reads the file after that save and must find no problem in it, which shows
        // that the damaged line was not carried over.
        auto reopened = Open();
        EXPECT_EQ(reopened->LoadProblem(), "");
        EXPECT_EQ(reopened->MaxSections(), 16);
        EXPECT_EQ(reopened->Language(), "Deutsch");
        // Removed so that the next round finds a copy only if its own damaged file produced one.
        std::filesystem::remove(File() + ".damaged");
    }
}

TEST_F(SettingsStoreTest, AFileCutMidLineKeepsEverythingBeforeTheCut) {
    int damagedLine = 0;
    const std::string text = HealthyFile(damagedLine, "Referer:str=\"http://example.org/\"");
    // Cut inside each of the last lines in turn.
    for (const std::string cutAfter : {"Language:str=\"Deu", "[Settings\\Vi", "Timeout:int=30"}) {
        SCOPED_TRACE(cutAfter);
        // The texts to cut after are unique in the file, so find gives the right place. The cut
        // leaves the last line without its end and drops everything behind it.
        const size_t at = text.find(cutAfter);
        ASSERT_NE(at, std::string::npos);
        WriteFile(text.substr(0, at + cutAfter.size()));
        auto store = Open();
        EXPECT_NE(store->LoadProblem().find("damaged at line"), std::string::npos);
        EXPECT_EQ(store->MaxSections(), 16);
        EXPECT_EQ(store->Referer(), "http://example.org/");
        // "Timeout:int=30" must not read as 30: a cut line is never trusted.
        EXPECT_EQ(store->Timeout(), cutAfter.starts_with("Timeout") ? 120000 : 3000);
        // Each of the three cuts falls before the Language line is complete, so the default is
        // expected every time.
        EXPECT_EQ(store->Language(), "English");
    }
}

TEST_F(SettingsStoreTest, ACleanFileReadsWithoutAProblem) {
    // A file of zero bytes is valid and simply holds no settings, so it must not be reported or
    // copied aside as damaged.
    WriteFile("");
    EXPECT_EQ(Open()->LoadProblem(), "");
    EXPECT_FALSE(std::filesystem::exists(File() + ".damaged"));
}

// ---- Writes that do not complete -----------------------------------------------------------

// Limits the size of files this process may write, for the life of the object.
class FileSizeLimit {
  public:
    // The limit and the signal handling apply to the whole process, so keep an object of this
    // class only around the write that is meant to fail. The signal is ignored before the limit is
    // lowered, because its default action would end the test program.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
        rlimit limit = saved_;
        // Only the soft limit is lowered. A process without privileges can raise it again up to
        // the hard limit, but it could not restore a hard limit once lowered.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse: the limit goes first, so that no write can meet the low
    // limit while the signal is deadly again.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }

  private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST_F(SettingsStoreTest, AWriteThatFailsLeavesThePreviousFileAndIsNotLost) {
    auto store = Open();
    store->SetMaxSections(4);
    const std::string before = ReadText(File());
    {
        // Sixteen bytes are fewer than the file needs, so the write fails after it has begun, not
        // when the file is opened.
        const FileSizeLimit limit(16); // the disk "fills up" half-way through the next write
        store->SetTimeout(777);
    }
    EXPECT_EQ(ReadText(File()), before);
    EXPECT_NE(store->WriteProblem(), "");
    // A new store knows only the file and gives the default, while the store that made the change
    // goes on answering 777 from memory.
    EXPECT_EQ(Open()->Timeout(), 120000);
    EXPECT_EQ(store->Timeout(), 777); // still there for this store,
    Open()->SetReferer("http://other.example/");
    EXPECT_EQ(store->Timeout(), 777); // also over another store's newer file,
    EXPECT_EQ(store->Referer(), "http://other.example/");
    store->SetUseCookie(0); // and written with the next change
    EXPECT_EQ(store->WriteProblem(), "");
    // The file must now hold all four changes: the failed one, the one from the other store, the
    // latest one and the first. The kept change was merged into the newer file and did not replace
    // it.
    auto reopened = Open();
    EXPECT_EQ(reopened->Timeout(), 777);
    EXPECT_EQ(reopened->Referer(), "http://other.example/");
    EXPECT_EQ(reopened->UseCookie(), 0);
    EXPECT_EQ(reopened->MaxSections(), 4);
    // The failed write must leave no temporary file behind. The lock file stays, as it does after
    // any successful write.
    EXPECT_EQ(FilesIn(Folder()), (std::set<std::string>{"settings", "settings.lock"}));
}

TEST_F(SettingsStoreTest, EveryWriteTellsTheListenerHowItEnded) {
    auto store = Open();
    store->SetMaxSections(2);
    std::vector<SettingsReport> reports;
    // The listener stores copies in a vector local to the test and is called within the setter, so
    // the reports can be counted right after each change.
    store->SetReportListener([&](const SettingsReport& report) { reports.push_back(report); });
    // The file is replaced by a folder: it cannot be read, so nothing is written over it.
    std::filesystem::remove(File());
    std::filesystem::create_directory(File());
    store->SetTimeout(321);
    store->SetReferer("http://kept.example/");
    // Each setter tries to write, so two changes give two reports, even though the reason is the
    // same. Telling the user just once is left to the receiver of the reports.
    ASSERT_EQ(reports.size(), 2u);
    for (const SettingsReport& report : reports) {
        EXPECT_FALSE(report.Written);
        EXPECT_EQ(report.WriteProblem, store->WriteProblem());
    }
    EXPECT_NE(store->WriteProblem(), "");
    EXPECT_TRUE(std::filesystem::is_directory(File()));

    // With the folder gone the path is simply a missing file, which is an ordinary starting point,
    // so the next write can succeed.
    std::filesystem::remove(File());
    store->SetUseCookie(0);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(reports[2].Written);
    EXPECT_EQ(reports[2].WriteProblem, "");
    EXPECT_EQ(store->WriteProblem(), "");
    auto reopened = Open(); // what failed was kept and written with the next change
    EXPECT_EQ(reopened->Timeout(), 321);
    EXPECT_EQ(reopened->Referer(), "http://kept.example/");
    EXPECT_EQ(reopened->UseCookie(), 0);
}

TEST_F(SettingsStoreTest, AWriterKilledAtAnyMomentLeavesAWholeFile) {
    {
        auto store = Open();
        store->SetMaxSections(1);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child does its work here and leaves through _exit, so it never returns into the test
    // framework or runs the parent's destructors.
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test
        // The child stores no passwords, so it gets by without a protector.
        SettingsStore writer(File(), nullptr);
        for (int i = 2; i < 1000000; ++i) {
            writer.SetMaxSections(i);
            // The length changes with every round, so the file changes its size and a mixture of
            // two versions would not look like a whole one. It also ties the text to the number
            // written just before it.
            writer.SetReferer(std::string(static_cast<size_t>(i % 500), 'r'));
        }
        ::_exit(0);
    }
    // Let the child get well into its writes, then kill it wherever it is.
    auto watcher = Open();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each call looks at the file again, so the parent follows the child's progress through the
    // file alone. The deadline keeps a child that stopped writing from hanging the test.
    while (watcher->MaxSections() < 40 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_GE(watcher->MaxSections(), 40);

    auto store = Open();
    EXPECT_EQ(store->LoadProblem(), "");
    // Nobody writes any more, so this value and the Referer below come from the same file.
    const int sections = store->MaxSections();
    EXPECT_GE(sections, 40);
    // Referer is written after MaxSections: it belongs to this write or the one before.
    const size_t referer = store->Referer().size();
    // If the child was killed between its two writes with MaxSections at 41, the Referer still has
    // the 40 characters of the round before; after the second write it has 41. Any other length
    // would mean a lost or mixed write.
    EXPECT_TRUE(referer == static_cast<size_t>(sections % 500) ||
                referer == static_cast<size_t>((sections - 1) % 500))
        << sections << " " << referer;
    // The next writer clears away a temporary file the killed one may have left.
    store->SetUseCookie(0);
    EXPECT_EQ(FilesIn(Folder()), (std::set<std::string>{"settings", "settings.lock"}));
}

// ---- Threads and processes -----------------------------------------------------------------

TEST_F(SettingsStoreTest, AValueWrittenOnOneThreadReadsOnAnother) {
    // The store is made on the main thread, written on a second and read on a third, so nothing
    // may be tied to the thread that opened it. Joining the writer first makes sure that its
    // changes come before the reads.
    auto store = Open();
    std::thread writer([&] {
        store->SetReferer("http://written.example/");
        store->SetMaxSections(6);
    });
    writer.join();
    std::string referer;
    int sections = 0;
    std::thread reader([&] {
        referer = store->Referer();
        sections = store->MaxSections();
    });
    reader.join();
    EXPECT_EQ(referer, "http://written.example/");
    EXPECT_EQ(sections, 6);
}

TEST_F(SettingsStoreTest, ConcurrentSettersOnTwoStoresLoseNothing) {
    auto first = Open();
    auto second = Open(); // the same file, as a second window of the program might open it
    constexpr int kThreads = 6;
    constexpr int kValuesEach = 25;
    // Holds the threads back until all have been started, so that their writes really overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Even threads share one store and odd threads the other. This gives competition both
            // between threads inside a store and between two stores that meet only at the file.
            SettingsStore& store = t % 2 == 0 ? *first : *second;
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kValuesEach; ++i) {
                // Every name occurs once, so a missing value can only be a lost write. The value
                // tells its origin: thread 2 writes 2007 as its eighth value.
                const std::string name = "v" + std::to_string(t) + "_" + std::to_string(i);
                ASSERT_TRUE(store.SetInt("Settings\\Test", name, t * 1000 + i));
                // Readers run between the writes and always see a whole file.
                EXPECT_EQ(store.MaxSections(), 10);
            }
        });
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    auto check = Open();
    // Six threads with 25 values each make 150 names. A store that wrote its own memory over the
    // file without merging would leave fewer.
    EXPECT_EQ(check->ValueNames("Settings\\Test").size(),
              static_cast<size_t>(kThreads * kValuesEach));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kValuesEach; ++i)
            EXPECT_EQ(check->GetInt("Settings\\Test",
                                    "v" + std::to_string(t) + "_" + std::to_string(i), -1),
                      t * 1000 + i);
}

TEST_F(SettingsStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kValues = 40;
    auto store = Open();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens its own store after the fork and does not touch the one inherited from
        // the parent, so the two meet only through the file and its lock.
        SettingsStore childStore(File(), nullptr);
        // Collects the result of every write. The setter is called before ok is looked at, so one
        // failure does not stop the remaining writes.
        bool ok = true;
        for (int i = 0; i < kValues; ++i)
            ok = childStore.SetInt("Settings\\Test", "child" + std::to_string(i), i) && ok;
        ::_exit(ok ? 0 : 1);
    }
    for (int i = 0; i < kValues; ++i)
        ASSERT_TRUE(store->SetInt("Settings\\Test", "parent" + std::to_string(i), i));
    int status = 0;
    // A failed check inside the child would not be counted by the parent's test framework, so the
    // child passes its result on as an exit status.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int i = 0; i < kValues; ++i) {
        EXPECT_EQ(store->GetInt("Settings\\Test", "child" + std::to_string(i), -1), i);
        EXPECT_EQ(store->GetInt("Settings\\Test", "parent" + std::to_string(i), -1), i);
    }
}

// A second process that takes the settings file lock and holds it until told to let go.
class ForeignLockHolder {
  public:
    explicit ForeignLockHolder(const std::string& lockPath) {
        // Two pipes, one for each direction: over held the child reports whether it has the lock,
        // over release the parent tells it to let go. If either cannot be made, pid_ stays -1 and
        // WaitUntilHeld returns false.
        int held[2] = {-1, -1};
        int release[2] = {-1, -1};
        if (::pipe2(held, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test
            ::close(held[0]);
            ::close(release[1]); // so that the parent's close ends the pipe
            const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            // Sends 'L' if the lock was taken and 'E' if not, so that a failure reaches the parent
            // at once. The lock then lasts until the process ends, which closes its descriptor.
            char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'L' : 'E';
            (void)!::write(held[1], &byte, 1);
            (void)!::read(release[0], &byte, 1); // a byte or the end of the pipe: let go
            ::_exit(0);
        }
        ::close(held[1]);
        ::close(release[0]);
        // The parent has closed its copies of the child's ends, so a child that dies early shows
        // up as the end of the pipe instead of leaving the parent waiting.
        heldFd_ = held[0];
        releaseFd_ = release[1];
    }
    ~ForeignLockHolder() {
        // Has to come before waitpid, because the child ends only after its read on the release
        // pipe returns.
        Release();
        if (heldFd_ >= 0)
            ::close(heldFd_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    ForeignLockHolder(const ForeignLockHolder&) = delete;
    ForeignLockHolder& operator=(const ForeignLockHolder&) = delete;

    // True once the other process holds the lock.
    bool WaitUntilHeld() {
        // Waits up to 60 seconds. poll also returns when the child has closed its end, and then
        // the read gets no byte and the answer is false.
        pollfd wait{heldFd_, POLLIN, 0};
        char byte = 0;
        return pid_ > 0 && ::poll(&wait, 1, 60000) == 1 && ::read(heldFd_, &byte, 1) == 1 &&
               byte == 'L';
    }
    void Release() {
        // Closing the write end wakes the child with the end of the pipe. The descriptor is set to
        // -1 afterwards, so the destructor may call this again after a test already has.
        if (releaseFd_ >= 0)
            ::close(releaseFd_);
        releaseFd_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int heldFd_ = -1;
    int releaseFd_ = -1;
};

TEST_F(SettingsStoreTest, GettersAnswerWhileAWriterWaitsForAnotherProcessesLock) {
    auto store = Open();
    store->SetMaxSections(4);
    ForeignLockHolder holder(File() + ".lock");
    ASSERT_TRUE(holder.WaitUntilHeld());
    std::atomic<bool> writerReturned{false};
    // A plain bool is enough, because the test reads it only after join. writerReturned has to be
    // atomic, since it is checked while the writer may still be running.
    bool written = false;
    std::thread writer([&] {
        written = store->SetInt(kNetworkSection, "MaxSections", 9);
        writerReturned = true;
    });
    // The writer's change is in memory before it waits for the lock, so a getter that sees it
    // has run while the writer waits, and each one returns while the other process holds on.
    int seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((seen = store->MaxSections()) != 9 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(seen, 9);
    EXPECT_EQ(store->Timeout(), kDefaultTimeout);
    // Shows that the getters above did answer during the wait and not after it: the setter has not
    // returned yet.
    EXPECT_FALSE(writerReturned.load());
    // A third store reads the old value from the file while the lock is held elsewhere, so opening
    // and reading do not wait for the lock.
    EXPECT_EQ(Open()->MaxSections(), 4); // not on disk yet
    holder.Release();
    writer.join();
    EXPECT_TRUE(written); // the wait ended well within the writer's patience
    EXPECT_EQ(Open()->MaxSections(), 9);
}

// ---- Batches -------------------------------------------------------------------------------

// Counts how often a file in a folder is replaced (every write renames a new file over it).
class FileReplacements {
  public:
    FileReplacements(const std::string& folder, std::string name)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
        // Identical events in a row are merged into one, so the creations of the temporary
        // files (each named anew) are watched too and keep the renames apart.
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CREATE);
    }
    ~FileReplacements() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileReplacements(const FileReplacements&) = delete;
    FileReplacements& operator=(const FileReplacements&) = delete;

    // The rename has queued its event by the time it returns.
    int Count() {
        // Has room for one event with the longest possible file name, since a read fails if the
        // next event does not fit. The alignment makes the cast to inotify_event valid.
        alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
        for (;;) {
            // The descriptor does not block, so the loop takes everything queued and ends when
            // read reports that nothing is left.
            const ssize_t n = fd_ >= 0 ? ::read(fd_, buffer, sizeof buffer) : -1;
            if (n <= 0)
                return count_;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && name_ == event->name)
                    ++count_;
                // Events vary in length: the name follows the fixed part and takes up len bytes,
                // padding included. Stepping by the fixed size alone would land inside a name.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

  private:
    int fd_;
    std::string name_;
    // A running total since the object was made. Count does not reset it, so a second call returns
    // earlier replacements as well.
    int count_ = 0;
};

TEST_F(SettingsStoreTest, ABatchOfChangesWritesTheFileOnceAtItsEnd) {
    constexpr int kChanges = 12;
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "in a batch" : "one by one");
        std::filesystem::remove_all(Folder());
        auto store = Open();
        // This write creates the folder, which must exist before it can be watched, and it is
        // therefore not part of the count.
        store->SetMaxSections(1);
        FileReplacements writes(Folder(), "settings");
        {
            // The optional lets both rounds run the same code. Its end at the closing brace is
            // what makes the batched round write.
            std::optional<SettingsStore::Batch> batch;
            if (batched)
                batch.emplace(*store);
            for (int i = 0; i < kChanges; ++i) {
                const std::string name = "v" + std::to_string(i);
                ASSERT_TRUE(store->SetInt("Settings\\Test", name, i));
                EXPECT_EQ(store->GetInt("Settings\\Test", name, -1), i); // seen at once
            }
            {
                // In the batched round this is nested and must not write at its end. In the other
                // round it is the outermost batch and causes one write of its own for Timeout.
                const SettingsStore::Batch inner(*store); // the outer batch writes
                store->SetTimeout(5);
            }
            // One by one, twelve values and the inner batch give 13 replacements. In a batch the
            // count is still 0 here and becomes 1 only after the block has ended.
            EXPECT_EQ(writes.Count(), batched ? 0 : kChanges + 1);
        }
        EXPECT_EQ(writes.Count(), batched ? 1 : kChanges + 1);
        auto reopened = Open();
        for (int i = 0; i < kChanges; ++i)
            EXPECT_EQ(reopened->GetInt("Settings\\Test", "v" + std::to_string(i), -1), i);
        EXPECT_EQ(reopened->Timeout(), 5);
    }
}

TEST_F(SettingsStoreTest, AProcessKilledInsideABatchLeavesThePreviousFileWhole) {
    Open()->SetMaxSections(3);
    const std::string before = ReadText(File());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        SettingsStore store(File(), nullptr);
        // _exit below runs no destructors, so this batch never reaches the end that would write
        // it. That stands for a process that dies in the middle.
        const SettingsStore::Batch batch(store);
        for (int i = 0; i < 50; ++i)
            (void)store.SetInt("Settings\\Test", "v" + std::to_string(i), i);
        store.SetMaxSections(8);
        ::_exit(store.MaxSections() == 8 ? 0 : 1); // ends inside the batch
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 0 means that the child saw its own value 8 in memory before it ended, so the changes
    // had been made and were only not written.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadText(File()), before);
    auto store = Open();
    EXPECT_EQ(store->LoadProblem(), "");
    EXPECT_EQ(store->MaxSections(), 3);
    EXPECT_FALSE(store->SectionExists("Settings\\Test"));
    EXPECT_EQ(FilesIn(Folder()), (std::set<std::string>{"settings", "settings.lock"}));
}

TEST_F(SettingsStoreTest, ASetterOnAnotherThreadWritesAtOnceDuringABatch) {
    auto store = Open();
    const SettingsStore::Batch batch(*store);
    store->SetReferer("http://batched.example/");
    // A batch delays only the writes of the thread that opened it. This setter has written by the
    // time join returns, although the batch is still open.
    std::thread other([&] { store->SetMaxSections(6); });
    other.join();
    auto reopened = Open();
    EXPECT_EQ(reopened->MaxSections(), 6);
    // It took the batch's change made so far along.
    EXPECT_EQ(reopened->Referer(), "http://batched.example/");
}

// ---- Passwords -----------------------------------------------------------------------------

TEST_F(SettingsStoreTest, NoPasswordIsStoredInClear) {
    // Four different texts, so that a failure tells which password leaked, and a mix-up between
    // the four fields would show when they are read back.
    const std::vector<std::string> passwords = {"pw-user-Zq81", "pw-http-Kx20", "pw-https-Lm33",
                                                "pw-ftp-Rt47"};
    {
        auto store = Open();
        store->SetUserPassword(passwords[0]);
        store->SetHttpProxyPassword(passwords[1]);
        store->SetHttpsProxyPassword(passwords[2]);
        store->SetFtpProxyPassword(passwords[3]);
        store->SetUserName("someone");
    }
    // Looks through every file in the settings folder, not just the settings file itself, so a
    // password in a leftover or side file would be found as well.
    for (const std::string& name : FilesIn(Folder())) {
        const std::string bytes = ReadText(Folder() + "/" + name);
        for (const std::string& password : passwords)
            EXPECT_EQ(bytes.find(password), std::string::npos) << name << " holds " << password;
    }
    auto store = Open();
    EXPECT_EQ(store->UserPassword(), passwords[0]);
    EXPECT_EQ(store->HttpProxyPassword(), passwords[1]);
    EXPECT_EQ(store->HttpsProxyPassword(), passwords[2]);
    EXPECT_EQ(store->FtpProxyPassword(), passwords[3]);
    EXPECT_EQ(store->SecretProblem(), "");
}

TEST_F(SettingsStoreTest, AnOldPlainPasswordReadsAndIsProtectedByTheNextWrite) {
    WriteFile("[Settings\\Network]\n"
              "UserPassword:str=\"hunter2-plain\"\n"
              "FtpProxy_Password:str=\"ftp-plain\"\n");
    auto store = Open();
    // A stored string without the marker is taken as the password itself, so files with plain
    // passwords keep working.
    EXPECT_EQ(store->UserPassword(), "hunter2-plain");
    EXPECT_EQ(store->FtpProxyPassword(), "ftp-plain");
    EXPECT_NE(ReadText(File()).find("hunter2-plain"), std::string::npos); // reading wrote nothing

    // The change has nothing to do with passwords. Writing the file converts all plain ones it
    // still holds, not only the value that was set.
    store->SetMaxSections(8); // any write
    const std::string text = ReadText(File());
    EXPECT_EQ(text.find("hunter2-plain"), std::string::npos);
    EXPECT_EQ(text.find("ftp-plain"), std::string::npos);
    auto reopened = Open();
    EXPECT_EQ(reopened->UserPassword(), "hunter2-plain");
    EXPECT_EQ(reopened->FtpProxyPassword(), "ftp-plain");
    EXPECT_TRUE(
        reopened->GetString("Settings\\Network", "UserPassword").starts_with(kProtectedMarker));
}

TEST_F(SettingsStoreTest, APasswordThatDoesNotDecryptReadsAsEmptyAndIsReported) {
    {
        auto store = Open();
        store->SetUserPassword("right-key-only");
    }
    // The key is lost (a new machine, a wiped keyring): a new key cannot open the old value.
    std::filesystem::remove_all(temp_ / "keys");
    // Opened before the new key is made. Protect below creates that key, so reading fails because
    // of a wrong key and not because there is none.
    auto store = Open();
    (void)Protector()->Protect("makes a new key");
    std::vector<SettingsReport> reports;
    store->SetReportListener([&](const SettingsReport& report) { reports.push_back(report); });
    EXPECT_EQ(store->UserPassword(), "");
    EXPECT_NE(store->SecretProblem(), "");
    // Reading the password a second time must give the same answer without a second report, as the
    // count below checks.
    EXPECT_EQ(store->UserPassword(), "");
    EXPECT_EQ(store->MaxSections(), 10); // everything else reads as usual
    // Told once, not at every read.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].SecretProblem, store->SecretProblem());
    // The report came from a read, so no write took place.
    EXPECT_FALSE(reports[0].Written);

    // A value altered in the file: the same.
    const std::string stored = store->GetString("Settings\\Network", "UserPassword");
    // SetString stores the text as given, marker included, so the getter has to treat it as a
    // protected value. It must answer with an empty string and not hand out the stored text.
    ASSERT_TRUE(store->SetString("Settings\\Network", "HttpProxy_Password", stored + "AAAA"));
    EXPECT_EQ(store->HttpProxyPassword(), "");
}

TEST_F(SettingsStoreTest, AnEmptyPasswordNeedsNoKey) {
    auto store = Open();
    store->SetUserPassword("");
    EXPECT_EQ(store->UserPassword(), "");
    // The fallback "absent" tells a stored empty string from a missing value: the empty password
    // really was written, and without a marker.
    EXPECT_EQ(store->GetString("Settings\\Network", "UserPassword", "absent"), "");
    // The key folder does not even exist, so neither setting nor reading the empty password asked
    // for a key.
    EXPECT_FALSE(std::filesystem::exists(temp_ / "keys"));
}

TEST_F(SettingsStoreTest, SavingTheSamePasswordAgainLeavesTheFileAlone) {
    auto store = Open();
    store->SetHttpProxyPassword("same");
    const std::string before = ReadText(File());
    // Setting an equal password must keep the stored protected text as it is. The change that
    // follows shows that a different password does reach the file.
    store->SetHttpProxyPassword("same");
    EXPECT_EQ(ReadText(File()), before);
    store->SetHttpProxyPassword("changed");
    EXPECT_NE(ReadText(File()), before);
    EXPECT_EQ(store->HttpProxyPassword(), "changed");
}

} // namespace
} // namespace torvik
