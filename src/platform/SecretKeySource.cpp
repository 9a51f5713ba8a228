/*
 * Turns a key from raw bytes into the hex text it is stored as, and back, giving nothing for text
 * of the wrong length rather than a shortened key.
 */
#include "platform/SecretKeySource.h"

#include "common/Text.h"

namespace torvik {

std::string KeyToText(const std::string& key) {
    return HexText(key);
}

std::optional<std::string> KeyFromText(std::string_view text) {
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    if (text.size() != kSecretKeyBytes * 2)
        return std::nullopt;
    std::string key;
    key.reserve(kSecretKeyBytes);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigitValue(text[i]);
        const int low = HexDigitValue(text[i + 1]);
        // One bad digit rejects the whole text.
        if (high < 0 || low < 0)
            return std::nullopt;
        key.push_back(static_cast<char>(high * 16 + low));
    }
    return key;
}

} // namespace torvik
