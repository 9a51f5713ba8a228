#pragma once
// HtmlLinkExtractor: the links of a web page, for the site explorer's web listings.
//
// Extract reads the page text as an HTML tokenizer would, as far as links need it: comments,
// <script> and <style> contents are skipped (also when never closed: then to the end); tag and
// attribute names match in any letter case; attribute values may be double-quoted,
// single-quoted (a quote of the other kind is part of the value) or bare (ending at white space
// or ">"). It keeps the href of every <a> and <area> in document order, the first
// <base href>, and the charset a <meta> declares. Values are converted to UTF-8 from the page's
// charset and their character references (&amp;, &#233;, &#xE9;, the common named ones) are
// decoded.
//
// ResolvePageLinks turns those values into absolute URLs by reference resolution (RFC 3986)
// against the page's URL, or against the <base href> resolved against it: fragments are
// dropped, fragment-only links and schemes other than http, https and ftp (javascript:,
// mailto:, data:, ...) are ignored, and non-ASCII characters are percent-encoded as UTF-8.
//
// Bounds: at most kMaxLinks links are kept and a value is cut at kMaxValueBytes, whatever the
// page holds. A value type without threads; one extractor per page.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

class HtmlLinkExtractor {
  public:
    static constexpr size_t kMaxLinks = 100000;
    static constexpr size_t kMaxValueBytes = 16 * 1024;

    // headerCharset: the charset of the Content-Type header ("" when none); it wins over a
    // <meta> declaration, as in browsers. Without either the page is read as UTF-8 when it is
    // valid UTF-8, else as Windows-1252.
    void Extract(std::string_view page, std::string_view headerCharset = {});

    [[nodiscard]] const std::vector<std::string>& Links() const { return links_; }
    [[nodiscard]] const std::string& BaseHref() const { return baseHref_; }
    [[nodiscard]] const std::string& MetaCharset() const { return metaCharset_; }
    // The charset the values were converted from.
    [[nodiscard]] const std::string& Charset() const { return charset_; }

  private:
    std::vector<std::string> links_;
    std::string baseHref_;
    bool haveBase_ = false;
    std::string metaCharset_;
    std::string charset_;
};

// Decodes character references; an unknown or malformed one stays as written.
[[nodiscard]] std::string DecodeHtmlEntities(std::string_view text);
// The charset parameter of a Content-Type value ("text/html; charset=ISO-8859-1"), lower case,
// without quotes; "" when none.
[[nodiscard]] std::string CharsetFromContentType(std::string_view contentType);
// Text in the named charset to UTF-8. UTF-8 input that is not valid UTF-8, and any charset the
// system cannot convert, are read as Windows-1252, so the result is always valid UTF-8.
[[nodiscard]] std::string ConvertToUtf8(std::string_view text, std::string_view charset);

// The links as absolute URLs in document order (duplicates kept out), as described above.
[[nodiscard]] std::vector<std::string> ResolvePageLinks(const HtmlLinkExtractor& extractor,
                                                        std::string_view pageUrl);

} // namespace torvik
