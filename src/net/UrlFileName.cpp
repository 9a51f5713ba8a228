#include "net/UrlFileName.h"

namespace torvik {
namespace {

bool IsUnsafeByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || c == '/' || c == '\\';
}

bool IsUnusable(std::string_view name) {
    return name.empty() || name == "." || name == "..";
}

// Start of the UTF-8 character that holds byte i. A character has at most three bytes after
// its first: a longer run of continuation bytes (no UTF-8 at all) is cut where it stands, or
// a name of them would be cut to nothing.
size_t CharacterStart(std::string_view text, size_t i) {
    const size_t earliest = i > 3 ? i - 3 : 0;
    while (i > earliest && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
        --i;
    return i;
}

std::string CleanBytes(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        out += IsUnsafeByte(c) ? '_' : c;
    const size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    const size_t last = out.find_last_not_of(' ');
    return out.substr(first, last - first + 1);
}

std::string CutToLimit(std::string name) {
    if (name.size() <= kMaxPathComponentBytes)
        return name;
    std::string extension;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16)
        extension = name.substr(dot);
    const size_t keep = CharacterStart(name, kMaxPathComponentBytes - extension.size());
    name.erase(keep);
    return name + extension;
}

} // namespace

bool FileNameFromPath(std::string_view path, std::string& out, size_t capacity) {
    out.clear();
    if (path.empty())
        return true;
    const size_t stop = path.find_first_of("?=#");
    if (stop == 0)
        return false;
    const size_t last = (stop == std::string_view::npos ? path.size() : stop) - 1;
    const size_t separator = path.find_last_of("/\\", last);
    if (separator == std::string_view::npos)
        return false;
    if (path.size() - separator > capacity || separator == path.size() - 1)
        return false;
    out.assign(path.substr(separator + 1, last - separator));
    return true;
}

std::string SafePathComponent(std::string_view name, std::string_view fallback) {
    std::string cleaned = CleanBytes(name);
    if (IsUnusable(cleaned))
        cleaned = CleanBytes(fallback);
    // A fresh string rather than assigning "_" over the cleaned one: GCC 12 at -O3 sees a
    // possible overlap in that assignment that cannot happen and warns.
    if (IsUnusable(cleaned))
        return std::string(1, '_');
    return CutToLimit(std::move(cleaned));
}

} // namespace torvik
