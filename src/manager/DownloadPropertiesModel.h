#pragma once
// DownloadPropertiesModel: the data side of the download property sheet, without any window.
// It edits the two option records of one download or of several at once (and, for list
// entries, URL, file name, group, comment and priority) on six pages: General, Authorization,
// Connection, Protocol, Proxy and Miscellaneous.
//
// With several downloads a field shows a value only when every download holds the same one;
// a check box shows the third (mixed) state otherwise, and a box or list the user leaves alone
// is not written back. Apply checks every page in tab order and either refuses (the page, the
// control to focus and the message) or hands out, per download, exactly the fields to write.
// CommitEdits then writes them into a live download: only the edited fields, onto the
// download's current records, so nothing the download changed meanwhile is lost.
//
// Owner: the property sheet (or a test). Thread contract: UI thread; CommitEdits on the thread
// that owns the downloads (the UI thread).

#include "engine/DownloadRecords.h"
#include "net/InternetResult.h"

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

class Download;
class DownloadEntry;
class LanguageTable;
class SettingsStore;

enum class TriState { Unchecked, Checked, Mixed };

// What a click does to a tri-state box: a mixed box becomes unchecked, then it toggles.
[[nodiscard]] TriState ClickedState(TriState state);

// The pages in tab order.
enum class PropertyPage { General, Authorization, Connection, Protocol, Proxy, Misc };

// Dialog templates, tab titles and control ids of the pages.
namespace property_pages {
constexpr int kGeneralTemplate = 138;
constexpr int kAuthorizationTemplate = 151;
constexpr int kConnectionTemplate = 149;
constexpr int kProtocolTemplate = 148;
constexpr int kProxyTemplate = 146;
constexpr int kMiscTemplate = 152;
constexpr int kGeneralTitle = 258;
constexpr int kAuthorizationTitle = 229;
constexpr int kConnectionTitle = 274;
constexpr int kProtocolTitle = 299;
constexpr int kProxyTitle = 316;
constexpr int kMiscTitle = 333;
} // namespace property_pages

namespace general_page {
constexpr int kUrlBox = 1001;
constexpr int kFileBox = 1011;
constexpr int kGroupList = 1009;
constexpr int kCommentBox = 1014;
constexpr int kPrioritySlider = 1019;
constexpr int kPriorityLabel = 1020;
constexpr int kUrlLabel = 1085;
constexpr int kUrlBoxLabel = 1086;
constexpr int kFileLabel = 1087;
constexpr int kGroupLabel = 1105;
constexpr int kPriorityTitleLabel = 1131;
constexpr int kCommentLabel = 1108;
} // namespace general_page

namespace authorization_page {
constexpr int kLoginBox = 1006;
constexpr int kUserBox = 1007;
constexpr int kPasswordBox = 1008;
constexpr int kUserLabel = 1021;
constexpr int kPasswordLabel = 1022;
} // namespace authorization_page

namespace connection_page {
constexpr int kPauseBox = 1015;
constexpr int kPauseSpin = 1014;
constexpr int kAttemptsCheck = 1032;
constexpr int kAttemptsBox = 1016;
constexpr int kAttemptsSpin = 1017;
constexpr int kTimeoutBox = 1018;
constexpr int kTimeoutSpin = 1019;
constexpr int kMinSizeBox = 1020;
constexpr int kMinSizeUnit = 1033;
constexpr int kMaxSectionsBox = 1022;
constexpr int kMaxSectionsSpin = 1023;
constexpr int kLimitCheck = 1034;
constexpr int kLimitBox = 1024;
constexpr int kLimitUnit = 1035;
constexpr int kIgnoreCheck = 1043;
constexpr int kTrafficFrame = 1132;
constexpr int kAttemptsFrame = 1133;
constexpr int kPauseLabel = 1101;
constexpr int kTimeoutLabel = 1102;
constexpr int kSectionsFrame = 1134;
constexpr int kMinSizeLabel = 1103;
constexpr int kMaxSectionsLabel = 1104;
constexpr int kSpeedFrame = 1135;
constexpr int kSpinMaximum = 32767;
constexpr int kMinimumTimeoutSeconds = 10;
} // namespace connection_page

