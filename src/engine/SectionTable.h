#pragma once
// The stored form of a download's sections, as the downloads file keeps them.
//
// Classic form: one record of ten little-endian 32-bit words per section, in list order:
// start, end (all ones: unknown), position, speed, file (0), state, result, limit, index,
// owner (0). A download whose positions do not fit 32 bits (4 GiB and more) is stored in the
// extended form instead: a 40-byte header record (magic, count, record size 48, and all ones in
// the state word so that no classic reader takes it for a section) followed by one 48-byte record
// per section (64-bit start, end, position; then speed, state, result, limit, index, 0) and zero
// padding to a multiple of 40 bytes. Both forms load.
//
// The version of the remote file the sections were fetched from (its ETag or Last-Modified,
// see SectionedDownloader::Validator) needs the extended form too: the header's fourth word
// holds its byte count (0 in tables without one), and its bytes follow the last record, before
// the padding. The block stays a multiple of 40 bytes.
//
// Loading checks every record: a state of the table, the index equal to the record's place,
// start <= position <= end (or the end unknown, which only a lone section may have), a Done
// section at its end, and ranges that cover the file from byte 0 without a gap. A table that
// fails any check is refused as a whole.
//
// Thread contract: free functions on values; any thread.

#include "engine/Section.h"

#include <string>
#include <string_view>
#include <vector>

namespace torvik {

constexpr size_t kClassicSectionRecordSize = 40;
constexpr size_t kExtendedSectionRecordSize = 48;
constexpr uint32_t kExtendedSectionMagic = 0x3436564Bu; // "KV64"

// Encodes the records in the classic form when every value fits it and there is no validator,
// else in the extended form. A validator longer than kMaxValidatorLength is left out.
constexpr size_t kMaxValidatorLength = 1024;
std::string EncodeSectionTable(const std::vector<SectionRecord>& records,
                               std::string_view validator = {});
// True when the records need the extended form.
bool NeedsExtendedSectionForm(const std::vector<SectionRecord>& records);

enum class SectionTableStatus {
    Ok,
    Malformed,    // the block's size or header does not fit either form
    Inconsistent, // the records contradict each other or themselves
    Occupied,     // the downloader has sections already
};

struct DecodedSectionTable {
    SectionTableStatus Status = SectionTableStatus::Ok;
    std::vector<SectionRecord> Records; // as stored (states unchanged)
    std::string Validator;              // empty when the table holds none
    std::string Problem;                // English, for test messages and diagnostics
};

DecodedSectionTable DecodeSectionTable(std::string_view block);

// The form in which loaded records come back to life: speed 0; every state but Done becomes
// Stopped; a lone section without a known end starts again from 0.
void PrepareLoadedSections(std::vector<SectionRecord>& records);

// The largest end of the records (kUnknownSize when one is unknown or there are none).
int64_t LargestEnd(const std::vector<SectionRecord>& records);

} // namespace torvik
