/*
 * Turns the settings of one or more downloads into the state of a property sheet, and the user's
 * changes back into per-download edits. Snapshots are taken first, and the model's constructor
 * fills each page from values the snapshots agree on, leaving disagreements blank or mixed. Apply
 * then runs the pages in order and gives one set of edits per snapshot, at the same index, or a
 * single refusal. A field reaches a download only if its edit is marked, so untouched
 * disagreements survive. CommitEdits finally writes to the live download, asking for its state
 * again because it may have started since the snapshot.
 */
#include "manager/DownloadPropertiesModel.h"

#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "common/Text.h"
#include "engine/Download.h"
#include "engine/DownloadLog.h"
#include "engine/OutputFile.h"
#include "manager/DownloadEntry.h"
#include "manager/GroupList.h"
#include "manager/ProxyFieldRules.h"
#include "manager/TrafficModes.h"
#include "net/Url.h"
#include "platform/Paths.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <variant>

namespace torvik {
namespace {

// Pauses and timeouts are stored in milliseconds but shown and typed in seconds.
constexpr uint32_t kMillisecondsPerSecond = 1000;

// The value all targets agree on, or nothing.
template <typename Projection>
auto Agreed(const std::vector<PropertyTarget>& targets, Projection projection)
    -> std::optional<std::decay_t<decltype(projection(targets.front()))>> {
    // An empty list counts as no agreement, which also keeps front() from being called on it.
    if (targets.empty())
        return std::nullopt;
    auto first = projection(targets.front());
    // Comparing with the first value is enough, since equality with it means all are equal.
    // Targets with 5, 5 and 7 give nothing; a single target agrees with itself.
    for (size_t i = 1; i < targets.size(); ++i)
        if (!(projection(targets[i]) == first))
            return std::nullopt;
    return first;
}

// Maps agreement on a yes/no property to a box state. Projections should return a normalised bool
// such as "field != 0", otherwise stored values 1 and 2 would count as a disagreement. An empty
// list gives Mixed.
template <typename Projection>
TriState AgreedFlag(const std::vector<PropertyTarget>& targets, Projection projection) {
    const auto value = Agreed(targets, [&](const PropertyTarget& t) { return projection(t); });
    // This tests whether the optional holds a value, not the flag itself: an agreed false passes
    // and becomes Unchecked below.
    if (!value)
        return TriState::Mixed;
    return *value ? TriState::Checked : TriState::Unchecked;
}

// A tri-state box written back: nothing while mixed.
std::optional<uint32_t> FlagOf(const CheckBox& box) {
    switch (box.State) {
    case TriState::Unchecked:
        return 0;
    case TriState::Checked:
        return 1;
    case TriState::Mixed:
        // Callers skip the field when they get nothing, so each download keeps its own value.
        return std::nullopt;
    }
    return std::nullopt;
}

// The cast makes the argument match %llu whatever type uint64_t is on the platform.
std::string NumberText(uint64_t value) {
    return StringPrintf("%llu", static_cast<unsigned long long>(value));
}

// A whole number typed into a number box; nothing for anything else.
std::optional<uint64_t> WholeNumber(std::string_view text) {
    const std::string_view trimmed = Trim(text);
    // Eighteen digits stay below 10^18, which fits 64 bits with room to spare, so overflow cannot
    // occur. The limit counts characters, so a longer text with leading zeros is refused too.
    if (trimmed.empty() || trimmed.size() > 18)
        return std::nullopt;
    uint64_t value = 0;
    const auto [end, error] =
        std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    // The parse must use up the whole text: "12x" stops at the x and is refused. A sign is refused
    // as well, because from_chars takes no plus, and no minus for an unsigned type.
    if (error != std::errc() || end != trimmed.data() + trimmed.size())
        return std::nullopt;
    return value;
}

// A size form typed by the user: the number times 1024 per unit step. Zero and values that do
// not fit a 32-bit field (or reach its all-ones "none") are refused.
NumberInput SizeFromText(std::string_view text, int unit) {
    return SpeedFromText(text, unit);
}

bool IsProxyPortNumber(std::string_view text) {
    // Surrounding spaces are accepted because WholeNumber trims them. KeepShownProxyFields relies
    // on this check before it dereferences a second parse of the same text.
    const auto value = WholeNumber(text);
    return value && *value >= 1 && *value <= 65535;
}

// Accepts plain ASCII digits without looking at the size of the number, and refuses an empty text.
bool IsAllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// Tells whether the stored name ends in an extension the user should not see: either the download
// says it made the name itself, or it has sections and the name matches its AddExt setting.
// ShownFileName strips the extension on this answer and ApplyGeneral puts it back, so both must
// use the same test.
bool CarriesTemporaryExtension(const PropertyTarget& target) {
    return target.OwnTemporaryName ||
           (target.HasSections &&
            HasTemporaryExtension(target.Options.FileName, target.Options.AddExt));
}

std::string ShownFileName(const PropertyTarget& target) {
    if (!CarriesTemporaryExtension(target))
        return target.Options.FileName;
    const std::optional<std::string> final =
        WithoutTemporaryExtension(target.Options.FileName, target.Options.AddExt);
    // The stored name is shown as it is when nothing can be stripped, or when what is left would
    // name a folder rather than a file.
    return final && !NamesFolder(*final) ? *final : target.Options.FileName;
}

// Turns what was typed in the file name box into a full name, step by step: home folder, then the
// download's folder, then the file part. The order matters, since each step works on the result of
// the one before.
std::string ResolveTypedFileName(std::string_view typed, std::string_view current,
                                 bool hasPartialFile) {
    std::string name(typed);
    // Only "~" and "~/..." stand for the home folder. With a home of /home/u, "~/a.zip" becomes
    // "/home/u/a.zip", because the slash is kept from the typed text. A name such as "~x" is an
    // ordinary relative name.
    if (name == "~" || name.rfind("~/", 0) == 0)
        name = HomeFolder() + name.substr(1);
    // A bare name stays in the download's folder: the process's own folder means nothing here.
    if (name.empty() || name.front() != '/')
        name = FolderPart(current) + name;
    // A partial file is a file: moved into a folder it keeps its name.
    if (hasPartialFile && NamesFolder(name))
        name += NamePart(current);
    return name;
}

// A click never leads to Mixed: from Mixed the box goes to Unchecked, and from there it
// alternates. Mixed therefore appears only when the targets disagree.
TriState ClickedState(TriState state) {
    switch (state) {
    case TriState::Mixed:
    case TriState::Checked:
        return TriState::Unchecked;
    case TriState::Unchecked:
        return TriState::Checked;
    }
    return TriState::Unchecked;
}

// Looks up the display name of a stored agent, ignoring case. An agent that is not in the table is
// shown word for word, so custom agents can be edited as text.
std::string AgentShownText(std::string_view agent) {
    for (const AgentName& name : kAgentNames)
        if (EqualsIgnoreCase(agent, name.Agent))
            return name.Shown;
    return std::string(agent);
}

// Reverse of AgentShownText. The match is exact here, so a text differing from a display name even
// in case is taken as a custom agent.
std::string AgentFromText(std::string_view text) {
    for (const AgentName& name : kAgentNames)
        if (text == name.Shown)
            return name.Agent;
    return std::string(text);
}

// Splits a stored value into the number text and the unit index that the sheet shows in two
// separate controls.
SizeForm ShowSizeForm(uint32_t value) {
    const ScaledSpeed scaled = ScaleSpeedForDisplay(value);
    return {scaled.Text, scaled.Unit};
}

ProxyAddress SplitProxy(std::string_view proxy) {
    const size_t colon = proxy.rfind(':');
    if (colon == std::string_view::npos)
        return {std::string(proxy), {}};
    if (colon + 1 < proxy.size() && (proxy[colon + 1] == '/' || proxy[colon + 1] == '\\'))
        return {std::string(proxy), {}};
    return {std::string(proxy.substr(0, colon)), std::string(proxy.substr(colon + 1))};
}

// The radio order differs from the stored numbers: access types 1, 2 and 0 are buttons 0, 1 and 2.
// An unknown type selects no button. Keep this in step with AccessTypeForProxyRadio, its inverse.
int ProxyRadioForAccessType(uint32_t accessType) {
    switch (accessType) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 0:
        return 2;
    default:
        return -1;
    }
}

int AccessTypeForProxyRadio(int radio) {
    switch (radio) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
        return 0;
    default:
        // No button is selected, either because the targets disagree or because the stored type is
        // unknown; ApplyProxy then leaves the proxy settings alone.
        return -1;
    }
}