namespace protocol_page {
constexpr int kAgentList = 1033;
constexpr int kRefererBox = 1039;
constexpr int kHttp11Check = 1034;
constexpr int kCookieCheck = 1040;
constexpr int kPassiveCheck = 1035;
constexpr int kBinaryRadio = 1036;
constexpr int kAsciiRadio = 1037;
constexpr int kByExtensionRadio = 1038;
constexpr int kExtensionsBox = 1041;
constexpr int kAgentLabel = 1117;
constexpr int kRefererLabel = 1118;
constexpr int kTransferFrame = 1136;
} // namespace protocol_page

namespace proxy_page {
constexpr int kSystemRadio = 1036;
constexpr int kManualRadio = 1037;
constexpr int kDirectRadio = 1038;
constexpr int kProtocolList = 1030;
constexpr int kAddressBox = 1029;
constexpr int kPortBox = 1031;
constexpr int kLoginBox = 1006;
constexpr int kUserBox = 1007;
constexpr int kPasswordBox = 1008;
constexpr int kUserLabel = 1021;
constexpr int kPasswordLabel = 1022;
constexpr int kSettingsFrame = 1137;
constexpr int kManualFrame = 1138;
constexpr int kProtocolLabel = 1044;
constexpr int kAddressLabel = 1045;
constexpr int kPortLabel = 1046;
} // namespace proxy_page

namespace misc_page {
constexpr int kAlreadyExistList = 1033;
constexpr int kReserveCheck = 1034;
constexpr int kAddExtCheck = 1032;
constexpr int kAddExtBox = 1029;
constexpr int kNoRestartCheck = 1035;
constexpr int kSizeChangeList = 1036;
constexpr int kNotFoundCheck = 1047;
constexpr int kAccessDeniedCheck = 1048;
constexpr int kFileFrame = 1139;
constexpr int kAlreadyExistLabel = 1115;
constexpr int kResumeFrame = 1140;
constexpr int kSizeChangeLabel = 1116;
constexpr int kErrorsFrame = 1141;
} // namespace misc_page

// Language strings of the sheet's refusals and reports.
constexpr int kPropertyNumberRefused = 289; // formatted with the smallest allowed value
constexpr int kPropertyUnitMissing = 290;
constexpr int kPropertyBadUrl = 255;
constexpr int kPropertyUserNameMissing = 256;
constexpr int kPropertyProxyAddressMissing = 324;
constexpr int kPropertyProxyPortMissing = 325;
constexpr int kPropertyExtensionMissing = 348;
constexpr int kPropertyUrlOfStartedDownload = 262;
constexpr int kPropertyNameOfRunningDownload = 263;
constexpr int kPropertyPartialFileNotMoved = 264;
constexpr int kPropertyRefusalTitle = 123;
constexpr int kPropertyReportTitle = 136;

// The names offered by "Identified on a server as" and the agents they stand for.
struct AgentName {
    const char* Shown;
    const char* Agent;
};
inline constexpr AgentName kAgentNames[] = {
    {"Torvik 1.2 beta", "Torvik/95"},
    {"Microsoft Internet Explorer 5.0", "Mozilla/4.0 (compatible; MSIE 5.0; Windows 98)"},
    {"Netscape Communicator 4.0", "Mozilla/4.05 [en] (Win95; I)"},
    {"Opera 3.6", "Mozilla/4.0 (Windows 95;US) Opera 3.60  [en]"},
};
// The name shown for an agent (ignoring case), or the agent itself.
[[nodiscard]] std::string AgentShownText(std::string_view agent);
// The agent stored for a typed text: a name's agent, or the text as typed.
[[nodiscard]] std::string AgentFromText(std::string_view text);

// A size or speed as the Connection page shows it: divided by 1024 while above 9999 (each
// division one step down the unit list), with 4 significant digits above 999, else 3.
struct SizeForm {
    std::string Text;
    int Unit = -1; // 0 bytes, 1 kilobytes, 2 megabytes; -1 none chosen
    bool operator==(const SizeForm&) const = default;
};
[[nodiscard]] SizeForm ShowSizeForm(uint32_t value);
constexpr int kSizeUnitChoices = 3;

// The local path a file name typed on the General page stands for: a name without a folder (or
// a relative one) lies in the download's current folder, "~" is the home folder, and a folder
// given for a download whose partial file exists keeps the file's own name.
[[nodiscard]] std::string ResolveTypedFileName(std::string_view typed, std::string_view current,
                                               bool hasPartialFile);

