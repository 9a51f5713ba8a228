#pragma once
// Hex and base64, the two ways bytes travel as text in headers and checksum files. Decoders take
// text and return the bytes, or nothing for text that is not exactly such an encoding.
//
// Thread contract: pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace torvik {

// The value of one hex digit (either letter case); -1 for any other character.
int HexDigitValue(char c);
// Lower-case hex of the bytes.
std::string EncodeHex(std::string_view bytes);
// An even number of hex digits and nothing else.
[[nodiscard]] std::optional<std::string> DecodeHex(std::string_view text);

// The standard alphabet ("+/"); the closing "=" padding may be left out, as some encoders do,
// but a character outside the alphabet, data after padding, a length no encoding has, or
// leftover bits that are not zero refuse the text.
[[nodiscard]] std::optional<std::string> DecodeBase64Strict(std::string_view text);

} // namespace torvik