// Takes a snapshot that the model works on while the sheet is open. Later changes to the download
// do not reach it, which is why CommitEdits looks at the live download again.
PropertyTarget TargetOfDownload(Download& download) {
    PropertyTarget target;
    target.Options = download.GetOptions();
    target.Connection = download.GetConnectionParams();
    target.WorkerActive = download.IsWorkerActive();
    target.HasSections = download.GetDownloader().SectionCount() > 0;
    target.OwnTemporaryName = download.HasOwnTemporaryName();
    return target;
}

// Adds the fields that belong to the list entry rather than to the download; CommitEntryEdits
// writes these back separately.
PropertyTarget TargetOfEntry(DownloadEntry& entry) {
    PropertyTarget target = TargetOfDownload(entry.GetDownload());
    target.Group = entry.Group();
    target.Comment = entry.Comment();
    target.Priority = entry.Priority();
    return target;
}

// Showing the label is what tells ApplyGeneral that a position was chosen. For targets with
// different priorities it starts hidden, and an untouched slider then writes nothing.
void GeneralPageState::MovePriority(int position) {
    PriorityPosition = std::clamp(position, kLowestPriority, kHighestPriority);
    PriorityLabelShown = true;
}

// Copies the marked fields over the given settings and leaves the others as they are. Options and
// Connection are complete records, but only their marked fields mean anything; the rest hold
// defaults that must not be copied. A field added to the sheet needs a line here as well as a mark
// in its Apply step.
InternetResult TargetEdits::ApplyTo(DownloadOptions& options, ConnectionParams& params,
                                    const SettingsStore& settings) const {
    // The URL comes first for two reasons: a failure returns before any option has been written,
    // and marked connection fields written afterwards win over anything ApplyUrl puts into params.
    if (NewUrl) {
        const InternetResult result = ApplyUrl(params, *NewUrl, settings, UrlChange::Edited);
        if (result != InternetResult::Ok)
            return result;
    }
    const DownloadOptions& o = Options;
    if (Has(OptionField::RetriesTime))
        options.RetriesTime = o.RetriesTime;
    if (Has(OptionField::TrafficRestriction))
        options.TrafficRestriction = o.TrafficRestriction;
    if (Has(OptionField::MaxAttempts))
        options.MaxAttempts = o.MaxAttempts;
    if (Has(OptionField::Timeout))
        options.Timeout = o.Timeout;
    if (Has(OptionField::SectionMinSize))
        options.SectionMinSize = o.SectionMinSize;
    if (Has(OptionField::MaxSections))
        options.MaxSections = o.MaxSections;
    if (Has(OptionField::FileName))
        options.FileName = o.FileName;
    if (Has(OptionField::ReserveDiskSpace))
        options.ReserveDiskSpace = o.ReserveDiskSpace;
    if (Has(OptionField::IgnoreRestrictions))
        options.IgnoreRestrictions = o.IgnoreRestrictions;
    if (Has(OptionField::OnNotFound))
        options.OnNotFound = o.OnNotFound;
    if (Has(OptionField::OnAccDenied))
        options.OnAccDenied = o.OnAccDenied;
    if (Has(OptionField::OnAlreadyExist))
        options.OnAlreadyExist = o.OnAlreadyExist;
    if (Has(OptionField::OnSizeChange))
        options.OnSizeChange = o.OnSizeChange;
    if (Has(OptionField::AddExt))
        options.AddExt = o.AddExt;
    if (Has(OptionField::DontRestartIfNoResume))
        options.DontRestartIfNoResume = o.DontRestartIfNoResume;

    const ConnectionParams& c = Connection;
    if (Has(ConnectionField::Agent))
        params.Agent = c.Agent;
    if (Has(ConnectionField::InternetAccessType))
        params.InternetAccessType = c.InternetAccessType;
    if (Has(ConnectionField::ProxyName))
        params.ProxyName = c.ProxyName;
    if (Has(ConnectionField::ProxyUserName))
        params.ProxyUserName = c.ProxyUserName;
    if (Has(ConnectionField::ProxyPassword))
        params.ProxyPassword = c.ProxyPassword;
    if (Has(ConnectionField::UserName))
        params.UserName = c.UserName;
    if (Has(ConnectionField::UserPassword))
        params.UserPassword = c.UserPassword;
    if (Has(ConnectionField::UseHttp11))
        params.UseHttp11 = c.UseHttp11;
    if (Has(ConnectionField::Referer))
        params.Referer = c.Referer;
    if (Has(ConnectionField::UseCookie))
        params.UseCookie = c.UseCookie;
    if (Has(ConnectionField::PassiveMode))
        params.PassiveMode = c.PassiveMode;
    if (Has(ConnectionField::TransferType))
        params.TransferType = c.TransferType;
    if (Has(ConnectionField::ASCIIExts))
        params.ASCIIExts = c.ASCIIExts;
    return InternetResult::Ok;
}

// ---- Showing -------------------------------------------------------------------------------

DownloadPropertiesModel::DownloadPropertiesModel(std::vector<PropertyTarget> targets,
                                                 const LanguageTable& language,
                                                 bool withGeneralPage,
                                                 std::vector<std::string> groupNames)
    : targets_(std::move(targets)), language_(language), withGeneral_(withGeneralPage),
      groupNames_(groupNames) {
    // groupNames_ has already been copied in the initialiser list, so the parameter can be moved
    // here. The member keeps the raw names that ApplyGeneral needs.
    if (withGeneral_)
        ShowGeneral(std::move(groupNames));
    ShowAuthorization();
    ShowConnection();
    ShowProtocol();
    ShowProxy();
    ShowMisc();
}

