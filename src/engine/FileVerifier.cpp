/*
 * Finds the checksum a downloaded file should have and compares it with a digest of the file on
 * disk; it also works out whether the disk has room for a download. FromKnown needs no network,
 * while FetchChecksumFile asks the server for a file beside the download and searches it by name.
 * Check then hashes the local file block by block and publishes its progress in atomics. Abort may
 * come from another thread during a fetch or a check, and its flag stays set until Reset.
 */
#include "engine/FileVerifier.h"

#include "net/InternetSession.h"
#include "net/ProtocolFile.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace torvik {

namespace {

// The digests returned are static objects of OpenSSL and must not be freed. A null result makes
// Check answer NotChecked.
const EVP_MD* MessageDigestOf(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::None:
        return nullptr;
    case DigestAlgorithm::Sha256:
        return EVP_sha256();
    case DigestAlgorithm::Sha512:
        return EVP_sha512();
    }
    return nullptr;
}

// Lets a unique_ptr own the context, so each early return in Check releases it.
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Owns the descriptor and closes it on every way out. It cannot be copied, since two owners would
// close the same number twice, and the second close could hit a file opened in between.
class FileCloser {
  public:
    explicit FileCloser(int fd) : fd_(fd) {}
    ~FileCloser() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

  private:
    int fd_;
};

} // namespace

// No answer means that nothing is known (no descriptor, no size, or a failed query), which differs
// from a disk without room. st_blocks counts units of 512 bytes: a size of 1000000 with 1000 units
// held leaves 1000000 - 512000 = 488000 needed.
std::optional<RoomCheck> CheckRoom(int fd, int64_t size) {
    if (fd < 0 || size <= 0)
        return std::nullopt;
    struct stat st {};
    struct statvfs fs {};
    if (::fstat(fd, &st) != 0 || ::fstatvfs(fd, &fs) != 0)
        return std::nullopt;
    // What the file holds on disk already (the bytes of a resumed download, a reserved
    // file's whole size) needs no more room; its holes do.
    const uint64_t held = static_cast<uint64_t>(st.st_blocks) * 512u;
    RoomCheck room;
    // Disk space comes in whole blocks, so held can exceed size: 1000 bytes may occupy 4096. The
    // comparison keeps the unsigned subtraction from wrapping to a huge need.
    room.Needed = held >= static_cast<uint64_t>(size) ? 0 : static_cast<uint64_t>(size) - held;
    // f_bavail counts what unprivileged users may still take, in units of f_frsize rather than
    // f_bsize.
    room.Free = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
    return room;
}

std::string ChecksumFileUrl(const ConnectionParams& params, DigestAlgorithm algorithm) {
    ConnectionParams beside = params;
    beside.UserName.clear();
    beside.UserPassword.clear();
    // The query goes first, so that the extension lands on the file name: "/a/b.iso?x=1" becomes
    // "/a/b.iso". Without a '?' find gives npos and the whole path stays.
    beside.Path = beside.Path.substr(0, beside.Path.find('?'));
    // A folder has no file name to extend; the empty result tells FetchChecksumFile to stop.
    if (beside.Path.empty() || beside.Path.back() == '/')
        return {};
    beside.Path += ChecksumFileExtension(algorithm);
    return beside.UrlText();
}

// The first source that yields a checksum wins, in the order typed, ReprDigest, Digest. Later ones
// are not compared with it, even if they disagree.
std::optional<ExpectedChecksum> FileVerifier::FromKnown(const ChecksumSources& sources) {
    if (sources.Typed.IsSet())
        return ExpectedChecksum{sources.Typed, ChecksumSource::Typed, {}};
    if (std::optional<Checksum> repr = StrongestChecksum(sources.Served.ReprDigest))
        return ExpectedChecksum{std::move(*repr), ChecksumSource::ReprDigest, {}};
    if (std::optional<Checksum> digest = StrongestChecksum(sources.Served.Digest))
        return ExpectedChecksum{std::move(*digest), ChecksumSource::Digest, {}};
    return std::nullopt;
}

ChecksumFileAnswer FileVerifier::FetchChecksumFile(const ChecksumSources& sources) {
    ChecksumFileAnswer answer;
    // Over FTP each probe would cost a login of its own, on servers that often allow a user
    // few connections; checksum files are looked for beside HTTP and HTTPS addresses only.
    if (sources.Params.Protocol == static_cast<uint32_t>(Protocol::Ftp))
        return answer;
    for (const DigestAlgorithm algorithm : {DigestAlgorithm::Sha256, DigestAlgorithm::Sha512}) {
        const std::string url = ChecksumFileUrl(sources.Params, algorithm);
        if (url.empty() || aborted_.load())
            return answer;
        answer.Url = url;
        InternetResult result = InternetResult::Ok;
        const std::optional<std::string> body =
            FetchBody(sources.Params, ChecksumFileExtension(algorithm), sources.TimeoutMs, result);
        if (!body) {
            // A missing checksum file is the usual case: the next kind is asked for.
            if (result == InternetResult::NotFound)
                continue;
            // Any failure other than NotFound ends the search, so the second kind is not tried
            // after, for instance, a time-out.
            answer.Failure = result;
            return answer;
        }
        // Found says that the file was fetched, not that it lists this download: Expected may
        // still be empty. The body is kept, so FindInChecksumFile can search it again under other
        // names without another request.
        answer.Found = true;
        answer.Body = *body;
        answer.Algorithm = algorithm;
        FindInChecksumFile(answer, sources.Names);
        return answer;
    }
    return answer;
}

