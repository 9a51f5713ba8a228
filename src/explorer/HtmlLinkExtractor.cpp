/*
 * Finds the links of an HTML page with a small forgiving scanner instead of a full parser. Extract
 * walks the page's bytes once, collecting undecoded href values, the base address and the declared
 * charset, and converts the values to UTF-8 and decodes their entities only when the scan is over.
 * ResolvePageLinks then works on a filled extractor and turns the values into absolute URLs
 * without duplicates. Malformed markup raises no error: an unclosed construct simply runs to the
 * end of the page.
 */
#include "explorer/HtmlLinkExtractor.h"

#include "common/Text.h"
#include "net/Url.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <unordered_set>

namespace torvik {
namespace {

bool IsHtmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Position of needle (lower-case ASCII) in text from start, ignoring case; npos when none.
size_t FindIgnoreCase(std::string_view text, std::string_view needle, size_t start) {
    if (needle.empty() || text.size() < needle.size())
        return std::string_view::npos;
    // Only the text is folded to lower case, so a needle with capitals would never match there.
    // The result is an index into the original text, and a start past the end gives npos.
    for (size_t i = start; i + needle.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && ToLowerAscii(text[i + k]) == needle[k])
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string_view::npos;
}

// A character of the page; NUL is no character a name or link may hold.
void AppendPageCharacter(std::string& out, uint32_t code) {
    AppendUtf8(out, code == 0 ? 0xFFFD : code);
}

// Decodes each sequence instead of only checking its byte pattern, so that the value can be tested
// too. C3 A9 gives (3 << 6) | 0x29 = 0xE9 and passes.
bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so it must lie inside the text; a sequence
        // cut off at the end is invalid.
        if (i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (d & 0x3F);
        }
        // Refuses overlong forms, values above the Unicode range and surrogates. C0 80 has the
        // right byte pattern but decodes to 0, which fits in one byte, so it fails here.
        if ((extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) ||
            (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// The bytes 0x80..0x9F of Windows-1252 (0 where the code page leaves them undefined).
constexpr std::array<uint16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Has no failure case, which makes it the last resort of ConvertToUtf8. Byte 0x93 is looked up at
// index 0x13 and becomes U+201C; an undefined one such as 0x81 keeps its own number as code point;
// from 0xA0 up, byte and code point are equal.
std::string FromWindows1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80)
            out += ch;
        else if (c < 0xA0)
            AppendPageCharacter(out, kCp1252High[c - 0x80] != 0 ? kCp1252High[c - 0x80] : c);
        else
            AppendPageCharacter(out, c);
    }
    return out;
}

// The result counts only when ok is true: an unknown charset, input that cannot be converted or
// output that is not valid UTF-8 leaves it false, and the caller falls back.
std::string WithIconv(std::string_view text, const std::string& charset, bool& ok) {
    ok = false;
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure value is (iconv_t)-1.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string out;
    // iconv takes a pointer to non-const input and advances it, so it works on a copy.
    std::string input(text);
    char* in = input.data();
    size_t inLeft = input.size();
    std::array<char, 4096> buffer{};
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        size_t outLeft = buffer.size();
        const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        // Appended before the error check, because a call that stops on a full buffer has still
        // produced output.
        out.append(buffer.data(), buffer.size() - outLeft);
        // E2BIG only means that the 4096-byte buffer is full; the loop goes on with the rest of
        // the input and an empty buffer. Other errors give up the whole conversion.
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            iconv_close(cd);
            return {};
        }
    }
    iconv_close(cd);
    ok = IsValidUtf8(out);
    return out;
}

struct NamedEntity {
    std::string_view Name;
    uint32_t Code;
};

// Names are matched with their case, since "auml" and "Auml" are different letters. A name not
// listed here stays in the text as written.
constexpr std::array<NamedEntity, 16> kNamedEntities = {{
    {"amp", '&'},
    {"lt", '<'},
    {"gt", '>'},
    {"quot", '"'},
    {"apos", '\''},
    {"nbsp", 0xA0},
    {"copy", 0xA9},
    {"reg", 0xAE},
    {"auml", 0xE4},
    {"ouml", 0xF6},
    {"uuml", 0xFC},
    {"szlig", 0xDF},
    {"eacute", 0xE9},
    {"egrave", 0xE8},
    {"Auml", 0xC4},
    {"Ouml", 0xD6},
}};

// One tag's attributes: name (lower case) and raw value.
struct Attribute {
    std::string Name;
    // A view into the page, not a copy: it is valid only as long as the page's text, and its
    // entities are still encoded.
    std::string_view Value;
};

