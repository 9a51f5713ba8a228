#include "cli/Login.h"

#include "common/Text.h"
#include "net/Url.h"

#include <cstring>
#include <vector>

namespace torvik {

namespace {

// The blank- and line-separated tokens of a .netrc text, with "macdef" bodies left out.
std::vector<std::string> NetrcTokens(std::string_view text) {
    std::vector<std::string> tokens;
    size_t i = 0;
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i]))
            ++i;
        if (i >= text.size())
            break;
        std::string token;
        if (text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
                token += text[i];
            }
            ++i; // the closing quote
        } else {
            while (i < text.size() && !isBlank(text[i]))
                token += text[i++];
        }
        if (token == "macdef") {
            // A macro runs to the first empty line; none of it is a login.
            const size_t end = text.find("\n\n", i);
            i = end == std::string_view::npos ? text.size() : end + 2;
            continue;
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

} // namespace

std::optional<NetrcLogin> FindNetrcLogin(std::string_view netrc, std::string_view host,
                                         std::string_view userName) {
    const std::vector<std::string> tokens = NetrcTokens(netrc);
    struct Entry {
        bool Default = false;
        std::string Machine;
        NetrcLogin Login;
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (token == "default") {
            entries.push_back({true, {}, {}});
            continue;
        }
        const bool hasValue = i + 1 < tokens.size();
        if (token == "machine" && hasValue) {
            entries.push_back({false, tokens[++i], {}});
        } else if (token == "login" && hasValue && !entries.empty()) {
            entries.back().Login.Login = tokens[++i];
        } else if (token == "password" && hasValue && !entries.empty()) {
            entries.back().Login.Password = tokens[++i];
        } else if (token == "account" && hasValue) {
            ++i;
        }
    }
    const auto fits = [&](const Entry& entry) {
        return userName.empty() || entry.Login.Login == userName;
    };
    for (const Entry& entry : entries)
        if (!entry.Default && EqualsIgnoreCase(entry.Machine, host) && fits(entry))
            return entry.Login;
    for (const Entry& entry : entries)
        if (entry.Default && fits(entry))
            return entry.Login;
    return std::nullopt;
}

bool BlankArgumentPassword(char* argument) {
    const std::string_view text(argument, std::strlen(argument));
    bool blanked = false;
    size_t from = 0;
    while (const std::optional<TextSpan> span = FindUrlPassword(text, from)) {
        std::memset(argument + span->Offset, '*', span->Length);
        blanked = blanked || span->Length > 0;
        from = span->Offset + span->Length;
    }
    return blanked;
}

} // namespace torvik
