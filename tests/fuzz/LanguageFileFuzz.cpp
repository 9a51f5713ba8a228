// Feeds arbitrary bytes to the language file reader and to the formatter that fills its
// strings. Neither may crash, whatever a translator (or an attacker) wrote: the reader gives
// UTF-8 strings without NUL, and a format string is never trusted.

#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const torvik::LanguageText text = torvik::LanguageTable::ParseLanguageText(bytes);
    for (const std::string& line : text.Strings) {
        if (line.find('\0') != std::string::npos || line.find('\n') != std::string::npos)
            std::abort();
        // Every string of a file may be handed to the formatter with any arguments.
        (void)torvik::FormatString(line, {42, "text", 2.5, -1LL});
        (void)torvik::ScanConversions(line);
    }
    for (const auto& [key, value] : text.NamedStrings) {
        if (key.empty() || key.find('=') != std::string::npos)
            std::abort();
        (void)torvik::FormatString(value, {"a", 1});
    }
    // The formatter on the raw bytes as well, cut to a size a string can have.
    (void)torvik::FormatString(bytes.substr(0, 4096), {1, "b", 3.0});
    return 0;
}