// Reads the attributes of a tag whose name ends at pos; returns the position after its ">"
// (or the text's end).
size_t ReadAttributes(std::string_view text, size_t pos, std::vector<Attribute>& attributes) {
    attributes.clear();
    while (pos < text.size()) {
        // A slash counts as a separator, so the one in "<base href='x' />" does not become an
        // attribute.
        while (pos < text.size() && (IsHtmlSpace(text[pos]) || text[pos] == '/'))
            ++pos;
        if (pos >= text.size())
            return pos;
        if (text[pos] == '>')
            return pos + 1;
        const size_t nameStart = pos;
        // The name may be empty when a stray "=" stands here; the "=" is then consumed below, so
        // each round moves forward and the loop ends.
        while (pos < text.size() && !IsHtmlSpace(text[pos]) && text[pos] != '=' &&
               text[pos] != '>' && text[pos] != '/')
            ++pos;
        Attribute attribute;
        attribute.Name = ToLowerAscii(text.substr(nameStart, pos - nameStart));
        while (pos < text.size() && IsHtmlSpace(text[pos]))
            ++pos;
        if (pos < text.size() && text[pos] == '=') {
            ++pos;
            while (pos < text.size() && IsHtmlSpace(text[pos]))
                ++pos;
            if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
                const char quote = text[pos++];
                const size_t end = text.find(quote, pos);
                // A quote that is never closed takes the rest of the page as its value, and the
                // scan ends there.
                const size_t stop = end == std::string_view::npos ? text.size() : end;
                attribute.Value = text.substr(pos, stop - pos);
                pos = end == std::string_view::npos ? text.size() : end + 1;
            } else {
                const size_t valueStart = pos;
                // An unquoted value ends at white space or ">" but not at a slash, so
                // href=/a/b.zip stays whole.
                while (pos < text.size() && !IsHtmlSpace(text[pos]) && text[pos] != '>')
                    ++pos;
                attribute.Value = text.substr(valueStart, pos - valueStart);
            }
        }
        // Attributes past the 64th are still read, only not stored, so the returned position is
        // right however long the tag is.
        if (attributes.size() < 64)
            attributes.push_back(std::move(attribute));
    }
    return pos;
}

// The first of several attributes with the same name wins. The pointer leads into the vector and
// is good only until ReadAttributes fills it again.
const Attribute* FindAttribute(const std::vector<Attribute>& attributes, std::string_view name) {
    for (const Attribute& attribute : attributes)
        if (attribute.Name == name)
            return &attribute;
    return nullptr;
}

// Skips the raw text of a <script> or <style> element: the position after its end tag, or the
// text's end when it is never closed.
size_t SkipRawText(std::string_view text, size_t pos, std::string_view endTag) {
    // Searches for the end tag alone, so a "<a href" inside a script string is not taken for a
    // link.
    const size_t end = FindIgnoreCase(text, endTag, pos);
    if (end == std::string_view::npos)
        return text.size();
    const size_t close = text.find('>', end);
    return close == std::string_view::npos ? text.size() : close + 1;
}

// A link without a scheme is relative and passes, with hasScheme false. The scan stops at the
// first character a scheme cannot hold: "dir/a:b" stops at the slash and is relative, while
// "mailto:x" reaches its colon and is refused. "localhost:80/x" is refused too, as "localhost"
// reads as a scheme.
bool HasAllowedScheme(std::string_view link, bool& hasScheme) {
    hasScheme = false;
    if (link.empty() || !IsAsciiAlpha(link[0]))
        return true;
    size_t i = 1;
    while (i < link.size() && (IsAsciiAlpha(link[i]) || (link[i] >= '0' && link[i] <= '9') ||
                               link[i] == '+' || link[i] == '-' || link[i] == '.'))
        ++i;
    if (i >= link.size() || link[i] != ':')
        return true;
    hasScheme = true;
    const std::string scheme = ToLowerAscii(link.substr(0, i));
    return scheme == "http" || scheme == "https" || scheme == "ftp";
}

// The reference without its fragment (which never goes to a server).
std::string WithoutFragment(std::string link) {
    const size_t hash = link.find('#');
    if (hash != std::string::npos)
        link.resize(hash);
    return link;
}

// HTML drops leading and trailing white space of a URL value and tabs and line breaks inside.
std::string CleanUrlValue(std::string_view value) {
    // A value broken over two lines, "a", line break, "b.zip", becomes "ab.zip". The ends are
    // trimmed a second time with IsHtmlSpace, so form feeds go as well, whatever Trim takes off.
    std::string out;
    for (const char c : Trim(value))
        if (c != '\t' && c != '\n' && c != '\r')
            out += c;
    while (!out.empty() && IsHtmlSpace(out.back()))
        out.pop_back();
    size_t lead = 0;
    while (lead < out.size() && IsHtmlSpace(out[lead]))
        ++lead;
    return out.substr(lead);
}

} // namespace

