// Feeds arbitrary bytes to what the browser bridge reads from outside: the JSON of a native
// message, the host's answer to it, and the control socket's message decoder. None may crash;
// a parsed object quoted back reads the same; an answer is always one flat JSON object; a
// decoded control message encodes back to bytes that decode the same.

#include "nativehost/NativeHost.h"
#include "nativehost/NativeMessaging.h"
#include "platform/InstanceChannel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void CheckJson(const std::string& text) {
    const auto fields = torvik::ParseFlatJson(text);
    if (fields) {
        std::string back = "{";
        for (const auto& [name, value] : *fields)
            back += (back.size() > 1 ? "," : "") + torvik::JsonQuote(name) + ":" +
                    torvik::JsonQuote(value);
        back += "}";
        const auto again = torvik::ParseFlatJson(back);
        if (!again)
            std::abort();
        // Values were quoted as strings: each name is kept. Quoting replaces invalid UTF-8, so
        // two names that differ only there may become one, but never more names appear.
        if (again->size() > fields->size() || again->empty() != fields->empty())
            std::abort();
    }
    // No Torvik listens in an empty folder: every request gets an answer without waiting.
    if (!torvik::ParseFlatJson(torvik::AnswerBrowserRequest(text, "")))
        std::abort();
}

void CheckControlMessage(const std::string& bytes) {
    torvik::InstanceMessage message;
    if (!torvik::InstanceChannel::DecodeMessage(bytes, message))
        return;
    torvik::InstanceMessage again;
    if (!torvik::InstanceChannel::DecodeMessage(torvik::InstanceChannel::EncodeMessage(message),
                                                again))
        std::abort();
    if (again.Raise != message.Raise || again.Urls != message.Urls ||
        again.FromBrowser != message.FromBrowser || again.Catch != message.Catch ||
        again.AltDown != message.AltDown || again.Referrer != message.Referrer)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckJson(text);
    CheckControlMessage(text);
    return 0;
}
