#pragma once
// Hex and base64, the two ways bytes travel as text in headers and checksum files. Decoders take
// text and return the bytes, or nothing for text that is not exactly such an encoding (the
// digit helpers and the hex writer are in Text.h).
//
// Thread contract: pure functions; any thread.

#include "common/Text.h"

#include <optional>
#include <string>
#include <string_view>

namespace torvik {

// An even number of hex digits and nothing else.
[[nodiscard]] std::optional<std::string> DecodeHex(std::string_view text);

// The standard alphabet ("+/"); the closing "=" padding may be left out, as some encoders do,
// but a character outside the alphabet, data after padding, a length no encoding has, or
// leftover bits that are not zero refuse the text.
[[nodiscard]] std::optional<std::string> DecodeBase64Strict(std::string_view text);

} // namespace torvik
