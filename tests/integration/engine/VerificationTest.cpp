// A finished download is checked before it gets its final name: against a typed checksum, the
// server's Repr-Digest or Digest field, or a checksum file beside it. A mismatch keeps the
// temporary file and fails the download with a message; the log names the check. A download
// whose folder lacks the room for what it still has to write fails before it fetches.

#include "EngineFixture.h"
#include "app/TextFormats.h"
#include "common/TextEncodings.h"
#include "engine/SectionTable.h"
#include "integration/durability/FullDisk.h"
#include "net/DigestHeaders.h"
#include "support/TempFolder.h"
#include "support/TestHttpServer.h"

#include <openssl/evp.h>
#include <vector>

namespace torvik::test {
namespace {

// The digest of the first size bytes of the test pattern.
Checksum PatternChecksum(uint64_t size, DigestAlgorithm algorithm) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, algorithm == DigestAlgorithm::Sha512 ? EVP_sha512() : EVP_sha256(),
                      nullptr);
    // Hashing in 1 MiB blocks keeps memory use the same for every size. The 3,000,000 bytes of
    // kSize go in as two full blocks of 1,048,576 and a last one of 902,848.
    std::vector<char> block(1 << 20);
    for (uint64_t offset = 0; offset < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - offset));
        // The offset goes in with each block so that the pattern continues where the last block
        // ended. Restarting it at 0 would give a digest that no served file matches.
        FillPattern(offset, block.data(), n);
        EVP_DigestUpdate(context, block.data(), n);
        offset += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    // Digest holds the raw bytes, 32 for SHA-256 and 64 for SHA-512. The tests turn them into
    // Base64 for header fields and into hex for checksum files. Passing the length keeps zero
    // bytes inside the digest.
    return {algorithm, std::string(reinterpret_cast<char*>(digest), length)};
}

std::string Base64(const std::string& bytes) {
    // EVP_EncodeBlock writes four characters for every three bytes, rounded up, and a closing NUL,
    // which is the extra 1. A 32-byte digest gives 4 * 11 + 1 = 45.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    // The returned count leaves out the NUL, so this cuts it off: 44 characters remain of the 45.
    // Left in, it would end up inside the header value.
    out.resize(static_cast<size_t>(n));
    return out;
}

// Flips the lowest bit of the first digest byte. The result keeps its algorithm and length, so it
// is still read as a proper checksum, yet it cannot equal the true one. It works on its own copy
// and needs a digest that is not empty.
Checksum Damaged(Checksum checksum) {
    checksum.Digest[0] = static_cast<char>(checksum.Digest[0] ^ 1);
    return checksum;
}

// Runs downloads against a local server and composes the messages they should leave. These are
// built from the inside out: a source text goes into CheckName, and its result into Matches or
// Mismatch. Because the pieces come from the lognamed texts, a test compares the whole message,
// including the algorithm and the source, without spelling it out.
class VerificationTest : public EngineTest {
  protected:
    static std::string Named(const NamedText& text) {
        return Language().Named(text.Key, text.English);
    }
    static std::string CheckName(DigestAlgorithm algorithm, const std::string& source) {
        return FillFormat(Named(lognamed::kChecksumFromSource),
                          {std::string(DigestAlgorithmName(algorithm)), source});
    }
    static std::string Matches(const std::string& check) {
        return FillFormat(Named(lognamed::kChecksumMatches), {check});
    }
    static std::string Mismatch(const std::string& check) {
        return FillFormat(Named(lognamed::kChecksumMismatch), {check});
    }
    static std::string ChecksumFileSource(const std::string& url) {
        return FillFormat(Named(lognamed::kChecksumSourceFile), {url});
    }