void DownloadPropertiesModel::ShowGeneral(std::vector<std::string> groupNames) {
    GeneralPageState& page = general_;
    page.Single = targets_.size() == 1;
    // A URL and a file name belong to one download, so with several targets these boxes are not
    // filled, and ApplyGeneral skips them on the same condition.
    if (page.Single) {
        page.Url.Show(targets_.front().Connection.UrlText());
        page.FileName.Show(ShownFileName(targets_.front()));
    }
    const std::string otherShown = language_.Text(kUndeletableGroupDisplayString);
    // Only the display text of the special group is translated. Positions stay the same as in
    // groupNames_, so an index chosen in the list can be used on the raw names.
    page.GroupNames.clear();
    for (const std::string& name : groupNames)
        page.GroupNames.push_back(name == kUndeletableGroupName ? otherShown : name);
    const auto group = Agreed(targets_, [](const PropertyTarget& t) { return t.Group; });
    // With -1 nothing is selected. That is the result when the targets are in different groups or
    // their group is not in the list, and ApplyGeneral then writes no group.
    int index = -1;
    if (group) {
        for (size_t i = 0; i < groupNames.size(); ++i)
            if (GroupNamesEqual(groupNames[i], *group)) {
                index = static_cast<int>(i);
                break;
            }
    }
    page.Group.Show(index);
    page.Comment.Show(
        Agreed(targets_, [](const PropertyTarget& t) { return t.Comment; }).value_or(""));
    const auto priority = Agreed(targets_, [](const PropertyTarget& t) { return t.Priority; });
    page.PriorityLabelShown = priority.has_value();
    // ShownPriority is the starting point that ApplyGeneral compares with. Differing priorities
    // put the slider at 2 with its label hidden, so 2 is only a resting place and not a value to
    // write.
    page.PriorityPosition = page.ShownPriority =
        priority ? std::clamp(*priority, kLowestPriority, kHighestPriority) : 2;
}

void DownloadPropertiesModel::ShowAuthorization() {
    const auto user =
        Agreed(targets_, [](const PropertyTarget& t) { return t.Connection.UserName; });
    // There is no stored login flag; it follows from the user name. An agreed empty name means no
    // login, an agreed other name means login, and differing names give Mixed.
    authorization_.Login.Show(!user ? TriState::Mixed
                                    : (user->empty() ? TriState::Unchecked : TriState::Checked));
    authorization_.UserName.Show(user.value_or(""));
    // Differing passwords look the same as an agreed empty one. ApplyAuthorization therefore
    // writes the password only when the box was edited or the login box is unchecked.
    authorization_.Password.Show(Agreed(targets_, [](const PropertyTarget& t) {
                                     return t.Connection.UserPassword;
                                 }).value_or(""));
}

void DownloadPropertiesModel::ShowConnection() {
    ConnectionPageState& page = connection_;
    const auto pause =
        Agreed(targets_, [](const PropertyTarget& t) { return t.Options.RetriesTime; });
    // The division drops part seconds: 1500 ms is shown as "1". ApplyConnection reads this box
    // only after an edit, so opening and applying the sheet keeps the 1500.
    page.PauseSeconds.Show(pause ? NumberText(*pause / kMillisecondsPerSecond) : "");

    const auto attempts =
        Agreed(targets_, [](const PropertyTarget& t) { return t.Options.MaxAttempts; });
    if (!attempts) {
        page.LimitAttempts.Show(TriState::Mixed);
        page.Attempts.Show("");
    } else if (*attempts == kUnlimited) {
        page.LimitAttempts.Show(TriState::Unchecked);
        // Gives the number box a valid start. If the user ticks the limit and types nothing,
        // ApplyConnection reads this 1 as the number of attempts.
        page.Attempts.Show("1");
    } else {
        page.LimitAttempts.Show(TriState::Checked);
        page.Attempts.Show(NumberText(*attempts));
    }

    const auto timeout =
        Agreed(targets_, [](const PropertyTarget& t) { return t.Options.Timeout; });
    page.TimeoutSeconds.Show(timeout ? NumberText(*timeout / kMillisecondsPerSecond) : "");

    const auto minSize =
        Agreed(targets_, [](const PropertyTarget& t) { return t.Options.SectionMinSize; });
    if (minSize) {
        const SizeForm form = ShowSizeForm(*minSize);
        page.MinSize.Show(form.Text);
        page.MinSizeUnit.Show(form.Unit);
    } else {
        page.MinSize.Show("");
        // A unit of -1 means none is selected. Anyone who types a size for differing targets must
        // pick a unit as well, or ApplyConnection refuses.
        page.MinSizeUnit.Show(-1);
    }

    const auto sections =
        Agreed(targets_, [](const PropertyTarget& t) { return t.Options.MaxSections; });
    page.MaxSections.Show(sections ? NumberText(*sections) : "");

    const auto limit =
        Agreed(targets_, [](const PropertyTarget& t) { return t.Options.TrafficRestriction; });
    // Three cases are kept apart: differing limits give a mixed box, the kUnlimited marker gives
    // an unticked one, and a real limit is shown as number and unit. The marker must not reach
    // ShowSizeForm, which would show it as a huge speed.
    if (!limit) {
        page.LimitTraffic.Show(TriState::Mixed);
        page.TrafficLimit.Show("");
        page.TrafficUnit.Show(-1);
    } else if (*limit == kUnlimited) {
        page.LimitTraffic.Show(TriState::Unchecked);
        page.TrafficLimit.Show("");
        page.TrafficUnit.Show(-1);
    } else {
        const SizeForm form = ShowSizeForm(*limit);
        page.LimitTraffic.Show(TriState::Checked);
        page.TrafficLimit.Show(form.Text);
        page.TrafficUnit.Show(form.Unit);
    }
    page.IgnoreRestrictions.Show(AgreedFlag(
        targets_, [](const PropertyTarget& t) { return t.Options.IgnoreRestrictions != 0; }));
}

void DownloadPropertiesModel::ShowProtocol() {
    ProtocolPageState& page = protocol_;
    // The agents themselves are compared, not their display names, so two spellings of a listed
    // agent that differ only in case count as a disagreement and leave the box blank.
    const auto agent = Agreed(targets_, [](const PropertyTarget& t) { return t.Connection.Agent; });
    page.Agent.Show(agent ? AgentShownText(*agent) : "");
    page.Referer.Show(Agreed(targets_, [](const PropertyTarget& t) {
                          return t.Connection.Referer;
                      }).value_or(""));
    page.UseHttp11.Show(
        AgreedFlag(targets_, [](const PropertyTarget& t) { return t.Connection.UseHttp11 != 0; }));
    page.UseCookie.Show(
        AgreedFlag(targets_, [](const PropertyTarget& t) { return t.Connection.UseCookie != 0; }));
    page.PassiveMode.Show(AgreedFlag(
        targets_, [](const PropertyTarget& t) { return t.Connection.PassiveMode != 0; }));
    const auto type =
        Agreed(targets_, [](const PropertyTarget& t) { return t.Connection.TransferType; });
    // A stored value beyond ByExtension has no choice in the list and selects nothing, as a
    // disagreement does. ApplyProtocol skips -1, so such a value is preserved.
    page.TransferType.Show(type && *type <= FtpTransferType::ByExtension ? static_cast<int>(*type)
                                                                         : -1);
    page.AsciiExts.Show(Agreed(targets_, [](const PropertyTarget& t) {
                            return t.Connection.ASCIIExts;
                        }).value_or(""));
}