// A proxy "address:port" split at its last ":" (unless that colon is part of ":/" or ":\").
struct ProxyAddress {
    std::string Address;
    std::string Port;
};
[[nodiscard]] ProxyAddress SplitProxy(std::string_view proxy);

// One download as the sheet sees it when it opens.
struct PropertyTarget {
    DownloadOptions Options;
    ConnectionParams Connection;
    bool HasSections = false;      // it has started once: its partial file exists
    bool WorkerActive = false;     // it runs now
    bool OwnTemporaryName = false; // the program gave FileName its temporary extension
    // The entry's own fields (General page only).
    std::string Group;
    std::string Comment;
    int32_t Priority = 2;

    [[nodiscard]] bool HasStarted() const { return HasSections || WorkerActive; }
};

// Whether the target's file name ends with the temporary extension the program gave it (for a
// partial file from an older list, a name that ends so).
[[nodiscard]] bool CarriesTemporaryExtension(const PropertyTarget& target);
// The file name the sheet shows: the final one, without the temporary extension the program
// gives the file while it is incomplete.
[[nodiscard]] std::string ShownFileName(const PropertyTarget& target);

// The target of a download as it is now (its records, whether it started or runs), and of a
// list entry with its group, comment and priority.
[[nodiscard]] PropertyTarget TargetOfDownload(Download& download);
[[nodiscard]] PropertyTarget TargetOfEntry(DownloadEntry& entry);

// A text box: what it holds now and what it showed when the page opened.
struct TextBox {
    std::string Text;
    std::string Shown;
    [[nodiscard]] bool Edited() const { return Text != Shown; }
    void Show(std::string text) {
        Shown = text;
        Text = std::move(text);
    }
};

struct CheckBox {
    TriState State = TriState::Unchecked;
    TriState Shown = TriState::Unchecked;
    void Click() { State = ClickedState(State); }
    void Show(TriState state) { State = Shown = state; }
};

// A drop-down list or a group of radio buttons: the chosen index, -1 for none.
struct Choice {
    int Index = -1;
    int Shown = -1;
    void Show(int index) { Index = Shown = index; }
};

struct GeneralPageState {
    bool Single = false; // URL and file name can be edited for one download only
    TextBox Url;
    TextBox FileName;
    std::vector<std::string> GroupNames; // as shown: the undeletable group by its display name
    Choice Group;
    TextBox Comment;
    int PriorityPosition = 2;
    int ShownPriority = 2;
    bool PriorityLabelShown = true; // false while the entries disagree and the slider is unmoved
    void MovePriority(int position);
};

struct AuthorizationPageState {
    CheckBox Login;
    TextBox UserName;
    TextBox Password;
};

struct ConnectionPageState {
    TextBox PauseSeconds;
    CheckBox LimitAttempts;
    TextBox Attempts;
    TextBox TimeoutSeconds;
    TextBox MinSize;
    Choice MinSizeUnit;
    TextBox MaxSections;
    CheckBox LimitTraffic;
    TextBox TrafficLimit;
    Choice TrafficUnit;
    CheckBox IgnoreRestrictions;
};

struct ProtocolPageState {
    TextBox Agent;
    TextBox Referer;
    CheckBox UseHttp11;
    CheckBox UseCookie;
    CheckBox PassiveMode;
    Choice TransferType; // 0 binary, 1 ASCII, 2 ASCII for the listed extensions
    TextBox AsciiExts;
};

// The proxy of one protocol among the selected downloads.
struct ProxyEntry {
    uint32_t Protocol = 0;
    std::vector<size_t> Targets; // the downloads of this protocol
    std::string Proxy;           // "address:port"
    TriState NeedLogin = TriState::Unchecked;
    std::string UserName;
    std::string Password;
    bool ProxyEdited = false;
    bool UserNameEdited = false;
    bool PasswordEdited = false;
};

struct ProxyPageState {
    Choice AccessType; // by radio: 0 system settings (type 1), 1 manual (type 2), 2 none (type 0)
    std::vector<ProxyEntry> Entries; // HTTP, HTTPS, FTP, for the protocols that are selected
    int Current = -1;                // the entry shown
    // The fields of the shown entry.
    TextBox Address;
    TextBox Port;
    CheckBox NeedLogin;
    TextBox UserName;
    TextBox Password;
};

