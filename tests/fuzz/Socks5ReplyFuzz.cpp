// Feeds arbitrary bytes to the parsers of a SOCKS 5 proxy's replies. They must never crash,
// never claim to be complete with fewer bytes than they need, and give the same answer for
// exactly the bytes they said they need, as the tunnel reads no more than that.

#include "net/Socks5Wire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <typename Reply, typename Parser> void CheckParser(std::string_view bytes, Parser parse) {
    const Reply reply = parse(bytes);
    if (reply.State == torvik::Socks5Parse::NeedMore && reply.Needed <= bytes.size())
        std::abort();
    if (reply.State != torvik::Socks5Parse::Complete)
        return;
    if (reply.Needed > bytes.size())
        std::abort();
    const Reply exact = parse(bytes.substr(0, reply.Needed));
    if (exact.State != torvik::Socks5Parse::Complete || exact.Needed != reply.Needed)
        std::abort();
    // Every shorter prefix still asks for more (or is already known to be malformed).
    for (size_t length = 0; length < reply.Needed; ++length)
        if (parse(bytes.substr(0, length)).State == torvik::Socks5Parse::Complete)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckParser<torvik::Socks5MethodReply>(bytes, torvik::ParseSocks5MethodReply);
    CheckParser<torvik::Socks5LoginReply>(bytes, torvik::ParseSocks5LoginReply);
    CheckParser<torvik::Socks5ConnectReply>(bytes, torvik::ParseSocks5ConnectReply);
    const torvik::Socks5ConnectReply reply = torvik::ParseSocks5ConnectReply(bytes);
    if (reply.State == torvik::Socks5Parse::Complete && reply.Code == 0 &&
        reply.BoundHost.size() > 255)
        std::abort();
    // Whatever the bytes, a request built from them is bounded or refused.
    if (const auto request = torvik::Socks5ConnectRequest(bytes, 80);
        request && request->size() > 262)
        std::abort();
    return 0;
}
