/*
 * Encrypts passwords into marked base64 text and reads them back. Protect loads the keys on first
 * use, has one made if no source holds any, and seals under the current key; Unprotect decodes the
 * text and tries every known key, reloading them once if none fits. One mutex guards the keys and
 * the per-source flags, and the methods ending in Locked expect it to be held. Seal and Open share
 * one byte layout, so they can only change together.
 */
#include "platform/SecretProtector.h"

#include "common/TextEncodings.h"
#include "common/UniqueFd.h"
#include "platform/KeyFileKeySource.h"
#include "platform/KeyringKeySource.h"
#include "platform/PrivateFolder.h"
#include "platform/SecretKeySource.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace torvik {
namespace {

constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr auto kCreationLockWait = std::chrono::seconds(5);
constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The marker is bound into the tag: a ciphertext cannot be passed off under another format.
std::string_view AssociatedData() {
    return kProtectedMarker;
}

std::string EncodeBase64(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups of four digits: the 38 sealed bytes of a 10-byte password need (38
    // + 2) / 3 * 4 = 52 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to uint8_t keep a byte above 127 from being sign-extended over its neighbours.
        // Bytes 1, 2, 3 make 0x010203, cut into 0, 16, 8, 3, which is "AQID".
        const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) |
                           (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
        out.push_back(kBase64Digits[(v >> 18) & 63]);
        out.push_back(kBase64Digits[(v >> 12) & 63]);
        out.push_back(kBase64Digits[(v >> 6) & 63]);
        out.push_back(kBase64Digits[v & 63]);
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The one or two bytes left over are filled up with zero bits: byte 1 alone gives "AQ==",
        // bytes 1 and 2 give "AQI=".
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (rest == 2)
            v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out.push_back(kBase64Digits[(v >> 18) & 63]);
        out.push_back(kBase64Digits[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kBase64Digits[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Strict: the padded standard alphabet and nothing else (the program always writes the padding).
std::optional<std::string> DecodeBase64(std::string_view text) {
    // Padded text comes in groups of four, so a 40-character value cut to 38 stops here.
    if (text.size() % 4 != 0)
        return std::nullopt;
    return DecodeBase64Strict(text);
}

// OPENSSL_cleanse is not optimized away as a plain overwrite before clear() could be. It has to
// come first, because clear() sets the size to 0.
void Wipe(std::string& bytes) {
    if (!bytes.empty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

// Frees the context on every early return. Copying is off because two owners would free it twice.
// Ctx may be null after construction, so Seal and Open test it before use.
struct CipherContext {
    CipherContext() : Ctx(EVP_CIPHER_CTX_new()) {}
    ~CipherContext() { EVP_CIPHER_CTX_free(Ctx); }
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
    EVP_CIPHER_CTX* Ctx;
};

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Fills one buffer with nonce, ciphertext and tag. GCM adds no padding, so 10 plain bytes give 12
// + 10 + 16 = 38. The key must be 32 bytes long: OpenSSL gets only a pointer and reads that many.
std::optional<std::string> Seal(const std::string& key, std::string_view plain) {
    std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
    auto* buffer = reinterpret_cast<unsigned char*>(out.data());
    // Each call needs a fresh nonce, since repeating one under the same key breaks GCM. It also
    // makes the same password come out as a different text each time.
    if (RAND_bytes(buffer, static_cast<int>(kNonceBytes)) != 1)
        return std::nullopt;
    CipherContext cipher;
    int length = 0;
    const std::string_view aad = AssociatedData();
    // A null output pointer feeds the marker in as associated data: it counts towards the tag but
    // adds no output. It has to go in before the plain text.
    if (cipher.Ctx == nullptr ||
        EVP_EncryptInit_ex(cipher.Ctx, EVP_aes_256_gcm(), nullptr, Bytes(key), buffer) != 1 ||
        EVP_EncryptUpdate(cipher.Ctx, nullptr, &length, Bytes(aad), static_cast<int>(aad.size())) !=
            1)
        return std::nullopt;
    int written = 0;
    if (!plain.empty()) {
        if (EVP_EncryptUpdate(cipher.Ctx, buffer + kNonceBytes, &written, Bytes(plain),
                              static_cast<int>(plain.size())) != 1)
            return std::nullopt;
    }
    // The tag can only be read after the final step. For an empty password written is still 0, and
    // the result is just nonce and tag.
    if (EVP_EncryptFinal_ex(cipher.Ctx, buffer + kNonceBytes + written, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(cipher.Ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                            buffer + kNonceBytes + plain.size()) != 1)
        return std::nullopt;
    return out;
}

// Returns nothing for a wrong key as for altered bytes; the tag check cannot tell them apart. The
// size test comes first because the subtraction after it would wrap around on shorter input.
std::optional<std::string> Open(const std::string& key, std::string_view sealed) {
    if (sealed.size() < kNonceBytes + kTagBytes)
        return std::nullopt;
    const size_t cipherBytes = sealed.size() - kNonceBytes - kTagBytes;
    std::string plain(cipherBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    std::string tag(sealed.substr(kNonceBytes + cipherBytes));
    CipherContext cipher;
    int length = 0;
    const std::string_view aad = AssociatedData();
    bool ok = cipher.Ctx != nullptr &&
              EVP_DecryptInit_ex(cipher.Ctx, EVP_aes_256_gcm(), nullptr, Bytes(key),
                                 Bytes(sealed)) == 1 &&
              EVP_DecryptUpdate(cipher.Ctx, nullptr, &length, Bytes(aad),
                                static_cast<int>(aad.size())) == 1;
    int written = 0;
    if (ok && cipherBytes > 0)
        ok = EVP_DecryptUpdate(cipher.Ctx, out, &written, Bytes(sealed.substr(kNonceBytes)),
                               static_cast<int>(cipherBytes)) == 1;
    // The expected tag must be set before the final step, which compares it. Until that succeeds
    // plain holds unverified bytes, so a failure wipes them instead of returning them.
    ok = ok &&
         EVP_CIPHER_CTX_ctrl(cipher.Ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                             tag.data()) == 1 &&
         EVP_DecryptFinal_ex(cipher.Ctx, out + written, &length) == 1;
    if (!ok) {
        Wipe(plain);
        return std::nullopt;
    }
    return plain;
}

// An flock held for the lifetime of the object, or nothing when it could not be taken in time.
class CreationLock {
  public:
    // Reports no failure: with an empty path, an unusable folder or a time-out it just holds
    // nothing. CreateKeyLocked goes on regardless and then relies on Keep to return a key that
    // another process stored first.
    explicit CreationLock(const std::string& path) {
        if (path.empty() || !EnsurePrivateFolder(ParentFolder(path)))
            return;
        // O_NOFOLLOW refuses a symbolic link in place of the lock file. O_CLOEXEC matters for the
        // lock too: a started program that inherited the descriptor would keep it held after we
        // close ours.
        fd_.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd_.IsOpen())
            return;
        const auto deadline = std::chrono::steady_clock::now() + kCreationLockWait;
        // flock has no time-out of its own, so it is polled every 5 ms until the deadline. Only a
        // lock held elsewhere or an interrupting signal is worth another try; other errors give up
        // at once.
        while (::flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) ||
                std::chrono::steady_clock::now() >= deadline) {
                fd_.Reset();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    CreationLock(const CreationLock&) = delete;
    CreationLock& operator=(const CreationLock&) = delete;

  private:
    UniqueFd fd_; // closing it releases the lock
};

} // namespace

bool IsProtectedText(std::string_view stored) {
    return stored.starts_with(kProtectedMarker);
}

AesSecretProtector::AesSecretProtector(std::vector<std::shared_ptr<SecretKeySource>> sources,
                                       std::string creationLockPath)
    : sources_(std::move(sources)), creationLockPath_(std::move(creationLockPath)) {}

AesSecretProtector::~AesSecretProtector() {
    std::lock_guard lock(mutex_);
    ForgetKeysLocked();
}

// Overwrites the keys before their memory is released. currentKey_ is a copy of its own, so it is
// wiped separately.
void AesSecretProtector::ForgetKeysLocked() {
    for (std::string& key : knownKeys_)
        Wipe(key);
    knownKeys_.clear();
    if (currentKey_)
        Wipe(*currentKey_);
    currentKey_.reset();
}

// Rebuilds the key list from the sources in order; the first key found becomes the current one. If
// the keyring does not answer and the file holds a key, unavailable_ is {true, false} and the
// file's key protects new values.
void AesSecretProtector::LoadKeysLocked(bool skipUnavailable) {
    // Copied before assign() resets the flags. A skipped source gets its flag back, so later
    // reloads skip it as well.
    const std::vector<bool> wasUnavailable = unavailable_;
    ForgetKeysLocked();
    unavailable_.assign(sources_.size(), false);
    for (size_t i = 0; i < sources_.size(); ++i) {
        // A keyring that did not answer once is not asked again: each try costs its time-out.
        if (skipUnavailable && i < wasUnavailable.size() && wasUnavailable[i]) {
            unavailable_[i] = true;
            continue;
        }
        KeyLookup lookup = sources_[i]->Load();
        if (lookup.Status == KeyLookupStatus::Unavailable)
            unavailable_[i] = true;
        if (lookup.Status != KeyLookupStatus::Found)
            continue;
        if (!currentKey_)
            currentKey_ = lookup.Key;
        // Two sources may hold the same key; listing it once saves a pointless second try in
        // Unprotect.
        if (std::find(knownKeys_.begin(), knownKeys_.end(), lookup.Key) == knownKeys_.end())
            knownKeys_.push_back(lookup.Key);
        Wipe(lookup.Key);
    }
    loaded_ = true;
}

bool AesSecretProtector::CreateKeyLocked(std::string& problem) {
    // Must stay a named object: the lock then lasts until the function returns, and so covers both
    // the reload and Keep.
    const CreationLock creation(creationLockPath_);
    // Another process may have made the key while we waited for the lock.
    LoadKeysLocked(true);
    if (currentKey_)
        return true;
    std::string key(kSecretKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) !=
        1) {
        problem = "No random key could be made to protect passwords.";
        return false;
    }
    std::string tried;
    for (size_t i = 0; i < sources_.size(); ++i) {
        // Sources that did not answer are not named in tried, so if none answered the message says
        // there was nowhere to keep the key.
        if (unavailable_[i])
            continue;
        std::optional<std::string> kept = sources_[i]->Keep(key);
        if (!kept) {
            tried += (tried.empty() ? "" : ", ") + sources_[i]->Describe();
            continue;
        }
        // Takes what Keep returned, not key: when another process stored its key first, that one
        // must be used, or its values and ours would need different keys.
        currentKey_ = *kept;
        knownKeys_.insert(knownKeys_.begin(), *kept);
        Wipe(*kept);
        Wipe(key);
        return true;
    }
    Wipe(key);
    problem = "The key that protects passwords could not be kept";
    problem += tried.empty() ? " (nowhere to keep it)." : " (tried: " + tried + ").";
    return false;
}

ProtectResult AesSecretProtector::Protect(std::string_view plain) {
    ProtectResult result;
    // The limit also keeps the lengths well within the int that the OpenSSL calls take.
    if (plain.size() > kMaxPlainBytes) {
        result.Problem = "The password is too long to be saved.";
        return result;
    }
    std::lock_guard lock(mutex_);
    if (!loaded_)
        LoadKeysLocked(false);
    // On failure CreateKeyLocked has already filled in Problem, and Ok is still false.
    if (!currentKey_ && !CreateKeyLocked(result.Problem))
        return result;
    std::optional<std::string> sealed = Seal(*currentKey_, plain);
    if (!sealed) {
        result.Problem = "The password could not be encrypted.";
        return result;
    }
    result.Ok = true;
    result.Text = std::string(kProtectedMarker) + EncodeBase64(*sealed);
    return result;
}

UnprotectResult AesSecretProtector::Unprotect(std::string_view stored) {
    UnprotectResult result;
    if (!IsProtectedText(stored)) {
        result.Status = UnprotectStatus::Plain;
        result.Text = std::string(stored);
        return result;
    }
    // Set in advance, so that every return below except the successful one reports a failure with
    // empty Text.
    result.Status = UnprotectStatus::Failed;
    const std::optional<std::string> sealed = DecodeBase64(stored.substr(kProtectedMarker.size()));
    if (!sealed || sealed->size() < kNonceBytes + kTagBytes) {
        result.Problem = "A stored password is damaged and reads as empty.";
        return result;
    }
    std::lock_guard lock(mutex_);
    if (!loaded_)
        LoadKeysLocked(false);
    // The first pass tries the keys in memory, the second those of a fresh load. The reload has to
    // wait until the inner loop has ended, because it empties the list being walked.
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::string& key : knownKeys_) {
            std::optional<std::string> plain = Open(key, *sealed);
            if (plain) {
                result.Status = UnprotectStatus::Decrypted;
                result.Text = std::move(*plain);
                return result;
            }
        }
        // The key may have been made by another process after we loaded ours.
        if (pass == 0)
            LoadKeysLocked(true);
    }
    // Judged after the reload: an empty list means that no source asked gave a key.
    result.Problem = knownKeys_.empty()
                         ? "A stored password cannot be read: the key that protected it is gone; "
                           "it reads as empty."
                         : "A stored password cannot be read: it was protected with another key "
                           "or has been altered; it reads as empty.";
    return result;
}

std::shared_ptr<SecretProtector> MakeUserSecretProtector(const std::string& configFolder) {
    std::vector<std::shared_ptr<SecretKeySource>> sources;
    // The order is the preference: a key in the keyring becomes the current one even if the file
    // holds another, which is then used only for reading.
    sources.push_back(std::make_shared<KeyringKeySource>());
    sources.push_back(std::make_shared<KeyFileKeySource>(configFolder));
    return std::make_shared<AesSecretProtector>(std::move(sources),
                                                configFolder + "/" + kKeyFileName + ".lock");
}

} // namespace torvik
