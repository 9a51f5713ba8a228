/*
 * Converts between the stored settings and the property targets that are edited as the defaults
 * for new downloads. DefaultDownloadTargets builds one target per protocol from the settings;
 * CommitDownloadDefaults applies the edits to such a list and passes it to WriteDownloadDefaults.
 * General values are the same in all targets when they are built and are written back from the
 * first one, while proxy values are written from each target according to its protocol.
 */
#include "manager/DownloadDefaults.h"

#include "app/SettingsStore.h"

namespace torvik {
namespace {

// Negative settings survive the round trip: -1 becomes 4294967295 here, and Int turns that back
// into -1.
uint32_t Word(int value) {
    return static_cast<uint32_t>(value);
}
int Int(uint32_t value) {
    return static_cast<int>(value);
}

// The protocol decides only the Protocol field and the proxy; everything else is read from the
// same settings whichever protocol is asked for.
PropertyTarget SeededTarget(uint32_t protocol, const SettingsStore& settings) {
    PropertyTarget target;
    SeedOptions(target.Options, settings);
    ConnectionParams& params = target.Connection;
    params.InternetAccessType = Word(settings.InternetAccessType());
    params.PassiveMode = Word(settings.PassiveMode());
    params.UseHttp11 = Word(settings.UseHttp11());
    params.TransferType = static_cast<FtpTransferType>(Word(settings.TransferType()));
    params.UseCookie = Word(settings.UseCookie());
    params.Agent = settings.Agent();
    params.UserName = settings.UserName();
    params.UserPassword = settings.UserPassword();
    params.Referer = settings.Referer();
    params.ASCIIExts = settings.ASCIIExts();
    params.Protocol = protocol;
    // Not const, so that the three strings can be moved into the target instead of copied.
    ProxyFields proxy = ProxyFieldsFor(protocol, settings);
    params.ProxyName = std::move(proxy.Name);
    params.ProxyUserName = std::move(proxy.UserName);
    params.ProxyPassword = std::move(proxy.Password);
    return target;
}

} // namespace

// The order matters to callers: edits are matched to targets by position, and the first target
// supplies the general values on writing.
std::vector<PropertyTarget> DefaultDownloadTargets(const SettingsStore& settings) {
    return {SeededTarget(static_cast<uint32_t>(Protocol::Http), settings),
            SeededTarget(static_cast<uint32_t>(Protocol::Https), settings),
            SeededTarget(static_cast<uint32_t>(Protocol::Ftp), settings)};
}

void WriteDownloadDefaults(SettingsStore& settings, const std::vector<PropertyTarget>& targets) {
    if (targets.empty())
        return;
    // Options and general connection values come from the first target alone, so a difference in a
    // later target is not stored. The check for an empty list has to come first, because front()
    // needs an element.
    const DownloadOptions& options = targets.front().Options;
    const ConnectionParams& params = targets.front().Connection;
    // The batch needs a name so that it lives until the function returns and covers the proxy
    // values too; a temporary would end with this statement.
    const SettingsStore::Batch batch(settings); // some forty values, one write
    settings.SetInternetAccessType(Int(params.InternetAccessType));
    settings.SetUserName(params.UserName);
    settings.SetUserPassword(params.UserPassword);
    settings.SetReferer(params.Referer);
    settings.SetUseHttp11(Int(params.UseHttp11));
    settings.SetPassiveMode(Int(params.PassiveMode));
    settings.SetASCIIExts(params.ASCIIExts);
    settings.SetAgent(params.Agent);
    settings.SetUseCookie(Int(params.UseCookie));

    settings.SetRetriesTime(Int(options.RetriesTime));
    settings.SetSectionMinSize(Int(options.SectionMinSize));
    settings.SetMaxSections(Int(options.MaxSections));
    settings.SetTrafficRestriction(Int(options.TrafficRestriction));
    settings.SetMaxAttempts(Int(options.MaxAttempts));
    settings.SetIgnoreRestrictions(Int(options.IgnoreRestrictions));
    settings.SetRestartSpeedLow(Int(options.RestartSpeedLow));
    settings.SetReserveDiskSpace(Int(options.ReserveDiskSpace));
    settings.SetTimeout(Int(options.Timeout));
    settings.SetOnNotFound(Int(options.OnNotFound));
    settings.SetOnAccDenied(Int(options.OnAccDenied));
    settings.SetOnAlreadyExist(Int(options.OnAlreadyExist));
    settings.SetOnSizeChange(Int(options.OnSizeChange));
    settings.SetAddExt(options.AddExt);
    settings.SetDontRestartIfNoResume(Int(options.DontRestartIfNoResume));

    // Each target writes only the proxy of its own protocol. If two targets share a protocol, the
    // later one wins.
    for (const PropertyTarget& target : targets) {
        const ConnectionParams& proxy = target.Connection;
        switch (proxy.Protocol) {
        case static_cast<uint32_t>(Protocol::Http):
            settings.SetHttpProxyName(proxy.ProxyName);
            settings.SetHttpProxyUserName(proxy.ProxyUserName);
            settings.SetHttpProxyPassword(proxy.ProxyPassword);
            break;
        case static_cast<uint32_t>(Protocol::Https):
            settings.SetHttpsProxyName(proxy.ProxyName);
            settings.SetHttpsProxyUserName(proxy.ProxyUserName);
            settings.SetHttpsProxyPassword(proxy.ProxyPassword);
            break;
        case static_cast<uint32_t>(Protocol::Ftp):
            settings.SetFtpProxyName(proxy.ProxyName);
            settings.SetFtpProxyUserName(proxy.ProxyUserName);
            settings.SetFtpProxyPassword(proxy.ProxyPassword);
            break;
        // A target with another protocol stores no proxy, yet as the first in the list it would
        // still supply the general values above.
        default:
            break;
        }
    }
}

// The targets are taken by value, so edits go into a private copy and the caller's list stays
// unchanged even when one of them is refused.
bool CommitDownloadDefaults(SettingsStore& settings, std::vector<PropertyTarget> targets,
                            const std::vector<TargetEdits>& edits) {
    // Edits and targets are paired by index, so lists of different length are refused before
    // anything is applied.
    if (edits.size() != targets.size())
        return false;
    for (size_t i = 0; i < targets.size(); ++i)
        if (edits[i].ApplyTo(targets[i].Options, targets[i].Connection, settings) !=
            InternetResult::Ok)
            return false;
    // Reached only after every edit was accepted: if the third of three fails, the values of the
    // first two are not written either.
    WriteDownloadDefaults(settings, targets);
    return true;
}

} // namespace torvik
