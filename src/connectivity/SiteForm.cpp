/*
 * Converts between site records and the values of an edit page, and decides whether the edited
 * values may be stored. NewSite and FromRecord fill the page, both preselecting a group through
 * DefaultGroupIndex. Apply goes the other way: it normalizes the name, checks the fields one after
 * another and builds the record only when none is refused. It asks SiteManager about duplicates
 * but stores nothing there; that is left to the caller.
 */
#include "connectivity/SiteForm.h"

#include "common/Text.h"
#include "net/Url.h"

#include <algorithm>

namespace torvik {

SiteForm::SiteForm(std::vector<std::string> groupNames, int lastGroup)
    : groupNames_(std::move(groupNames)), lastGroup_(lastGroup) {}

// Falls back from the last used group to the catch-all group, then to the last group in the list;
// -1 only when the list is empty.
int SiteForm::DefaultGroupIndex() const {
    if (lastGroup_ >= 0 && static_cast<size_t>(lastGroup_) < groupNames_.size())
        return lastGroup_;
    for (size_t i = 0; i < groupNames_.size(); ++i)
        if (groupNames_[i] == kCatchAllGroupName)
            return static_cast<int>(i);
    return groupNames_.empty() ? -1 : static_cast<int>(groupNames_.size()) - 1;
}

SiteFormValues SiteForm::NewSite() const {
    SiteFormValues values;
    values.GroupIndex = DefaultGroupIndex();
    return values;
}

SiteFormValues SiteForm::FromRecord(const SiteRecord& record) const {
    SiteFormValues values;
    values.Name = record.Name;
    values.Login = record.UserName.has_value();
    values.UserName = record.UserName.value_or("");
    values.Password = record.Password.value_or("");
    // An unlimited record shows 1 with the box off, and a limit of 40000 shows as 32767.
    values.Limit = record.MaxConnections != kNoLimit;
    values.MaxConnections =
        values.Limit
            ? static_cast<int>(std::min<uint32_t>(record.MaxConnections, kMaxSiteConnections))
            : 1;
    values.Group = record.DefaultGroup.has_value();
    // Set first so that a group name missing from the list still leaves a usable selection.
    values.GroupIndex = DefaultGroupIndex();
    if (record.DefaultGroup)
        for (size_t i = 0; i < groupNames_.size(); ++i)
            if (groupNames_[i] == *record.DefaultGroup)
                values.GroupIndex = static_cast<int>(i);
    values.FtpPassive = record.FtpPassive != 0;
    return values;
}

// The first failed check decides the refusal, and out is not touched by then. values may already
// hold the trimmed name, or the host and login taken from a URL.
std::optional<SiteFormRefusal> SiteForm::Apply(SiteFormValues& values, const SiteManager& sites,
                                               const std::optional<std::string>& ownName,
                                               const SiteRecord& base, SiteRecord& out) const {
    const std::string typed(Trim(values.Name));
    if (typed.empty())
        return SiteFormRefusal{SiteField::Name, kSiteNameEmptyString};
    values.Name = typed;
    Url url;
    if (!LacksKnownPrefix(typed) && url.Parse(typed) == InternetResult::Ok) {
        values.Name = url.HostName();
        if (!url.UserName().empty()) {
            values.Login = true;
            values.UserName = url.UserName();
            // A URL with a user but no password keeps the password already in the field.
            if (!url.Password().empty())
                values.Password = url.Password();
        }
    }
    if (!ownName || !SameHost(values.Name, *ownName)) {
        if (sites.FindSite(values.Name))
            return SiteFormRefusal{SiteField::Name, kSiteNameTakenString};
    }
    if (values.Login && values.UserName.empty())
        return SiteFormRefusal{SiteField::UserName, kSiteNoUserString};
    if (values.Limit && values.MaxConnections <= 0)
        return SiteFormRefusal{SiteField::Limit, kSiteLimitZeroString};
    if (values.Group &&
        (values.GroupIndex < 0 || static_cast<size_t>(values.GroupIndex) >= groupNames_.size()))
        return SiteFormRefusal{SiteField::Group, kSiteNoGroupString};

    out = base;
    out.Name = values.Name;
    out.FtpPassive = values.FtpPassive ? 1 : 0;
    out.MaxConnections =
        values.Limit ? static_cast<uint32_t>(std::min(values.MaxConnections, kMaxSiteConnections))
                     : kNoLimit;
    out.DefaultGroup =
        values.Group
            ? std::optional<std::string>(groupNames_[static_cast<size_t>(values.GroupIndex)])
            : std::nullopt;
    // base may carry an old login, so it is cleared first; switching Login off thereby removes the
    // stored user and password.
    out.UserName.reset();
    out.Password.reset();
    if (values.Login && !values.UserName.empty())
        out.UserName = values.UserName;
    if (values.Login && !values.Password.empty())
        out.Password = values.Password;
    return std::nullopt;
}

} // namespace torvik