    // The download failed on the check: the data stays under its temporary name.
    void ExpectMismatch(Download& download, const std::string& check, const std::string& name) {
        EXPECT_NE(download.Flags(), Download::kCompleted);
        EXPECT_FALSE(download.IsComplete()) << "every byte is here, but not the file expected";
        EXPECT_TRUE(download.HasFailed());
        // The text shown for the failure and the logged line must be the same string, and the log
        // must hold it exactly once, so a failed check may not be repeated or reported twice.
        EXPECT_EQ(download.FailureText(), Mismatch(check));
        EXPECT_EQ(download.LastVerification().Outcome, VerifyOutcome::Mismatch);
        EXPECT_EQ(recorder_.Count(LogType::Error, Mismatch(check)), 1u) << recorder_.Dump();
        EXPECT_EQ(FileSizeAt(Path(name)), -1) << "no file under the final name";
        // The served data is undamaged in the tests that come here, only the expected digest is
        // wrong. The kept file must therefore still equal the pattern byte for byte.
        EXPECT_TRUE(FileMatchesPattern(Path(name + ".!!!"), kSize));
        // The options must go on naming the temporary file, since the final name is taken only
        // after a passed check.
        EXPECT_EQ(download.GetOptions().FileName, Path(name + ".!!!"));
    }

    // Must not be below Download::kChecksumFileMinSize, or no checksum file would be asked for and
    // the tests that serve one would end unchecked.
    static constexpr uint64_t kSize = 3'000'000;
    TestHttpServer server_;
};

// The digests come in two Repr-Digest fields, and the first of them lists two entries. Both the
// list and the repeated field have to be read before the strongest algorithm can be chosen.
TEST_F(VerificationTest, AMatchingReprDigestLetsTheFileTakeItsNameAndTheLogSaysSo) {
    TestRoute route = TestRoute::Pattern(kSize);
    const Checksum sha512 = PatternChecksum(kSize, DigestAlgorithm::Sha512);
    // Listed with an unknown algorithm and SHA-256 beside it: the strongest one counts.
    route.Headers = {
        {"Repr-Digest", "md5=:AAAAAAAAAAAAAAAAAAAAAA==:, sha-512=:" + Base64(sha512.Digest) + ":"},
        {"Repr-Digest",
         "sha-256=:" + Base64(PatternChecksum(kSize, DigestAlgorithm::Sha256).Digest) + ":"}};
    server_.SetRoute("/a.bin", route);
    // Several sections write out of order: the whole file is hashed once it is complete.
    auto download = MakeDownload(server_.Url("/a.bin"), [](DownloadOptions& options) {
        // With a minimum of 100,000 bytes a section, the 3,000,000 bytes leave ample room for all
        // four.
        options.MaxSections = 4;
        options.SectionMinSize = 100000;
    });
    ASSERT_TRUE(RunToEnd(*download));

    EXPECT_EQ(download->Flags(), Download::kCompleted) << recorder_.Dump();
    EXPECT_TRUE(download->IsComplete());
    EXPECT_TRUE(FileMatchesPattern(Path("a.bin"), kSize));
    const std::string check =
        CheckName(DigestAlgorithm::Sha512, Named(lognamed::kChecksumSourceReprDigest));
    EXPECT_EQ(recorder_.Count(LogType::Success, Matches(check)), 1u) << recorder_.Dump();
    EXPECT_EQ(download->LastVerification(),
              (Verification{VerifyOutcome::Matches, DigestAlgorithm::Sha512,
                            ChecksumSource::ReprDigest}));
    EXPECT_EQ(download->VerificationText(), Matches(check));
    EXPECT_EQ(server_.RequestCount("/a.bin.sha256"), 0u) << "a served digest needs no file";
}

