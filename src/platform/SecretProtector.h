#pragma once
// Protection of stored passwords (settings, downloads file, sites file).
//
// The protected form is text: the marker "torvik-protected:v1:" followed by base64 of
// nonce (12 bytes) | ciphertext | tag (16 bytes), AES-256-GCM under a random 32-byte key of the
// user. Text without the marker is plain text from older files and reads as it stands; text
// with the marker that does not decrypt (another key, altered bytes) reads as nothing and says
// so, never as garbage.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

class SecretKeySource;

inline constexpr std::string_view kProtectedMarker = "torvik-protected:v1:";

// True when stored carries the marker of the protected form.
bool IsProtectedText(std::string_view stored);

struct ProtectResult {
    bool Ok = false;
    std::string Text;    // the protected form when Ok
    std::string Problem; // why not, in English, for the user
};

enum class UnprotectStatus {
    Plain,     // no marker: Text is the stored text itself
    Decrypted, // Text is the plain text
    Failed     // Text is empty; Problem says why
};

struct UnprotectResult {
    UnprotectStatus Status = UnprotectStatus::Plain;
    std::string Text;
    std::string Problem;
};

// The interface the stores use, so that they share one protector and tests can give their own.
class SecretProtector {
  public:
    virtual ~SecretProtector() = default;
    // Never falls back to clear text: without a key the result is a failure.
    [[nodiscard]] virtual ProtectResult Protect(std::string_view plain) = 0;
    [[nodiscard]] virtual UnprotectResult Unprotect(std::string_view stored) = 0;
};

// AES-256-GCM under keys from a list of key sources in order of preference. The first source
// that holds a key gives the key for new values; every key found is tried when reading, so
// values protected while a keyring was away still read. When no source holds a key, a new one
// is made and kept in the first source that answers. Any thread; keys are loaded once.
class AesSecretProtector final : public SecretProtector {
  public:
    static constexpr size_t kMaxPlainBytes = 64 * 1024;

    // creationLockPath: a file locked (flock) while a first key is made, so that two processes
    // starting at once end up with one key; empty for none.
    AesSecretProtector(std::vector<std::shared_ptr<SecretKeySource>> sources,
                       std::string creationLockPath = {});
    ~AesSecretProtector() override;

    [[nodiscard]] ProtectResult Protect(std::string_view plain) override;
    [[nodiscard]] UnprotectResult Unprotect(std::string_view stored) override;

  private:
    void LoadKeysLocked(bool skipUnavailable);
    bool CreateKeyLocked(std::string& problem);
    void ForgetKeysLocked();

    std::mutex mutex_;
    const std::vector<std::shared_ptr<SecretKeySource>> sources_;
    const std::string creationLockPath_;
    bool loaded_ = false;                   // guarded by mutex_
    std::vector<bool> unavailable_;         // guarded; per source, as of the last load
    std::optional<std::string> currentKey_; // guarded; protects new values
    std::vector<std::string> knownKeys_;    // guarded; every key found, current first
};

// The user's protector: the desktop keyring when it answers, else "secret.key" in configFolder.
std::shared_ptr<SecretProtector> MakeUserSecretProtector(const std::string& configFolder);

} // namespace torvik
