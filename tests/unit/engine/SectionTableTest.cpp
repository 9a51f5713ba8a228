#include "engine/SectionTable.h"

#include "common/ByteIO.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

// Result, Limit and Speed get fixed values that differ from each other and from zero, so that a
// field lost or swapped on the way can be told apart.
SectionRecord Record(int64_t start, int64_t end, int64_t position, SectionState state,
                     uint32_t index) {
    SectionRecord r;
    r.Start = start;
    r.End = end;
    r.Position = position;
    r.State = state;
    r.Index = index;
    r.Result = 13;
    r.Limit = 4000;
    r.Speed = 777;
    return r;
}

// One classic 40-byte record from its ten words.
std::string ClassicRecord(std::initializer_list<uint32_t> words) {
    // Goes round the encoder, so a test can build records that contradict themselves. As the tests
    // here use the words, 0 to 2 are start, end and position, 5 is the state and 8 the index.
    ByteWriter out;
    for (uint32_t w : words)
        out.U32(w);
    return out.Take();
}

TEST(SectionTable, SmallDownloadsKeepTheClassicFortyByteRecords) {
    const std::vector<SectionRecord> records = {
        Record(0, 150000, 150000, SectionState::Done, 0),
        Record(150000, 300000, 200000, SectionState::Downloading, 1),
    };
    const std::string block = EncodeSectionTable(records);
    // Two records of 40 bytes and nothing else: the classic form has no header.
    ASSERT_EQ(block.size(), 80u);
    // Word 1 of the second record is its end; words 4 and 9 (file, owner) are zero.
    ByteReader in(std::string_view(block).substr(40));
    uint32_t w[10] = {};
    for (uint32_t& word : w)
        ASSERT_TRUE(in.U32(word));
    EXPECT_EQ(w[0], 150000u);
    EXPECT_EQ(w[1], 300000u);
    EXPECT_EQ(w[2], 200000u);
    EXPECT_EQ(w[4], 0u);
    // Word 5 is the state, and Downloading is stored as 0.
    EXPECT_EQ(w[5], 0u);
    EXPECT_EQ(w[8], 1u);
    EXPECT_EQ(w[9], 0u);

    const DecodedSectionTable decoded = DecodeSectionTable(block);
    ASSERT_EQ(decoded.Status, SectionTableStatus::Ok) << decoded.Problem;
    EXPECT_EQ(decoded.Records, records);
}