TEST_F(VerificationTest, AMismatchingReprDigestKeepsTheTemporaryFileAndFails) {
    TestRoute route = TestRoute::Pattern(kSize);
    route.Headers = {
        {"Repr-Digest",
         "sha-256=:" + Base64(Damaged(PatternChecksum(kSize, DigestAlgorithm::Sha256)).Digest) +
             ":"}};
    server_.SetRoute("/a.bin", route);
    auto download = MakeDownload(server_.Url("/a.bin"));
    // RunToEnd is asserted for failing downloads too: it tells that the run came to an end, not
    // that it succeeded. The outcome is checked separately below.
    ASSERT_TRUE(RunToEnd(*download));

    ExpectMismatch(*download,
                   CheckName(DigestAlgorithm::Sha256, Named(lognamed::kChecksumSourceReprDigest)),
                   "a.bin");
    EXPECT_EQ(download->FailureResult(), InternetResult::GeneralFailure);
}

TEST_F(VerificationTest, TheOlderDigestFieldIsCheckedWhenNoReprDigestCame) {
    TestRoute route = TestRoute::Pattern(kSize);
    // The older field writes the Base64 text bare, without the colons that Repr-Digest puts around
    // it, and the algorithm name is in capitals here.
    route.Headers = {
        {"Digest", "SHA-256=" + Base64(PatternChecksum(kSize, DigestAlgorithm::Sha256).Digest)}};
    server_.SetRoute("/a.bin", route);
    auto download = MakeDownload(server_.Url("/a.bin"));
    ASSERT_TRUE(RunToEnd(*download));

    EXPECT_EQ(download->Flags(), Download::kCompleted) << recorder_.Dump();
    EXPECT_EQ(recorder_.Count(Matches(
                  CheckName(DigestAlgorithm::Sha256, Named(lognamed::kChecksumSourceDigest)))),
              1u)
        << recorder_.Dump();
}

TEST_F(VerificationTest, AChecksumFileBesideTheFileIsFetchedAndChecked) {
    server_.SetRoute("/pub/a.bin", TestRoute::Pattern(kSize));
    TestRoute sums;
    sums.ContentType = "text/plain";
    // The form sha256sum writes: the hex digest, two spaces and the file name. Other tests serve
    // the bare digest, so both forms have to be understood.
    sums.Body = HexText(PatternChecksum(kSize, DigestAlgorithm::Sha256).Digest) + "  a.bin\n";
    server_.SetRoute("/pub/a.bin.sha256", sums);
    // The query must not get into the checksum file's address. The suffix belongs to the path, so
    // the address expected below is /pub/a.bin.sha256, without mirror=2.
    auto download = MakeDownload(server_.Url("/pub/a.bin?mirror=2"));
    ASSERT_TRUE(RunToEnd(*download));

    EXPECT_EQ(download->Flags(), Download::kCompleted) << recorder_.Dump();
    EXPECT_TRUE(FileMatchesPattern(Path("a.bin"), kSize));
    const std::string check =
        CheckName(DigestAlgorithm::Sha256, ChecksumFileSource(server_.Url("/pub/a.bin.sha256")));
    EXPECT_EQ(recorder_.Count(LogType::Success, Matches(check)), 1u) << recorder_.Dump();
    EXPECT_EQ(download->LastVerification().Source, ChecksumSource::ChecksumFile);
}

TEST_F(VerificationTest, AMismatchingChecksumFileFailsTheDownload) {
    server_.SetRoute("/a.bin", TestRoute::Pattern(kSize));
    TestRoute sums;
    // Only a SHA-512 file: the missing SHA-256 file is passed over.
    sums.Body = HexText(Damaged(PatternChecksum(kSize, DigestAlgorithm::Sha512)).Digest) + "\n";
    server_.SetRoute("/a.bin.sha512", sums);
    auto download = MakeDownload(server_.Url("/a.bin"));
    ASSERT_TRUE(RunToEnd(*download));

    ExpectMismatch(
        *download,
        CheckName(DigestAlgorithm::Sha512, ChecksumFileSource(server_.Url("/a.bin.sha512"))),
        "a.bin");
    // The SHA-256 file was tried once. Its absence neither failed the download nor ended the
    // search, or the SHA-512 mismatch could not have been found.
    EXPECT_EQ(server_.RequestCount("/a.bin.sha256"), 1u);
}