// Builds one entry per protocol that occurs among the targets, because the page edits proxies by
// protocol. Agreement is judged inside each protocol: HTTP downloads sharing one proxy show it
// even if the FTP downloads use another.
void DownloadPropertiesModel::ShowProxy() {
    ProxyPageState& page = proxy_;
    const auto access =
        Agreed(targets_, [](const PropertyTarget& t) { return t.Connection.InternetAccessType; });
    page.AccessType.Show(access ? ProxyRadioForAccessType(*access) : -1);
    page.Entries.clear();
    for (uint32_t protocol : {static_cast<uint32_t>(torvik::Protocol::Http),
                              static_cast<uint32_t>(torvik::Protocol::Https),
                              static_cast<uint32_t>(torvik::Protocol::Ftp)}) {
        std::vector<PropertyTarget> group;
        ProxyEntry entry;
        entry.Protocol = protocol;
        for (size_t i = 0; i < targets_.size(); ++i)
            if (targets_[i].Connection.Protocol == protocol) {
                // The index refers to targets_ and also to Edits, which Apply sizes alike;
                // ApplyProxy uses it to find the edits of this entry. The copy in group serves
                // only the comparison.
                entry.Targets.push_back(i);
                group.push_back(targets_[i]);
            }
        // A protocol without targets gets no entry, so positions in Entries are not protocol
        // numbers. With only FTP downloads, the FTP entry is at position 0.
        if (group.empty())
            continue;
        entry.Proxy = Agreed(group, [](const PropertyTarget& t) {
                          return t.Connection.ProxyName;
                      }).value_or("");
        const auto user =
            Agreed(group, [](const PropertyTarget& t) { return t.Connection.ProxyUserName; });
        // As on the authorization page, the login state is derived from the user name, here the
        // one for the proxy.
        entry.NeedLogin =
            !user ? TriState::Mixed : (user->empty() ? TriState::Unchecked : TriState::Checked);
        entry.UserName = user.value_or("");
        entry.Password = Agreed(group, [](const PropertyTarget& t) {
                             return t.Connection.ProxyPassword;
                         }).value_or("");
        page.Entries.push_back(std::move(entry));
    }
    // The first entry is shown, or none at all when no target uses one of the three protocols.
    ShowProxyEntry(page.Entries.empty() ? -1 : 0);
}

// Loads one entry into the page's single set of boxes, replacing what they held. Changes to the
// previous entry must be saved with KeepShownProxyFields beforehand, as SelectProxyProtocol does.
// An index out of range blanks the boxes.
void DownloadPropertiesModel::ShowProxyEntry(int index) {
    ProxyPageState& page = proxy_;
    page.Current = index;
    if (index < 0 || static_cast<size_t>(index) >= page.Entries.size()) {
        page.Address.Show("");
        page.Port.Show("");
        page.NeedLogin.Show(TriState::Unchecked);
        page.UserName.Show("");
        page.Password.Show("");
        return;
    }
    const ProxyEntry& entry = page.Entries[static_cast<size_t>(index)];
    ProxyAddress split = SplitProxy(entry.Proxy);
    page.Address.Show(std::move(split.Address));
    page.Port.Show(std::move(split.Port));
    page.NeedLogin.Show(entry.NeedLogin);
    page.UserName.Show(entry.UserName);
    page.Password.Show(entry.Password);
}

void DownloadPropertiesModel::ShowMisc() {
    MiscPageState& page = misc_;
    const auto exist =
        Agreed(targets_, [](const PropertyTarget& t) { return t.Options.OnAlreadyExist; });
    // Values above 4 have no choice on the page. They select nothing, and ApplyMisc then leaves
    // them untouched.
    page.OnAlreadyExist.Show(exist && *exist <= 4 ? static_cast<int>(*exist) : -1);
    page.ReserveDiskSpace.Show(AgreedFlag(
        targets_, [](const PropertyTarget& t) { return t.Options.ReserveDiskSpace != 0; }));
    const auto ext = Agreed(targets_, [](const PropertyTarget& t) { return t.Options.AddExt; });
    // Whether an extension is used is derived from the text: empty means not used. ApplyMisc
    // switches it off in the same way, by storing an empty text.
    page.UseAddExt.Show(!ext ? TriState::Mixed
                             : (ext->empty() ? TriState::Unchecked : TriState::Checked));
    page.AddExt.Show(ext.value_or(""));
    page.DontRestart.Show(AgreedFlag(
        targets_, [](const PropertyTarget& t) { return t.Options.DontRestartIfNoResume != 0; }));
    const auto size =
        Agreed(targets_, [](const PropertyTarget& t) { return t.Options.OnSizeChange; });
    page.OnSizeChange.Show(size && *size <= 3 ? static_cast<int>(*size) : -1);
    // The box is the reverse of the stored number: 0 means stop and shows as checked, other
    // numbers show as unchecked. ApplyMisc turns it back, writing 0 for checked and 1 for
    // unchecked.
    page.StopOnNotFound.Show(
        AgreedFlag(targets_, [](const PropertyTarget& t) { return t.Options.OnNotFound == 0; }));
    page.StopOnAccessDenied.Show(
        AgreedFlag(targets_, [](const PropertyTarget& t) { return t.Options.OnAccDenied == 0; }));
}

// ---- Enabling ------------------------------------------------------------------------------

bool DownloadPropertiesModel::LoginFieldsEnabled() const {
    return authorization_.Login.State == TriState::Checked;
}

bool DownloadPropertiesModel::AttemptsEnabled() const {
    return connection_.LimitAttempts.State == TriState::Checked;
}

bool DownloadPropertiesModel::LimitTrafficEnabled() const {
    // A mixed box leaves the limit enabled, since at least one target may still obey it.
    return connection_.IgnoreRestrictions.State != TriState::Checked;
}

bool DownloadPropertiesModel::TrafficValueEnabled() const {
    // The number and unit need both conditions: the limit box itself must be usable, and it must
    // be ticked.
    return LimitTrafficEnabled() && connection_.LimitTraffic.State == TriState::Checked;
}

bool DownloadPropertiesModel::AsciiExtsEnabled() const {
    // Index 2 is the one choice for which ApplyProtocol stores the extension list.
    return protocol_.TransferType.Index == 2;
}

bool DownloadPropertiesModel::ProxyFieldsEnabled() const {
    // Access type 2 is the one that carries a proxy of its own. An entry must also be shown, since
    // otherwise the typed text would have nowhere to go.
    return AccessTypeForProxyRadio(proxy_.AccessType.Index) == 2 && proxy_.Current >= 0;
}

bool DownloadPropertiesModel::ProxyLoginEnabled() const {
    return ProxyFieldsEnabled() && proxy_.NeedLogin.State == TriState::Checked;
}