struct MiscPageState {
    Choice OnAlreadyExist; // 0 ask, 1 rewrite, 2 rename, 3 resume, 4 stop
    CheckBox ReserveDiskSpace;
    CheckBox UseAddExt;
    TextBox AddExt;
    CheckBox DontRestart;
    Choice OnSizeChange; // 0 ask, 1 restart, 2 adjust, 3 stop
    CheckBox StopOnNotFound;
    CheckBox StopOnAccessDenied;
};

// Radio index of the Proxy page for an access type and back (-1: none).
[[nodiscard]] int ProxyRadioForAccessType(uint32_t accessType);
[[nodiscard]] int AccessTypeForProxyRadio(int radio);

struct PropertyRefusal {
    PropertyPage Page = PropertyPage::General;
    int ControlId = 0; // the control that gets the focus
    std::string Message;
    int TitleString = kPropertyRefusalTitle;

    bool operator==(const PropertyRefusal&) const = default;
};

enum class OptionField : uint8_t {
    RetriesTime,
    TrafficRestriction,
    MaxAttempts,
    Timeout,
    SectionMinSize,
    MaxSections,
    FileName,
    ReserveDiskSpace,
    IgnoreRestrictions,
    OnNotFound,
    OnAccDenied,
    OnAlreadyExist,
    OnSizeChange,
    AddExt,
    DontRestartIfNoResume,
    Count
};
enum class ConnectionField : uint8_t {
    Agent,
    InternetAccessType,
    ProxyName,
    ProxyUserName,
    ProxyPassword,
    UserName,
    UserPassword,
    UseHttp11,
    Referer,
    UseCookie,
    PassiveMode,
    TransferType,
    ASCIIExts,
    Count
};

// What one download gets: the values of the fields that are marked.
struct TargetEdits {
    DownloadOptions Options;
    ConnectionParams Connection;
    std::bitset<static_cast<size_t>(OptionField::Count)> OptionFields;
    std::bitset<static_cast<size_t>(ConnectionField::Count)> ConnectionFields;
    std::optional<std::string> NewUrl; // the download points at this URL
    bool MovesPartialFile = false;     // the partial file moves to Options.FileName first
    std::optional<std::string> Group;  // stored name ("Other" for the undeletable group)
    std::optional<std::string> Comment;
    std::optional<int32_t> Priority;

    void Mark(OptionField field) { OptionFields.set(static_cast<size_t>(field)); }
    void Mark(ConnectionField field) { ConnectionFields.set(static_cast<size_t>(field)); }
    [[nodiscard]] bool Has(OptionField field) const {
        return OptionFields.test(static_cast<size_t>(field));
    }
    [[nodiscard]] bool Has(ConnectionField field) const {
        return ConnectionFields.test(static_cast<size_t>(field));
    }
    [[nodiscard]] bool HasRecordEdits() const {
        return OptionFields.any() || ConnectionFields.any() || NewUrl.has_value();
    }

    // Writes the marked fields (and the new URL) into the records. The file name is written
    // too; moving the partial file is CommitEdits' part.
    [[nodiscard]] InternetResult ApplyTo(DownloadOptions& options, ConnectionParams& params,
                                         const SettingsStore& settings) const;
};

struct PropertiesApplyResult {
    std::optional<PropertyRefusal> Refusal; // the sheet stays open on that page
    std::vector<TargetEdits> Edits;         // one per target, in target order
    // Changes that were not allowed and are skipped (the rest applies): report each, titled
    // kPropertyReportTitle with the stop icon.
    std::vector<std::string> Reports;
};

class DownloadPropertiesModel {
  public:
    // groupNames: the stored names of all groups in list order (for the General page).
    DownloadPropertiesModel(std::vector<PropertyTarget> targets, const LanguageTable& language,
                            bool withGeneralPage, std::vector<std::string> groupNames = {});

    [[nodiscard]] size_t TargetCount() const { return targets_.size(); }
    [[nodiscard]] const PropertyTarget& Target(size_t index) const { return targets_[index]; }
    [[nodiscard]] bool HasGeneralPage() const { return withGeneral_; }

