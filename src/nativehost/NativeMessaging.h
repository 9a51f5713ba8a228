#pragma once
// The browser side of torvik-native-host: the native messaging frame (a 32-bit length in the
// machine's byte order, then that many bytes of UTF-8 JSON) and the small flat JSON objects the
// extension and the host exchange ({"kind":"download","url":"...","alt":false}).
//
// Thread contract: plain functions, any thread.

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace torvik {

// Browsers send at most this much to a host; anything larger is read past and refused.
constexpr uint32_t kMaxNativeMessageBytes = 1024 * 1024;

enum class FrameResult { Ok, End, TooLarge, Broken };

// Reads one frame from in into body. TooLarge: the frame's bytes were skipped (the stream stays
// usable); End: the input ended between frames; Broken: it ended inside a frame.
[[nodiscard]] FrameResult ReadNativeFrame(std::FILE* in, std::string& body);
// Writes one frame and flushes; false on a write failure.
[[nodiscard]] bool WriteNativeFrame(std::FILE* out, std::string_view body);

// A flat JSON object: string, boolean and number members (numbers and booleans kept as their
// text). Nested values or malformed text give none.
using JsonFields = std::map<std::string, std::string>;
[[nodiscard]] std::optional<JsonFields> ParseFlatJson(std::string_view text);
// The JSON string literal of text (quotes included); invalid UTF-8 bytes become U+FFFD.
std::string JsonQuote(std::string_view text);

} // namespace torvik
