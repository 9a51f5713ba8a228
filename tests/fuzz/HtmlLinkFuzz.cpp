// Feeds arbitrary bytes to the link extractor as a page in a few charsets, and resolves the
// links against a page URL. It must never crash or read out of bounds, keep its bounds, and
// give only absolute HTTP, HTTPS or FTP URLs without a fragment; every name a link makes stays
// one safe path component.

#include "explorer/HtmlLinkExtractor.h"
#include "explorer/ListEntry.h"
#include "net/Url.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    for (const char* charset : {"", "iso-8859-1", "koi8-r", "no-such-charset"}) {
        torvik::HtmlLinkExtractor extractor;
        extractor.Extract(page, charset);
        if (extractor.Links().size() > torvik::HtmlLinkExtractor::kMaxLinks)
            std::abort();
        for (const std::string& url :
             torvik::ResolvePageLinks(extractor, "http://h.example/pub/dir/index.html")) {
            torvik::Url parsed;
            if (parsed.Parse(url) != torvik::InternetResult::Ok ||
                url.find('#') != std::string::npos)
                std::abort();
            const std::string name = torvik::LocalNameOf(parsed.DecodedPath());
            if (name.empty() || name == "." || name == ".." ||
                name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
                std::abort();
        }
    }
    return 0;
}
