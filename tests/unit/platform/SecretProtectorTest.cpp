/*
 * Checks how secrets are turned into protected text and back, and where the key for that is kept.
 * A protector works through an ordered list of key sources: a keyring that answers takes the key,
 * otherwise the key file in a private folder does, and text protected under either can still be
 * read later. The tests drive this with a fake keyring, with real key files in temporary folders,
 * and with the real keyring source on a bus that has no keyring service. Helpers restore the
 * environment, stop the bus daemon and delete the folders when a test ends.
 */
#include "platform/SecretProtector.h"

#include "common/AtomicFile.h"
#include "platform/KeyFileKeySource.h"
#include "platform/KeyringKeySource.h"
#include "platform/SecretKeySource.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Passed to posix_spawnp below, so the bus daemon gets the environment of this process.
extern char** environ;

// The keyring test loads GLib and GIO, which keep one-time allocations until the process ends;
// the leak checker is told so here, so the test passes however it is started.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib\nleak:libgio\n";
}

namespace torvik {
namespace {

// Owns one folder on disk. Copying is deleted because the first copy to go would remove the folder
// under the other.
class TempFolder {
  public:
    TempFolder() {
        // mkdtemp writes the chosen name over the six X characters in this buffer, so the string
        // must be writable. If it fails, path_ stays empty.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "torvik-secret-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempFolder() {
        // The overload with an error code reports failures there and does not throw them, which a
        // destructor must not let out.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The failure
// value 0xFFFF can never equal a real result, which is at most 0777.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return 0xFFFF;
    return st.st_mode & 0777;
}

// A failed read and an empty file both come back as an empty string, so callers compare with text
// that is not empty.
std::string ReadText(const std::string& path) {
    const FileReadResult read = ReadWholeFile(path);
    return read.Ok ? read.Data : std::string();
}

// A keyring stand-in: answers what the test tells it, and keeps what it is given.
class FakeKeySource final : public SecretKeySource {
  public:
    explicit FakeKeySource(KeyLookupStatus status, std::string key = {})
        : status_(status), key_(std::move(key)) {}

    std::string Describe() const override { return "fake keyring"; }
    // Counts every call, so a test can tell whether the protector asked this source again. The key
    // is handed out only in the Found state.
    KeyLookup Load() override {
        ++loads;
        KeyLookup lookup;
        lookup.Status = status_;
        if (status_ == KeyLookupStatus::Found)
            lookup.Key = key_;
        return lookup;
    }
    // Returns the key that is in force afterwards, which need not be the one passed in: a key
    // already held wins. From Missing the new key is stored and the state becomes Found; from
    // Unavailable nothing is stored and the caller gets no key.
    std::optional<std::string> Keep(const std::string& key) override {
        if (status_ == KeyLookupStatus::Unavailable)
            return std::nullopt;
        if (status_ != KeyLookupStatus::Found) {
            key_ = key;
            status_ = KeyLookupStatus::Found;
        }
        return key_;
    }
    bool HoldsKey() const { return status_ == KeyLookupStatus::Found; }
    int loads = 0;

  private:
    KeyLookupStatus status_;
    std::string key_;
};

// Each call builds a new key source, so two protectors for the same folder share nothing but what
// is on disk. The lock file sits next to the key file, and protectors of one folder therefore use
// the same lock path.
std::shared_ptr<AesSecretProtector> FileProtector(const std::string& folder) {
    return std::make_shared<AesSecretProtector>(
        std::vector<std::shared_ptr<SecretKeySource>>{std::make_shared<KeyFileKeySource>(folder)},
        folder + "/secret.key.lock");
}

TEST(SecretProtector, ProtectsWithAKeyFileItCreatesPrivately) {
    TempFolder temp;
    const std::string folder = temp / "config/torvik"; // neither level exists yet
    auto protector = FileProtector(folder);

    const ProtectResult first = protector->Protect("correct horse battery");
    ASSERT_TRUE(first.Ok) << first.Problem;
    EXPECT_TRUE(first.Text.starts_with(kProtectedMarker));
    EXPECT_EQ(first.Text.find("correct horse"), std::string::npos);
    // A fresh nonce every time: equal passwords do not give equal text.
    const ProtectResult second = protector->Protect("correct horse battery");
    ASSERT_TRUE(second.Ok);
    EXPECT_NE(first.Text, second.Text);

    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(folder + "/" + kKeyFileName), 0600u);
    // The file holds the key in its text form, so it is parsed back and not compared with raw
    // bytes.
    EXPECT_TRUE(KeyFromText(ReadText(folder + "/" + kKeyFileName)).has_value());

