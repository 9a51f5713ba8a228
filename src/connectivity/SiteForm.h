#pragma once
// The rules of the site properties sheet without any window: what a new site starts with,
// what the page shows of an existing one, and how the page's values become a site record or
// are refused (with the language string to show and the field to focus).
//
// Thread contract: none of its own; SiteManager is asked through its own lock.

#include "connectivity/SiteManager.h"

#include <optional>
#include <string>
#include <vector>

namespace torvik {

constexpr int kSiteNameEmptyString = 558;
constexpr int kSiteNameTakenString = 559;
constexpr int kSiteLimitZeroString = 560;
constexpr int kSiteNoGroupString = 561;
constexpr int kSiteNoUserString = 256;
constexpr int kMaxSiteConnections = 32767;
// The stored name of the catch-all group.
constexpr const char* kCatchAllGroupName = "Other";

enum class SiteField { None = 0, Name, UserName, Limit, Group };

struct SiteFormValues {
    std::string Name;
    bool Login = false;
    std::string UserName;
    std::string Password;
    bool Limit = false;
    int MaxConnections = 1; // shown 1 when unlimited
    bool Group = false;
    int GroupIndex = -1; // in the group list; -1: none chosen
    bool FtpPassive = false;
};

struct SiteFormRefusal {
    SiteField Field = SiteField::None;
    int MessageString = 0;
};

class SiteForm {
  public:
    // groupNames: the stored names of the groups in list order (the catch-all one as "Other");
    // lastGroup: the setting "LastGrp", preselected when a site has no group and it is in range
    // (else the catch-all group).
    SiteForm(std::vector<std::string> groupNames, int lastGroup);

    [[nodiscard]] SiteFormValues NewSite() const;
    [[nodiscard]] SiteFormValues FromRecord(const SiteRecord& record) const;

    // The page's values for the site ownName (none: a new site). On success out holds the
    // record to store (Connections and Temporary copied from base) and values.Name the host
    // when a URL was typed; a URL's login fills the login fields.
    [[nodiscard]] std::optional<SiteFormRefusal>
    Apply(SiteFormValues& values, const SiteManager& sites,
          const std::optional<std::string>& ownName, const SiteRecord& base, SiteRecord& out) const;

    // A group made while the sheet is open, appended to the list.
    void AddGroup(std::string name) { groupNames_.push_back(std::move(name)); }
    [[nodiscard]] size_t GroupCount() const { return groupNames_.size(); }

  private:
    [[nodiscard]] int DefaultGroupIndex() const;

    std::vector<std::string> groupNames_;
    int lastGroup_;
};

} // namespace torvik
