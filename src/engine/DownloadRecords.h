#pragma once
// The two option records of a download: DownloadOptions (how it runs and where its file goes)
// and ConnectionParams (where and how it connects). Both are size-prefixed records of 32-bit
// words; their word forms (text fields replaced by their byte counts) are what the downloads
// file stores, in the field order below. A new download seeds both from the settings.
//
// Thread contract: plain values. The Download that holds them guards them with its lock.

#include "net/FtpTransferType.h"
#include "net/InternetResult.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvik {

class ByteReader;
class ByteWriter;
class SettingsStore;

// All ones in a stored count: unlimited (attempts) or none (speed limit).
constexpr uint32_t kUnlimited = 0xFFFFFFFFu;

enum class AlreadyExistChoice : uint32_t { Ask = 0, Rewrite = 1, Rename = 2, Resume = 3, Stop = 4 };
enum class SizeChangeChoice : uint32_t { Ask = 0, Restart = 1, Adjust = 2, Stop = 3 };

struct DownloadOptions {
    static constexpr uint32_t kSize = 68;
    static constexpr size_t kWordCount = 17;

    uint32_t Size = kSize;
    uint32_t RetriesTime = 0;        // pause between attempts, ms
    uint32_t TrafficRestriction = 0; // bytes per second; kUnlimited: none
    uint32_t MaxAttempts = 0;        // kUnlimited: unlimited
    uint32_t Timeout = 0;            // connect, send and receive time-out, ms
    uint32_t SectionMinSize = 0;     // split threshold, bytes
    uint32_t MaxSections = 0;        // most sections downloading at once
    uint32_t RestartSpeedLow = 0;    // kept with the download; the engine does not act on it
    std::string FileName;            // local path; a folder when it ends in a separator
    uint32_t ReserveDiskSpace = 0;
    uint32_t IgnoreRestrictions = 0;
    uint32_t OnNotFound = 0;     // 0: "not found" stops the download
    uint32_t OnAccDenied = 0;    // 0: access denied or a bad login stops the download
    uint32_t OnAlreadyExist = 0; // AlreadyExistChoice
    uint32_t OnSizeChange = 0;   // SizeChangeChoice
    std::string AddExt;          // temporary extension while incomplete; empty: none
    uint32_t DontRestartIfNoResume = 0;

    // The 17 words in record order, FileName and AddExt as their byte counts.
    std::array<uint32_t, kWordCount> Words() const;
    void WriteWords(ByteWriter& out) const;
    // Reads the 17 words; the two texts stay empty and their byte counts are handed back.
    // False (record unchanged) when fewer than 68 bytes remain.
    [[nodiscard]] bool ReadWords(ByteReader& in, uint32_t& fileNameLength, uint32_t& addExtLength);

    bool operator==(const DownloadOptions&) const = default;
};

enum class Protocol : uint32_t { Http = 0, Https = 1, Ftp = 2 };
constexpr uint32_t kUnknownProtocol = 0xFFFFFFFFu;

// Scheme numbers of parsed URLs (FTP 1, HTTP 3, HTTPS 4) to protocol numbers and back;
// anything else gives kUnknownProtocol (or -1 for the scheme).
uint32_t ProtocolFromScheme(int scheme);
int SchemeFromProtocol(uint32_t protocol);

struct ConnectionParams {
    static constexpr uint32_t kSize = 72;
    static constexpr size_t kWordCount = 18;

    uint32_t Size = kSize;
    std::string Agent;
    uint32_t InternetAccessType = 0; // 0 direct, 1 system configuration, 2 named proxy
    std::string ProxyName;
    std::string ProxyUserName;
    std::string ProxyPassword;
    uint32_t Protocol = 0; // Protocol
    std::string HostName;
    uint32_t Port = 0; // 16-bit value
    std::string UserName;
    std::string UserPassword;
    std::string Path; // URL path with query, percent-encoded as sent
    uint32_t UseHttp11 = 0;
    std::string Referer;
    uint32_t UseCookie = 0;
    uint32_t PassiveMode = 0;
    // Stored as its number; a number no type has stays as read (and goes as binary).
    FtpTransferType TransferType = FtpTransferType::Binary;
    std::string ASCIIExts;
    // Not part of the record and never stored: the Cookie header that the browser would have
    // sent for a download it handed over, used for this download while the program runs.
    std::string BrowserCookies;

    struct TextLengths {
        uint32_t Agent = 0, ProxyName = 0, ProxyUserName = 0, ProxyPassword = 0, HostName = 0,
                 UserName = 0, UserPassword = 0, Path = 0, Referer = 0, ASCIIExts = 0;
    };

    // The 18 words in record order, the ten texts as their byte counts, Size and Port in the
    // low 16 bits.
    std::array<uint32_t, kWordCount> Words() const;
    void WriteWords(ByteWriter& out) const;
    [[nodiscard]] bool ReadWords(ByteReader& in, TextLengths& lengths);

    // The download's address as text, without the login ("http://host:port/path").
    std::string UrlText() const;

    bool operator==(const ConnectionParams&) const = default;
};

// Fills every option but FileName from the settings (section "Settings\Network").
void SeedOptions(DownloadOptions& options, const SettingsStore& settings);

// Proxy name, user name and password the settings give for a protocol.
struct ProxyFields {
    std::string Name;
    std::string UserName;
    std::string Password;
};
ProxyFields ProxyFieldsFor(uint32_t protocol, const SettingsStore& settings);

// Fills the connection parameters of a new download from the settings and the URL: the URL's
// protocol, host, port and path, its login when it has one (else the stored login), and the
// proxy of its protocol. A URL that does not parse leaves every text empty and is returned.
[[nodiscard]] InternetResult SeedConnection(ConnectionParams& params, std::string_view url,
                                            const SettingsStore& settings);

// Why a download's parameters move to another URL.
enum class UrlChange {
    Redirect, // the server sent it there: the target's login, or none when it has none
    Edited,   // the user typed it: the login changes only when the URL carries one, and a URL
              // that names a folder is refused
};

// Points the parameters at url: protocol (with that protocol's proxy from the settings when it
// changes), host, port and path, and the login as change says; nothing else is taken from the
// settings again. BadUrl (the parameters unchanged) for a URL that does not parse, has a
// scheme no protocol has, or (Edited) names a folder.
[[nodiscard]] InternetResult ApplyUrl(ConnectionParams& params, std::string_view url,
                                      const SettingsStore& settings, UrlChange change);

} // namespace torvik
