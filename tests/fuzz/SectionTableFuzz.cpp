// Feeds arbitrary bytes to the section table reader of the downloads and state files. It must
// never crash; every table it accepts must keep each section's numbers in order (start, then
// position, then end when the end is known) and write back to bytes that read the same.

#include "engine/SectionTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view block(reinterpret_cast<const char*>(data), size);
    const torvik::DecodedSectionTable decoded = torvik::DecodeSectionTable(block);
    if (decoded.Status != torvik::SectionTableStatus::Ok)
        return 0;
    for (const torvik::SectionRecord& record : decoded.Records) {
        if (record.Start < 0 || record.Position < record.Start)
            std::abort();
        if (record.End != torvik::kUnknownSize && record.Position > record.End)
            std::abort();
    }
    const torvik::DecodedSectionTable again =
        torvik::DecodeSectionTable(torvik::EncodeSectionTable(decoded.Records));
    if (again.Status != torvik::SectionTableStatus::Ok ||
        again.Records.size() != decoded.Records.size())
        std::abort();
    for (size_t i = 0; i < again.Records.size(); ++i)
        if (again.Records[i].Start != decoded.Records[i].Start ||
            again.Records[i].Position != decoded.Records[i].Position ||
            again.Records[i].End != decoded.Records[i].End)
            std::abort();
    return 0;
}
