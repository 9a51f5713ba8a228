#pragma once
// NetText: the few texts of the internet library that a user reads as they are (a SOCKS
// proxy's refusal in a download's log). Each has a key of the language files' [Named] part
// and its English text; the program installs a translator once its language is loaded, and
// until then (and in tests) the English text stands.
//
// Thread contract: SetNetTextTranslator at start-up and shut-down; NetText from any thread.

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace torvik {

struct NetTextKey {
    std::string_view Key;
    std::string_view English;
};

// Gives the text of key in the program's language (english when it has none).
using NetTextTranslator =
    std::function<std::string(std::string_view key, std::string_view english)>;

// Installs translator (an empty one returns to English).
void SetNetTextTranslator(NetTextTranslator translator);
// Installs a translator for its lifetime (the program's main, around its language table).
class ScopedNetTextTranslator {
  public:
    explicit ScopedNetTextTranslator(NetTextTranslator translator) {
        SetNetTextTranslator(std::move(translator));
    }
    ~ScopedNetTextTranslator() { SetNetTextTranslator({}); }
    ScopedNetTextTranslator(const ScopedNetTextTranslator&) = delete;
    ScopedNetTextTranslator& operator=(const ScopedNetTextTranslator&) = delete;
};

// The text of key in the installed language, its "%s" and "%d" filled in order from
// arguments (numbers given as text); "%%" is one "%".
std::string NetText(const NetTextKey& key, std::initializer_list<std::string_view> arguments = {});

namespace nettext {
constexpr NetTextKey kSocksLoginRefused{"net.socksLoginRefused",
                                        "The SOCKS proxy %s refused the user name and password"};
constexpr NetTextKey kSocksNeedsLogin{
    "net.socksNeedsLogin", "The SOCKS proxy %s wants a user name and password, and none is set"};
constexpr NetTextKey kSocksNoMethod{
    "net.socksNoMethod", "The SOCKS proxy %s accepts none of the ways of logging in offered"};
constexpr NetTextKey kSocksRefused{"net.socksRefused",
                                   "The SOCKS proxy %s refused the connection to %s: %s"};
constexpr NetTextKey kSocksUnreachable{"net.socksUnreachable",
                                       "The SOCKS proxy %s cannot reach %s: %s"};
constexpr NetTextKey kSocksNotSocks5{"net.socksNotSocks5", "%s does not answer as a SOCKS 5 proxy"};
constexpr NetTextKey kSocksReply1{"net.socksReply1", "general failure of the proxy"};
constexpr NetTextKey kSocksReply2{"net.socksReply2", "the proxy's rules do not allow it"};
constexpr NetTextKey kSocksReply3{"net.socksReply3", "network unreachable"};
constexpr NetTextKey kSocksReply4{"net.socksReply4", "host unreachable"};
constexpr NetTextKey kSocksReply5{"net.socksReply5", "connection refused by the server"};
constexpr NetTextKey kSocksReply6{"net.socksReply6", "time to live expired"};
constexpr NetTextKey kSocksReply7{"net.socksReply7", "command not supported by the proxy"};
constexpr NetTextKey kSocksReply8{"net.socksReply8", "address type not supported by the proxy"};
constexpr NetTextKey kSocksReplyOther{"net.socksReplyOther", "reply code %d"};
} // namespace nettext

} // namespace torvik