// Decodes in a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again. Anything not
// recognised is kept as written.
std::string DecodeHtmlEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        const size_t semicolon = text.find(';', i + 1);
        // With the semicolon more than 12 characters away, the "&" is taken as plain text, as in a
        // query string like "?a=1&b=2".
        if (semicolon == std::string_view::npos || semicolon - i > 12) {
            out += text[i++];
            continue;
        }
        const std::string_view body = text.substr(i + 1, semicolon - i - 1);
        bool decoded = false;
        if (body.size() >= 2 && body[0] == '#') {
            const bool hex = body[1] == 'x' || body[1] == 'X';
            const std::string_view digits = body.substr(hex ? 2 : 1);
            uint32_t code = 0;
            bool good = !digits.empty();
            for (const char c : digits) {
                int v = -1;
                if (c >= '0' && c <= '9')
                    v = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    v = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    v = c - 'A' + 10;
                // Checked before the multiplication: a code of at most 0x10FFFF times 16 plus 15
                // still fits 32 bits, so a long row of digits cannot wrap round to some valid
                // character.
                if (v < 0 || code > 0x10FFFF) {
                    good = false;
                    break;
                }
                code = code * (hex ? 16 : 10) + static_cast<uint32_t>(v);
            }
            if (good) {
                AppendPageCharacter(out, code);
                decoded = true;
            }
        } else {
            for (const NamedEntity& entity : kNamedEntities) {
                if (entity.Name == body) {
                    AppendPageCharacter(out, entity.Code);
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded) {
            // Only the "&" is passed on, not the whole body, so in "&x&amp;" the second "&" is
            // still tried and decoded.
            out += text[i++];
            continue;
        }
        i = semicolon + 1;
    }
    return out;
}

// Accepts quotes and spaces around the value: text/html; charset="UTF-8" gives "utf-8". Without an
// "=" after the word the result is empty.
std::string CharsetFromContentType(std::string_view contentType) {
    const size_t at = FindIgnoreCase(contentType, "charset", 0);
    if (at == std::string_view::npos)
        return {};
    // 7 is the length of "charset".
    size_t pos = at + 7;
    while (pos < contentType.size() && IsHtmlSpace(contentType[pos]))
        ++pos;
    if (pos >= contentType.size() || contentType[pos] != '=')
        return {};
    ++pos;
    while (pos < contentType.size() &&
           (IsHtmlSpace(contentType[pos]) || contentType[pos] == '"' || contentType[pos] == '\''))
        ++pos;
    size_t end = pos;
    while (end < contentType.size() && contentType[end] != ';' && contentType[end] != '"' &&
           contentType[end] != '\'' && !IsHtmlSpace(contentType[end]))
        ++end;
    return ToLowerAscii(contentType.substr(pos, end - pos));
}

std::string ConvertToUtf8(std::string_view text, std::string_view charset) {
    const std::string name = ToLowerAscii(Trim(charset));
    bool ascii = true;
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            ascii = false;
    // Pure ASCII returns unchanged whatever the label says, so the charset matters only for text
    // with bytes from 0x80 up.
    if (ascii)
        return std::string(text);
    // A missing label is treated like UTF-8. Text that is not valid UTF-8 is read as Windows-1252,
    // so a wrong label still gives readable links.
    if (name.empty() || name == "utf-8" || name == "utf8")
        return IsValidUtf8(text) ? std::string(text) : FromWindows1252(text);
    // Browsers read Latin-1 labels as Windows-1252.
    if (name == "iso-8859-1" || name == "latin1" || name == "latin-1" || name == "us-ascii" ||
        name == "windows-1252" || name == "cp1252" || name == "ascii")
        return FromWindows1252(text);
    bool ok = false;
    // The name comes from the page or its server and may be unknown to iconv; a failed conversion
    // falls back as above.
    std::string converted = WithIconv(text, name, ok);
    return ok ? converted : FromWindows1252(text);
}

