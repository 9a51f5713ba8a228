/*
 * Moves the two option records of a download between memory and a fixed run of 32-bit words, and
 * fills them from the settings and a URL. Writing puts a byte count in the place of each text;
 * reading hands those counts back, and the caller then has to fetch the texts itself. A new
 * download is filled by SeedOptions and SeedConnection, while a later change of address goes
 * through ApplyUrl, which asks the settings for nothing but a proxy. Reading and seeding build a
 * fresh record and move it into place at the end, so a record is not left half filled.
 */
#include "engine/DownloadRecords.h"

#include "app/SettingsStore.h"
#include "common/ByteIO.h"
#include "common/Text.h"
#include "net/Url.h"

namespace torvik {

namespace {

uint32_t Length(const std::string& text) {
    return static_cast<uint32_t>(text.size());
}
// A negative setting wraps around: -1 becomes 0xFFFFFFFF, which is kUnlimited in the fields that
// know that value.
uint32_t Word(int value) {
    return static_cast<uint32_t>(value);
}

} // namespace

// The order here is the stored layout, and ReadWords picks the words out by index, so both must
// change together. FileName's count is word 8 and AddExt's is word 15; 17 words of 4 bytes make
// the 68 of kSize.
std::array<uint32_t, DownloadOptions::kWordCount> DownloadOptions::Words() const {
    return {Size,
            RetriesTime,
            TrafficRestriction,
            MaxAttempts,
            Timeout,
            SectionMinSize,
            MaxSections,
            RestartSpeedLow,
            Length(FileName),
            ReserveDiskSpace,
            IgnoreRestrictions,
            OnNotFound,
            OnAccDenied,
            OnAlreadyExist,
            OnSizeChange,
            Length(AddExt),
            DontRestartIfNoResume};
}

// The bytes of FileName and AddExt are not written here, only their counts.
void DownloadOptions::WriteWords(ByteWriter& out) const {
    for (uint32_t word : Words())
        out.U32(word);
}

bool DownloadOptions::ReadWords(ByteReader& in, uint32_t& fileNameLength, uint32_t& addExtLength) {
    // Checking the whole 68 bytes first means a record that is too short is refused before any
    // word of it is consumed.
    if (in.Remaining() < kWordCount * 4)
        return false;
    std::array<uint32_t, kWordCount> w{};
    for (uint32_t& word : w)
        if (!in.U32(word))
            return false;
    // Filled apart from *this, so the early returns above leave the record as it was. On success
    // FileName and AddExt end up empty, whatever they held before.
    DownloadOptions o;
    o.Size = w[0];
    o.RetriesTime = w[1];
    o.TrafficRestriction = w[2];
    o.MaxAttempts = w[3];
    o.Timeout = w[4];
    o.SectionMinSize = w[5];
    o.MaxSections = w[6];
    o.RestartSpeedLow = w[7];
    fileNameLength = w[8];
    o.ReserveDiskSpace = w[9];
    o.IgnoreRestrictions = w[10];
    o.OnNotFound = w[11];
    o.OnAccDenied = w[12];
    o.OnAlreadyExist = w[13];
    o.OnSizeChange = w[14];
    addExtLength = w[15];
    o.DontRestartIfNoResume = w[16];
    *this = std::move(o);
    return true;
}

// The two numberings share no order: schemes 3, 4 and 1 become protocols 0, 1 and 2. Callers must
// test for kUnknownProtocol before they store the result.
uint32_t ProtocolFromScheme(int scheme) {
    switch (scheme) {
    case 1:
        return static_cast<uint32_t>(Protocol::Ftp);
    case 3:
        return static_cast<uint32_t>(Protocol::Http);
    case 4:
        return static_cast<uint32_t>(Protocol::Https);
    default:
        return kUnknownProtocol;
    }
}

// Inverse of ProtocolFromScheme, so protocol 0 gives scheme 3 and comes back as 0. The -1 lets a
// caller recognise an unusable protocol by its sign.
int SchemeFromProtocol(uint32_t protocol) {
    switch (protocol) {
    case 0:
        return 3;
    case 1:
        return 4;
    case 2:
        return 1;
    default:
        return -1;
    }
}

// Same pairing as in DownloadOptions: each position must match the index that ReadWords uses.
// BrowserCookies has no word, so it is lost when a record is written and read back.
std::array<uint32_t, ConnectionParams::kWordCount> ConnectionParams::Words() const {
    return {Size & 0xFFFFu,
            Length(Agent),
            InternetAccessType,
            Length(ProxyName),
            Length(ProxyUserName),
            Length(ProxyPassword),
            Protocol,
            Length(HostName),
            Port & 0xFFFFu,
            Length(UserName),
            Length(UserPassword),
            Length(Path),
            UseHttp11,
            Length(Referer),
            UseCookie,
            PassiveMode,
            static_cast<uint32_t>(TransferType),
            Length(ASCIIExts)};
}

void ConnectionParams::WriteWords(ByteWriter& out) const {
    for (uint32_t word : Words())
        out.U32(word);
}

bool ConnectionParams::ReadWords(ByteReader& in, TextLengths& lengths) {
    if (in.Remaining() < kWordCount * 4)
        return false;
    std::array<uint32_t, kWordCount> w{};
    for (uint32_t& word : w)
        if (!in.U32(word))
            return false;
    // A fresh record also empties BrowserCookies and the ten texts; the caller fills the texts
    // afterwards from the counts in lengths.
    ConnectionParams p;
    p.Size = w[0] & 0xFFFFu;
    lengths.Agent = w[1];
    p.InternetAccessType = w[2];
    lengths.ProxyName = w[3];
    lengths.ProxyUserName = w[4];
    lengths.ProxyPassword = w[5];
    p.Protocol = w[6];
    lengths.HostName = w[7];
    // Only the low half counts as the port, so a stored 0x00010050 is read as 80.
    p.Port = w[8] & 0xFFFFu;
    lengths.UserName = w[9];
    lengths.UserPassword = w[10];
    lengths.Path = w[11];
    p.UseHttp11 = w[12];
    lengths.Referer = w[13];
    p.UseCookie = w[14];
    p.PassiveMode = w[15];
    p.TransferType = static_cast<FtpTransferType>(w[16]);
    lengths.ASCIIExts = w[17];
    *this = std::move(p);
    return true;
}

std::string ConnectionParams::UrlText() const {
    const char* scheme = "http";
    uint32_t defaultPort = 80;
    // The enum needs its namespace here because the member Protocol hides it inside the class.
    if (Protocol == static_cast<uint32_t>(torvik::Protocol::Https)) {
        scheme = "https";
        defaultPort = 443;
    } else if (Protocol == static_cast<uint32_t>(torvik::Protocol::Ftp)) {
        scheme = "ftp";
        defaultPort = 21;
    }
    const bool literalV6 = HostName.find(':') != std::string::npos;
    std::string text = StringPrintf("%s://%s%s%s", scheme, literalV6 ? "[" : "", HostName.c_str(),
                                    literalV6 ? "]" : "");
    // The port is left out only when it is the default of this very scheme, so http on port 443
    // still shows ":443". Zero counts as no port given.
    if (Port != 0 && Port != defaultPort)
        text += StringPrintf(":%u", Port);
    if (Path.empty() || Path[0] != '/')
        text += '/';
    return text + Path;
}

void SeedOptions(DownloadOptions& options, const SettingsStore& settings) {
    // One look at the settings file for all of them: a list of many downloads makes many.
    const SettingsStore::ReadScope reads(settings);
    options.Size = DownloadOptions::kSize;
    options.RetriesTime = Word(settings.RetriesTime());
    options.TrafficRestriction = Word(settings.TrafficRestriction());
    options.MaxAttempts = Word(settings.MaxAttempts());
    options.Timeout = Word(settings.Timeout());
    options.SectionMinSize = Word(settings.SectionMinSize());
    options.MaxSections = Word(settings.MaxSections());
    options.RestartSpeedLow = Word(settings.RestartSpeedLow());
    options.ReserveDiskSpace = Word(settings.ReserveDiskSpace());
    options.IgnoreRestrictions = Word(settings.IgnoreRestrictions());
    options.OnNotFound = Word(settings.OnNotFound());
    options.OnAccDenied = Word(settings.OnAccDenied());
    options.OnAlreadyExist = Word(settings.OnAlreadyExist());
    options.OnSizeChange = Word(settings.OnSizeChange());
    options.AddExt = settings.AddExt();
    options.DontRestartIfNoResume = Word(settings.DontRestartIfNoResume());
}

// The default branch serves HTTP and also any number that is no known protocol.
ProxyFields ProxyFieldsFor(uint32_t protocol, const SettingsStore& settings) {
    switch (protocol) {
    case static_cast<uint32_t>(Protocol::Https):
        return {settings.HttpsProxyName(), settings.HttpsProxyUserName(),
                settings.HttpsProxyPassword()};
    case static_cast<uint32_t>(Protocol::Ftp):
        return {settings.FtpProxyName(), settings.FtpProxyUserName(), settings.FtpProxyPassword()};
    default:
        return {settings.HttpProxyName(), settings.HttpProxyUserName(),
                settings.HttpProxyPassword()};
    }
}

InternetResult SeedConnection(ConnectionParams& params, std::string_view url,
                              const SettingsStore& settings) {
    const SettingsStore::ReadScope reads(settings);
    ConnectionParams seeded;
    seeded.InternetAccessType = Word(settings.InternetAccessType());
    seeded.PassiveMode = Word(settings.PassiveMode());
    seeded.UseHttp11 = Word(settings.UseHttp11());
    seeded.TransferType = static_cast<FtpTransferType>(Word(settings.TransferType()));
    seeded.UseCookie = Word(settings.UseCookie());
    seeded.Agent = settings.Agent();
    seeded.UserPassword = settings.UserPassword();
    seeded.Referer = settings.Referer();
    seeded.UserName = settings.UserName();
    seeded.ASCIIExts = settings.ASCIIExts();

    Url parsed;
    const InternetResult result = parsed.Parse(url);
    // The scheme is looked at only after a successful parse; a failed one counts as an unknown
    // protocol.
    const uint32_t protocol = result == InternetResult::Ok
                                  ? ProtocolFromScheme(static_cast<int>(parsed.Scheme()))
                                  : kUnknownProtocol;
    if (result != InternetResult::Ok || protocol == kUnknownProtocol) {
        // Failure wipes the caller's record, including what it held before the call. A URL that
        // parses but has an unsupported scheme is reported as BadUrl.
        params = ConnectionParams();
        return result != InternetResult::Ok ? result : InternetResult::BadUrl;
    }
    seeded.Protocol = protocol;
    ProxyFields proxy = ProxyFieldsFor(protocol, settings);
    seeded.ProxyName = std::move(proxy.Name);
    seeded.ProxyUserName = std::move(proxy.UserName);
    seeded.ProxyPassword = std::move(proxy.Password);
    seeded.Port = parsed.Port();
    seeded.HostName = parsed.HostName();
    seeded.Path = parsed.Path();
    if (!parsed.UserName().empty())
        seeded.UserName = parsed.UserName();
    if (!parsed.Password().empty())
        seeded.UserPassword = parsed.Password();
    // This replaces the whole record, so BrowserCookies is empty afterwards and has to be set
    // after seeding, not before.
    params = std::move(seeded);
    return InternetResult::Ok;
}

// Every check comes before the first assignment to params, which is what keeps them unchanged on
// failure. Keep new checks above that point.
InternetResult ApplyUrl(ConnectionParams& params, std::string_view url,
                        const SettingsStore& settings, UrlChange change) {
    Url parsed;
    const InternetResult result = parsed.Parse(url);
    if (result != InternetResult::Ok)
        return result;
    const uint32_t protocol = ProtocolFromScheme(static_cast<int>(parsed.Scheme()));
    if (protocol == kUnknownProtocol)
        return InternetResult::BadUrl;
    if (change == UrlChange::Edited && UrlPathNamesFolder(parsed.Path()))
        return InternetResult::BadUrl;
    // With the same protocol the download keeps the proxy it already has, even if the settings
    // name another one by now.
    if (protocol != params.Protocol) {
        params.Protocol = protocol;
        ProxyFields proxy = ProxyFieldsFor(protocol, settings);
        params.ProxyName = std::move(proxy.Name);
        params.ProxyUserName = std::move(proxy.UserName);
        params.ProxyPassword = std::move(proxy.Password);
    }
    params.Port = parsed.Port();
    params.Path = parsed.Path();
    params.HostName = parsed.HostName();
    // User name and password are replaced as a pair: a URL with a name but no password clears the
    // old password, which belonged to the old name.
    if (!parsed.UserName().empty()) {
        params.UserName = parsed.UserName();
        params.UserPassword = parsed.Password();
    } else if (change == UrlChange::Redirect) {
        // Without this the login meant for the former host would be sent to wherever the server
        // redirected.
        params.UserName.clear();
        params.UserPassword.clear();
    }
    return InternetResult::Ok;
}

} // namespace torvik
