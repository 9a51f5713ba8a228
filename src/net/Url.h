#pragma once
// Url: one parsed HTTP, HTTPS or FTP URL, and the text operations around URLs: building URL
// text from components, reference resolution for redirect targets and page links, and the
// percent-encoding helpers.
//
// Parse canonicalises the text first: unsafe characters of the path and query become escape
// sequences, "." and ".." segments are resolved, the fragment is dropped. Path() is that
// percent-encoded form — the form that goes on the wire and into stored records; decoded
// text never goes into a request line or an FTP command. DecodedPath() is for showing and for
// naming files. User name and password are decoded (they travel as credentials, not in the
// request line); a host, user name or password that would carry CR, LF or NUL is refused.
//
// A value type without threads of its own; copy it freely.

#include "net/InternetResult.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvik {

// The scheme numbers of the classic internet library; stored in records, so fixed.
enum class InternetScheme : int32_t {
    Unknown = -1,
    Ftp = 1,
    Http = 3,
    Https = 4,
};

// 21, 80, 443; 0 for Unknown.
uint16_t DefaultPort(InternetScheme scheme);
// "ftp", "http", "https"; "" for Unknown.
const char* SchemeName(InternetScheme scheme);

class Url {
  public:
    // Capacities in characters, terminator included: a component must be shorter.
    static constexpr size_t kSchemeCapacity = 100;
    static constexpr size_t kHostCapacity = 1000;
    static constexpr size_t kUserNameCapacity = 100;
    static constexpr size_t kPasswordCapacity = 100;
    static constexpr size_t kPathCapacity = 10000;
    // Default capacity of built URL text (Create, Text).
    static constexpr size_t kUrlCapacity = 10000 + 1000 + 300;

    // Fills the record from URL text. Leading and trailing blanks and control characters are
    // ignored. Ok; BadUrl for text that is no URL, a scheme other than HTTP, HTTPS and FTP, an
    // empty or malformed host, a port outside 1..65535, or a component longer than its
    // capacity. After a failure the record is valid but its contents are unspecified.
    //
    // The userinfo ends at the last "@" of the authority, so a password that contains "@"
    // keeps it and the host is the text after the last "@". A URL without a port gets the
    // scheme's default port.
    InternetResult Parse(std::string_view text);

    // Builds URL text "scheme://[user[:password]@]host[:port]path" into out. The user name
    // and password are escaped so that Parse reads them back; a host with ":" is bracketed; a
    // port equal to the scheme's default (or 0) is left out; the path is taken as the
    // percent-encoded form (characters not allowed on the wire are escaped, "%XX" is kept) and
    // gets a leading "/" when it has none. BadUrl for an unknown scheme or an empty host;
    // GeneralFailure (the classic "insufficient buffer") when the text would not be shorter
    // than capacity — out is then left empty.
    static InternetResult Create(InternetScheme scheme, std::string_view hostName, uint16_t port,
                                 std::string_view userName, std::string_view password,
                                 std::string_view path, std::string& out,
                                 size_t capacity = kUrlCapacity);

    const std::string& SchemeText() const { return schemeText_; }
    InternetScheme Scheme() const { return scheme_; }
    // Without brackets for an IPv6 literal ("::1").
    const std::string& HostName() const { return hostName_; }
    uint16_t Port() const { return port_; }
    const std::string& UserName() const { return userName_; }
    const std::string& Password() const { return password_; }
    // Percent-encoded path with the query ("/a%20b/c.zip?x=1"); always begins with "/".
    const std::string& Path() const { return path_; }
    // The path with every escape decoded ("/a b/c.zip?x=1"), for display and file names.
    std::string DecodedPath() const;

    bool IsHttp() const { return scheme_ == InternetScheme::Http; }
    bool IsHttps() const { return scheme_ == InternetScheme::Https; }
    bool IsFtp() const { return scheme_ == InternetScheme::Ftp; }

    // The URL text built from the components, with the login.
    std::string Text() const;
    // The URL text without "user:password@", for titles, histories, logs and lists.
    std::string TextWithoutLogin() const;

    // Same scheme, same host (ignoring case) and same port.
    bool IsSameServer(const Url& other) const;

  private:
    void Reset();

    std::string schemeText_;
    InternetScheme scheme_ = InternetScheme::Unknown;
    std::string hostName_;
    uint16_t port_ = 0;
    std::string userName_;
    std::string password_;
    std::string path_;
};

// false when the text begins, ignoring case, with "http://", "https://" or "ftp://"; true
// otherwise (the caller then adds a prefix before treating the text as a URL).
bool LacksKnownPrefix(std::string_view text);

// Resolves a reference (a redirect's Location value, a page's link) against an absolute base
// URL by the standard rules of reference resolution: "a.zip", "../x", "/x", "//cdn/x",
// "?p=2" and absolute references. The fragment of the reference is dropped. Ok with the target
// text in out; BadUrl when the base has no scheme or the reference is empty of meaning (only
// blanks). The target still has to be parsed (Url::Parse) before use.
InternetResult ResolveUrl(std::string_view base, std::string_view reference, std::string& out);

// Where the password of the first address in text at or after from lies: the bytes between
// "user:" and the last "@" of an authority that follows "://" (or that starts the text when no
// "://" comes before its end, as an address typed without its scheme, "user:pw@host/file").
// An authority ends at "/", "?", "#", a blank, a line end or a quote or angle bracket. An
// empty password ("user:@host") is an empty span. Nothing when there is none.
struct TextSpan {
    size_t Offset = 0;
    size_t Length = 0;
};
[[nodiscard]] std::optional<TextSpan> FindUrlPassword(std::string_view text, size_t from = 0);

// The one rule for showing URLs: every password that FindUrlPassword finds inside text (a URL,
// a message, a log line, a server's reply, a line of torvik-get) comes back as "***", an empty
// one too; the user name stays, so the user can tell which login was used. Everything else is
// unchanged. Titles, messages, logs, lists and error texts pass what they show through it.
std::string MaskUrlPasswords(std::string_view text);

// Decodes every "%XX" escape; a "%" that starts no escape stays as it is.
std::string PercentDecode(std::string_view text);

// Whether a URL path (as sent, percent-encoded) names a folder rather than a file: it is
// empty or ends in "/" or "\\", also when that last separator was escaped ("%2F", "%5C").
// No file name can be taken from such a path, so it cannot be downloaded.
[[nodiscard]] bool UrlPathNamesFolder(std::string_view path);
// Escapes what may not stand in a path or query on the wire (controls, blanks, non-ASCII
// bytes, '"', '<', '>', '\\', '^', '`', '{', '|', '}', '[', ']', '#' and a "%" that starts no
// escape); escapes already present are kept.
std::string PercentEncodeForWire(std::string_view text);
// A name (a listed file or folder) as one segment of a URL path: every byte but the unreserved
// characters and "!$&'()*+,:@" is percent-encoded ("/", "\\", "%", "?", "#", ";" and "="
// included).
[[nodiscard]] std::string EncodePathSegment(std::string_view name);

} // namespace torvik