TEST_F(VerificationTest, WithoutAnyChecksumTheFileCompletesUncheckedAndNothingIsLogged) {
    server_.SetRoute("/a.bin", TestRoute::Pattern(kSize));
    auto download = MakeDownload(server_.Url("/a.bin"));
    ASSERT_TRUE(RunToEnd(*download));

    EXPECT_EQ(download->Flags(), Download::kCompleted) << recorder_.Dump();
    EXPECT_EQ(download->LastVerification().Outcome, VerifyOutcome::NotChecked);
    // Each of the two names is tried once and no more, although neither exists on the server.
    EXPECT_EQ(server_.RequestCount("/a.bin.sha256"), 1u);
    EXPECT_EQ(server_.RequestCount("/a.bin.sha512"), 1u);
    // Two requests for files that do not exist are normal here, so they must not leave an error
    // line in the log.
    for (const LogLine& line : recorder_.Lines())
        EXPECT_NE(line.Type, LogType::Error) << line.Text;
}

TEST_F(VerificationTest, ASmallFileAsksForNoChecksumFileButKeepsTheOtherChecks) {
    // Just below the size that is worth two more requests.
    constexpr uint64_t kSmall = Download::kChecksumFileMinSize - 1;
    // The checksum file is wrong on purpose. If it were fetched despite the small size, the first
    // download would end in a mismatch instead of completing unchecked.
    TestRoute sums;
    sums.Body = HexText(Damaged(PatternChecksum(kSmall, DigestAlgorithm::Sha256)).Digest) + "\n";
    server_.SetRoute("/s.bin", TestRoute::Pattern(kSmall));
    server_.SetRoute("/s.bin.sha256", sums);
    auto plain = MakeDownload(server_.Url("/s.bin"));
    ASSERT_TRUE(RunToEnd(*plain));
    EXPECT_EQ(plain->Flags(), Download::kCompleted) << recorder_.Dump();
    EXPECT_EQ(plain->LastVerification().Outcome, VerifyOutcome::NotChecked);
    EXPECT_EQ(server_.RequestCount("/s.bin.sha256"), 0u);
    EXPECT_EQ(server_.RequestCount("/s.bin.sha512"), 0u);

    // A digest in the response header costs no further request, so the size limit does not apply
    // to it.
    TestRoute served = TestRoute::Pattern(kSmall);
    served.Headers = {
        {"Repr-Digest",
         "sha-256=:" + Base64(PatternChecksum(kSmall, DigestAlgorithm::Sha256).Digest) + ":"}};
    server_.SetRoute("/t.bin", served);
    auto withDigest = MakeDownload(server_.Url("/t.bin"));
    ASSERT_TRUE(RunToEnd(*withDigest));
    EXPECT_EQ(withDigest->LastVerification().Outcome, VerifyOutcome::Matches) << recorder_.Dump();

    server_.SetRoute("/u.bin", TestRoute::Pattern(kSmall));
    auto typed = MakeDownload(server_.Url("/u.bin"));
    // A damaged checksum proves that the typed one is really compared at this size: if it were
    // passed over, the outcome would be NotChecked.
    typed->SetTypedChecksum(Damaged(PatternChecksum(kSmall, DigestAlgorithm::Sha512)));
    ASSERT_TRUE(RunToEnd(*typed));
    EXPECT_EQ(typed->LastVerification().Outcome, VerifyOutcome::Mismatch) << recorder_.Dump();
}