void HtmlLinkExtractor::Extract(std::string_view page, std::string_view headerCharset) {
    // Results of an earlier page are dropped first, so one extractor can be used again.
    links_.clear();
    baseHref_.clear();
    haveBase_ = false;
    metaCharset_.clear();
    // Kept as views into the page because the charset may be declared after the first links;
    // conversion has to wait for the end of the scan.
    std::vector<std::string_view> rawLinks;
    std::string_view rawBase;
    std::vector<Attribute> attributes;
    size_t pos = 0;
    while (pos < page.size()) {
        const size_t open = page.find('<', pos);
        if (open == std::string_view::npos)
            break;
        // Comments are skipped whole, so links inside them do not count. One that is never closed
        // ends the scan.
        if (page.compare(open, 4, "<!--") == 0) {
            const size_t end = page.find("-->", open + 4);
            pos = end == std::string_view::npos ? page.size() : end + 3;
            continue;
        }
        size_t nameEnd = open + 1;
        while (nameEnd < page.size() &&
               (IsAsciiAlpha(page[nameEnd]) || (page[nameEnd] >= '0' && page[nameEnd] <= '9')))
            ++nameEnd;
        // No tag name follows, as in "</a>", "<!DOCTYPE" or "a < b". Moving on by one character
        // lets the search find the next "<".
        if (nameEnd == open + 1) {
            pos = open + 1;
            continue;
        }
        const std::string tag = ToLowerAscii(page.substr(open + 1, nameEnd - open - 1));
        pos = ReadAttributes(page, nameEnd, attributes);
        if (tag == "script" || tag == "style") {
            pos = SkipRawText(page, pos, tag == "script" ? "</script" : "</style");
            continue;
        }
        if (tag == "a" || tag == "area") {
            const Attribute* href = FindAttribute(attributes, "href");
            // Both the number of links and the length of each value are capped, which bounds the
            // memory a huge page can take. A longer value is cut, not dropped.
            if (href != nullptr && rawLinks.size() < kMaxLinks)
                rawLinks.push_back(href->Value.substr(0, kMaxValueBytes));
        } else if (tag == "base" && !haveBase_) {
            // The first base tag with an href wins; one without href leaves haveBase_ false, so a
            // later one can still set it.
            if (const Attribute* href = FindAttribute(attributes, "href")) {
                rawBase = href->Value.substr(0, kMaxValueBytes);
                haveBase_ = true;
            }
        } else if (tag == "meta" && metaCharset_.empty()) {
            // The short form is looked for first, then the older http-equiv form. The first meta
            // tag that yields a non-empty charset decides, since the branch is skipped afterwards.
            if (const Attribute* charset = FindAttribute(attributes, "charset"))
                metaCharset_ = ToLowerAscii(Trim(charset->Value.substr(0, 64)));
            else if (const Attribute* content = FindAttribute(attributes, "content")) {
                const Attribute* equiv = FindAttribute(attributes, "http-equiv");
                if (equiv != nullptr && EqualsIgnoreCase(Trim(equiv->Value), "content-type"))
                    metaCharset_ = CharsetFromContentType(content->Value.substr(0, 256));
            }
        }
    }
    // The server's header outranks the page's own declaration; charset_ is empty when neither
    // names one.
    charset_ = !Trim(headerCharset).empty() ? ToLowerAscii(Trim(headerCharset)) : metaCharset_;
    // The charset conversion must come first: decoding an entity writes UTF-8, which a later
    // conversion from Windows-1252 would garble. The results are strings of their own and no
    // longer depend on the page.
    for (const std::string_view raw : rawLinks)
        links_.push_back(DecodeHtmlEntities(ConvertToUtf8(raw, charset_)));
    if (haveBase_)
        baseHref_ = DecodeHtmlEntities(ConvertToUtf8(rawBase, charset_));
}

std::vector<std::string> ResolvePageLinks(const HtmlLinkExtractor& extractor,
                                          std::string_view pageUrl) {
    std::string base(pageUrl);
    const std::string baseHref = CleanUrlValue(extractor.BaseHref());
    bool hasScheme = false;
    // The base may itself be relative, so it is resolved against the page's URL. If it has another
    // scheme or does not resolve, the page's URL stays the base.
    if (!baseHref.empty() && HasAllowedScheme(baseHref, hasScheme)) {
        std::string resolvedBase;
        if (ResolveUrl(pageUrl, PercentEncodeForWire(WithoutFragment(baseHref)), resolvedBase) ==
            InternetResult::Ok)
            base = resolvedBase;
    }
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::string& value : extractor.Links()) {
        const std::string link = CleanUrlValue(value);
        // A link with only a fragment points into the page itself and would list the page as its
        // own entry.
        if (link.empty() || link[0] == '#')
            continue;
        if (!HasAllowedScheme(link, hasScheme))
            continue;
        std::string target;
        if (ResolveUrl(base, PercentEncodeForWire(WithoutFragment(link)), target) !=
            InternetResult::Ok)
            continue;
        // The duplicate check uses the parsed URL's text rather than the raw link, so different
        // spellings that lead to the same text count once.
        Url parsed;
        if (parsed.Parse(target) != InternetResult::Ok)
            continue;
        std::string text = parsed.Text();
        // The set stores its own copy, so the string can then be moved into the result. The first
        // occurrence keeps its place: "a.zip#x" followed by "a.zip#y" gives one entry, as the
        // fragments are already gone.
        if (seen.insert(text).second)
            out.push_back(std::move(text));
    }
    return out;
}

} // namespace torvik