bool DownloadPropertiesModel::AddExtEnabled() const {
    // One started target is enough to lock the extension for the whole selection. ApplyMisc asks
    // this same question, so a locked field is neither checked nor written.
    return std::none_of(targets_.begin(), targets_.end(),
                        [](const PropertyTarget& t) { return t.HasStarted(); });
}

// ---- Proxy entries -------------------------------------------------------------------------

void DownloadPropertiesModel::ProxyAddressLeft() {
    ProxyPageState& page = proxy_;
    const std::string& text = page.Address.Text;
    const size_t colon = text.rfind(':');
    // A colon in first place would leave an empty address, so ":8080" is not split.
    if (colon == std::string::npos || colon == 0)
        return;
    // The port has to be copied before the address is assigned: text refers to the address box
    // itself and changes with it.
    const std::string port = text.substr(colon + 1);
    if (!IsAllDigits(port))
        return;
    page.Address.Text = text.substr(0, colon);
    page.Port.Text = port;
}

// Saves the visible boxes into the current entry and checks them. It must run before other boxes
// are shown and before ApplyProxy reads the entries, because until then the entry knows nothing of
// what was typed. With no current entry there is nothing to save.
std::optional<PropertyRefusal> DownloadPropertiesModel::KeepShownProxyFields() {
    ProxyPageState& page = proxy_;
    if (page.Current < 0 || static_cast<size_t>(page.Current) >= page.Entries.size())
        return std::nullopt;
    ProxyEntry& entry = page.Entries[static_cast<size_t>(page.Current)];
    // The address and port are stored as one text, so an edit to either one needs both to be
    // valid.
    if (page.Address.Edited() || page.Port.Edited()) {
        const std::string address(Trim(page.Address.Text));
        if (address.empty())
            return Refuse(PropertyPage::Proxy, proxy_page::kAddressBox,
                          kPropertyProxyAddressMissing);
        if (!IsProxyPortNumber(page.Port.Text))
            return Refuse(PropertyPage::Proxy, proxy_page::kPortBox, kPropertyProxyPortMissing);
        // The port is written from its number, not from the typed text: " 08080 " becomes ":8080".
        // The dereference relies on the port check just above.
        entry.Proxy = address + StringPrintf(":%d", static_cast<int>(*WholeNumber(page.Port.Text)));
        entry.ProxyEdited = true;
    }
    // The login state is taken over even when no text was edited, because ticking or clearing the
    // box is a change of its own.
    entry.NeedLogin = page.NeedLogin.State;
    // The name and password are taken over only if edited. A blank that merely stands for
    // differing values is thus not saved as an empty name.
    if (page.NeedLogin.State == TriState::Checked) {
        if (page.UserName.Edited()) {
            if (page.UserName.Text.empty())
                return Refuse(PropertyPage::Proxy, proxy_page::kUserBox, kPropertyUserNameMissing);
            entry.UserName = page.UserName.Text;
            entry.UserNameEdited = true;
        }
        if (page.Password.Edited()) {
            entry.Password = page.Password.Text;
            entry.PasswordEdited = true;
        }
    }
    // The combined check runs only after a text edit, so proxy settings the user has not touched
    // cannot block the sheet.
    if (page.Address.Edited() || page.Port.Edited() || page.UserName.Edited() ||
        page.Password.Edited()) {
        const ProxyFieldProblem problem = CheckProxyFields(
            entry.Proxy, entry.NeedLogin == TriState::Checked, entry.UserName, entry.Password);
        if (problem != ProxyFieldProblem::None)
            return PropertyRefusal{
                // An unsupported kind of proxy comes from the address; the other problems point
                // the user to the login boxes.
                PropertyPage::Proxy,
                problem == ProxyFieldProblem::UnsupportedKind ? proxy_page::kAddressBox
                                                              : proxy_page::kUserBox,
                ProxyFieldProblemText(language_, problem), kPropertyRefusalTitle};
    }
    return std::nullopt;
}

std::optional<PropertyRefusal> DownloadPropertiesModel::SelectProxyProtocol(int index) {
    // Choosing the protocol already shown must not reload the entry, which would discard what was
    // just typed.
    if (index == proxy_.Current)
        return std::nullopt;
    // On a refusal the old entry stays shown and Current is unchanged, so the caller should set
    // its protocol list back to it.
    if (auto refusal = KeepShownProxyFields())
        return refusal;
    ShowProxyEntry(index);
    return std::nullopt;
}

// ---- Applying ------------------------------------------------------------------------------

PropertyRefusal DownloadPropertiesModel::Refuse(PropertyPage page, int controlId,
                                                int stringNumber) const {
    return {page, controlId, language_.Text(stringNumber), kPropertyRefusalTitle};
}

PropertyRefusal DownloadPropertiesModel::RefuseNumber(PropertyPage page, int controlId,
                                                      int minimum) const {
    // The smallest accepted number is put into the message, so the caller must pass the same
    // minimum that it tested against.
    return {page, controlId, FormatText(language_, kPropertyNumberRefused, {minimum}),
            kPropertyRefusalTitle};
}

// Collects the changes without touching any download. The steps depend on Edits having one element
// per target, in the order of targets_.
PropertiesApplyResult DownloadPropertiesModel::Apply() {
    PropertiesApplyResult result;
    result.Edits.resize(targets_.size());
    using Step =
        std::optional<PropertyRefusal> (DownloadPropertiesModel::*)(PropertiesApplyResult&);
    const Step steps[] = {
        &DownloadPropertiesModel::ApplyGeneral,    &DownloadPropertiesModel::ApplyAuthorization,
        &DownloadPropertiesModel::ApplyConnection, &DownloadPropertiesModel::ApplyProtocol,
        &DownloadPropertiesModel::ApplyProxy,      &DownloadPropertiesModel::ApplyMisc};
    for (Step step : steps) {
        if (auto refusal = (this->*step)(result)) {
            // The refusal goes out in a fresh result. Edits and reports from earlier pages are
            // dropped, so a caller cannot commit half a sheet.
            PropertiesApplyResult refused;
            refused.Refusal = std::move(refusal);
            return refused;
        }
    }
    return result;
}