TEST_F(VerificationTest, ATypedChecksumIsCheckedBeforeTheServersOwn) {
    TestRoute route = TestRoute::Pattern(kSize);
    route.Headers = {
        {"Repr-Digest",
         "sha-256=:" + Base64(PatternChecksum(kSize, DigestAlgorithm::Sha256).Digest) + ":"}};
    server_.SetRoute("/a.bin", route);
    server_.SetRoute("/b.bin", route);
    const std::string typedSource = Named(lognamed::kChecksumSourceTyped);

    auto good = MakeDownload(server_.Url("/a.bin"));
    // SHA-512 is typed while the server sends SHA-256, so the logged algorithm and source show
    // which of the two was used.
    good->SetTypedChecksum(PatternChecksum(kSize, DigestAlgorithm::Sha512));
    ASSERT_TRUE(RunToEnd(*good));
    EXPECT_EQ(good->Flags(), Download::kCompleted) << recorder_.Dump();
    EXPECT_EQ(recorder_.Count(Matches(CheckName(DigestAlgorithm::Sha512, typedSource))), 1u)
        << recorder_.Dump();

    // The server's digest matches the data, but the user expects other bytes.
    auto bad = MakeDownload(server_.Url("/b.bin"));
    // The algorithm is now the same as the server's. If the server's digest were taken instead,
    // this download would complete.
    bad->SetTypedChecksum(Damaged(PatternChecksum(kSize, DigestAlgorithm::Sha256)));
    ASSERT_TRUE(RunToEnd(*bad));
    ExpectMismatch(*bad, CheckName(DigestAlgorithm::Sha256, typedSource), "b.bin");
}

TEST_F(VerificationTest, AStopDuringTheCheckLeavesTheFileToBeCheckedAtTheNextStart) {
    // The checksum file is held back until the download was stopped.
    TestRoute sums;
    // The body is no checksum, and with HoldFrom at 0 not even its first byte is sent while the
    // server holds. The request is counted, but the check stays without an answer.
    sums.Body = std::string(100, 'x');
    sums.HoldFrom = 0;
    server_.SetRoute("/c.bin.sha256", sums);
    server_.SetRoute("/c.bin", TestRoute::Pattern(kSize));
    server_.SetHolding(true);
    auto download = MakeDownload(server_.Url("/c.bin"));
    ASSERT_EQ(download->Start(), 0);
    // The checksum file is asked for while the data comes: the stop waits for the check.
    ASSERT_TRUE(recorder_.WaitFor(
        [&] { return server_.RequestCount("/c.bin.sha256") > 0 && download->IsHeldByCheck(); },
        30000));
    EXPECT_FALSE(download->IsComplete()) << "complete only once the check has passed";
    // The wait above needed both the request and IsHeldByCheck. The request alone can come while
    // data is still arriving, and the stop would then hit the transfer instead of the check.
    download->Stop();
    ASSERT_TRUE(WaitToEnd(*download, 30000));
    EXPECT_NE(download->Flags(), Download::kCompleted);
    // A stop by the user is no failure, even though the check never came to a result.
    EXPECT_FALSE(download->HasFailed());
    EXPECT_TRUE(download->WasStoppedByUser());
    EXPECT_TRUE(FileMatchesPattern(Path("c.bin.!!!"), kSize));

    // The route is replaced by one with the right digest before the same Download object starts
    // again. The first start left all the data in the temporary file, so what remains is the check
    // and the final name.
    server_.SetHolding(false);
    TestRoute good;
    good.Body = HexText(PatternChecksum(kSize, DigestAlgorithm::Sha256).Digest) + "\n";
    server_.SetRoute("/c.bin.sha256", good);
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_EQ(download->Flags(), Download::kCompleted) << recorder_.Dump();
    EXPECT_TRUE(FileMatchesPattern(Path("c.bin"), kSize));
    EXPECT_EQ(download->LastVerification().Outcome, VerifyOutcome::Matches);
}

