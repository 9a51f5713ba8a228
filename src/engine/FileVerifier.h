#pragma once
// FileVerifier: checks a finished download against the checksum it should have before the file
// gets its final name. The checksum comes, in this order of trust, from the user (typed with
// the download), from the server's answers (Repr-Digest, then Digest; the strongest algorithm
// each lists), or from a checksum file beside the file on the server ("<file>.sha256", then
// "<file>.sha512", fetched only when nothing else gave one and only beside HTTP and HTTPS
// addresses; a missing one means no check).
// The file is hashed after completion, in large blocks: its sections were written out of
// order, so hashing while writing would need the bytes in order.
//
// Also here: whether the target folder has room for what a download still has to write.
//
// Owner: the Download, which runs Choose and Check on the thread that completes it (never the
// user interface's). Abort and the progress queries from any thread; Abort ends a fetch or a
// hashing in progress soon, and every later one at once, until Reset.

#include "engine/DownloadRecords.h"
#include "net/DigestHeaders.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

class ProtocolFile;

// Where an expected checksum came from. Stored in the downloads file: the numbers stay.
enum class ChecksumSource : uint32_t {
    None = 0,
    Typed = 1,        // given with the download (the "Create download" dialog, --checksum)
    ReprDigest = 2,   // the server's Repr-Digest field
    Digest = 3,       // the server's Digest field
    ChecksumFile = 4, // a checksum file beside the file's URL
};

struct ExpectedChecksum {
    Checksum Value;
    ChecksumSource Source = ChecksumSource::None;
    std::string Detail; // the checksum file's address for ChecksumFile
};

// How the last check of a download went. Stored in the downloads file: the numbers stay.
enum class VerifyOutcome : uint32_t {
    NotChecked = 0, // no checksum was known (or no check ran yet)
    Matches = 1,
    Mismatch = 2,
    Unreadable = 3, // the file could not be read to the end
    Stopped = 4,    // a stop ended the check
};

struct Verification {
    VerifyOutcome Outcome = VerifyOutcome::NotChecked;
    DigestAlgorithm Algorithm = DigestAlgorithm::None;
    ChecksumSource Source = ChecksumSource::None;

    bool operator==(const Verification&) const = default;
};

// What Choose needs to find the expected checksum.
struct ChecksumSources {
    Checksum Typed;
    ServedChecksums Served;
    ConnectionParams Params;        // where the file came from (after its redirects)
    uint32_t TimeoutMs = 0;         // for the checksum file's fetch
    std::vector<std::string> Names; // the names a checksum file may give the file
};

// What a checksum file's fetch brought.
struct ChecksumFileAnswer {
    std::optional<ExpectedChecksum> Expected;
    std::string Url;    // the last checksum file asked for
    bool Found = false; // a checksum file was there (it may name no checksum for the file)
    InternetResult Failure = InternetResult::Ok; // a fetch that failed other than by NotFound
    // The checksum file found, kept to find the file in it under names learnt later.
    std::string Body;
    DigestAlgorithm Algorithm = DigestAlgorithm::None;
};

// Free space against what a download still has to write into its file.
struct RoomCheck {
    uint64_t Needed = 0; // bytes beyond what the file already holds on disk
    uint64_t Free = 0;   // bytes the file system gives an unprivileged writer
    bool IsEnough() const { return Needed <= Free; }
};
// For the open file fd that is to hold size bytes; none when the sizes cannot be learnt.
[[nodiscard]] std::optional<RoomCheck> CheckRoom(int fd, int64_t size);

// The address of the checksum file with the extension beside a file's address (its query
// left out); "" when the parameters name no file.
std::string ChecksumFileUrl(const ConnectionParams& params, DigestAlgorithm algorithm);

class FileVerifier {
  public:
    // Bytes read at a time while hashing.
    static constexpr size_t kBlockSize = 1 << 20;
    // A checksum file larger than this is no checksum file of one file.
    static constexpr size_t kMaxChecksumFileBytes = 64 * 1024;

    FileVerifier() = default;
    FileVerifier(const FileVerifier&) = delete;
    FileVerifier& operator=(const FileVerifier&) = delete;

    // The checksum the file should have, from the typed one or the server's fields; none when
    // neither gives one (then FetchChecksumFile may).
    [[nodiscard]] static std::optional<ExpectedChecksum> FromKnown(const ChecksumSources& sources);
    // Fetches the checksum files beside the file, each after the one before was missing.
    [[nodiscard]] ChecksumFileAnswer FetchChecksumFile(const ChecksumSources& sources);
    // Finds the checksum of the file under one of names in the checksum file an answer found.
    static void FindInChecksumFile(ChecksumFileAnswer& answer,
                                   const std::vector<std::string>& names);

    // Hashes the first length bytes of the file at path and compares them with the expected
    // checksum. errorNumber is set for Unreadable.
    [[nodiscard]] VerifyOutcome Check(const std::string& path, int64_t length,
                                      const Checksum& expected, int& errorNumber);

    // Bytes hashed so far and the bytes to hash (0 when no check runs).
    int64_t BytesHashed() const { return hashed_.load(); }
    int64_t BytesToHash() const { return toHash_.load(); }

    void Abort();
    void Reset();
    bool IsAborted() const { return aborted_.load(); }

  private:
    // The checksum file's body; none (with the result) when it could not be fetched.
    std::optional<std::string> FetchBody(const ConnectionParams& params, std::string_view extension,
                                         uint32_t timeoutMs, InternetResult& result);

    std::atomic<bool> aborted_{false};
    std::atomic<int64_t> hashed_{0};
    std::atomic<int64_t> toHash_{0};
    std::mutex fetchMutex_;
    ProtocolFile* fetching_ = nullptr; // guarded by fetchMutex_: the fetch in progress
};

} // namespace torvik
