#pragma once
// The key that protects stored passwords, kept in the desktop keyring (Secret Service through
// libsecret) under the schema "org.torvik.Key" with the attribute purpose = "settings".
//
// Every call is bounded by a time-out: a keyring that does not answer (no session bus, a
// service that never starts, a prompt nobody answers) reports Unavailable instead of hanging.
// Without a session bus the keyring is not tried at all, so nothing is spawned to find one.
// The keyring library is loaded only when a key is looked up or kept (never at start), and a
// system without it falls back to the key file like one without a keyring.

#include "platform/SecretKeySource.h"

#include <string>

namespace torvik {

// Any thread.
class KeyringKeySource final : public SecretKeySource {
  public:
    static constexpr int kDefaultTimeoutMs = 3000;

    explicit KeyringKeySource(int timeoutMs = kDefaultTimeoutMs);

    // True when this build has keyring support, a session bus is announced and the keyring
    // library loads (it is loaded by this call, only when there is a bus).
    static bool CanAnswer();

    std::string Describe() const override;
    [[nodiscard]] KeyLookup Load() override;
    [[nodiscard]] std::optional<std::string> Keep(const std::string& key) override;

  private:
    int timeoutMs_;
};

} // namespace torvik