TEST_F(VerificationTest, TheChecksumFileIsAskedForWhileTheDataStillComes) {
    // The last bytes wait until the checksum file was asked for.
    TestRoute route = TestRoute::Pattern(kSize);
    // The last 1,000 bytes cannot arrive while the server holds, so the download cannot be
    // complete. A checksum request seen in that state must have been sent during the transfer.
    route.HoldFrom = kSize - 1000;
    server_.SetRoute("/h.bin", route);
    TestRoute sums;
    sums.Body = HexText(PatternChecksum(kSize, DigestAlgorithm::Sha256).Digest) + "  h.bin\n";
    server_.SetRoute("/h.bin.sha256", sums);
    server_.SetHolding(true);
    auto download = MakeDownload(server_.Url("/h.bin"));
    ASSERT_EQ(download->Start(), 0);
    // An expectation and not an assertion: if the request never comes, the test still goes on to
    // release the held bytes and lets the download end.
    EXPECT_TRUE(
        recorder_.WaitFor([&] { return server_.RequestCount("/h.bin.sha256") > 0; }, 30000));
    EXPECT_FALSE(download->IsComplete());
    server_.SetHolding(false);
    ASSERT_TRUE(WaitToEnd(*download, 60000));

    EXPECT_EQ(download->Flags(), Download::kCompleted) << recorder_.Dump();
    const std::string check =
        CheckName(DigestAlgorithm::Sha256, ChecksumFileSource(server_.Url("/h.bin.sha256")));
    EXPECT_EQ(recorder_.Count(LogType::Success, Matches(check)), 1u) << recorder_.Dump();
    // One request in all: the answer fetched early is kept for the check at the end and not asked
    // for again.
    EXPECT_EQ(server_.RequestCount("/h.bin.sha256"), 1u);
    // The SHA-256 file was found, so the second name is not tried.
    EXPECT_EQ(server_.RequestCount("/h.bin.sha512"), 0u);
}

TEST_F(VerificationTest, AStopDuringTheEarlyChecksumFileFetchEndsItAndTheNextStartAsksAgain) {
    TestRoute route = TestRoute::Pattern(kSize);
    // Here the data is held as well, so the stop comes in the middle of the transfer. In the test
    // with /c.bin the data was already complete.
    route.HoldFrom = kSize - 1000;
    server_.SetRoute("/d.bin", route);
    TestRoute heldSums;
    heldSums.Body = std::string(100, 'x');
    heldSums.HoldFrom = 0;
    server_.SetRoute("/d.bin.sha256", heldSums);
    server_.SetHolding(true);
    auto download = MakeDownload(server_.Url("/d.bin"));
    ASSERT_EQ(download->Start(), 0);
    ASSERT_TRUE(
        recorder_.WaitFor([&] { return server_.RequestCount("/d.bin.sha256") > 0; }, 30000));
    download->Stop();
    ASSERT_TRUE(WaitToEnd(*download, 30000));
    EXPECT_NE(download->Flags(), Download::kCompleted);
    EXPECT_FALSE(download->HasFailed());

    // Still holding: only a fetch the stop ended lets the next start begin.
    server_.SetRoute("/d.bin", TestRoute::Pattern(kSize));
    // The new routes have no HoldFrom, so they answer in full although the server is still
    // holding.
    TestRoute good;
    good.Body = HexText(PatternChecksum(kSize, DigestAlgorithm::Sha256).Digest) + "\n";
    server_.SetRoute("/d.bin.sha256", good);
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_EQ(download->Flags(), Download::kCompleted) << recorder_.Dump();
    EXPECT_TRUE(FileMatchesPattern(Path("d.bin"), kSize));
    EXPECT_EQ(download->LastVerification().Outcome, VerifyOutcome::Matches);
    // One request was ended by the stop and one came from the second start. A fetch that was cut
    // off must not count as an answer, or the second start would go unchecked.
    EXPECT_EQ(server_.RequestCount("/d.bin.sha256"), 2u);
}

