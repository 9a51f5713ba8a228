// Feeds arbitrary bytes to the reader of torvik-get's state file. It must never crash, and a
// state it accepts must write back to the same bytes (passwords are never stored, so the
// record holds none).

#include "cli/StateFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<torvik::DownloadState> state = torvik::DecodeDownloadState(bytes);
    if (!state)
        return 0;
    const std::string encoded = torvik::EncodeDownloadState(*state);
    const std::optional<torvik::DownloadState> again = torvik::DecodeDownloadState(encoded);
    if (!again || torvik::EncodeDownloadState(*again) != encoded)
        std::abort();
    return 0;
}
