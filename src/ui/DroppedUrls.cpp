/*
 * Splits pasted or dropped text at whitespace in one pass and keeps the words that have a known
 * scheme and something after it.
 */
#include "ui/DroppedUrls.h"

#include <algorithm>
#include <cctype>

namespace torvik {
namespace {

bool StartsWithScheme(std::string_view word) {
    for (const std::string_view scheme : {"http://", "https://", "ftp://"}) {
        if (word.size() <= scheme.size())
            continue;
        if (std::equal(scheme.begin(), scheme.end(), word.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            }))
            return true;
    }
    return false;
}

} // namespace

std::vector<std::string> UrlsInText(std::string_view text) {
    std::vector<std::string> urls;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        size_t end = i;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        // Blanks at the end of the text leave an empty word here, which matches no scheme.
        const std::string_view word = text.substr(i, end - i);
        if (StartsWithScheme(word) && std::find(urls.begin(), urls.end(), word) == urls.end())
            urls.emplace_back(word);
        i = end;
    }
    return urls;
}

} // namespace torvik