// Gives the tests a small file system of their own whose free space they can set with FillLeaving.
// Where it cannot be mounted, SetUp skips the test, so the bodies can use disk_ without checking
// it.
class RoomTest : public VerificationTest {
  protected:
    void SetUp() override {
        disk_ = std::make_unique<FullDisk>(mountPoint_.Path(), work_.Path(), "8m");
        if (!disk_->IsReady())
            GTEST_SKIP() << "no private tmpfs here (user and mount namespaces are not allowed)";
    }

    // Both folders must stay declared before disk_. Members are destroyed in reverse order, so the
    // disk goes first, while the folders it was given still exist.
    TempFolder mountPoint_{"torvik-room"};
    TempFolder work_{"torvik-room-work"};
    std::unique_ptr<FullDisk> disk_;
};

TEST_F(RoomTest, TooLittleFreeSpaceFailsBeforeTheDataComesAndNamesBothSizes) {
    constexpr uint64_t kBig = 6u << 20;
    server_.SetRoute("/big.bin", TestRoute::Pattern(kBig));
    // Leaves 1,048,576 bytes for a file of 6,291,456, so the shortage can be known as soon as the
    // size is.
    ASSERT_TRUE(disk_->FillLeaving(1u << 20));
    auto download = MakeDownload(server_.Url("/big.bin"), [&](DownloadOptions& options) {
        // The closing slash names a folder only. The file name comes from the URL, which gives the
        // big.bin.!!! looked at below.
        options.FileName = disk_->Path() + "/";
        options.ReserveDiskSpace = 0;
    });
    ASSERT_TRUE(RunToEnd(*download));

    EXPECT_TRUE(download->HasFailed());
    const std::string text = download->FailureText();
    // rfind with position 0 can only match at the start, so a result of 0 means that the text
    // begins with this sentence.
    EXPECT_EQ(text.rfind("Not enough free space in " + disk_->Path(), 0), 0u) << text;
    EXPECT_NE(text.find(SizeText(kBig)), std::string::npos) << text;
    EXPECT_EQ(recorder_.Count(LogType::Error, text), 1u) << recorder_.Dump();
    // Nothing was written.
    EXPECT_EQ(FileSizeAt(disk_->Path("big.bin.!!!")), 0);
    // No write error may appear: the failure has to come from comparing sizes, not from the disk
    // running full.
    EXPECT_EQ(recorder_.Count(Text(logtext::kWriteError)), 0u);
}

TEST_F(RoomTest, AResumeNeedsRoomOnlyForWhatIsStillMissing) {
    constexpr uint64_t kBig = 6u << 20;
    // Five of the six MiB are already there and 1,048,576 bytes are missing. With 1,572,864 bytes
    // free, a check against the whole 6,291,456 would wrongly refuse the download.
    constexpr uint64_t kHeld = 5u << 20;
    server_.SetRoute("/big.bin", TestRoute::Pattern(kBig));
    const std::string partial = disk_->Path("big.bin.!!!");
    // Has to come before FillLeaving: the partial file takes 5 MiB of the same disk and would not
    // fit afterwards.
    WritePatternFile(partial, kHeld);
    ASSERT_TRUE(disk_->FillLeaving(3u << 19)); // 1.5 MiB: room for the last MiB only
    auto download = MakeDownload(server_.Url("/big.bin"),
                                 [&](DownloadOptions& options) { options.ReserveDiskSpace = 0; });
    DownloadOptions options = download->GetOptions();
    // The options name the temporary file itself, and the section table loaded next describes what
    // it already holds, so the run resumes instead of starting anew.
    options.FileName = partial;
    download->SetOptions(options);
    ASSERT_TRUE(download->LoadSections(OneSectionTable(kBig, kHeld)));
    ASSERT_TRUE(RunToEnd(*download));

    EXPECT_EQ(download->Flags(), Download::kCompleted) << recorder_.Dump();
    EXPECT_TRUE(FileMatchesPattern(disk_->Path("big.bin"), kBig));
}

} // namespace
} // namespace torvik::test