    const UnprotectResult back = protector->Unprotect(first.Text);
    EXPECT_EQ(back.Status, UnprotectStatus::Decrypted);
    EXPECT_EQ(back.Text, "correct horse battery");

    // The key outlives the protector: the next run reads what this one wrote.
    auto nextRun = FileProtector(folder);
    // Opens the second text, which the first protector never decrypted itself, with a key that can
    // only have come from the file.
    const UnprotectResult later = nextRun->Unprotect(second.Text);
    EXPECT_EQ(later.Status, UnprotectStatus::Decrypted);
    EXPECT_EQ(later.Text, "correct horse battery");
}

TEST(SecretProtector, RoundTripsEveryByteAndTheEmptyText) {
    TempFolder temp;
    auto protector = FileProtector(temp.Path());
    std::string allBytes;
    for (int b = 0; b < 256; ++b)
        allBytes.push_back(static_cast<char>(b));
    // The 256-byte string starts with a zero byte and would come back empty if any step treated it
    // as a C string. The empty text must still give a protected value that decrypts, not a
    // failure.
    for (const std::string& plain : {std::string(), allBytes, std::string(1000, 'x')}) {
        const ProtectResult sealed = protector->Protect(plain);
        ASSERT_TRUE(sealed.Ok);
        const UnprotectResult back = protector->Unprotect(sealed.Text);
        EXPECT_EQ(back.Status, UnprotectStatus::Decrypted);
        EXPECT_EQ(back.Text, plain);
    }
}

TEST(SecretProtector, TextWithoutTheMarkerIsPlainTextOfAnOlderFile) {
    TempFolder temp;
    auto protector = FileProtector(temp.Path());
    const UnprotectResult plain = protector->Unprotect("hunter2");
    EXPECT_EQ(plain.Status, UnprotectStatus::Plain);
    EXPECT_EQ(plain.Text, "hunter2");
    // Reading plain text needs no key, so none is made.
    EXPECT_FALSE(std::filesystem::exists(temp / kKeyFileName));
}

TEST(SecretProtector, AlteredOrForeignValuesReadAsNothingAndSaySo) {
    TempFolder temp;
    TempFolder otherUser;
    auto protector = FileProtector(temp.Path());
    const ProtectResult sealed = protector->Protect("s3cret-value");
    ASSERT_TRUE(sealed.Ok);
    const std::string body = sealed.Text.substr(kProtectedMarker.size());
    // Changes one character of the body and guarantees a real change: an A becomes B, anything
    // else becomes A. The index counts from the end of the marker, so flipped(1) alters the second
    // body character and leaves the marker intact. Base64 padding is at most two characters, so an
    // index six from the end still hits data.
    const auto flipped = [&](size_t index) {
        std::string text = sealed.Text;
        const size_t at = kProtectedMarker.size() + index;
        text[at] = text[at] == 'A' ? 'B' : 'A';
        return text;
    };
    // The clear text is the same and only the folder differs, so the key is what makes this value
    // unreadable here.
    const std::string foreign = FileProtector(otherUser.Path())->Protect("s3cret-value").Text;

    const struct {
        const char* what;
        std::string stored;
    } cases[] = {
        {"a changed ciphertext byte", flipped(body.size() / 2)},
        {"a changed tag byte", flipped(body.size() - 6)},
        {"a changed nonce byte", flipped(1)},
        {"cut short", sealed.Text.substr(0, sealed.Text.size() - 8)},
        {"the marker alone", std::string(kProtectedMarker)},
        {"not base64", std::string(kProtectedMarker) + "!!!!****"},
        {"too short to hold nonce and tag", std::string(kProtectedMarker) + "AAAA"},
        {"protected with another key", foreign},
    };
    for (const auto& c : cases) {
        // Each kind of damage must give the same three answers: Failed, no text at all, and a
        // problem to show. Returning partly decrypted text would hand out data that was never
        // verified.
        const UnprotectResult result = protector->Unprotect(c.stored);
        EXPECT_EQ(result.Status, UnprotectStatus::Failed) << c.what;
        EXPECT_TRUE(result.Text.empty()) << c.what;
        EXPECT_FALSE(result.Problem.empty()) << c.what;
    }
    // The damage did not disturb the good value.
    EXPECT_EQ(protector->Unprotect(sealed.Text).Text, "s3cret-value");
}

TEST(SecretProtector, KeepsTheKeyInTheKeyringWhenItAnswers) {
    TempFolder temp;
    // Missing means the keyring answers but holds no key yet. The protector then makes one and
    // offers it to this source first, so the key file source behind it has nothing to store.
    auto keyring = std::make_shared<FakeKeySource>(KeyLookupStatus::Missing);
    AesSecretProtector protector({keyring, std::make_shared<KeyFileKeySource>(temp.Path())});
    const ProtectResult sealed = protector.Protect("pw");
    ASSERT_TRUE(sealed.Ok);
    EXPECT_TRUE(keyring->HoldsKey());
    EXPECT_FALSE(std::filesystem::exists(temp / kKeyFileName));
}

TEST(SecretProtector, FallsBackToTheKeyFileWhenNoKeyringAnswers) {
    TempFolder temp;
    auto keyring = std::make_shared<FakeKeySource>(KeyLookupStatus::Unavailable);
    AesSecretProtector protector({keyring, std::make_shared<KeyFileKeySource>(temp.Path())});
    const ProtectResult sealed = protector.Protect("pw");
    ASSERT_TRUE(sealed.Ok) << sealed.Problem;
    EXPECT_TRUE(std::filesystem::exists(temp / kKeyFileName));
    // Reading back uses the same fallback key, so the keyring's silence does not get in the way of
    // decrypting.
    EXPECT_EQ(protector.Unprotect(sealed.Text).Text, "pw");
    // A keyring that did not answer is not asked again on every call (each try may cost seconds).
    const int loads = keyring->loads;
    (void)protector.Unprotect(std::string(kProtectedMarker) +
                              "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    (void)protector.Protect("again");
    EXPECT_EQ(keyring->loads, loads);
}

TEST(SecretProtector, ValuesProtectedWhileTheKeyringWasAwayStillRead) {
    TempFolder temp;
    // A session without a keyring protected a value with the key file ...
    const std::string sealed = FileProtector(temp.Path())->Protect("from-ssh").Text;
    // ... and a later session whose keyring holds a key of its own still reads it.
    std::string keyringKey(kSecretKeyBytes, '\x5a');
    auto keyring = std::make_shared<FakeKeySource>(KeyLookupStatus::Found, keyringKey);
    // The order of the list matters: the first source that can hold a key serves new values, while
    // reading also tries the keys of the sources after it.
    AesSecretProtector protector({keyring, std::make_shared<KeyFileKeySource>(temp.Path())});
    EXPECT_EQ(protector.Unprotect(sealed).Text, "from-ssh");
    // New values use the keyring's key: the file's key alone does not open them.
    const std::string fresh = protector.Protect("new").Text;
    // A protector that knows only the file's key must fail here. If it succeeded, the new value
    // would have been sealed with the old key although the keyring had one.
    EXPECT_EQ(FileProtector(temp.Path())->Unprotect(fresh).Status, UnprotectStatus::Failed);
}

TEST(SecretProtector, WithoutAnyPlaceForTheKeyNothingIsProtected) {
    auto keyring = std::make_shared<FakeKeySource>(KeyLookupStatus::Unavailable);
    // The only source refuses to keep a key, so there is nowhere for a new key to survive and
    // protecting has to fail.
    AesSecretProtector protector({keyring});
    const ProtectResult result = protector.Protect("pw");
    EXPECT_FALSE(result.Ok);
    EXPECT_TRUE(result.Text.empty()); // never the clear text as a fallback
    EXPECT_FALSE(result.Problem.empty());
}

TEST(SecretProtector, ProtectorsStartingTogetherAgreeOnOneKey) {
    TempFolder temp;
    constexpr int kCount = 8;
    std::vector<std::shared_ptr<AesSecretProtector>> protectors;
    for (int i = 0; i < kCount; ++i)
        protectors.push_back(FileProtector(temp.Path()));
    // Sized before the threads start, so each thread writes its own element and no lock is needed.
    // Growing the vector from the threads would move elements under the others.
    std::vector<std::string> sealed(kCount);
    // Holds the threads back until all of them exist, so that their first Protect calls overlap
    // while the folder has no key yet.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kCount; ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            sealed[i] = protectors[i]->Protect("shared").Text;
        });
    go = true;
    for (std::thread& t : threads)
        t.join();
    // Whatever the order, each value opens with the one key on disk.
    auto reader = FileProtector(temp.Path());
    // Had two protectors each made a key of their own, the one that lost on disk would have sealed
    // a value that the reader cannot open.
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(reader->Unprotect(sealed[i]).Text, "shared") << i;
}

TEST(KeyFileKeySource, ReplacesADamagedKeyFileAndKeepsItAside) {
    TempFolder temp;
    ASSERT_TRUE(WriteFileAtomically(temp / kKeyFileName, "not a key\n", 0600).Ok);
    KeyFileKeySource source(temp.Path());
    // Damaged is distinct from Missing: there is a file, but its content is no key.
    EXPECT_EQ(source.Load().Status, KeyLookupStatus::Damaged);
    const std::string key(kSecretKeyBytes, '\x11');
    const std::optional<std::string> kept = source.Keep(key);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, key);
    // The old content stays available under the same name with .damaged added, so replacing the
    // key file does not destroy it.
    EXPECT_EQ(ReadText(temp / (std::string(kKeyFileName) + ".damaged")), "not a key\n");
    const KeyLookup loaded = source.Load();
    EXPECT_EQ(loaded.Status, KeyLookupStatus::Found);
    EXPECT_EQ(loaded.Key, key);
}