std::optional<PropertyRefusal>
DownloadPropertiesModel::ApplyGeneral(PropertiesApplyResult& result) {
    // Without the general page its state was never filled from the targets, so nothing may be read
    // from it.
    if (!withGeneral_)
        return std::nullopt;
    GeneralPageState& page = general_;
    if (page.Single && !targets_.empty()) {
        const PropertyTarget& target = targets_.front();
        TargetEdits& edits = result.Edits.front();
        const std::string url(Trim(page.Url.Text));
        // The trimmed text is compared, so spaces added around the same URL do not count as a
        // change.
        if (url != page.Url.Shown) {
            if (target.HasStarted()) {
                // This is a report and not a refusal: the URL stays as it was and the other
                // changes still go through.
                result.Reports.push_back(language_.Text(kPropertyUrlOfStartedDownload));
            } else {
                Url parsed;
                // The order of the tests matters, because the scheme and path mean something only
                // after a successful parse. A URL whose path names a folder is refused as well.
                if (parsed.Parse(url) != InternetResult::Ok ||
                    ProtocolFromScheme(static_cast<int>(parsed.Scheme())) == kUnknownProtocol ||
                    UrlPathNamesFolder(parsed.Path()))
                    return Refuse(PropertyPage::General, general_page::kUrlBox, kPropertyBadUrl);
                edits.NewUrl = url;
            }
        }
        // A box that was cleared is ignored, so the download keeps its name.
        if (page.FileName.Edited() && !Trim(page.FileName.Text).empty()) {
            if (target.WorkerActive) {
                result.Reports.push_back(language_.Text(kPropertyNameOfRunningDownload));
            } else {
                // The name is resolved against the stored one, not the shown one. Its folder
                // completes a bare name, and with a partial file its last part completes a folder.
                edits.Options.FileName = ResolveTypedFileName(
                    Trim(page.FileName.Text), target.Options.FileName, target.HasSections);
                // The sheet shows the final name; a file the program made keeps its
                // temporary extension until it is complete.
                if (CarriesTemporaryExtension(target) && !NamesFolder(edits.Options.FileName))
                    edits.Options.FileName =
                        WithTemporaryExtension(edits.Options.FileName, target.Options.AddExt);
                edits.Mark(OptionField::FileName);
                edits.MovesPartialFile = target.HasSections;
            }
        }
    }
    const bool groupChosen =
        page.Group.Index >= 0 && static_cast<size_t>(page.Group.Index) < groupNames_.size();
    // The label test comes with the comparison because a hidden label means the position is only a
    // placeholder for differing priorities.
    const bool priorityChanged =
        page.PriorityLabelShown && page.PriorityPosition != page.ShownPriority;
    for (TargetEdits& edits : result.Edits) {
        if (groupChosen)
            edits.Group = groupNames_[static_cast<size_t>(page.Group.Index)];
        if (page.Comment.Edited())
            edits.Comment = page.Comment.Text;
        if (priorityChanged)
            edits.Priority = page.PriorityPosition;
    }
    return std::nullopt;
}

std::optional<PropertyRefusal>
DownloadPropertiesModel::ApplyAuthorization(PropertiesApplyResult& result) {
    const AuthorizationPageState& page = authorization_;
    for (TargetEdits& edits : result.Edits) {
        switch (page.Login.State) {
        case TriState::Unchecked:
            // Clearing the text here is not enough: the marks make ApplyTo copy the empty values
            // and so remove the login from the download.
            edits.Connection.UserName.clear();
            edits.Connection.UserPassword.clear();
            edits.Mark(ConnectionField::UserName);
            edits.Mark(ConnectionField::UserPassword);
            break;
        case TriState::Checked:
            // Name and password are handled separately, so changing just the password for targets
            // with different names keeps each name.
            if (page.UserName.Edited()) {
                edits.Connection.UserName = page.UserName.Text;
                edits.Mark(ConnectionField::UserName);
            }
            if (page.Password.Edited()) {
                edits.Connection.UserPassword = page.Password.Text;
                edits.Mark(ConnectionField::UserPassword);
            }
            break;
        case TriState::Mixed:
            // The targets differ and the user made no choice, so each keeps its own login.
            break;
        }
    }
    return std::nullopt;
}

std::optional<PropertyRefusal>
DownloadPropertiesModel::ApplyConnection(PropertiesApplyResult& result) {
    using namespace connection_page;
    const ConnectionPageState& page = connection_;
    constexpr PropertyPage kPage = PropertyPage::Connection;
    // Each accepted value goes to all targets. A refusal further down still cancels these writes,
    // because Apply then throws the whole result away.
    const auto forAll = [&](auto write) {
        for (TargetEdits& edits : result.Edits)
            write(edits);
    };

    // A number of seconds in a box whose spin allows minimum .. kSpinMaximum.
    const auto seconds =
        [&](const TextBox& box, int control,
            int minimum) -> std::variant<std::monostate, uint32_t, PropertyRefusal> {
        // Three outcomes are told apart: nothing to write for an untouched or blank box, a value
        // in milliseconds, or a refusal. A single optional could not separate the first from the
        // last.
        if (!box.Edited() || Trim(box.Text).empty())
            return std::monostate{};
        const auto value = WholeNumber(box.Text);
        if (!value || *value < static_cast<uint64_t>(minimum) || *value > kSpinMaximum)
            return RefuseNumber(kPage, control, minimum);
        // "90" gives 90000. The product is formed in 64 bits and then narrowed, so kSpinMaximum
        // must not exceed 4294967, or the milliseconds would no longer fit 32 bits.
        return static_cast<uint32_t>(*value * kMillisecondsPerSecond);
    };

    const auto pause = seconds(page.PauseSeconds, kPauseBox, 1);
    if (auto* refusal = std::get_if<PropertyRefusal>(&pause))
        return *refusal;
    if (auto* value = std::get_if<uint32_t>(&pause))
        forAll([&](TargetEdits& e) {
            e.Options.RetriesTime = *value;
            e.Mark(OptionField::RetriesTime);
        });

    switch (page.LimitAttempts.State) {
    case TriState::Unchecked:
        forAll([](TargetEdits& e) {
            e.Options.MaxAttempts = kUnlimited;
            e.Mark(OptionField::MaxAttempts);
        });
        break;
    case TriState::Checked:
        // Unlike the pause, this box is read without asking whether it was edited, so that the
        // prefilled 1 counts once the limit is ticked. Blank text, as for differing targets, keeps
        // each target's own number.
        if (!Trim(page.Attempts.Text).empty()) {
            const auto value = WholeNumber(page.Attempts.Text);
            if (!value || *value < 1 || *value > kSpinMaximum)
                return RefuseNumber(kPage, kAttemptsBox, 1);
            forAll([&](TargetEdits& e) {
                e.Options.MaxAttempts = static_cast<uint32_t>(*value);
                e.Mark(OptionField::MaxAttempts);
            });
        }
        break;
    case TriState::Mixed:
        break;
    }

    const auto timeout = seconds(page.TimeoutSeconds, kTimeoutBox, kMinimumTimeoutSeconds);
    if (auto* refusal = std::get_if<PropertyRefusal>(&timeout))
        return *refusal;
    if (auto* value = std::get_if<uint32_t>(&timeout))
        forAll([&](TargetEdits& e) {
            e.Options.Timeout = *value;
            e.Mark(OptionField::Timeout);
        });

    // A new unit alone is a change too, since the same number then means another size. If neither
    // was touched, the text is not parsed again and the stored size cannot shift through its
    // display form.
    if ((page.MinSize.Edited() || page.MinSizeUnit.Index != page.MinSizeUnit.Shown) &&
        !Trim(page.MinSize.Text).empty()) {
        // The unit is checked before the size is worked out, as differing targets start with no
        // unit selected.
        if (page.MinSizeUnit.Index < 0 || page.MinSizeUnit.Index >= kSizeUnitChoices)
            return Refuse(kPage, kMinSizeUnit, kPropertyUnitMissing);
        const NumberInput size = SizeFromText(page.MinSize.Text, page.MinSizeUnit.Index);
        if (size.Status != NumberInputStatus::Ok)
            return RefuseNumber(kPage, kMinSizeBox, 1);
        forAll([&](TargetEdits& e) {
            e.Options.SectionMinSize = size.Value;
            e.Mark(OptionField::SectionMinSize);
        });
    }

    // Untouched or blank text writes nothing, so differing section counts survive.
    if (page.MaxSections.Edited() && !Trim(page.MaxSections.Text).empty()) {
        const auto value = WholeNumber(page.MaxSections.Text);
        if (!value || *value < 1 || *value > kSpinMaximum)
            return RefuseNumber(kPage, kMaxSectionsBox, 1);
        forAll([&](TargetEdits& e) {
            e.Options.MaxSections = static_cast<uint32_t>(*value);
            e.Mark(OptionField::MaxSections);
        });
    }

    switch (page.LimitTraffic.State) {
    case TriState::Unchecked:
        // An unticked box is stored as the kUnlimited marker, the same value ShowConnection reads
        // back as unticked.
        forAll([](TargetEdits& e) {
            e.Options.TrafficRestriction = kUnlimited;
            e.Mark(OptionField::TrafficRestriction);
        });
        break;
    case TriState::Checked: {
        // Ticking the box is a change even if the number and unit stay as they were. An existing
        // limit nobody touched is not converted again.
        const bool changed = page.TrafficLimit.Edited() ||
                             page.TrafficUnit.Index != page.TrafficUnit.Shown ||
                             page.LimitTraffic.Shown != TriState::Checked;
        // A ticked box with no number writes nothing, and each target keeps the limit it has.
        if (changed && !Trim(page.TrafficLimit.Text).empty()) {
            if (page.TrafficUnit.Index < 0 || page.TrafficUnit.Index >= kSizeUnitChoices)
                return Refuse(kPage, kLimitUnit, kPropertyUnitMissing);
            const NumberInput speed = SizeFromText(page.TrafficLimit.Text, page.TrafficUnit.Index);
            if (speed.Status != NumberInputStatus::Ok)
                return RefuseNumber(kPage, kLimitBox, 1);
            forAll([&](TargetEdits& e) {
                e.Options.TrafficRestriction = speed.Value;
                e.Mark(OptionField::TrafficRestriction);
            });
        }
        break;
    }
    case TriState::Mixed:
        break;
    }

    if (const auto flag = FlagOf(page.IgnoreRestrictions))
        forAll([&](TargetEdits& e) {
            e.Options.IgnoreRestrictions = *flag;
            e.Mark(OptionField::IgnoreRestrictions);
        });
    return std::nullopt;
}

