#pragma once
// The string form of "schedules.sav" and "sites.sav": a 32-bit length (0xFFFFFFFF = no string)
// followed by the characters without terminator. Readers refuse lengths above 100000.

#include "common/ByteIO.h"

#include <optional>
#include <string>

namespace torvik {

constexpr uint32_t kNoSavedString = 0xFFFFFFFFu;
constexpr uint32_t kMaxSavedStringLength = 100000;

inline void WriteSavedString(ByteWriter& out, const std::optional<std::string>& text) {
    if (!text) {
        out.U32(kNoSavedString);
        return;
    }
    out.U32(static_cast<uint32_t>(text->size()));
    out.Bytes(*text);
}

// False when the length is missing, above the limit, or longer than what remains.
[[nodiscard]] inline bool ReadSavedString(ByteReader& in, std::optional<std::string>& text) {
    uint32_t length = 0;
    if (!in.U32(length))
        return false;
    if (length == kNoSavedString) {
        text.reset();
        return true;
    }
    if (length > kMaxSavedStringLength)
        return false;
    std::string value;
    if (!in.Bytes(length, value))
        return false;
    text = std::move(value);
    return true;
}

} // namespace torvik