TEST(KeyFileKeySource, NeverReplacesAValidKey) {
    TempFolder temp;
    KeyFileKeySource source(temp.Path());
    const std::string first(kSecretKeyBytes, '\x01');
    const std::string second(kSecretKeyBytes, '\x02');
    // Keep returns the key that is stored. The second call gets the first key back, and a caller
    // must go on with that one, or its values could not be opened later.
    ASSERT_EQ(source.Keep(first), first);
    EXPECT_EQ(source.Keep(second), first);
}

TEST(KeyFileKeySource, ClosesAKeyFileOthersCouldRead) {
    TempFolder temp;
    const std::string key(kSecretKeyBytes, '\x33');
    // The umask can take bits away from the mode given at creation, so the chmod after it makes
    // the file readable by others in any case.
    ASSERT_TRUE(WriteFileAtomically(temp / kKeyFileName, KeyToText(key) + "\n", 0644).Ok);
    ::chmod((temp / kKeyFileName).c_str(), 0644);
    KeyFileKeySource source(temp.Path());
    // Load does two things here: it returns the key and narrows the file to 0600.
    EXPECT_EQ(source.Load().Key, key);
    EXPECT_EQ(ModeOf(temp / kKeyFileName), 0600u);
}

TEST(KeyFileKeySource, DoesNotFollowALinkPlantedInItsPlace) {
    TempFolder temp;
    const std::string key(kSecretKeyBytes, '\x44');
    ASSERT_TRUE(WriteFileAtomically(temp / "elsewhere", KeyToText(key), 0600).Ok);
    // The target holds a perfectly valid key, so a Found status could only mean that the link was
    // followed.
    ASSERT_EQ(::symlink((temp / "elsewhere").c_str(), (temp / kKeyFileName).c_str()), 0);
    KeyFileKeySource source(temp.Path());
    EXPECT_EQ(source.Load().Status, KeyLookupStatus::Unavailable);
    // Keep must refuse as well. Writing through the link would overwrite the target, whose content
    // is compared next.
    EXPECT_FALSE(source.Keep(std::string(kSecretKeyBytes, '\x55')).has_value());
    EXPECT_EQ(ReadText(temp / "elsewhere"), KeyToText(key));
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
  public:
    // The old value is copied before the change because the pointer from getenv may not outlive
    // setenv. A null value removes the variable, and a variable that was not set is remembered as
    // such.
    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        // Undone from last to first, so a name set twice ends at its original value. With A at
        // first, then Set to B and to C, the saved values are A and B; going backwards restores B
        // and then A.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(KeyringKeySource, WithoutASessionBusDoesNotTryAtAll) {
    ScopedEnvironment environment;
    environment.Set("DBUS_SESSION_BUS_ADDRESS", nullptr);
    environment.Set("XDG_RUNTIME_DIR", nullptr);
    EXPECT_FALSE(KeyringKeySource::CanAnswer());
    KeyringKeySource keyring;
    EXPECT_EQ(keyring.Load().Status, KeyLookupStatus::Unavailable);
    EXPECT_FALSE(keyring.Keep(std::string(kSecretKeyBytes, '\x01')).has_value());
}

