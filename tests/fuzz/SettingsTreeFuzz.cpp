// The settings file parser on hostile input: it must never crash, and whatever it kept must
// write out and read back as the same tree without any damage.

#include "app/SettingsTree.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const torvik::SettingsParseResult first = torvik::SettingsTree::Parse(text);
    const torvik::SettingsParseResult again = torvik::SettingsTree::Parse(first.Tree.Serialize());
    if (again.DamagedLines != 0 || !(again.Tree == first.Tree)) {
        std::fprintf(stderr, "settings tree does not round-trip\n");
        std::abort();
    }
    return 0;
}
