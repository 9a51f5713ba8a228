#include "manager/DownloadsFile.h"

#include "common/AtomicFile.h"
#include "common/ByteIO.h"
#include "common/Text.h"
#include "engine/DownloadRecords.h"
#include "engine/SectionTable.h"
#include "platform/SecretProtector.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

namespace torvik {

// The layout of "downloads.sav". Integers are unsigned 32-bit little-endian; a counted text is a
// 32-bit byte count and that many bytes of UTF-8 without a terminator. No header, no version:
// the file is a sequence of records up to its end, one per entry in list order, each
//
//   length L (4) | entry blob (L bytes)
//
// The entry blob is the download part followed at once by the entry part:
//
//   S (4)                 byte count of the section table, a multiple of 40
//   section table (S)     the download's sections as SaveSections writes them (SectionTable.h):
//                         S / 40 records of ten words (start, end, position, speed, 0, state,
//                         result, limit, index, 0); S is 0 for a download that never started
//   DownloadOptions (68)  its 17 words in record order, FileName and AddExt as byte counts
//   ConnectionParams (72) its 18 words in record order, the ten texts as byte counts
//   state (4)             the download's flags masked with Completed (16), and 0x100 when the
//                         file name ends with the temporary extension the program gave it
//                         (readers that know only Completed mask the word and lose nothing)
//   texts                 their bytes only, with the counts of the two records, in this order:
//                         FileName, AddExt, Agent, UserPassword, Path, ProxyName, ProxyPassword,
//                         ProxyUserName, Referer, HostName, UserName, ASCIIExts
//   startFlag (4), priority (4), id (4), comment (counted), group (counted)
//   log count K (4), then K records: background (4), text colour (4), time low (4),
//                         time high (4), image (4), text (counted)
//
// The two passwords hold their protected form (SecretProtector); a value without the marker of
// that form is plain text from an older file and is taken as it stands.
//
// Downloads of 4 GiB and more use the extended form of the same record: everything is as above
// except the section table, which then begins with a 40-byte header record whose first word is
// the magic "KV64" (0x3436564B), second word the section count, third word the record size 48
// and sixth word (the state of a classic record) all ones, followed by one 48-byte record per
// section with 64-bit start, end and position and zero padding to a multiple of 40 bytes. S stays
// a multiple of 40, so the record keeps its shape, and the header's impossible state tells it
// from a classic table. Files in the classic form, which every record that fits 32 bits keeps,
// load as they always did.
//
// Reading checks every count against the bytes that remain: a count that is negative as a
// signed number or larger than what remains fails the record, and the load stops there with the
// entries read before.
//
// Bytes after the log records were always ignored by readers, so later fields go there, as
// tagged extensions that older readers skip without harm: up to the end of the blob,
//
//   tag (4) | byte count N (4) | N bytes
//
// with the tags (four ASCII letters read as a little-endian word)
//   "CKSM"  the checksum the user gave: algorithm (4: 1 SHA-256, 2 SHA-512), then the digest's
//           raw bytes (N - 4 of them, as many as the algorithm's digest has)
//   "VRFY"  how the last check of the finished file went: outcome (4: 1 matches, 2 does not
//           match, 3 unreadable, 4 stopped), algorithm (4), source (4: 1 typed, 2 Repr-Digest,
//           3 Digest, 4 a checksum file)
// An extension is written only when it says something, so a download without them has the
// record it always had. Unknown tags, and an extension whose value does not fit, are skipped;
// a count beyond the end of the blob ends the extensions, and the entry stands.

namespace {

constexpr uint32_t kLargestCount = 0x7FFFFFFFu;
// The bit of the state word that says the file name's temporary extension is the program's.
constexpr uint32_t kOwnTemporaryName = 0x100;
constexpr uint32_t Tag(const char (&name)[5]) {
    return static_cast<uint32_t>(name[0]) | static_cast<uint32_t>(name[1]) << 8 |
           static_cast<uint32_t>(name[2]) << 16 | static_cast<uint32_t>(name[3]) << 24;
}
constexpr uint32_t kTypedChecksumTag = Tag("CKSM");
constexpr uint32_t kVerificationTag = Tag("VRFY");

void WriteExtensions(ByteWriter& blob, const Download& download) {
    const Checksum typed = download.TypedChecksum();
    if (typed.IsSet()) {
        blob.U32(kTypedChecksumTag);
        blob.U32(static_cast<uint32_t>(4 + typed.Digest.size()));
        blob.U32(static_cast<uint32_t>(typed.Algorithm));
        blob.Bytes(typed.Digest);
    }
    const Verification verification = download.LastVerification();
    if (verification.Outcome != VerifyOutcome::NotChecked) {
        blob.U32(kVerificationTag);
        blob.U32(12);
        blob.U32(static_cast<uint32_t>(verification.Outcome));
        blob.U32(static_cast<uint32_t>(verification.Algorithm));
        blob.U32(static_cast<uint32_t>(verification.Source));
    }
}

void ReadExtensions(ByteReader& in, Download& download) {
    for (;;) {
        uint32_t tag = 0, length = 0;
        std::string value;
        if (!in.U32(tag) || !in.U32(length) || length > kLargestCount || !in.Bytes(length, value))
            return;
        ByteReader field(value);
        uint32_t first = 0, second = 0, third = 0;
        if (tag == kTypedChecksumTag && field.U32(first)) {
            const auto algorithm = static_cast<DigestAlgorithm>(first);
            const std::string digest = value.substr(4);
            if (algorithm != DigestAlgorithm::None && digest.size() == DigestLength(algorithm))
                download.SetTypedChecksum(Checksum{algorithm, digest});
        } else if (tag == kVerificationTag && field.U32(first) && field.U32(second) &&
                   field.U32(third) && first <= static_cast<uint32_t>(VerifyOutcome::Stopped) &&
                   second <= static_cast<uint32_t>(DigestAlgorithm::Sha512) &&
                   third <= static_cast<uint32_t>(ChecksumSource::ChecksumFile)) {
            download.RestoreVerification({static_cast<VerifyOutcome>(first),
                                          static_cast<DigestAlgorithm>(second),
                                          static_cast<ChecksumSource>(third)});
        }
    }
}

std::string Describe(size_t offset, const char* what) {
    return StringPrintf("the record at byte %zu is damaged: %s", offset, what);
}

void WriteCountedText(ByteWriter& out, std::string_view text) {
    out.U32(static_cast<uint32_t>(text.size()));
    out.Bytes(text);
}

[[nodiscard]] bool ReadText(ByteReader& in, uint32_t length, std::string& out) {
    return length <= kLargestCount && in.Bytes(length, out);
}

[[nodiscard]] bool ReadCountedText(ByteReader& in, std::string& out) {
    uint32_t length = 0;
    return in.U32(length) && ReadText(in, length, out);
}

// The protected form of a password; empty stays empty. A password that cannot be protected is
// left out rather than written in clear.
std::string ProtectPassword(const std::string& plain, SecretProtector& protector,
                            EncodedDownloads& encoded) {
    if (plain.empty())
        return {};
    ProtectResult result = protector.Protect(plain);
    if (result.Ok)
        return std::move(result.Text);
    ++encoded.PasswordsLeftOut;
    if (encoded.Problem.empty())
        encoded.Problem = result.Problem;
    return {};
}

std::string UnprotectPassword(const std::string& stored, SecretProtector& protector,
                              DecodedDownloads& decoded) {
    if (stored.empty())
        return {};
    UnprotectResult result = protector.Unprotect(stored);
    if (result.Status == UnprotectStatus::Failed) {
        ++decoded.PasswordsUnreadable;
        return {};
    }
    return std::move(result.Text);
}

void EncodeEntry(ByteWriter& out, DownloadEntry& entry, SecretProtector& protector,
                 EncodedDownloads& encoded, const std::string& table) {
    Download& download = entry.GetDownload();
    DownloadOptions options = download.GetOptions();
    ConnectionParams params = download.GetConnectionParams();
    params.Size = ConnectionParams::kSize;
    params.UserPassword = ProtectPassword(params.UserPassword, protector, encoded);
    params.ProxyPassword = ProtectPassword(params.ProxyPassword, protector, encoded);

    ByteWriter blob;
    blob.U32(static_cast<uint32_t>(table.size()));
    blob.Bytes(table);
    DownloadOptions words = options;
    words.Size = DownloadOptions::kSize;
    words.WriteWords(blob);
    params.WriteWords(blob);
    blob.U32((download.Flags() & Download::kCompleted) |
             (download.HasOwnTemporaryName() ? kOwnTemporaryName : 0));
    for (const std::string* text :
         {&options.FileName, &options.AddExt, &params.Agent, &params.UserPassword, &params.Path,
          &params.ProxyName, &params.ProxyPassword, &params.ProxyUserName, &params.Referer,
          &params.HostName, &params.UserName, &params.ASCIIExts})
        blob.Bytes(*text);

    blob.U32(entry.StartFlag());
    blob.I32(entry.Priority());
    blob.U32(entry.Id());
    WriteCountedText(blob, entry.Comment());
    WriteCountedText(blob, entry.Group());
    const std::vector<LogRecord> log = entry.Log();
    blob.U32(static_cast<uint32_t>(log.size()));
    for (const LogRecord& record : log) {
        blob.U32(record.Background);
        blob.U32(record.TextColour);
        blob.U32(LowHalf(record.Time));
        blob.U32(HighHalf(record.Time));
        blob.U32(record.Image);
        WriteCountedText(blob, record.Text);
    }
    WriteExtensions(blob, download);
    out.U32(static_cast<uint32_t>(blob.Size()));
    out.Bytes(blob.Data());
}

} // namespace

EntryRef DownloadsFile::DecodeEntry(std::string_view blob, const DownloadContext& context,
                                    SecretProtector& protector, DecodedDownloads& decoded,
                                    const char*& problem) {
    ByteReader in(blob);
    uint32_t tableSize = 0;
    if (!in.U32(tableSize) || tableSize > kLargestCount || tableSize > in.Remaining()) {
        problem = "the section table is longer than the record";
        return {};
    }
    if (tableSize % kClassicSectionRecordSize != 0) {
        problem = "the section table is no whole number of records";
        return {};
    }
    std::string table;
    if (!in.Bytes(tableSize, table)) {
        problem = "the section table is cut short";
        return {};
    }

    auto download = std::make_unique<Download>(context);
    // What the download reports while it is rebuilt goes into the entry's log after the stored
    // lines.
    std::vector<std::pair<LogType, std::string>> lines;
    download->SetLogCallback([&lines](Download&, LogType type, const std::string& text) {
        lines.emplace_back(type, text);
    });
    bool tableKept = true;
    if (!table.empty() && !download->LoadSections(table)) {
        tableKept = false;
        ++decoded.SectionTablesDropped;
    }
    download->SetLogCallback({});

    DownloadOptions options;
    uint32_t fileNameLength = 0, addExtLength = 0;
    ConnectionParams params;
    ConnectionParams::TextLengths lengths;
    uint32_t state = 0;
    if (!options.ReadWords(in, fileNameLength, addExtLength) || !params.ReadWords(in, lengths) ||
        !in.U32(state)) {
        problem = "the option records are cut short";
        return {};
    }
    const std::pair<uint32_t, std::string*> texts[] = {
        {fileNameLength, &options.FileName},
        {addExtLength, &options.AddExt},
        {lengths.Agent, &params.Agent},
        {lengths.UserPassword, &params.UserPassword},
        {lengths.Path, &params.Path},
        {lengths.ProxyName, &params.ProxyName},
        {lengths.ProxyPassword, &params.ProxyPassword},
        {lengths.ProxyUserName, &params.ProxyUserName},
        {lengths.Referer, &params.Referer},
        {lengths.HostName, &params.HostName},
        {lengths.UserName, &params.UserName},
        {lengths.ASCIIExts, &params.ASCIIExts},
    };
    for (const auto& [length, text] : texts) {
        if (!ReadText(in, length, *text)) {
            problem = "a text is longer than the record";
            return {};
        }
    }
    params.Size = ConnectionParams::kSize;
    params.UserPassword = UnprotectPassword(params.UserPassword, protector, decoded);
    params.ProxyPassword = UnprotectPassword(params.ProxyPassword, protector, decoded);

    uint32_t startFlag = 0, id = 0, logCount = 0;
    int32_t priority = 0;
    std::string comment, group;
    if (!in.U32(startFlag) || !in.I32(priority) || !in.U32(id) || !ReadCountedText(in, comment) ||
        !ReadCountedText(in, group) || !in.U32(logCount) || logCount > kLargestCount) {
        problem = "the entry's fields are cut short";
        return {};
    }
    std::vector<LogRecord> log;
    for (uint32_t i = 0; i < logCount; ++i) {
        LogRecord record;
        uint32_t low = 0, high = 0;
        if (!in.U32(record.Background) || !in.U32(record.TextColour) || !in.U32(low) ||
            !in.U32(high) || !in.U32(record.Image) || !ReadCountedText(in, record.Text)) {
            problem = "the log is cut short";
            return {};
        }
        record.Time = FromHalves(low, high);
        log.push_back(std::move(record));
        // Only the newest lines are kept; older files may hold more.
        if (log.size() > 2 * kMaxLogLines)
            log.erase(log.begin(), log.begin() + static_cast<long>(log.size() - kMaxLogLines));
    }

    ReadExtensions(in, *download);
    download->SetOptions(options);
    download->SetConnectionParams(params);
    download->RestoreFlags(state);
    // Recorded before the file was made: the file at that name is the download's own, also
    // when none of its sections was saved.
    if ((state & kOwnTemporaryName) != 0)
        download->ClaimTemporaryName();
    EntryRef entry = DownloadEntry::Create(std::move(download));
    entry->SetStartFlag(startFlag);
    entry->SetPriority(priority);
    entry->SetId(id);
    entry->SetComment(comment);
    entry->SetGroup(group);
    const FileTime now = LocalNow();
    for (auto& [type, text] : lines) {
        const std::optional<LogStyle> style = LogStyleFor(static_cast<uint32_t>(type));
        if (style)
            log.push_back(LogRecord{std::move(text), style->Background, 0, now, style->Image});
    }
    entry->SetLog(std::move(log));
    if (tableKept)
        entry->SetLastSavedSections(std::move(table));
    return entry;
}

DownloadsFile::DownloadsFile(std::string path, SecretProtector& protector)
    : path_(std::move(path)), protector_(protector) {}

EncodedDownloads DownloadsFile::Encode(const std::vector<EntryRef>& entries,
                                       SecretProtector& protector) {
    EncodedDownloads encoded;
    ByteWriter out;
    for (const EntryRef& entry : entries) {
        if (!entry)
            continue;
        // A table whose positions cannot be made durable is not recorded: the last one that was
        // stands in for it, so a position never runs ahead of the bytes on disk.
        std::string table;
        if (entry->GetDownload().SaveSections(table)) {
            entry->SetLastSavedSections(table);
        } else {
            table = entry->LastSavedSections();
            ++encoded.SectionTablesKept;
        }
        EncodeEntry(out, *entry, protector, encoded, table);
    }
    encoded.Data = out.Take();
    return encoded;
}

DecodedDownloads DownloadsFile::Decode(std::string_view data, const DownloadContext& context,
                                       SecretProtector& protector) {
    DecodedDownloads decoded;
    ByteReader in(data);
    while (!in.AtEnd()) {
        const size_t offset = in.Position();
        uint32_t length = 0;
        if (!in.U32(length)) {
            decoded.FailedAt = offset;
            decoded.Problem = Describe(offset, "its length is cut short");
            return decoded;
        }
        std::string blob;
        if (length > kLargestCount || !in.Bytes(length, blob)) {
            decoded.FailedAt = offset;
            decoded.Problem = Describe(offset, "it is longer than the rest of the file");
            return decoded;
        }
        const char* problem = "";
        EntryRef entry = DecodeEntry(blob, context, protector, decoded, problem);
        if (!entry) {
            decoded.FailedAt = offset;
            decoded.Problem = Describe(offset, problem);
            return decoded;
        }
        decoded.Entries.push_back(std::move(entry));
    }
    decoded.Complete = true;
    return decoded;
}

DownloadsLoadResult DownloadsFile::Load(const DownloadContext& context,
                                        std::vector<EntryRef>& entries) {
    std::lock_guard lock(mutex_);
    DownloadsLoadResult result;
    entries.clear();
    RemoveStaleTemporaries();

    FileReadResult file = ReadWholeFile(path_, kMaxDownloadsFileBytes);
    if (!file.Exists && !file.TooLarge) {
        const FileWriteResult created = WriteFileAtomically(path_, {}, 0600);
        result.Ok = created.Ok;
        if (!created.Ok) {
            result.MessageNumber = kDownloadsLoadFailedMessage;
            result.ErrorNumber = created.ErrorNumber;
            result.Problem = StringPrintf("%s cannot be created", path_.c_str());
        }
        return result;
    }
    if (!file.Ok) {
        // Whatever the file holds must survive the next save.
        keepDamagedCopy_ = true;
        result.MessageNumber = kDownloadsLoadFailedMessage;
        result.ErrorNumber = file.ErrorNumber;
        result.DamagedCopy = path_ + kDamagedSuffix;
        result.Problem = file.TooLarge ? StringPrintf("%s is too large to be read", path_.c_str())
                                       : StringPrintf("%s cannot be read", path_.c_str());
        return result;
    }

    DecodedDownloads decoded = Decode(file.Data, context, protector_);
    entries = std::move(decoded.Entries);
    result.EntriesRead = entries.size();
    result.PasswordsUnreadable = decoded.PasswordsUnreadable;
    result.SectionTablesDropped = decoded.SectionTablesDropped;
    if (!decoded.Complete) {
        keepDamagedCopy_ = true;
        result.Damaged = true;
        result.MessageNumber = kDownloadsLoadFailedMessage;
        result.DamagedCopy = path_ + kDamagedSuffix;
        result.Problem = decoded.Problem;
        return result;
    }
    result.Ok = true;
    return result;
}

DownloadsSaveResult DownloadsFile::Save(const std::vector<EntryRef>& entries) {
    DownloadsSaveResult result;
    // Encoding happens under the lock too, so that a later snapshot is never overwritten by an
    // earlier one (the autosave and SaveAll may meet).
    std::lock_guard lock(mutex_);
    EncodedDownloads encoded = Encode(entries, protector_);
    result.PasswordsLeftOut = encoded.PasswordsLeftOut;
    result.SectionTablesKept = encoded.SectionTablesKept;
    result.Problem = encoded.Problem;

    if (keepDamagedCopy_) {
        if (!KeepDamagedFile()) {
            result.MessageNumber = kDownloadsSaveFailedMessage;
            result.ErrorNumber = errno;
            result.Problem = StringPrintf("the damaged %s could not be kept aside, so it was not "
                                          "replaced",
                                          path_.c_str());
            return result;
        }
        result.DamagedCopyKept = true;
    }
    // The file holds addresses and logins: only the user may read it.
    const FileWriteResult written = WriteFileAtomically(path_, encoded.Data, 0600);
    if (!written.Ok) {
        result.MessageNumber = kDownloadsSaveFailedMessage;
        result.ErrorNumber = written.ErrorNumber;
        return result;
    }
    keepDamagedCopy_ = false;
    result.Ok = true;
    return result;
}

bool DownloadsFile::KeepDamagedFile() {
    const std::string damaged = path_ + kDamagedSuffix;
    if (KeepDamagedCopy(path_))
        return true;
    // Too large or unreadable to copy: move it aside whole.
    if (::rename(path_.c_str(), damaged.c_str()) == 0)
        return true;
    return errno == ENOENT; // nothing left to keep
}

void DownloadsFile::RemoveStaleTemporaries() const {
    // A save that was killed leaves "<file>.tmp-<pid>-<n>" behind; remove those of processes
    // that are gone.
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash);
    const std::string prefix =
        (slash == std::string::npos ? path_ : path_.substr(slash + 1)) + ".tmp-";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> stale;
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name(item->d_name);
        if (name.substr(0, prefix.size()) != prefix)
            continue;
        const std::string rest(name.substr(prefix.size()));
        char* end = nullptr;
        const long pid = std::strtol(rest.c_str(), &end, 10);
        if (pid <= 0 || end == rest.c_str() || *end != '-' || pid == static_cast<long>(::getpid()))
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            stale.push_back(folder + "/" + std::string(name));
    }
    ::closedir(dir);
    for (const std::string& file : stale)
        ::unlink(file.c_str());
}

} // namespace torvik