// Looks for part of a library's path in the kernel's list of this process's mappings. If the list
// cannot be opened, the answer is false.
bool IsMapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(library) != std::string::npos)
            return true;
    return false;
}

TEST(KeyringKeySourceDeathTest, TheKeyringLibraryIsNotLoadedUntilAKeyIsNeeded) {
    // A fresh run of this program, where nothing has used the keyring yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process and reports through its exit status. Each check owns one
    // bit, so a status of 5 would mean the first and the last failed. _Exit ends the child at
    // once, without destructors or exit handlers adding anything of their own.
    EXPECT_EXIT(
        {
            int failures = 0;
            if (IsMapped("libsecret-1"))
                failures |= 1; // mapped at start
            ScopedEnvironment environment;
            environment.Set("DBUS_SESSION_BUS_ADDRESS", nullptr);
            environment.Set("XDG_RUNTIME_DIR", nullptr);
            KeyringKeySource keyring;
            if (keyring.Load().Status != KeyLookupStatus::Unavailable ||
                KeyringKeySource::CanAnswer())
                failures |= 2;
            if (IsMapped("libsecret-1"))
                failures |= 4; // loaded although no keyring could answer
            std::_Exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

// A private session bus with no keyring service on it, for the time it lives.
class PrivateSessionBus {
  public:
    // Starts the daemon with its output on a pipe and reads the address from there. Whatever goes
    // wrong, Address() ends up empty, and the test takes that as its reason to skip.
    PrivateSessionBus() {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The option --print-address=1 names descriptor 1, so the write end of the pipe has to be
        // in that place in the child.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                        const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"),
                        nullptr};
        // Returns an error number and does not set errno. A pid of -1 tells both the read loop and
        // the destructor that there is no child.
        if (::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        // The daemon prints its address as one line once it listens.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // This process has closed its own write end, so a daemon that exits early gives end of
        // file and ends the loop before the deadline.
        while (pid_ > 0 && address_.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{pipeFds[0], POLLIN, 0};
            // Waits at most 100 ms at a time, so the deadline is checked again even if nothing
            // arrives.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            // The line may come in pieces, so they are gathered until the newline shows.
            address_.append(buffer, static_cast<size_t>(n));
        }
        ::close(pipeFds[0]);
        const size_t newline = address_.find('\n');
        // Text without a newline is an unfinished address and counts as none.
        address_ = newline == std::string::npos ? std::string() : address_.substr(0, newline);
    }
    // The wait after the signal collects the child, which would otherwise remain as a zombie until
    // the test program ends.
    ~PrivateSessionBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    const std::string& Address() const { return address_; }

  private:
    pid_t pid_ = -1;
    std::string address_;
};

TEST(KeyringKeySource, ABusWithoutAKeyringServiceFallsBackToTheKeyFileInTime) {
    PrivateSessionBus bus;
    if (bus.Address().empty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    // Declared after the bus and so destroyed before it: the old address is back in the
    // environment before the daemon is stopped.
    ScopedEnvironment environment;
    environment.Set("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str());
    // A bus address is enough for this to be true. That no keyring service is behind it only comes
    // out when the key is asked for.
    ASSERT_TRUE(KeyringKeySource::CanAnswer());

    TempFolder temp;
    const auto started = std::chrono::steady_clock::now();
    auto keyring = std::make_shared<KeyringKeySource>(2000);
    AesSecretProtector protector({keyring, std::make_shared<KeyFileKeySource>(temp.Path())});
    const ProtectResult sealed = protector.Protect("pw");
    // Taken right after Protect, so the later checks do not count towards the limit.
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(sealed.Ok) << sealed.Problem;
    EXPECT_TRUE(std::filesystem::exists(temp / kKeyFileName));
    EXPECT_EQ(protector.Unprotect(sealed.Text).Text, "pw");
    // Bounded by the time-out and its grace period, never a hang.
    EXPECT_LT(elapsed, std::chrono::seconds(20));
}

} // namespace
} // namespace torvik
