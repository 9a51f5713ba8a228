/*
 * Turns a download's section records into a byte block and back. Encoding picks the compact form
 * unless a file offset or a file version needs the wide one; decoding tells the two apart by the
 * first 40 bytes. Either way the decoded records pass one consistency check before they are
 * returned, still with their stored states. A loader then calls PrepareLoadedSections before it
 * builds sections from them, as SectionedDownloader::LoadSections does, and LargestEnd gives it
 * the file size. Nothing is shared between calls.
 */
#include "engine/SectionTable.h"

#include "common/ByteIO.h"
#include "common/Text.h"

#include <algorithm>
#include <limits>

namespace torvik {

namespace {

constexpr uint32_t kAllOnes32 = 0xFFFFFFFFu;
constexpr uint64_t kAllOnes64 = 0xFFFFFFFFFFFFFFFFull;

// Keeps the result below all ones: a speed of 5,000,000,000 is stored as 4,294,967,294.
uint32_t ClampTo32(uint64_t value) {
    return value >= kAllOnes32 ? kAllOnes32 - 1 : static_cast<uint32_t>(value);
}

// 4,294,967,295 itself does not fit: as an end it would read back as unknown.
bool Fits32(int64_t value) {
    return value >= 0 && value < static_cast<int64_t>(kAllOnes32);
}

// The casts cut off high bits silently, so NeedsExtendedSectionForm must have returned false
// first. The order of the words must match the indices DecodeSectionTable uses; it skips the two
// zero words.
void WriteClassic(ByteWriter& out, const SectionRecord& r) {
    out.U32(static_cast<uint32_t>(r.Start));
    out.U32(r.End == kUnknownSize ? kAllOnes32 : static_cast<uint32_t>(r.End));
    out.U32(static_cast<uint32_t>(r.Position));
    out.U32(ClampTo32(r.Speed));
    out.U32(0);
    out.U32(static_cast<uint32_t>(r.State));
    out.U32(r.Result);
    out.U32(r.Limit);
    out.U32(r.Index);
    out.U32(0);
}

// Three 64-bit and six 32-bit values make 24 + 24 = 48 bytes, the record size the header names.
void WriteExtended(ByteWriter& out, const SectionRecord& r) {
    out.U64(static_cast<uint64_t>(r.Start));
    out.U64(r.End == kUnknownSize ? kAllOnes64 : static_cast<uint64_t>(r.End));
    out.U64(static_cast<uint64_t>(r.Position));
    out.U32(ClampTo32(r.Speed));
    out.U32(static_cast<uint32_t>(r.State));
    out.U32(r.Result);
    out.U32(r.Limit);
    out.U32(r.Index);
    out.U32(0);
}

// Starts from an empty result, so a refused table hands out no records even when some were decoded
// already.
DecodedSectionTable Fail(SectionTableStatus status, std::string problem) {
    DecodedSectionTable out;
    out.Status = status;
    out.Problem = std::move(problem);
    return out;
}

// Sets count and validatorLength only when it returns true.
bool IsExtendedHeader(std::string_view block, uint32_t& count, uint32_t& validatorLength) {
    if (block.size() < kClassicSectionRecordSize)
        return false;
    ByteReader in(block);
    uint32_t w[10] = {};
    for (uint32_t& word : w)
        if (!in.U32(word))
            return false;
    // A classic section could start at the offset that equals the magic. Word 5 is the state
    // there, and all ones is no state a loadable record has.
    if (w[0] != kExtendedSectionMagic || w[5] != kAllOnes32 || w[2] != kExtendedSectionRecordSize)
        return false;
    count = w[1];
    validatorLength = w[3];
    return true;
}

// Checks the records as they were stored.
std::string FindInconsistency(const std::vector<SectionRecord>& records) {
    for (size_t i = 0; i < records.size(); ++i) {
        const SectionRecord& r = records[i];
        if (static_cast<uint32_t>(r.State) >= kSectionStateCount)
            return StringPrintf("section %zu has no such state %u", i,
                                static_cast<uint32_t>(r.State));
        if (r.Index != i)
            return StringPrintf("section %zu carries index %u", i, r.Index);
        // Past this check Start and Position are both non-negative, which the comparisons below
        // rely on.
        if (r.Start < 0 || r.Position < r.Start)
            return StringPrintf("section %zu starts after its position", i);
        if (r.End == kUnknownSize) {
            if (records.size() != 1)
                return StringPrintf("section %zu has no end beside other sections", i);
            if (r.State == SectionState::Done)
                return "a section without an end is marked done";
            continue;
        }
        if (r.End < 0 || r.Position > r.End)
            return StringPrintf("section %zu lies past its end", i);
        // Start passes over Done sections, so bytes missing from one would never be fetched.
        if (r.State == SectionState::Done && r.Position != r.End)
            return StringPrintf("section %zu is marked done before its end", i);
    }
    // The ranges must cover the file from byte 0 on without a gap.
    std::vector<const SectionRecord*> byStart;
    byStart.reserve(records.size());
    for (const SectionRecord& r : records)
        byStart.push_back(&r);
    // List order is not file order, because a split appends its new section: cutting 0-1000 at 500
    // and then 0-500 at 250 lists the starts 0, 500, 250.
    std::sort(byStart.begin(), byStart.end(),
              [](const SectionRecord* a, const SectionRecord* b) { return a->Start < b->Start; });
    int64_t covered = 0;
    for (const SectionRecord* r : byStart) {
        // With 0-400 and 500-1000, the second start 500 lies above the covered 400 and the table
        // is refused. Overlapping ranges pass.
        if (r->Start > covered)
            return StringPrintf("no section covers bytes %lld to %lld",
                                static_cast<long long>(covered), static_cast<long long>(r->Start));
        if (r->End == kUnknownSize)
            break;
        // The maximum matters when one range lies inside another: after 0-1000, a range 200-300
        // must not pull the mark back to 300.
        covered = std::max(covered, r->End);
    }
    return {};
}

} // namespace

// Speed does not count here, since both forms clamp it to 32 bits.
bool NeedsExtendedSectionForm(const std::vector<SectionRecord>& records) {
    for (const SectionRecord& r : records) {
        if (!Fits32(r.Start) || !Fits32(r.Position))
            return true;
        if (r.End != kUnknownSize && !Fits32(r.End))
            return true;
    }
    return false;
}

std::string EncodeSectionTable(const std::vector<SectionRecord>& records,
                               std::string_view validator) {
    ByteWriter out;
    // DecodeSectionTable refuses a longer validator, and with it the whole table. Without records
    // the block comes out empty, which decodes as an empty table.
    if (validator.size() > kMaxValidatorLength || records.empty())
        validator = {};
    if (validator.empty() && !NeedsExtendedSectionForm(records)) {
        for (const SectionRecord& r : records)
            WriteClassic(out, r);
        return out.Take();
    }
    out.U32(kExtendedSectionMagic);
    out.U32(static_cast<uint32_t>(records.size()));
    out.U32(kExtendedSectionRecordSize);
    out.U32(static_cast<uint32_t>(validator.size()));
    out.U32(0);
    out.U32(kAllOnes32);
    // Six words are written so far, 24 bytes; these 16 fill the header up to one classic record.
    out.Zeros(16);
    for (const SectionRecord& r : records)
        WriteExtended(out, r);
    out.Bytes(validator);
    // Two records and a 20-byte validator give 40 + 96 + 20 = 156 bytes; the remainder is 36, so 4
    // zeros bring the block to 160.
    const size_t rest = out.Size() % kClassicSectionRecordSize;
    if (rest != 0)
        out.Zeros(kClassicSectionRecordSize - rest);
    return out.Take();
}

DecodedSectionTable DecodeSectionTable(std::string_view block) {
    DecodedSectionTable out;
    if (block.size() % kClassicSectionRecordSize != 0)
        return Fail(SectionTableStatus::Malformed,
                    StringPrintf("%zu bytes are no whole number of records", block.size()));

    uint32_t count = 0;
    uint32_t validatorLength = 0;
    if (IsExtendedHeader(block, count, validatorLength)) {
        if (validatorLength > kMaxValidatorLength)
            return Fail(SectionTableStatus::Malformed, "the file version is too long");
        // Computed in 64 bits so that a huge count cannot wrap. The comparison below ties count to
        // the block's real size before the loop trusts it.
        const uint64_t needed = kClassicSectionRecordSize +
                                static_cast<uint64_t>(count) * kExtendedSectionRecordSize +
                                validatorLength;
        // Rounds up to whole classic records: 156 becomes (156 + 39) / 40 * 40 = 160.
        const uint64_t padded = (needed + kClassicSectionRecordSize - 1) /
                                kClassicSectionRecordSize * kClassicSectionRecordSize;
        if (padded != block.size())
            return Fail(SectionTableStatus::Malformed, "extended table of the wrong length");
        ByteReader in(block.substr(kClassicSectionRecordSize));
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t start = 0, end = 0, position = 0;
            uint32_t speed = 0, state = 0, result = 0, limit = 0, index = 0, reserved = 0;
            if (!in.U64(start) || !in.U64(end) || !in.U64(position) || !in.U32(speed) ||
                !in.U32(state) || !in.U32(result) || !in.U32(limit) || !in.U32(index) ||
                !in.U32(reserved))
                return Fail(SectionTableStatus::Malformed, "extended record cut short");
            constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
            // Larger values would turn negative in the signed fields. An end of all ones is exempt
            // because it means unknown.
            if (start > kMax || position > kMax || (end != kAllOnes64 && end > kMax))
                return Fail(SectionTableStatus::Inconsistent,
                            StringPrintf("section %u lies beyond any file size", i));
            SectionRecord r;
            r.Start = static_cast<int64_t>(start);
            r.End = end == kAllOnes64 ? kUnknownSize : static_cast<int64_t>(end);
            r.Position = static_cast<int64_t>(position);
            r.Speed = speed;
            // The number may be no valid state yet; FindInconsistency checks its range afterwards.
            r.State = static_cast<SectionState>(state);
            r.Result = result;
            r.Limit = limit;
            r.Index = index;
            out.Records.push_back(r);
        }
        if (!in.Bytes(validatorLength, out.Validator))
            return Fail(SectionTableStatus::Malformed, "the file version is cut short");
    } else {
        ByteReader in(block);
        // An empty block skips this loop and yields a valid table without records.
        while (!in.AtEnd()) {
            uint32_t w[10] = {};
            for (uint32_t& word : w)
                if (!in.U32(word))
                    return Fail(SectionTableStatus::Malformed, "record cut short");
            SectionRecord r;
            r.Start = w[0];
            r.End = w[1] == kAllOnes32 ? kUnknownSize : static_cast<int64_t>(w[1]);
            r.Position = w[2];
            r.Speed = w[3];
            r.State = static_cast<SectionState>(w[5]);
            r.Result = w[6];
            r.Limit = w[7];
            r.Index = w[8];
            out.Records.push_back(r);
        }
    }

    std::string problem = FindInconsistency(out.Records);
    if (!problem.empty())
        return Fail(SectionTableStatus::Inconsistent, std::move(problem));
    return out;
}

// Result and Limit keep their stored values. Run it only on records that passed the decoder's
// check.
void PrepareLoadedSections(std::vector<SectionRecord>& records) {
    for (SectionRecord& r : records) {
        r.Speed = 0;
        if (r.State != SectionState::Done)
            r.State = SectionState::Stopped;
    }
    // Such a section is known to start at byte 0, so its position stays within its range.
    if (records.size() == 1 && records[0].End == kUnknownSize)
        records[0].Position = 0;
}

int64_t LargestEnd(const std::vector<SectionRecord>& records) {
    if (records.empty())
        return kUnknownSize;
    int64_t largest = 0;
    for (const SectionRecord& r : records) {
        // One unknown end leaves the whole size unknown, and Start then skips its comparison with
        // the server's size.
        if (r.End == kUnknownSize)
            return kUnknownSize;
        largest = std::max(largest, r.End);
    }
    return largest;
}

} // namespace torvik