    // The pages' fields; the sheet shows them and writes the user's changes back.
    GeneralPageState& General() { return general_; }
    AuthorizationPageState& Authorization() { return authorization_; }
    ConnectionPageState& Connection() { return connection_; }
    ProtocolPageState& Protocol() { return protocol_; }
    ProxyPageState& Proxy() { return proxy_; }
    MiscPageState& Misc() { return misc_; }
    const GeneralPageState& General() const { return general_; }
    const AuthorizationPageState& Authorization() const { return authorization_; }
    const ConnectionPageState& Connection() const { return connection_; }
    const ProtocolPageState& Protocol() const { return protocol_; }
    const ProxyPageState& Proxy() const { return proxy_; }
    const MiscPageState& Misc() const { return misc_; }

    // Which controls can be used now.
    [[nodiscard]] bool LoginFieldsEnabled() const;
    [[nodiscard]] bool AttemptsEnabled() const;
    [[nodiscard]] bool LimitTrafficEnabled() const;
    [[nodiscard]] bool TrafficValueEnabled() const;
    [[nodiscard]] bool AsciiExtsEnabled() const;
    [[nodiscard]] bool ProxyFieldsEnabled() const;
    [[nodiscard]] bool ProxyLoginEnabled() const;
    // The temporary extension can change only while no selected download has started.
    [[nodiscard]] bool AddExtEnabled() const;

    // The address box was left: "host:3128" moves the port into the port box.
    void ProxyAddressLeft();
    // Shows another protocol's proxy; the shown fields are kept in their entry first. A refusal
    // keeps the current protocol.
    [[nodiscard]] std::optional<PropertyRefusal> SelectProxyProtocol(int index);

    // Checks every page in tab order and works out the fields to write.
    [[nodiscard]] PropertiesApplyResult Apply();

  private:
    void ShowGeneral(std::vector<std::string> groupNames);
    void ShowAuthorization();
    void ShowConnection();
    void ShowProtocol();
    void ShowProxy();
    void ShowMisc();
    void ShowProxyEntry(int index);
    [[nodiscard]] std::optional<PropertyRefusal> KeepShownProxyFields();

    [[nodiscard]] std::optional<PropertyRefusal> ApplyGeneral(PropertiesApplyResult& result);
    [[nodiscard]] std::optional<PropertyRefusal> ApplyAuthorization(PropertiesApplyResult& result);
    [[nodiscard]] std::optional<PropertyRefusal> ApplyConnection(PropertiesApplyResult& result);
    [[nodiscard]] std::optional<PropertyRefusal> ApplyProtocol(PropertiesApplyResult& result);
    [[nodiscard]] std::optional<PropertyRefusal> ApplyProxy(PropertiesApplyResult& result);
    [[nodiscard]] std::optional<PropertyRefusal> ApplyMisc(PropertiesApplyResult& result);
    [[nodiscard]] PropertyRefusal Refuse(PropertyPage page, int controlId, int stringNumber) const;
    [[nodiscard]] PropertyRefusal RefuseNumber(PropertyPage page, int controlId, int minimum) const;

    std::vector<PropertyTarget> targets_;
    const LanguageTable& language_; // outlives the model
    bool withGeneral_;
    std::vector<std::string> groupNames_; // stored names

    GeneralPageState general_;
    AuthorizationPageState authorization_;
    ConnectionPageState connection_;
    ProtocolPageState protocol_;
    ProxyPageState proxy_;
    MiscPageState misc_;
};

// Writes edits into a live download: the marked fields onto its current records; a partial file
// is moved first (never over another file) and a failed move keeps the old name. A download
// whose worker runs applies its new options at once. Returns the reports to show (titled
// kPropertyReportTitle with the stop icon).
[[nodiscard]] std::vector<std::string> CommitEdits(Download& download, const TargetEdits& edits,
                                                   const SettingsStore& settings,
                                                   const LanguageTable& language);

// CommitEdits for a list entry, which also takes the group, comment and priority.
[[nodiscard]] std::vector<std::string> CommitEntryEdits(DownloadEntry& entry,
                                                        const TargetEdits& edits,
                                                        const SettingsStore& settings,
                                                        const LanguageTable& language);

} // namespace torvik
