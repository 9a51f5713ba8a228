#pragma once
// Where the per-user key that protects stored passwords is kept. The program keeps it in the
// desktop keyring when one answers and in a private key file otherwise; the protector only sees
// this interface, so tests use a key file in a temporary folder and never the user's keyring.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace torvik {

inline constexpr size_t kSecretKeyBytes = 32;

enum class KeyLookupStatus {
    Found,      // Key holds the stored key
    Missing,    // the place answers and holds no key yet
    Damaged,    // something is stored there but it is not a key; Keep replaces it
    Unavailable // the place does not answer (no keyring, unreadable file); leave it alone
};

struct KeyLookup {
    KeyLookupStatus Status = KeyLookupStatus::Unavailable;
    std::string Key; // kSecretKeyBytes raw bytes when Found
};

// Implementations are called under the protector's lock, from any thread.
class SecretKeySource {
  public:
    virtual ~SecretKeySource() = default;

    // A short name for messages ("desktop keyring", "key file /home/u/.config/torvik/secret.key").
    virtual std::string Describe() const = 0;

    [[nodiscard]] virtual KeyLookup Load() = 0;

    // Stores key unless a valid key is stored already. Returns the key stored afterwards (the
    // existing one when another process was first), or nothing when it could not be kept.
    [[nodiscard]] virtual std::optional<std::string> Keep(const std::string& key) = 0;
};

// The stored text form of a key: 64 lower-case hex digits. KeyFromText takes that form with an
// optional trailing newline and nothing else.
std::string KeyToText(const std::string& key);
std::optional<std::string> KeyFromText(std::string_view text);

} // namespace torvik