std::optional<PropertyRefusal>
DownloadPropertiesModel::ApplyProtocol(PropertiesApplyResult& result) {
    const ProtocolPageState& page = protocol_;
    const std::string agentText(Trim(page.Agent.Text));
    // A blank agent is not written, so clearing the box keeps the stored agent.
    const bool writeAgent = !agentText.empty() && page.Agent.Edited();
    // An edited referer is written even when empty, which is how it is removed. A blank that was
    // never edited may stand for differing referers and is skipped.
    const bool writeReferer = page.Referer.Edited() || !page.Referer.Text.empty();
    for (TargetEdits& edits : result.Edits) {
        if (writeAgent) {
            edits.Connection.Agent = AgentFromText(agentText);
            edits.Mark(ConnectionField::Agent);
        }
        if (writeReferer) {
            edits.Connection.Referer = page.Referer.Text;
            edits.Mark(ConnectionField::Referer);
        }
        // An agreed flag is marked even if nobody clicked it, which writes back the state shown.
        // Only a mixed box is left out.
        if (const auto flag = FlagOf(page.UseHttp11)) {
            edits.Connection.UseHttp11 = *flag;
            edits.Mark(ConnectionField::UseHttp11);
        }
        if (const auto flag = FlagOf(page.UseCookie)) {
            edits.Connection.UseCookie = *flag;
            edits.Mark(ConnectionField::UseCookie);
        }
        if (const auto flag = FlagOf(page.PassiveMode)) {
            edits.Connection.PassiveMode = *flag;
            edits.Mark(ConnectionField::PassiveMode);
        }
        if (page.TransferType.Index >= 0 && page.TransferType.Index <= 2) {
            edits.Connection.TransferType = static_cast<FtpTransferType>(page.TransferType.Index);
            edits.Mark(ConnectionField::TransferType);
            // The list is stored only together with choice 2, and blank text keeps the stored
            // list.
            if (page.TransferType.Index == 2 && !Trim(page.AsciiExts.Text).empty()) {
                edits.Connection.ASCIIExts = std::string(Trim(page.AsciiExts.Text));
                edits.Mark(ConnectionField::ASCIIExts);
            }
        }
    }
    return std::nullopt;
}