TEST(SectionTable, FilesOfFourGibibytesAndMoreUseTheExtendedForm) {
    // 5 GiB is 5368709120, more than the 4294967295 a 32-bit word can hold. The split at
    // 4500000000 is too large as well, so both an end and a start need the wider form.
    const int64_t size = 5LL << 30;
    const std::vector<SectionRecord> records = {
        Record(0, 4'500'000'000LL, 4'000'000'000LL, SectionState::Stopped, 0),
        Record(4'500'000'000LL, size, size, SectionState::Done, 1),
    };
    ASSERT_TRUE(NeedsExtendedSectionForm(records));
    const std::string block = EncodeSectionTable(records);
    EXPECT_EQ(block.size() % 40, 0u);
    // The header's state word is no state at all, so a classic reader refuses the block.
    ByteReader header(block);
    uint32_t w[6] = {};
    for (uint32_t& word : w)
        ASSERT_TRUE(header.U32(word));
    EXPECT_EQ(w[0], kExtendedSectionMagic);
    // Word 1 of the header is the number of records that follow.
    EXPECT_EQ(w[1], 2u);
    EXPECT_EQ(w[5], 0xFFFFFFFFu);

    const DecodedSectionTable decoded = DecodeSectionTable(block);
    ASSERT_EQ(decoded.Status, SectionTableStatus::Ok) << decoded.Problem;
    EXPECT_EQ(decoded.Records, records);
    EXPECT_EQ(LargestEnd(decoded.Records), size);
}

TEST(SectionTable, FileVersionTravelsInTheExtendedFormAndOlderTablesStillLoad) {
    const std::vector<SectionRecord> records = {
        Record(0, 150000, 150000, SectionState::Done, 0),
        Record(150000, 300000, 200000, SectionState::Stopped, 1),
    };
    // The versions are 10, 29 and 40 bytes long. The first two need filling to bring the block to
    // whole records; the third tests the edge where none is needed.
    const struct {
        const char* Name;
        std::string Validator;
    } cases[] = {{"ETag", "\"5f3a-12c\""},
                 {"LastModified", "Wed, 21 Oct 2015 07:28:00 GMT"},
                 {"FillsARecordExactly", std::string(40, 'e')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string block = EncodeSectionTable(records, c.Validator);
        // The block keeps the shape the downloads file expects: whole records of 40 bytes,
        // led by a header whose state word no classic record can carry.
        EXPECT_EQ(block.size() % kClassicSectionRecordSize, 0u);
        ByteReader header(block);
        uint32_t w[6] = {};
        for (uint32_t& word : w)
            ASSERT_TRUE(header.U32(word));
        EXPECT_EQ(w[0], kExtendedSectionMagic);
        // The exact length is stored because the block is rounded up to 40 bytes. Without it, the
        // filling could not be told from the version's own bytes.
        EXPECT_EQ(w[3], c.Validator.size());
        EXPECT_EQ(w[5], 0xFFFFFFFFu);
        const DecodedSectionTable decoded = DecodeSectionTable(block);
        ASSERT_EQ(decoded.Status, SectionTableStatus::Ok) << decoded.Problem;
        EXPECT_EQ(decoded.Records, records);
        EXPECT_EQ(decoded.Validator, c.Validator);
        // A block cut inside the version is refused, not read short.
        EXPECT_EQ(DecodeSectionTable(block.substr(0, block.size() - 40)).Status,
                  SectionTableStatus::Malformed);
    }
    // Tables written without a version load as they always did, with none.
    for (const std::string& older :
         {EncodeSectionTable(records),
          EncodeSectionTable({Record(0, 5LL << 30, 1LL << 32, SectionState::Stopped, 0)})}) {
        // One of these tables is classic. The other is extended because of its size alone, so the
        // extended form must also load with no version in it.
        const DecodedSectionTable decoded = DecodeSectionTable(older);
        ASSERT_EQ(decoded.Status, SectionTableStatus::Ok) << decoded.Problem;
        EXPECT_TRUE(decoded.Validator.empty());
    }
    // A version too long to be one is left out rather than stored.
    EXPECT_EQ(EncodeSectionTable(records, std::string(kMaxValidatorLength + 1, 'x')),
              EncodeSectionTable(records));
}

TEST(SectionTable, UnknownEndIsStoredAsAllOnes) {
    const std::vector<SectionRecord> records = {
        Record(0, kUnknownSize, 5000, SectionState::Stopped, 0)};
    const std::string block = EncodeSectionTable(records);
    ASSERT_EQ(block.size(), 40u);
    EXPECT_EQ(block.substr(4, 4), std::string(4, '\xFF'));
    DecodedSectionTable decoded = DecodeSectionTable(block);
    ASSERT_EQ(decoded.Status, SectionTableStatus::Ok);
    PrepareLoadedSections(decoded.Records);
    EXPECT_EQ(decoded.Records[0].End, kUnknownSize);
    EXPECT_EQ(decoded.Records[0].Position, 0) << "a size never learnt starts again from 0";
}

// Nothing is running just after loading, so Downloading and Failed both become Stopped and the old
// speed is cleared. The position stays, at 150 for the second section, so the bytes already
// fetched still count.
TEST(SectionTable, LoadedSectionsAreStoppedUnlessDone) {
    std::vector<SectionRecord> records = {
        Record(0, 100, 100, SectionState::Done, 0),
        Record(100, 200, 150, SectionState::Downloading, 1),
        Record(200, 300, 250, SectionState::Failed, 2),
    };
    PrepareLoadedSections(records);
    EXPECT_EQ(records[0].State, SectionState::Done);
    EXPECT_EQ(records[1].State, SectionState::Stopped);
    EXPECT_EQ(records[2].State, SectionState::Stopped);
    EXPECT_EQ(records[1].Speed, 0u);
    EXPECT_EQ(records[1].Position, 150);
}

TEST(SectionTable, BlocksOfTheWrongSizeAreMalformed) {
    EXPECT_EQ(DecodeSectionTable(std::string(41, '\0')).Status, SectionTableStatus::Malformed);
    EXPECT_EQ(DecodeSectionTable(std::string()).Status, SectionTableStatus::Ok);
    // An extended header announcing more records than follow.
    std::string block = EncodeSectionTable({Record(0, 5LL << 30, 0, SectionState::Stopped, 0)});
    block[4] = 3;
    EXPECT_EQ(DecodeSectionTable(block).Status, SectionTableStatus::Malformed);
}

TEST(SectionTable, InconsistentRecordsRefuseTheWholeTable) {
    struct Case {
        const char* What;
        std::string Block;
    };
    const uint32_t none = 0xFFFFFFFFu;
    const Case cases[] = {
        {"position past the end", ClassicRecord({0, 1000, 1500, 0, 0, 6, 0, 0, 0, 0})},
        {"start after the position", ClassicRecord({600, 1000, 500, 0, 0, 6, 0, 0, 0, 0})},
        {"no such state", ClassicRecord({0, 1000, 500, 0, 0, 9, 0, 0, 0, 0})},
        {"index not its place", ClassicRecord({0, 1000, 500, 0, 0, 6, 0, 0, 3, 0})},
        {"done before its end", ClassicRecord({0, 1000, 500, 0, 0, 4, 0, 0, 0, 0})},
        {"a gap no section covers", ClassicRecord({0, 500, 500, 0, 0, 4, 0, 0, 0, 0}) +
                                        ClassicRecord({600, 1000, 700, 0, 0, 6, 0, 0, 1, 0})},
        {"first section not at byte 0", ClassicRecord({10, 1000, 500, 0, 0, 6, 0, 0, 0, 0})},
        {"unknown end beside another section",
         ClassicRecord({0, none, 500, 0, 0, 6, 0, 0, 0, 0}) +
             ClassicRecord({500, 1000, 700, 0, 0, 6, 0, 0, 1, 0})},
    };
    for (const Case& c : cases) {
        const DecodedSectionTable decoded = DecodeSectionTable(c.Block);
        EXPECT_EQ(decoded.Status, SectionTableStatus::Inconsistent) << c.What;
        EXPECT_TRUE(decoded.Records.empty()) << c.What;
    }
}

// Bytes 60000 to 69999 belong to both sections here. That is accepted where a gap is not, because
// every byte is still covered.
TEST(SectionTable, OverlapLeftByASplitIsConsistent) {
    // The old section had written past the split point before it was cut there.
    const std::vector<SectionRecord> records = {
        Record(0, 70000, 70000, SectionState::Done, 0),
        Record(60000, 200000, 90000, SectionState::Stopped, 1),
    };
    EXPECT_EQ(DecodeSectionTable(EncodeSectionTable(records)).Status, SectionTableStatus::Ok);
}

} // namespace
} // namespace torvik
