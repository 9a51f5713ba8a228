/*
 * Splits URL text into its parts, builds text from parts, resolves references against a base, and
 * finds or masks passwords in free text. Parse and Create are opposites: Parse decodes the login
 * and host and stores the path with its query escaped for the wire, while Create escapes the login
 * again and keeps the escapes in the path, so Text can rebuild a URL from the fields. ResolveUrl
 * works on plain text through SplitParts and does not check host, port or lengths; that is left to
 * Parse. The password search does not use Parse, because it must cope with other text around the
 * URL.
 */
#include "net/Url.h"

#include "common/Text.h"

#include <optional>

namespace torvik {
namespace {

bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsHexDigit(char c) {
    return HexDigitValue(c) >= 0;
}
bool IsControlOrBlank(char c) {
    // Goes through unsigned char because a plain char may be signed; bytes from 0x80 up would then
    // be negative and count as control characters.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
}
bool IsUnreserved(char c) {
    return IsAlpha(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) {
    switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}
bool HasEscapeAt(std::string_view text, size_t i) {
    // i + 2 is the last character of the escape, so a "%4" at the end of the text is no escape and
    // nothing is read past the end.
    return i + 2 < text.size() && text[i] == '%' && IsHexDigit(text[i + 1]) &&
           IsHexDigit(text[i + 2]);
}
bool HasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void AppendEscaped(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// Userinfo text: everything but unreserved characters and sub-delimiters is escaped, so that
// ":", "@", "/", "?", "#" and "%" inside a name or password read back as themselves.
std::string EscapeUserInfo(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (IsUnreserved(c) || IsSubDelim(c))
            out += c;
        else
            AppendEscaped(out, static_cast<unsigned char>(c));
    }
    return out;
}

std::string_view TrimControlsAndBlanks(std::string_view text) {
    while (!text.empty() && IsControlOrBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsControlOrBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The scheme of URL text: letters, digits, "+", "-", "." after a first letter, then ":".
// Returns its length, or 0 when the text starts with no scheme.
size_t SchemeLength(std::string_view text) {
    if (text.empty() || !IsAlpha(text[0]))
        return 0;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':')
            return i;
        if (!IsAlpha(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return 0;
}

// Removes "." and ".." segments of a path (standard reference resolution, remove_dot_segments).
std::string RemoveDotSegments(std::string_view input) {
    std::string output;
    output.reserve(input.size());
    // Erases from the last slash on; with no slash the whole output goes, so ".." cannot climb
    // above the root.
    auto dropLastSegment = [&output] {
        const size_t slash = output.rfind('/');
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    // Moves one segment at a time, with its leading slash, from input to output. For "/a/b/../c"
    // the output grows to "/a/b"; then "/../c" becomes "/c" and "/b" is dropped, which leaves
    // "/a/c". Each pass shortens the input, so the loop ends.
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./") || input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            dropLastSegment();
        } else if (input == "/..") {
            input = "/";
            dropLastSegment();
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            size_t end = input.find('/', input[0] == '/' ? 1 : 0);
            if (end == std::string_view::npos)
                end = input.size();
            output.append(input.substr(0, end));
            input.remove_prefix(end);
        }
    }
    return output;
}

// The parts of URL text or of a reference, in the generic syntax. Each optional part knows
// whether it was present at all ("http://h/?" has an empty query, "http://h/" none).
struct UrlParts {
    std::optional<std::string_view> Scheme;
    std::optional<std::string_view> Authority;
    std::string_view Path;
    std::optional<std::string_view> Query;
};

// The returned views point into text, whose characters must outlive them. The order of the cuts
// matters: the fragment goes first, so that a "/", "?" or ":" in it is not taken for a delimiter.
UrlParts SplitParts(std::string_view text) {
    UrlParts parts;
    const size_t fragment = text.find('#');
    if (fragment != std::string_view::npos)
        text = text.substr(0, fragment);
    if (const size_t schemeLength = SchemeLength(text); schemeLength > 0) {
        parts.Scheme = text.substr(0, schemeLength);
        text.remove_prefix(schemeLength + 1);
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        size_t end = text.find_first_of("/?");
        if (end == std::string_view::npos)
            end = text.size();
        parts.Authority = text.substr(0, end);
        text.remove_prefix(end);
    }
    const size_t query = text.find('?');
    if (query != std::string_view::npos) {
        parts.Query = text.substr(query + 1);
        text = text.substr(0, query);
    }
    parts.Path = text;
    return parts;
}

bool IsHostCharacter(char c) {
    return IsAlpha(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool IsValidIpv6Literal(std::string_view text) {
    if (text.empty() || text.find(':') == std::string_view::npos)
        return false;
    for (char c : text) {
        if (!IsHexDigit(c) && c != ':' && c != '.')
            return false;
    }
    return true;
}

// "host", "host:port", "[v6]", "[v6]:port". Fills host (without brackets) and port (0 when
// none is written). False for a malformed host or port.
bool SplitHostAndPort(std::string_view text, std::string& host, uint32_t& port) {
    std::string_view portText;
    port = 0;
    if (text.starts_with('[')) {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return false;
        const std::string_view literal = text.substr(1, close - 1);
        if (!IsValidIpv6Literal(literal))
            return false;
        host.assign(literal);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return false;
            portText = rest.substr(1);
        }
    } else {
        // An IPv6 address without brackets fails in this branch: "::1" splits into ":" and "1",
        // and ":" is no host character.
        const size_t colon = text.rfind(':');
        const std::string_view hostText =
            colon == std::string_view::npos ? text : text.substr(0, colon);
        if (colon != std::string_view::npos)
            portText = text.substr(colon + 1);
        // Decoded before the check, so an escaped "/" or line break is refused like a plain one.
        host = PercentDecode(hostText);
        if (host.empty())
            return false;
        for (char c : host) {
            if (!IsHostCharacter(c))
                return false;
        }
    }
    if (portText.empty())
        return true;
    // Five digits reach at most 99999, so the sum cannot overflow. A written port 0 fails at the
    // end, which keeps 0 free to mean that none was given.
    if (portText.size() > 5)
        return false;
    for (char c : portText) {
        if (!IsAsciiDigit(c))
            return false;
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    return port >= 1 && port <= 65535;
}

} // namespace

uint16_t DefaultPort(InternetScheme scheme) {
    switch (scheme) {
    case InternetScheme::Ftp:
        return 21;
    case InternetScheme::Http:
        return 80;
    case InternetScheme::Https:
        return 443;
    case InternetScheme::Unknown:
        return 0;
    }
    return 0;
}

const char* SchemeName(InternetScheme scheme) {
    switch (scheme) {
    case InternetScheme::Ftp:
        return "ftp";
    case InternetScheme::Http:
        return "http";
    case InternetScheme::Https:
        return "https";
    case InternetScheme::Unknown:
        return "";
    }
    return "";
}

// Works in one pass: a decoded "%" is not looked at again, so "%2541" becomes "%41" and not "A". A
// "%" without two hex digits is copied as it is. The result can hold NUL or line breaks, which
// callers must expect.
std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (HasEscapeAt(text, i)) {
            out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Leaves valid escapes alone, so encoding twice changes nothing more: "a b%20c%" becomes
// "a%20b%20c%25". "?" and "/" pass, so a path may come with its query; "#" is escaped because it
// would start a fragment.
std::string PercentEncodeForWire(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        bool escape = u <= 0x20 || u >= 0x7F;
        switch (c) {
        case '"':
        case '<':
        case '>':
        case '\\':
        case '^':
        case '`':
        case '{':
        case '|':
        case '}':
        case '[':
        case ']':
        case '#':
            escape = true;
            break;
        case '%':
            escape = !HasEscapeAt(text, i);
            break;
        default:
            break;
        }
        if (escape)
            AppendEscaped(out, u);
        else
            out += c;
    }
    return out;
}

void Url::Reset() {
    schemeText_.clear();
    scheme_ = InternetScheme::Unknown;
    hostName_.clear();
    port_ = 0;
    userName_.clear();
    password_.clear();
    path_.clear();
}

// Works on local values and fills the members at the end, so a failed Parse leaves the object
// reset and not half filled. text must not view this object's own strings, which Reset clears
// first.
InternetResult Url::Parse(std::string_view text) {
    Reset();
    text = TrimControlsAndBlanks(text);
    const size_t schemeLength = SchemeLength(text);
    if (schemeLength == 0 || schemeLength >= kSchemeCapacity)
        return InternetResult::BadUrl;
    const std::string_view schemeText = text.substr(0, schemeLength);
    text.remove_prefix(schemeLength + 1);
    if (!text.starts_with("//"))
        return InternetResult::BadUrl;
    text.remove_prefix(2);

    InternetScheme scheme = InternetScheme::Unknown;
    if (EqualsIgnoreCase(schemeText, "http"))
        scheme = InternetScheme::Http;
    else if (EqualsIgnoreCase(schemeText, "https"))
        scheme = InternetScheme::Https;
    else if (EqualsIgnoreCase(schemeText, "ftp"))
        scheme = InternetScheme::Ftp;
    else
        return InternetResult::BadUrl;

    if (const size_t fragment = text.find('#'); fragment != std::string_view::npos)
        text = text.substr(0, fragment);
    size_t authorityEnd = text.find_first_of("/?");
    if (authorityEnd == std::string_view::npos)
        authorityEnd = text.size();
    const std::string_view authority = text.substr(0, authorityEnd);
    std::string_view rest = text.substr(authorityEnd);

    // The userinfo ends at the last "@": a password containing "@" keeps it.
    std::string_view hostPort = authority;
    std::string userName;
    std::string password;
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        hostPort = authority.substr(at + 1);
        // The first ":" ends the user name, so "me:a:b@c" gives the name "me" and the password
        // "a:b@c".
        const size_t colon = userInfo.find(':');
        userName = PercentDecode(userInfo.substr(0, colon));
        if (colon != std::string_view::npos)
            password = PercentDecode(userInfo.substr(colon + 1));
    }
    // Checked after decoding, so "%0D%0A" is refused like a real line break. Text of exactly the
    // capacity is already too long.
    if (userName.size() >= kUserNameCapacity || password.size() >= kPasswordCapacity ||
        HasLineBreakOrNul(userName) || HasLineBreakOrNul(password))
        return InternetResult::BadUrl;

    std::string host;
    uint32_t port = 0;
    if (!SplitHostAndPort(hostPort, host, port) || host.size() >= kHostCapacity)
        return InternetResult::BadUrl;

    std::string_view pathPart = rest;
    std::optional<std::string_view> query;
    // Split off before dot segments are removed, because "/../" inside a query is plain data.
    if (const size_t mark = rest.find('?'); mark != std::string_view::npos) {
        pathPart = rest.substr(0, mark);
        query = rest.substr(mark + 1);
    }
    std::string path = PercentEncodeForWire(RemoveDotSegments(pathPart));
    if (path.empty() || path[0] != '/')
        path.insert(path.begin(), '/');
    if (query) {
        path += '?';
        path += PercentEncodeForWire(*query);
    }
    if (path.size() >= kPathCapacity)
        return InternetResult::BadUrl;

    schemeText_.assign(schemeText);
    scheme_ = scheme;
    hostName_ = std::move(host);
    port_ = port != 0 ? static_cast<uint16_t>(port) : DefaultPort(scheme);
    userName_ = std::move(userName);
    password_ = std::move(password);
    path_ = std::move(path);
    return InternetResult::Ok;
}

// out is empty on failure. It is cleared first, so the views must not point into it. The text must
// be shorter than capacity, or GeneralFailure is returned; BadUrl means a missing scheme or host.
InternetResult Url::Create(InternetScheme scheme, std::string_view hostName, uint16_t port,
                           std::string_view userName, std::string_view password,
                           std::string_view path, std::string& out, size_t capacity) {
    out.clear();
    if (scheme == InternetScheme::Unknown || hostName.empty())
        return InternetResult::BadUrl;
    std::string text = SchemeName(scheme);
    text += "://";
    if (!userName.empty() || !password.empty()) {
        text += EscapeUserInfo(userName);
        if (!password.empty()) {
            text += ':';
            text += EscapeUserInfo(password);
        }
        text += '@';
    }
    // A ":" marks an IPv6 address, which needs brackets to keep it apart from the port.
    if (hostName.find(':') != std::string_view::npos) {
        text += '[';
        text += hostName;
        text += ']';
    } else {
        text += hostName;
    }
    if (port != 0 && port != DefaultPort(scheme))
        text += StringPrintf(":%u", static_cast<unsigned>(port));
    if (path.empty() || path[0] != '/')
        text += '/';
    text += PercentEncodeForWire(path);
    if (text.size() >= capacity)
        return InternetResult::GeneralFailure;
    out = std::move(text);
    return InternetResult::Ok;
}

std::string Url::DecodedPath() const {
    return PercentDecode(path_);
}

std::string Url::Text() const {
    std::string text;
    // npos lifts the length limit. An object that was reset or failed to parse has the scheme
    // Unknown and gives an empty text.
    if (Create(scheme_, hostName_, port_, userName_, password_, path_, text, std::string::npos) !=
        InternetResult::Ok)
        return {};
    return text;
}

std::string Url::TextWithoutLogin() const {
    std::string text;
    if (Create(scheme_, hostName_, port_, {}, {}, path_, text, std::string::npos) !=
        InternetResult::Ok)
        return {};
    return text;
}

bool Url::IsSameServer(const Url& other) const {
    return scheme_ == other.scheme_ && port_ == other.port_ &&
           EqualsIgnoreCase(hostName_, other.hostName_);
}

namespace {

// Stops also at blanks, quotes and angle brackets, since the URL may stand inside a sentence or a
// quoted string.
size_t AuthorityEnd(std::string_view text, size_t start) {
    size_t end = start;
    while (end < text.size()) {
        const char c = text[end];
        if (c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
            c == '"' || c == '\'' || c == '<' || c == '>')
            break;
        ++end;
    }
    return end;
}

} // namespace

std::optional<TextSpan> FindUrlPassword(std::string_view text, size_t from) {
    // The password of the authority that starts at start, if it has one.
    const auto passwordAt = [&](size_t start) -> std::optional<TextSpan> {
        const size_t end = AuthorityEnd(text, start);
        const std::string_view authority = text.substr(start, end - start);
        // A password may itself hold "@": the host follows the last one.
        const size_t at = authority.rfind('@');
        const size_t colon = authority.find(':');
        // When the first ":" comes after the "@" it belongs to the port, as in "me@host:21".
        if (at == std::string_view::npos || colon == std::string_view::npos || colon > at)
            return std::nullopt;
        return TextSpan{start + colon + 1, at - colon - 1};
    };
    // Text can start with a login and no scheme, as in "me:pw@host/". This is tried just at the
    // start of the text, not when a caller goes on from an earlier match.
    if (from == 0) {
        const size_t scheme = text.find("://");
        if (scheme == std::string_view::npos || scheme > AuthorityEnd(text, 0))
            if (const std::optional<TextSpan> span = passwordAt(0))
                return span;
    }
    for (size_t scheme = text.find("://", from); scheme != std::string_view::npos;
         scheme = text.find("://", scheme + 3))
        if (const std::optional<TextSpan> span = passwordAt(scheme + 3))
            return span;
    return std::nullopt;
}

// Takes a plain name, not escaped text: "%" is escaped without exception, as are "/", "?" and "#",
// so "50%/a" becomes "50%25%2Fa" and stays one segment.
std::string EncodePathSegment(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        if (IsUnreserved(c) || std::string_view("!$&'()*+,:@").find(c) != std::string_view::npos)
            out += c;
        else
            AppendEscaped(out, static_cast<unsigned char>(c));
    }
    return out;
}

// An empty path counts as a folder. The decoded form is tested too, so a path ending in "%2F" or
// "%5C" counts as well.
bool UrlPathNamesFolder(std::string_view path) {
    const auto endsInSeparator = [](std::string_view text) {
        return text.empty() || text.back() == '/' || text.back() == '\\';
    };
    return endsInSeparator(path) || endsInSeparator(PercentDecode(path));
}

std::string MaskUrlPasswords(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    while (const std::optional<TextSpan> span = FindUrlPassword(text, copied)) {
        out.append(text.substr(copied, span->Offset - copied));
        out += "***";
        copied = span->Offset + span->Length;
    }
    out.append(text.substr(copied));
    return out;
}

bool LacksKnownPrefix(std::string_view text) {
    return !(StartsWithIgnoreCase(text, "http://") || StartsWithIgnoreCase(text, "https://") ||
             StartsWithIgnoreCase(text, "ftp://"));
}

// Neither view may point into out, which is cleared before they are read.
InternetResult ResolveUrl(std::string_view base, std::string_view reference, std::string& out) {
    out.clear();
    const UrlParts b = SplitParts(TrimControlsAndBlanks(base));
    if (!b.Scheme)
        return InternetResult::BadUrl;
    const std::string_view trimmed = TrimControlsAndBlanks(reference);
    // A reference of blanks alone is refused, but a truly empty one resolves to the base.
    if (trimmed.empty() && !reference.empty())
        return InternetResult::BadUrl;
    const UrlParts r = SplitParts(trimmed);

    std::string_view scheme = *b.Scheme;
    std::optional<std::string_view> authority;
    std::string path;
    std::optional<std::string_view> query;
    if (r.Scheme) {
        // A reference with a scheme is complete: "http:x" takes no host from the base, even when
        // the schemes are equal.
        scheme = *r.Scheme;
        authority = r.Authority;
        path = RemoveDotSegments(r.Path);
        query = r.Query;
    } else if (r.Authority) {
        authority = r.Authority;
        path = RemoveDotSegments(r.Path);
        query = r.Query;
    } else {
        authority = b.Authority;
        if (r.Path.empty()) {
            path = std::string(b.Path);
            // An empty path stays on the base's path: "?q" replaces the query, and without a "?"
            // the base's query is kept.
            query = r.Query ? r.Query : b.Query;
        } else {
            if (r.Path[0] == '/') {
                path = RemoveDotSegments(r.Path);
            } else {
                // Merge: the base path up to its last "/", then the reference.
                std::string merged;
                if (b.Authority && b.Path.empty()) {
                    merged = "/";
                } else {
                    const size_t slash = b.Path.rfind('/');
                    if (slash != std::string_view::npos)
                        merged.assign(b.Path.substr(0, slash + 1));
                }
                // For the base path "/a/b" and the reference "../c" this makes "/a/../c", which
                // becomes "/c".
                merged += r.Path;
                path = RemoveDotSegments(merged);
            }
            query = r.Query;
        }
    }

    out.assign(scheme);
    out += ':';
    if (authority) {
        out += "//";
        out += *authority;
    }
    out += path;
    if (query) {
        out += '?';
        out += *query;
    }
    return InternetResult::Ok;
}

} // namespace torvik