void FileVerifier::FindInChecksumFile(ChecksumFileAnswer& answer,
                                      const std::vector<std::string>& names) {
    // Cleared first so that a match from an earlier search under other names does not survive.
    answer.Expected.reset();
    if (!answer.Found)
        return;
    if (std::optional<Checksum> value =
            ChecksumForFile(ParseChecksumFile(answer.Body), answer.Algorithm, names))
        answer.Expected =
            ExpectedChecksum{std::move(*value), ChecksumSource::ChecksumFile, answer.Url};
}

// Blocks until the body is complete, the transfer fails or Abort interrupts it. The reason for an
// empty return is in result.
std::optional<std::string> FileVerifier::FetchBody(const ConnectionParams& params,
                                                   std::string_view extension, uint32_t timeoutMs,
                                                   InternetResult& result) {
    const int scheme = SchemeFromProtocol(params.Protocol);
    if (scheme < 0) {
        result = InternetResult::BadUrl;
        return std::nullopt;
    }
    InternetSession session;
    result = session.Open(params.Agent, params.InternetAccessType, params.ProxyName);
    if (result != InternetResult::Ok)
        return std::nullopt;
    session.SetTimeouts(timeoutMs);
    session.SetProxyLogin(params.ProxyUserName, params.ProxyPassword);
    // Declared after session, so it is destroyed first, while the session it points to still
    // exists.
    ProtocolFile file(&session);
    file.GetHttpFile().SetReferer(params.Referer);
    file.GetHttpFile().SetHttpVersion(params.UseHttp11 != 0);
    file.GetHttpFile().SetCookieHeader(params.BrowserCookies);
    file.GetFtpConnection().SetPassive(params.PassiveMode != 0);
    {
        // The flag is tested and the file registered under one lock. An Abort therefore either
        // came earlier and is seen here, or comes later and finds fetching_ set.
        std::lock_guard lock(fetchMutex_);
        if (aborted_.load()) {
            result = InternetResult::Aborted;
            return std::nullopt;
        }
        fetching_ = &file;
    }
    const std::string path = params.Path.substr(0, params.Path.find('?')) + std::string(extension);
    result = file.Open(static_cast<InternetScheme>(scheme), params.HostName, params.UserName,
                       params.UserPassword, static_cast<uint16_t>(params.Port), path, 0);
    std::string body;
    if (result == InternetResult::Ok) {
        char buffer[8192];
        for (;;) {
            size_t got = 0;
            // A successful read of zero bytes marks the end of the body.
            result = file.Read(buffer, sizeof buffer, got);
            if (result != InternetResult::Ok || got == 0)
                break;
            body.append(buffer, got);
            if (body.size() > kMaxChecksumFileBytes) {
                result = InternetResult::GeneralFailure;
                break;
            }
        }
    }
    {
        // Must happen before file goes out of scope, or Abort could call into a destroyed object.
        // The loop above leaves by break, not return, so that it always gets here.
        std::lock_guard lock(fetchMutex_);
        fetching_ = nullptr;
    }
    if (result != InternetResult::Ok)
        return std::nullopt;
    return body;
}

// Hashes exactly the first length bytes; anything behind them is ignored, and a length of 0
// compares the digest of empty input. errorNumber is set only together with Unreadable.
VerifyOutcome FileVerifier::Check(const std::string& path, int64_t length, const Checksum& expected,
                                  int& errorNumber) {
    errorNumber = 0;
    const EVP_MD* md = MessageDigestOf(expected.Algorithm);
    if (!md || length < 0)
        return VerifyOutcome::NotChecked;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errorNumber = errno;
        return VerifyOutcome::Unreadable;
    }
    FileCloser closer(fd);
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
        errorNumber = ENOMEM;
        return VerifyOutcome::Unreadable;
    }
    toHash_.store(length);
    hashed_.store(0);
    // The figures tell of a check in progress only.
    struct ClearFigures {
        // Runs on every return below, so toHash_ is back at zero however the check ends.
        FileVerifier& Owner;
        ~ClearFigures() { Owner.toHash_.store(0); }
    } clearFigures{*this};
    std::vector<unsigned char> block(kBlockSize);
    int64_t done = 0;
    while (done < length) {
        if (aborted_.load())
            return VerifyOutcome::Stopped;
        const size_t want = static_cast<size_t>(std::min<int64_t>(length - done, kBlockSize));
        // Reads at an explicit offset, so a short read only advances done by less and the next
        // round continues there.
        const ssize_t got = ::pread(fd, block.data(), want, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // A file shorter than its sections say was cut by someone else.
            errorNumber = got < 0 ? errno : EIO;
            return VerifyOutcome::Unreadable;
        }
        if (EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(got)) != 1) {
            errorNumber = ENOMEM;
            return VerifyOutcome::Unreadable;
        }
        done += got;
        hashed_.store(done);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1) {
        errorNumber = ENOMEM;
        return VerifyOutcome::Unreadable;
    }
    // Raw digest bytes, not hex digits: 32 of them for SHA-256. The explicit length keeps zero
    // bytes inside the string, and expected.Digest must have the same form.
    const std::string actual(reinterpret_cast<const char*>(digest), digestLength);
    return actual == expected.Digest ? VerifyOutcome::Matches : VerifyOutcome::Mismatch;
}

// Holding the lock keeps the registered file alive during the call, because FetchBody needs the
// same lock to unregister it. A running Check notices the flag before its next block.
void FileVerifier::Abort() {
    std::lock_guard lock(fetchMutex_);
    aborted_.store(true);
    if (fetching_)
        fetching_->Abort();
}

// Call it only between runs: clearing the flag during a fetch or check could make that run miss an
// Abort.
void FileVerifier::Reset() {
    std::lock_guard lock(fetchMutex_);
    aborted_.store(false);
    hashed_.store(0);
    toHash_.store(0);
}

} // namespace torvik
