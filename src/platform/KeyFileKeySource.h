#pragma once
// The key that protects stored passwords, kept in "secret.key" (mode 0600) in the user's config
// folder (created 0700) when no desktop keyring answers. The file holds the key as 64 hex digits.

#include "platform/SecretKeySource.h"

#include <string>

namespace torvik {

inline constexpr const char* kKeyFileName = "secret.key";

// Any thread; the file is created with a no-replace link so that two processes starting at once
// agree on one key.
class KeyFileKeySource final : public SecretKeySource {
  public:
    explicit KeyFileKeySource(std::string folder);

    std::string Describe() const override;
    [[nodiscard]] KeyLookup Load() override;
    [[nodiscard]] std::optional<std::string> Keep(const std::string& key) override;

    const std::string& FilePath() const { return path_; }

  private:
    std::string folder_;
    std::string path_;
};

} // namespace torvik
