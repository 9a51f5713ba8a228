/*
 * Turns each framed browser request into one JSON answer. RunNativeHost reads a frame, has
 * AnswerBrowserRequest parse it and pass it on through InstanceChannel, and writes the answer
 * before it reads again. No state is carried from one request to the next, so a refused request
 * does not affect those that follow.
 */
#include "nativehost/NativeHost.h"

#include "nativehost/NativeMessaging.h"
#include "platform/InstanceChannel.h"

namespace torvik {
namespace {

std::string Error(std::string_view what) {
    return "{\"error\":" + JsonQuote(what) + "}";
}

// An absent member reads the same as an empty one, so callers need only test for empty.
std::string Field(const JsonFields& fields, const std::string& name) {
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

} // namespace

std::string AnswerBrowserRequest(std::string_view body, const std::string& runtimeFolder) {
    const std::optional<JsonFields> fields = ParseFlatJson(body);
    if (!fields)
        return Error("malformed request");
    const std::string kind = Field(*fields, "kind");
    if (kind == "ping") {
        // An empty offer asks nothing of Torvik; an answer at all means that it runs.
        InstanceMessage probe;
        const bool running =
            !runtimeFolder.empty() &&
            InstanceChannel::SendToFirst(runtimeFolder, probe, kBridgeAnswerTimeoutMs) ==
                InstanceChannel::SendResult::Delivered;
        return std::string("{\"running\":") + (running ? "true" : "false") + "}";
    }
    if (kind != "download" && kind != "offer")
        return Error("unknown request");
    InstanceMessage message;
    message.FromBrowser = true;
    message.Catch = kind == "download";
    // The parser keeps booleans as their text, hence the comparison with a string; an absent "alt"
    // counts as false.
    message.AltDown = Field(*fields, "alt") == "true";
    message.Referrer = Field(*fields, "referrer");
    message.Cookies = Field(*fields, "cookies");
    const std::string url = Field(*fields, "url");
    // Tested before the folder, so a request without a URL gets an error even when nothing is
    // running.
    if (url.empty())
        return Error("no url");
    message.Urls.push_back(url);
    if (runtimeFolder.empty())
        return "{\"taken\":false}";
    const InstanceChannel::SendResult result =
        InstanceChannel::SendToFirst(runtimeFolder, message, kBridgeAnswerTimeoutMs);
    const bool taken = result == InstanceChannel::SendResult::Delivered;
    return std::string("{\"taken\":") + (taken ? "true" : "false") + "}";
}

int RunNativeHost(std::FILE* in, std::FILE* out, const std::string& runtimeFolder) {
    std::string body;
    for (;;) {
        switch (ReadNativeFrame(in, body)) {
        case FrameResult::End:
            return 0;
        case FrameResult::Broken:
            return 1;
        case FrameResult::TooLarge:
            if (!WriteNativeFrame(out, Error("request too large")))
                return 1;
            // The reader has already skipped the oversized body, so the next read starts at a
            // frame's length.
            continue;
        case FrameResult::Ok:
            if (!WriteNativeFrame(out, AnswerBrowserRequest(body, runtimeFolder)))
                return 1;
            continue;
        }
    }
}

} // namespace torvik