std::optional<PropertyRefusal> DownloadPropertiesModel::ApplyProxy(PropertiesApplyResult& result) {
    const int accessType = AccessTypeForProxyRadio(proxy_.AccessType.Index);
    if (accessType < 0)
        return std::nullopt;
    // The other two access types use no proxy of their own, so its name and login are removed from
    // all targets, whatever was typed on the page.
    if (accessType != 2) {
        for (TargetEdits& edits : result.Edits) {
            edits.Connection.InternetAccessType = static_cast<uint32_t>(accessType);
            edits.Connection.ProxyName.clear();
            edits.Connection.ProxyUserName.clear();
            edits.Connection.ProxyPassword.clear();
            edits.Mark(ConnectionField::InternetAccessType);
            edits.Mark(ConnectionField::ProxyName);
            edits.Mark(ConnectionField::ProxyUserName);
            edits.Mark(ConnectionField::ProxyPassword);
        }
        return std::nullopt;
    }
    // Entries left through SelectProxyProtocol are already saved; the one still on screen is not,
    // so it is saved here before the entries are read.
    if (auto refusal = KeepShownProxyFields())
        return refusal;
    // The access type goes to all targets, including those whose protocol has no entry and which
    // the loop below does not reach.
    for (TargetEdits& edits : result.Edits) {
        edits.Connection.InternetAccessType = 2;
        edits.Mark(ConnectionField::InternetAccessType);
    }
    for (const ProxyEntry& entry : proxy_.Entries) {
        for (size_t index : entry.Targets) {
            TargetEdits& edits = result.Edits[index];
            // An unedited address is skipped, since the entry's text may be a blank standing for
            // differing proxies.
            if (entry.ProxyEdited) {
                edits.Connection.ProxyName = entry.Proxy;
                edits.Mark(ConnectionField::ProxyName);
            }
            // Unchecked removes the login and Checked writes just the edited parts. Mixed matches
            // neither branch, so each target keeps its own login.
            if (entry.NeedLogin == TriState::Unchecked) {
                edits.Connection.ProxyUserName.clear();
                edits.Connection.ProxyPassword.clear();
                edits.Mark(ConnectionField::ProxyUserName);
                edits.Mark(ConnectionField::ProxyPassword);
            } else if (entry.NeedLogin == TriState::Checked) {
                if (entry.UserNameEdited) {
                    edits.Connection.ProxyUserName = entry.UserName;
                    edits.Mark(ConnectionField::ProxyUserName);
                }
                if (entry.PasswordEdited) {
                    edits.Connection.ProxyPassword = entry.Password;
                    edits.Mark(ConnectionField::ProxyPassword);
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<PropertyRefusal> DownloadPropertiesModel::ApplyMisc(PropertiesApplyResult& result) {
    const MiscPageState& page = misc_;
    if (AddExtEnabled()) {
        // A missing extension is refused only if the user caused it, by editing the text or
        // ticking a box that was clear. Going from Mixed to Checked with blank text passes and
        // writes nothing, so each target keeps its own extension.
        if (page.UseAddExt.State == TriState::Checked &&
            (page.AddExt.Edited() || page.UseAddExt.Shown == TriState::Unchecked) &&
            Trim(page.AddExt.Text).empty())
            return Refuse(PropertyPage::Misc, misc_page::kAddExtBox, kPropertyExtensionMissing);
    }
    for (TargetEdits& edits : result.Edits) {
        if (page.OnAlreadyExist.Index >= 0 && page.OnAlreadyExist.Index <= 4) {
            edits.Options.OnAlreadyExist = static_cast<uint32_t>(page.OnAlreadyExist.Index);
            edits.Mark(OptionField::OnAlreadyExist);
        }
        if (const auto flag = FlagOf(page.ReserveDiskSpace)) {
            edits.Options.ReserveDiskSpace = *flag;
            edits.Mark(OptionField::ReserveDiskSpace);
        }
        if (AddExtEnabled()) {
            // An empty extension is the stored form of "not used", matching how ShowMisc reads it.
            if (page.UseAddExt.State == TriState::Unchecked) {
                edits.Options.AddExt.clear();
                edits.Mark(OptionField::AddExt);
            } else if (page.UseAddExt.State == TriState::Checked &&
                       !Trim(page.AddExt.Text).empty() &&
                       (page.AddExt.Edited() || page.UseAddExt.Shown != TriState::Checked)) {
                edits.Options.AddExt = std::string(Trim(page.AddExt.Text));
                edits.Mark(OptionField::AddExt);
            }
        }
        if (const auto flag = FlagOf(page.DontRestart)) {
            edits.Options.DontRestartIfNoResume = *flag;
            edits.Mark(OptionField::DontRestartIfNoResume);
        }
        if (page.OnSizeChange.Index >= 0 && page.OnSizeChange.Index <= 3) {
            edits.Options.OnSizeChange = static_cast<uint32_t>(page.OnSizeChange.Index);
            edits.Mark(OptionField::OnSizeChange);
        }
        if (const auto flag = FlagOf(page.StopOnNotFound)) {
            // Turns the box back into the stored number, the reverse of the test in ShowMisc:
            // checked gives 0 and unchecked gives 1.
            edits.Options.OnNotFound = *flag ? 0 : 1;
            edits.Mark(OptionField::OnNotFound);
        }
        if (const auto flag = FlagOf(page.StopOnAccessDenied)) {
            edits.Options.OnAccDenied = *flag ? 0 : 1;
            edits.Mark(OptionField::OnAccDenied);
        }
    }
    return std::nullopt;
}

// ---- Committing ----------------------------------------------------------------------------

std::vector<std::string> CommitEdits(Download& download, const TargetEdits& edits,
                                     const SettingsStore& settings, const LanguageTable& language) {
    std::vector<std::string> reports;
    if (!edits.HasRecordEdits())
        return reports;
    // Works on a copy, because edits that no longer fit the download's present state are taken out
    // below while the caller's edits stay intact.
    TargetEdits effective = edits;
    const bool running = download.IsWorkerActive();
    // A download counts as started while its worker runs or once it has sections, even if it is
    // stopped now.
    const bool started = running || download.GetDownloader().SectionCount() > 0;
    if (effective.NewUrl && started) {
        // It started between the opening of the sheet and now.
        reports.push_back(language.Text(kPropertyUrlOfStartedDownload));
        effective.NewUrl.reset();
    }
    // The current options are the base, so fields without a mark keep the values the download has
    // now, not those from when the sheet was opened.
    DownloadOptions options = download.GetOptions();
    if (effective.Has(OptionField::FileName) && effective.Options.FileName != options.FileName) {
        // A running worker is using the file, so the new name is dropped and reported while the
        // remaining edits go on.
        if (running) {
            reports.push_back(language.Text(kPropertyNameOfRunningDownload));
            effective.OptionFields.reset(static_cast<size_t>(OptionField::FileName));
        } else if ((download.GetDownloader().SectionCount() > 0 ||
                    download.HasOwnTemporaryName()) &&
                   PathExists(options.FileName)) {
            // The partial file goes with the name (also one the program made before its
            // sections were ever saved).
            const int error = RenameNoReplace(options.FileName, effective.Options.FileName);
            if (error != 0) {
                reports.push_back(StringPrintf("%s\n\n%s: %s",
                                               language.Text(kPropertyPartialFileNotMoved).c_str(),
                                               language.Text(kPropertyReportTitle).c_str(),
                                               SystemErrorText(language, error).c_str()));
                // The file is still under its old name, so the record must keep that name too, or
                // the download would lose its partial data.
                effective.OptionFields.reset(static_cast<size_t>(OptionField::FileName));
            }
        }
    } else {
        // The name is unmarked or the same as before, so there is nothing to move or to write.
        effective.OptionFields.reset(static_cast<size_t>(OptionField::FileName));
    }
    ConnectionParams params = download.GetConnectionParams();
    if (effective.ApplyTo(options, params, settings) != InternetResult::Ok) {
        reports.push_back(language.Text(kPropertyBadUrl));
        // A URL that cannot be applied should not cost the user the other changes, so it is
        // dropped and the rest is applied again. Without NewUrl, ApplyTo has no step that can
        // fail.
        effective.NewUrl.reset();
        (void)effective.ApplyTo(options, params, settings);
    }
    download.SetOptions(options);
    download.SetConnectionParams(params);
    // The worker is asked about again instead of using the earlier answer, as it may have started
    // or ended meanwhile. ApplyOptions takes no arguments, so the new settings have to be stored
    // first.
    if (download.IsWorkerActive())
        download.ApplyOptions();
    return reports;
}

std::vector<std::string> CommitEntryEdits(DownloadEntry& entry, const TargetEdits& edits,
                                          const SettingsStore& settings,
                                          const LanguageTable& language) {
    // The download's own settings go first. Group, comment and priority do not depend on them, and
    // are set even if CommitEdits had nothing to do or reported a problem.
    std::vector<std::string> reports = CommitEdits(entry.GetDownload(), edits, settings, language);
    // An absent value means no change, while a present but empty comment is written and clears the
    // old one.
    if (edits.Group)
        entry.SetGroup(*edits.Group);
    if (edits.Comment)
        entry.SetComment(*edits.Comment);
    if (edits.Priority)
        entry.SetPriority(*edits.Priority);
    return reports;
}

} // namespace torvik
