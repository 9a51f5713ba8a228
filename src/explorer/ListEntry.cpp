/*
 * Converts a listed name into a single component, either of a local path or of a URL path.
 */
#include "explorer/ListEntry.h"

#include "net/UrlFileName.h"

namespace torvik {

std::string LocalNameOf(std::string_view listedName) {
    return SafePathComponent(listedName, "download");
}

std::string EncodeNameSegment(std::string_view name) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        // Unsigned, so that bytes above 127 index kHex correctly: "é" in UTF-8 becomes "%C3%A9",
        // and a space "%20".
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') ||
                           std::string_view("-._~!$&'()*+,:@").find(c) != std::string_view::npos;
        if (plain) {
            out += c;
            continue;
        }
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

} // namespace torvik
