#pragma once
// Small language files for the tests of the language table: N strings that read "String n",
// where every string the program formats carries the conversions the program passes.

#include "app/LanguageFormats.h"

#include <fstream>
#include <string>
#include <vector>

namespace torvik::test {

inline std::vector<std::string> ValidStrings(int count, const std::string& prefix = "String ") {
    std::vector<std::string> strings;
    strings.reserve(static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
        std::string text = prefix + std::to_string(n);
        if (const auto kinds = DeclaredKinds(n)) {
            for (const char kind : *kinds)
                text += kind == 's' ? " %s" : kind == 'f' ? " %f" : " %d";
        }
        strings.push_back(std::move(text));
    }
    return strings;
}

inline std::string LanguageFileText(const std::string& name,
                                    const std::vector<std::string>& strings) {
    std::string text = "; written by a test\n" + name + "\n";
    for (const std::string& s : strings)
        text += s + "\n";
    return text;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline void WriteLanguageFile(const std::string& path, const std::string& name,
                              const std::vector<std::string>& strings) {
    WriteBytes(path, LanguageFileText(name, strings));
}

} // namespace torvik::test
