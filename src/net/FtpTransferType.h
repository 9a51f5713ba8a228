#pragma once
// How a download's FTP file is transferred. The numbers are the ones the downloads file and
// the settings store, so a value read from either is cast, not translated.

#include <cstdint>

namespace torvik {

enum class FtpTransferType : uint32_t {
    Binary = 0,      // TYPE I
    Ascii = 1,       // TYPE A
    ByExtension = 2, // ASCII for the listed extensions, binary for the rest
};

} // namespace torvik
