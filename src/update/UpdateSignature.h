#pragma once
// Checks of what the update server sends: the update list must carry a detached Ed25519
// signature made with the key whose public half ships with the program, and each installer
// must have the SHA-256 digest that the signed list names. Nothing from the server is used or
// run before both checks pass.
//
// Any thread.

#include <optional>
#include <string>
#include <string_view>

namespace torvik {

// The public key in its stored form: the base64 text of the raw 32-byte Ed25519 key.
// signature: the 64 raw bytes, or their base64 text (blanks and line ends allowed).
[[nodiscard]] bool VerifyUpdateSignature(std::string_view data, std::string_view signature,
                                         std::string_view publicKeyBase64);

// Lower-case hex SHA-256 of a file's bytes; nothing when it cannot be read.
[[nodiscard]] std::optional<std::string> FileSha256Hex(const std::string& path);

[[nodiscard]] std::optional<std::string> DecodeBase64(std::string_view text);

} // namespace torvik
