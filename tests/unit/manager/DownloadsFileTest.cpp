// The downloads file: its byte layout against hand-assembled records, the round trip of every
// field, protected passwords, damaged files, interrupted saves and the form of large downloads.

#include "manager/DownloadsFile.h"

#include "engine/SectionTable.h"
#include "platform/SecretProtector.h"
#include "support/ManagerTestbed.h"

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace torvik::test {
namespace {

// Little-endian bytes written by hand, independent of the program's own writers.
class Fixture {
  public:
    // Each pass appends the next higher byte, so 0x01020304 becomes 04 03 02 01. Returning the
    // object lets a record be written as one chain in file order.
    Fixture& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes_ += static_cast<char>((v >> (8 * i)) & 0xFF);
        return *this;
    }
    // Appends the text with neither count nor terminator, so a caller must have written its length
    // elsewhere. Zero bytes inside the view are kept, which the section tables need.
    Fixture& Raw(std::string_view text) {
        bytes_.append(text);
        return *this;
    }
    // A length word directly followed by the text: "Other" becomes 05 00 00 00 and five letters.
    // The comment, the group and the log texts have this form, unlike the texts of the options and
    // parameters, whose counts stand apart from them.
    Fixture& Counted(std::string_view text) {
        U32(static_cast<uint32_t>(text.size()));
        return Raw(text);
    }
    const std::string& Bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

// A file that cannot be opened gives an empty string, just as an empty file does, so a result of
// "" does not by itself show that the file exists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole file. The stream closes when the function returns, so a load that follows
// sees all the bytes.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Options and parameters with a distinct value in every field, so that a swapped field shows.
DownloadOptions SampleOptions(const std::string& fileName) {
    DownloadOptions o;
    o.RetriesTime = 5000;
    o.TrafficRestriction = kUnlimited;
    o.MaxAttempts = 7;
    o.Timeout = 120000;
    o.SectionMinSize = 102400;
    o.MaxSections = 10;
    o.RestartSpeedLow = 3;
    o.FileName = fileName;
    o.ReserveDiskSpace = 1;
    o.IgnoreRestrictions = 0;
    o.OnNotFound = 1;
    o.OnAccDenied = 0;
    o.OnAlreadyExist = 2;
    o.OnSizeChange = 3;
    o.AddExt = "!!!";
    o.DontRestartIfNoResume = 1;
    return o;
}

// Both passwords stay unset. A record made from these parameters therefore holds no protected text
// and can be compared byte for byte with what the encoder writes; the password test fills them in
// itself.
ConnectionParams SampleParams(const std::string& host, const std::string& path) {
    ConnectionParams p;
    p.Agent = "Torvik/95";
    p.InternetAccessType = 1;
    p.ProxyName = "proxy.lan:3128";
    p.ProxyUserName = "puser";
    p.Protocol = 0;
    p.HostName = host;
    p.Port = 8080;
    p.UserName = "alice";
    p.Path = path;
    p.UseHttp11 = 1;
    p.Referer = "http://ref.example/";
    p.UseCookie = 1;
    p.PassiveMode = 1;
    p.TransferType = FtpTransferType::ByExtension;
    p.ASCIIExts = "txt htm";
    return p;
}

// The record of one entry in the layout of the downloads file, assembled field by field.
std::string Record(const DownloadOptions& o, const ConnectionParams& p, const std::string& table,
                   uint32_t state, uint32_t startFlag, uint32_t priority, uint32_t id,
                   const std::string& comment, const std::string& group,
                   const std::vector<LogRecord>& log) {
    // The blob is built first because the record opens with its length. In order it holds the
    // section table, the option block, the parameter block, the state word, the texts of both
    // blocks, and then the fields of the entry itself.
    Fixture blob;
    blob.U32(static_cast<uint32_t>(table.size())).Raw(table);
    // The block size counts its own word: 17 words make 68 bytes. FileName and AddExt appear here
    // only as lengths, and their bytes come after the state word.
    blob.U32(68).U32(o.RetriesTime).U32(o.TrafficRestriction).U32(o.MaxAttempts).U32(o.Timeout);
    blob.U32(o.SectionMinSize).U32(o.MaxSections).U32(o.RestartSpeedLow);
    blob.U32(static_cast<uint32_t>(o.FileName.size())).U32(o.ReserveDiskSpace);
    blob.U32(o.IgnoreRestrictions).U32(o.OnNotFound).U32(o.OnAccDenied).U32(o.OnAlreadyExist);
    blob.U32(o.OnSizeChange).U32(static_cast<uint32_t>(o.AddExt.size()));
    blob.U32(o.DontRestartIfNoResume);
    auto len = [](const std::string& s) { return static_cast<uint32_t>(s.size()); };
    // Again the size includes itself: 18 words make 72 bytes. With the table's size word, the
    // option block and the state word the fixed part comes to 4 + 68 + 72 + 4 = 148 bytes.
    blob.U32(72).U32(len(p.Agent)).U32(p.InternetAccessType).U32(len(p.ProxyName));
    blob.U32(len(p.ProxyUserName)).U32(len(p.ProxyPassword)).U32(p.Protocol).U32(len(p.HostName));
    blob.U32(p.Port).U32(len(p.UserName)).U32(len(p.UserPassword)).U32(len(p.Path));
    blob.U32(p.UseHttp11).U32(len(p.Referer)).U32(p.UseCookie).U32(p.PassiveMode);
    blob.U32(static_cast<uint32_t>(p.TransferType)).U32(len(p.ASCIIExts));
    blob.U32(state);
    // The texts run on without separators, so a reader finds each one from the lengths above.
    // Their order is not that of the lengths: UserPassword comes before Path here, and
    // ProxyPassword before ProxyUserName.
    blob.Raw(o.FileName).Raw(o.AddExt).Raw(p.Agent).Raw(p.UserPassword).Raw(p.Path);
    blob.Raw(p.ProxyName).Raw(p.ProxyPassword).Raw(p.ProxyUserName).Raw(p.Referer);
    blob.Raw(p.HostName).Raw(p.UserName).Raw(p.ASCIIExts);
    // The entry part has six fixed words, 24 bytes, counting the lengths of comment and group and
    // the number of log lines.
    blob.U32(startFlag).U32(priority).U32(id).Counted(comment).Counted(group);
    blob.U32(static_cast<uint32_t>(log.size()));
    // A log line takes 24 bytes plus its text. The 64-bit time is split into two words, the low
    // half first.
    for (const LogRecord& r : log)
        blob.U32(r.Background)
            .U32(r.TextColour)
            .U32(static_cast<uint32_t>(r.Time))
            .U32(static_cast<uint32_t>(r.Time >> 32))
            .U32(r.Image)
            .Counted(r.Text);
    Fixture record;
    // The length leaves out its own four bytes, so the next record starts at this one's offset + 4
    // + length.
    record.U32(static_cast<uint32_t>(blob.Bytes().size())).Raw(blob.Bytes());
    return record.Bytes();
}

// One classic section record: start, end, position, speed, file, state, result, limit, index,
// owner.
std::string SectionWords(uint32_t start, uint32_t end, uint32_t position, uint32_t state,
                         uint32_t result, uint32_t limit, uint32_t index) {
    // Ten words, 40 bytes a section, with speed, file and owner written as 0. The end is
    // exclusive: a section 0 to 5000 is followed by one that starts at 5000. In these tests state
    // 4 reads back as done and 6 as stopped.
    Fixture f;
    f.U32(start).U32(end).U32(position).U32(0).U32(0).U32(state).U32(result).U32(limit);
    f.U32(index).U32(0);
    return f.Bytes();
}

class DownloadsFileTest : public ::testing::Test {
  protected:
    DownloadsFileTest() { bed_.manager->SetEnabled(false); } // nothing starts by itself here

    // An entry of the manager with exactly these records and fields.
    EntryRef Add(const DownloadOptions& options, const ConnectionParams& params,
                 const std::string& table, uint32_t startFlag, int32_t priority,
                 const std::string& comment, const std::string& group,
                 std::vector<LogRecord> log = {}) {
        // The entry goes in through the manager's own AddEntry, which assigns the id. Tests that
        // need a chosen id write a record to the file instead.
        EntryTemplate t;
        t.DownloadObject = std::make_unique<Download>(bed_.manager->Context());
        t.DownloadObject->SetOptions(options);
        t.DownloadObject->SetConnectionParams(params);
        // An empty table means a download without sections, so it is not handed to LoadSections at
        // all.
        if (!table.empty()) {
            // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot
            // be used in a function that returns one.
            EXPECT_TRUE(t.DownloadObject->LoadSections(table));
        }
        t.StartFlag = startFlag;
        t.Priority = priority;
        t.Comment = comment;
        t.Group = group;
        t.Log = std::move(log);
        // The template is moved away here, so the entry can be reached afterwards only through the
        // id.
        const uint32_t id = bed_.manager->AddEntry(std::move(t));
        return bed_.manager->FindDownload(id);
    }

    // Decodes what is on disk without touching the manager's list, so a test can check a save
    // independently of Load.
    DecodedDownloads DecodeFile() {
        return DownloadsFile::Decode(ReadFile(bed_.DownloadsFile()), bed_.manager->Context(),
                                     *bed_.store.Protector);
    }

    ManagerTestbed bed_;
};

// Checks both directions separately: the saved bytes against records built by hand, then the
// loaded fields against the values put in. A mistake made alike in writing and reading would pass
// a round trip but not the first comparison.
TEST_F(DownloadsFileTest, WritesTheLayoutOfHandAssembledRecordsAndReadsEveryFieldBack) {
    // A download that never started, and one stopped in two sections, the first done.
    const DownloadOptions neverOptions = SampleOptions("/home/u/Downloads/");
    const ConnectionParams neverParams = SampleParams("files.example", "/pub/a.zip");
    const DownloadOptions partOptions = SampleOptions("/home/u/Downloads/b.iso!!!");
    ConnectionParams partParams = SampleParams("mirror.example", "/iso/b.iso?x=1");
    partParams.Protocol = 2;
    partParams.Port = 21;
    // The first section is complete, with its position at its end. The second stands at 7000 of
    // 5000 to 10000 and carries a result, a limit and an index that all differ, so swapped words
    // would show.
    const std::string table =
        SectionWords(0, 5000, 5000, 4, 0, 0, 0) + SectionWords(5000, 10000, 7000, 6, 9, 2500, 1);
    // Both times have a non-zero upper half that differs from the lower one. The first must be
    // stored as 0x56789ABC and then 0x01D91234, so swapped or lost halves would change the bytes.
    const std::vector<LogRecord> log = {
        {"Connecting", 0x0064F0F0u, 0, 0x01D9'1234'5678'9ABCull, 0},
        {"Section 2 stopped", 0x0096E696u, 0, 0x01D9'1234'0000'0001ull, 2},
    };
    const EntryRef never = Add(neverOptions, neverParams, "", 0, 2, "", "Other");
    const EntryRef part = Add(partOptions, partParams, table, 1, 4, "the ISO", "Video", log);
    // The ids are part of the records compared below, so the test stops here if the manager
    // numbered the entries differently.
    ASSERT_EQ(never->Id(), 0u);
    ASSERT_EQ(part->Id(), 1u);

    ASSERT_TRUE(bed_.manager->Save().Ok);
    const std::string neverRecord =
        Record(neverOptions, neverParams, "", 0, 0, 2, 0, "", "Other", {});
    const std::string expected =
        neverRecord + Record(partOptions, partParams, table, 0, 1, 4, 1, "the ISO", "Video", log);
    // Comparing the whole file also shows that it has no header or trailer: it is the records one
    // after another, in list order.
    EXPECT_EQ(ReadFile(bed_.DownloadsFile()), expected);

    // The record of an entry with an empty comment, no log and S = 0: 148 bytes of download
    // part plus its texts, and 24 bytes of entry part with the group's 5 bytes.
    size_t texts = neverOptions.FileName.size() + neverOptions.AddExt.size();
    // The two passwords are left out of the sum because they are empty in these parameters.
    for (const std::string* s :
         {&neverParams.Agent, &neverParams.Path, &neverParams.ProxyName, &neverParams.ProxyUserName,
          &neverParams.Referer, &neverParams.HostName, &neverParams.UserName,
          &neverParams.ASCIIExts})
        texts += s->size();
    // The leading 4 is the record's own length word, which the 148 bytes do not include.
    EXPECT_EQ(neverRecord.size(), 4 + 148 + texts + 24 + 5);

    // Back field for field.
    const DownloadsLoadResult loaded = bed_.manager->Load();
    ASSERT_TRUE(loaded.Ok) << loaded.Problem;
    // Load replaces the list instead of adding to it. The two saved entries were still in the
    // manager, and the count is 2 afterwards, not 4.
    ASSERT_EQ(bed_.manager->Count(), 2u);
    const EntryRef a = bed_.manager->EntryAt(0);
    const EntryRef b = bed_.manager->EntryAt(1);
    EXPECT_EQ(a->GetDownload().GetOptions(), neverOptions);
    EXPECT_EQ(a->GetDownload().GetConnectionParams(), neverParams);
    EXPECT_EQ(a->GetDownload().GetDownloader().SectionCount(), 0u);
    EXPECT_EQ(a->StartFlag(), 0u);
    EXPECT_EQ(a->Priority(), 2);
    EXPECT_EQ(a->Id(), 0u);
    EXPECT_EQ(a->Comment(), "");
    EXPECT_EQ(a->Group(), "Other");
    EXPECT_TRUE(a->Log().empty());

    EXPECT_EQ(b->GetDownload().GetOptions(), partOptions);
    EXPECT_EQ(b->GetDownload().GetConnectionParams(), partParams);
    const std::vector<SectionRecord> sections = b->GetDownload().GetDownloader().Sections();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].State, SectionState::Done);
    EXPECT_EQ(sections[1].State, SectionState::Stopped);
    EXPECT_EQ(sections[1].Position, 7000);
    EXPECT_EQ(sections[1].End, 10000);
    EXPECT_EQ(sections[1].Result, 9u);
    EXPECT_EQ(sections[1].Limit, 2500u);
    // The record has no field for the file size, so 10000 has to come from the end of the last
    // section.
    EXPECT_EQ(b->GetDownload().GetDownloader().FileSize(), 10000);
    EXPECT_EQ(b->StartFlag(), 1u);
    EXPECT_EQ(b->Priority(), 4);
    EXPECT_EQ(b->Id(), 1u);
    EXPECT_EQ(b->Comment(), "the ISO");
    EXPECT_EQ(b->Group(), "Video");
    EXPECT_EQ(b->Log(), log);

    // New entries continue after the largest id read.
    EXPECT_EQ(bed_.manager->AddEntry(bed_.Template("http://files.example/c.zip", 2, 0)), 2u);
}

TEST_F(DownloadsFileTest, AnEmptyListIsAnEmptyFileAndAMissingFileLoadsEmpty) {
    ASSERT_TRUE(bed_.manager->Save().Ok);
    EXPECT_EQ(ReadFile(bed_.DownloadsFile()), "");
    // A successful unlink proves that the save did create the file; the comparison with "" above
    // would also hold for a missing one.
    ASSERT_EQ(::unlink(bed_.DownloadsFile().c_str()), 0);
    const DownloadsLoadResult loaded = bed_.manager->Load();
    EXPECT_TRUE(loaded.Ok);
    EXPECT_EQ(bed_.manager->Count(), 0u);
    EXPECT_TRUE(Exists(bed_.DownloadsFile())); // created empty
    // After loading a list without entries the numbering goes on at 1, whereas the first entry
    // added in the layout test, before its load, gets 0.
    EXPECT_EQ(bed_.manager->AddEntry(bed_.Template("http://files.example/c.zip", 2, 0)), 1u);
}

// Each table goes through LoadSections in Add, then a save and a load. Only the state at the end
// of that path is checked, not which step changed it.
TEST_F(DownloadsFileTest, StoredSectionsComeBackStoppedOrDoneAndAnUnknownSizeRestartsAtZero) {
    struct Case {
        const char* Name;
        std::string Table;
        std::vector<std::pair<SectionState, int64_t>> Expected; // state, position
    };
    // In the second case the end 0xFFFFFFFF marks an unknown size. Its position of 5000 is given
    // up and comes back as 0, while in the first case the known end 300 lets the position 150
    // survive.
    const Case cases[] = {
        {"downloading becomes stopped, done stays done",
         SectionWords(0, 100, 100, 4, 0, 0, 0) + SectionWords(100, 300, 150, 0, 0, 0, 1),
         {{SectionState::Done, 100}, {SectionState::Stopped, 150}}},
        {"a size never learnt starts again from byte 0",
         SectionWords(0, 0xFFFFFFFFu, 5000, 0, 0, 0, 0),
         {{SectionState::Stopped, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        (void)bed_.manager->RemoveEntries(bed_.manager->Entries());
        Add(SampleOptions("/d/"), SampleParams("h.example", "/f.bin"), c.Table, 0, 2, "", "Other");
        ASSERT_TRUE(bed_.manager->Save().Ok);
        ASSERT_TRUE(bed_.manager->Load().Ok);
        ASSERT_EQ(bed_.manager->Count(), 1u);
        const std::vector<SectionRecord> sections =
            bed_.manager->EntryAt(0)->GetDownload().GetDownloader().Sections();
        // The sizes must agree before the loop, which uses the same index for both vectors.
        ASSERT_EQ(sections.size(), c.Expected.size());
        for (size_t i = 0; i < sections.size(); ++i) {
            EXPECT_EQ(sections[i].State, c.Expected[i].first) << i;
            EXPECT_EQ(sections[i].Position, c.Expected[i].second) << i;
        }
    }
}

// Completion is carried by the state word of the record, not worked out from the sections. The
// test reads a record with that word, writes it again and reads the result once more.
TEST_F(DownloadsFileTest, ACompletedDownloadStaysCompleted) {
    // A counterpart with the same finished section table, but added without any state word. The
    // last check of the test uses it.
    const EntryRef entry = Add(SampleOptions("/d/f.bin"), SampleParams("h.example", "/f.bin"),
                               SectionWords(0, 100, 100, 4, 0, 0, 0), 0, 2, "", "Other");
    // Saved as completed: the state word is 16.
    DecodedDownloads decoded = DownloadsFile::Decode(
        Record(SampleOptions("/d/f.bin"), SampleParams("h.example", "/f.bin"),
               SectionWords(0, 100, 100, 4, 0, 0, 0), 16, 0, 2, 5, "", "Other", {}),
        bed_.manager->Context(), *bed_.store.Protector);
    ASSERT_TRUE(decoded.Complete) << decoded.Problem;
    ASSERT_EQ(decoded.Entries.size(), 1u);
    Download& download = decoded.Entries[0]->GetDownload();
    EXPECT_TRUE(IsCompleted(download));
    EXPECT_EQ(download.Start(), 1); // refused
    // And the flag is written back.
    const EncodedDownloads encoded = DownloadsFile::Encode(decoded.Entries, *bed_.store.Protector);
    const DecodedDownloads again =
        DownloadsFile::Decode(encoded.Data, bed_.manager->Context(), *bed_.store.Protector);
    ASSERT_EQ(again.Entries.size(), 1u);
    EXPECT_TRUE(IsCompleted(again.Entries[0]->GetDownload()));
    // All 100 bytes are done here too, yet the entry does not count as completed, because a
    // finished table alone does not set the flag.
    EXPECT_FALSE(IsCompleted(entry->GetDownload()));
}

// A record with bytes after its log (where later fields go): its length grows by them.
std::string WithTrailer(const std::string& record, const std::string& trailer) {
    // Expects exactly one record. Its old length word is dropped by substr(4) and a new one
    // written: a record of 200 bytes with a trailer of 10 gets the length 206 instead of 196.
    Fixture out;
    out.U32(static_cast<uint32_t>(record.size() - 4 + trailer.size()));
    out.Raw(record.substr(4)).Raw(trailer);
    return out.Bytes();
}

TEST_F(DownloadsFileTest, TheTypedChecksumAndTheLastCheckTravelAfterTheLogAndOlderFilesDoWithout) {
    const DownloadOptions options = SampleOptions("/d/f.bin");
    const ConnectionParams params = SampleParams("h.example", "/f.bin");
    const std::string table = SectionWords(0, 100, 100, 4, 0, 0, 0);
    // SHA-256 digests are 32 bytes long, so this one has to have that size to be accepted. The
    // value itself does not matter.
    const std::string digest(32, '\x5a');
    Fixture extensions;
    // An extension is a tag, the length of its value and the value. The checksum's 36 bytes are
    // the algorithm word and 32 digest bytes; the verification below has three words, 12 bytes.
    // Written low byte first, the tag's bytes spell the name given beside it.
    extensions.U32(0x4D534B43).U32(36).U32(1).Raw(digest);   // "CKSM": SHA-256, its bytes
    extensions.U32(0x59465256).U32(12).U32(1).U32(1).U32(2); // "VRFY": matches, SHA-256,
                                                             // Repr-Digest
    const std::string plain = Record(options, params, table, 16, 0, 2, 5, "", "Other", {});

    // Read back from the bytes after the log...
    DecodedDownloads decoded = DownloadsFile::Decode(
        WithTrailer(plain, extensions.Bytes()), bed_.manager->Context(), *bed_.store.Protector);
    ASSERT_TRUE(decoded.Complete) << decoded.Problem;
    ASSERT_EQ(decoded.Entries.size(), 1u);
    Download& download = decoded.Entries[0]->GetDownload();
    EXPECT_EQ(download.TypedChecksum(), (Checksum{DigestAlgorithm::Sha256, digest}));
    EXPECT_EQ(download.LastVerification(),
              (Verification{VerifyOutcome::Matches, DigestAlgorithm::Sha256,
                            ChecksumSource::ReprDigest}));
    // ... and written there again, after everything an older reader knows, which it skips.
    const std::string again = DownloadsFile::Encode(decoded.Entries, *bed_.store.Protector).Data;
    // Equality of all bytes also fixes the order in which extensions are written: the checksum
    // first, then the verification.
    EXPECT_EQ(again, WithTrailer(plain, extensions.Bytes()));

    // An older file has no such bytes: no checksum, and nothing is added when it is saved.
    decoded = DownloadsFile::Decode(plain, bed_.manager->Context(), *bed_.store.Protector);
    ASSERT_EQ(decoded.Entries.size(), 1u);
    EXPECT_FALSE(decoded.Entries[0]->GetDownload().TypedChecksum().IsSet());
    // With neither a checksum nor a verification the encoder writes no trailer, not even an empty
    // one, so the file stays byte for byte as it was.
    EXPECT_EQ(DownloadsFile::Encode(decoded.Entries, *bed_.store.Protector).Data, plain);

    // Unknown tags, values that do not fit and a cut-off last extension are passed over.
    Fixture odd;
    // The value is three bytes long and the next tag follows without padding, so a reader must
    // step by the exact length and not round it up to whole words.
    odd.U32(0x454E4F4E).U32(3).Raw("abc");         // an unknown tag
    // The length 8 is right for the algorithm word and four bytes, so the extension is well
    // formed. It is the digest that does not fit, since SHA-512 needs 64 bytes.
    odd.U32(0x4D534B43).U32(8).U32(2).Raw("abcd"); // SHA-512 of four bytes
    // A valid checksum after two extensions that are passed over: it must still be found, so
    // skipping has to continue at the next tag and not end the reading.
    odd.U32(0x4D534B43).U32(36).U32(1).Raw(digest);
    odd.U32(0x59465256).U32(12).U32(9).U32(1).U32(2); // no such outcome
    odd.U32(0x59465256).U32(400);                     // longer than what is left
    decoded = DownloadsFile::Decode(WithTrailer(plain, odd.Bytes()), bed_.manager->Context(),
                                    *bed_.store.Protector);
    // Odd extensions do not count as damage. The record still ends where its length says, and the
    // decoding is complete.
    ASSERT_TRUE(decoded.Complete) << decoded.Problem;
    ASSERT_EQ(decoded.Entries.size(), 1u);
    EXPECT_EQ(decoded.Entries[0]->GetDownload().TypedChecksum(),
              (Checksum{DigestAlgorithm::Sha256, digest}));
    EXPECT_EQ(decoded.Entries[0]->GetDownload().LastVerification().Outcome,
              VerifyOutcome::NotChecked);
}

// The mark is bit 0x100 of the state word. It is honoured only together with a name that ends in
// the extension "!!!" of the sample options; neither the bit nor the name is enough alone.
TEST_F(DownloadsFileTest, AFileNameTheProgramRecordedIsMarkedAndAUserNameNeverIs) {
    const struct {
        const char* Name;
        uint32_t State;
        const char* FileName;
        bool Own;
    } cases[] = {
        {"recorded before the file was made", 0x100, "/d/f.bin.!!!", true},
        {"a name the user gave that ends like the extension", 0, "/d/f.bin.!!!", false},
        {"a mark on a name without the extension", 0x100, "/d/f.bin", false},
        {"completed", 16, "/d/f.bin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const DecodedDownloads decoded = DownloadsFile::Decode(
            Record(SampleOptions(c.FileName), SampleParams("h.example", "/f.bin"), "", c.State, 1,
                   2, 5, "", "Other", {}),
            bed_.manager->Context(), *bed_.store.Protector);
        ASSERT_TRUE(decoded.Complete) << decoded.Problem;
        ASSERT_EQ(decoded.Entries.size(), 1u);
        EXPECT_EQ(decoded.Entries[0]->GetDownload().HasOwnTemporaryName(), c.Own);
        // Written again, the state word (after the length, S and the two records) keeps it.
        const std::string data = DownloadsFile::Encode(decoded.Entries, *bed_.store.Protector).Data;
        // The state word starts at 4 + 4 + 68 + 72 = 148, as the section table is empty, and takes
        // four bytes, so the record needs at least 152.
        ASSERT_GE(data.size(), 152u);
        uint32_t state = 0;
        // Goes from the highest byte down, since the word is stored low byte first. The cast to
        // uint8_t keeps a byte of 0x80 or more from being sign-extended.
        for (int i = 3; i >= 0; --i)
            state = (state << 8) | static_cast<uint8_t>(data[148 + static_cast<size_t>(i)]);
        // The mark is written as the entry now has it, not as it was read: the third case came
        // with 0x100 and is written with 0. The completed bit, 16, passes through unchanged.
        EXPECT_EQ(state, (c.Own ? 0x100u : 0u) | (c.State & 16u));
    }
}

TEST_F(DownloadsFileTest, PasswordsAreWrittenProtectedAndPlainOnesFromOlderFilesStillRead) {
    ConnectionParams params = SampleParams("h.example", "/f.bin");
    params.UserPassword = "open sesame";
    params.ProxyPassword = "proxy pass";
    Add(SampleOptions("/d/"), params, "", 0, 2, "", "Other");
    ASSERT_TRUE(bed_.manager->Save().Ok);
    const std::string bytes = ReadFile(bed_.DownloadsFile());
    EXPECT_EQ(bytes.find("open sesame"), std::string::npos);
    EXPECT_EQ(bytes.find("proxy pass"), std::string::npos);
    EXPECT_NE(bytes.find(kProtectedMarker), std::string::npos);
    ASSERT_TRUE(bed_.manager->Load().Ok);
    // The comparison covers both passwords, so what was protected on disk is back in clear in
    // memory.
    EXPECT_EQ(bed_.manager->EntryAt(0)->GetDownload().GetConnectionParams(), params);

    // A file of an older version holds them in clear: they read, and the next save protects them.
    WriteFile(bed_.DownloadsFile(),
              Record(SampleOptions("/d/"), params, "", 0, 0, 2, 3, "", "Other", {}));
    ASSERT_TRUE(bed_.manager->Load().Ok);
    EXPECT_EQ(bed_.manager->EntryAt(0)->GetDownload().GetConnectionParams(), params);
    ASSERT_TRUE(bed_.manager->Save().Ok);
    // The same entry was in clear on disk a moment ago. Loading alone leaves the file as it is,
    // and it is the save that replaces the text.
    EXPECT_EQ(ReadFile(bed_.DownloadsFile()).find("open sesame"), std::string::npos);

    // A protected value that does not decrypt (another user's key) reads as no password.
    ConnectionParams foreign = params;
    foreign.UserPassword =
        std::string(kProtectedMarker) + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    // With no proxy password the count of 1 below can only come from UserPassword.
    foreign.ProxyPassword.clear();
    WriteFile(bed_.DownloadsFile(),
              Record(SampleOptions("/d/"), foreign, "", 0, 0, 2, 3, "", "Other", {}));
    const DownloadsLoadResult loaded = bed_.manager->Load();
    // A password that cannot be read is no damage: the load succeeds, the entry stays with an
    // empty password, and the loss is reported through the counter.
    ASSERT_TRUE(loaded.Ok);
    EXPECT_EQ(loaded.PasswordsUnreadable, 1u);
    EXPECT_EQ(bed_.manager->EntryAt(0)->GetDownload().GetConnectionParams().UserPassword, "");
}

TEST_F(DownloadsFileTest, ADamagedFileKeepsTheEntriesBeforeTheDamageAndIsKeptAside) {
    // The ids 10 and 11 and the comments differ, so the checks below can tell that the entry kept
    // is the first one.
    const std::string first = Record(SampleOptions("/d/"), SampleParams("a.example", "/a.bin"), "",
                                     0, 1, 2, 10, "first", "Other", {});
    const std::string second = Record(SampleOptions("/d/"), SampleParams("b.example", "/b.bin"), "",
                                      0, 1, 2, 11, "second", "Other", {});
    // Overwrites one word in a copy, as the bytes are passed by value, so every case starts from
    // the same intact second record.
    auto withWord = [](std::string bytes, size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        return bytes;
    };
    // Offsets inside the second record: its length, its S, its FileName count.
    const size_t secondAt = first.size();
    struct Case {
        const char* Name;
        std::string Bytes;
        size_t EntriesKept;
    };
    // Offset 0 of the record is its length and 4 is S; 41 is not a multiple of the 40 bytes of a
    // section. The options start at 8 as S is 0, and the FileName count is their ninth word, at 4
    // + 4 + 8 * 4 = 40. As a signed number 0xFFFFFFF0 is -16.
    const Case cases[] = {
        {"cut in the middle of a record", first + second.substr(0, second.size() / 2), 1},
        {"a length beyond the end", first + withWord(second, 0, second.size() + 1), 1},
        {"a negative length", first + withWord(second, 0, 0xFFFFFFF0u), 1},
        {"a section table of a broken size", first + withWord(second, 4, 41), 1},
        {"a text count beyond its record", first + withWord(second, 4 + 4 + 8 * 4, 0x10000), 1},
        {"a negative text count", first + withWord(second, 4 + 4 + 8 * 4, 0x80000000u), 1},
        {"a length cut short at the end", first + second + "\x05\x00", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Makes sure that the bytes go on past the first record, so that every case really holds
        // damage after a good entry.
        ASSERT_GT(c.Bytes.size(), secondAt);
        // Each case begins with its own damaged file and with the copy of the previous case
        // removed, so the copy compared further down must come from this round's save.
        WriteFile(bed_.DownloadsFile(), c.Bytes);
        ::unlink((bed_.DownloadsFile() + kDamagedSuffix).c_str());
        const DownloadsLoadResult loaded = bed_.manager->Load();
        // Ok is false although entries were loaded. A caller has to look at both: the list is
        // usable as far as it goes, but the file was not read to its end.
        EXPECT_FALSE(loaded.Ok);
        EXPECT_TRUE(loaded.Damaged);
        EXPECT_EQ(loaded.MessageNumber, kDownloadsLoadFailedMessage);
        EXPECT_EQ(loaded.DamagedCopy, bed_.DownloadsFile() + kDamagedSuffix);
        ASSERT_EQ(bed_.manager->Count(), c.EntriesKept);
        EXPECT_EQ(bed_.manager->EntryAt(0)->Comment(), "first");
        EXPECT_EQ(bed_.manager->EntryAt(0)->Id(), 10u);

        // The first save keeps the damaged file before replacing it; the next one does not.
        const DownloadsSaveResult saved = bed_.manager->Save();
        ASSERT_TRUE(saved.Ok);
        EXPECT_TRUE(saved.DamagedCopyKept);
        EXPECT_EQ(ReadFile(bed_.DownloadsFile() + kDamagedSuffix), c.Bytes);
        // The new file holds just the entries kept and decodes to its end, so the damage does not
        // live on in the saved list.
        EXPECT_TRUE(DecodeFile().Complete);
        EXPECT_EQ(DecodeFile().Entries.size(), c.EntriesKept);
        EXPECT_FALSE(bed_.manager->Save().DamagedCopyKept);
    }
}

// Unlike a damaged record, this one has a sound shape and only its table contradicts itself. The
// entry stays and loses its sections, and the load still counts as successful.
TEST_F(DownloadsFileTest, AnInconsistentSectionTableIsDroppedWithALogLine) {
    // The second section starts past the end of the first: bytes 100..200 belong to nobody.
    const std::string table =
        SectionWords(0, 100, 50, 6, 0, 0, 0) + SectionWords(200, 300, 250, 6, 0, 0, 1);
    WriteFile(bed_.DownloadsFile(),
              Record(SampleOptions("/d/f.bin"), SampleParams("h.example", "/f.bin"), table, 0, 1, 2,
                     1, "", "Other", {{"old line", 0x0064F0F0u, 0, 5, 0}}));
    const DownloadsLoadResult loaded = bed_.manager->Load();
    ASSERT_TRUE(loaded.Ok);
    EXPECT_EQ(loaded.SectionTablesDropped, 1u);
    const EntryRef entry = bed_.manager->EntryAt(0);
    EXPECT_EQ(entry->GetDownload().GetDownloader().SectionCount(), 0u);
    const std::vector<LogRecord> log = entry->Log();
    // The line about the dropped table is appended after the stored log, which itself is kept.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].Text, "old line");
    EXPECT_EQ(log[1].Text, EnglishTexts().Text(191));
}

TEST_F(DownloadsFileTest, ADownloadOfFourGibibytesAndMoreRoundTripsThroughTheExtendedForm) {
    // 6 GiB is 6442450944, more than the 4294967295 that a 32-bit word can hold. The border
    // between the sections, 4500000000, and the position of the first lie beyond that limit too.
    const int64_t size = 6LL << 30;
    SectionRecord a;
    a.Start = 0;
    a.End = 4'500'000'000LL;
    a.Position = 4'400'000'001LL;
    a.State = SectionState::Stopped;
    a.Index = 0;
    SectionRecord b;
    b.Start = 4'500'000'000LL;
    b.End = size;
    b.Position = size;
    b.State = SectionState::Done;
    b.Index = 1;
    const std::string table = EncodeSectionTable({a, b});
    // The extended table also has a length divisible by 40, so S keeps the rule that a record with
    // a table of 41 bytes breaks.
    ASSERT_EQ(table.size() % 40, 0u);
    Add(SampleOptions("/d/huge.img"), SampleParams("h.example", "/huge.img"), table, 1, 3, "",
        "Other");
    ASSERT_TRUE(bed_.manager->Save().Ok);

    // The record keeps its shape; its section table opens with the header of the extended form.
    const std::string bytes = ReadFile(bed_.DownloadsFile());
    ASSERT_GE(bytes.size(), 12u);
    // Reads a word from the saved bytes, lowest byte first. Going through uint8_t stops a byte of
    // 0x80 or more from filling the upper bits with ones.
    auto word = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
        return v;
    };
    // There is one entry, so its length covers the file apart from the length word. S follows at
    // 4, and the table begins at 8.
    EXPECT_EQ(word(0), bytes.size() - 4);
    EXPECT_EQ(word(4), table.size());
    EXPECT_EQ(word(8), kExtendedSectionMagic);

    ASSERT_TRUE(bed_.manager->Load().Ok);
    ASSERT_EQ(bed_.manager->Count(), 1u);
    // The reference points into an entry the manager goes on holding; nothing below removes or
    // reloads it.
    const SectionedDownloader& loaded = bed_.manager->EntryAt(0)->GetDownload().GetDownloader();
    const std::vector<SectionRecord> sections = loaded.Sections();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].Position, a.Position);
    EXPECT_EQ(sections[0].End, a.End);
    EXPECT_EQ(sections[1].Start, b.Start);
    EXPECT_EQ(sections[1].End, size);
    EXPECT_EQ(sections[1].State, SectionState::Done);
    EXPECT_EQ(loaded.FileSize(), size);
    EXPECT_EQ(bed_.manager->EntryAt(0)->Priority(), 3);
}

TEST_F(DownloadsFileTest, ALogKeepsItsNewestLinesAndCutsLongOnes) {
    const EntryRef entry =
        Add(SampleOptions("/d/"), SampleParams("h.example", "/f.bin"), "", 0, 2, "", "Other");
    for (int i = 0; i < 1500; ++i)
        entry->AppendLog({"line " + std::to_string(i), 0, 0, 0, 0});
    entry->AppendLog({std::string(10000, 'x') + "\xC3\xA9", 0, 0, 0, 0});
    std::vector<LogRecord> log = entry->Log();
    ASSERT_EQ(log.size(), kMaxLogLines);
    EXPECT_EQ(log.front().Text, "line 501");
    EXPECT_EQ(log.back().Text.size(), kMaxLogLineBytes);

    // A file of an older version with a longer log loads only its newest lines. The list above
    // goes first, unsaved, so that no save of it can overwrite the file written here.
    bed_.Restart();
    // Switched off again after the restart, as in the fixture's constructor, so that the loaded
    // entry does not start.
    bed_.manager->SetEnabled(false);
    std::vector<LogRecord> stored;
    for (int i = 0; i < 2500; ++i)
        stored.push_back({"old " + std::to_string(i), 0, 0, 0, 0});
    WriteFile(bed_.DownloadsFile(), Record(SampleOptions("/d/"), SampleParams("h.example", "/f"),
                                           "", 0, 0, 2, 1, "", "Other", stored));
    ASSERT_TRUE(bed_.manager->Load().Ok);
    log = bed_.manager->EntryAt(0)->Log();
    // Of the 2500 stored lines the last 1000 remain, "old 1500" to "old 2499", so the limit holds
    // for loading as well as for appending.
    ASSERT_EQ(log.size(), kMaxLogLines);
    EXPECT_EQ(log.front().Text, "old 1500");
    EXPECT_EQ(log.back().Text, "old 2499");
}

// The first entry with an id keeps it and the later ones get new ids, which must also differ from
// each other. A lookup by the repeated id therefore finds the first entry.
TEST_F(DownloadsFileTest, RepeatedIdsOfADamagedListAreMadeUnique) {
    std::string bytes;
    for (const char* comment : {"a", "b", "c"})
        bytes += Record(SampleOptions("/d/"), SampleParams("h.example", "/f"), "", 0, 0, 2, 7,
                        comment, "Other", {});
    WriteFile(bed_.DownloadsFile(), bytes);
    ASSERT_TRUE(bed_.manager->Load().Ok);
    ASSERT_EQ(bed_.manager->Count(), 3u);
    EXPECT_EQ(bed_.manager->EntryAt(0)->Id(), 7u);
    EXPECT_NE(bed_.manager->EntryAt(1)->Id(), 7u);
    EXPECT_NE(bed_.manager->EntryAt(2)->Id(), 7u);
    EXPECT_NE(bed_.manager->EntryAt(1)->Id(), bed_.manager->EntryAt(2)->Id());
    EXPECT_EQ(bed_.manager->FindDownload(7)->Comment(), "a");
}

// Interrupted saves run in a child process, so that the test can kill or starve it. The process
// holds no manager (no other thread) while it forks.
class InterruptedSaveTest : public ::testing::Test {
  protected:
    // The list lies directly in the store's folder, the one that is watched for new files and
    // searched for temporary ones below.
    std::string Path() const { return store_.Folder / kDownloadsFileName; }

    // Sets what decoding is given here without a manager: the settings and the texts. The other
    // members keep their defaults.
    DownloadContext Context() {
        DownloadContext context;
        context.Settings = &store_.Settings;
        context.Language = &EnglishTexts();
        return context;
    }

    // count entries, each with logLines lines of lineBytes bytes.
    std::string List(int count, int logLines, size_t lineBytes) {
        // The same lines serve every entry, so the size is easy to steer: a line adds 24 +
        // lineBytes bytes to each entry.
        std::vector<LogRecord> log;
        for (int i = 0; i < logLines; ++i)
            log.push_back({std::string(lineBytes, static_cast<char>('a' + i % 26)), 0, 0, 0, 0});
        std::string bytes;
        for (int i = 0; i < count; ++i)
            bytes += Record(SampleOptions("/d/"), SampleParams("h.example", "/f.bin"), "", 0, 0, 2,
                            static_cast<uint32_t>(i), "entry " + std::to_string(i), "Other", log);
        return bytes;
    }

    // Matches names that begin with the prefix, as rfind with position 0 looks nowhere else. A
    // folder that cannot be opened gives an empty result.
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> names;
        DIR* dir = ::opendir(store_.Folder.Path().c_str());
        while (const dirent* item = dir ? ::readdir(dir) : nullptr)
            if (std::string_view(item->d_name).rfind("downloads.sav.tmp-", 0) == 0)
                names.push_back(item->d_name);
        if (dir)
            ::closedir(dir);
        return names;
    }

    TestStore store_;
};

TEST_F(InterruptedSaveTest, ASaveWhoseWritesFailKeepsThePreviousList) {
    const std::string previous = List(2, 3, 40);
    WriteFile(Path(), previous);

    // The limit set below belongs to the child process alone, so the parent can go on writing and
    // checking files normally.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The disk fills up halfway through the new list.
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG instead of ending the
        // process. The previous list has 920 bytes, so the limit is 1020, while the new list of
        // about 95000 bytes cannot fit.
        rlimit limit{static_cast<rlim_t>(previous.size() + 100), RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        DownloadsFile file(Path(), *store_.Protector);
        DecodedDownloads bigger =
            DownloadsFile::Decode(List(20, 20, 200), Context(), *store_.Protector);
        // The result travels in the exit code, since a failed check in the child would not reach
        // the parent. _exit leaves without destructors or exit handlers, so the child does not
        // clean up the fixture it shares with the parent.
        const DownloadsSaveResult saved = file.Save(bigger.Entries);
        ::_exit(saved.Ok ? 1 : saved.ErrorNumber == EFBIG ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code to read, so this is settled first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save succeeded, 2: it failed otherwise";
    EXPECT_EQ(ReadFile(Path()), previous);
    // The failed save must also take its partly written temporary file away, not just leave the
    // old list in place.
    EXPECT_TRUE(Temporaries().empty());
}

TEST_F(InterruptedSaveTest, ASaveKilledBeforeItsRenameKeepsThePreviousList) {
    const std::string previous = List(2, 3, 40);
    WriteFile(Path(), previous);

    // The watch is set up before the fork, so the creation of the temporary file cannot be missed:
    // an event that comes before the first poll waits in the queue.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, store_.Folder.Path().c_str(), IN_CREATE), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Some tens of megabytes: the write and its flush take long enough to be cut.
        DownloadsFile file(Path(), *store_.Protector);
        // 40 entries of 1000 lines with 24 + 1500 bytes each make about 61 million bytes.
        DecodedDownloads bigger =
            DownloadsFile::Decode(List(40, kMaxLogLines, 1500), Context(), *store_.Protector);
        (void)file.Save(bigger.Entries);
        ::_exit(0);
    }
    // Killed as soon as its temporary file appears.
    bool created = false;
    char events[4096];
    // At most 600 rounds of 100 milliseconds, so a child that never creates its file holds the
    // test up for about a minute and not for good.
    for (int round = 0; round < 600 && !created; ++round) {
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        // One read can return several events. They differ in size, so the loop moves on by the
        // header plus the name length stored in each.
        const ssize_t n = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // An event with length 0 carries no name, and its name field must not be read.
            if (event->len > 0 &&
                std::string_view(event->name).find(".tmp-") != std::string_view::npos)
                created = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    // The child is killed and collected before the check on created, so a failure there leaves no
    // process behind.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(watch);
    ASSERT_TRUE(created) << "the child never began its save";

    // Whatever moment the kill met, the file is one whole list, never a damaged one.
    const std::string after = ReadFile(Path());
    const DecodedDownloads decoded = DownloadsFile::Decode(after, Context(), *store_.Protector);
    EXPECT_TRUE(decoded.Complete) << decoded.Problem;
    // A child that got to its end before the signal may have replaced the list, so equality with
    // the previous one is asked for only when the signal ended it.
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(after, previous);
        std::printf("[ info ] the save was killed before its rename\n");
    } else {
        std::printf("[ info ] the save finished before the kill\n");
    }

    // The next load removes what the killed save left behind.
    DownloadsFile file(Path(), *store_.Protector);
    // Loaded through DownloadsFile itself, without a manager, so the clean-up seen below is the
    // work of its Load.
    std::vector<EntryRef> entries;
    EXPECT_TRUE(file.Load(Context(), entries).Ok);
    EXPECT_TRUE(Temporaries().empty());
}

} // namespace
} // namespace torvik::test
